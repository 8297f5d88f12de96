// The page's own drawing of the graph, on a canvas of its own (#paint):
// Cytoscape keeps the elements, their data, classes and positions and the
// viewport; nothing of it draws.
'use strict';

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
// The size an element is drawn at: [width, height].
function nodeSize(n) {
  if (n.hasClass('box')) return [n.data('w'), n.data('h')];
  if (n.hasClass('db')) return [n.data('size'), n.data('size')];
  if (n.hasClass('focus')) return [34, 34];
  if (n.hasClass('external')) return [22, 22];
  return [26, 26];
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
  // The canvas is the size of the graph's room (it ends where the panel
  // begins), made again only when that room changes.
  const cw = Math.round(w * pr), ch = Math.round(h * pr);
  if (canvas.width !== cw || canvas.height !== ch || canvas.dataset.pr !== String(pr)) {
    canvas.width = cw; canvas.height = ch; canvas.dataset.pr = pr;
    canvas.style.width = w + 'px'; canvas.style.height = h + 'px';
    added = null;
  }
  const ctx = canvas.getContext('2d');
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  if (!added) ctx.clearRect(0, 0, cw, ch);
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
  const size = nodeSize;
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
    if (labelsOn || z * 13 >= LABEL_PX || n.data('family') != null) {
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
    const dash = (dashed && e.data('kind') === 'lineage') || !!e.data('dash');
    // The link under the pointer: wider, opaque, its text drawn last.
    const on = e.hasClass('hover');
    if (on) hover = { e, a, b };
    const op = on ? 1 : alpha(e, db ? 0.8 : 0.7), color = e.data('color') || '#999';
    const width = on ? 3 : db ? e.data('width') : 1.2;
    lines.path(color + '|' + dash + '|' + op + '|' + width, { color, dash, op, width }).push([a.x + ux * rs, a.y + uy * rs, b.x - ux * rt, b.y - uy * rt]);
    if ((!db || e.data('arrow')) && !big) heads.path(color + '|' + op, { color, op }).push([b.x - ux * rt, b.y - uy * rt, ux, uy]);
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
