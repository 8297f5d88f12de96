// Drives the wizard page in headless Chromium: adds the real Access
// applications by path, runs the pipeline with findings and lineage, follows
// the progress to 100, downloads the reports, opens the viewer link, quits.
// Screenshots of each stage go to $SHOTS_DIR (default: build/browser-shots).
//
// env: TARNWICK_BIN (the built program), TARNWICK_FIXTURES (fixtures/access),
//      TARNWICK_HOME (the project root holding ui/).
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

const bin = process.env.TARNWICK_BIN;
const fixtures = process.env.TARNWICK_FIXTURES;
const home = process.env.TARNWICK_HOME;
const shots = process.env.SHOTS_DIR || path.join(home, "build", "browser-shots");
fs.mkdirSync(shots, { recursive: true });

function fail(message) {
  console.error("ECHEC : " + message);
  process.exitCode = 1;
  throw new Error(message);
}
function check(cond, message) { if (!cond) fail(message); }

// Copies of the databases: the project file is written beside the first one.
const work = fs.mkdtempSync(path.join(os.tmpdir(), "tw_browser_"));
const bases = path.join(work, "bases");
fs.mkdirSync(bases);
const apps = path.join(fixtures, "apps");
const dbs = fs.readdirSync(apps).filter((f) => /\.(accdb|mdb)$/i.test(f)).sort();
check(dbs.length > 0, "aucune base dans " + apps);
for (const f of dbs) fs.copyFileSync(path.join(apps, f), path.join(bases, f));

const wizard = spawn(bin, ["wizard"], {
  env: { ...process.env, TARNWICK_NO_BROWSER: "1", TARNWICK_NO_UPDATE_CHECK: "1", TARNWICK_HOME: home,
         TARNWICK_FILE_DIALOG: "",
         // No outside service: the fetch of the viewer files fails at once.
         TARNWICK_CDN_URL: process.env.TARNWICK_CDN_URL || "http://127.0.0.1:9" },
  stdio: ["ignore", "pipe", "inherit"],
});
const exited = new Promise((resolve) => wizard.on("exit", (code) => resolve(code)));
const url = await new Promise((resolve, reject) => {
  let out = "";
  wizard.stdout.on("data", (d) => {
    out += d;
    const m = out.match(/Tarnwick AI Wizard : (http:\/\/127\.0\.0\.1:\d+\/)/);
    if (m) resolve(m[1]);
  });
  setTimeout(() => reject(new Error("le wizard n'a pas annonce son adresse")), 20000);
});

const profile = fs.mkdtempSync(path.join(os.tmpdir(), "tw_chromium_"));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  acceptDownloads: true,
  viewport: { width: 1280, height: 900 },
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
let status = 0;
try {
  const page = browser.pages()[0] || (await browser.newPage());
  page.on("dialog", (d) => d.accept());
  await page.goto(url);
  check((await page.textContent(".version")).trim() === "v0.0.2", "version affichee");
  await page.screenshot({ path: path.join(shots, "1-bases-vide.png"), fullPage: true });

  // Stage 1: the databases, typed in by path.
  await page.fill("#paths", dbs.map((f) => path.join(bases, f)).join("\n"));
  await page.click("#add-paths");
  await page.waitForFunction((n) => document.querySelectorAll("#files tr").length === n, dbs.length);
  await page.fill("#paths", path.join(bases, "absente.accdb"));
  await page.click("#add-paths");
  await page.waitForSelector("#files-msg.show");
  check((await page.textContent("#files-msg")).includes("absente.accdb"), "chemin refuse nomme");
  await page.screenshot({ path: path.join(shots, "2-bases-choisies.png"), fullPage: true });

  // Stage 2: project, default processes, findings and lineage.
  await page.click("#to-2");
  await page.fill("#project-name", "Audit navigateur");
  check(await page.isChecked("#act-detect"), "detection cochee");
  check(await page.isChecked("#act-lineage"), "lignage coche");
  check(await page.isChecked("#act-assess"), "evaluation de migration cochee");
  check((await page.inputValue("#assess-target")) === "sqlserver", "cible SQL Server par defaut");
  check((await page.$$("#processes tr")).length === 10, "dix processus par defaut");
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

  // The reports: each one is downloaded, or its step reported why it is missing.
  const exportsList = await page.evaluate(() => fetch("/api/exports").then((r) => r.json()));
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
  const twproj = await page.evaluate(() => fetch("/twproj").then((r) => r.arrayBuffer()).then((b) => b.byteLength));
  check(twproj > 0, "projet servi au viewer");
  await viewer.close();

  // Quit: the program ends with status 0.
  await page.click("#quit");
  await page.waitForSelector("text=Tarnwick AI est arrêté.");
  const code = await Promise.race([exited, new Promise((r) => setTimeout(() => r("delai"), 20000))]);
  check(code === 0, "fin du programme (statut " + code + ")");
} catch (e) {
  console.error(e);
  status = 1;
} finally {
  await browser.close();
  if (wizard.exitCode === null) wizard.kill();
  fs.rmSync(profile, { recursive: true, force: true });
  fs.rmSync(work, { recursive: true, force: true });
}
process.exit(status || process.exitCode || 0);
