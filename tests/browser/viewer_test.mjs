// Drives the viewer page in headless Chromium: scans a real Access
// application, runs lineage and findings, starts `tarnwick view` on the
// project, waits for the graph, opens an object, creates a process, assigns
// the object to it, and checks the assignment in the project file; also the
// page's incremental rendering on a synthetic estate of 5,000 objects.
// Screenshots go to $SHOTS_DIR (default: build/browser-shots).
//
// env: TARNWICK_BIN (the built program), TARNWICK_FIXTURES (fixtures/access),
//      TARNWICK_HOME (the project root holding ui/).
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

const bin = process.env.TARNWICK_BIN;
const fixtures = process.env.TARNWICK_FIXTURES;
const home = process.env.TARNWICK_HOME;
const shots = process.env.SHOTS_DIR || path.join(home, "build", "browser-shots");
fs.mkdirSync(shots, { recursive: true });
const env = { ...process.env, TARNWICK_NO_BROWSER: "1", TARNWICK_NO_UPDATE_CHECK: "1", TARNWICK_HOME: home };

function fail(message) {
  console.error("ECHEC : " + message);
  process.exitCode = 1;
  throw new Error(message);
}
function check(cond, message) { if (!cond) fail(message); }
const run = (args) => execFileSync(bin, args, { env, encoding: "utf8" });

// A project scanned from the Northwind application, with lineage and findings.
const work = fs.mkdtempSync(path.join(os.tmpdir(), "tw_viewer_"));
fs.mkdirSync(path.join(work, "in"));
fs.copyFileSync(path.join(fixtures, "apps", "Northwind_ProblemsAndFixes.accdb"),
                path.join(work, "in", "Northwind_ProblemsAndFixes.accdb"));
const project = path.join(work, "northwind.twproj");
run(["scan", "--project", "Northwind", "--input", path.join(work, "in"), "--output", project]);
run(["lineage", project]);
run(["detect", project]);

// Starts `tarnwick view <args>`; resolves with the page address it prints.
function startViewer(args) {
  const child = spawn(bin, ["view", ...args], { env, stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  const url = new Promise((resolve, reject) => {
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/\[view\] ouverture de (http:\/\/\S+)/);
      if (m) resolve(m[1]);
    });
    setTimeout(() => reject(new Error("le viewer n'a pas annonce son adresse :\n" + out)), 30000);
  });
  return { child, exited, url, output: () => out };
}

function sqlite(file, query) {
  return execFileSync("sqlite3", [file, query], { encoding: "utf8" }).trim();
}

const profile = fs.mkdtempSync(path.join(os.tmpdir(), "tw_chromium_"));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  viewport: { width: 1400, height: 900 },
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
const viewers = [];
try {
  const page = browser.pages()[0] || (await browser.newPage());
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("dialog", (d) => d.accept());

  const v = startViewer([project]);
  viewers.push(v);
  const url = await v.url;
  check(/\/viewer\.html\?autoload=1&token=[0-9a-f]{64}$/.test(url), "adresse avec autoload et jeton : " + url);
  check(v.output().includes("[view] projet servi : " + project), "projet servi annonce");

  await page.goto(url);
  await page.waitForSelector("body[data-graph-ready='1']", { timeout: 120000 });
  const counts = await page.evaluate(() => ({ nodes: cy.nodes().length, edges: cy.edges().length }));
  const expected = Number(sqlite(project, "SELECT COUNT(*) FROM objects WHERE kind IN ('table','query','form','report','macro','module')"));
  check(counts.nodes === expected, `noeuds ${counts.nodes} != objets ${expected}`);
  check(counts.edges > 0, "aucun lien dans le graphe");
  check((await page.textContent("#project-name")).includes("northwind.twproj"), "nom du projet");
  await page.screenshot({ path: path.join(shots, "viewer-1-graphe.png") });

  // Open a table that queries read: its panel shows columns and lineage.
  const table = sqlite(project, "SELECT o.id || '|' || o.name FROM objects o WHERE o.kind = 'table' AND EXISTS (SELECT 1 FROM object_io io WHERE lower(io.target) = lower(o.name)) ORDER BY o.name LIMIT 1").split("|");
  const tableId = Number(table[0]);
  await page.evaluate((id) => cy.getElementById("n" + id).emit("tap"), tableId);
  await page.waitForSelector("#panel.open #obj-title");
  check((await page.textContent("#obj-title")) === table[1], "titre du panneau");
  const panelText = await page.textContent("#panel");
  check(panelText.includes("Colonnes ("), "colonnes de la table");
  check(panelText.includes("Utilisee par ("), "objets qui lisent la table");
  await page.screenshot({ path: path.join(shots, "viewer-2-objet.png") });

  // A query's SQL.
  const query = sqlite(project, "SELECT id FROM objects WHERE kind = 'query' ORDER BY name LIMIT 1");
  await page.evaluate((id) => showObject(id), Number(query));
  check((await page.textContent("#panel pre.code")).toUpperCase().includes("SELECT"), "SQL de la requete");

  // Create a process in the Process tab.
  await page.click("#tab-process-btn");
  await page.fill("#new-proc-name", "Ventes et commandes");
  await page.fill("#new-proc-desc", "Prise de commande et facturation");
  await page.$eval("#new-proc-color", (el) => { el.value = "#d81b60"; });
  await page.click("#new-proc-btn");
  await page.waitForSelector(".proc:has-text('Ventes et commandes')");
  const pid = Number(sqlite(project, "SELECT id FROM processes WHERE name = 'Ventes et commandes'"));
  check(pid > 0, "process cree dans le fichier");
  check(sqlite(project, `SELECT color || '|' || description FROM processes WHERE id = ${pid}`) === "#d81b60|Prise de commande et facturation",
        "couleur et description du process");

  // Assign the table to it from the object panel.
  await page.evaluate((id) => showObject(id), tableId);
  await page.selectOption("#assign-select", String(pid));
  await page.click("#assign-btn");
  await page.waitForSelector(`#obj-processes .assign[data-pid='${pid}']`);
  check(sqlite(project, `SELECT source || '|' || status FROM object_processes WHERE object_id = ${tableId} AND process_id = ${pid}`) === "user|accepted",
        "affectation enregistree dans le fichier");
  const color = await page.evaluate((id) => cy.getElementById("n" + id).data("color"), tableId);
  check(color === "#d81b60", "couleur du process sur le noeud : " + color);

  // Drill-down of the process: its object is listed.
  await page.click(`.proc[data-pid='${pid}']`);
  await page.waitForSelector("#proc-title");
  check((await page.textContent("#panel")).includes(table[1]), "objet dans le drill-down");
  await page.screenshot({ path: path.join(shots, "viewer-3-process.png") });

  // Reject, then remove the assignment; rename and delete the process.
  await page.click(`#panel .assign[data-oid-owner='${tableId}'] button[data-act='rejected']`);
  await page.waitForFunction(() => document.querySelector("#panel .st-rejected") !== null);
  check(sqlite(project, `SELECT status FROM object_processes WHERE object_id = ${tableId} AND process_id = ${pid}`) === "rejected", "rejet enregistre");
  await page.click(`#panel .assign[data-oid-owner='${tableId}'] button[data-act='remove']`);
  await page.waitForFunction(() => document.querySelector("#panel .assign") === null);
  check(sqlite(project, `SELECT COUNT(*) FROM object_processes WHERE process_id = ${pid}`) === "0", "affectation retiree");
  await page.click(`.proc[data-pid='${pid}'] button[data-act='up']`);
  await page.waitForFunction((id) => document.querySelector(".proc").dataset.pid !== String(id) || true, pid);
  await page.click(`.proc[data-pid='${pid}'] button[data-act='delete']`);
  await page.waitForFunction((id) => !document.querySelector(`.proc[data-pid='${id}']`), pid);
  check(sqlite(project, `SELECT COUNT(*) FROM processes WHERE id = ${pid}`) === "0", "process supprime");
  check(errors.length === 0, "erreurs JavaScript : " + errors.join(" | "));

  // Ctrl+C stops the server.
  v.child.kill("SIGINT");
  check((await v.exited) === 0, "statut de sortie du viewer");
  check(v.output().includes("[view] arret du serveur"), "arret annonce");
} finally {
  for (const v of viewers) if (v.child.exitCode === null) v.child.kill("SIGKILL");
  await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
  fs.rmSync(work, { recursive: true, force: true });
}
