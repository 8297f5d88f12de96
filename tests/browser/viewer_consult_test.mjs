// Drives the viewer page at 1366 x 768 (and 1920 x 1080) on a project of
// Northwind, a copy of it under another name (same table and query names) and
// a damaged copy (cut short): what uses an object and what breaks if it goes,
// resolved in its own database and compared with the project file; the ranked
// list "A migrer en priorite" and its sorting; the damaged database marked
// with its message.
// Screenshots go to $SHOTS_DIR (default: build/browser-shots).
//
// env: TARNWICK_BIN, TARNWICK_FIXTURES, TARNWICK_HOME (see viewer_test.mjs).
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { bin, fixtures, home, shots, env, fail, check, run, sqlite, lines, startViewer, launchChromium } from "./harness.mjs";

const sameSet = (a, b) => a.length === b.length && [...a].sort().join() === [...b].sort().join();

const work = fs.mkdtempSync(path.join(os.tmpdir(), "tw_consult_"));
fs.mkdirSync(path.join(work, "in"));
const northwindFile = path.join(fixtures, "apps/Northwind_ProblemsAndFixes.accdb");
fs.copyFileSync(northwindFile, path.join(work, "in", "Northwind_ProblemsAndFixes.accdb"));
fs.copyFileSync(northwindFile, path.join(work, "in", "Northwind_Copie.accdb"));
// The first 600,000 bytes: some tables and forms can no longer be read.
fs.writeFileSync(path.join(work, "in", "Northwind_Abimee.accdb"), fs.readFileSync(northwindFile).subarray(0, 600000));
const project = path.join(work, "consult.twproj");
run(["scan", "--project", "Consult", "--input", path.join(work, "in"), "--output", project]);
run(["lineage", project]);
run(["assess", project]);

const source = (prefix) => Number(sqlite(project, `SELECT id FROM sources WHERE display_name LIKE '${prefix}%'`));
const northwind = source("Northwind_Problems"), copy = source("Northwind_Copie"), damaged = source("Northwind_Abimee");
const objs = new Map(lines(project, "SELECT id || '|' || kind || '|' || source_id || '|' || name FROM objects WHERE parent_id IS NULL AND kind IN ('table','query','form','report','macro','module')")
  .map((l) => { const [id, kind, src, ...name] = l.split("|"); return [Number(id), { id: Number(id), kind, src: Number(src), name: name.join("|") }]; }));
const named = (src, name) => [...objs.values()].find((o) => o.src === src && o.name.toLowerCase() === name.toLowerCase() && (o.kind === "table" || o.kind === "query"));

// What the project file says uses what, read independently of the page:
// lineage rows (object_io) and the record sources of forms and reports, each
// name taken in the database of the object that names it.
const users = new Map();
const use = (user, used) => { if (!used || used.id === user) return; if (!users.has(used.id)) users.set(used.id, new Set()); users.get(used.id).add(user); };
for (const l of lines(project, "SELECT io.object_id || '|' || o.source_id || '|' || io.target FROM object_io io JOIN objects o ON o.id = io.object_id WHERE io.target IS NOT NULL")) {
  const [oid, src, ...t] = l.split("|");
  use(Number(oid), named(Number(src), t.join("|").replace(/^\[|\]$/g, "")));
}
for (const l of lines(project, "SELECT id || '|' || source_id || '|' || json_extract(properties, '$.record_source') FROM objects WHERE kind IN ('form','report') AND json_valid(properties) AND json_extract(properties, '$.record_source') <> ''")) {
  const [oid, src, ...rs] = l.split("|");
  use(Number(oid), named(Number(src), rs.join("|").trim()));
}
const reach = (id) => {
  const seen = new Set(); let frontier = [id];
  while (frontier.length) { const next = []; for (const x of frontier) for (const y of users.get(x) || []) if (y !== id && !seen.has(y)) { seen.add(y); next.push(y); } frontier = next; }
  return seen;
};

// A blocker on one query of Northwind, so that the ranked list has one to put first.
const blocked = [...objs.values()].find((o) => o.kind === "query" && o.src === northwind && sqlite(project, `SELECT COUNT(*) FROM migration_estimates WHERE object_id = ${o.id}`) !== "0");
check(blocked, "une requete evaluee");
const target = sqlite(project, "SELECT target FROM migration_estimates LIMIT 1");
sqlite(project, `INSERT INTO migration_issues (target, object_id, rule_id, category, severity, effort_hours, evidence) VALUES ('${target}', ${blocked.id}, 'essai_bloquant', 'query', 'bloquant', 4, 'essai')`);

const { browser, profile } = await launchChromium();
const v = startViewer([project]);
const ready = (page) => page.waitForSelector("body[data-graph-ready='1']", { timeout: 120000 });
const unready = (page) => page.evaluate(() => { delete document.body.dataset.graphReady; });
const panelIds = (page, sel) => page.$$eval(`${sel} .objlink[data-oid]`, (as) => as.map((a) => Number(a.dataset.oid)));
try {
  const page = browser.pages()[0] || (await browser.newPage());
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  const url = await v.url;
  await page.goto(url);
  await ready(page);
  await page.waitForSelector("body[data-deps-ready='1']");

  // A query read by forms, reports and other queries: its direct users and
  // everything reached through them, from its own database only.
  const query = [...objs.values()].filter((o) => o.kind === "query" && o.src === northwind)
    .sort((a, b) => reach(b.id).size - reach(a.id).size || a.id - b.id)[0];
  const expectedDirect = [...(users.get(query.id) || [])], expectedAll = reach(query.id);
  check(expectedAll.size > expectedDirect.length && expectedDirect.length > 0, `une requete aux lecteurs indirects : ${query.name}`);
  await unready(page);
  await page.evaluate((id) => go({ mode: "focus", id, depth: 1 }), query.id);
  await ready(page);
  const direct = await panelIds(page, "#obj-used-by"), impact = await panelIds(page, "#obj-impact");
  for (const id of expectedDirect) check(direct.includes(id), `${query.name} : ${objs.get(id).name} manque dans "Utilise par" (${JSON.stringify(direct)})`);
  for (const id of expectedAll) check(impact.includes(id), `${query.name} : ${objs.get(id).name} manque dans "Impact si supprime"`);
  check(direct.concat(impact).every((id) => objs.get(id).src === northwind), "rien d'une autre base dans l'impact de " + query.name);
  check((await page.textContent("#obj-impact h2")) === `Impact si supprimé (${impact.length})`, "nombre d'objets touches");
  check((await page.textContent("#obj-used-by h2")) === `Utilisé par (${direct.length})`, "nombre d'utilisateurs directs");
  check(impact.length > direct.length, "des objets touches indirectement");
  await page.screenshot({ path: path.join(shots, "viewer-impact-requete-1366.png") });

  // A table of the same name in two databases: each lists its own readers.
  const orders = named(northwind, "Orders"), copyOrders = named(copy, "Orders");
  for (const t of [orders, copyOrders]) {
    await page.evaluate((id) => showObject(id), t.id);
    await page.waitForFunction((id) => document.getElementById("obj-title") && selectedId === id, t.id);
    const shown = await panelIds(page, "#obj-used-by");
    check(sameSet(shown, [...users.get(t.id)]) || [...users.get(t.id)].every((id) => shown.includes(id)), `lecteurs de Orders (base ${t.src}) : ${shown.length}`);
    check(shown.every((id) => objs.get(id).src === t.src), `Orders (base ${t.src}) : aucun lecteur d'une autre base`);
  }

  // The ranked list: the blocked query first; sorted by hours, both ways.
  await page.click("#priority-btn");
  await page.waitForSelector("#priority-table");
  const rowsOf = () => page.$$eval("#priority-table tbody tr", (trs) => trs.map((tr) => ({ id: Number(tr.dataset.oid), cells: [...tr.children].map((td) => td.textContent.trim()) })));
  let rows = await rowsOf();
  check(rows[0].id === blocked.id && rows[0].cells[5] === "1", "l'objet bloque en tete : " + JSON.stringify(rows[0]));
  const hoursOf = new Map(lines(project, `SELECT object_id || '|' || (base_hours + rule_hours) FROM migration_estimates WHERE target = '${target}'`).map((l) => l.split("|").map(Number)));
  const num = (t) => Number(t.replace(/\s/g, "").replace(",", "."));
  await page.click("#priority-table button[data-sort='hours']");
  rows = await rowsOf();
  check(rows.every((r, i) => i === 0 || num(rows[i - 1].cells[4]) >= num(r.cells[4])), "tri par heures decroissantes");
  check(rows.every((r) => Math.abs(num(r.cells[4]) - Math.round(hoursOf.get(r.id) * 10) / 10) < 0.051), "heures du fichier");
  await page.screenshot({ path: path.join(shots, "viewer-priorite-1366.png") });
  await page.click("#priority-table button[data-sort='hours']");
  rows = await rowsOf();
  check(rows.every((r, i) => i === 0 || num(rows[i - 1].cells[4]) <= num(r.cells[4])), "tri par heures croissantes");
  await unready(page);
  await page.click(`#priority-table tr[data-oid='${rows[0].id}']`);
  await ready(page);
  check(new URL(page.url()).searchParams.get("focus") === String(rows[0].id), "une ligne ouvre le focus de son objet");

  // The damaged database: marked in the overview and beside its name, with its message.
  const message = sqlite(project, `SELECT message FROM scan_errors WHERE source_id = ${damaged} ORDER BY CASE phase WHEN 'open' THEN 0 ELSE 1 END, id LIMIT 1`);
  check(sqlite(project, `SELECT scan_status FROM sources WHERE id = ${damaged}`) === "partial", "copie abimee : analyse partielle");
  await unready(page);
  await page.evaluate(() => go({ mode: "overview" }));
  await ready(page);
  const node = await page.evaluate((id) => { const n = cy.getElementById("s" + id); return { label: n.data("label"), border: n.data("border") }; }, damaged);
  check(node.label.includes("Analyse incomplète") && node.border, "base abimee marquee dans la vue d'ensemble : " + JSON.stringify(node));
  // Without processes, the overview is coloured by the hardest object of each database; or by its hours.
  const gradeColors = { 1: "#2e7d32", 2: "#8bc34a", 3: "#fbc02d", 4: "#f57c00", 5: "#c62828" };
  const worst = Number(sqlite(project, `SELECT MAX(e.grade) FROM migration_estimates e JOIN objects o ON o.id = e.object_id WHERE e.target = '${target}' AND o.source_id = ${northwind}`));
  const overviewNode = () => page.evaluate((id) => { const n = cy.getElementById("s" + id); return { color: n.data("color"), label: n.data("label") }; }, northwind);
  check((await page.inputValue("#color-mode")) === "grade", "sans process : couleur par note");
  let nw = await overviewNode();
  check(nw.color === gradeColors[worst] && nw.label.includes(`pire note ${worst}`), `vue d'ensemble par la pire note (${worst}) : ` + JSON.stringify(nw));
  const hours = Number(sqlite(project, `SELECT ROUND(SUM(e.base_hours + e.rule_hours), 1) FROM migration_estimates e JOIN objects o ON o.id = e.object_id WHERE e.target = '${target}' AND o.source_id = ${northwind}`));
  await unready(page);
  await page.selectOption("#color-mode", "hours");
  await ready(page);
  nw = await overviewNode();
  check(nw.label.includes(hours.toLocaleString("fr-FR", { maximumFractionDigits: 1 }) + " h"), `vue d'ensemble par heures (${hours}) : ` + JSON.stringify(nw));
  await page.screenshot({ path: path.join(shots, "viewer-ensemble-heures-1366.png") });
  const state = await page.textContent(`[data-source-state='${damaged}']`);
  check(state.includes(message), `message de la base abimee : ${state}`);
  check(await page.$(`[data-source-state='${northwind}']`) === null, "une base lue entierement n'est pas marquee");
  await page.screenshot({ path: path.join(shots, "viewer-base-abimee-1366.png") });
  await page.setViewportSize({ width: 1920, height: 1080 });
  await page.screenshot({ path: path.join(shots, "viewer-base-abimee-1920.png") });

  // ------------------------------------------------------------ reading and keyboard, at 1366 x 768
  await page.setViewportSize({ width: 1366, height: 768 });
  // Labels are never below 11 px on screen, on a database's graph and on a focus.
  await unready(page);
  await page.evaluate((id) => go({ mode: "db", source: id }), northwind);
  await ready(page);
  await page.waitForTimeout(100);
  const dbPaint = await page.evaluate(() => window.paintStats);
  check(!(dbPaint.smallestLabelPx < 11), "graphe de la base : texte de " + JSON.stringify(dbPaint));
  await page.screenshot({ path: path.join(shots, "viewer-base-1366.png") });
  // Zoomed in with the button, the labels come back, still at 11 px at least.
  for (let i = 0; i < 4; i++) await page.click("#zoom-in");
  await page.waitForTimeout(100);
  const zoomed = await page.evaluate(() => window.paintStats);
  check(zoomed.labels > 0 && zoomed.smallestLabelPx >= 11, "zoom avant : etiquettes lisibles " + JSON.stringify(zoomed));
  // A cut name is whole in the tooltip.
  const long = [...objs.values()].filter((o) => o.src === northwind && o.name.length > 22)[0];
  check(long, "un objet au nom long");
  const tip = await page.evaluate((id) => { const n = cy.getElementById("n" + id); n.emit("mouseover"); return { label: n.data("label"), tip: document.getElementById("tip").textContent }; }, long.id);
  check(tip.label.endsWith("\u2026") && tip.tip.startsWith(long.name), "nom complet au survol : " + JSON.stringify(tip));
  // The fit button, then the window narrowed: the graph fills its room again.
  await page.click("#zoom-fit");
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.waitForTimeout(300);
  const fitted = await page.evaluate(() => {
    const ext = cy.extent(), box = document.getElementById("cy-box");
    const out = cy.nodes("[oid]").filter((n) => { const p = n.position(); return p.x < ext.x1 || p.x > ext.x2 || p.y < ext.y1 || p.y > ext.y2; }).length;
    return { out, w: cy.width(), boxW: box.clientWidth };
  });
  check(fitted.out === 0 && fitted.w === fitted.boxW, "graphe reajuste a la fenetre : " + JSON.stringify(fitted));
  await page.setViewportSize({ width: 1366, height: 768 });

  // The pointer itself (the page follows it, Cytoscape draws nothing): hover,
  // wheel, dragging the view and an object, click.
  await page.waitForTimeout(300);
  const screenOf = (id) => page.evaluate((oid) => {
    const r = cy.container().getBoundingClientRect(), n = cy.getElementById("n" + oid), p = n.renderedPosition();
    return { x: r.left + p.x, y: r.top + p.y };
  }, id);
  // The object nearest the middle of the graph, away from the buttons and the legend.
  const middle = await page.evaluate(() => {
    const w = cy.width(), h = cy.height();
    let best = null, bd = Infinity;
    cy.nodes("[oid]").forEach((n) => { const p = n.renderedPosition(), d = (p.x - w / 2) ** 2 + (p.y - h / 2) ** 2; if (d < bd) { bd = d; best = n.data("oid"); } });
    return best;
  });
  const mo = objs.get(middle);
  let pt = await screenOf(middle);
  await page.mouse.move(pt.x + 2, pt.y + 1);
  await page.waitForTimeout(50);
  const hovered = await page.evaluate(() => ({ shown: getComputedStyle(document.getElementById("tip")).display, text: document.getElementById("tip").textContent }));
  check(hovered.shown === "block" && hovered.text.startsWith(mo.name + " ("), "survol a la souris : " + JSON.stringify(hovered));
  // The wheel zooms about the pointer: the object stays under it.
  const z0 = await page.evaluate(() => cy.zoom());
  await page.mouse.wheel(0, -200);
  await page.waitForTimeout(100);
  const z1 = await page.evaluate(() => cy.zoom());
  const after = await screenOf(middle);
  check(z1 > z0 * 1.2 && Math.abs(after.x - pt.x) < 4 && Math.abs(after.y - pt.y) < 4, `molette : zoom ${z0} -> ${z1}, objet de ${JSON.stringify(pt)} a ${JSON.stringify(after)}`);
  // Dragging the background moves the view by as much.
  const pan0 = await page.evaluate(() => cy.pan());
  const bg = await page.evaluate(() => {
    const r = cy.container().getBoundingClientRect();
    for (let y = 60; y < cy.height() - 60; y += 17) for (let x = 60; x < cy.width() - 200; x += 23) {
      const p = { x: (x - cy.pan().x) / cy.zoom(), y: (y - cy.pan().y) / cy.zoom() };
      if (!nodeAt(p) && !edgeAt(p)) return { x: r.left + x, y: r.top + y };
    }
    return null;
  });
  check(bg, "un point du fond");
  await page.mouse.move(bg.x, bg.y);
  await page.mouse.down();
  await page.mouse.move(bg.x + 60, bg.y + 30, { steps: 4 });
  await page.mouse.up();
  const pan1 = await page.evaluate(() => cy.pan());
  check(Math.abs(pan1.x - pan0.x - 60) < 1 && Math.abs(pan1.y - pan0.y - 30) < 1, `glisser le fond : ${JSON.stringify(pan0)} -> ${JSON.stringify(pan1)}`);
  // Dragging an object moves it alone, and its box follows.
  pt = await screenOf(middle);
  const before = await page.evaluate((id) => { const n = cy.getElementById("n" + id), b = n.data("box"); return { p: n.position(), box: b ? cy.getElementById(b).position() : null, z: cy.zoom() }; }, middle);
  await page.mouse.move(pt.x, pt.y);
  await page.mouse.down();
  await page.mouse.move(pt.x + 40, pt.y + 20, { steps: 4 });
  await page.mouse.up();
  const moved = await page.evaluate((id) => { const n = cy.getElementById("n" + id), b = n.data("box"); return { p: n.position(), box: b ? cy.getElementById(b).position() : null, pan: cy.pan() }; }, middle);
  check(Math.abs(moved.p.x - before.p.x - 40 / before.z) < 1 && Math.abs(moved.p.y - before.p.y - 20 / before.z) < 1 && moved.pan.x === pan1.x,
    "glisser un objet : " + JSON.stringify({ before, moved }));
  check(!before.box || moved.box.x !== before.box.x || moved.box.y !== before.box.y, "la boite suit l'objet deplace");
  // A click opens the object's focus.
  pt = await screenOf(middle);
  await unready(page);
  await page.mouse.click(pt.x, pt.y);
  await ready(page);
  check(new URL(page.url()).searchParams.get("focus") === String(middle), "clic : focus sur l'objet " + middle);
  await page.evaluate((id) => go({ mode: "db", source: id }), northwind);
  await ready(page);

  // From the search box to a result, to its focus, to a neighbour, and back with Escape.
  const start = [...objs.values()].find((o) => o.kind === "table" && o.src === northwind && o.name === "Products");
  await page.focus("#search");
  await page.keyboard.type("Products");
  await page.waitForSelector(`#search-results .hit[data-oid='${start.id}']`);
  await page.keyboard.press("ArrowDown");
  check(await page.evaluate(() => document.activeElement.classList.contains("hit")), "fleche bas : premier resultat");
  while (await page.evaluate((id) => document.activeElement.dataset.oid !== String(id), start.id)) await page.keyboard.press("ArrowDown");
  await unready(page);
  await page.keyboard.press("Enter");
  await ready(page);
  check(new URL(page.url()).searchParams.get("focus") === String(start.id), "Entree : focus sur le resultat");
  await page.focus("#cy-box");
  check(await page.evaluate(() => document.body.dataset.kbd) === String(start.id), "le graphe part de l'objet focalise");
  await page.keyboard.press("ArrowRight");
  const next = Number(await page.evaluate(() => document.body.dataset.kbd));
  const isNeighbour = await page.evaluate(([a, b]) => cy.getElementById("n" + a).neighborhood("node").some((n) => n.data("oid") === b), [start.id, next]);
  check(next !== start.id && isNeighbour, "fleche droite : un voisin " + next);
  const focusRing = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle + " " + getComputedStyle(document.activeElement).outlineWidth);
  check(/solid 3px/.test(focusRing), "focus visible sur le graphe : " + focusRing);
  await page.screenshot({ path: path.join(shots, "viewer-clavier-1366.png") });
  await unready(page);
  await page.keyboard.press("Enter");
  await ready(page);
  check(new URL(page.url()).searchParams.get("focus") === String(next), "Entree : focus sur le voisin");
  await unready(page);
  await page.keyboard.press("Escape");
  await ready(page);
  check(new URL(page.url()).searchParams.get("focus") === String(start.id), "Echap : retour au focus precedent");
  await unready(page);
  await page.keyboard.press("Escape");
  await ready(page);
  check((await page.getAttribute("body", "data-view")) === "db", "Echap : retour au graphe de la base");

  // Focus order: the search box, its results, the breadcrumbs, then the graph; each stop visible.
  await page.fill("#search", "Products");
  await page.waitForSelector("#search-results .hit");
  await page.focus("#search");
  const stops = [];
  for (let i = 0; i < 120; i++) {
    await page.keyboard.press("Tab");
    const s = await page.evaluate(() => { const a = document.activeElement; const cs = getComputedStyle(a);
      return { what: a.id || (a.classList.contains("hit") ? "hit" : a.classList.contains("crumb") ? "crumb" : a.tagName.toLowerCase()), outline: cs.outlineStyle !== "none" && parseFloat(cs.outlineWidth) >= 2 }; });
    stops.push(s);
    if (s.what === "cy-box") break;
  }
  const at = (w) => stops.findIndex((s) => s.what === w);
  check(at("hit") >= 0 && at("hit") < at("crumb") && at("crumb") < at("cy-box"), "ordre du clavier : " + stops.map((s) => s.what).join(","));
  const unseen = stops.filter((s) => !s.outline && s.what !== "input");
  check(unseen.length === 0, "focus visible a chaque arret : " + JSON.stringify(unseen));

  // WCAG AA: every text of the page against the background it is drawn on.
  const contrast = await page.evaluate(() => {
    const rgb = (c) => { const m = c.match(/[\d.]+/g); return m ? m.map(Number) : [0, 0, 0, 0]; };
    const lum = ([r, g, b]) => { const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; }; return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b); };
    const bgOf = (el) => { for (let e = el; e; e = e.parentElement) { const c = rgb(getComputedStyle(e).backgroundColor); if ((c[3] ?? 1) > 0.5) return c; } return [255, 255, 255]; };
    const worst = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const seen = new Set();
    for (let t = walker.nextNode(); t; t = walker.nextNode()) {
      const el = t.parentElement;
      if (!t.textContent.trim() || seen.has(el) || el.closest("script,style,option,.sr") || el.closest("[disabled]")) continue;
      seen.add(el);
      const r = el.getBoundingClientRect(), cs = getComputedStyle(el);
      if (!r.width || !r.height || cs.visibility === "hidden" || el.closest("[style*='display: none'], [style*='display:none']")) continue;
      const fg = rgb(cs.color), bg = bgOf(el), a = (fg[3] ?? 1) * parseFloat(cs.opacity || 1);
      const mix = fg.slice(0, 3).map((v, i) => v * a + bg[i] * (1 - a));
      const L1 = lum(mix), L2 = lum(bg), ratio = (Math.max(L1, L2) + 0.05) / (Math.min(L1, L2) + 0.05);
      const large = parseFloat(cs.fontSize) >= 24 || (parseFloat(cs.fontSize) >= 18.66 && Number(cs.fontWeight) >= 700);
      worst.push({ text: t.textContent.trim().slice(0, 30), ratio: Math.round(ratio * 100) / 100, need: large ? 3 : 4.5 });
    }
    worst.sort((x, y) => (x.ratio - x.need) - (y.ratio - y.need));
    return { checked: worst.length, min: worst[0], failing: worst.filter((w) => w.ratio < w.need) };
  });
  console.log(`contraste : ${contrast.checked} textes, le plus faible ${JSON.stringify(contrast.min)}; arrets du clavier : ${stops.length}`);
  check(contrast.failing.length === 0, "contraste AA : " + JSON.stringify(contrast.failing.slice(0, 8)));
  await page.setViewportSize({ width: 1920, height: 1080 });
  await page.waitForTimeout(300);
  await page.screenshot({ path: path.join(shots, "viewer-base-1920.png") });
  check(errors.length === 0, "erreurs JavaScript : " + errors.join(" | "));
} finally {
  await browser.close();
  v.child.kill("SIGINT");
  fs.rmSync(work, { recursive: true, force: true });
  fs.rmSync(profile, { recursive: true, force: true });
}
