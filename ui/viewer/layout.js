// Positions of the elements of each view, computed in linear time or
// close to it: rings of databases, blocks of a database, layered focus.
'use strict';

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

// With the estate's families: one row of databases per family (the master
// first), families packed in rows, the largest first; then what lies outside
// the project (missing databases, servers, files) in a row of its own below.
const DB_LABEL_ROOM = 190;
function estatePositions(nodes, edges) {
  const inside = nodes.filter(n => n.data.inProject), outside = nodes.filter(n => !n.data.inProject);
  const groups = new Map();
  for (const n of inside) { const k = n.data.family != null ? 'f' + n.data.family : 'n' + n.data.id; if (!groups.has(k)) groups.set(k, []); groups.get(k).push(n); }
  const rank = (n) => { const m = estate.of.get(n.data.db); return m ? m.rank : 0; };
  const blocks = [...groups.values()].map(list => list.sort((a, b) => rank(a) - rank(b) || b.data.size - a.data.size))
    .sort((a, b) => b.length - a.length || b[0].data.size - a[0].data.size);
  // Each database takes the room of its circle or of its label (wrapped at 160), whichever is wider.
  const gap = 50, pos = new Map(), slot = (n) => Math.max(n.data.size, DB_LABEL_ROOM);
  const width = (list) => list.reduce((w, n) => w + slot(n), 0) + gap * (list.length - 1);
  const area = blocks.reduce((s, l) => s + (width(l) + 2 * gap) * (Math.max(...l.map(n => n.data.size)) + 2 * gap), 0);
  const rowW = Math.max(600, Math.sqrt(area) * 1.6);
  let x0 = 0, y0 = 0, rowH = 0;
  const row = (list, extra) => {
    const w = width(list), h = Math.max(...list.map(n => n.data.size));
    if (x0 > 0 && x0 + w > rowW) { x0 = 0; y0 += rowH + extra; rowH = 0; }
    let x = x0;
    for (const n of list) { pos.set(n.data.id, { x: x + slot(n) / 2, y: y0 + h / 2 }); x += slot(n) + gap; }
    x0 += w + 2 * gap; rowH = Math.max(rowH, h);
  };
  for (const l of blocks) row(l, 2 * gap);
  // Each outside target under the databases that link to it (the mean of their places).
  const under = new Map();
  for (const e of edges) { const p = pos.get(e.data.source); if (p) { let l = under.get(e.data.target); if (!l) under.set(e.data.target, l = []); l.push(p.x); } }
  const at = (n) => { const l = under.get(n.data.id) || [0]; return l.reduce((a, b) => a + b, 0) / l.length; };
  outside.sort((a, b) => at(a) - at(b));
  // In rows as wide as the ones above, each as near its place as the others
  // leave room for (no two closer than a label's room).
  const perRow = Math.max(1, Math.floor((rowW + gap) / (DB_LABEL_ROOM + gap)));
  let y = y0 + rowH + 2.5 * gap;
  for (let i = 0; i < outside.length; i += perRow) {
    const part = outside.slice(i, i + perRow), xs = [];
    for (const n of part) xs.push(Math.max(at(n), xs.length ? xs[xs.length - 1] + DB_LABEL_ROOM + gap : -Infinity));
    const shift = part.reduce((s, n, k) => s + at(n) - xs[k], 0) / part.length;
    const h = Math.max(...part.map(n => n.data.size));
    part.forEach((n, k) => pos.set(n.data.id, { x: xs[k] + shift, y: y + h / 2 }));
    y += h + 1.5 * gap;
  }
  return pos;
}
// The box around databases (their circles and their labels' room).
function dbBoxAround(list) {
  let x1 = Infinity, y1 = Infinity, x2 = -Infinity, y2 = -Infinity;
  for (const n of list) {
    const p = n.position, r = n.data.size / 2, rx = Math.max(n.data.size, DB_LABEL_ROOM) / 2;
    x1 = Math.min(x1, p.x - rx); y1 = Math.min(y1, p.y - r); x2 = Math.max(x2, p.x + rx); y2 = Math.max(y2, p.y + r);
  }
  const pad = 24;
  return { x: (x1 + x2) / 2, y: (y1 + y2) / 2, w: x2 - x1 + 2 * pad, h: y2 - y1 + 2 * pad };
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
