// Viewer page on a large estate. Builds a synthetic project of N objects
// (default 5,000) in 20 databases: tables (a tenth of them linked to another
// database), queries reading tables and queries, forms, reports, macros and
// modules, relation edges, lineage rows, process assignments, a migration
// assessment, and one table read by 200 queries. Serves it with
// `tarnwick view` and measures in headless Chromium:
//   - the time from the project's bytes reaching the page to the overview
//     drawn, and the longest gap between two animation frames meanwhile;
//   - a database's graph: time to draw and longest frame gap;
//   - search: time from the end of the typing delay to the results shown;
//   - focus on the table with 200 neighbours: time and longest frame gap.
// Not part of the tests.
//
//   node bench/viewer_large.mjs [objects]            (measure)
//   node bench/viewer_large.mjs [objects] --generate FILE   (only write the project)
// env: TARNWICK_BIN (default build/tarnwick), TARNWICK_HOME (default the
//      checkout), SHOTS_DIR (default build/browser-shots).
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const bin = process.env.TARNWICK_BIN || path.join(root, "build", "tarnwick");
const home = process.env.TARNWICK_HOME || root;
const shots = process.env.SHOTS_DIR || path.join(root, "build", "browser-shots");
const total = Number(process.argv[2] || 5000);
const generateOnly = process.argv.indexOf("--generate");

// ---------------------------------------------------------------- the estate
function generate(project) {
  const schema = fs.readFileSync(path.join(root, "src/tarnwick/storage/schema.sql"), "utf8");
  const migrate = fs.readFileSync(path.join(root, "src/tarnwick/storage/migrate.cpp"), "utf8");
  const later = migrate.match(/MIGRATION_SQL = R"sql\(([\s\S]*?)\)sql"/)[1];
  const q = (s) => "'" + String(s).replace(/'/g, "''") + "'";
  const lines = [schema, later, `
CREATE TABLE IF NOT EXISTS migration_rules (rule_id TEXT PRIMARY KEY, target TEXT, category TEXT, severity TEXT, title TEXT, advice TEXT, effort_hours REAL);
CREATE TABLE IF NOT EXISTS migration_issues (id INTEGER PRIMARY KEY, target TEXT, object_id INTEGER REFERENCES objects(id), rule_id TEXT, category TEXT, severity TEXT, effort_hours REAL, evidence TEXT);
CREATE TABLE IF NOT EXISTS migration_estimates (target TEXT, object_id INTEGER, base_hours REAL, rule_hours REAL, grade INTEGER, PRIMARY KEY (target, object_id));`,
    "BEGIN;", "INSERT INTO project VALUES (1, 'Estate', NULL, '2026-01-01T00:00:00+00:00', '0.0.2');"];
  const nsrc = 20;
  for (let s = 1; s <= nsrc; s++)
    lines.push(`INSERT INTO sources (id, display_name, original_path, size_bytes, scanned_at) VALUES (${s}, 'Base_${s}', '/data/Base_${s}.accdb', 1048576, '2026-01-01T00:00:00+00:00');`);
  for (let p = 1; p <= 10; p++)
    lines.push(`INSERT INTO processes (id, name, color, display_order) VALUES (${p}, 'Process ${p}', '#${((p * 2654435761) >>> 8 & 0xffffff).toString(16).padStart(6, "0")}', ${p});`);
  const rules = [["vba_declare_not_ptrsafe", "bloquant", "Declare sans PtrSafe"], ["query_domain_aggregate", "a_reprendre", "Fonction de domaine"], ["table_no_primary_key", "a_reprendre", "Table sans cle primaire"], ["name_reserved_or_special", "info", "Nom special"]];
  for (const [id, sev, title] of rules) lines.push(`INSERT INTO migration_rules VALUES (${q(id)}, 'all', 'schema', ${q(sev)}, ${q(title)}, 'A reprendre a la main.', 2);`);
  const kinds = [["table", 0.3], ["query", 0.3], ["form", 0.15], ["report", 0.1], ["macro", 0.05], ["module", 0.1]];
  let id = 0; const byKind = {}; const src = new Map(); const name = new Map();
  const add = (kind, nm, s, props, content) => {
    id++; src.set(id, s); name.set(id, nm); (byKind[kind] ||= []).push(id);
    lines.push(`INSERT INTO objects (id, source_id, kind, name, normalized_name, properties, content) VALUES (${id}, ${s}, '${kind}', ${q(nm)}, ${q(nm.toLowerCase())}, ${props ? q(JSON.stringify(props)) : "NULL"}, ${content ? q(content) : "NULL"});`);
    return id;
  };
  for (const [kind, share] of kinds) {
    const n = Math.round(total * share);
    for (let i = 0; i < n; i++) {
      const s = 1 + (i % nsrc);
      const nm = `${kind}_${String(i).padStart(5, "0")}`;
      const linked = kind === "table" && i % 10 === 9;
      add(kind, nm, s, kind === "table" ? (linked ? { link_type: "linked_accdb", linked: true, source_db: `/data/Base_${1 + ((s + 2) % nsrc)}.accdb`, source_table: nm } : { link_type: "local", linked: false }) : null,
          kind === "query" ? `SELECT * FROM table_${String(i % 1500).padStart(5, "0")}` : null);
    }
  }
  const hub = add("table", "table_hub", 1, { link_type: "local", linked: false }, null);
  // Names resolve in their own database: the hub's 200 readers are queries
  // of database 1 (as many added as it lacks).
  const hubReaders = byKind.query.filter((x) => src.get(x) === 1).slice(0, 200);
  for (let i = 0; hubReaders.length < 200; i++) hubReaders.push(add("query", `query_hub_${String(i).padStart(3, "0")}`, 1, null, "SELECT * FROM table_hub"));
  const T = byKind.table, Q = byKind.query;
  let e = 0;
  const edge = (a, b, k) => lines.push(`INSERT INTO edges (id, source_obj_id, target_obj_id, edge_kind) VALUES (${++e}, ${a}, ${b}, '${k}');`);
  const io = (o, dir, mech, target) => lines.push(`INSERT INTO object_io (object_id, direction, mechanism, target) VALUES (${o}, '${dir}', '${mech}', ${q(target)});`);
  // Tables of one database relate to each other; objects read tables and queries of their own database.
  const sameSrc = (list, s, k) => { const c = list.filter((x) => src.get(x) === s); return c.length ? c[k % c.length] : null; };
  const perSrc = new Map();
  for (const t of T) { const s = src.get(t); if (!perSrc.has(s)) perSrc.set(s, []); perSrc.get(s).push(t); }
  const qPerSrc = new Map();
  for (const x of Q) { const s = src.get(x); if (!qPerSrc.has(s)) qPerSrc.set(s, []); qPerSrc.get(s).push(x); }
  for (const [s, list] of perSrc) for (let i = 1; i < list.length; i += 2) edge(list[i], list[(i * 7) % list.length], i % 3 ? "joins_on" : "links_fk");
  for (const x of Q) {
    const s = src.get(x), ts = perSrc.get(s) || [];
    io(x, "input", "sql_read", name.get(ts[(x * 3) % ts.length]));
    if (x % 4 === 0) io(x, "input", "sql_read", name.get(ts[(x * 5) % ts.length]));
    if (x % 5 === 0) { const qs = qPerSrc.get(s); const other = qs[(x * 11) % qs.length]; if (other !== x) io(x, "input", "sql_read", name.get(other)); }
    if (x % 9 === 0) io(x, "output", "sql_insert", name.get(ts[(x * 13) % ts.length]));
  }
  for (const k of ["form", "report"]) for (const x of byKind[k]) {
    const s = src.get(x), qs = qPerSrc.get(s) || [], ts = perSrc.get(s) || [];
    io(x, "input", "sql_read", x % 2 ? name.get(qs[(x * 3) % qs.length]) : name.get(ts[(x * 3) % ts.length]));
    if (k === "form" && ts.length) edge(x, ts[(x * 7) % ts.length], "uses_table");
    if (k === "report" && x % 3 === 0) io(x, "output", "report_print", "imprimante");
  }
  for (const x of byKind.module.concat(byKind.macro)) {
    const s = src.get(x), ts = perSrc.get(s) || [];
    io(x, "input", "vba_recordset_read", name.get(ts[(x * 17) % ts.length]));
    if (x % 2) io(x, "output", "file_export_excel", `C:\\exports\\extrait_${x}.xlsx`);
  }
  // The hub: read by 200 queries of its database.
  for (const x of hubReaders) io(x, "input", "sql_read", "table_hub");
  lines.push("INSERT INTO object_processes (object_id, process_id, source, status) SELECT o.id, 1 + (o.id % 10), 'ai', CASE WHEN o.id % 4 = 0 THEN 'pending' ELSE 'accepted' END FROM objects o WHERE o.id % 3 = 0;");
  lines.push("INSERT INTO migration_estimates SELECT 'all', id, 1 + (id % 7), (id % 5) * 2, 1 + (id % 5) FROM objects;");
  lines.push(`INSERT INTO migration_issues (target, object_id, rule_id, category, severity, effort_hours, evidence) SELECT 'all', id, CASE id % 4 WHEN 0 THEN 'vba_declare_not_ptrsafe' WHEN 1 THEN 'query_domain_aggregate' WHEN 2 THEN 'table_no_primary_key' ELSE 'name_reserved_or_special' END, 'schema', CASE id % 4 WHEN 0 THEN 'bloquant' WHEN 3 THEN 'info' ELSE 'a_reprendre' END, 2, 'ligne ' || id FROM objects WHERE id % 3 = 1;`);
  lines.push("COMMIT;");
  const sql = project + ".sql";
  fs.writeFileSync(sql, lines.join("\n"));
  fs.rmSync(project, { force: true });
  execFileSync("sqlite3", [project, `.read ${sql}`]);
  fs.rmSync(sql);
  return { hub, objects: id };
}

if (generateOnly > 0) {
  const r = generate(path.resolve(process.argv[generateOnly + 1]));
  console.log(`${r.objects} objets, table a 200 voisins : ${r.hub}`);
  process.exit(0);
}

// ---------------------------------------------------------------- measures
const { chromium } = await import("playwright-core");
fs.mkdirSync(shots, { recursive: true });
const work = fs.mkdtempSync(path.join(os.tmpdir(), "tw_viewer_bench_"));
const project = path.join(work, "estate.twproj");
const { hub } = generate(project);
const env = { ...process.env, TARNWICK_NO_BROWSER: "1", TARNWICK_NO_UPDATE_CHECK: "1", TARNWICK_HOME: home };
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
const ms = (v) => `${Math.round(v)} ms`;
// The figures depend on what else the machine runs: its load is printed with them.
const machineLoad = () => os.loadavg().map((x) => x.toFixed(2)).join(" / ");
console.log(`charge de la machine (1, 5, 15 min) avant : ${machineLoad()} ; ${os.cpus().length} processeurs`);
try {
  const page = browser.pages()[0] || (await browser.newPage());
  // Frame gaps are recorded from the first script on, with their time.
  // Long tasks (main thread busy over 50 ms) as well: the frame gaps also
  // count the time the renderer waits for a processor on a loaded machine.
  await page.addInitScript(() => {
    window.__frames = []; let last = performance.now();
    const tick = (t) => { window.__frames.push([t, t - last]); last = t; requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    window.__tasks = [];
    new PerformanceObserver((list) => { for (const e of list.getEntries()) window.__tasks.push([e.startTime, e.duration]); }).observe({ type: "longtask", buffered: true });
  });
  // Between t0 and the end of the drawing (viewerTimings.fin) plus one frame.
  const maxGapSince = (t0) => page.evaluate((t) => {
    const end = window.viewerTimings.fin + 20;
    const gap = Math.max(0, ...window.__frames.filter(([at, g]) => at - g >= t - 1 && at - g <= end).map(([, g]) => g));
    const task = Math.max(0, ...window.__tasks.filter(([at]) => at >= t - 1 && at <= end).map(([, d]) => d));
    return `${Math.round(gap)} ms (plus longue tache : ${Math.round(task)} ms)`;
  }, t0);
  const waitReady = () => page.waitForSelector("body[data-graph-ready='1']", { timeout: 600000 });

  const t0 = Date.now();
  await page.goto(url);
  await waitReady();
  const load = Date.now() - t0;
  const o = await page.evaluate(() => ({ view: document.body.dataset.view, t: window.viewerTimings, nodes: cy.nodes().length }));
  const overview = o.t.fin - o.t.projet_recu;
  const overviewGap = await maxGapSince(o.t.projet_recu);
  console.log(`estate : ${total} objets ; page complete en ${load} ms (telechargement compris) ; vue initiale : ${o.view}, ${o.nodes} noeuds`);
  console.log(`vue d'ensemble affichee ${ms(overview)} apres reception du projet (modele ${ms(o.t.modele)}), plus long intervalle entre deux images : ${overviewGap}`);
  // What uses what (read in the worker, indexed after the overview) and the impact of the hub.
  await page.waitForSelector("body[data-deps-ready='1']", { timeout: 600000 });
  const imp = await page.evaluate((id) => { const t = performance.now(); const n = impactOf(id).size; return { n, ms: performance.now() - t, deps: window.viewerTimings.dependances, gap: Math.max(0, ...window.__frames.filter(([at]) => at >= window.viewerTimings.projet_recu).map(([, g]) => g)) }; }, hub);
  console.log(`dependances pretes ${ms(imp.deps)} apres reception du projet ; impact de la table a 200 lecteurs : ${imp.n} objets en ${ms(imp.ms)} ; plus long intervalle depuis la reception : ${Math.round(imp.gap)} ms`);
  await page.screenshot({ path: path.join(shots, `viewer-bench-${total}-overview.png`) });

  // One database's graph.
  const d0 = await page.evaluate(() => { const t = performance.now(); go({ mode: "db", source: 1 }); return t; });
  await waitReady();
  const d = await page.evaluate(() => ({ t: window.viewerTimings.fin, n: cy.nodes("[oid]").length }));
  console.log(`graphe d'une base (${d.n} objets) en ${ms(d.t - d0)}, plus long intervalle : ${await maxGapSince(d0)}`);
  await page.screenshot({ path: path.join(shots, `viewer-bench-${total}-base.png`) });

  // Search: the page's own time once the typing delay is over, and the wall time.
  const s0 = Date.now();
  await page.fill("#search", "query_0001");
  await page.waitForFunction(() => document.body.dataset.searched === "query_0001");
  const sWall = Date.now() - s0;
  const sPage = await page.evaluate(() => window.viewerTimings.recherche);
  console.log(`recherche : resultats ${ms(sPage)} apres le delai de saisie (200 ms) ; ${sWall} ms en tout vu du navigateur pilote`);
  await page.fill("#search", "");
  await page.waitForFunction(() => document.body.dataset.searched === "");

  // Focus on the table with 200 neighbours.
  const f0 = await page.evaluate((id) => { const t = performance.now(); go({ mode: "focus", id, depth: 1 }); return t; }, hub);
  await waitReady();
  const f = await page.evaluate(() => ({ t: window.viewerTimings.fin, n: cy.nodes("[oid]").length, calc: window.viewerTimings.focus_calcul }));
  console.log(`focus sur une table a 200 voisins (profondeur 1, ${f.n} objets) en ${ms(f.t - f0)} (voisinage et placement ${ms(f.calc)}), plus long intervalle : ${await maxGapSince(f0)}`);
  await page.screenshot({ path: path.join(shots, `viewer-bench-${total}-focus.png`) });
  const g0 = await page.evaluate((id) => { const t = performance.now(); go({ mode: "focus", id, depth: 2 }); return t; }, hub);
  await waitReady();
  const g = await page.evaluate(() => ({ t: window.viewerTimings.fin, n: cy.nodes("[oid]").length }));
  console.log(`focus profondeur 2 (${g.n} objets) en ${ms(g.t - g0)}, plus long intervalle : ${await maxGapSince(g0)}`);
  console.log(`charge de la machine apres : ${machineLoad()}`);
} finally {
  await browser.close();
  viewer.kill("SIGINT");
  fs.rmSync(profile, { recursive: true, force: true });
  fs.rmSync(work, { recursive: true, force: true });
}
