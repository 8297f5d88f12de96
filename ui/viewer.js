// The viewer page's script (viewer.html).
'use strict';
// ---------------------------------------------------------------- constants
const KINDS = ['table', 'query', 'form', 'report', 'macro', 'module'];
const KIND_LABELS = { table: 'Tables', query: 'Requêtes', form: 'Formulaires', report: 'États', macro: 'Macros', module: 'Modules VBA' };
const KIND_LABEL_ONE = { table: 'Table', query: 'Requête', form: 'Formulaire', report: 'État', macro: 'Macro', module: 'Module', column: 'Colonne', index: 'Index' };
const KIND_SHAPES = { table: 'round-rectangle', query: 'diamond', form: 'rectangle', report: 'hexagon', macro: 'triangle', module: 'ellipse' };
const EDGE_KINDS = ['uses_table', 'links_fk', 'joins_on', 'lineage'];
const EDGE_LABELS = { uses_table: 'Formulaire → table', links_fk: 'Relation formelle', joins_on: 'Jointure reconstruite', lineage: 'Lignage (entrées / sorties)' };
const EDGE_COLORS = { uses_table: '#7b8794', links_fk: '#1f3a5f', joins_on: '#3e7bfa', lineage: '#e07a1f' };
const MECH_LABELS = {
  user_form: 'Saisie par formulaire', odbc_link: 'Table liée ODBC', access_link: 'Table liée Access', file_link: 'Table liée à un fichier',
  file_import_text: 'Import texte / CSV', file_import_excel: 'Import Excel', sql_read: 'Lecture SQL', vba_recordset_read: 'Lecture VBA (recordset)',
  sql_insert: 'INSERT INTO', sql_update: 'UPDATE', sql_delete: 'DELETE', sql_maketable: 'Création de table (SELECT INTO)',
  vba_recordset_write: 'Écriture VBA (recordset)', file_export_text: 'Export texte / CSV', file_export_excel: 'Export Excel',
  output_to: 'Export OutputTo', email_send: 'Envoi par e-mail', report_print: 'Impression d\'état' };
const STATUS_LABELS = { accepted: 'accepté', pending: 'en attente', rejected: 'rejeté' };
const EDGE_SHORT = { uses_table: 'Source de données', links_fk: 'Relation formelle', joins_on: 'Jointure reconstruite' };
const SEVERITY_LABELS = { bloquant: 'Bloquant', a_reprendre: 'À reprendre', info: 'Info' };
const GRADE_COLORS = { 1: '#2e7d32', 2: '#8bc34a', 3: '#fbc02d', 4: '#f57c00', 5: '#c62828' };
const NOT_ASSESSED_COLOR = '#e4e7eb';
const NO_PROCESS_COLOR = '#c3cad2';
const BATCH = 15;             // elements added in the first frame (code not yet warm); later ones follow FRAME_MS
const MIN_BATCH = 25, MAX_BATCH = 2000, FRAME_MS = 30;
const DASHED_LIMIT = 300;     // above this many links, lineage links are drawn solid
const LABEL_LIMIT = 1500;     // above this many nodes, labels only when zoomed in
const SMALL_PROJECT = 300;    // up to this many objects the page opens on the object graph
const COMPOUND_LIMIT = 1500;  // boxes around databases / processes up to this many nodes
const DEFAULT_DEPTH = 2, MAX_DEPTH = 6;
const FOCUS_LIMIT = 600;      // objects shown at most around a focused object
const CUT_LIST_LIMIT = 200;
const SEARCH_LIMIT = 30;
const SLICE_MS = 12;           // longest stretch of loading work between two frames
const LABEL_PX = 11;           // smallest text on screen
// Zoom from which objects have labels: a cut name (22 characters) at LABEL_PX
// fits between two columns of the focus (230 apart) or of a database (150).
const LABEL_ZOOM_FOCUS = 0.55, LABEL_ZOOM_GRID = 0.85;

// ---------------------------------------------------------------- state
const served = location.protocol === 'http:' || location.protocol === 'https:';
let worker = null, db = null, cy = null;   // db: {tables: Set} of the open project
let objects = new Map();      // id -> {id, kind, name, source_id, ...}
let selectedId = null, selectedProcess = null;
const hidden = { kinds: new Set(), sources: new Set(), edges: new Set() };
let colorMode = 'process', ruleFilter = '';

// ---------------------------------------------------------------- helpers
const $ = (id) => document.getElementById(id);
function esc(s) { return String(s == null ? '' : s).replace(/[&<>"']/g, c => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c])); }
function setStatus(t) { $('status').textContent = t; }
let toastTimer = null;
function toast(text, isErr) {
  const t = $('toast'); t.textContent = text; t.className = isErr ? 'err' : ''; t.style.display = 'block';
  clearTimeout(toastTimer); toastTimer = setTimeout(() => { t.style.display = 'none'; }, 3500);
}
// Requests to the SQLite worker; each answers with a promise.
let askId = 0;
const asked = new Map();
function ask(op, args, transfer) {
  return new Promise((resolve, reject) => { const id = ++askId; asked.set(id, { resolve, reject }); worker.postMessage({ id, op, args }, transfer || []); });
}
const rows = (sql, params) => ask('rows', { sql, params });
// Rows as JSON texts of 500 rows (see eachRow).
const jrows = (sql, params) => ask('json', { sql, params });
const runSql = (sql, params) => ask('run', { sql, params });
// Several reads in one exchange, each {sql, params, json}.
const manyRows = (list) => ask('many', { list });
function hasTable(name) { return !!db && db.tables.has(name); }
async function api(method, path, body) {
  const opts = { method, headers: {} };
  if (body !== undefined) { opts.headers['Content-Type'] = 'application/json'; opts.body = JSON.stringify(body); }
  const r = await tarnwickFetch(path, opts);
  let data = null; try { data = await r.json(); } catch (e) { data = null; }
  if (!r.ok) throw new Error((data && data.error) || ('HTTP ' + r.status));
  return data;
}
function canEdit() { return served && new URLSearchParams(location.search).get('autoload') === '1'; }

// ---------------------------------------------------------------- loading
// A page opened from file:// may not fetch the wasm file: it comes from a
// local script instead (vendor/sql-wasm-inline.js, written by `tarnwick view`).
function loadScript(src) {
  return new Promise((resolve, reject) => {
    const el = document.createElement('script'); el.src = src; el.onload = resolve; el.onerror = () => reject(new Error(src));
    document.head.appendChild(el);
  });
}
// The worker is made from a Blob (a page opened from file:// may not start a
// worker from a file) holding sql.js's code and the text above; it is given
// the wasm bytes rather than fetching them.
async function startWorker() {
  if (typeof initSqlJs !== 'function') throw new Error('sql-wasm.js');
  const src = 'var initSqlJsPromise = undefined;\nvar initSqlJs = ' + initSqlJs.toString() + ';\n' + $('sql-worker').textContent;
  const url = URL.createObjectURL(new Blob([src], { type: 'text/javascript' }));
  worker = new Worker(url);
  URL.revokeObjectURL(url);
  worker.onmessage = (e) => {
    const p = asked.get(e.data.id); if (!p) return;
    asked.delete(e.data.id);
    if (e.data.ok) p.resolve(e.data.result); else p.reject(new Error(e.data.error));
  };
  worker.onerror = (e) => { for (const p of asked.values()) p.reject(new Error(e.message || 'worker')); asked.clear(); };
  if (served) {
    const r = await tarnwickFetch('vendor/sql-wasm.wasm');
    if (!r.ok) throw new Error('sql-wasm.wasm');
    const wasm = await r.arrayBuffer();
    await ask('init', { wasm }, [wasm]);
  } else {
    await loadScript('vendor/sql-wasm-inline.js');
    const base64 = window.TARNWICK_SQL_WASM || '';
    delete window.TARNWICK_SQL_WASM;
    await ask('init', { base64 });
  }
}
async function boot() {
  try {
    await startWorker();
  } catch (e) { setStatus('Erreur : sql.js introuvable (ui/vendor/)'); return; }
  wireUi();
  // The drawing surface is made while nothing else runs.
  newCy(false);
  watchSize();
  wireKeys();
  await warmUp();
  setStatus('Prêt');
  if (served && new URLSearchParams(location.search).get('autoload') === '1') {
    $('drop').style.display = 'none';
    setStatus('Téléchargement du projet...');
    try {
      const info = await tarnwickFetch('/twproj-info').then(r => r.json()).catch(() => ({}));
      const r = await tarnwickFetch('/twproj');
      if (!r.ok) throw new Error('HTTP ' + r.status);
      const buf = new Uint8Array(await r.arrayBuffer());
      window.viewerTimings.telechargement = performance.now();
      openProject(buf, info.name || 'projet.twproj');
    } catch (e) { setStatus('Erreur de chargement : ' + e.message); $('drop').style.display = 'flex'; }
  }
}

// The first placing and painting of each kind of element compiles most of
// Cytoscape's and the page's code for it, a long pause on a slow machine: it
// is done once at start, on a few elements out of sight, rather than when
// the project arrives.
async function warmUp() {
  const box = $('cy');
  box.style.visibility = 'hidden'; $('paint').style.visibility = 'hidden';
  const els = [
    { group: 'nodes', classes: 'db', data: { id: 'w1', db: 1, label: 'Base\n10 objets', color: '#e4e7eb', shape: 'ellipse', size: 90 }, position: { x: 0, y: 0 } },
    { group: 'nodes', classes: 'db ext', data: { id: 'w2', db: 2, label: 'Autre\n(hors projet)', color: '#fff', shape: 'ellipse', size: 50 }, position: { x: 300, y: 0 } },
    { group: 'nodes', classes: 'box', data: { id: 'wb', label: 'Process', w: 700, h: 120 }, position: { x: 200, y: 200 } },
    ...KINDS.map((k, i) => ({ group: 'nodes', classes: i ? '' : 'focus', data: { id: 'wo' + i, oid: -1 - i, box: 'wb', label: k + '_objet', shape: KIND_SHAPES[k], color: i % 2 ? NO_PROCESS_COLOR : '#4a90e2' }, position: { x: i * 120, y: 200 } })),
    { group: 'nodes', classes: 'external', data: { id: 'wx', label: 'C:\\fichier.xlsx', shape: 'tag', color: '#fff' }, position: { x: 700, y: 200 } },
    { group: 'edges', classes: 'dblink', data: { id: 'we1', source: 'w1', target: 'w2', kind: 'link', label: '', color: '#1f3a5f', width: 3 } },
    ...EDGE_KINDS.map((k, i) => ({ group: 'edges', data: { id: 'we' + k, source: 'wo' + i, target: 'wo' + (i + 1), kind: k, label: k, color: EDGE_COLORS[k] } })),
    { group: 'edges', data: { id: 'wex', source: 'wo5', target: 'wx', kind: 'lineage', label: '', color: EDGE_COLORS.lineage } },
  ];
  cy.add(els);
  cy.fit(undefined, 20);
  await nextFrame(); await nextFrame();
  cy.elements().remove();
  await nextFrame();
  box.style.visibility = ''; $('paint').style.visibility = '';
}

// Durations of the loading steps (ms), for the benchmark and diagnostics.
window.viewerTimings = {};
function timed(label, fn) { const t = performance.now(); const r = fn(); window.viewerTimings[label] = (window.viewerTimings[label] || 0) + performance.now() - t; return r; }
// Projects open one after the other: a file dropped while another loads
// waits for it (both would build the same model at once).
let opening = Promise.resolve();
function openProject(bytes, name) {
  opening = opening.then(() => openOne(bytes, name), () => openOne(bytes, name));
  return opening;
}
async function openOne(bytes, name) {
  window.viewerTimings.projet_recu = performance.now();
  // A file that is not a project leaves the open one as it was.
  let opened = null;
  try {
    opened = await ask('open', { bytes: bytes.buffer }, [bytes.buffer]);
  } catch (e) {
    setStatus('Fichier illisible : ' + name + " n'est pas un projet Tarnwick (.twproj)");
    toast('Fichier illisible : ' + name + " n'est pas un projet Tarnwick (.twproj)", true);
    return;
  }
  db = { tables: new Set(opened.tables) };
  $('drop').style.display = 'none';
  const p = hasTable('project') ? (await rows('SELECT name FROM project LIMIT 1'))[0] : null;
  $('project-name').textContent = (p ? p.name + ' - ' : '') + name;
  $('readonly-note').style.display = canEdit() ? 'none' : 'block';
  $('process-form').style.display = canEdit() ? 'block' : 'none';
  view = { mode: 'none' };
  hidden.sources.clear();
  setStatus('Lecture du projet...');
  await loadModel();
  await nextFrame();
  timed('filtres', buildFilters);
  timed('process', () => renderProcesses());
  await nextFrame();
  const first = projectsOpened++ === 0;
  // Without processes (no AI, nothing assigned) the share in a process says
  // nothing: the first colour is the migration grade.
  if (mig && !nodeProcess.size && colorMode === 'process') { colorMode = 'grade'; $('color-mode').value = 'grade'; buildLegend(); }
  go(initialView(first));
  // The wizard's results link here for the ranked list.
  if (first && mig && new URLSearchParams(location.search).get('priority') === '1') showPriority();
}
let projectsOpened = 0;

// ---------------------------------------------------------------- model
// Links between objects: relation edges of the project file and lineage links
// (an object_io target that names a table or a query of the project). Every
// link is kept in `links` and indexed both ways in `adj`.
let nodeProcess = new Map();   // object id -> colour of its first accepted process
let links = [];                // {id, s, t, kind, label}
let adj = new Map();           // object id -> [{o: other id, k: kind, l: link}]
let externals = new Map();     // object id -> [{dir, mech, target}] (files, e-mail, unresolved)
let sources = new Map();       // source id -> {id, name, path, n}
let tablesByName = new Map(); // 'source id|lower-cased name' -> table
let searchIndex = [];          // [{id, key}] lower-cased names
let mig = null;                // migration assessment, when the project has one
// Lets the browser draw a frame between two steps of a long load.
const nextFrame = () => new Promise(r => requestAnimationFrame(() => setTimeout(r, 0)));
// Runs fn over the list in slices of about SLICE_MS, a frame between slices.
async function sliced(list, fn) {
  let t = performance.now();
  for (let i = 0; i < list.length; i++) {
    fn(list[i]);
    if ((i & 63) === 63 && performance.now() - t > SLICE_MS) { await nextFrame(); t = performance.now(); }
  }
}
// The same over the rows of a bulk read (JSON texts), parsed one text at a
// time (a text costs several milliseconds to parse on a slow machine).
async function eachRow(texts, fn) {
  let t = performance.now();
  for (const text of texts) {
    if (performance.now() - t > SLICE_MS / 2) { await nextFrame(); t = performance.now(); }
    const rows = JSON.parse(text);
    for (let i = 0; i < rows.length; i++) {
      fn(rows[i]);
      if ((i & 63) === 63 && performance.now() - t > SLICE_MS) { await nextFrame(); t = performance.now(); }
    }
  }
}
async function loadModel() {
  const t0 = performance.now();
  objects = new Map();
  const linked = "CASE WHEN o.kind = 'table' AND json_valid(o.properties) THEN json_extract(o.properties, '$.linked') END";
  const sourceDb = "CASE WHEN o.kind = 'table' AND json_valid(o.properties) THEN json_extract(o.properties, '$.source_db') END";
  const sourceTable = "CASE WHEN o.kind = 'table' AND json_valid(o.properties) THEN json_extract(o.properties, '$.source_table') END";
  // Every read is asked at once: the worker runs the next query while the
  // page builds the model from the previous one.
  const sourceRows = rows("SELECT s.id, s.display_name, s.original_path, s.scan_status, " +
    (hasTable('scan_errors') ? "(SELECT e.message FROM scan_errors e WHERE e.source_id = s.id AND e.message IS NOT NULL AND e.message <> '' ORDER BY CASE e.phase WHEN 'open' THEN 0 ELSE 1 END, e.id LIMIT 1)" : 'NULL') +
    " AS message, " + (hasTable('scan_errors') ? '(SELECT COUNT(*) FROM scan_errors e WHERE e.source_id = s.id)' : '0') + " AS errors FROM sources s ORDER BY s.display_name");
  const objectRows = jrows(`SELECT json_group_array(json_array(o.id, o.kind, o.name, o.source_id, ${linked}, ${sourceDb}, ${sourceTable})) FROM objects o WHERE o.kind IN ('table','query','form','report','macro','module') AND o.parent_id IS NULL`);
  const processesRead = loadProcesses();
  const edgeRows = jrows('SELECT json_group_array(json_array(id, source_obj_id, target_obj_id, edge_kind, substr(context, 1, 80))) FROM edges');
  const ioRows = hasTable('object_io') ? jrows('SELECT json_group_array(json_array(object_id, direction, mechanism, target)) FROM object_io WHERE target IS NOT NULL') : null;
  const migrationRead = loadMigration();
  // Asked last: the first view does not wait for it.
  const depRows = ask('deps');
  sources = new Map();
  for (const s of await sourceRows)
    sources.set(s.id, { id: s.id, name: s.display_name, path: s.original_path, n: 0, status: s.scan_status || 'ok', message: s.message || '', errors: s.errors || 0 });
  await eachRow(await objectRows, ([id, kind, name, sid, lk, sdb, stab]) => {
    const s = sources.get(sid);
    objects.set(id, { id, kind, name, source_id: sid, linked: !!lk, source_db: sdb, source_table: stab, source: s ? s.name : '' });
    if (s) s.n++;
  });
  searchIndex = [...objects.values()].map(o => ({ id: o.id, key: o.name.toLowerCase() }));
  await processesRead;
  window.viewerTimings.modele_objets = performance.now() - t0;
  await nextFrame();
  links = []; externals = new Map();
  await eachRow(await edgeRows, ([eid, a, b, k, ctx]) => {
    if (objects.has(a) && objects.has(b) && a !== b)
      links.push({ id: 'e' + eid, s: a, t: b, kind: k, label: (EDGE_SHORT[k] || k) + (ctx ? ' : ' + ctx : '') });
  });
  window.viewerTimings.modele_liens = performance.now() - t0;
  // A linked table reads the table it points to when that database is in
  // the project (matched by file name, then by table name).
  const linkedTo = new Set();
  const byFile = sourcesByFile();
  const tableIn = new Map();
  tablesByName = new Map();
  for (const o of objects.values()) if (o.kind === 'table') {
    const key = o.source_id + '|' + o.name.toLowerCase();
    if (!o.linked) tableIn.set(key, o);
    if (!tablesByName.has(key)) tablesByName.set(key, o);
  }
  for (const o of objects.values()) {
    if (!o.linked || !o.source_db || !o.source_table) continue;
    const sid = byFile.get(baseName(o.source_db));
    const t = sid != null && tableIn.get(sid + '|' + String(o.source_table).toLowerCase());
    if (!t) continue;
    links.push({ id: 'k' + o.id, s: t.id, t: o.id, kind: 'lineage', label: MECH_LABELS.access_link });
    linkedTo.add(o.id);
  }
  await nextFrame();
  if (ioRows) {
    const byName = new Map();
    for (const o of objects.values()) if (o.kind === 'table' || o.kind === 'query') {
      const k = o.name.toLowerCase();
      if (!byName.has(k)) byName.set(k, []);
      byName.get(k).push(o);
    }
    const seen = new Map();
    await eachRow(await ioRows, ([oid, dir, mechanism, target]) => {
      const obj = objects.get(oid); if (!obj) return;
      const t = resolveTarget(byName, target, obj);
      if (!t && mechanism === 'access_link' && linkedTo.has(oid)) return;
      if (!t) {
        if (!externals.has(obj.id)) externals.set(obj.id, []);
        const list = externals.get(obj.id);
        if (list.length < 20 && !list.some(x => x.dir === dir && x.target === target)) list.push({ dir, mech: mechanism, target: String(target) });
        return;
      }
      if (t.id === obj.id) return;
      const [a, b] = dir === 'input' ? [t.id, obj.id] : [obj.id, t.id];
      const key = a + '>' + b, mech = MECH_LABELS[mechanism] || mechanism;
      const known = seen.get(key);
      if (known) { if (!known.label.includes(mech)) known.label += ', ' + mech; return; }
      const l = { id: 'l' + key, s: a, t: b, kind: 'lineage', label: mech };
      seen.set(key, l); links.push(l);
    });
    window.viewerTimings.modele_lignage = performance.now() - t0;
    await nextFrame();
  }
  adj = new Map();
  const push = (a, b, l) => { let x = adj.get(a); if (!x) adj.set(a, x = []); x.push({ o: b, k: l.kind, l }); };
  await sliced(links, l => { push(l.s, l.t, l); push(l.t, l.s, l); });
  mig = await migrationRead;
  window.viewerTimings.modele = performance.now() - t0;
  const linkedLinks = links.filter(l => l.id[0] === 'k');
  depsReady = buildDeps(depRows, linkedLinks, t0);
}
// ----- what uses what, in its own database
// uses: id -> [[used id, how]]; usedBy: id -> [[user id, how]]. A linked
// table uses the table it points at in another database of the project.
let uses = new Map(), usedBy = new Map(), depsReady = Promise.resolve();
const HOW_LABELS = { lit: 'lit', ecrit: 'écrit', source: 'source des données', sql: 'SQL', vba: 'code VBA', macro: 'macro',
  'sous-formulaire': 'sous-formulaire', liste: 'liste de choix', lien: 'table liée' };
async function buildDeps(depRows, linkedLinks, t0) {
  const u = new Map(), b = new Map();
  const push = (m, k, v) => { let x = m.get(k); if (!x) m.set(k, x = []); x.push(v); };
  const add = (from, to, how) => { if (!objects.has(from) || !objects.has(to)) return; push(u, from, [to, how]); push(b, to, [from, how]); };
  let texts = [];
  try { texts = await depRows; } catch (e) { texts = []; }
  await eachRow(texts, ([from, to, how]) => add(from, to, how));
  for (const l of linkedLinks) add(l.t, l.s, 'lien');
  uses = u; usedBy = b;
  window.viewerTimings.dependances = performance.now() - t0;
  document.body.dataset.depsReady = '1';
}
// What breaks if the object goes: its direct users, then theirs, each
// once with its distance.
function impactOf(id) {
  const dist = new Map([[id, 0]]);
  let frontier = [id];
  for (let d = 1; frontier.length; d++) {
    const next = [];
    for (const x of frontier) for (const [y] of usedBy.get(x) || []) if (!dist.has(y)) { dist.set(y, d); next.push(y); }
    frontier = next;
  }
  dist.delete(id);
  return dist;
}
// A name read or written by an object: a table first, then a query, of the
// object's own database (another database's table is reached through the
// linked table that points at it).
function resolveTarget(byName, target, obj) {
  const cands = byName.get(String(target).toLowerCase().replace(/^\[|\]$/g, ''));
  if (!cands) return null;
  let best = null;
  for (const c of cands) if (c.source_id === obj.source_id && (!best || (c.kind === 'table' && best.kind !== 'table'))) best = c;
  return best;
}
// The processes and the colour of each object, read again after every edit.
let processList = [];
function processes() { return processList; }
async function loadProcesses() {
  const [list, colors] = await manyRows([
    { sql: hasTable('processes') ? "SELECT p.id, p.name, p.description, p.color, p.display_order, " +
      "(SELECT COUNT(*) FROM object_processes op WHERE op.process_id = p.id AND op.status = 'accepted') AS tagged_count, " +
      "(SELECT COUNT(*) FROM object_processes op WHERE op.process_id = p.id AND op.status = 'pending') AS pending_count " +
      "FROM processes p ORDER BY p.display_order, p.name" : 'SELECT 1 WHERE 0' },
    { json: true, sql: hasTable('object_processes') ? "SELECT json_group_array(json_array(object_id, color)) FROM (SELECT op.object_id, p.color FROM object_processes op JOIN processes p ON p.id = op.process_id WHERE op.status = 'accepted' ORDER BY p.display_order, p.name)" : "SELECT '[]'" },
  ]);
  const colorOf = new Map();
  await eachRow(colors, ([oid, color]) => { if (!colorOf.has(oid)) colorOf.set(oid, color || '#888888'); });
  processList = list;
  nodeProcess = colorOf;
}

// ---------------------------------------------------------------- migration
// The assessment tables are optional (older project files have none).
// Every target is read at once: a change of target needs no reading.
async function loadMigration() {
  const hasEst = hasTable('migration_estimates'), hasIss = hasTable('migration_issues');
  if (!hasEst && !hasIss) return null;
  const [grades, issues, titles, blockers] = await manyRows([
    { json: true, sql: hasEst ? 'SELECT json_group_array(json_array(target, object_id, grade, base_hours + rule_hours)) FROM migration_estimates' : "SELECT '[]'" },
    { json: true, sql: hasIss ? 'SELECT json_group_array(json_array(target, rule_id, object_id)) FROM (SELECT DISTINCT target, rule_id, object_id FROM migration_issues)' : "SELECT '[]'" },
    { sql: hasTable('migration_rules') ? 'SELECT rule_id, title, advice FROM migration_rules' : 'SELECT 1 WHERE 0' },
    { json: true, sql: hasIss ? "SELECT json_group_array(json_array(target, object_id, n)) FROM (SELECT target, object_id, COUNT(*) AS n FROM migration_issues WHERE severity = 'bloquant' GROUP BY target, object_id)" : "SELECT '[]'" },
  ]);
  const per = new Map();
  const of = (t) => { let x = per.get(t); if (!x) per.set(t, x = { grade: new Map(), hours: new Map(), blockers: new Map(), ruleObjects: new Map() }); return x; };
  await eachRow(grades, ([t, oid, g, h]) => { const x = of(t); x.grade.set(oid, g); x.hours.set(oid, h || 0); });
  await eachRow(blockers, ([t, oid, n]) => of(t).blockers.set(oid, n));
  await eachRow(issues, ([t, rule, oid]) => { const r = of(t).ruleObjects; let s = r.get(rule); if (!s) r.set(rule, s = new Set()); s.add(oid); });
  if (!per.size) return null;
  const m = { targets: [...per.keys()].sort(), per, titles: new Map() };
  for (const r of titles) m.titles.set(r.rule_id, r);
  selectTarget(m, mig && per.has(mig.target) ? mig.target : m.targets[0]);
  return m;
}
function selectTarget(m, target) {
  const x = m.per.get(target) || { grade: new Map(), hours: new Map(), blockers: new Map(), ruleObjects: new Map() };
  m.target = target; m.grade = x.grade; m.hours = x.hours; m.blockers = x.blockers; m.ruleObjects = x.ruleObjects;
  m.maxHours = 0; for (const h of x.hours.values()) if (h > m.maxHours) m.maxHours = h;
  m.rules = [...m.ruleObjects.entries()].map(([id, s]) => ({ id, n: s.size, title: (m.titles.get(id) || {}).title || id }))
    .sort((a, b) => b.n - a.n || a.id.localeCompare(b.id));
}
// ----- "A migrer en priorite": the assessed objects, hardest first,
// sortable by each column; a row focuses on its object.
const PRIORITY_LIMIT = 300;
let prioritySort = { key: 'blockers', desc: true };
const PRIORITY_COLUMNS = [
  { key: 'name', label: 'Objet', get: o => o.name },
  { key: 'source', label: 'Base', get: o => o.source },
  { key: 'kind', label: 'Type', get: o => KIND_LABEL_ONE[o.kind] || o.kind },
  { key: 'grade', label: 'Note', get: o => mig.grade.get(o.id) || 0 },
  { key: 'hours', label: 'Heures', get: o => mig.hours.get(o.id) || 0 },
  { key: 'blockers', label: 'Bloquants', get: o => mig.blockers.get(o.id) || 0 },
];
function priorityRows() {
  const col = PRIORITY_COLUMNS.find(c => c.key === prioritySort.key) || PRIORITY_COLUMNS[5];
  const list = [];
  for (const id of mig.grade.keys()) { const o = objects.get(id); if (o) list.push(o); }
  const num = typeof col.get(list[0] || { name: '' }) === 'number';
  const cmp = (a, b) => { const x = col.get(a), y = col.get(b); return num ? x - y : String(x).localeCompare(String(y)); };
  // Ties: the harder first (blockers, grade, hours), then by name.
  const hard = (a, b) => (mig.blockers.get(b.id) || 0) - (mig.blockers.get(a.id) || 0) || (mig.grade.get(b.id) || 0) - (mig.grade.get(a.id) || 0) ||
    (mig.hours.get(b.id) || 0) - (mig.hours.get(a.id) || 0) || a.name.localeCompare(b.name);
  list.sort((a, b) => (prioritySort.desc ? -cmp(a, b) : cmp(a, b)) || hard(a, b));
  return list;
}
function showPriority() {
  if (!mig) return;
  ++panelToken;
  const list = priorityRows();
  let html = `<div style="display:flex;justify-content:space-between;align-items:start"><h3 id="priority-title">À migrer en priorité</h3><button class="mini" id="panel-close" title="Fermer" aria-label="Fermer">&times;</button></div>`;
  html += `<div class="muted">${list.length} objets évalués, cible ${esc(mig.target)}${list.length > PRIORITY_LIMIT ? ` (les ${PRIORITY_LIMIT} premiers)` : ''}. Cliquez un titre pour trier.</div>`;
  html += '<table class="props priority" id="priority-table"><thead><tr>' + PRIORITY_COLUMNS.map(c => `<th><button class="sort" data-sort="${c.key}" aria-sort="${prioritySort.key === c.key ? (prioritySort.desc ? 'descending' : 'ascending') : 'none'}">${c.label}${prioritySort.key === c.key ? (prioritySort.desc ? ' &darr;' : ' &uarr;') : ''}</button></th>`).join('') + '</tr></thead><tbody>' +
    list.slice(0, PRIORITY_LIMIT).map(o => `<tr data-oid="${esc(o.id)}" tabindex="0"><td title="${esc(o.name)}">${esc(o.name)}</td><td>${esc(o.source)}</td><td>${esc(KIND_LABEL_ONE[o.kind] || o.kind)}</td>` +
      `<td><span class="swatch" style="background:${esc(gradeColor(mig.grade.get(o.id)))}"></span> ${esc(mig.grade.get(o.id))}</td><td>${fmtHours(mig.hours.get(o.id) || 0)}</td><td>${esc(mig.blockers.get(o.id) || 0)}</td></tr>`).join('') + '</tbody></table>';
  const panel = $('panel'); panel.innerHTML = html; panel.classList.add('wide'); openPanel(true);
  document.body.dataset.priority = '1';
  $('panel-close').onclick = () => { openPanel(false); delete document.body.dataset.priority; };
  panel.querySelectorAll('button.sort').forEach(b => b.onclick = () => {
    const k = b.dataset.sort;
    prioritySort = prioritySort.key === k ? { key: k, desc: !prioritySort.desc } : { key: k, desc: ['grade', 'hours', 'blockers'].includes(k) };
    showPriority();
    const again = $('panel').querySelector(`button.sort[data-sort='${k}']`); if (again) again.focus();
  });
  panel.querySelectorAll('tr[data-oid]').forEach(r => {
    const open = () => go({ mode: 'focus', id: Number(r.dataset.oid), depth: DEFAULT_DEPTH });
    r.onclick = open; r.onkeydown = (ev) => { if (ev.key === 'Enter') { ev.preventDefault(); open(); } };
  });
}
// Hours on five classes (square-root scale: a few objects take most hours).
function hoursClass(h, max) { return max > 0 ? 1 + Math.min(4, Math.floor(5 * Math.sqrt(Math.max(0, h) / max))) : 1; }
function gradeColor(g) { return GRADE_COLORS[g] || NOT_ASSESSED_COLOR; }
// est: the object's estimate row; issues: its migration issues (read with the panel).
function migrationHtml(id, est, issues) {
  if (!mig) return '';
  const g = mig.grade.get(id);
  let html = `<h2>Migration (cible ${esc(mig.target)})</h2>`;
  if (g != null) {
    const e = est || {};
    html += `<div id="obj-grade"><span class="swatch" style="background:${esc(gradeColor(g))}"></span> Note ${esc(g)}/5 &middot; ${fmtHours((e.base_hours || 0) + (e.rule_hours || 0))} h <span class="muted">(base ${fmtHours(e.base_hours || 0)} h, règles ${fmtHours(e.rule_hours || 0)} h)</span></div>`;
  } else html += '<div class="muted">Objet non évalué.</div>';
  if (hasTable('migration_issues')) {
    const list = issues || [];
    html += `<div id="obj-migration-issues"><h2>Points de migration (${list.length})</h2>` + (list.length ? list.map(r => {
      const rule = mig.titles.get(r.rule_id) || {};
      return `<div class="finding sev-${esc(r.severity)}" data-rule="${esc(r.rule_id)}"><b>${esc(SEVERITY_LABELS[r.severity] || r.severity)} : ${esc(rule.title || r.rule_id)}</b>` +
        (r.effort_hours != null ? ` <span class="muted">${fmtHours(r.effort_hours)} h</span>` : '') +
        (r.evidence ? `<div class="evidence">${esc(String(r.evidence).slice(0, 200))}</div>` : '') +
        (rule.advice ? `<div class="muted">${esc(rule.advice)}</div>` : '') + '</div>';
    }).join('') : '<div class="muted">Aucun.</div>') + '</div>';
  }
  return html;
}
// One formatter: toLocaleString makes a new one at every call.
const HOURS_FORMAT = new Intl.NumberFormat('fr-FR', { maximumFractionDigits: 1 });
function fmtHours(h) { return HOURS_FORMAT.format(Math.round(h * 10) / 10); }

// ---------------------------------------------------------------- filters
function buildFilters() {
  const counts = {}; for (const o of objects.values()) counts[o.kind] = (counts[o.kind] || 0) + 1;
  $('kind-filters').innerHTML = KINDS.map(k => `<label class="check"><input type="checkbox" data-kind="${k}" ${hidden.kinds.has(k) ? '' : 'checked'}> ${KIND_LABELS[k]}<span class="count">${counts[k] || 0}</span></label>`).join('');
  $('source-filters').innerHTML = [...sources.values()].map(s => `<label class="check"><input type="checkbox" data-source="${esc(s.id)}" checked> <span class="objlink" data-db="${esc(s.id)}" tabindex="0">${esc(s.name)}</span><span class="count">${esc(s.n)}</span></label>` +
    (s.status !== 'ok' ? `<div class="src-state st-${esc(sourceState(s).cls)}" data-source-state="${esc(s.id)}"><b>${esc(sourceState(s).short)}</b> : ${esc(sourceState(s).text)}</div>` : '')).join('') || '<span class="muted">Aucune</span>';
  $('source-filters').querySelectorAll('[data-db]').forEach(a => a.onclick = (ev) => { ev.preventDefault(); go({ mode: 'db', source: Number(a.dataset.db) }); });
  $('edge-filters').innerHTML = EDGE_KINDS.map(k => `<label class="check"><input type="checkbox" data-edge="${k}" checked> <span class="swatch" style="background:${EDGE_COLORS[k]}"></span> ${EDGE_LABELS[k]}</label>`).join('');
  $('migration-box').style.display = mig ? 'block' : 'none';
  if (mig) {
    $('color-mode').innerHTML = '<option value="process">Process</option><option value="grade">Note de migration (la pire)</option><option value="hours">Heures de migration</option>';
    $('color-mode').value = colorMode;
    $('mig-target').innerHTML = mig.targets.map(t => `<option value="${esc(t)}">${esc(t)}</option>`).join('');
    $('mig-target').value = mig.target;
    $('mig-target').parentElement.style.display = mig.targets.length > 1 ? 'block' : 'none';
    $('rule-filter').innerHTML = '<option value="">Toutes les règles</option>' + mig.rules.map(r => `<option value="${esc(r.id)}">${esc(r.title)} (${esc(r.n)})</option>`).join('');
    if (!mig.ruleObjects.has(ruleFilter)) ruleFilter = '';
    $('rule-filter').value = ruleFilter;
  } else { colorMode = 'process'; ruleFilter = ''; }
  buildLegend();
}
function buildLegend() {
  let html = KINDS.map(k => `<span>${shapeGlyph(k)} ${KIND_LABEL_ONE[k]}</span>`).join('') + '<br>';
  if (colorMode === 'hours') html += 'Heures de migration : ' + [1, 2, 3, 4, 5].map(g => `<span><span class="swatch" style="background:${GRADE_COLORS[g]}"></span> ${g === 1 ? 'peu' : g === 5 ? 'le plus' : ''}</span>`).join('') + `<span><span class="swatch" style="background:${NOT_ASSESSED_COLOR}"></span> non évalué</span>`;
  else if (colorMode === 'grade') html += 'Note de migration : ' + [1, 2, 3, 4, 5].map(g => `<span><span class="swatch" style="background:${GRADE_COLORS[g]}"></span> ${g}</span>`).join('') + `<span><span class="swatch" style="background:${NOT_ASSESSED_COLOR}"></span> non évalué</span>`;
  else html += '<span class="muted">Couleur = process (gris : aucun)</span>';
  if (view.mode === 'overview') html = (colorMode === 'grade' ? 'Couleur = note de migration de l\'objet le plus difficile' : colorMode === 'hours' ? 'Couleur = heures de migration de la base' : 'Couleur = part des objets affectés à un process') + '<br><span class="muted">Taille = nombre d\'objets &middot; clic : graphe de la base</span>';
  $('legend').innerHTML = html;
}
function shapeGlyph(k) { return { table: '&#9645;', query: '&#9671;', form: '&#9633;', report: '&#11041;', macro: '&#9651;', module: '&#9711;' }[k]; }
function applyFilters() {
  if (!cy || view.mode === 'overview') return;
  const q = $('search').value.trim().toLowerCase();
  const onlyLinked = $('only-linked').checked;
  const ruleSet = ruleFilter && mig ? (mig.ruleObjects.get(ruleFilter) || new Set()) : null;
  const active = q || onlyLinked || ruleSet || hidden.kinds.size || hidden.sources.size || hidden.edges.size;
  const off = cy.elements('.off');
  if (!active && off.empty()) return;
  // Hidden elements carry the class "off"; collections change in one call each.
  cy.batch(() => {
    off.removeClass('off');
    if (!active) return;
    const hide = [];
    if (hidden.edges.size) cy.edges().forEach(e => { if (hidden.edges.has(e.data('kind'))) hide.push(e); });
    const keep = view.mode === 'focus' ? view.id : null;
    cy.nodes('[oid]').forEach(n => {
      const oid = n.data('oid');
      if (oid === keep) return;
      const o = objects.get(oid);
      if (!o) return;
      let show = !hidden.kinds.has(o.kind) && !hidden.sources.has(String(o.source_id));
      if (show && q && view.mode !== 'focus') show = o.name.toLowerCase().includes(q);
      if (show && ruleSet) show = ruleSet.has(oid);
      if (show && onlyLinked) show = n.connectedEdges().some(e => !hidden.edges.has(e.data('kind')));
      if (!show) hide.push(n);
    });
    cy.collection(hide).addClass('off');
  });
  // A box whose objects are all hidden goes too.
  const shown = new Set();
  cy.nodes('[oid]').forEach(n => { if (!n.hasClass('off') && n.data('box')) shown.add(n.data('box')); });
  const empty = cy.nodes('.box').filter(b => !shown.has(b.id()));
  if (empty.nonempty()) cy.batch(() => empty.addClass('off'));
}
// Search: a list of matching objects (a click focuses on one); on an object
// graph the non-matching nodes are hidden as well.
function runSearch() {
  const t0 = performance.now();
  const q = $('search').value.trim().toLowerCase();
  const box = $('search-results');
  if (q.length < 2) box.innerHTML = '';
  else {
    const starts = [], inside = []; let total = 0;
    for (const e of searchIndex) {
      const at = e.key.indexOf(q);
      if (at < 0) continue;
      total++;
      if (at === 0) { if (starts.length < SEARCH_LIMIT) starts.push(e.id); }
      else if (inside.length < SEARCH_LIMIT) inside.push(e.id);
    }
    const ids = starts.concat(inside).slice(0, SEARCH_LIMIT);
    box.innerHTML = ids.length ? ids.map(id => { const o = objects.get(id); return `<div class="hit" data-oid="${esc(id)}"><span class="kind">${esc(KIND_LABEL_ONE[o.kind])}</span>${esc(o.name)} <span class="muted">${esc(o.source || '')}</span></div>`; }).join('') +
      (total > ids.length ? `<div class="muted">${total - ids.length} autres résultats</div>` : '') : '<div class="muted">Aucun objet.</div>';
    box.querySelectorAll('.hit').forEach(h => {
      h.tabIndex = 0; h.setAttribute('role', 'button');
      h.onclick = () => go({ mode: 'focus', id: Number(h.dataset.oid), depth: DEFAULT_DEPTH });
      h.onkeydown = (ev) => {
        if (ev.key === 'Enter' || ev.key === ' ') { ev.preventDefault(); h.onclick(); }
        else if (ev.key === 'ArrowDown' && h.nextElementSibling && h.nextElementSibling.classList.contains('hit')) { ev.preventDefault(); h.nextElementSibling.focus(); }
        else if (ev.key === 'ArrowUp') { ev.preventDefault(); (h.previousElementSibling || $('search')).focus(); }
      };
    });
  }
  applyFilters();
  window.viewerTimings.recherche = performance.now() - t0;
  document.body.dataset.searched = q;
}

// ---------------------------------------------------------------- views
// overview: one node per database; db: the objects of one database; all: every
// object (small projects); focus: one object and its neighbours up to N steps.
let view = { mode: 'none' };
let focusInfo = null;         // {id, depth, shown: [ids], cut: [{id, via}]}
// The address's focus is for the first project the page opens.
function initialView(first) {
  const p = new URLSearchParams(location.search);
  const f = Number(p.get('focus'));
  if (first && f && objects.has(f)) return { mode: 'focus', id: f, depth: Math.max(1, Math.min(MAX_DEPTH, Number(p.get('depth')) || DEFAULT_DEPTH)) };
  if (objects.size <= SMALL_PROJECT) return { mode: 'all' };
  if (sources.size === 1) return { mode: 'db', source: [...sources.keys()][0] };
  return { mode: 'overview' };
}
// The views left, for Escape and the back steps.
const backViews = [];
function go(v, back) {
  if (!back && view.mode !== 'none' && !(v.mode === view.mode && v.id === view.id && v.source === view.source)) { backViews.push(view); if (backViews.length > 50) backViews.shift(); }
  view = v;
  kbdNode = null;
  // Not ready until the new view is drawn (a focus first reads its panel).
  delete document.body.dataset.graphReady;
  // The address keeps the focus so that it can be bookmarked or shared.
  const p = new URLSearchParams(location.search);
  if (v.mode === 'focus') { p.set('focus', v.id); p.set('depth', v.depth); } else { p.delete('focus'); p.delete('depth'); }
  const qs = p.toString();
  history.replaceState(null, '', location.pathname + (qs ? '?' + qs : '') + location.hash);
  renderCrumbs();
  buildLegend();
  if (v.mode === 'overview') renderOverview();
  else if (v.mode === 'db') renderObjects([...objects.values()].filter(o => o.source_id === v.source).map(o => o.id), false);
  else if (v.mode === 'all') renderObjects([...objects.keys()], true);
  else if (v.mode === 'focus') renderFocus(v.id, v.depth);
}
function renderCrumbs() {
  const parts = [];
  if (sources.size > 1 || objects.size > SMALL_PROJECT) parts.push(`<span class="crumb${view.mode === 'overview' ? ' here' : ''}" data-go="overview">Vue d'ensemble</span>`);
  if (objects.size <= SMALL_PROJECT) parts.push(`<span class="crumb${view.mode === 'all' ? ' here' : ''}" data-go="all">Tous les objets</span>`);
  const sid = view.mode === 'db' ? view.source : view.mode === 'focus' ? (objects.get(view.id) || {}).source_id : null;
  if (sid != null && sources.has(sid)) parts.push(`<span class="crumb${view.mode === 'db' ? ' here' : ''}" data-go="db" data-src="${esc(sid)}">Base : ${esc(sources.get(sid).name)}</span>`);
  let html = parts.join(' <span class="sep">&rsaquo;</span> ');
  if (view.mode === 'focus') {
    const o = objects.get(view.id);
    html += ` <span class="sep">&rsaquo;</span> <span class="crumb here">Focus : ${esc(o.name)}</span>` +
      ` <span class="muted" id="focus-depth">profondeur ${view.depth}</span>` +
      ` <button class="mini" id="focus-less" ${view.depth <= 1 ? 'disabled' : ''}>Montrer moins</button>` +
      ` <button class="mini" id="focus-more" ${view.depth >= MAX_DEPTH ? 'disabled' : ''}>Montrer plus</button>`;
  }
  const src = sid != null ? sources.get(sid) : null;
  if (src && src.status !== 'ok') html += ` <span class="src-state st-${esc(sourceState(src).cls)}" id="crumb-state"><b>${esc(sourceState(src).short)}</b> : ${esc(sourceState(src).text)}</span>`;
  const bar = $('crumbs'); bar.innerHTML = html;
  bar.querySelectorAll('[data-go]').forEach(c => {
    if (!c.classList.contains('here')) { c.tabIndex = 0; c.setAttribute('role', 'link'); }
    c.onclick = () => {
      if (c.classList.contains('here')) return;
      const m = c.dataset.go;
      go(m === 'db' ? { mode: 'db', source: Number(c.dataset.src) } : { mode: m });
    };
    c.onkeydown = (ev) => { if (ev.key === 'Enter' || ev.key === ' ') { ev.preventDefault(); c.onclick(); } };
  });
  if ($('focus-more')) $('focus-more').onclick = () => go({ mode: 'focus', id: view.id, depth: Math.min(MAX_DEPTH, view.depth + 1) });
  if ($('focus-less')) $('focus-less').onclick = () => go({ mode: 'focus', id: view.id, depth: Math.max(1, view.depth - 1) });
}

// One Cytoscape instance, made again only after a large graph (dropping it
// costs less than removing many elements; making one costs some 50 ms, and
// the first one is the one warmed up at start). It places the elements, answers
// clicks, hovering and dragging, and holds the classes and data that
// paintGraph reads to draw them; its own drawing is switched off (its
// renderer's render() only announces the frame; its canvases are at a tenth
// of the resolution). Cytoscape
// draws each element with several calls and draws them all again whenever one
// changes: a few hundred elements took longer than a frame to draw, where the
// page's own painting takes a few milliseconds. Its placing of elements (the
// links' end points, used to find the link under the pointer) runs before
// render() and is kept.
// big: labels only when zoomed in, no arrows.
function newCy(big) {
  if (cy && cy.elements().length <= 500) { cy.scratch('big', big); cy.batch(() => cy.elements().remove()); cy.resize(); return; }
  if (cy) cy.destroy();
  cy = cytoscape({
    container: $('cy'), elements: [], wheelSensitivity: 0.3, minZoom: 0.02, maxZoom: 4,
    pixelRatio: 0.1, motionBlur: false, textureOnViewport: false, hideEdgesOnViewport: false,
    // A selection box would not be seen.
    boxSelectionEnabled: false,
    // Sizes, for clicks and hovering; the look is paintGraph's. Objects keep
    // Cytoscape's default node (a circle of 30, a little larger than the
    // objects drawn) and links its default (a straight line between
    // centres): each property a rule sets costs a new bounding box and
    // events per element, most of the time spent adding a graph.
    style: [
      // Boxes around a database or a process: plain nodes sized to their
      // objects and drawn under them (compound nodes cost a new bounding box
      // of the box at every batch of objects added).
      { selector: 'node.box', style: { 'shape': 'round-rectangle', 'width': 'data(w)', 'height': 'data(h)', 'events': 'no' } },
      { selector: 'node.db', style: { 'width': 'data(size)', 'height': 'data(size)' } },
      { selector: 'node.external', style: { 'width': 22, 'height': 22 } },
      { selector: 'node.focus', style: { 'width': 34, 'height': 34 } },
      { selector: 'edge.dblink', style: { 'width': 'data(width)' } },
      { selector: '.off', style: { 'display': 'none' } },
    ],
  });
  cy.scratch('big', big);
  const renderer = cy.renderer();
  if (renderer && typeof renderer.render === 'function') renderer.render = function () { cy.emit('render'); };
  cy.on('add remove data class select unselect position viewport resize', requestPaint);
  // A drag of the view or a wheel zoom: the user's framing is kept on resize.
  cy.on('tapdrag', (ev) => { if (ev.target === cy) userMoved = true; });
  cy.on('tap', 'node', ev => {
    const n = ev.target;
    if (n.data('db') != null) { if (n.data('inProject')) go({ mode: 'db', source: n.data('db') }); return; }
    const oid = n.data('oid'); if (oid == null) return;
    if (view.mode === 'focus') showObject(oid);
    else go({ mode: 'focus', id: oid, depth: DEFAULT_DEPTH });
  });
  cy.on('free', 'node[box]', ev => refitBox(ev.target.data('box')));
  cy.on('dbltap', 'node[oid]', ev => { if (view.mode === 'focus') go({ mode: 'focus', id: ev.target.data('oid'), depth: view.depth }); });
  cy.on('tap', ev => { if (ev.target === cy) { cy.elements().removeClass('faded'); } });
  // The full name of an object (labels are cut) shows on hover.
  cy.on('mouseover', 'node', ev => showTip(ev.target, ev.renderedPosition));
  cy.on('mouseout', 'node', () => { $('tip').style.display = 'none'; });
  // The link's mechanism shows on hover.
  cy.on('mouseover', 'edge', ev => ev.target.addClass('hover'));
  cy.on('mouseout', 'edge', ev => ev.target.removeClass('hover'));
}
// The tooltip of an object: its full name, kind and database.
function showTip(n, at) {
  const tip = $('tip');
  if (!n || n.hasClass('box')) { tip.style.display = 'none'; return; }
  const o = objects.get(n.data('oid'));
  tip.textContent = o ? `${o.name} (${KIND_LABEL_ONE[o.kind] || o.kind}, ${o.source})` : String(n.data('full') || n.data('ext') || n.data('label') || '').replace(/\n/g, ' ');
  const p = at || n.renderedPosition();
  tip.style.display = 'block';
  tip.style.left = Math.max(0, Math.min(p.x + 12, cy.width() - tip.offsetWidth - 4)) + 'px';
  tip.style.top = Math.max(0, p.y + 16) + 'px';
}
// The graph keeps filling its room when the window, the zoom of the page or
// the panel change its size; fitted again unless the user has moved it.
let userMoved = false;
function fitGraph() {
  if (!cy) return;
  const els = cy.elements().not('.off');
  if (els.empty()) return;
  const bb = els.boundingBox();
  const w = cy.width(), h = cy.height(), m = Math.min(70, w / 10, h / 10);
  const z = Math.max(cy.minZoom(), Math.min(1.5, (w - 2 * m) / Math.max(1, bb.w), (h - 2 * m) / Math.max(1, bb.h)));
  cy.viewport({ zoom: z, pan: { x: w / 2 - z * (bb.x1 + bb.x2) / 2, y: h / 2 - z * (bb.y1 + bb.y2) / 2 } });
  userMoved = false;
}
function watchSize() {
  let last = '';
  new ResizeObserver(() => {
    const box = $('cy-box'), key = box.clientWidth + 'x' + box.clientHeight;
    if (!cy || key === last) return;
    last = key;
    cy.resize();
    if (!userMoved && !building) fitGraph();
    requestPaint();
  }).observe($('cy-box'));
  $('zoom-in').onclick = () => zoomBy(1.25);
  $('zoom-out').onclick = () => zoomBy(0.8);
  $('zoom-fit').onclick = fitGraph;
}
function zoomBy(f) {
  if (!cy) return;
  cy.zoom({ level: Math.max(cy.minZoom(), Math.min(cy.maxZoom(), cy.zoom() * f)), renderedPosition: { x: cy.width() / 2, y: cy.height() / 2 } });
  userMoved = true;
}
// ----- keyboard: arrows move between neighbours (else the nearest object
// that way), Enter opens the object's focus (or a database's graph), Escape
// goes back.
let kbdNode = null;
function graphNodes() { return cy ? cy.nodes().filter(n => !n.hasClass('off') && !n.hasClass('box') && (n.data('oid') != null || n.data('db') != null)) : null; }
function kbdStart() {
  const list = graphNodes(); if (!list || list.empty()) return null;
  const sel = list.filter(n => n.selected() || n.hasClass('focus'));
  if (sel.nonempty()) return sel[0];
  // The object nearest the middle of the view.
  const ext = cy.extent(), cx = (ext.x1 + ext.x2) / 2, cyy = (ext.y1 + ext.y2) / 2;
  let best = null, bd = Infinity;
  list.forEach(n => { const p = n.position(), d = (p.x - cx) ** 2 + (p.y - cyy) ** 2; if (d < bd) { bd = d; best = n; } });
  return best;
}
function kbdMove(key) {
  const cur = kbdNode && kbdNode.inside() && !kbdNode.hasClass('off') ? kbdNode : null;
  if (!cur) { kbdSet(kbdStart()); return; }
  const [dx, dy] = { ArrowRight: [1, 0], ArrowLeft: [-1, 0], ArrowDown: [0, 1], ArrowUp: [0, -1] }[key];
  const p = cur.position();
  const score = (n) => {
    const q = n.position(), vx = q.x - p.x, vy = q.y - p.y, along = vx * dx + vy * dy;
    if (along <= 0) return Infinity;
    return along + 2 * Math.abs(vx * dy - vy * dx);
  };
  const pick = (list) => { let best = null, bs = Infinity; list.forEach(n => { const s = score(n); if (s < bs) { bs = s; best = n; } }); return best; };
  const nbrs = cur.neighborhood('node').filter(n => !n.hasClass('off') && !n.hasClass('box'));
  kbdSet(pick(nbrs) || pick(graphNodes()) || cur);
}
function kbdSet(n) {
  if (!n) return;
  kbdNode = n;
  cy.batch(() => { cy.nodes().unselect(); n.select(); });
  const ext = cy.extent(), p = n.position();
  if (p.x < ext.x1 || p.x > ext.x2 || p.y < ext.y1 || p.y > ext.y2) cy.center(n);
  showTip(n);
  const o = objects.get(n.data('oid'));
  $('graph-live').textContent = o ? `${KIND_LABEL_ONE[o.kind]} ${o.name}, ${(adj.get(o.id) || []).length} lien(s)` : String(n.data('label') || '').replace(/\n/g, ', ');
  document.body.dataset.kbd = o ? o.id : 's' + n.data('db');
}
function kbdEnter() {
  const n = kbdNode; if (!n) return;
  if (n.data('db') != null) { if (n.data('inProject')) go({ mode: 'db', source: n.data('db') }); return; }
  const oid = n.data('oid'); if (oid == null) return;
  go({ mode: 'focus', id: oid, depth: view.mode === 'focus' ? view.depth : DEFAULT_DEPTH });
}
// Escape: closes the panel, else goes back to the view before.
function goBack() {
  // The panel of the focused object belongs to the focus: Escape leaves both.
  const own = view.mode === 'focus' && selectedId === view.id && !document.body.dataset.priority;
  if ($('panel').classList.contains('open') && !own) { openPanel(false); selectedId = null; delete document.body.dataset.priority; return true; }
  const v = backViews.pop();
  if (v) { go(v, true); return true; }
  return false;
}
function wireKeys() {
  const box = $('cy-box');
  box.addEventListener('keydown', (ev) => {
    if (ev.key.startsWith('Arrow')) { ev.preventDefault(); kbdMove(ev.key); }
    else if (ev.key === 'Enter') { ev.preventDefault(); kbdEnter(); }
    else if (ev.key === '+' || ev.key === '=') zoomBy(1.25);
    else if (ev.key === '-') zoomBy(0.8);
  });
  box.addEventListener('focus', () => { if (!kbdNode) kbdSet(kbdStart()); });
  box.addEventListener('wheel', () => { userMoved = true; }, { passive: true });
  box.addEventListener('blur', () => { $('tip').style.display = 'none'; });
  document.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Escape') return;
    const t = ev.target;
    if (t && t.id === 'search' && t.value) { t.value = ''; runSearch(); return; }
    if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT') && t.id !== 'search') return;
    if (goBack()) ev.preventDefault();
  });
  $('search').addEventListener('keydown', (ev) => {
    const first = $('search-results').querySelector('.hit');
    if (ev.key === 'ArrowDown' && first) { ev.preventDefault(); first.focus(); }
    else if (ev.key === 'Enter' && first) { ev.preventDefault(); first.click(); }
  });
}
// ----- the page's own painting of the graph
// In a few paths per colour: boxes, then links, then objects, then labels
// (when large enough to read), then the link under the pointer with its text.
// Once a frame at most, after any change of view, element, class or data.
const PAINT_FONT = '"Segoe UI", Roboto, Arial, sans-serif';
function shapePath(ctx, shape, x, y, w, h) {
  const a = w / 2, b = h / 2;
  // Closed by a line back to the first point: closePath() costs in proportion
  // to the path drawn so far, and every object of a colour is one path.
  const poly = (pts) => { ctx.moveTo(x + pts[0] * a, y + pts[1] * b); for (let i = 2; i < pts.length; i += 2) ctx.lineTo(x + pts[i] * a, y + pts[i + 1] * b); ctx.lineTo(x + pts[0] * a, y + pts[1] * b); };
  switch (shape) {
    case 'ellipse': ctx.moveTo(x + a, y); ctx.ellipse(x, y, a, b, 0, 0, 2 * Math.PI); break;
    case 'rectangle': ctx.rect(x - a, y - b, w, h); break;
    case 'round-rectangle': ctx.roundRect(x - a, y - b, w, h, Math.min(w / 4, h / 4, 8)); break;
    case 'diamond': poly([0, -1, 1, 0, 0, 1, -1, 0]); break;
    case 'hexagon': poly([-1, 0, -0.5, -1, 0.5, -1, 1, 0, 0.5, 1, -0.5, 1]); break;
    case 'triangle': poly([0, -1, 1, 1, -1, 1]); break;
    case 'tag': poly([-1, -1, 0.33, -1, 1, 0, 0.33, 1, -1, 1]); break;
    default: ctx.rect(x - a, y - b, w, h);
  }
}
// Groups of paths drawn with one fill or stroke each.
function groupedPaths() {
  const groups = new Map();
  return {
    path(key, style) { let g = groups.get(key); if (!g) groups.set(key, g = { style, items: [] }); return g.items; },
    groups,
  };
}
// While a graph is being built (building), the elements added are painted
// over what is there already, and the whole graph once it is complete: a
// frame then costs in proportion to its batch, not to the graph so far. Any
// other change paints everything again.
let paintAsked = false, paintAll = false, paintAdded = [], building = false;
function requestPaint(ev) {
  if (ev && ev.type === 'add' && building) paintAdded.push(ev.target); else paintAll = true;
  if (paintAsked) return;
  paintAsked = true;
  requestAnimationFrame(() => {
    const added = paintAll ? null : paintAdded;
    paintAsked = false; paintAll = false; paintAdded = [];
    if (cy) paintGraph(added);
  });
}
// added: only these elements, over the canvas as it is.
function paintGraph(added) {
  const canvas = $('paint');
  const w = cy.width(), h = cy.height();
  const pr = cy.scratch('big') ? 1 : (window.devicePixelRatio || 1);
  // The canvas only grows: the object panel narrows the graph each time it
  // opens, and a new canvas costs a long frame; the part past the graph's
  // edge is cut off by its box.
  const cw = Math.round(w * pr), ch = Math.round(h * pr);
  if (canvas.width < cw || canvas.height < ch || canvas.dataset.pr !== String(pr)) {
    canvas.width = Math.max(cw, canvas.dataset.pr === String(pr) ? canvas.width : 0);
    canvas.height = Math.max(ch, canvas.dataset.pr === String(pr) ? canvas.height : 0);
    canvas.dataset.pr = pr;
    canvas.style.width = canvas.width / pr + 'px'; canvas.style.height = canvas.height / pr + 'px';
    added = null;
  }
  const ctx = canvas.getContext('2d');
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  if (!added) ctx.clearRect(0, 0, Math.min(canvas.width, cw + 2), Math.min(canvas.height, ch + 2));
  const z = cy.zoom(), pan = cy.pan();
  ctx.setTransform(pr * z, 0, 0, pr * z, pr * pan.x, pr * pan.y);
  const ext = cy.extent(), m = 60;
  const inView = (p, r) => p.x + r >= ext.x1 - m && p.x - r <= ext.x2 + m && p.y + r >= ext.y1 - m && p.y - r <= ext.y2 + m;
  const big = cy.scratch('big'), dashed = cy.scratch('dashed');
  // Labels are never smaller than LABEL_PX on screen: below the zoom where
  // neighbours leave room for a name of that size, objects have no label
  // (databases always have theirs); above it, the text grows with the zoom.
  const labelsOn = z >= (cy.scratch('labelZoom') || LABEL_ZOOM_GRID);
  const textSize = (font) => Math.max(font, LABEL_PX / z);
  let smallest = Infinity;
  const alpha = (ele, base) => ele.hasClass('faded') ? 0.12 : base;
  const size = (n) => {
    if (n.hasClass('box')) return [n.data('w'), n.data('h')];
    if (n.hasClass('db')) return [n.data('size'), n.data('size')];
    if (n.hasClass('focus')) return [34, 34];
    if (n.hasClass('external')) return [22, 22];
    return [26, 26];
  };
  const nodes = added ? added.filter(e => e.isNode() && e.inside()) : cy.nodes();
  const edges = added ? added.filter(e => e.isEdge() && e.inside()) : cy.edges();
  // Boxes, under everything.
  for (const n of nodes) {
    if (!n.hasClass('box') || n.hasClass('off')) continue;
    const p = n.position(), [bw, bh] = size(n);
    if (!inView(p, Math.max(bw, bh))) continue;
    ctx.globalAlpha = alpha(n, 1);
    ctx.beginPath(); shapePath(ctx, 'round-rectangle', p.x, p.y, bw, bh);
    ctx.fillStyle = 'rgba(238, 242, 246, 0.6)'; ctx.fill();
    ctx.lineWidth = 1; ctx.strokeStyle = '#c3cad2'; ctx.stroke();
    if (labelsOn || z * 13 >= LABEL_PX) {
      ctx.font = `600 ${textSize(13)}px ${PAINT_FONT}`; smallest = Math.min(smallest, textSize(13) * z); ctx.fillStyle = '#334e68'; ctx.textAlign = 'center'; ctx.textBaseline = 'bottom';
      ctx.fillText(n.data('label') || '', p.x, p.y - bh / 2 - 4);
    }
  }
  // Links: one stroke and one fill of arrows per colour and dash. Links
  // between the same two objects are drawn side by side.
  const lines = groupedPaths(), heads = groupedPaths();
  let hover = null;
  const shown = [], pairs = new Map();
  for (const e of edges) {
    if (e.hasClass('off')) continue;
    const s = e.source(), t = e.target();
    if (s.hasClass('off') || t.hasClass('off')) continue;
    const key = s.id() < t.id() ? s.id() + ' ' + t.id() : t.id() + ' ' + s.id();
    const n = pairs.get(key) || 0;
    pairs.set(key, n + 1);
    shown.push([e, s, t, key, n]);
  }
  for (const [e, s, t, key, nth] of shown) {
    let a = s.position(), b = t.position();
    const dx = b.x - a.x, dy = b.y - a.y, len = Math.hypot(dx, dy);
    if (len < 1) continue;
    if (!inView({ x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 }, len / 2)) continue;
    const ux = dx / len, uy = dy / len, rs = size(s)[0] / 2, rt = size(t)[0] / 2;
    const many = pairs.get(key);
    if (many > 1) {
      // The same side whatever the link's direction.
      const sign = s.id() < t.id() ? 1 : -1, off = (nth - (many - 1) / 2) * 4 * sign;
      a = { x: a.x - uy * off, y: a.y + ux * off }; b = { x: b.x - uy * off, y: b.y + ux * off };
    }
    const db = e.hasClass('dblink');
    const dash = dashed && e.data('kind') === 'lineage';
    // The link under the pointer: wider, opaque, its text drawn last.
    const on = e.hasClass('hover');
    if (on) hover = { e, a, b };
    const op = on ? 1 : alpha(e, db ? 0.8 : 0.7), color = e.data('color') || '#999';
    const width = on ? 3 : db ? e.data('width') : 1.2;
    lines.path(color + '|' + dash + '|' + op + '|' + width, { color, dash, op, width }).push([a.x + ux * rs, a.y + uy * rs, b.x - ux * rt, b.y - uy * rt]);
    if (!db && !big) heads.path(color + '|' + op, { color, op }).push([b.x - ux * rt, b.y - uy * rt, ux, uy]);
  }
  for (const { style, items } of lines.groups.values()) {
    ctx.globalAlpha = style.op; ctx.strokeStyle = style.color; ctx.lineWidth = style.width;
    ctx.setLineDash(style.dash ? [6, 3] : []);
    ctx.beginPath();
    for (const [x1, y1, x2, y2] of items) { ctx.moveTo(x1, y1); ctx.lineTo(x2, y2); }
    ctx.stroke();
  }
  ctx.setLineDash([]);
  for (const { style, items } of heads.groups.values()) {
    ctx.globalAlpha = style.op; ctx.fillStyle = style.color;
    ctx.beginPath();
    for (const [x, y, ux, uy] of items) { ctx.moveTo(x, y); ctx.lineTo(x - ux * 7 - uy * 3.5, y - uy * 7 + ux * 3.5); ctx.lineTo(x - ux * 7 + uy * 3.5, y - uy * 7 - ux * 3.5); }
    ctx.fill();
  }
  // Objects: one fill per shape and colour, one stroke per border.
  const fills = groupedPaths(), borders = groupedPaths(), labels = [], spare = [];
  for (const n of nodes) {
    if (n.hasClass('box') || n.hasClass('off')) continue;
    const p = n.position(), [nw, nh] = size(n);
    if (!inView(p, nw)) continue;
    const shape = n.data('shape') || 'ellipse', op = alpha(n, 1);
    const color = n.hasClass('ext') || n.hasClass('external') ? '#fff' : n.data('color') || '#c3cad2';
    fills.path(shape + '|' + color + '|' + op, { color, op }).push([shape, p.x, p.y, nw, nh]);
    let bc = '#52606d', bwid = n.hasClass('db') ? 2 : 1;
    if (n.hasClass('focus')) { bc = '#1f3a5f'; bwid = 4; }
    if (n.data('border')) { bc = n.data('border'); bwid = 5; }
    if (n.selected()) { bc = '#b42318'; bwid = 4; }
    const dash = n.hasClass('external') || n.hasClass('ext');
    borders.path(bc + '|' + bwid + '|' + dash + '|' + op, { color: bc, width: bwid, dash, op }).push([shape, p.x, p.y, nw, nh]);
    const font = n.hasClass('db') ? 12 : n.hasClass('focus') ? 12 : 10;
    if (labelsOn || n.hasClass('db') || n.hasClass('focus')) labels.push([n, p, nh, textSize(font), op]);
    else if (!added) spare.push([n, p, nh, textSize(font), op]);
  }
  for (const { style, items } of fills.groups.values()) {
    ctx.globalAlpha = style.op; ctx.fillStyle = style.color; ctx.beginPath();
    for (const [shape, x, y, sw, sh] of items) shapePath(ctx, shape, x, y, sw, sh);
    ctx.fill();
  }
  for (const { style, items } of borders.groups.values()) {
    ctx.globalAlpha = style.op; ctx.strokeStyle = style.color; ctx.lineWidth = style.width; ctx.setLineDash(style.dash ? [4, 3] : []);
    ctx.beginPath();
    for (const [shape, x, y, sw, sh] of items) shapePath(ctx, shape, x, y, sw, sh);
    ctx.stroke();
  }
  ctx.setLineDash([]);
  // Zoomed out, the objects with the most links keep a label where it
  // overlaps no other one (at LABEL_PX: fewer labels, never smaller ones).
  if (spare.length && spare.length <= 3000) {
    ctx.font = `400 ${LABEL_PX / z}px ${PAINT_FONT}`;
    const taken = [], cell = 120 / z, grid = new Map();
    const keyOf = (x, y) => Math.floor(x / cell) + ',' + Math.floor(y / cell);
    const box = ([n, p, nh, font]) => { const w = ctx.measureText(String(n.data('label') || '')).width + 4 / z; return { x1: p.x - w / 2, x2: p.x + w / 2, y1: p.y + nh / 2 + 2 / z, y2: p.y + nh / 2 + 3 / z + font * 1.25 }; };
    const clash = (b) => {
      for (let gx = Math.floor(b.x1 / cell) - 1; gx <= Math.floor(b.x2 / cell) + 1; gx++) for (let gy = Math.floor(b.y1 / cell) - 1; gy <= Math.floor(b.y2 / cell) + 1; gy++)
        for (const o of grid.get(gx + ',' + gy) || []) if (b.x1 < o.x2 && o.x1 < b.x2 && b.y1 < o.y2 && o.y1 < b.y2) return true;
      return false;
    };
    const place = (b) => { const k = keyOf(b.x1, b.y1); let l = grid.get(k); if (!l) grid.set(k, l = []); l.push(b); };
    for (const l of labels) if (!l[0].hasClass('db')) place(box(l));
    const degree = (n) => (adj.get(n.data('oid')) || []).length;
    spare.sort((a, b) => degree(b[0]) - degree(a[0]));
    for (const l of spare) { const b = box(l); if (b.x2 - b.x1 > 2 * cell || clash(b)) continue; place(b); taken.push(l); if (taken.length >= 400) break; }
    for (const l of taken) labels.push(l);
  }
  // Labels under objects (in the middle of a database), as Cytoscape places them.
  ctx.textAlign = 'center';
  for (const [n, p, nh, font, op] of labels) {
    smallest = Math.min(smallest, font * z);
    const db = n.hasClass('db');
    ctx.globalAlpha = op;
    ctx.font = `${db || n.hasClass('focus') ? 600 : 400} ${font}px ${PAINT_FONT}`;
    const text = String(n.data('label') || '');
    if (db) {
      // Lines of the label, wrapped at 160 on screen (at word breaks).
      const rows = [];
      for (const line of text.split('\n')) {
        let row = '';
        for (const word of line.split(' ')) {
          const next = row ? row + ' ' + word : word;
          if (row && ctx.measureText(next).width * z > 160) { rows.push(row); row = word; } else row = next;
        }
        rows.push(row);
      }
      ctx.textBaseline = 'middle'; ctx.lineWidth = 4 / Math.min(1, z); ctx.strokeStyle = '#fff'; ctx.lineJoin = 'round';
      ctx.fillStyle = n.hasClass('ext') ? '#52606d' : '#102a43';
      rows.forEach((row, i) => { const y = p.y + (i - (rows.length - 1) / 2) * font * 1.2; ctx.strokeText(row, p.x, y); ctx.fillText(row, p.x, y); });
    } else {
      ctx.textBaseline = 'top'; ctx.fillStyle = '#1f2933';
      ctx.fillText(text, p.x, p.y + nh / 2 + 3);
    }
  }
  // The mechanism of the link under the pointer.
  if (hover) {
    const { a, b } = hover;
    ctx.globalAlpha = 1;
    const text = String(hover.e.data('label') || '');
    if (text) {
      // The text keeps its size on screen whatever the zoom.
      const x = (a.x + b.x) / 2, y = (a.y + b.y) / 2, f = 11 / z;
      ctx.font = `${f}px ${PAINT_FONT}`; ctx.textBaseline = 'middle';
      const tw = ctx.measureText(text).width, pad = 3 / z;
      ctx.fillStyle = '#fff'; ctx.fillRect(x - tw / 2 - pad, y - f / 2 - pad, tw + 2 * pad, f + 2 * pad);
      ctx.lineWidth = 1 / z; ctx.strokeStyle = '#9aa5b1'; ctx.strokeRect(x - tw / 2 - pad, y - f / 2 - pad, tw + 2 * pad, f + 2 * pad);
      ctx.fillStyle = '#1f2933'; ctx.fillText(text, x, y);
    }
  }
  ctx.globalAlpha = 1;
  // The smallest text drawn, in screen pixels (checked by the browser test).
  if (!added) window.paintStats = { smallestLabelPx: smallest, zoom: z, labels: labels.length };
}
function fitPositions(pos) {
  let x1 = Infinity, y1 = Infinity, x2 = -Infinity, y2 = -Infinity;
  for (const p of pos.values()) { x1 = Math.min(x1, p.x); y1 = Math.min(y1, p.y); x2 = Math.max(x2, p.x); y2 = Math.max(y2, p.y); }
  if (!isFinite(x1)) return;
  const w = cy.width(), h = cy.height(), m = 70;
  const z = Math.max(cy.minZoom(), Math.min(1.5, (w - 2 * m) / Math.max(1, x2 - x1), (h - 2 * m) / Math.max(1, y2 - y1)));
  cy.viewport({ zoom: z, pan: { x: w / 2 - z * (x1 + x2) / 2, y: h / 2 - z * (y1 + y2) / 2 } });
}
function nodeColor(id) {
  if (colorMode === 'grade' && mig) return gradeColor(mig.grade.get(id));
  if (colorMode === 'hours' && mig) return mig.hours.has(id) ? gradeColor(hoursClass(mig.hours.get(id), mig.maxHours)) : NOT_ASSESSED_COLOR;
  return nodeProcess.get(id) || NO_PROCESS_COLOR;
}
function objectNode(id, box) {
  const o = objects.get(id);
  // Labels are cut here: Cytoscape's own ellipsis measures text character by character.
  const label = o.name.length > 22 ? o.name.slice(0, 21) + '\u2026' : o.name;
  const data = { id: 'n' + id, oid: id, label, shape: KIND_SHAPES[o.kind], color: nodeColor(id) };
  if (box) data.box = box;
  return { group: 'nodes', data };
}
function linkEdge(l) { return { group: 'edges', data: { id: l.id, source: 'n' + l.s, target: 'n' + l.t, kind: l.kind, label: l.label, color: EDGE_COLORS[l.kind] || '#999' } }; }

// Adds the elements in batches, one per animation frame, so that the page
// keeps drawing while a large graph is built; marks the body when done.
let renderToken = 0;
function draw(elements, pos, big, done) {
  const token = ++renderToken;
  const t0 = performance.now();
  building = true;
  newCy(big);
  // Dashed lines cost about as much to draw as everything else together:
  // lineage links are dashed only while they are few.
  let nEdges = 0; for (const e of elements) if (e.group === 'edges') nEdges++;
  cy.scratch('dashed', nEdges <= DASHED_LIMIT);
  cy.scratch('labelZoom', view.mode === 'focus' ? LABEL_ZOOM_FOCUS : LABEL_ZOOM_GRID);
  timed('cadrage', () => fitPositions(pos));
  userMoved = false;
  const prog = $('render-progress');
  delete document.body.dataset.graphReady;
  document.body.dataset.view = view.mode;
  // The batch follows the cost of the previous frame (most of it is
  // Cytoscape placing the new elements), aiming at FRAME_MS per frame.
  let i = 0, batch = BATCH, last = 0;
  const step = () => {
    if (token !== renderToken) return;
    const now = performance.now();
    // At most a quarter more from one frame to the next: Cytoscape places the
    // elements added (most of the cost) in the next frame, so that a frame
    // shows the cost of the batch before.
    if (last) batch = Math.max(MIN_BATCH, Math.min(MAX_BATCH, Math.round(batch * 1.25), Math.round(batch * FRAME_MS / Math.max(1, now - last))));
    last = now;
    const part = elements.slice(i, i + batch);
    timed('rendu', () => cy.batch(() => cy.add(part)));
    i += part.length;
    if (i < elements.length) {
      prog.style.display = 'block';
      prog.textContent = `Rendu : ${i} / ${elements.length} éléments`;
      requestAnimationFrame(step);
    } else {
      prog.style.display = 'none';
      building = false;
      // Databases are large circles: the overview is fitted to their extent, not their centres.
      if (view.mode === 'overview' && !userMoved) fitGraph();
      requestPaint();
      timed('filtrage', applyFilters);
      if (done) done();
      window.viewerTimings['vue_' + view.mode] = performance.now() - t0;
      window.viewerTimings.fin = performance.now();
      document.body.dataset.graphReady = '1';
    }
  };
  if (elements.length <= BATCH) step(); else requestAnimationFrame(step);
}

// ----- overview
function overviewModel() {
  const dbs = new Map();
  for (const s of sources.values()) dbs.set('s' + s.id, { key: 's' + s.id, id: s.id, name: s.name, n: s.n, inProject: true, done: 0, grades: 0, graded: 0 });
  for (const o of objects.values()) {
    const d = dbs.get('s' + o.source_id); if (!d) continue;
    if (nodeProcess.has(o.id)) d.done++;
    if (mig && mig.grade.has(o.id)) { d.grades += mig.grade.get(o.id); d.graded++; d.worst = Math.max(d.worst || 0, mig.grade.get(o.id)); d.hours = (d.hours || 0) + (mig.hours.get(o.id) || 0); }
  }
  // A linked table points at its database by file name.
  const byFile = new Map([...sourcesByFile()].map(([k, v]) => [k, 's' + v]));
  const pairs = new Map();
  // One link per pair of databases, whatever the direction.
  const pair = (a, b) => { const k = a < b ? a + '|' + b : b + '|' + a; let p = pairs.get(k); if (!p) pairs.set(k, p = { a, b, linked: 0, lineage: 0, relations: 0 }); return p; };
  for (const o of objects.values()) {
    if (o.kind !== 'table' || !o.linked || !o.source_db) continue;
    const file = baseName(o.source_db);
    let key = byFile.get(file);
    if (!key) {
      key = 'x' + file;
      if (!dbs.has(key)) dbs.set(key, { key, id: null, name: String(o.source_db).split(/[\\/]/).pop(), n: 0, inProject: false });
      dbs.get(key).n++;
    }
    if (key !== 's' + o.source_id) pair('s' + o.source_id, key).linked++;
  }
  for (const l of links) {
    const a = objects.get(l.s), b = objects.get(l.t);
    if (a.source_id === b.source_id || l.id[0] === 'k') continue;  // linked tables are counted above
    const p = pair('s' + a.source_id, 's' + b.source_id);
    if (l.kind === 'lineage') p.lineage++; else p.relations++;
  }
  return { dbs, pairs };
}
// A database the scan could not read whole: its state and French message.
function sourceState(s) {
  const failed = s.status === 'failed';
  return { cls: failed ? 'failed' : 'partial', short: failed ? 'Analyse en échec' : 'Analyse incomplète', color: failed ? '#b42318' : '#b54708',
    text: (s.errors > 1 ? `${s.errors} erreurs de lecture, dont : ` : '') + (s.message || (failed ? "La base n'a pas pu être lue." : "Une partie de la base n'a pas pu être lue.")) };
}
function baseName(p) { return p ? String(p).split(/[\\/]/).pop().toLowerCase() : ''; }
function sourcesByFile() {
  const m = new Map();
  for (const s of sources.values()) for (const n of [baseName(s.path), baseName(s.name)]) if (n && !m.has(n)) m.set(n, s.id);
  return m;
}
function renderOverview() {
  const { dbs, pairs } = overviewModel();
  const max = Math.max(1, ...[...dbs.values()].map(d => d.n));
  const maxDbHours = Math.max(0, ...[...dbs.values()].map(d => d.hours || 0));
  const ruleSet = ruleFilter && mig ? mig.ruleObjects.get(ruleFilter) : null;
  const ruleCount = new Map();
  if (ruleSet) for (const id of ruleSet) { const o = objects.get(id); if (o) ruleCount.set(o.source_id, (ruleCount.get(o.source_id) || 0) + 1); }
  const nodes = [...dbs.values()].map(d => {
    let color = '#fff';
    if (d.inProject) color = colorMode === 'grade' ? (d.graded ? gradeColor(d.worst) : NOT_ASSESSED_COLOR)
      : colorMode === 'hours' ? (d.graded ? gradeColor(hoursClass(d.hours, maxDbHours)) : NOT_ASSESSED_COLOR) : shareColor(d.n ? d.done / d.n : 0);
    let label = `${d.name}\n${d.n} objets`;
    if (d.inProject && colorMode === 'grade' && d.graded) label += ` \u00b7 pire note ${d.worst}`;
    else if (d.inProject && colorMode === 'hours' && d.graded) label += ` \u00b7 ${fmtHours(d.hours)} h`;
    else if (d.inProject && colorMode === 'process') label += ` \u00b7 ${Math.round(100 * (d.n ? d.done / d.n : 0))} % en process`;
    if (!d.inProject) label = `${d.name}\n(hors projet, ${d.n} tables liées)`;
    if (ruleSet && d.inProject) label += `\n${ruleCount.get(d.id) || 0} avec la règle`;
    const src = d.inProject ? sources.get(d.id) : null, bad = src && src.status !== 'ok';
    if (bad) label += '\n' + sourceState(src).short;
    const data = { id: d.key, db: d.id, inProject: d.inProject, label, full: bad ? d.name + ' : ' + sourceState(src).text : d.name, color, shape: 'ellipse', size: Math.round(40 + 90 * Math.sqrt(d.n / max)) };
    if (bad) data.border = sourceState(src).color;
    return { group: 'nodes', classes: 'db' + (d.inProject ? '' : ' ext'), data };
  });
  const edges = [...pairs.values()].filter(p => dbs.has(p.a) && dbs.has(p.b)).map((p, i) => {
    const parts = [];
    if (p.linked) parts.push(`${p.linked} table(s) liée(s)`);
    if (p.lineage) parts.push(`${p.lineage} lien(s) de lignage`);
    if (p.relations) parts.push(`${p.relations} relation(s)`);
    return { group: 'edges', classes: 'dblink', data: { id: 'd' + i, source: p.a, target: p.b, kind: p.linked ? 'link' : 'lineage', label: parts.join(', '),
      color: p.linked ? '#1f3a5f' : EDGE_COLORS.lineage, width: Math.min(8, 1.5 + Math.log2(1 + p.linked + p.lineage + p.relations)) } };
  });
  const pos = overviewPositions(nodes, edges);
  for (const n of nodes) n.position = pos.get(n.data.id);
  draw(nodes.concat(edges), pos, false);
  setStatus(`${sources.size} bases, ${objects.size} objets, ${links.length} liens`);
}
function shareColor(f) {
  // From light grey (nothing in a process) to the header blue (everything).
  const a = [228, 231, 235], b = [62, 123, 250];
  return '#' + a.map((v, i) => Math.round(v + (b[i] - v) * f).toString(16).padStart(2, '0')).join('');
}
// Databases on rings around an empty middle, the largest on the inner ring.
function overviewPositions(nodes, edges) {
  const order = nodes.slice().sort((a, b) => (b.data.inProject - a.data.inProject) || b.data.size - a.data.size);
  const pos = new Map();
  // No database in the middle: a link between two others would run under it.
  let ring = 1, placed = 0;
  const first = order.length <= 12 ? order.length : 8;
  while (placed < order.length) {
    const cap = ring === 1 ? first : 8 + 6 * (ring - 1);
    const part = order.slice(placed, placed + cap);
    const r = Math.max(ring * 200, part.length * 150 / (2 * Math.PI));
    part.forEach((n, i) => { const a = 2 * Math.PI * i / part.length - Math.PI / 2 + ring * 0.4; pos.set(n.data.id, { x: r * Math.cos(a), y: r * Math.sin(a) }); });
    placed += part.length; ring++;
  }
  return pos;
}

// ----- object graphs, clustered by database and process
// Linear-time arrangement: one block per (database, process), objects in
// columns by layer inside a block (tables left, then queries, then forms,
// reports, modules and macros), blocks packed in rows.
function clusterPositions(ids, byDatabase) {
  const order = processes().map(p => p.color || '#888888');
  const gx = 150, gy = 60;
  // One block per (database, process), packed in rows inside its database;
  // databases packed in rows in turn.
  const dbs = new Map();
  for (const id of ids) {
    const o = objects.get(id);
    const dkey = byDatabase ? (sources.get(o.source_id) || { name: '' }).name : '';
    if (!dbs.has(dkey)) dbs.set(dkey, new Map());
    const groups = dbs.get(dkey), pkey = nodeProcess.get(id) || '~';
    if (!groups.has(pkey)) groups.set(pkey, []);
    groups.get(pkey).push(id);
  }
  const pack = (boxes, rowW, gap) => {
    // boxes: [{w, h, place(x, y)}]; left to right, wrapping at rowW.
    let x0 = 0, y0 = 0, rowH = 0, W = 0;
    for (const b of boxes) {
      if (x0 > 0 && x0 + b.w > rowW) { x0 = 0; y0 += rowH + gap; rowH = 0; }
      b.place(x0, y0);
      x0 += b.w + gap; rowH = Math.max(rowH, b.h); W = Math.max(W, x0 - gap);
    }
    return { w: W, h: y0 + rowH };
  };
  const pos = new Map();
  const dbBoxes = [];
  for (const dkey of [...dbs.keys()].sort((a, b) => a.localeCompare(b))) {
    const groups = dbs.get(dkey);
    const keys = [...groups.keys()].sort((a, b) => (a === '~') - (b === '~') || order.indexOf(a) - order.indexOf(b));
    const local = new Map();
    const boxes = keys.map(k => {
      const list = groups.get(k).sort((a, b) => {
        const A = objects.get(a), B = objects.get(b);
        return kindLayer(A) - kindLayer(B) || A.name.localeCompare(B.name);
      });
      const rowsPer = Math.max(3, Math.ceil(Math.sqrt(list.length * 1.5)));
      // Column-major filling, a new column at each change of layer.
      let col = 0, r = 0, prev = null, maxR = 0; const cells = [];
      for (const id of list) {
        const layer = kindLayer(objects.get(id));
        if (prev != null && (layer !== prev || r >= rowsPer)) { col++; r = 0; }
        prev = layer; cells.push([id, col, r]); r++; maxR = Math.max(maxR, r);
      }
      return { w: col * gx, h: (maxR - 1) * gy, place: (x, y) => { for (const [id, c, rr] of cells) local.set(id, { x: x + c * gx, y: y + rr * gy }); } };
    });
    const n = [...groups.values()].reduce((t, l) => t + l.length, 0);
    const size = pack(boxes, Math.max(900, Math.sqrt(n) * gx * 1.5), gx * 1.5);
    dbBoxes.push({ w: size.w, h: size.h, place: (x, y) => { for (const [id, p] of local) pos.set(id, { x: x + p.x, y: y + p.y }); } });
  }
  const area = dbBoxes.reduce((t, b) => t + (b.w + 300) * (b.h + 300), 0);
  pack(dbBoxes, Math.max(1200, Math.sqrt(area) * 1.4), 300);
  return pos;
}
function kindLayer(o) {
  if (o.kind === 'table') return o.linked ? 0 : 1;
  return { query: 2, form: 3, report: 3, module: 4, macro: 4 }[o.kind] ?? 5;
}
// The box drawn around objects at these positions (node size and label room).
function boxAround(list) {
  let x1 = Infinity, y1 = Infinity, x2 = -Infinity, y2 = -Infinity;
  for (const p of list) { x1 = Math.min(x1, p.x); y1 = Math.min(y1, p.y); x2 = Math.max(x2, p.x); y2 = Math.max(y2, p.y); }
  const pad = 13 + 14;
  return { x: (x1 + x2) / 2, y: (y1 + y2) / 2 + 6, w: x2 - x1 + 2 * pad + 40, h: y2 - y1 + 2 * pad + 12 };
}
// A box follows its objects when one of them is moved.
function refitBox(key) {
  const box = cy.getElementById(key); if (box.empty()) return;
  const list = cy.nodes('[oid]').filter(n => n.data('box') === key);
  if (list.empty()) return;
  const b = boxAround(list.map(n => n.position()));
  box.data({ w: b.w, h: b.h }); box.position({ x: b.x, y: b.y });
}
function renderObjects(ids, byDatabase) {
  const big = ids.length > LABEL_LIMIT;
  const set = new Set(ids);
  const pos = clusterPositions(ids, byDatabase);
  // Boxes around databases (whole project) or processes (one database) while
  // they stay cheap to draw.
  const boxOf = new Map(), labels = new Map();
  if (ids.length <= COMPOUND_LIMIT) {
    if (byDatabase && sources.size > 1) for (const s of sources.values()) labels.set('g' + s.id, s.name);
    else if (!byDatabase) for (const p of processes()) if (!labels.has('p' + (p.color || '#888888').replace('#', ''))) labels.set('p' + (p.color || '#888888').replace('#', ''), p.name);
    for (const id of ids) {
      const o = objects.get(id);
      const key = byDatabase && sources.size > 1 ? 'g' + o.source_id : !byDatabase && nodeProcess.has(id) ? 'p' + nodeProcess.get(id).replace('#', '') : null;
      if (key && labels.has(key)) boxOf.set(id, key);
    }
  }
  const members = new Map();
  for (const [id, key] of boxOf) { if (!members.has(key)) members.set(key, []); members.get(key).push(id); }
  const boxes = [...members].map(([key, list]) => ({ group: 'nodes', classes: 'box', data: { id: key, label: labels.get(key), ...boxAround(list.map(id => pos.get(id))) } }));
  for (const b of boxes) { b.position = { x: b.data.x, y: b.data.y }; }
  const nodes = ids.map(id => { const n = objectNode(id, boxOf.get(id)); n.position = pos.get(id); return n; });
  const edges = [];
  for (const l of links) if (set.has(l.s) && set.has(l.t)) edges.push(linkEdge(l));
  draw(boxes.concat(nodes, edges), pos, big);
  const where = view.mode === 'db' ? ' dans ' + (sources.get(view.source) || { name: '?' }).name : '';
  setStatus(`${nodes.length} objets, ${edges.length} liens${where}`);
}

// ----- focus on one object
// Breadth-first walk over every link, both ways. The ring just past the depth
// (and whatever the size cap leaves out) is listed as cut.
function neighbourhood(id, depth) {
  const dist = new Map([[id, 0]]); const via = new Map();
  let frontier = [id]; const cut = [];
  for (let d = 1; d <= depth + 1 && frontier.length; d++) {
    const next = [];
    for (const x of frontier) for (const a of adj.get(x) || []) {
      if (hidden.edges.has(a.k) || dist.has(a.o)) continue;
      dist.set(a.o, d); via.set(a.o, x); next.push(a.o);
    }
    if (d > depth) { for (const y of next) cut.push({ id: y, via: via.get(y) }); dist.forEach((v, k) => { if (v > depth) dist.delete(k); }); break; }
    if (dist.size > FOCUS_LIMIT) {
      // Keep the whole inner rings and as much of this one as fits.
      const keep = FOCUS_LIMIT - (dist.size - next.length);
      next.sort((a, b) => objects.get(a).name.localeCompare(objects.get(b).name));
      for (const y of next.slice(Math.max(0, keep))) { dist.delete(y); cut.push({ id: y, via: via.get(y) }); }
      frontier = next.slice(0, Math.max(0, keep));
      break;
    }
    frontier = next;
  }
  return { dist, cut };
}
// Layered left-to-right layout: linked tables, tables, queries (one column
// per level of queries reading queries), forms and reports, modules and
// macros, then outside outputs; the order inside a column follows the mean
// position of the neighbours (a few sweeps), and long columns wrap.
function layeredPositions(ids, edges, extraLayer) {
  const set = new Set(ids);
  const layer = new Map();
  for (const id of ids) layer.set(id, extraLayer.has(id) ? extraLayer.get(id) : kindLayer(objects.get(id)) * 10);
  // Queries fed by queries move right, level by level.
  const qIn = new Map();
  for (const e of edges) if (set.has(e.s) && set.has(e.t) && objects.get(e.s) && objects.get(e.t) && objects.get(e.s).kind === 'query' && objects.get(e.t).kind === 'query' && e.kind === 'lineage') {
    if (!qIn.has(e.t)) qIn.set(e.t, []); qIn.get(e.t).push(e.s);
  }
  const level = new Map();
  const lvl = (id, seen) => {
    if (level.has(id)) return level.get(id);
    if (seen.has(id)) return 0;
    seen.add(id);
    let v = 0; for (const p of qIn.get(id) || []) v = Math.max(v, lvl(p, seen) + 1);
    seen.delete(id); level.set(id, Math.min(v, 8)); return level.get(id);
  };
  for (const id of ids) if (objects.get(id) && objects.get(id).kind === 'query') layer.set(id, 20 + lvl(id, new Set()));
  const colKeys = [...new Set(layer.values())].sort((a, b) => a - b);
  const cols = colKeys.map(k => ids.filter(id => layer.get(id) === k).sort((a, b) => labelOf(a).localeCompare(labelOf(b))));
  const nbrs = new Map(ids.map(id => [id, []]));
  for (const e of edges) if (nbrs.has(e.s) && nbrs.has(e.t)) { nbrs.get(e.s).push(e.t); nbrs.get(e.t).push(e.s); }
  const rank = new Map();
  const setRanks = () => cols.forEach(c => c.forEach((id, i) => rank.set(id, i - (c.length - 1) / 2)));
  setRanks();
  for (let sweep = 0; sweep < 4; sweep++) {
    const seq = sweep % 2 ? cols.slice().reverse() : cols;
    for (const c of seq) {
      const bary = new Map(c.map(id => { const ns = nbrs.get(id).filter(n => layer.get(n) !== layer.get(id)); return [id, ns.length ? ns.reduce((s, n) => s + rank.get(n), 0) / ns.length : rank.get(id)]; }));
      c.sort((a, b) => bary.get(a) - bary.get(b));
      c.forEach((id, i) => rank.set(id, i - (c.length - 1) / 2));
    }
  }
  const pos = new Map(); let x = 0; const gx = 230, gy = 58, wrap = 24, sub = 170;
  for (const c of cols) {
    const parts = Math.ceil(c.length / wrap);
    const per = Math.ceil(c.length / parts);
    c.forEach((id, i) => { const p = Math.floor(i / per), r = i % per; const len = Math.min(per, c.length - p * per); pos.set(id, { x: x + p * sub, y: (r - (len - 1) / 2) * gy + (p % 2) * gy / 3 }); });
    x += (parts - 1) * sub + gx;
  }
  return pos;
}
function labelOf(id) { const o = objects.get(id); return o ? o.name : String(id); }
async function renderFocus(id, depth) {
  const t0 = performance.now();
  const { dist, cut } = neighbourhood(id, depth);
  const ids = [...dist.keys()];
  const set = new Set(ids);
  const edges = links.filter(l => set.has(l.s) && set.has(l.t));
  // Files, e-mail and other outside targets of the focused object.
  const outside = [];
  const extraLayer = new Map();
  for (const x of externals.get(id) || []) {
    const key = 'x' + outside.length;
    outside.push({ key, x });
    extraLayer.set(key, x.dir === 'input' ? -10 : 60);
  }
  const lay = layeredPositions(ids.concat(outside.map(o => o.key)), edges.concat(outside.map(o => ({ s: o.x.dir === 'input' ? o.key : id, t: o.x.dir === 'input' ? id : o.key, kind: 'io' }))), extraLayer);
  const nodes = ids.map(i => { const n = objectNode(i); n.position = lay.get(i); if (i === id) n.classes = 'focus'; return n; });
  for (const o of outside) {
    const label = o.x.target.length > 28 ? o.x.target.slice(0, 27) + '\u2026' : o.x.target;
    nodes.push({ group: 'nodes', classes: 'external', data: { id: o.key, label, shape: 'tag', color: '#fff', ext: o.x.target }, position: lay.get(o.key) });
  }
  const els = edges.map(linkEdge);
  outside.forEach(o => els.push({ group: 'edges', data: { id: 'e' + o.key, source: o.x.dir === 'input' ? o.key : 'n' + id, target: o.x.dir === 'input' ? 'n' + id : o.key, kind: 'lineage', label: MECH_LABELS[o.x.mech] || o.x.mech, color: EDGE_COLORS.lineage } }));
  focusInfo = { id, depth, shown: ids, cut };
  window.viewerTimings.focus_calcul = performance.now() - t0;
  // The panel opens first, so that the graph is fitted to the room left.
  const v = view;
  await showObject(id);
  // The panel is laid out in a frame of its own.
  await nextFrame();
  if (view !== v) return;
  draw(nodes.concat(els), lay, ids.length > LABEL_LIMIT, () => { const n = cy.getElementById('n' + id); if (n.nonempty()) n.select(); });
  setStatus(`Focus : ${ids.length} objets à ${depth} étape(s) au plus, ${cut.length} hors champ`);
}
function focusHtml() {
  if (view.mode !== 'focus' || !focusInfo) return '';
  const f = focusInfo, o = objects.get(f.id);
  let html = `<div class="focusbox"><h2>Focus sur ${esc(o.name)}</h2><div>${f.shown.length} objets à ${f.depth} étape(s) au plus.</div>`;
  html += `<div id="focus-cut"><b>Non affichés (${f.cut.length})</b>` + (f.cut.length ? ' <span class="muted">(&laquo; Montrer plus &raquo; ajoute une étape)</span>' +
    f.cut.slice(0, CUT_LIST_LIMIT).map(c => `<div class="io"><span class="kind">${esc(KIND_LABEL_ONE[objects.get(c.id).kind])}</span><span class="objlink" data-focus="${esc(c.id)}">${esc(objects.get(c.id).name)}</span> <span class="muted">via ${esc(labelOf(c.via))}</span></div>`).join('') +
    (f.cut.length > CUT_LIST_LIMIT ? `<div class="muted">et ${f.cut.length - CUT_LIST_LIMIT} autres</div>` : '') : '<div class="muted">Rien : tout le voisinage est affiché.</div>') + '</div></div>';
  return html;
}
function refreshColors() {
  if (!cy) return;
  if (view.mode === 'overview') { renderOverview(); return; }
  cy.batch(() => cy.nodes('[oid]').forEach(n => n.data('color', nodeColor(n.data('oid')))));
}
function relayout() { if (view.mode !== 'none') go(view); }

// ---------------------------------------------------------------- object panel
// Everything the panel shows of one object, read in one exchange with the worker.
async function objectDetails(id, known) {
  const none = 'SELECT 1 WHERE 0';
  const target = mig ? mig.target : '';
  const [obj, full, desc, assigns, est, issues, cols, io, colio, findings] = await manyRows([
    { sql: known ? none : 'SELECT o.id, o.kind, o.name, o.source_id, s.display_name AS source FROM objects o LEFT JOIN sources s ON s.id=o.source_id WHERE o.id=?', params: known ? undefined : [id] },
    { sql: 'SELECT content, properties FROM objects WHERE id = ?', params: [id] },
    { sql: hasTable('object_descriptions') ? 'SELECT description, model FROM object_descriptions WHERE object_id = ?' : none, params: hasTable('object_descriptions') ? [id] : undefined },
    { sql: hasTable('object_processes') ? 'SELECT op.process_id, op.status, op.source, op.confidence, op.rationale, p.name, p.color FROM object_processes op JOIN processes p ON p.id = op.process_id WHERE op.object_id = ? ORDER BY p.display_order, p.name' : none, params: hasTable('object_processes') ? [id] : undefined },
    { sql: mig && hasTable('migration_estimates') ? 'SELECT base_hours, rule_hours FROM migration_estimates WHERE target = ? AND object_id = ?' : none, params: mig && hasTable('migration_estimates') ? [target, id] : undefined },
    { sql: mig && hasTable('migration_issues') ? "SELECT rule_id, category, severity, effort_hours, evidence FROM migration_issues WHERE target = ? AND object_id = ? ORDER BY CASE severity WHEN 'bloquant' THEN 0 WHEN 'a_reprendre' THEN 1 ELSE 2 END, rule_id, id" : none, params: mig && hasTable('migration_issues') ? [target, id] : undefined },
    { sql: "SELECT name, properties FROM objects WHERE parent_id = ? AND kind = 'column' ORDER BY id", params: [id] },
    { sql: hasTable('object_io') ? 'SELECT direction, mechanism, target, evidence, confidence FROM object_io WHERE object_id = ? ORDER BY direction, mechanism, target' : none, params: hasTable('object_io') ? [id] : undefined },
    { sql: hasTable('column_io') ? 'SELECT column_name, source_object, source_column, role FROM column_io WHERE object_id = ? ORDER BY id LIMIT 400' : none, params: hasTable('column_io') ? [id] : undefined },
    { sql: hasTable('findings') ? "SELECT severity, title, detail FROM findings WHERE object_id = ? OR (',' || related_ids || ',') LIKE ? ORDER BY id" : none, params: hasTable('findings') ? [id, '%,' + id + ',%'] : undefined },
  ]);
  await depsReady;
  return { o: known || obj[0], full: full[0] || {}, desc: desc[0], assigns, est: est[0], issues, cols, io, colio, findings };
}
// The panel of one object; a later call wins over an earlier one still reading.
let panelToken = 0;
async function showObject(id) {
  const token = ++panelToken;
  let d;
  try { d = await objectDetails(id, objects.get(id)); } catch (e) { return; }
  if (token !== panelToken) return;
  const o = d.o, full = d.full;
  if (!o) return;
  selectedId = id;
  let html = focusHtml();
  html += `<div style="display:flex;justify-content:space-between;align-items:start"><h3 id="obj-title">${esc(o.name)}</h3><button class="mini" id="panel-close" title="Fermer">&times;</button></div>`;
  html += `<div><span class="kind">${esc(KIND_LABEL_ONE[o.kind] || o.kind)}</span><span class="muted">${esc(o.source || '')}</span></div>`;
  if (!(view.mode === 'focus' && view.id === id)) html += `<div style="margin-top:6px"><button class="btn light" id="focus-btn">Focus sur cet objet</button></div>`;

  if (hasTable('object_descriptions')) {
    const x = d.desc;
    html += '<h2>Description</h2>' + (x ? `<div>${esc(x.description)}</div><div class="muted">${esc(x.model || '')}</div>` : '<div class="muted">Aucune description IA.</div>');
  }

  html += '<h2>Process</h2><div id="obj-processes">' + assignmentsHtml(d.assigns) + '</div>';
  if (canEdit()) {
    const opts = processes().map(p => `<option value="${esc(p.id)}">${esc(p.name)}</option>`).join('');
    html += `<div style="display:flex;gap:6px;margin-top:4px"><select id="assign-select">${opts}</select><button class="btn" id="assign-btn">Affecter</button></div>`;
  }
  html += migrationHtml(id, d.est, d.issues);

  let props = null; try { props = full.properties ? JSON.parse(full.properties) : null; } catch (e) { props = null; }
  if (props && Object.keys(props).length) {
    html += '<h2>Propriétés</h2><table class="props">' + Object.entries(props).map(([k, v]) => `<tr><td>${esc(k)}</td><td>${esc(typeof v === 'object' ? JSON.stringify(v) : v)}</td></tr>`).join('') + '</table>';
  }
  if (o.kind === 'table') {
    const cols = d.cols;
    if (cols.length) html += `<h2>Colonnes (${cols.length})</h2><table class="props">` + cols.map(c => {
      let p = {}; try { p = JSON.parse(c.properties || '{}') || {}; } catch (e) { p = {}; }
      return `<tr><td>${esc(c.name)}</td><td>${esc(p.type || '')}${p.size ? ' (' + esc(p.size) + ')' : ''}${p.nullable === false ? ' &middot; obligatoire' : ''}</td></tr>`;
    }).join('') + '</table>';
  }
  if (full.content) {
    const title = { query: 'SQL', module: 'Code VBA', macro: 'Macro', form: 'Contrôles' }[o.kind] || 'Contenu';
    let text = full.content;
    if (o.kind === 'form') { try { text = JSON.parse(text).map(c => `${c.name}  [${c.type}]  ${c.source || ''}`).join('\n'); } catch (e) { /* shown as stored */ } }
    html += `<h2>${title}</h2><pre class="code">${esc(text)}</pre>`;
  }
  if (hasTable('object_io')) {
    const io = d.io;
    const part = (dir, label) => {
      const list = io.filter(r => r.direction === dir);
      return `<h2>${label} (${list.length})</h2>` + (list.length ? list.map(r => `<div class="io"><span class="mech">${esc(MECH_LABELS[r.mechanism] || r.mechanism)}</span> &rarr; ${targetHtml(r.target, o)}${r.evidence ? `<div class="muted">${esc(String(r.evidence).slice(0, 160))}</div>` : ''}</div>`).join('') : '<div class="muted">Aucune.</div>');
    };
    html += part('input', 'Lignage : entrées') + part('output', 'Lignage : sorties');
  }
  if (d.colio && d.colio.length) {
    const ROLE = { output: 'sortie', filter: 'filtre', join: 'jointure', group: 'regroupement', order: 'tri', update: 'mise à jour', insert: 'insertion' };
    html += `<div id="obj-columns-io"><h2>Lignage des colonnes (${d.colio.length})</h2>` + d.colio.map(r => `<div class="io">${r.column_name ? esc(r.column_name) + ' &larr; ' : ''}` +
      `${r.source_object ? targetHtml(r.source_object, o) + '.' : ''}${esc(r.source_column)} <span class="muted">(${esc(ROLE[r.role] || r.role)})</span></div>`).join('') + '</div>';
  }
  html += impactHtml(id);
  if (hasTable('findings')) {
    const f = d.findings;
    html += `<h2>Alertes qualité (${f.length})</h2>` + (f.length ? f.map(x => `<div class="finding ${esc(x.severity)}"><b>${esc(x.title)}</b><div>${esc(x.detail || '')}</div></div>`).join('') : '<div class="muted">Aucune.</div>');
  }
  const panel = $('panel'); panel.innerHTML = html; panel.classList.remove('wide'); openPanel(true);
  delete document.body.dataset.priority;
  $('panel-close').onclick = () => { openPanel(false); selectedId = null; if (cy) cy.nodes().unselect(); };
  if ($('assign-btn')) $('assign-btn').onclick = () => assign(id, Number($('assign-select').value));
  if ($('focus-btn')) $('focus-btn').onclick = () => go({ mode: 'focus', id, depth: view.mode === 'focus' ? view.depth : DEFAULT_DEPTH });
  wireAssignmentButtons(panel);
  panel.querySelectorAll('.objlink[data-oid]').forEach(a => a.onclick = () => focusObject(Number(a.dataset.oid)));
  panel.querySelectorAll('.objlink[data-focus]').forEach(a => a.onclick = () => go({ mode: 'focus', id: Number(a.dataset.focus), depth: view.depth }));
  if (cy) { cy.nodes().unselect(); const n = cy.getElementById('n' + id); if (n.nonempty()) n.select(); }
}
// The panel takes its room from the graph: the drawing area is resized so
// that it ends where the panel begins.
function openPanel(open) {
  const panel = $('panel');
  if (panel.classList.contains('open') === open) return;
  panel.classList.toggle('open', open);
  // Once the panel has been laid out and drawn: resizing now would lay the
  // page out at once, in the same task as the panel's own content. A graph
  // drawn meanwhile has been resized already.
  const fit = () => { if (cy && cy.container().clientWidth !== cy.width()) cy.resize(); };
  requestAnimationFrame(() => requestAnimationFrame(fit));
}
// "Utilise par" (direct users) and "Impact si supprime" (everything that
// breaks, step by step), resolved in the object's database.
const IMPACT_LIST_LIMIT = 300;
function impactHtml(id) {
  const direct = usedBy.get(id) || [], impact = impactOf(id);
  const line = (x, extra) => { const o = objects.get(x); return o ? `<div class="io"><span class="kind">${esc(KIND_LABEL_ONE[o.kind])}</span><span class="objlink" data-oid="${esc(o.id)}" tabindex="0">${esc(o.name)}</span> <span class="muted">${extra}</span></div>` : ''; };
  const used = uses.get(id) || [];
  let html = `<div id="obj-uses"><h2>Utilisé (${used.length})</h2>` + (used.length ? used.slice(0, IMPACT_LIST_LIMIT).map(([x, how]) => line(x, esc(HOW_LABELS[how] || how))).join('') : '<div class="muted">Rien.</div>') + '</div>';
  html += `<div id="obj-used-by"><h2>Utilisé par (${direct.length})</h2>` + (direct.length ? direct.slice(0, IMPACT_LIST_LIMIT).map(([x, how]) => line(x, esc(HOW_LABELS[how] || how))).join('') : '<div class="muted">Aucun objet de sa base ne l\'utilise.</div>') + '</div>';
  const list = [...impact].sort((a, b) => a[1] - b[1] || labelOf(a[0]).localeCompare(labelOf(b[0])));
  html += `<div id="obj-impact"><h2>Impact si supprimé (${impact.size})</h2>` + (impact.size ? `<div class="muted">${direct.length} direct(s), ${impact.size - new Set(direct.map(x => x[0])).size} indirect(s)</div>` +
    list.slice(0, IMPACT_LIST_LIMIT).map(([x, dd]) => line(x, dd === 1 ? 'direct' : dd + ' étapes')).join('') +
    (list.length > IMPACT_LIST_LIMIT ? `<div class="muted">et ${list.length - IMPACT_LIST_LIMIT} autres</div>` : '') : '<div class="muted">Rien ne casse.</div>') + '</div>';
  return html;
}
function targetHtml(target, o) {
  const t = tablesByName.get(o.source_id + '|' + String(target || '').toLowerCase());
  return t ? `<span class="objlink" data-oid="${esc(t.id)}">${esc(target)}</span>` : esc(target || '');
}
function assignmentsHtml(list) {
  if (!hasTable('object_processes')) return '<div class="muted">Aucun.</div>';
  if (!list.length) return '<div class="muted">Aucun process affecté.</div>';
  return list.map(a => `<div class="assign" data-pid="${esc(a.process_id)}"><span class="swatch" style="background:${esc(a.color || '#888888')}"></span>` +
    `<span style="flex:1">${esc(a.name)} <span class="st-${esc(a.status)}">(${esc(STATUS_LABELS[a.status] || a.status)}${a.source === 'ai' ? ', IA' : ''})</span>` +
    `${a.rationale ? `<div class="muted">${esc(a.rationale)}</div>` : ''}</span>` +
    (canEdit() ? `${a.status !== 'accepted' ? '<button class="mini" data-act="accepted" title="Accepter">&#10003;</button>' : ''}` +
      `${a.status !== 'rejected' ? '<button class="mini" data-act="rejected" title="Rejeter">&#10007;</button>' : ''}` +
      '<button class="mini" data-act="remove" title="Retirer">Retirer</button>' : '') + '</div>').join('');
}
function wireAssignmentButtons(root) {
  root.querySelectorAll('.assign button').forEach(b => b.onclick = async () => {
    const pid = Number(b.closest('.assign').dataset.pid);
    const oid = Number(b.closest('[data-oid-owner]') ? b.closest('[data-oid-owner]').dataset.oidOwner : selectedId);
    if (b.dataset.act === 'remove') await unassign(oid, pid); else await setStatus2(oid, pid, b.dataset.act);
  });
}
function focusObject(id) {
  const n = cy ? cy.getElementById('n' + id) : null;
  if (!n || n.empty()) { go({ mode: 'focus', id, depth: view.mode === 'focus' ? view.depth : DEFAULT_DEPTH }); return; }
  showObject(id);
  if (n.visible()) cy.animate({ center: { eles: n }, zoom: Math.max(cy.zoom(), 1) }, { duration: 250 });
}

// ---------------------------------------------------------------- editing (process routes)
async function edit(fn, okText) {
  try { await fn(); if (okText) toast(okText); }
  catch (e) { toast('Erreur : ' + e.message, true); return false; }
  await loadProcesses();
  refreshColors();
  await renderProcesses();
  if (selectedId != null) await showObject(selectedId);
  return true;
}
function assign(oid, pid) {
  return edit(async () => {
    await api('POST', '/api/object-processes', { object_id: oid, process_id: pid, source: 'user', status: 'accepted' });
    await runSql("INSERT OR REPLACE INTO object_processes (object_id, process_id, source, confidence, rationale, status) VALUES (?, ?, 'user', 1.0, NULL, 'accepted')", [oid, pid]);
  }, 'Objet affecté');
}
function setStatus2(oid, pid, status) {
  return edit(async () => {
    await api('POST', `/api/object-processes/${oid}/${pid}/status`, { status });
    await runSql('UPDATE object_processes SET status = ? WHERE object_id = ? AND process_id = ?', [status, oid, pid]);
  }, status === 'accepted' ? 'Affectation acceptée' : 'Affectation rejetée');
}
function unassign(oid, pid) {
  return edit(async () => {
    await api('DELETE', `/api/object-processes?object_id=${oid}&process_id=${pid}`);
    await runSql('DELETE FROM object_processes WHERE object_id = ? AND process_id = ?', [oid, pid]);
  }, 'Affectation retirée');
}
function createProcess() {
  const name = $('new-proc-name').value.trim();
  if (!name) { toast('Le nom du process est obligatoire', true); return; }
  return edit(async () => {
    const p = await api('POST', '/api/processes', { name, description: $('new-proc-desc').value, color: $('new-proc-color').value });
    const max = (await rows('SELECT COALESCE(MAX(display_order), 0) AS m FROM processes'))[0].m;
    await runSql('INSERT INTO processes (id, name, description, color, display_order) VALUES (?, ?, ?, ?, ?)', [p.id, p.name, p.description, p.color, max + 1]);
    $('new-proc-name').value = ''; $('new-proc-desc').value = '';
  }, 'Process créé');
}
function updateProcess(id, fields, okText) {
  return edit(async () => {
    await api('PUT', '/api/processes/' + id, fields);
    for (const [k, v] of Object.entries(fields)) await runSql(`UPDATE processes SET ${k} = ? WHERE id = ?`, [v, id]);
  }, okText);
}
function deleteProcess(id, name) {
  if (!confirm(`Supprimer le process "${name}" et ses affectations ?`)) return;
  return edit(async () => {
    await api('DELETE', '/api/processes/' + id);
    await runSql('DELETE FROM object_processes WHERE process_id = ?', [id]);
    if (hasTable('process_analysis')) await runSql('DELETE FROM process_analysis WHERE process_id = ?', [id]);
    await runSql('DELETE FROM processes WHERE id = ?', [id]);
    if (selectedProcess === id) selectedProcess = null;
  }, 'Process supprimé');
}
async function moveProcess(id, delta) {
  const list = processes();
  const i = list.findIndex(p => p.id === id), j = i + delta;
  if (i < 0 || j < 0 || j >= list.length) return;
  // Renumber the whole list so that equal orders cannot block a move.
  const order = list.map(p => p.id); [order[i], order[j]] = [order[j], order[i]];
  await edit(async () => {
    for (let k = 0; k < order.length; k++) {
      const p = list.find(x => x.id === order[k]);
      if (p.display_order !== k) {
        await api('PUT', '/api/processes/' + p.id, { display_order: k });
        await runSql('UPDATE processes SET display_order = ? WHERE id = ?', [k, p.id]);
      }
    }
  });
}

// ---------------------------------------------------------------- process tab
async function renderProcesses() {
  const list = processes();
  const box = $('process-list');
  if (!db) { box.innerHTML = ''; return; }
  if (!list.length) { box.innerHTML = '<div class="muted">Aucun process.</div>'; return; }
  const editable = canEdit();
  box.innerHTML = list.map((p, i) => `<div class="proc ${p.id === selectedProcess ? 'sel' : ''}" data-pid="${esc(p.id)}">
    <div class="line"><span class="swatch" style="background:${esc(p.color || '#888888')}"></span><span class="name">${esc(p.name)}</span>
    <span class="counts" title="acceptés / en attente">${esc(p.tagged_count)}${p.pending_count ? ' + ' + esc(p.pending_count) + ' ?' : ''}</span></div>
    ${editable ? `<div class="tools">
      <button class="mini" data-act="rename">Renommer</button>
      <input type="color" class="mini" data-act="color" value="${esc(/^#[0-9a-fA-F]{6}$/.test(p.color || '') ? p.color : '#888888')}" title="Couleur">
      <button class="mini" data-act="up" ${i === 0 ? 'disabled' : ''} title="Monter">&uarr;</button>
      <button class="mini" data-act="down" ${i === list.length - 1 ? 'disabled' : ''} title="Descendre">&darr;</button>
      <button class="mini" data-act="delete" style="color:#b42318">Supprimer</button></div>` : ''}
  </div>`).join('');
  box.querySelectorAll('.proc').forEach(el => {
    const id = Number(el.dataset.pid); const p = list.find(x => x.id === id);
    el.onclick = (ev) => { if (ev.target.closest('.tools')) return; selectedProcess = id; renderProcesses(); showProcess(id); };
    el.querySelectorAll('[data-act]').forEach(b => {
      const act = b.dataset.act;
      if (act === 'color') { b.onchange = () => updateProcess(id, { color: b.value }, 'Couleur modifiée'); return; }
      b.onclick = () => {
        if (act === 'rename') { const n = prompt('Nouveau nom du process', p.name); if (n && n.trim() && n.trim() !== p.name) updateProcess(id, { name: n.trim() }, 'Process renommé'); }
        else if (act === 'up') moveProcess(id, -1);
        else if (act === 'down') moveProcess(id, 1);
        else if (act === 'delete') deleteProcess(id, p.name);
      };
    });
  });
  if (selectedProcess != null && list.some(p => p.id === selectedProcess)) await showProcess(selectedProcess, true);
}
async function showProcess(id, keepPanel) {
  const p = processes().find(x => x.id === id); if (!p) return;
  const token = ++panelToken;
  const none = 'SELECT 1 WHERE 0';
  const [members, analysis, io] = await manyRows([
    { sql: 'SELECT op.object_id, op.status, op.source FROM object_processes op WHERE op.process_id = ? ORDER BY op.status, op.object_id', params: [id] },
    { sql: hasTable('process_analysis') ? 'SELECT inputs_md, outputs_md, rules_md, flow_md, model, generated_at FROM process_analysis WHERE process_id = ?' : none, params: hasTable('process_analysis') ? [id] : undefined },
    { sql: hasTable('object_io') ? "SELECT io.object_id, io.direction, io.mechanism, io.target FROM object_io io JOIN object_processes op ON op.object_id = io.object_id AND op.process_id = ? AND op.status = 'accepted' ORDER BY io.direction, io.mechanism" : none, params: hasTable('object_io') ? [id] : undefined },
  ]);
  if (token !== panelToken) return;
  let html = `<div style="display:flex;justify-content:space-between"><h3 id="proc-title"><span class="swatch" style="background:${esc(p.color || '#888888')}"></span> ${esc(p.name)}</h3><button class="mini" id="panel-close">&times;</button></div>`;
  html += `<div class="muted">${esc(p.description || '')}</div>`;
  html += `<h2>Objets (${esc(p.tagged_count)} acceptés, ${esc(p.pending_count)} en attente)</h2>`;
  html += members.length ? members.map(m => { const o = objects.get(m.object_id); if (!o) return '';
    return `<div class="assign" data-pid="${esc(id)}" data-oid-owner="${esc(o.id)}"><span class="kind">${esc(KIND_LABEL_ONE[o.kind])}</span><span style="flex:1"><span class="objlink" data-oid="${esc(o.id)}">${esc(o.name)}</span> <span class="st-${esc(m.status)}">(${esc(STATUS_LABELS[m.status] || m.status)})</span></span>` +
      (canEdit() ? `${m.status !== 'accepted' ? '<button class="mini" data-act="accepted">&#10003;</button>' : ''}${m.status !== 'rejected' ? '<button class="mini" data-act="rejected">&#10007;</button>' : ''}<button class="mini" data-act="remove">Retirer</button>` : '') + '</div>'; }).join('') : '<div class="muted">Aucun objet affecté.</div>';
  if (hasTable('process_analysis')) {
    const a = analysis[0];
    if (a) {
      for (const [k, label] of [['inputs_md', 'Entrées métier'], ['outputs_md', 'Sorties métier'], ['rules_md', 'Règles de gestion'], ['flow_md', 'Flux principal']])
        if (a[k]) html += `<h2>${label}</h2><div class="md">${esc(a[k])}</div>`;
      html += `<div class="muted">Synthèse ${esc(a.model || '')} du ${esc(a.generated_at || '')}</div>`;
    } else html += '<h2>Synthèse</h2><div class="muted">Pas encore de synthèse (tarnwick lineage --synthesize).</div>';
  }
  if (hasTable('object_io')) {
    const part = (dir, label) => { const l = io.filter(r => r.direction === dir); return `<h2>${label} (${l.length})</h2>` + (l.length ? l.slice(0, 200).map(r => `<div class="io">${esc((objects.get(r.object_id) || {}).name)} : <span class="mech">${esc(MECH_LABELS[r.mechanism] || r.mechanism)}</span> &rarr; ${esc(r.target || '')}</div>`).join('') : '<div class="muted">Aucun.</div>'); };
    html += part('input', 'Lignage : entrées du process') + part('output', 'Lignage : sorties du process');
  }
  const panel = $('panel'); panel.innerHTML = html; panel.classList.remove('wide'); openPanel(true);
  selectedId = null;
  $('panel-close').onclick = () => openPanel(false);
  panel.querySelectorAll('.objlink').forEach(a => a.onclick = () => focusObject(Number(a.dataset.oid)));
  wireAssignmentButtons(panel);
  if (cy && !keepPanel) {
    const ids = new Set(members.filter(m => m.status === 'accepted').map(m => 'n' + m.object_id));
    cy.batch(() => {
      cy.nodes('[oid]').forEach(n => n.toggleClass('faded', ids.size > 0 && !ids.has(n.id())));
      cy.edges().forEach(e => e.toggleClass('faded', ids.size > 0 && !(ids.has(e.data('source')) && ids.has(e.data('target')))));
    });
  }
}

// ---------------------------------------------------------------- wiring
function wireUi() {
  document.querySelectorAll('.tabs button').forEach(b => b.onclick = () => {
    document.querySelectorAll('.tabs button').forEach(x => x.classList.toggle('active', x === b));
    document.querySelectorAll('.tab').forEach(t => t.classList.toggle('active', t.id === b.dataset.tab));
    if (b.dataset.tab === 'tab-graph' && cy) cy.elements().removeClass('faded');
  });
  $('kind-filters').onchange = $('source-filters').onchange = $('edge-filters').onchange = (ev) => {
    const c = ev.target; if (!c.dataset) return;
    const [set, key] = c.dataset.kind ? [hidden.kinds, c.dataset.kind] : c.dataset.source ? [hidden.sources, c.dataset.source] : [hidden.edges, c.dataset.edge];
    if (c.checked) set.delete(key); else set.add(key);
    applyFilters();
  };
  let searchTimer = null;
  $('search').oninput = () => { clearTimeout(searchTimer); searchTimer = setTimeout(runSearch, 200); };
  $('color-mode').onchange = () => { colorMode = $('color-mode').value; buildLegend(); refreshColors(); };
  $('mig-target').onchange = () => { selectTarget(mig, $('mig-target').value); buildFilters(); refreshColors(); applyFilters(); if (selectedId != null) showObject(selectedId); };
  $('rule-filter').onchange = () => { ruleFilter = $('rule-filter').value; if (view.mode === 'overview') renderOverview(); else applyFilters(); };
  $('only-linked').onchange = applyFilters;
  $('relayout').onclick = relayout;
  $('priority-btn').onclick = showPriority;
  $('new-proc-btn').onclick = createProcess;
  const drop = $('drop');
  const load = (file) => file.arrayBuffer().then(b => openProject(new Uint8Array(b), file.name));
  drop.addEventListener('dragover', () => drop.classList.add('over'));
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  // A project dropped anywhere on the page opens (read-only in file mode).
  document.addEventListener('dragover', e => e.preventDefault());
  document.addEventListener('drop', e => {
    e.preventDefault(); drop.classList.remove('over');
    if (e.dataTransfer && e.dataTransfer.files[0]) load(e.dataTransfer.files[0]);
  });
  $('file-input').onchange = e => { if (e.target.files[0]) load(e.target.files[0]); };
  $('file-open').onchange = e => { if (e.target.files[0]) load(e.target.files[0]); e.target.value = ''; };
  if (!served) $('open-file').style.display = 'inline-block';
}
boot();
