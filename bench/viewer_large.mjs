// Viewer page on a large estate: builds a synthetic project of N objects
// (default 5,000: tables, queries, forms, reports, macros, modules, with
// relation and lineage links and process assignments), serves it with
// `tarnwick view`, and measures in headless Chromium the time until the graph
// is complete and the longest gap between two animation frames while it
// renders (what the user feels as a frozen page). Not part of the tests.
//
//   node bench/viewer_large.mjs [objects]
// env: TARNWICK_BIN (default build/tarnwick), TARNWICK_HOME (default the
//      checkout), SHOTS_DIR (default build/browser-shots).
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const bin = process.env.TARNWICK_BIN || path.join(root, "build", "tarnwick");
const home = process.env.TARNWICK_HOME || root;
const shots = process.env.SHOTS_DIR || path.join(root, "build", "browser-shots");
const total = Number(process.argv[2] || 5000);
fs.mkdirSync(shots, { recursive: true });

const work = fs.mkdtempSync(path.join(os.tmpdir(), "tw_viewer_bench_"));
const project = path.join(work, "estate.twproj");
const schema = fs.readFileSync(path.join(root, "src/tarnwick/storage/schema.sql"), "utf8");

// The generator writes one SQL script and hands it to sqlite3.
const kinds = [["table", 0.3], ["query", 0.3], ["form", 0.15], ["report", 0.1], ["macro", 0.05], ["module", 0.1]];
const lines = [schema, "BEGIN;",
  "INSERT INTO project VALUES (1, 'Estate', NULL, '2026-01-01T00:00:00+00:00', '0.0.2');"];
const sources = 20;
for (let s = 1; s <= sources; s++)
  lines.push(`INSERT INTO sources (id, display_name, original_path, size_bytes, scanned_at) VALUES (${s}, 'Base_${s}', '/data/Base_${s}.accdb', 1048576, '2026-01-01T00:00:00+00:00');`);
let id = 0; const tables = [];
for (const [kind, share] of kinds) {
  const n = Math.round(total * share);
  for (let i = 0; i < n; i++) {
    id++;
    const src = 1 + (id % sources);
    const name = `${kind}_${String(i).padStart(5, "0")}`;
    const content = kind === "query" ? `'SELECT * FROM table_${String(i % 1500).padStart(5, "0")}'` : "NULL";
    lines.push(`INSERT INTO objects (id, source_id, kind, name, normalized_name, properties, content) VALUES (${id}, ${src}, '${kind}', '${name}', '${name}', NULL, ${content});`);
    if (kind === "table") tables.push(id);
  }
}
const objects = id;
let e = 0;
for (let o = 1; o <= objects; o++) {
  if (o % 2 === 0) lines.push(`INSERT INTO edges (id, source_obj_id, target_obj_id, edge_kind) VALUES (${++e}, ${o}, ${tables[(o * 7) % tables.length]}, '${o % 3 ? "joins_on" : "links_fk"}');`);
}
lines.push("COMMIT;");
fs.writeFileSync(path.join(work, "gen.sql"), lines.join("\n"));
execFileSync("sqlite3", [project, `.read ${path.join(work, "gen.sql")}`]);
const env = { ...process.env, TARNWICK_NO_BROWSER: "1", TARNWICK_NO_UPDATE_CHECK: "1", TARNWICK_HOME: home };
// Lineage rows and process assignments on the migrated file.
execFileSync(bin, ["lineage", project], { env });
execFileSync("sqlite3", [project,
  "INSERT INTO object_processes (object_id, process_id, source, status) SELECT o.id, 1 + (o.id % 10), 'ai', CASE WHEN o.id % 4 = 0 THEN 'pending' ELSE 'accepted' END FROM objects o WHERE o.id % 3 = 0;"]);

const viewer = spawn(bin, ["view", project], { env, stdio: ["ignore", "pipe", "inherit"] });
const url = await new Promise((resolve, reject) => {
  let out = "";
  viewer.stdout.on("data", (d) => { out += d; const m = out.match(/\[view\] ouverture de (http:\/\/\S+)/); if (m) resolve(m[1]); });
  setTimeout(() => reject(new Error("pas d'adresse : " + out)), 60000);
});
const profile = fs.mkdtempSync(path.join(os.tmpdir(), "tw_chromium_"));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium", headless: true, viewport: { width: 1400, height: 900 },
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
try {
  const page = browser.pages()[0] || (await browser.newPage());
  // Frame gaps are recorded from the first script on.
  await page.addInitScript(() => {
    window.__gaps = []; let last = performance.now();
    const tick = (t) => { window.__gaps.push(t - last); last = t; requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
  });
  const t0 = Date.now();
  await page.goto(url);
  await page.waitForSelector("body[data-graph-ready='1']", { timeout: 600000 });
  const ready = Date.now() - t0;
  const stats = await page.evaluate(() => ({ nodes: cy.nodes().length, edges: cy.edges().length,
    maxGap: Math.max(...window.__gaps), frames: window.__gaps.length, timings: window.viewerTimings }));
  // One interaction once rendered: a search filter over every node.
  const f0 = Date.now();
  await page.fill("#search", "table_0001");
  await page.waitForFunction(() => cy.nodes(":visible").length < 50, null, { timeout: 60000 });
  const filter = Date.now() - f0;
  await page.fill("#search", "");
  await page.waitForFunction((n) => cy.nodes(":visible").length === n, stats.nodes);
  await page.screenshot({ path: path.join(shots, `viewer-bench-${total}.png`) });
  console.log(`objets ${stats.nodes}, liens ${stats.edges}`);
  console.log(`graphe complet en ${ready} ms (chargement, rendu incremental)`);
  console.log(`plus long intervalle entre deux images pendant le rendu : ${Math.round(stats.maxGap)} ms (${stats.frames} images)`);
  console.log("etapes (ms) : " + Object.entries(stats.timings).map(([k, v]) => `${k} ${Math.round(v)}`).join(", "));
  console.log(`filtre de recherche applique en ${filter} ms (delai de saisie de 200 ms inclus)`);
} finally {
  await browser.close();
  viewer.kill("SIGINT");
  fs.rmSync(profile, { recursive: true, force: true });
  fs.rmSync(work, { recursive: true, force: true });
}
