// The SQLite worker: the page's requests to it, its start, and its own code.
'use strict';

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

// ----- loading
// A page opened from file:// may not fetch the wasm file: it comes from a
// local script instead (vendor/sql-wasm-inline.js, written by `tarnwick view`).
function loadScript(src) {
  return new Promise((resolve, reject) => {
    const el = document.createElement('script'); el.src = src; el.onload = resolve; el.onerror = () => reject(new Error(src));
    document.head.appendChild(el);
  });
}
// The worker is made from a Blob (a page opened from file:// may not start a
// worker from a file) holding sql.js's code and sqlWorkerMain below; it is given
// the wasm bytes rather than fetching them.
async function startWorker() {
  if (typeof initSqlJs !== 'function') throw new Error('sql-wasm.js');
  const src = 'var initSqlJsPromise = undefined;\nvar initSqlJs = ' + initSqlJs.toString() + ';\n' + '(' + sqlWorkerMain.toString() + ')();\n';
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

// The worker's own code: the project file is opened and queried there (the
// page keeps drawing while SQLite works). startWorker() sends the text of
// this function, after sql.js's, to a worker made from a Blob; it never runs
// on the page.
function sqlWorkerMain() {
  'use strict';
  let SQL = null, db = null;
  function all(sql, params) {
    const st = db.prepare(sql); const out = [];
    try { if (params) st.bind(params); while (st.step()) out.push(st.getAsObject()); } finally { st.free(); }
    return out;
  }
  // Bulk reads go through one JSON text built by SQLite: reading row by row
  // through sql.js costs several calls into the wasm per value. The rows go to
  // the page as JSON texts of 500 rows each: a string crosses in one copy
  // (thousands of small arrays were rebuilt one by one on the page's side, in
  // one long task), and the page parses one text at a time between frames.
  function json(sql, params) {
    const st = db.prepare(sql);
    let text = '[]';
    try { if (params) st.bind(params); if (st.step()) text = st.get()[0] || '[]'; } finally { st.free(); }
    const rows = JSON.parse(text), out = [];
    for (let i = 0; i < rows.length; i += 500) out.push(JSON.stringify(rows.slice(i, i + 500)));
    return out;
  }
  const ops = {
    async init({ wasm, base64 }) {
      let bin = wasm;
      if (base64 != null) { const t = atob(base64); bin = new Uint8Array(t.length); for (let i = 0; i < t.length; i++) bin[i] = t.charCodeAt(i); }
      SQL = await initSqlJs({ wasmBinary: bin });
      return true;
    },
    // A file that is not a project leaves the open one as it was.
    open({ bytes }) {
      const next = new SQL.Database(new Uint8Array(bytes));
      let tables;
      try {
        tables = [];
        const st = next.prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
        try { while (st.step()) tables.push(st.get()[0]); } finally { st.free(); }
        if (['objects', 'sources', 'edges'].some(t => !tables.includes(t))) throw new Error('pas de tables objects / sources / edges');
      } catch (e) { next.close(); throw e; }
      if (db) db.close();
      db = next;
      return { tables };
    },
    // What each object uses in its own database: [user id, used id, how] as
    // JSON texts of 500 rows. Names are resolved among the objects of the
    // user's database only (a table of another file is reached through the
    // linked table that points at it). Read: lineage rows, relation edges from
    // forms, record sources, control sources (row sources, subforms), query
    // SQL, and the names written in the strings of VBA code and macros.
    deps() {
      const objs = all("SELECT id, source_id, kind, name, content, CASE WHEN json_valid(properties) THEN json_extract(properties, '$.record_source') END AS rs FROM objects WHERE parent_id IS NULL AND kind IN ('table','query','form','report','macro','module')");
      const names = new Map();   // source id -> Map(lower name -> id), tables before queries before the rest
      const order = { table: 0, query: 1, form: 2, report: 3, macro: 4, module: 5 };
      objs.sort((a, b) => order[a.kind] - order[b.kind]);
      for (const o of objs) {
        let m = names.get(o.source_id); if (!m) names.set(o.source_id, m = new Map());
        const k = String(o.name).toLowerCase();
        if (!m.has(k)) m.set(k, o.id);
      }
      const out = [], seen = new Set();
      const add = (from, to, how) => { if (to == null || from === to) return; const key = from + '>' + to; if (seen.has(key)) return; seen.add(key); out.push([from, to, how]); };
      const byId = new Map(objs.map(o => [o.id, o]));
      const bare = (t) => String(t).trim().replace(/^\[|\]$/g, '').toLowerCase();
      // Words, [bracketed names] and quoted texts of a piece of SQL or code.
      const words = (text, fn) => {
        const re = /\[([^\]\r\n]{1,128})\]|"([^"\r\n]{1,256})"|'([^'\r\n]{1,256})'|([A-Za-z_\u00c0-\u024f][\w\u00c0-\u024f]*)/g;
        let m; while ((m = re.exec(text))) fn((m[1] || m[2] || m[3] || m[4]).toLowerCase(), m[2] != null || m[3] != null);
      };
      const sqlNames = (o, text, how) => {
        const m = names.get(o.source_id); if (!m || !text) return;
        words(text, (w, quoted) => { add(o.id, m.get(w), how); if (quoted) words(w, (x) => add(o.id, m.get(x), how)); });
      };
      // Code: only what its strings name (a variable may share a table's name).
      const codeNames = (o, text, how) => {
        const m = names.get(o.source_id); if (!m || !text) return;
        const re = /"((?:[^"\r\n]|"")*)"/g; let x;
        while ((x = re.exec(text))) { const lit = x[1].replace(/""/g, '"').toLowerCase(); add(o.id, m.get(lit.trim()), how); words(lit, (w) => add(o.id, m.get(w), how)); }
      };
      const hasIo = !!db.exec("SELECT 1 FROM sqlite_master WHERE name = 'object_io'").length;
      if (hasIo) for (const r of all('SELECT DISTINCT object_id, direction, target FROM object_io WHERE target IS NOT NULL')) {
        const o = byId.get(r.object_id); if (!o) continue;
        const m = names.get(o.source_id);
        add(o.id, m && m.get(bare(r.target)), r.direction === 'input' ? 'lit' : 'ecrit');
      }
      for (const r of all("SELECT source_obj_id AS a, target_obj_id AS b FROM edges WHERE edge_kind = 'uses_table'")) {
        const a = byId.get(r.a), b = byId.get(r.b);
        if (a && b && a.source_id === b.source_id) add(a.id, b.id, 'source');
      }
      for (const o of objs) {
        if (o.rs) { const m = names.get(o.source_id); const hit = m && m.get(bare(o.rs)); if (hit != null) add(o.id, hit, 'source'); else sqlNames(o, o.rs, 'source'); }
        if (!o.content) continue;
        if (o.kind === 'query') sqlNames(o, o.content, 'sql');
        else if (o.kind === 'module') codeNames(o, o.content, 'vba');
        else if (o.kind === 'macro') codeNames(o, o.content, 'macro');
        else if (o.kind === 'form' || o.kind === 'report') {
          let controls = null; try { controls = JSON.parse(o.content); } catch (e) { controls = null; }
          if (!Array.isArray(controls)) continue;
          const m = names.get(o.source_id);
          // Subforms (112) name a form or report; list and combo boxes (110,
          // 111) a table, a query or SQL. Other controls name fields.
          for (const c of controls) {
            if (!c || !c.source || ![110, 111, 112].includes(Number(c.type))) continue;
            const src = String(c.source).replace(/^(Table|Query|Form|Report)\./i, '');
            const hit = m && m.get(bare(src));
            if (hit != null) add(o.id, hit, c.type === 112 ? 'sous-formulaire' : 'liste');
            else if (/\bselect\b/i.test(src)) sqlNames(o, src, 'liste');
          }
        }
      }
      const texts = [];
      for (let i = 0; i < out.length; i += 500) texts.push(JSON.stringify(out.slice(i, i + 500)));
      return texts;
    },
    rows({ sql, params }) { return all(sql, params); },
    json({ sql, params }) { return json(sql, params); },
    run({ sql, params }) { db.run(sql, params); return true; },
    // Several reads in one exchange: [{sql, params, json}] -> [result]
    many({ list }) { return list.map(x => x.json ? json(x.sql, x.params) : all(x.sql, x.params)); },
  };
  self.onmessage = async (e) => {
    const { id, op, args } = e.data;
    try { postMessage({ id, ok: true, result: await ops[op](args || {}) }); }
    catch (err) { postMessage({ id, ok: false, error: String((err && err.message) || err) }); }
  };
}
