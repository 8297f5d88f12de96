// Drives the wizard page in headless Chromium: adds the real Access
// applications by path, runs the pipeline with findings and lineage, follows
// the progress to 100, downloads the reports, opens the viewer link, quits.
// Then, on a second wizard whose only database is a pipe that holds the run
// as long as the test wants: requests without the access token are refused;
// a cancelled run whose events never reach the page is seen by its status
// poll; a page in a hidden tab keeps the server alive; the results offer
// only this run's reports and say which one failed.
// Screenshots of each stage go to $SHOTS_DIR (default: build/browser-shots).
//
// env: TARNWICK_BIN (the built program), TARNWICK_FIXTURES (fixtures/access),
//      TARNWICK_HOME (the project root holding ui/).
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { bin, fixtures, home, shots, fail, check, launchChromium } from "./harness.mjs";

// Copies of the databases: the project file is written beside the first one.
const work = fs.mkdtempSync(path.join(os.tmpdir(), "tw_browser_"));
const bases = path.join(work, "bases");
fs.mkdirSync(bases);
const apps = path.join(fixtures, "apps");
const dbs = fs.readdirSync(apps).filter((f) => /\.(accdb|mdb)$/i.test(f)).sort();
check(dbs.length > 0, "aucune base dans " + apps);
for (const f of dbs) fs.copyFileSync(path.join(apps, f), path.join(bases, f));

// Starts `tarnwick wizard`; resolves with the address it prints (access token included).
async function startWizard(extraEnv = {}) {
  const child = spawn(bin, ["wizard"], {
    env: { ...process.env, TARNWICK_NO_BROWSER: "1", TARNWICK_NO_UPDATE_CHECK: "1", TARNWICK_HOME: home,
           TARNWICK_FILE_DIALOG: "",
           // No outside service: the fetch of the viewer files fails at once.
           TARNWICK_CDN_URL: process.env.TARNWICK_CDN_URL || "http://127.0.0.1:9", ...extraEnv },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  const address = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/Tarnwick AI Wizard : (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64})\n/);
      if (m) resolve(m[1]);
    });
    setTimeout(() => reject(new Error("le wizard n'a pas annonce son adresse")), 20000);
  });
  return { child, exited, url: address };
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const { child: wizard, exited, url } = await startWizard();
let second = null;

const { browser, profile } = await launchChromium({ acceptDownloads: true, viewport: { width: 1280, height: 900 } });
let status = 0;
// What the pages' content-security policy refused (it should refuse nothing the pages need).
const refusals = [];
const watchPolicy = (p) => p.on("console", (m) => { if (/Content Security Policy/i.test(m.text())) refusals.push(m.text()); });
browser.on("page", watchPolicy);
try {
  const page = browser.pages()[0] || (await browser.newPage());
  watchPolicy(page);
  page.on("dialog", (d) => d.accept());
  // Without the token, neither the page nor a route answers.
  const bare = url.replace(/\?token=.*$/, "");
  for (const address of [bare, bare + "api/status", bare + "wizard.html"]) {
    const r = await fetch(address);
    check(r.status === 403, "refus sans jeton : " + address + " " + r.status);
    check((await r.text()).includes(address.includes("/api/") ? "Acc\\u00e8s refus\\u00e9" : "Accès refusé"),
          "message du refus : " + address);
  }
  const post = await fetch(bare + "api/shutdown", { method: "POST" });
  check(post.status === 403, "arret refuse sans jeton");

  await page.goto(url);
  // Every text the page shows during the run (status line, warnings, each
  // database's phase), kept for the check of the words below.
  await page.evaluate(() => {
    window.__shown = new Set();
    const keep = () => { for (const el of document.querySelectorAll("#status-line, #warnings li, .db .phase, #files-msg, #result-title, #result-sub")) if (el.textContent.trim()) window.__shown.add(el.textContent.trim()); };
    new MutationObserver(keep).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  check((await page.textContent(".version")).trim() === "v0.0.2", "version affichee");
  // The token leaves the address at once; the page sends it in a header, and
  // the cookie alone opens no route.
  check(page.url() === bare, "jeton retire de l'adresse : " + page.url());
  check((await page.evaluate(() => fetch("/api/status").then((r) => r.status))) === 403, "route ouverte par le seul cookie");
  check((await page.evaluate(() => tarnwickFetch("/api/status").then((r) => r.status))) === 200, "route ouverte avec l'en-tete");
  await page.screenshot({ path: path.join(shots, "1-bases-vide.png"), fullPage: true });

  // Stage 1: the databases, typed in by path.
  await page.fill("#paths", dbs.map((f) => path.join(bases, f)).join("\n"));
  await page.click("#add-paths");
  await page.waitForFunction((n) => document.querySelectorAll("#files tr").length === n, dbs.length);
  await page.fill("#paths", path.join(bases, "absente.accdb"));
  await page.click("#add-paths");
  await page.waitForSelector("#files-msg.show");
  check((await page.textContent("#files-msg")).includes("absente.accdb"), "chemin refuse nomme");
  // A file that is not an Access database: refused, in French.
  const notDb = path.join(work, "id_rsa");
  fs.writeFileSync(notDb, "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  await page.fill("#paths", notDb);
  await page.click("#add-paths");
  await page.waitForFunction(() => document.getElementById("files-msg").textContent.includes("id_rsa"));
  check((await page.textContent("#files-msg")) === "Ce fichier n'est pas une base Access (.mdb, .accdb) : " + notDb,
        "fichier refuse : " + (await page.textContent("#files-msg")));
  await page.screenshot({ path: path.join(shots, "2-bases-choisies.png"), fullPage: true });

  // Stage 2: project, default processes, findings and lineage.
  await page.click("#to-2");
  await page.fill("#project-name", "Audit navigateur");
  check(await page.isChecked("#act-detect"), "detection cochee");
  check(await page.isChecked("#act-lineage"), "lignage coche");
  check(await page.isChecked("#act-assess"), "evaluation de migration cochee");
  check((await page.inputValue("#assess-target")) === "sqlserver", "cible SQL Server par defaut");
  check((await page.$$("#processes tr")).length === 10, "dix processus par defaut");
  // A name that differs from a default only by its case and accents is the same process.
  await page.click("#add-process");
  await page.fill("#processes tr:last-child input[type=text]", "PARAMETRAGE");
  await page.click("#run");
  check((await page.textContent("#run-msg")) === "Deux processus portent le même nom.",
        "doublon sans accent refuse : " + (await page.textContent("#run-msg")));
  await page.click("#processes tr:last-child button.link");
  check((await page.$$("#processes tr")).length === 10, "doublon retire");
  await page.screenshot({ path: path.join(shots, "3-projet-processus.png"), fullPage: true });

  // Stage 3: the run, followed to 100.
  await page.click("#run");
  await page.waitForSelector("#stage-3:not(.hidden)");
  await page.waitForFunction(() => document.querySelectorAll(".db.done, .db.failed").length >= 1, null,
                             { timeout: 600000 });
  await page.screenshot({ path: path.join(shots, "4-analyse-en-cours.png"), fullPage: true });
  await page.waitForSelector("#stage-4:not(.hidden)", { timeout: 1200000 });
  check((await page.textContent("#percent")).startsWith("100"), "progression a 100");
  await page.waitForFunction(() => document.querySelectorAll("#reports .report").length === 3);
  await page.screenshot({ path: path.join(shots, "5-resultats.png"), fullPage: true });

  // The page's words: French with its accents, "vous", no internal code.
  // Its own texts (every stage, with titles and placeholders) and those the
  // server sent during the run.
  const words = await page.evaluate(() => {
    // Text node by text node (adjacent elements' texts would run together).
    const own = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) if (n.textContent.trim() && !n.parentElement.closest("script, style")) own.push(n.textContent.trim());
    for (const el of document.querySelectorAll("[title], [placeholder], [aria-label]")) own.push(el.title || "", el.placeholder || "", el.getAttribute("aria-label") || "");
    // The processes offered, names and descriptions, are texts of the page too.
    for (const el of document.querySelectorAll("#processes input[type=text]")) own.push(el.value);
    return { own: own.join("\n"), shown: [...window.__shown] };
  });
  const unaccented = ["donnees", "etat", "etats", "evaluation", "selectionne", "selectionnee", "selectionnees", "selection", "termine", "terminee",
    "genere", "generee", "generation", "synthese", "creation", "preparation", "detection", "metier", "requete", "requetes", "deja", "etre", "ete",
    "echec", "fenetre", "verifier", "cle", "schema", "verrouille", "parametrage", "reference",
    "couts", "comptabilite", "generale", "regles", "parametrables", "remunerations", "carrieres", "ecritures", "cloture", "reception",
    "controle", "historisees", "operationnelles"];
  const codes = ["uses_table", "extract_com", "extract_schema", "zenity", "kdialog", "Pipeline", "Estate:", "Lineage:", "Detect:"];
  const faults = [];
  for (const text of [words.own, ...words.shown]) {
    // Whole words only: a file name (synthese_audit_x.pptx) is not a word.
    for (const w of unaccented) { const m = new RegExp(`(?<![\\p{L}_])${w}(?![\\p{L}_])`, "iu").exec(text); if (m) faults.push(w + " : " + text.slice(Math.max(0, m.index - 30), m.index + 50)); }
    for (const c of codes) if (text.includes(c)) faults.push(c + " : " + text.slice(0, 80));
    if (/(?<![\p{L}])(tu|ton|ta|tes|toi)(?![\p{L}'])/iu.test(text)) faults.push("tutoiement : " + text.slice(0, 80));
  }
  check(faults.length === 0, "textes de la page : " + JSON.stringify(faults.slice(0, 10)));
  console.log(`textes verifies : la page et ${words.shown.length} textes envoyes par le serveur`);

  // The reports: each one is downloaded, or its step reported why it is missing.
  const exportsList = await page.evaluate(() => tarnwickFetch("/api/status").then((r) => r.json()).then((s) => {
    const out = {};
    for (const [k, v] of Object.entries(s.reports || {})) if (v.path) out[k] = v.path;
    return out;
  }));
  const warningsText = await page.evaluate(() => [...document.querySelectorAll("#warnings li")].map((l) => l.textContent).join("\n"));
  for (const [key, label] of [["word", "Export Word"], ["pptx", "Export PPTX"], ["xlsx", "Export XLSX"]]) {
    const link = await page.$(`#reports a[data-format="${key}"]`);
    if (exportsList[key]) {
      check(link, "lien de telechargement " + key);
      const [download] = await Promise.all([page.waitForEvent("download"), link.click()]);
      const saved = path.join(work, "dl_" + key);
      await download.saveAs(saved);
      check(fs.statSync(saved).size > 0, "rapport telecharge " + key);
      console.log("rapport " + key + " telecharge : " + download.suggestedFilename());
    } else {
      check(warningsText.includes(label + ":") || warningsText.includes(label + " :"), "avertissement " + label);
      console.log("rapport " + key + " non produit : " + label + " signale");
    }
  }

  // The viewer link opens viewer.html with the project to load.
  const [viewer] = await Promise.all([browser.waitForEvent("page"), page.click("#viewer-link")]);
  await viewer.waitForLoadState();
  check(viewer.url().endsWith("/viewer.html?autoload=1"), "adresse du viewer");
  if (fs.existsSync(path.join(home, "ui", "viewer.html"))) {
    await viewer.waitForTimeout(1500);
    await viewer.screenshot({ path: path.join(shots, "6-viewer.png"), fullPage: true });
  }
  const twproj = await page.evaluate(() => tarnwickFetch("/twproj").then((r) => r.arrayBuffer()).then((b) => b.byteLength));
  check(twproj > 0, "projet servi au viewer");
  await viewer.close();

  // "Ouvrir un projet..." (no file dialog on this machine: the path is asked
  // for): the opened project offers its own reports only, not the newer ones
  // of another project lying in the same folder.
  const projectPath = await page.evaluate(() => tarnwickFetch("/api/status").then((r) => r.json()).then((s) => s.project_path));
  const folder = path.dirname(projectPath);
  const later = new Date(Date.now() + 60000);
  for (const f of ["rapport_audit_autre_projet.docx", "synthese_autre_projet.pptx", "inventaire_autre_projet.xlsx"]) {
    fs.writeFileSync(path.join(folder, f), "autre projet");
    fs.utimesSync(path.join(folder, f), later, later);
  }
  page.removeAllListeners("dialog");
  page.on("dialog", (d) => (d.type() === "prompt" ? d.accept(projectPath) : d.accept()));
  await page.click("#restart");
  await page.click("#open-project");
  await page.waitForSelector("#stage-4:not(.hidden)");
  await page.waitForFunction((name) => document.getElementById("result-title").textContent.endsWith(name), path.basename(projectPath));
  await page.waitForFunction(() => document.querySelectorAll("#reports .report").length === 3);
  const cards = await page.$$eval("#reports .report", (cs) => cs.map((c) => ({ format: c.dataset.format, text: c.querySelector("small").textContent, link: !!c.querySelector("a") })));
  for (const c of cards) {
    if (exportsList[c.format]) check(c.text === path.basename(exportsList[c.format]) && c.link, "projet ouvert : son rapport " + JSON.stringify(c));
    else check(!c.link && !c.text.includes("autre_projet"), "projet ouvert : pas le rapport d'un autre projet " + JSON.stringify(c));
  }
  if (exportsList.word) {
    const [download] = await Promise.all([page.waitForEvent("download"), page.click('#reports a[data-format="word"]')]);
    const saved = path.join(work, "dl_ouvert_word");
    await download.saveAs(saved);
    check(fs.readFileSync(saved).equals(fs.readFileSync(exportsList.word)), "projet ouvert : le rapport telecharge est le sien");
  }
  await page.screenshot({ path: path.join(shots, "7-projet-ouvert.png"), fullPage: true });
  page.removeAllListeners("dialog");
  page.on("dialog", (d) => d.accept());

  check(refusals.length === 0, "refus de la politique de securite : " + refusals.join(" | "));
  // Quit: the program ends with status 0.
  await page.click("#quit");
  await page.waitForSelector("text=Tarnwick AI est arrêté.");
  const code = await Promise.race([exited, new Promise((r) => setTimeout(() => r("delai"), 20000))]);
  check(code === 0, "fin du programme (statut " + code + ")");
  await page.close();

  // A second wizard whose only database is a pipe: a scan of it waits until
  // the test opens the pipe, so the run lasts as long as the test wants.
  const slowDir = path.join(work, "lent");
  fs.mkdirSync(slowDir);
  const pipe = path.join(slowDir, "Lente.accdb");
  execFileSync("mkfifo", [pipe]);
  // The Excel report cannot be written (a folder holds its name), and an
  // older report of another project lies in the folder.
  fs.mkdirSync(path.join(slowDir, "inventaire_essai_lent.xlsx"));
  fs.writeFileSync(path.join(slowDir, "inventaire_ancien.xlsx"), "ancien");
  second = await startWizard({
    TARNWICK_FILE_DIALOG: `printf '%s\\n' '${pipe}'`,
    // Twice the worker's 10-second beat, so a beat slowed down by a loaded
    // machine does not end the server.
    TARNWICK_WIZARD_HEARTBEAT_TIMEOUT: "20", TARNWICK_WIZARD_HEARTBEAT_GRACE: "1",
    TARNWICK_WIZARD_WATCHDOG_POLL: "0.2",
  });
  // Gives an end of file to each opening of the pipe until stopped.
  let releaser = null;
  const release = () => { releaser = spawn("sh", ["-c", `while :; do : > '${pipe}'; sleep 0.05; done`], { stdio: "ignore" }); };
  const hold = () => { if (releaser) releaser.kill("SIGKILL"); releaser = null; };
  const prepareRun = async (p) => {
    await p.goto(second.url);
    await p.click("#browse");
    await p.waitForFunction(() => document.querySelectorAll("#files tr").length === 1);
    await p.click("#to-2");
    await p.fill("#project-name", "Essai lent");
    await p.uncheck("#act-detect");
    await p.uncheck("#act-lineage");
    await p.click("#run");
    await p.waitForSelector("#stage-3:not(.hidden)");
  };

  try {
    // A cancelled run whose events never reach the page: its status poll
    // sees the end and leaves the progress stage.
    const p1 = await browser.newPage();
    await p1.route("**/api/progress", (r) => r.abort());
    await prepareRun(p1);
    await p1.click("#cancel");
    release();
    await p1.waitForSelector("#stage-2:not(.hidden)", { timeout: 60000 });
    check((await p1.textContent("#warnings")).includes("Analyse interrompue"), "interruption signalee");
    hold();
    await p1.close();

    // A page in a hidden tab: the browser slows its timers to one a minute
    // (here: every timer of the page waits at least a minute), not those of
    // its workers. Idle for twice the time-out, then through a long run.
    const p2 = await browser.newPage();
    await p2.addInitScript(() => {
      Object.defineProperty(document, "visibilityState", { get: () => "hidden" });
      Object.defineProperty(document, "hidden", { get: () => true });
      const slow = (timer) => (fn, ms, ...rest) => timer(fn, Math.max(Number(ms) || 0, 60000), ...rest);
      window.setInterval = slow(window.setInterval.bind(window));
      window.setTimeout = slow(window.setTimeout.bind(window));
    });
    await p2.goto(second.url);
    await sleep(42000);
    check(second.child.exitCode === null, "serveur arrete alors que la page cachee est ouverte");
    check(p2.workers().some((w) => w.url().endsWith("/heartbeat_worker.js")), "battement depuis un worker");
    await prepareRun(p2);
    await sleep(15000);  // the run waits for the pipe
    check(second.child.exitCode === null, "serveur arrete pendant l'analyse");
    release();
    await p2.waitForSelector("#stage-4:not(.hidden)", { timeout: 300000 });
    hold();
    await p2.waitForFunction(() => document.querySelectorAll("#reports .report").length === 3);
    await p2.screenshot({ path: path.join(shots, "7-resultats-export-echoue.png"), fullPage: true });
    // This run's Excel report failed: said on its card, and the older one is not offered.
    check(!(await p2.$('#reports a[data-format="xlsx"]')), "ancien rapport Excel propose");
    const xlsx = await p2.textContent("#reports .report:nth-child(3)");  // Word, PowerPoint, Excel
    check(xlsx.includes("échec : impossible d'ecrire"), "echec du rapport Excel affiche : " + xlsx);
    check(second.child.exitCode === null, "serveur arrete avant la fin");
    // The tab closed: the server ends by itself after the time-out.
    await p2.close();
    const code2 = await Promise.race([second.exited, new Promise((r) => setTimeout(() => r("delai"), 40000))]);
    check(code2 === 0, "fin du second wizard (statut " + code2 + ")");
  } finally {
    hold();
  }
} catch (e) {
  console.error(e);
  status = 1;
} finally {
  await browser.close();
  if (wizard.exitCode === null) wizard.kill();
  if (second && second.child.exitCode === null) second.child.kill();
  fs.rmSync(profile, { recursive: true, force: true });
  fs.rmSync(work, { recursive: true, force: true });
}
process.exit(status || process.exitCode || 0);
