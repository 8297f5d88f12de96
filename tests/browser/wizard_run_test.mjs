// Drives the wizard page at 1366 x 768: a folder typed in (each database in
// it and below joins, the wrong lines stay with their reason), then a run
// held on its last database (a pipe) while the page is reloaded and opened in
// a second tab: both rebuild the same run from the server (states, messages,
// "n/N bases", elapsed time) under a sticky header; a damaged copy shows
// orange with the project's message and is not counted as analysed.
// Screenshots go to $SHOTS_DIR (default: build/browser-shots).
//
// env: TARNWICK_BIN, TARNWICK_FIXTURES, TARNWICK_HOME (see wizard_test.mjs).
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { bin, fixtures, home, shots, fail, check, launchChromium } from "./harness.mjs";

// A folder of two databases and a damaged copy, one of them in a subfolder,
// and a text file named as a database; the pipe, chosen through the dialog,
// holds the run until the test opens it.
const work = fs.mkdtempSync(path.join(os.tmpdir(), "tw_wizard_run_"));
const folder = path.join(work, "parc");
fs.mkdirSync(path.join(folder, "archives"), { recursive: true });
const northwind = path.join(fixtures, "apps/Northwind_ProblemsAndFixes.accdb");
fs.copyFileSync(northwind, path.join(folder, "Northwind.accdb"));
fs.copyFileSync(path.join(fixtures, "apps/Reports.accdb"), path.join(folder, "archives", "Reports.accdb"));
fs.writeFileSync(path.join(folder, "Abimee.accdb"), fs.readFileSync(northwind).subarray(0, 600000));
fs.writeFileSync(path.join(folder, "notes.accdb"), "ceci n'est pas une base\n".repeat(40));
const slow = path.join(work, "lent");
fs.mkdirSync(slow);
const pipe = path.join(slow, "Lente.accdb");
execFileSync("mkfifo", [pipe]);

const child = spawn(bin, ["wizard"], {
  env: { ...process.env, TARNWICK_NO_BROWSER: "1", TARNWICK_NO_UPDATE_CHECK: "1", TARNWICK_HOME: home,
         TARNWICK_FILE_DIALOG: `printf '%s\\n' '${pipe}'`, TARNWICK_CDN_URL: "http://127.0.0.1:9" },
  stdio: ["ignore", "pipe", "inherit"],
});
const url = await new Promise((resolve, reject) => {
  let out = "";
  child.stdout.on("data", (d) => { out += d; const m = out.match(/Tarnwick AI Wizard : (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64})\n/); if (m) resolve(m[1]); });
  setTimeout(() => reject(new Error("le wizard n'a pas annonce son adresse")), 20000);
});
let releaser = null;
const { browser, profile } = await launchChromium();
try {
  const page = browser.pages()[0] || (await browser.newPage());
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(url);

  // A folder and a wrong line typed together: the folder's databases join, the rest stays.
  const missing = path.join(work, "absente.accdb");
  await page.fill("#paths", folder + "\n" + missing);
  await page.click("#add-paths");
  await page.waitForFunction(() => document.querySelectorAll("#files tr").length === 3);
  const names = await page.$$eval("#files tr td:first-child", (tds) => tds.map((t) => t.textContent).sort());
  check(JSON.stringify(names) === JSON.stringify(["Abimee.accdb", "Northwind.accdb", "Reports.accdb"]), "bases du dossier : " + names);
  const msg = await page.textContent("#files-msg");
  check(msg.includes("Fichier introuvable : " + missing), "ligne fausse nommee : " + msg);
  check(msg.includes("Ce fichier n'est pas une base Access (.mdb, .accdb) : " + path.join(folder, "notes.accdb")), "fichier du dossier refuse avec sa raison : " + msg);
  check((await page.inputValue("#paths")) === missing, "la ligne fausse reste dans la zone de saisie");
  const mb = [path.join(folder, "Northwind.accdb"), path.join(folder, "archives", "Reports.accdb"), path.join(folder, "Abimee.accdb")]
    .reduce((t, f) => t + fs.statSync(f).size / 1048576, 0);
  const summary = await page.textContent("#files-summary");
  check(summary === `3 bases, ${mb.toLocaleString("fr-FR", { maximumFractionDigits: 1 })} Mo au total`, "nombre et taille : " + summary);
  // A pattern adds nothing new (already chosen); "Tout retirer" empties the list.
  await page.fill("#paths", path.join(folder, "*.ACCDB"));
  await page.click("#add-paths");
  await page.waitForFunction(() => document.getElementById("files-msg").textContent.includes("notes.accdb"));
  check((await page.$$("#files tr")).length === 3, "motif : rien en double");
  await page.screenshot({ path: path.join(shots, "wizard-dossier-1366.png"), fullPage: true });
  await page.click("#clear-files");
  await page.waitForFunction(() => document.querySelectorAll("#files tr").length === 0);
  await page.fill("#paths", folder);
  await page.click("#add-paths");
  await page.waitForFunction(() => document.querySelectorAll("#files tr").length === 3);
  await page.click("#browse");
  await page.waitForFunction(() => document.querySelectorAll("#files tr").length === 4);

  // The run, held on the pipe (the last database).
  await page.click("#to-2");
  await page.fill("#project-name", "Parc tenu");
  await page.uncheck("#act-detect");
  await page.uncheck("#act-lineage");
  await page.uncheck("#act-assess");
  await page.click("#run");
  await page.waitForSelector("#stage-3:not(.hidden)");
  await page.waitForFunction(() => document.querySelectorAll(".db.done, .db.partial, .db.failed").length === 3, null, { timeout: 300000 });

  // Reloaded, and in a second tab: the same run, from the server.
  const seen = async (p) => p.evaluate(() => ({
    count: document.getElementById("run-count").textContent,
    rows: [...document.querySelectorAll("#dbs .db")].map((r) => [r.className, r.querySelector(".phase").textContent]),
    elapsed: document.getElementById("run-elapsed").textContent,
  }));
  await new Promise((r) => setTimeout(r, 2100));
  await page.reload();
  await page.waitForSelector("#stage-3:not(.hidden)");
  await page.waitForFunction(() => document.querySelectorAll("#dbs .db").length === 4);
  const other = await browser.newPage();
  await other.goto(url);
  await other.waitForSelector("#stage-3:not(.hidden)");
  await other.waitForFunction(() => document.querySelectorAll("#dbs .db").length === 4);
  const a = await seen(page), b = await seen(other);
  check(a.count.startsWith("3/4 bases") && a.count === b.count, `decompte apres rechargement : ${a.count} / ${b.count}`);
  check(JSON.stringify(a.rows) === JSON.stringify(b.rows), "les deux onglets montrent les memes bases : " + JSON.stringify([a.rows, b.rows]));
  check(/^écoulé \d+ s$/.test(a.elapsed) && Number(a.elapsed.match(/\d+/)[0]) >= 2, "temps ecoule repris du serveur : " + a.elapsed);
  // The project gets its name only once every database is in.
  check(!fs.readdirSync(folder).some((f) => f.endsWith(".twproj")), "aucun projet sous son nom pendant l'analyse");
  check(a.rows.filter(([c]) => c.includes("done")).length === 2, "deux bases terminees");
  // The header stays in sight when the page is scrolled.
  await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
  // (In a window too short for the list, so that the page scrolls.)
  await page.setViewportSize({ width: 1366, height: 420 });
  await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
  const head = await page.evaluate(() => { const r = document.getElementById("run-head").getBoundingClientRect(); return { scrolled: window.scrollY, top: r.top, cancel: document.getElementById("cancel").getBoundingClientRect().bottom }; });
  check(head.scrolled > 0 && head.top >= 0 && head.top <= 1 && head.cancel <= 420, "en-tete de progression visible : " + JSON.stringify(head));
  await page.screenshot({ path: path.join(shots, "wizard-entete-collant.png") });
  await page.setViewportSize({ width: 1366, height: 768 });
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: path.join(shots, "wizard-rechargement-1366.png") });
  await page.setViewportSize({ width: 1920, height: 1080 });
  await page.screenshot({ path: path.join(shots, "wizard-rechargement-1920.png") });
  await page.setViewportSize({ width: 1366, height: 768 });
  await other.close();

  // Released: the pipe gives an empty file, which fails; the results count the two whole databases only.
  releaser = spawn("sh", ["-c", `while :; do : > '${pipe}'; sleep 0.05; done`], { stdio: "ignore" });
  await page.waitForSelector("#stage-4:not(.hidden)", { timeout: 300000 });
  const project = path.join(folder, "Parc_tenu.twproj");
  check(fs.existsSync(project), "projet sous son nom a la fin : " + fs.readdirSync(folder).join(", "));
  const files = JSON.parse(execFileSync("sqlite3", ["-json", project,
    "SELECT s.display_name AS name, s.scan_status AS status, (SELECT COUNT(*) FROM scan_errors e WHERE e.source_id = s.id) AS n, (SELECT e.message FROM scan_errors e WHERE e.source_id = s.id AND e.message <> '' ORDER BY CASE e.phase WHEN 'open' THEN 0 ELSE 1 END, e.id LIMIT 1) AS message FROM sources s"], { encoding: "utf8" }) || "[]");
  const damaged = files.find((f) => f.name === "Abimee");
  check(damaged && damaged.status === "partial", "copie abimee partielle dans le projet : " + JSON.stringify(files));
  const row = a.rows.find(([, phase]) => phase.includes(damaged.message));
  // The row the page showed during the run says what the project holds.
  check(row && row[0].includes("partial") && row[1] === `Analyse incomplète : ${damaged.n} erreurs de lecture, dont : ${damaged.message}`, "copie abimee en orange avec son message : " + JSON.stringify(a.rows));
  const status = await page.evaluate(() => tarnwickFetch("/api/status").then((r) => r.json()));
  check(status.progress.counts.analysed === 2, "decompte du serveur : " + JSON.stringify(status.progress.counts));
  check((await page.textContent("#kpi-dbs")) === "2", "bases analysees : " + (await page.textContent("#kpi-dbs")));
  check((await page.textContent("#kpi-dbs-note")).includes("1 incomplète(s)"), "bases incompletes signalees : " + (await page.textContent("#kpi-dbs-note")));
  await page.screenshot({ path: path.join(shots, "wizard-resultats-1366.png"), fullPage: true });
  check(errors.length === 0, "erreurs JavaScript : " + errors.join(" | "));
} finally {
  if (releaser) releaser.kill("SIGKILL");
  await browser.close();
  if (child.exitCode === null) child.kill();
  fs.rmSync(profile, { recursive: true, force: true });
  fs.rmSync(work, { recursive: true, force: true });
}
