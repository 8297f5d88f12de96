// The side panel: an object's details, what uses it and the impact of its
// removal, the ranked list of what to migrate first.
'use strict';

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

// ----- object panel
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
