// Drives the viewer page in headless Chromium on real Access applications
// (Northwind, and a database with a table linked to another one scanned
// alongside): the object graph of a small project, the overview by database,
// a database's graph, focus on a table (compared with the project file's
// object_io and edges), "Montrer plus", the side panel beside the graph, the
// process editing routes; then file mode (`view --no-serve`) with a chosen
// project file holding a migration assessment: colour by grade, filter by
// rule, the object's migration issues, a bad file refused.
// Screenshots go to $SHOTS_DIR (default: build/browser-shots).
//
// env: TARNWICK_BIN (the built program), TARNWICK_FIXTURES (fixtures/access),
//      TARNWICK_HOME (the project root holding ui/).
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { bin, fixtures, home, shots, env, fail, check, run, lines, launchChromium } from "./harness.mjs";

const sameSet = (a, b) => a.length === b.length && [...a].sort().join() === [...b].sort().join();

// A project of three databases: Northwind, and a table linked to another file scanned with it.
const work = fs.mkdtempSync(path.join(os.tmpdir(), "tw_viewer_"));
fs.mkdirSync(path.join(work, "in"));
for (const f of ["apps/Northwind_ProblemsAndFixes.accdb", "format/linkerTestV2007.accdb", "format/linkeeTest.accdb"])
  fs.copyFileSync(path.join(fixtures, f), path.join(work, "in", path.basename(f)));
const project = path.join(work, "estate.twproj");
run(["scan", "--project", "Estate", "--input", path.join(work, "in"), "--output", project]);
run(["lineage", project]);
run(["detect", project]);

function sqlite(file, query) {
  return execFileSync("sqlite3", [file, query], { encoding: "utf8" }).trim();
}

// The links the page draws, read from the project file: relation edges, and
// object_io rows whose target names a table (else a query) of the object's
// own database.
function projectLinks(file) {
  const objs = new Map(lines(file, "SELECT id || '|' || kind || '|' || source_id || '|' || name FROM objects WHERE parent_id IS NULL AND kind IN ('table','query','form','report','macro','module')")
    .map((l) => { const [id, kind, src, ...name] = l.split("|"); return [Number(id), { id: Number(id), kind, src, name: name.join("|") }]; }));
  const adj = new Map([...objs.keys()].map((id) => [id, new Set()]));
  const linkedIds = new Set(lines(file, "SELECT id FROM objects WHERE kind = 'table' AND json_valid(properties) AND json_extract(properties, '$.linked')").map(Number));
  const link = (a, b) => { if (a !== b && objs.has(a) && objs.has(b)) { adj.get(a).add(b); adj.get(b).add(a); } };
  for (const l of lines(file, "SELECT source_obj_id || '|' || target_obj_id FROM edges")) { const [a, b] = l.split("|").map(Number); link(a, b); }
  for (const l of lines(file, "SELECT object_id || '|' || target FROM object_io WHERE target IS NOT NULL")) {
    const [oid, ...t] = l.split("|"); const obj = objs.get(Number(oid)); if (!obj) continue;
    const name = t.join("|").toLowerCase().replace(/^\[|\]$/g, "");
    const rank = (c) => (c.kind === "table" ? 0 : 1);
    const cands = [...objs.values()].filter((c) => (c.kind === "table" || c.kind === "query") && c.src === obj.src && c.name.toLowerCase() === name).sort((a, b) => rank(a) - rank(b));
    if (cands.length) link(cands[0].id, obj.id);
  }
  // A linked table reads the table it names in a scanned database (by file name).
  const base = (p) => String(p).split(/[\\/]/).pop().toLowerCase();
  const files = new Map();
  for (const l of lines(file, "SELECT id || '|' || original_path || '|' || display_name FROM sources")) {
    const [id, p, n] = l.split("|");
    for (const k of [base(p), base(n)]) if (!files.has(k)) files.set(k, id);
  }
  for (const l of lines(file, "SELECT id || '|' || json_extract(properties, '$.source_db') || '|' || json_extract(properties, '$.source_table') FROM objects WHERE kind = 'table' AND parent_id IS NULL AND json_valid(properties) AND json_extract(properties, '$.linked') AND json_extract(properties, '$.source_table') IS NOT NULL")) {
    const [id, db, table] = l.split("|");
    const src = files.get(base(db));
    const t = [...objs.values()].find((o) => o.kind === "table" && o.src === src && o.name.toLowerCase() === table.toLowerCase() && !linkedIds.has(o.id));
    if (t) link(t.id, Number(id));
  }
  return { objs, adj };
}
function ring(adj, id, depth) {
  const dist = new Map([[id, 0]]); let frontier = [id];
  for (let d = 1; d <= depth; d++) {
    const next = [];
    for (const x of frontier) for (const y of adj.get(x)) if (!dist.has(y)) { dist.set(y, d); next.push(y); }
    frontier = next;
  }
  return dist;
}

// Starts `tarnwick view <args>`; resolves with the page address it prints.
function startViewer(args, scheme) {
  const child = spawn(bin, ["view", ...args], { env, stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  const re = new RegExp(`\\[view\\] ouverture de (${scheme}:\\/\\/\\S+)`);
  const url = new Promise((resolve, reject) => {
    child.stdout.on("data", (d) => { out += d; const m = out.match(re); if (m) resolve(m[1]); });
    setTimeout(() => reject(new Error("le viewer n'a pas annonce son adresse :\n" + out)), 30000);
  });
  return { child, exited, url, output: () => out };
}

const { browser, profile } = await launchChromium({ viewport: { width: 1400, height: 900 } });
const viewers = [];
const ready = (page) => page.waitForSelector("body[data-graph-ready='1']", { timeout: 120000 });
const unready = (page) => page.evaluate(() => { delete document.body.dataset.graphReady; });
const shownIds = (page) => page.evaluate(() => cy.nodes("[oid]").map((n) => n.data("oid")));
try {
  const page = browser.pages()[0] || (await browser.newPage());
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  // What the page's content-security policy refused (it should refuse nothing the page needs).
  const refusals = [];
  const watchPolicy = (p) => p.on("console", (m) => { if (/Content Security Policy/i.test(m.text())) refusals.push(m.text()); });
  watchPolicy(page);
  page.on("dialog", (d) => d.accept());
  const { objs, adj } = projectLinks(project);
  const sources = lines(project, "SELECT id || '|' || display_name FROM sources ORDER BY id").map((l) => l.split("|"));
  check(sources.length === 3, "trois bases scannees : " + sources.length);

  const v = startViewer([project], "http");
  viewers.push(v);
  const url = await v.url;
  check(/\/viewer\.html\?autoload=1&token=[0-9a-f]{64}$/.test(url), "adresse avec autoload et jeton : " + url);
  check(v.output().includes("[view] projet servi : " + project), "projet servi annonce");

  // A small project opens on every object, grouped by database; no assessment, no migration tools.
  await page.goto(url);
  await ready(page);
  check((await page.getAttribute("body", "data-view")) === "all", "petit projet : graphe des objets d'emblee");
  check(sameSet(await shownIds(page), [...objs.keys()]), "un noeud par objet du projet");
  check((await page.textContent("#project-name")).includes("estate.twproj"), "nom du projet");
  check(!(await page.isVisible("#migration-box")), "pas d'outils de migration sans evaluation");
  await page.screenshot({ path: path.join(shots, "viewer-1-objets.png") });

  // Overview: one node per database, the linked table joins two of them.
  await unready(page);
  await page.click("#crumbs [data-go='overview']");
  await ready(page);
  const overview = await page.evaluate(() => ({ nodes: cy.nodes(".db").map((n) => n.data("db")), edges: cy.edges().map((e) => [e.source().data("db"), e.target().data("db"), e.data("label")]) }));
  check(sameSet(overview.nodes.filter((x) => x != null), sources.map((s) => Number(s[0]))), "un noeud par base : " + JSON.stringify(overview.nodes));
  const linker = Number(sources.find((s) => s[1].startsWith("linkerTest"))[0]);
  const linkee = Number(sources.find((s) => s[1].startsWith("linkeeTest"))[0]);
  check(overview.edges.some(([a, b, l]) => a === linker && b === linkee && l.includes("table(s) liée(s)")), "lien de table liee entre les bases : " + JSON.stringify(overview.edges));
  await page.screenshot({ path: path.join(shots, "viewer-2-ensemble.png") });

  // A click on a database opens its graph.
  const northwind = Number(sources.find((s) => s[1].startsWith("Northwind"))[0]);
  await unready(page);
  await page.evaluate((id) => cy.getElementById("s" + id).emit("tap"), northwind);
  await ready(page);
  check((await page.getAttribute("body", "data-view")) === "db", "graphe d'une base");
  check(sameSet(await shownIds(page), [...objs.values()].filter((o) => Number(o.src) === northwind).map((o) => o.id)), "les objets de la base");
  await page.screenshot({ path: path.join(shots, "viewer-3-base.png") });

  // Focus by address on the Northwind table with the most readers and writers.
  const table = [...objs.values()].filter((o) => o.kind === "table" && Number(o.src) === northwind).sort((a, b) => adj.get(b.id).size - adj.get(a.id).size)[0];
  check(adj.get(table.id).size > 0, "une table lue ou ecrite");
  const focusUrl = new URL(url);
  focusUrl.search = "";
  focusUrl.searchParams.set("autoload", "1");
  focusUrl.searchParams.set("focus", table.id);
  focusUrl.searchParams.set("depth", "2");
  await page.goto(focusUrl.href);
  await ready(page);
  check((await page.getAttribute("body", "data-view")) === "focus", "vue focus");
  const d2 = ring(adj, table.id, 2), d3 = ring(adj, table.id, 3);
  check(sameSet(await shownIds(page), [...d2.keys()]), `focus profondeur 2 : ${JSON.stringify(await shownIds(page))} au lieu de ${JSON.stringify([...d2.keys()])}`);
  const cut = await page.evaluate(() => focusInfo.cut.map((c) => c.id));
  check(sameSet(cut, [...d3.keys()].filter((id) => !d2.has(id))), "les objets coupes sont ceux de l'etape 3");
  check((await page.textContent("#focus-cut")).includes(`Non affichés (${cut.length})`), "liste des coupes dans le panneau");
  check((await page.textContent("#obj-title")) === table.name, "panneau de la table");
  // Sources left of the objects that read them.
  const layered = await page.evaluate((id) => {
    const t = cy.getElementById("n" + id).position("x");
    return cy.edges("[kind = 'lineage']").filter((e) => e.source().id() === "n" + id).map((e) => e.target().position("x") > t);
  }, table.id);
  check(layered.length > 0 && layered.every(Boolean), "les lecteurs de la table sont a sa droite");
  // The link's mechanism on hover.
  const hover = await page.evaluate(() => { const e = cy.edges("[kind = 'lineage']")[0]; e.emit("mouseover"); return { label: e.data("label"), on: e.hasClass("hover") }; });
  check(hover.on && hover.label.length > 0, "mecanisme du lien au survol : " + JSON.stringify(hover));
  // The panel is opaque and the graph ends where it begins.
  const boxes = await page.evaluate(() => {
    const p = document.getElementById("panel").getBoundingClientRect();
    const g = cy.container().getBoundingClientRect();
    const c = cy.container().querySelector("canvas").getBoundingClientRect();
    const hit = document.elementFromPoint(p.left + 20, p.top + p.height / 2);
    return { panelLeft: p.left, graphRight: g.right, canvasRight: c.right, bg: getComputedStyle(document.getElementById("panel")).backgroundColor, inPanel: document.getElementById("panel").contains(hit) };
  });
  check(boxes.graphRight <= boxes.panelLeft + 0.5 && boxes.canvasRight <= boxes.panelLeft + 0.5, "le graphe s'arrete au panneau : " + JSON.stringify(boxes));
  check(boxes.bg === "rgb(255, 255, 255)" && boxes.inPanel, "panneau opaque et au-dessus : " + JSON.stringify(boxes));
  await page.screenshot({ path: path.join(shots, "viewer-4-focus.png") });

  // "Montrer plus" adds one step.
  await unready(page);
  await page.click("#focus-more");
  await ready(page);
  check(new URL(page.url()).searchParams.get("depth") === "3", "profondeur 3 dans l'adresse");
  check(sameSet(await shownIds(page), [...d3.keys()]), "focus profondeur 3");

  // Lineage across databases: the table a linked table points to.
  const linkee1 = [...objs.values()].find((o) => Number(o.src) === linkee && o.name === "Table1");
  const linkerTable = [...objs.values()].find((o) => Number(o.src) === linker && o.name === "Table2");
  check(adj.get(linkee1.id).has(linkerTable.id), "la table liee lit la table de l'autre base");
  await unready(page);
  await page.evaluate((id) => go({ mode: "focus", id, depth: 1 }), linkee1.id);
  await ready(page);
  check(sameSet(await shownIds(page), [...ring(adj, linkee1.id, 1).keys()]), "focus a travers les bases");

  // Search lists the object; a click focuses on it.
  const query = [...objs.values()].find((o) => o.kind === "query" && Number(o.src) === northwind);
  await page.fill("#search", query.name);
  await page.waitForSelector(`#search-results .hit[data-oid='${query.id}']`);
  await unready(page);
  await page.click(`#search-results .hit[data-oid='${query.id}']`);
  await ready(page);
  check(new URL(page.url()).searchParams.get("focus") === String(query.id), "focus sur le resultat de recherche");
  check((await page.textContent("#panel pre.code")).toUpperCase().includes("SELECT"), "SQL de la requete");
  await page.fill("#search", "");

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

  // Assign the query to it from the object panel.
  await page.evaluate((id) => showObject(id), query.id);
  await page.selectOption("#assign-select", String(pid));
  await page.click("#assign-btn");
  await page.waitForSelector(`#obj-processes .assign[data-pid='${pid}']`);
  check(sqlite(project, `SELECT source || '|' || status FROM object_processes WHERE object_id = ${query.id} AND process_id = ${pid}`) === "user|accepted",
        "affectation enregistree dans le fichier");
  const color = await page.evaluate((id) => cy.getElementById("n" + id).data("color"), query.id);
  check(color === "#d81b60", "couleur du process sur le noeud : " + color);

  // Drill-down of the process: its object is listed.
  await page.click(`.proc[data-pid='${pid}']`);
  await page.waitForSelector("#proc-title");
  check((await page.textContent("#panel")).includes(query.name), "objet dans le drill-down");
  await page.screenshot({ path: path.join(shots, "viewer-5-process.png") });

  // Reject, then remove the assignment; move and delete the process.
  await page.click(`#panel .assign[data-oid-owner='${query.id}'] button[data-act='rejected']`);
  await page.waitForFunction(() => document.querySelector("#panel .st-rejected") !== null);
  check(sqlite(project, `SELECT status FROM object_processes WHERE object_id = ${query.id} AND process_id = ${pid}`) === "rejected", "rejet enregistre");
  await page.click(`#panel .assign[data-oid-owner='${query.id}'] button[data-act='remove']`);
  await page.waitForFunction(() => document.querySelector("#panel .assign") === null);
  check(sqlite(project, `SELECT COUNT(*) FROM object_processes WHERE process_id = ${pid}`) === "0", "affectation retiree");
  await page.click(`.proc[data-pid='${pid}'] button[data-act='up']`);
  await page.click(`.proc[data-pid='${pid}'] button[data-act='delete']`);
  await page.waitForFunction((id) => !document.querySelector(`.proc[data-pid='${id}']`), pid);
  check(sqlite(project, `SELECT COUNT(*) FROM processes WHERE id = ${pid}`) === "0", "process supprime");
  check(errors.length === 0, "erreurs JavaScript : " + errors.join(" | "));
  check(refusals.length === 0, "refus de la politique de securite : " + refusals.join(" | "));
  const policy = await page.evaluate(() => fetch(location.href).then((r) => r.headers.get("Content-Security-Policy")));
  check(/script-src 'self' 'wasm-unsafe-eval';/.test(policy || ""), "politique de securite envoyee : " + policy);

  // Ctrl+C stops the server.
  v.child.kill("SIGINT");
  check((await v.exited) === 0, "statut de sortie du viewer");
  check(v.output().includes("[view] arret du serveur"), "arret annonce");

  // ------------------------------------------------------------ file mode
  // A copy of the project with a migration assessment for two targets (the tables are there
  // already when the project was migrated; created otherwise, as on an older file).
  const assessed = path.join(work, "evalue.twproj");
  fs.copyFileSync(project, assessed);
  const [q1, q2] = [...objs.values()].filter((o) => o.kind === "query" && Number(o.src) === northwind).map((o) => o.id);
  sqlite(assessed, `
    CREATE TABLE IF NOT EXISTS migration_rules (rule_id TEXT PRIMARY KEY, target TEXT, category TEXT, severity TEXT, title TEXT, advice TEXT, effort_hours REAL);
    CREATE TABLE IF NOT EXISTS migration_issues (id INTEGER PRIMARY KEY, target TEXT, object_id INTEGER REFERENCES objects(id), rule_id TEXT, category TEXT, severity TEXT, effort_hours REAL, evidence TEXT);
    CREATE TABLE IF NOT EXISTS migration_estimates (target TEXT, object_id INTEGER, base_hours REAL, rule_hours REAL, grade INTEGER, PRIMARY KEY (target, object_id));
    INSERT INTO migration_rules VALUES ('query_domain_aggregate', 'all', 'query', 'a_reprendre', 'Fonction de domaine dans une requete', 'Remplacer par une jointure ou une sous-requete.', 1.5),
                                       ('vba_declare_not_ptrsafe', 'all', 'vba', 'bloquant', 'Declare sans PtrSafe', 'Ajouter PtrSafe.', 2);
    INSERT INTO migration_issues (target, object_id, rule_id, category, severity, effort_hours, evidence) VALUES
      ('sqlserver', ${q1}, 'query_domain_aggregate', 'query', 'a_reprendre', 1.5, 'DLookUp("Prix", "Produits")'),
      ('sqlserver', ${q1}, 'vba_declare_not_ptrsafe', 'vba', 'bloquant', 2, 'Declare Function X Lib "user32"'),
      ('sqlserver', ${q2}, 'query_domain_aggregate', 'query', 'a_reprendre', 1.5, 'DSum("Montant", "Commandes")'),
      ('postgresql', ${q2}, 'vba_declare_not_ptrsafe', 'vba', 'bloquant', 2, '');
    INSERT INTO migration_estimates (target, object_id, base_hours, rule_hours, grade) VALUES ('sqlserver', ${q1}, 1, 3.5, 5), ('sqlserver', ${q2}, 0.5, 1.5, 2), ('postgresql', ${q2}, 0.5, 2, 3);`);

  const f = startViewer(["--no-serve", assessed], "file");
  viewers.push(f);
  const fileUrl = await f.url;
  check((await f.exited) === 0, "view --no-serve se termine");
  const errors2 = [];
  const page2 = await browser.newPage();
  page2.on("pageerror", (e) => errors2.push(String(e)));
  await page2.goto(fileUrl);
  await page2.waitForFunction(() => document.getElementById("status").textContent === "Prêt", null, { timeout: 30000 });
  check(await page2.isVisible("#file-input"), "choix de fichier en mode fichier");
  await page2.setInputFiles("#file-input", assessed);
  await ready(page2);
  check(sameSet(await shownIds(page2), [...objs.keys()]), "mode fichier : le projet choisi est affiche");
  check(await page2.$eval("#readonly-note", (e) => e.style.display === "block") && await page2.$eval("#process-form", (e) => e.style.display === "none"),
        "mode fichier en lecture seule");
  check(await page2.isVisible("#migration-box"), "outils de migration avec une evaluation");
  check((await page2.inputValue("#mig-target")) === "postgresql", "premiere cible par ordre alphabetique");
  await page2.selectOption("#mig-target", "sqlserver");
  await page2.selectOption("#color-mode", "grade");
  const grades = await page2.evaluate(([a, b, c]) => [a, b, c].map((id) => cy.getElementById("n" + id).data("color")), [q1, q2, table.id]);
  check(grades[0] === "#c62828" && grades[1] === "#8bc34a" && grades[2] === "#e4e7eb", "couleurs par note : " + grades);
  await page2.selectOption("#rule-filter", "vba_declare_not_ptrsafe");
  // The drawn style, not visible(): Cytoscape may answer visible() from a cache
  // right after a class change.
  const visible = await page2.evaluate(() => cy.nodes("[oid]").filter((n) => n.style("display") !== "none").map((n) => n.data("oid")));
  check(sameSet(visible, [q1]), "filtre par regle : " + visible);
  await page2.evaluate((id) => showObject(id), q1);
  const issues = await page2.$$eval("#obj-migration-issues .finding", (els) => els.map((e) => e.dataset.rule + "|" + e.textContent));
  check(issues.length === 2 && issues[0].startsWith("vba_declare_not_ptrsafe|Bloquant : Declare sans PtrSafe") && issues[1].includes("DLookUp"), "points de migration de l'objet : " + issues);
  check((await page2.textContent("#obj-grade")).includes("Note 5/5"), "note de l'objet");
  await page2.screenshot({ path: path.join(shots, "viewer-6-fichier-migration.png") });

  // A file that is not a project: a clear message, the open project stays.
  const bad = path.join(work, "notes.twproj");
  fs.writeFileSync(bad, "ceci n'est pas une base");
  await page2.setInputFiles("#file-input", bad);
  await page2.waitForFunction(() => document.getElementById("status").textContent.startsWith("Fichier illisible"));
  check((await page2.textContent("#status")).includes("notes.twproj n'est pas un projet Tarnwick"), "message du fichier illisible");
  check((await shownIds(page2)).length === objs.size, "le projet ouvert reste affiche");

  // A project dropped on the graph opens; without an assessment, no migration tools.
  await unready(page2);
  await page2.evaluate((b64) => {
    const bin = atob(b64); const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    const dt = new DataTransfer(); dt.items.add(new File([bytes], "depose.twproj"));
    document.getElementById("cy").dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, fs.readFileSync(project).toString("base64"));
  await ready(page2);
  check((await page2.textContent("#project-name")).includes("depose.twproj"), "projet depose ouvert");
  check(!(await page2.isVisible("#migration-box")), "projet sans evaluation : pas d'outils de migration");
  check(errors2.length === 0, "erreurs JavaScript (mode fichier) : " + errors2.join(" | "));
  await page2.close();

  // ------------------------------------------------------------ a crafted project, served
  // What a project holds reaches the page as text, never as markup, even in
  // a column the page expects to hold a number.
  const crafted = path.join(work, "piege.twproj");
  fs.copyFileSync(assessed, crafted);
  const payload = `<img src=x onerror="window.__pwned=1">`;
  const quoted = payload.replace(/'/g, "''");
  sqlite(crafted, `UPDATE migration_estimates SET grade = '${quoted}' WHERE object_id = ${q1};
                   UPDATE processes SET name = '${quoted}' WHERE id = (SELECT MIN(id) FROM processes);`);
  const c = startViewer([crafted], "http");
  viewers.push(c);
  const page3 = await browser.newPage();
  const errors3 = [];
  page3.on("pageerror", (e) => errors3.push(String(e)));
  watchPolicy(page3);
  await page3.goto(await c.url);
  await ready(page3);
  // The token left the address at once; the page keeps it for its requests.
  check(!page3.url().includes("token="), "jeton retire de l'adresse : " + page3.url());
  await page3.selectOption("#mig-target", "sqlserver");
  await page3.evaluate((id) => showObject(id), q1);
  await page3.waitForSelector("#obj-grade");
  check((await page3.textContent("#obj-grade")).includes("Note " + payload + "/5"), "note piegee affichee en texte");
  check((await page3.$$("#panel img, #process-list img")).length === 0, "aucune balise venue du projet");
  check(await page3.evaluate(() => window.__pwned === undefined), "script du projet execute");
  check(errors3.length === 0, "erreurs JavaScript (projet piege) : " + errors3.join(" | "));
  c.child.kill("SIGINT");
  await c.exited;
} finally {
  for (const v of viewers) if (v.child.exitCode === null) v.child.kill("SIGKILL");
  await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
  fs.rmSync(work, { recursive: true, force: true });
}
