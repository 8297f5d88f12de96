// Drives the viewer's overview on an estate (1366 x 768 and 1920 x 1080): a
// fixture and its copy (one family), a front end whose link's stored path is
// stale (linkerTestV2007 -> linkeeTest), a front end linked to an ODBC server,
// one linked to a spreadsheet, a text file and a back end missing from the
// project (DAOExamples_2007). What the overview draws is compared with the
// rows `tarnwick estate` stored (source_families, db_links), read with sqlite3.
// Screenshots go to $SHOTS_DIR (default: build/browser-shots).
//
// env: TARNWICK_BIN, TARNWICK_FIXTURES, TARNWICK_HOME (see viewer_test.mjs).
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { bin, fixtures, home, shots, env, fail, check, run, sqlite, lines, startViewer, launchChromium } from "./harness.mjs";

const work = fs.mkdtempSync(path.join(os.tmpdir(), "tw_estate_view_"));
fs.mkdirSync(path.join(work, "in"));
for (const f of ["format/linkerTestV2007.accdb", "format/linkeeTest.accdb", "format/odbcLinkerTestV2007.accdb", "apps/DAOExamples_2007.accdb", "apps/Northwind_ProblemsAndFixes.accdb"])
  fs.copyFileSync(path.join(fixtures, f), path.join(work, "in", path.basename(f)));
fs.copyFileSync(path.join(fixtures, "apps/Northwind_ProblemsAndFixes.accdb"), path.join(work, "in", "Northwind_Copie.accdb"));
const project = path.join(work, "estate.twproj");
run(["scan", "--project", "Parc", "--input", path.join(work, "in"), "--output", project]);
run(["estate", project, "--quiet"]);

const source = (name) => Number(sqlite(project, `SELECT id FROM sources WHERE display_name = '${name}'`));
const linker = source("linkerTestV2007"), linkee = source("linkeeTest"), dao = source("DAOExamples_2007"), odbc = source("odbcLinkerTestV2007");
// The families of more than one database, each as its sorted members.
const families = new Map();
for (const l of lines(project, "SELECT family_id || '|' || source_id FROM source_families WHERE family_id IN (SELECT family_id FROM source_families GROUP BY family_id HAVING COUNT(*) > 1)")) {
  const [f, s] = l.split("|").map(Number);
  if (!families.has(f)) families.set(f, []);
  families.get(f).push(s);
}
check(families.size === 1 && families.values().next().value.length === 2, "une famille de deux bases : " + JSON.stringify([...families]));
// Links between files: front end -> target, by status.
const stored = lines(project, "SELECT source_id || '|' || IFNULL(target_source_id, '') || '|' || kind || '|' || status || '|' || IFNULL(server, '') || '|' || IFNULL(database, '') || '|' || IFNULL(stored_path, '') FROM db_links")
  .map((l) => { const [s, t, kind, status, server, database, ...p] = l.split("|"); return { s: Number(s), t: t ? Number(t) : null, kind, status, server, database, path: p.join("|") }; });
const stale = stored.filter((l) => l.s === linker && l.t === linkee);
check(stale.length === 1 && stale[0].status === "stale_path", "lien perime de linkerTestV2007 : " + JSON.stringify(stale));
const server = stored.find((l) => l.s === odbc && l.kind === "odbc");
check(server && server.server, "serveur ODBC stocke");
const missing = stored.filter((l) => l.s === dao && l.kind === "access" && l.status === "missing");
check(missing.length > 0, "base dorsale absente de DAOExamples_2007");

const { browser, profile } = await launchChromium();
const v = startViewer([project]);
const ready = (page) => page.waitForSelector("body[data-graph-ready='1']", { timeout: 120000 });
try {
  const page = browser.pages()[0] || (await browser.newPage());
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(await v.url);
  await ready(page);
  if (await page.evaluate(() => document.body.dataset.view) !== "overview") {
    await page.evaluate(() => { delete document.body.dataset.graphReady; go({ mode: "overview" }); });
    await ready(page);
  }
  const drawn = await page.evaluate(() => ({
    boxes: cy.nodes(".box").map((b) => ({ family: b.data("family"), label: b.data("label"), bb: { x1: b.position("x") - b.data("w") / 2, x2: b.position("x") + b.data("w") / 2, y1: b.position("y") - b.data("h") / 2, y2: b.position("y") + b.data("h") / 2 } })),
    dbs: cy.nodes(".db").map((n) => ({ id: n.id(), db: n.data("db"), label: n.data("label"), p: n.position(), ext: !n.data("inProject") })),
    edges: cy.edges().map((e) => ({ s: e.source().id(), t: e.target().id(), label: e.data("label"), color: e.data("color"), dash: !!e.data("dash"), arrow: !!e.data("arrow") })),
    legend: document.getElementById("legend").textContent,
  }));
  // One box per family of several databases, holding its members and no other database.
  check(drawn.boxes.length === families.size, "un cadre par famille : " + JSON.stringify(drawn.boxes));
  for (const b of drawn.boxes) {
    const inside = drawn.dbs.filter((d) => d.p.x > b.bb.x1 && d.p.x < b.bb.x2 && d.p.y > b.bb.y1 && d.p.y < b.bb.y2).map((d) => d.db).sort();
    check(JSON.stringify(inside) === JSON.stringify([...families.get(b.family)].sort()), `cadre de la famille ${b.family} : ${JSON.stringify(inside)}`);
    check(/^Famille .+ : 2 bases · à (migrer|réécrire|conserver|retirer)$/.test(b.label), "titre du cadre : " + b.label);
  }
  const roles = drawn.dbs.filter((d) => [...families.values()][0].includes(d.db)).map((d) => d.label.split("\n").pop()).sort();
  check(JSON.stringify(roles) === JSON.stringify(["copie", "maître"]), "maitre et copie : " + JSON.stringify(roles));
  // Every front end -> target pair of db_links is one arrow, and no other file link is drawn.
  // The drawn target of a stored link: the database of the project, else the
  // node named after the server and database or the file of its stored path.
  const fileName = (p) => String(p || "").split(/[\\/]/).pop();
  const nodeOf = (l) => {
    if (l.t != null) return "s" + l.t;
    const name = l.kind === "odbc" ? `Serveur ODBC\n${l.server}${l.database ? " / " + l.database : ""}` : fileName(l.path);
    const hits = drawn.dbs.filter((d) => d.ext && (l.kind === "odbc" ? d.label === name : d.label.split("\n").includes(name)));
    return hits.length === 1 ? hits[0].id : "?" + JSON.stringify(l);
  };
  const pairs = new Set(stored.map((l) => "s" + l.s + ">" + nodeOf(l)));
  const fileEdges = drawn.edges.filter((e) => e.arrow);
  check(fileEdges.length === pairs.size && fileEdges.every((e) => pairs.has(e.s + ">" + e.t)), "fleches des liaisons : " + JSON.stringify(fileEdges.map((e) => e.s + ">" + e.t)) + " / " + JSON.stringify([...pairs]));
  const staleEdge = fileEdges.find((e) => e.s === "s" + linker && e.t === "s" + linkee);
  check(staleEdge && staleEdge.label === "1 table(s) liée(s) (chemin périmé)" && staleEdge.dash, "liaison a chemin perime : " + JSON.stringify(staleEdge));
  const serverEdge = fileEdges.find((e) => e.s === "s" + odbc);
  const serverNode = drawn.dbs.find((d) => d.id === serverEdge?.t);
  check(serverNode && serverNode.label === `Serveur ODBC\n${server.server}${server.database ? " / " + server.database : ""}` && serverEdge.label === "1 table(s) liée(s) ODBC", "serveur ODBC : " + JSON.stringify([serverNode, serverEdge]));
  const missingEdge = fileEdges.find((e) => e.s === "s" + dao && e.label.startsWith(missing.length + " table(s) liée(s) (base absente du projet)"));
  check(missingEdge && missingEdge.dash && drawn.dbs.find((d) => d.id === missingEdge.t).ext, "base dorsale absente : " + JSON.stringify(fileEdges.filter((e) => e.s === "s" + dao)));
  check(/Cadre = famille/.test(drawn.legend) && /chemin périmé/.test(drawn.legend), "legende des familles et liaisons : " + drawn.legend);
  // The family's title and the labels are drawn at 11 px at least.
  await page.waitForTimeout(200);
  const paint = await page.evaluate(() => window.paintStats);
  check(!(paint.smallestLabelPx < 11), "texte de la vue d'ensemble : " + JSON.stringify(paint));
  await page.screenshot({ path: path.join(shots, "viewer-parc-1366.png") });
  await page.setViewportSize({ width: 1920, height: 1080 });
  await page.waitForTimeout(400);
  await page.screenshot({ path: path.join(shots, "viewer-parc-1920.png") });
  check(errors.length === 0, "erreurs JavaScript : " + errors.join(" | "));
} finally {
  await browser.close();
  v.child.kill("SIGINT");
  fs.rmSync(work, { recursive: true, force: true });
  fs.rmSync(profile, { recursive: true, force: true });
}
