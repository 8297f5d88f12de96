// Opening a project and the model built from it: objects, links, lineage,
// what uses what and the impact of a removal, processes, the assessment, the
// estate's families and links between files.
'use strict';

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

// ----- model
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
let estate = null;             // families and links between files (`tarnwick estate`), when the project has them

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
  const estateRead = loadEstate();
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
  estate = await estateRead;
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

// ----- the estate
// Families of copies and versions (source_families, app_families) and the
// links between files (db_links): front end to back end, to ODBC servers,
// spreadsheets, text files and lists. Null when `tarnwick estate` never ran.
async function loadEstate() {
  if (!hasTable('source_families') || !hasTable('app_families') || !hasTable('db_links')) return null;
  const [members, dbLinks] = await manyRows([
    { sql: 'SELECT sf.source_id, sf.family_id, sf.role, sf.similarity, sf.rank, f.name, f.members, f.disposition FROM source_families sf JOIN app_families f ON f.id = sf.family_id ORDER BY sf.family_id, sf.rank' },
    { sql: "SELECT source_id, target_source_id, kind, status, stored_path, foreign_name, server, database FROM db_links" },
  ]);
  if (!members.length && !dbLinks.length) return null;
  const family = new Map(), of = new Map();   // family id -> {id, name, disposition, members: [source id]}; source id -> its row
  for (const m of members) {
    let f = family.get(m.family_id);
    if (!f) family.set(m.family_id, f = { id: m.family_id, name: m.name, disposition: m.disposition, members: [] });
    f.members.push(m.source_id);
    of.set(m.source_id, m);
  }
  return { family, of, links: dbLinks };
}

// ----- migration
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
