// The wizard page's script (wizard.html).
"use strict";
// The default processes, as the project migration seeds them.
const DEFAULT_PROCESSES = [
  ["Gestion des temps", "Saisie, calcul et suivi des temps passés", "#4a90e2"],
  ["Calcul des coûts", "Règles de valorisation des temps et ressources en coûts", "#e2a04a"],
  ["Facturation client", "Émission, suivi et recouvrement des factures clients", "#47b39c"],
  ["Gestion de projet", "Planification, avancement et pilotage des projets", "#ec6b56"],
  ["Achats fournisseurs", "Commandes, réception et contrôle des achats", "#ffc154"],
  ["RH / Paie", "Données sociales, carrières, rémunérations", "#b39ddb"],
  ["Comptabilité générale", "Écritures, imputations, clôture", "#81c784"],
  ["Paramétrage", "Tables de référence et règles métier paramétrables", "#90a4ae"],
  ["Historique / Archives", "Données historisées non opérationnelles", "#a1887f"],
  ["Utilitaires / Temporaire", "Objets temporaires, tables de travail, brouillons", "#78909c"],
];
// Two process names are one when they differ only by case, accents or the
// white space and underscores between words (as the server compares them).
const processKey = (name) => name.normalize("NFKD").replace(/\p{M}/gu, "").toLowerCase()
  .replace(/[\s_]+/gu, " ").trim();
const $ = (id) => document.getElementById(id);
const el = (tag, props = {}, ...kids) => {
  const e = document.createElement(tag);
  Object.assign(e, props);
  for (const k of kids) e.append(k);
  return e;
};
let files = [];
let warnings = 0;
let runFiles = 0;
let finished = false;
let runReports = {};  // this run's reports: format -> { path } or { error }

async function api(method, path, body) {
  const opts = { method, headers: {} };
  if (body !== undefined) { opts.headers["Content-Type"] = "application/json"; opts.body = JSON.stringify(body); }
  const res = await tarnwickFetch(path, opts);
  let data = null;
  try { data = await res.json(); } catch (e) { data = null; }
  if (!res.ok) throw new Error((data && data.error) || ("Erreur " + res.status));
  return data;
}
function show(msgId, text, kind = "err") {
  const m = $(msgId);
  m.textContent = text || "";
  m.className = "msg " + kind + (text ? " show" : "");
}
function stage(n) {
  const was = [1, 2, 3, 4].find((i) => !$("stage-" + i).classList.contains("hidden"));
  for (let i = 1; i <= 4; i++) $("stage-" + i).classList.toggle("hidden", i !== n);
  // A new step starts at its top (the progress bar in sight).
  if (was !== n) window.scrollTo(0, 0);
  for (const d of document.querySelectorAll("#steps div")) {
    const s = +d.dataset.step;
    d.className = s === n ? "active" : (s < n ? "done" : "");
  }
}

/* ---------- Étape 1 ---------- */
function renderFiles() {
  const body = $("files");
  body.replaceChildren();
  for (const f of files) {
    const rm = el("button", { className: "link", textContent: "Retirer", title: "Retirer de la sélection" });
    rm.onclick = async () => { await api("POST", "/api/remove-file", { path: f.path }); await loadFiles(); };
    const folder = f.path.slice(0, Math.max(f.path.lastIndexOf("/"), f.path.lastIndexOf("\\")));
    body.append(el("tr", {}, el("td", { textContent: f.name }), el("td", { className: "path", textContent: folder }),
      el("td", { className: "num", textContent: f.size_mb.toFixed(1) + " Mo" }), el("td", {}, rm)));
  }
  $("files-empty").classList.toggle("hidden", files.length > 0);
  const mb = files.reduce((t, f) => t + (f.size_mb || 0), 0);
  $("files-summary").textContent = files.length ? `${files.length} base${files.length > 1 ? "s" : ""}, ${mb.toLocaleString("fr-FR", { maximumFractionDigits: 1 })} Mo au total` : "";
  $("files-summary-row").classList.toggle("hidden", files.length === 0);
  $("to-2").disabled = files.length === 0;
}
async function loadFiles() { files = await api("GET", "/api/files"); renderFiles(); }
$("browse").onclick = async () => {
  show("files-msg", "");
  $("browse").disabled = true;
  try { files = await api("POST", "/api/select-files"); renderFiles(); }
  catch (e) { show("files-msg", e.message, "info"); $("paths").focus(); }
  finally { $("browse").disabled = false; }
};
// Databases, folders and patterns typed or pasted: the good lines join the
// selection, the wrong ones stay in the box with their reason.
$("add-paths").onclick = async () => {
  const paths = $("paths").value.split(/\r?\n/).map((s) => s.trim()).filter(Boolean);
  if (!paths.length) return show("files-msg", "Saisissez au moins un chemin de base Access ou de dossier.");
  try {
    const r = await api("POST", "/api/add-paths", { paths });
    files = r.files; renderFiles();
    const refused = r.refused || [];
    const typed = new Set(paths);
    $("paths").value = [...new Set(refused.map((x) => x.path).filter((p) => typed.has(p)))].join("\n");
    if (refused.length) show("files-msg", refused.map((x) => x.error).join("\n") + (r.added ? `\n(${r.added} base(s) ajoutée(s) malgré tout)` : ""));
    else show("files-msg", r.added ? "" : "Ces bases sont déjà dans la sélection.", "info");
  } catch (e) { show("files-msg", e.message); }
};
$("clear-files").onclick = async () => {
  for (const f of files.slice()) { try { await api("POST", "/api/remove-file", { path: f.path }); } catch (e) { /* gone already */ } }
  await loadFiles();
};
$("to-2").onclick = () => stage(2);

/* ---------- Étape 2 ---------- */
function processRow(name = "", description = "", color = "#888888") {
  const tr = el("tr");
  const c = el("input", { type: "color", value: color, title: "Couleur du processus" });
  const n = el("input", { type: "text", value: name, placeholder: "Nom du processus" });
  const d = el("input", { type: "text", value: description, placeholder: "Description (facultative)" });
  const rm = el("button", { className: "link", textContent: "✕", title: "Retirer ce processus" });
  rm.onclick = () => { tr.remove(); syncEnrich(); };
  n.oninput = syncEnrich;
  tr.append(el("td", {}, c), el("td", {}, n), el("td", {}, d), el("td", {}, rm));
  tr.read = () => ({ name: n.value.trim(), description: d.value.trim(), color: c.value });
  return tr;
}
function setProcesses(list) {
  $("processes").replaceChildren(...list.map((p) => processRow(...p)));
  syncEnrich();
}
function readProcesses() {
  return [...$("processes").children].map((tr) => tr.read()).filter((p) => p.name);
}
function syncEnrich() {
  const none = readProcesses().length === 0;
  $("act-enrich").disabled = none;
  if (none) $("act-enrich").checked = false;
  $("enrich-label").classList.toggle("disabled", none);
  $("enrich-label").title = none ? "L'enrichissement IA demande au moins un processus" : "";
}
$("add-process").onclick = () => { const r = processRow(); $("processes").append(r); r.querySelector("input[type=text]").focus(); syncEnrich(); };
$("reset-processes").onclick = () => setProcesses(DEFAULT_PROCESSES);
$("clear-processes").onclick = () => setProcesses([]);
$("back-1").onclick = () => stage(1);
$("run").onclick = async () => {
  const processes = readProcesses();
  const names = processes.map((p) => processKey(p.name));
  if (new Set(names).size !== names.length) return show("run-msg", "Deux processus portent le même nom.");
  show("run-msg", "");
  const body = {
    project_name: $("project-name").value.trim(),
    processes,
    actions: { detect: $("act-detect").checked, lineage: $("act-lineage").checked, enrich: $("act-enrich").checked,
               profile: $("act-profile").checked, assess: $("act-assess").checked, assess_target: $("assess-target").value },
  };
  resetProgress();
  try { await api("POST", "/api/run", body); stage(3); }
  catch (e) { show("run-msg", e.message); }
};

/* ---------- Étape 3 : événements ---------- */
// The run as the server records it (GET /api/status, "progress"): the page
// is drawn from it, so that a reload or a second tab shows the same run; the
// events only ask for it again (and move the bar at once).
let progress = null;     // the server's record of the run
let clockSkew = 0;       // server clock minus this page's, in seconds
function resetProgress() {
  finished = false; warnings = 0; runFiles = 0; runReports = {};
  progress = null;
  setPercent(0);
  $("status-line").textContent = "Démarrage…";
  $("dbs").replaceChildren(...files.map((f, i) => dbRow(f.name, i + 1)));
  $("warnings").replaceChildren();
  $("cancel").disabled = false;
  $("run-count").textContent = `0/${files.length} bases`;
  $("run-left").textContent = "";
}
function dbRow(name, index) {
  return el("div", { className: "db", id: "db-" + index },
    el("span", { className: "dot" }),
    el("div", {}, el("div", { textContent: name }), el("div", { className: "phase", textContent: "En attente" })),
    el("span", { className: "count" }));
}
function db(ev) {
  let row = $("db-" + ev.index);
  if (!row) { row = dbRow(ev.file, ev.index); $("dbs").append(row); }
  return row;
}
const DB_STATES = { waiting: ["", "En attente"], running: ["running", null], done: ["done", "Terminé"],
  partial: ["partial", "Analyse incomplète : "], failed: ["failed", "Échec : "] };
function seconds(s) {
  s = Math.max(0, Math.round(s));
  return s < 60 ? s + " s" : Math.floor(s / 60) + " min " + String(s % 60).padStart(2, "0") + " s";
}
function tick() {
  if (!progress || !progress.started_at) return;
  const now = (progress.ended_at || Date.now() / 1000 + clockSkew);
  const elapsed = now - progress.started_at;
  $("run-elapsed").textContent = "écoulé " + seconds(elapsed);
  const p = progress.percent || 0;
  $("run-left").textContent = !progress.ended_at && p >= 5 && p < 100 ? " · reste environ " + seconds(elapsed * (100 - p) / p) : "";
}
function renderProgress(p) {
  progress = p;
  const dbs = p.dbs || [], c = p.counts || {};
  const rows = dbs.map((d) => {
    const row = dbRow(d.file, d.index);
    const [cls, label] = DB_STATES[d.state] || DB_STATES.waiting;
    row.className = "db " + cls;
    row.querySelector(".phase").textContent = label == null ? (d.phase || "En cours…") : label + (d.state === "partial" || d.state === "failed" ? d.message || "" : "");
    if (d.objects != null && d.state !== "failed") row.querySelector(".count").textContent = d.objects + " objets";
    return row;
  });
  $("dbs").replaceChildren(...rows);
  const processed = (c.analysed || 0) + (c.partial || 0) + (c.failed || 0);
  const running = dbs.find((d) => d.state === "running");
  $("run-count").textContent = `${processed}/${dbs.length} bases` + (c.partial || c.failed ? ` (${c.partial || 0} incomplète(s), ${c.failed || 0} en échec)` : "");
  if (p.step || running) $("status-line").textContent = running ? `Analyse de ${running.file} (${running.index}/${dbs.length})` : p.step;
  setPercent(p.percent || 0);
  const list = [...(p.kept ? [["info", p.kept]] : []), ...(p.warnings || []).map((w) => ["", plainWarning(w)]),
    ...dbs.filter((d) => d.state === "failed").map((d) => ["err", d.file + " : " + d.message])];
  $("warnings").replaceChildren(...list.map(([cls, text]) => el("li", { className: cls, textContent: text })));
  warnings = list.length;
  runFiles = c.analysed || 0;
  tick();
}
// The scan's counters of errors, in the words of the page.
function plainWarning(w) {
  return w.replace(/(\d+) erreur\(s\) extract_schema \(non fatales\)/, "$1 élément(s) de la structure illisible(s), le reste est analysé")
    .replace(/(\d+) erreur\(s\) extract_com \(non fatales\)/, "$1 objet(s) illisible(s) (formulaires, états, macros ou code), le reste est analysé");
}
let refreshTimer = null;
function refreshSoon() { clearTimeout(refreshTimer); refreshTimer = setTimeout(refreshFromServer, 120); }
async function refreshFromServer() {
  try {
    const s = await api("GET", "/api/status");
    if (s.now) clockSkew = s.now - Date.now() / 1000;
    if (s.progress && s.progress.dbs) renderProgress(s.progress);
    return s;
  } catch (e) { return null; }
}
setInterval(tick, 1000);
function setPercent(p) {
  $("percent").textContent = (Math.round(p * 10) / 10).toLocaleString("fr-FR") + " %";
  $("bar").style.width = p + "%";
}
function warn(text, isError) {
  warnings++;
  $("warnings").append(el("li", { className: isError ? "err" : "", textContent: text }));
}
const handlers = {
  status: (e) => { $("status-line").textContent = e.message; refreshSoon(); },
  progress: (e) => setPercent(e.percent),
  scan_start: refreshSoon,
  scan_phase: refreshSoon,
  scan_warning: (e) => {
    // A report that failed: its warning names the format.
    if (e.format) runReports[e.format] = { error: e.message.replace(/^Export \w+ ?: ?/, "") };
    refreshSoon();
  },
  scan_complete: refreshSoon,
  scan_error: refreshSoon,
  enrich_start: (e) => { $("status-line").textContent = e.message; },
  enrich_complete: () => { $("status-line").textContent = "Enrichissement IA terminé."; },
  enrich_error: (e) => warn("Enrichissement IA : " + e.error, true),
  export_ready: (e) => { runReports[e.format] = { path: e.path }; },
  // An earlier project of the same name, kept under a dated name.
  project_kept: refreshSoon,
  complete: async (e) => { finished = true; const s = await refreshFromServer(); showResults(e, s && s.reports && Object.keys(s.reports).length ? s.reports : runReports); },
  cancelled: (e) => { finished = true; $("status-line").textContent = e.message; $("cancel").disabled = true;
                      warn(e.message, true); setTimeout(() => stage(2), 1800); },
  error: (e) => { finished = true; $("cancel").disabled = true; warn("Erreur : " + e.message, true);
                  $("status-line").textContent = "L'analyse a échoué."; },
};
// The event stream, read through fetch (EventSource cannot send the token
// header). The server ends it after each run; it is opened again here.
async function connect() {
  try {
    const res = await tarnwickFetch("/api/progress", { headers: { Accept: "text/event-stream" } });
    if (res.ok && res.body) {
      const reader = res.body.getReader();
      const decoder = new TextDecoder();
      let buffer = "";
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        buffer += decoder.decode(value, { stream: true });
        for (let at; (at = buffer.indexOf("\n\n")) >= 0;) {
          const block = buffer.slice(0, at);
          buffer = buffer.slice(at + 2);
          for (const line of block.split("\n")) {
            if (!line.startsWith("data: ")) continue;
            let ev;
            try { ev = JSON.parse(line.slice(6)); } catch (e) { continue; }
            (handlers[ev.type] || (() => {}))(ev);
          }
        }
      }
    }
  } catch (e) { /* server busy or gone: try again */ }
  setTimeout(connect, 1500);
}
$("cancel").onclick = async () => {
  $("cancel").disabled = true;
  const r = await api("POST", "/api/cancel");
  $("status-line").textContent = r.ok ? "Interruption demandée : l'étape en cours se termine…" : r.message;
};
// Fallback when an event was missed (stream reconnecting): the status route tells the end.
setInterval(async () => {
  if ($("stage-3").classList.contains("hidden") || finished) return;
  try {
    const s = await refreshFromServer();
    if (!s) return;
    if (!s.running && s.complete && !finished) { finished = true; showResults({ project_path: s.project_path }, s.reports); }
    if (!s.running && s.error && !finished) handlers.error({ message: s.error });
    if (!s.running && s.cancelled && !finished) handlers.cancelled({ message: "Analyse interrompue par l'utilisateur." });
  } catch (e) { /* server busy: try again */ }
}, 3000);

/* ---------- Étape 4 ---------- */
const REPORTS = [
  ["word", "Rapport d'audit", "Word (.docx)"],
  ["pptx", "Synthèse management", "PowerPoint (.pptx)"],
  ["xlsx", "Inventaire", "Excel (.xlsx)"],
];
// `reports`: what the run produced (format -> { path } or { error }); none for
// a project opened from disk, whose folder is then listed.
async function showResults(e, reports) {
  setPercent(100);
  stage(4);
  const name = (e.project_path || "").split(/[\\/]/).pop();
  $("result-title").textContent = "Analyse terminée : " + name;
  $("result-sub").textContent = "Projet enregistré dans " + (e.project_path || "");
  if (e.total_objects === undefined && progress && progress.total_objects != null) e = { ...e, total_objects: progress.total_objects };
  $("kpi-objects").textContent = e.total_objects !== undefined ? e.total_objects : "–";
  // The server's counts: a database read in part or not at all is not "analysed".
  const c = progress && progress.counts;
  $("kpi-dbs").textContent = c ? c.analysed : (runFiles || files.length);
  $("kpi-dbs-note").textContent = c && (c.partial || c.failed) ? `${c.partial} incomplète(s), ${c.failed} en échec` : "";

  $("kpi-warn").textContent = warnings;
  $("result-warnings").replaceChildren(...[...$("warnings").children].map((li) => li.cloneNode(true)));
  let rep = reports;
  if (!rep) {
    let exp = {};
    try { exp = await api("GET", "/api/exports"); } catch (err) { exp = {}; }
    rep = {};
    for (const key of Object.keys(exp)) rep[key] = { path: exp[key] };
  }
  $("reports").replaceChildren(...REPORTS.map(([key, title, kind]) => {
    const r = rep[key] || {};
    const path = r.path;
    const text = path ? path.split(/[\\/]/).pop() : r.error ? kind + " — échec : " + r.error : kind + " — non produit";
    const card = el("div", { className: "report" + (path ? "" : r.error ? " failed" : " missing") },
      el("b", { textContent: title }), el("small", { textContent: text }));
    card.dataset.format = key;
    if (path) {
      // The server picks the file by its format; the bytes come with the token header.
      const a = el("a", { href: "#", className: "download" },
        el("button", { className: "primary", textContent: "Télécharger" }));
      a.dataset.format = key;
      a.onclick = (ev) => { ev.preventDefault(); download(key, card); };
      card.append(a);
    }
    return card;
  }));
}
async function download(format, card) {
  try {
    const res = await tarnwickFetch("/api/download?report=" + encodeURIComponent(format));
    if (!res.ok) {
      let data = null;
      try { data = await res.json(); } catch (e) { data = null; }
      throw new Error((data && data.error) || ("Erreur " + res.status));
    }
    const disposition = res.headers.get("Content-Disposition") || "";
    const m = disposition.match(/filename="([^"]*)"/);
    const url = URL.createObjectURL(await res.blob());
    const a = el("a", { href: url, download: m ? m[1] : format });
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  } catch (e) {
    card.append(el("small", { className: "err", textContent: "Téléchargement impossible : " + e.message }));
  }
}
$("viewer-link").onclick = (ev) => { ev.currentTarget.href = tarnwickAddress("viewer.html?autoload=1"); };
// The viewer opened on its ranked list of what is hardest to migrate.
$("priority-link").onclick = (ev) => { ev.currentTarget.href = tarnwickAddress("viewer.html?autoload=1&priority=1"); };
$("restart").onclick = () => stage(1);
$("open-project").onclick = async () => {
  try {
    const r = await api("POST", "/api/select-twproj");
    if (r.path) showResults({ project_path: r.path }, null);
  } catch (e) {
    const path = prompt(e.message + "\n\nChemin du projet .twproj :");
    if (!path) return;
    try { const r = await api("POST", "/api/open-twproj", { path }); if (r.path) showResults({ project_path: r.path }, null); }
    catch (err) { alert(err.message); }
  }
};
$("quit").onclick = async () => {
  if (!confirm("Arrêter Tarnwick AI ?")) return;
  try { await api("POST", "/api/shutdown"); } catch (e) { /* already stopping */ }
  document.body.replaceChildren(el("main", {}, el("section", { className: "card" },
    el("h2", { textContent: "Tarnwick AI est arrêté." }), el("p", { className: "hint", textContent: "Vous pouvez fermer cet onglet." }))));
};

/* ---------- Démarrage ---------- */
// The heartbeat comes from a worker (heartbeat_worker.js), whose timers keep
// their pace while the tab is hidden; the page beats itself only when no
// worker can run.
function heartbeat() { tarnwickFetch("/api/heartbeat", { method: "POST" }).catch(() => {}); }
function beatFromThePage() { heartbeat(); setInterval(heartbeat, 10000); }
try {
  const worker = new Worker("heartbeat_worker.js");
  worker.onerror = () => { worker.terminate(); beatFromThePage(); };
  worker.postMessage({ token: TARNWICK_TOKEN });  // the worker has no session storage
} catch (e) { beatFromThePage(); }
setProcesses(DEFAULT_PROCESSES);
stage(1);
connect();
(async () => {
  await loadFiles();
  // A reload or another tab: the run as the server has it.
  const s = await refreshFromServer();
  if (!s) return;
  if (s.running) { stage(3); if (s.progress) renderProgress(s.progress); }
  else if (s.complete && s.project_path) showResults({ project_path: s.project_path }, s.reports);
})();
