// The views (overview, database, all objects, focus), their breadcrumbs, and
// the building of a view's elements in batches.
'use strict';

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
  const pairs = new Map();
  // One link per pair of databases, whatever the direction.
  const pair = (a, b) => { const k = a < b ? a + '|' + b : b + '|' + a; let p = pairs.get(k); if (!p) pairs.set(k, p = { a, b, linked: 0, lineage: 0, relations: 0 }); return p; };
  const fileLinks = new Map();
  if (estate) estateLinks(dbs, fileLinks);
  else {
    // A linked table points at its database by file name.
    const byFile = new Map([...sourcesByFile()].map(([k, v]) => [k, 's' + v]));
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
  }
  for (const l of links) {
    const a = objects.get(l.s), b = objects.get(l.t);
    if (a.source_id === b.source_id || l.id[0] === 'k') continue;  // linked tables are counted above
    const p = pair('s' + a.source_id, 's' + b.source_id);
    if (l.kind === 'lineage') p.lineage++; else p.relations++;
  }
  return { dbs, pairs, fileLinks };
}
// The links between files stored by `tarnwick estate`: one arrow per front
// end and target (a database of the project, a database missing from it, an
// ODBC server and database, a spreadsheet, a text file, a list), with its
// counts by kind and status.
const LINK_KIND_LABELS = { access: 'table(s) liée(s)', vba_reference: 'référence(s) VBA', odbc: 'table(s) liée(s) ODBC', excel: 'classeur(s) lié(s)', text: 'fichier(s) texte lié(s)', sharepoint: 'liste(s) SharePoint liée(s)', other: 'liaison(s)' };
const LINK_STATUS_LABELS = { resolved: 'résolue', stale_path: 'chemin périmé', missing: 'base absente du projet', external: 'hors Access' };
const LINK_STATUS_COLORS = { resolved: '#1f3a5f', stale_path: '#b54708', missing: '#b42318', external: '#52606d' };
const OUTSIDE_KIND_LABELS = { odbc: 'Serveur ODBC', excel: 'Classeur', text: 'Fichier texte', sharepoint: 'Liste SharePoint', other: 'Source externe' };
function estateLinks(dbs, fileLinks) {
  for (const l of estate.links) {
    const from = 's' + l.source_id;
    if (!dbs.has(from)) continue;
    let key;
    if (l.target_source_id != null && dbs.has('s' + l.target_source_id)) key = 's' + l.target_source_id;
    else if (l.kind === 'access' || l.kind === 'vba_reference') {
      const file = baseName(l.stored_path) || String(l.stored_path || '?');
      key = 'x' + file;
      if (!dbs.has(key)) dbs.set(key, { key, id: null, name: String(l.stored_path || '?').split(/[\\/]/).pop() || '?', n: 0, inProject: false, missing: true, path: l.stored_path });
    } else {
      const where = l.kind === 'odbc' ? (l.server || '?') + (l.database ? ' / ' + l.database : '') : String(l.stored_path || l.foreign_name || '?');
      key = 'o' + l.kind + '|' + where.toLowerCase();
      if (!dbs.has(key)) dbs.set(key, { key, id: null, name: l.kind === 'odbc' ? where : where.split(/[\\/]/).pop() || where, n: 0, inProject: false, outside: l.kind, path: where });
    }
    if (key === from) continue;
    if (!dbs.get(key).inProject) dbs.get(key).n++;
    const k = from + '>' + key;
    let fl = fileLinks.get(k);
    if (!fl) fileLinks.set(k, fl = { a: from, b: key, counts: new Map(), statuses: new Set() });
    const c = l.kind + '|' + l.status;
    fl.counts.set(c, (fl.counts.get(c) || 0) + 1);
    fl.statuses.add(l.status);
  }
}
// The worst status of a link between two files gives its colour.
function fileLinkStatus(fl) { return ['missing', 'stale_path', 'resolved', 'external'].find(s => fl.statuses.has(s)) || 'resolved'; }
function fileLinkLabel(fl) {
  return [...fl.counts].map(([c, n]) => { const [kind, status] = c.split('|'); return `${n} ${LINK_KIND_LABELS[kind] || kind}` + (status === 'external' ? '' : ` (${LINK_STATUS_LABELS[status] || status})`); }).join(', ');
}
const DISPOSITION_LABELS = { migrer: 'à migrer', reecrire: 'à réécrire', conserver: 'à conserver', retirer: 'à retirer' };
const ROLE_LABELS = { master: 'maître', copy: 'copie', version: 'version' };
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
  const { dbs, pairs, fileLinks } = overviewModel();
  const max = Math.max(1, ...[...dbs.values()].filter(d => d.inProject).map(d => d.n));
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
    if (!d.inProject) label = d.outside ? `${OUTSIDE_KIND_LABELS[d.outside] || d.outside}\n${d.name}` : `${d.name}\n(hors projet, ${d.n} ${estate ? 'liaison(s)' : 'tables liées'})`;
    const fam = d.inProject && estate ? estate.of.get(d.id) : null, famSize = fam ? estate.family.get(fam.family_id).members.length : 0;
    if (famSize > 1) label += '\n' + (fam.role === 'version' ? `version (${Math.round(100 * fam.similarity)} %)` : ROLE_LABELS[fam.role] || fam.role);
    if (ruleSet && d.inProject) label += `\n${ruleCount.get(d.id) || 0} avec la règle`;
    const src = d.inProject ? sources.get(d.id) : null, bad = src && src.status !== 'ok';
    if (bad) label += '\n' + sourceState(src).short;
    let full = bad ? d.name + ' : ' + sourceState(src).text : d.path || d.name;
    if (famSize > 1) full += ` (famille ${estate.family.get(fam.family_id).name}, ${ROLE_LABELS[fam.role] || fam.role})`;
    const data = { id: d.key, db: d.id, inProject: d.inProject, label, full, color, shape: d.outside ? 'round-rectangle' : 'ellipse', size: d.inProject ? Math.round(40 + 90 * Math.sqrt(d.n / max)) : 56 };
    if (fam) data.family = fam.family_id;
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
  let i = edges.length;
  for (const fl of fileLinks.values()) {
    const status = fileLinkStatus(fl), n = [...fl.counts.values()].reduce((a, b) => a + b, 0);
    edges.push({ group: 'edges', classes: 'dblink', data: { id: 'd' + i++, source: fl.a, target: fl.b, kind: 'file', status, label: fileLinkLabel(fl), arrow: true,
      dash: status === 'stale_path' || status === 'missing', color: LINK_STATUS_COLORS[status], width: Math.min(8, 1.5 + Math.log2(1 + n)) } });
  }
  // Families of more than one database: a box around its members.
  const boxes = [];
  const pos = estate ? estatePositions(nodes, edges) : overviewPositions(nodes, edges);
  for (const n of nodes) n.position = pos.get(n.data.id);
  if (estate) for (const f of estate.family.values()) {
    if (f.members.length < 2) continue;
    const list = nodes.filter(n => n.data.family === f.id);
    if (list.length < 2) continue;
    const b = dbBoxAround(list);
    boxes.push({ group: 'nodes', classes: 'box', data: { id: 'f' + f.id, family: f.id, label: `Famille ${f.name} : ${list.length} bases` + (f.disposition ? ` \u00b7 ${DISPOSITION_LABELS[f.disposition] || f.disposition}` : ''), w: b.w, h: b.h }, position: { x: b.x, y: b.y } });
  }
  draw(boxes.concat(nodes, edges), pos, false);
  setStatus(`${sources.size} bases, ${objects.size} objets, ${links.length} liens`);
}
function shareColor(f) {
  // From light grey (nothing in a process) to the header blue (everything).
  const a = [228, 231, 235], b = [62, 123, 250];
  return '#' + a.map((v, i) => Math.round(v + (b[i] - v) * f).toString(16).padStart(2, '0')).join('');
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
