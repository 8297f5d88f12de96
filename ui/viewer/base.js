// The viewer page (viewer.html), part 1 of its scripts, loaded in order as
// plain scripts (no build step; they share the page's global scope, and the
// page also opens from the disk, where modules would not load): constants,
// the state shared by the other parts, small helpers.
'use strict';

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

// ----- state
const served = location.protocol === 'http:' || location.protocol === 'https:';
let worker = null, db = null, cy = null;   // db: {tables: Set} of the open project
let objects = new Map();      // id -> {id, kind, name, source_id, ...}
let selectedId = null, selectedProcess = null;
const hidden = { kinds: new Set(), sources: new Set(), edges: new Set() };
let colorMode = 'process', ruleFilter = '';

// ----- helpers
const $ = (id) => document.getElementById(id);
function esc(s) { return String(s == null ? '' : s).replace(/[&<>"']/g, c => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c])); }
function setStatus(t) { $('status').textContent = t; }
let toastTimer = null;
function toast(text, isErr) {
  const t = $('toast'); t.textContent = text; t.className = isErr ? 'err' : ''; t.style.display = 'block';
  clearTimeout(toastTimer); toastTimer = setTimeout(() => { t.style.display = 'none'; }, 3500);
}

async function api(method, path, body) {
  const opts = { method, headers: {} };
  if (body !== undefined) { opts.headers['Content-Type'] = 'application/json'; opts.body = JSON.stringify(body); }
  const r = await tarnwickFetch(path, opts);
  let data = null; try { data = await r.json(); } catch (e) { data = null; }
  if (!r.ok) throw new Error((data && data.error) || ('HTTP ' + r.status));
  return data;
}
function canEdit() { return served && new URLSearchParams(location.search).get('autoload') === '1'; }

function timed(label, fn) { const t = performance.now(); const r = fn(); window.viewerTimings[label] = (window.viewerTimings[label] || 0) + performance.now() - t; return r; }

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

// Hours on five classes (square-root scale: a few objects take most hours).
function hoursClass(h, max) { return max > 0 ? 1 + Math.min(4, Math.floor(5 * Math.sqrt(Math.max(0, h) / max))) : 1; }
function gradeColor(g) { return GRADE_COLORS[g] || NOT_ASSESSED_COLOR; }

// One formatter: toLocaleString makes a new one at every call.
const HOURS_FORMAT = new Intl.NumberFormat('fr-FR', { maximumFractionDigits: 1 });
function fmtHours(h) { return HOURS_FORMAT.format(Math.round(h * 10) / 10); }
