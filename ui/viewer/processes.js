// Processes: the tab that lists them and the edits sent to the server.
'use strict';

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

// ----- process tab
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
