// The graph's Cytoscape instance (elements, positions, viewport; no
// renderer) and what the user does with it: pointer, wheel, keyboard, fit.
'use strict';

// One Cytoscape instance, made again only after a large graph (dropping it
// costs less than removing many elements). Cytoscape runs without a renderer
// (headless, with its stylesheet on): it keeps the elements, their data,
// classes and positions, the selection and the viewport, and announces every
// change by its events; paintGraph draws the graph on the page's canvas and
// the pointer is followed here (pointerEvents), both through Cytoscape's
// public API only. Cytoscape's canvas renderer drew each element with several
// calls and every element again whenever one changed: a few hundred elements
// took longer than a frame, where the page's own painting takes a few
// milliseconds.
// big: labels only when zoomed in, no arrows.
function newCy(big) {
  if (cy && cy.elements().length <= 500) { cy.scratch('big', big); cy.batch(() => cy.elements().remove()); cy.resize(); return; }
  if (cy) cy.destroy();
  cy = cytoscape({
    container: $('cy'), headless: true, styleEnabled: true, elements: [], minZoom: 0.02, maxZoom: 4,
    // Sizes, for the bounding boxes the views are fitted to; the look is
    // paintGraph's. Objects keep Cytoscape's default node (a circle of 30).
    style: [
      { selector: 'node.box', style: { 'shape': 'round-rectangle', 'width': 'data(w)', 'height': 'data(h)', 'events': 'no' } },
      { selector: 'node.db', style: { 'width': 'data(size)', 'height': 'data(size)' } },
      { selector: 'node.external', style: { 'width': 22, 'height': 22 } },
      { selector: 'node.focus', style: { 'width': 34, 'height': 34 } },
      { selector: 'edge.dblink', style: { 'width': 'data(width)' } },
      { selector: '.off', style: { 'display': 'none' } },
    ],
  });
  cy.scratch('big', big);
  cy.on('add remove data class select unselect position viewport resize', requestPaint);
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
  cy.on('mouseover', 'node', (ev, at) => showTip(ev.target, at));
  cy.on('mouseout', 'node', () => { $('tip').style.display = 'none'; });
  // The link's mechanism shows on hover.
  cy.on('mouseover', 'edge', ev => ev.target.addClass('hover'));
  cy.on('mouseout', 'edge', ev => ev.target.removeClass('hover'));
}

// ----- the pointer
// What is under a point of the graph (in the graph's coordinates): an object
// or a database (the last drawn, on top, wins), else a link within 5 pixels
// on screen. Boxes take no events.
function nodeAt(p) {
  let hit = null;
  cy.nodes().forEach(n => {
    if (n.hasClass('box') || n.hasClass('off')) return;
    const q = n.position(), r = Math.max(15, nodeSize(n)[0] / 2);
    if ((q.x - p.x) ** 2 + (q.y - p.y) ** 2 <= r * r) hit = n;
  });
  return hit;
}
function edgeAt(p) {
  const tol = 5 / cy.zoom();
  let hit = null, best = tol * tol;
  cy.edges().forEach(e => {
    if (e.hasClass('off')) return;
    const s = e.source(), t = e.target();
    if (s.hasClass('off') || t.hasClass('off')) return;
    const a = s.position(), b = t.position(), dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
    const k = l2 ? Math.max(0, Math.min(1, ((p.x - a.x) * dx + (p.y - a.y) * dy) / l2)) : 0;
    const d = (a.x + k * dx - p.x) ** 2 + (a.y + k * dy - p.y) ** 2;
    if (d <= best) { best = d; hit = e; }
  });
  return hit;
}
// Press and release without moving: a tap (two on one node: a double tap);
// moving a node drags it, moving the background pans the view; the wheel
// zooms about the pointer. Each is announced as the Cytoscape event of the
// same name, on the element, so that the handlers above answer the pointer
// and the tests alike.
function pointerEvents() {
  const box = $('cy');
  let down = null, over = null, lastTap = { n: null, at: 0 };
  const local = (ev) => { const r = box.getBoundingClientRect(); return { x: ev.clientX - r.left, y: ev.clientY - r.top }; };
  const model = (r) => { const z = cy.zoom(), pan = cy.pan(); return { x: (r.x - pan.x) / z, y: (r.y - pan.y) / z }; };
  const hover = (el, at) => {
    if (el === over || (el && over && el.same(over))) { if (el && el.isNode()) showTip(el, at); return; }
    if (over && over.inside()) over.emit('mouseout');
    over = el;
    box.style.cursor = el && el.isNode() ? 'pointer' : '';
    if (el) el.emit('mouseover', [at]);
  };
  box.addEventListener('pointerdown', (ev) => {
    if (!cy || ev.button !== 0) return;
    const at = local(ev), n = nodeAt(model(at));
    down = { at, n, moved: false, start: n ? { ...n.position() } : null, pan: { ...cy.pan() } };
    box.setPointerCapture(ev.pointerId);
  });
  box.addEventListener('pointermove', (ev) => {
    if (!cy) return;
    const at = local(ev);
    if (!down) { const p = model(at); hover(nodeAt(p) || edgeAt(p), at); return; }
    const dx = at.x - down.at.x, dy = at.y - down.at.y;
    if (!down.moved && dx * dx + dy * dy < 16) return;
    down.moved = true;
    if (down.n && down.n.inside()) { const z = cy.zoom(); down.n.position({ x: down.start.x + dx / z, y: down.start.y + dy / z }); }
    else { cy.pan({ x: down.pan.x + dx, y: down.pan.y + dy }); userMoved = true; }
  });
  const up = (ev) => {
    if (!down || !cy) { down = null; return; }
    const d = down; down = null;
    if (box.hasPointerCapture(ev.pointerId)) box.releasePointerCapture(ev.pointerId);
    if (ev.type === 'pointercancel') return;
    if (d.moved) { if (d.n && d.n.inside()) d.n.emit('free'); return; }
    if (!d.n || !d.n.inside()) { cy.emit('tap'); lastTap = { n: null, at: 0 }; return; }
    const now = performance.now(), again = lastTap.n && lastTap.n.same(d.n) && now - lastTap.at < 400;
    d.n.emit('tap');
    if (again && d.n.inside()) { d.n.emit('dbltap'); lastTap = { n: null, at: 0 }; } else lastTap = { n: d.n, at: now };
  };
  box.addEventListener('pointerup', up);
  box.addEventListener('pointercancel', up);
  box.addEventListener('pointerleave', () => { if (!down && cy) hover(null); });
  box.addEventListener('wheel', (ev) => {
    if (!cy) return;
    ev.preventDefault();
    const dy = ev.deltaY * (ev.deltaMode === 1 ? 33 : ev.deltaMode === 2 ? 400 : 1);
    const level = Math.max(cy.minZoom(), Math.min(cy.maxZoom(), cy.zoom() * Math.pow(10, -dy * 0.3 / 250)));
    cy.zoom({ level, renderedPosition: local(ev) });
    userMoved = true;
  }, { passive: false });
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
// The extent of what is shown, from the nodes' places and drawn sizes (links
// run between nodes): Cytoscape's boundingBox() took some 20 ms on a
// database of a few hundred objects.
function shownBox() {
  let x1 = Infinity, y1 = Infinity, x2 = -Infinity, y2 = -Infinity;
  cy.nodes().forEach(n => {
    if (n.hasClass('off')) return;
    const p = n.position(), [w, h] = nodeSize(n);
    x1 = Math.min(x1, p.x - w / 2); x2 = Math.max(x2, p.x + w / 2); y1 = Math.min(y1, p.y - h / 2); y2 = Math.max(y2, p.y + h / 2);
  });
  return isFinite(x1) ? { x1, y1, x2, y2, w: x2 - x1, h: y2 - y1 } : null;
}
function fitGraph() {
  if (!cy) return;
  const bb = shownBox();
  if (!bb) return;
  const w = cy.width(), h = cy.height(), m = Math.min(70, w / 10, h / 10);
  // The legend lies over the graph's foot: the graph keeps clear of it.
  const legend = $('legend'), foot = Math.min(h / 3, Math.max(m, legend && legend.offsetHeight ? legend.offsetHeight + 20 : 0));
  const z = Math.max(cy.minZoom(), Math.min(1.5, (w - 2 * m) / Math.max(1, bb.w), (h - m - foot) / Math.max(1, bb.h)));
  cy.viewport({ zoom: z, pan: { x: w / 2 - z * (bb.x1 + bb.x2) / 2, y: m + (h - m - foot) / 2 - z * (bb.y1 + bb.y2) / 2 } });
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
