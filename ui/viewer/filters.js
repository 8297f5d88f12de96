// The sidebar: filters, legend and search.
'use strict';

function buildFilters() {
  const counts = {}; for (const o of objects.values()) counts[o.kind] = (counts[o.kind] || 0) + 1;
  $('kind-filters').innerHTML = KINDS.map(k => `<label class="check"><input type="checkbox" data-kind="${k}" ${hidden.kinds.has(k) ? '' : 'checked'}> ${KIND_LABELS[k]}<span class="count">${counts[k] || 0}</span></label>`).join('');
  $('source-filters').innerHTML = [...sources.values()].map(s => `<label class="check"><input type="checkbox" data-source="${esc(s.id)}" checked> <span class="objlink" data-db="${esc(s.id)}" tabindex="0">${esc(s.name)}</span><span class="count">${esc(s.n)}</span></label>` +
    (s.status !== 'ok' ? `<div class="src-state st-${esc(sourceState(s).cls)}" data-source-state="${esc(s.id)}"><b>${esc(sourceState(s).short)}</b> : ${esc(sourceState(s).text)}</div>` : '')).join('') || '<span class="muted">Aucune</span>';
  $('source-filters').querySelectorAll('[data-db]').forEach(a => a.onclick = (ev) => { ev.preventDefault(); go({ mode: 'db', source: Number(a.dataset.db) }); });
  $('edge-filters').innerHTML = EDGE_KINDS.map(k => `<label class="check"><input type="checkbox" data-edge="${k}" checked> <span class="swatch" style="background:${EDGE_COLORS[k]}"></span> ${EDGE_LABELS[k]}</label>`).join('');
  $('migration-box').style.display = mig ? 'block' : 'none';
  if (mig) {
    $('color-mode').innerHTML = '<option value="process">Process</option><option value="grade">Note de migration (la pire)</option><option value="hours">Heures de migration</option>';
    $('color-mode').value = colorMode;
    $('mig-target').innerHTML = mig.targets.map(t => `<option value="${esc(t)}">${esc(t)}</option>`).join('');
    $('mig-target').value = mig.target;
    $('mig-target').parentElement.style.display = mig.targets.length > 1 ? 'block' : 'none';
    $('rule-filter').innerHTML = '<option value="">Toutes les règles</option>' + mig.rules.map(r => `<option value="${esc(r.id)}">${esc(r.title)} (${esc(r.n)})</option>`).join('');
    if (!mig.ruleObjects.has(ruleFilter)) ruleFilter = '';
    $('rule-filter').value = ruleFilter;
  } else { colorMode = 'process'; ruleFilter = ''; }
  buildLegend();
}
function buildLegend() {
  let html = KINDS.map(k => `<span>${shapeGlyph(k)} ${KIND_LABEL_ONE[k]}</span>`).join('') + '<br>';
  if (colorMode === 'hours') html += 'Heures de migration : ' + [1, 2, 3, 4, 5].map(g => `<span><span class="swatch" style="background:${GRADE_COLORS[g]}"></span> ${g === 1 ? 'peu' : g === 5 ? 'le plus' : ''}</span>`).join('') + `<span><span class="swatch" style="background:${NOT_ASSESSED_COLOR}"></span> non évalué</span>`;
  else if (colorMode === 'grade') html += 'Note de migration : ' + [1, 2, 3, 4, 5].map(g => `<span><span class="swatch" style="background:${GRADE_COLORS[g]}"></span> ${g}</span>`).join('') + `<span><span class="swatch" style="background:${NOT_ASSESSED_COLOR}"></span> non évalué</span>`;
  else html += '<span class="muted">Couleur = process (gris : aucun)</span>';
  if (view.mode === 'overview') html = (colorMode === 'grade' ? 'Couleur = note de migration de l\'objet le plus difficile' : colorMode === 'hours' ? 'Couleur = heures de migration de la base' : 'Couleur = part des objets affectés à un process') + '<br><span class="muted">Taille = nombre d\'objets &middot; clic : graphe de la base</span>' +
    (estate ? '<br>Cadre = famille (copies et versions) &middot; flèche = liaison de la base frontale vers sa source : ' +
      ['resolved', 'stale_path', 'missing', 'external'].map(s => `<span><span class="swatch" style="background:${LINK_STATUS_COLORS[s]}"></span> ${LINK_STATUS_LABELS[s]}</span>`).join('') : '');
  $('legend').innerHTML = html;
}
function shapeGlyph(k) { return { table: '&#9645;', query: '&#9671;', form: '&#9633;', report: '&#11041;', macro: '&#9651;', module: '&#9711;' }[k]; }
function applyFilters() {
  if (!cy || view.mode === 'overview') return;
  const q = $('search').value.trim().toLowerCase();
  const onlyLinked = $('only-linked').checked;
  const ruleSet = ruleFilter && mig ? (mig.ruleObjects.get(ruleFilter) || new Set()) : null;
  const active = q || onlyLinked || ruleSet || hidden.kinds.size || hidden.sources.size || hidden.edges.size;
  const off = cy.elements('.off');
  if (!active && off.empty()) return;
  // Hidden elements carry the class "off"; collections change in one call each.
  cy.batch(() => {
    off.removeClass('off');
    if (!active) return;
    const hide = [];
    if (hidden.edges.size) cy.edges().forEach(e => { if (hidden.edges.has(e.data('kind'))) hide.push(e); });
    const keep = view.mode === 'focus' ? view.id : null;
    cy.nodes('[oid]').forEach(n => {
      const oid = n.data('oid');
      if (oid === keep) return;
      const o = objects.get(oid);
      if (!o) return;
      let show = !hidden.kinds.has(o.kind) && !hidden.sources.has(String(o.source_id));
      if (show && q && view.mode !== 'focus') show = o.name.toLowerCase().includes(q);
      if (show && ruleSet) show = ruleSet.has(oid);
      if (show && onlyLinked) show = n.connectedEdges().some(e => !hidden.edges.has(e.data('kind')));
      if (!show) hide.push(n);
    });
    cy.collection(hide).addClass('off');
  });
  // A box whose objects are all hidden goes too.
  const shown = new Set();
  cy.nodes('[oid]').forEach(n => { if (!n.hasClass('off') && n.data('box')) shown.add(n.data('box')); });
  const empty = cy.nodes('.box').filter(b => !shown.has(b.id()));
  if (empty.nonempty()) cy.batch(() => empty.addClass('off'));
}
// Search: a list of matching objects (a click focuses on one); on an object
// graph the non-matching nodes are hidden as well.
function runSearch() {
  const t0 = performance.now();
  const q = $('search').value.trim().toLowerCase();
  const box = $('search-results');
  if (q.length < 2) box.innerHTML = '';
  else {
    const starts = [], inside = []; let total = 0;
    for (const e of searchIndex) {
      const at = e.key.indexOf(q);
      if (at < 0) continue;
      total++;
      if (at === 0) { if (starts.length < SEARCH_LIMIT) starts.push(e.id); }
      else if (inside.length < SEARCH_LIMIT) inside.push(e.id);
    }
    const ids = starts.concat(inside).slice(0, SEARCH_LIMIT);
    box.innerHTML = ids.length ? ids.map(id => { const o = objects.get(id); return `<div class="hit" data-oid="${esc(id)}"><span class="kind">${esc(KIND_LABEL_ONE[o.kind])}</span>${esc(o.name)} <span class="muted">${esc(o.source || '')}</span></div>`; }).join('') +
      (total > ids.length ? `<div class="muted">${total - ids.length} autres résultats</div>` : '') : '<div class="muted">Aucun objet.</div>';
    box.querySelectorAll('.hit').forEach(h => {
      h.tabIndex = 0; h.setAttribute('role', 'button');
      h.onclick = () => go({ mode: 'focus', id: Number(h.dataset.oid), depth: DEFAULT_DEPTH });
      h.onkeydown = (ev) => {
        if (ev.key === 'Enter' || ev.key === ' ') { ev.preventDefault(); h.onclick(); }
        else if (ev.key === 'ArrowDown' && h.nextElementSibling && h.nextElementSibling.classList.contains('hit')) { ev.preventDefault(); h.nextElementSibling.focus(); }
        else if (ev.key === 'ArrowUp') { ev.preventDefault(); (h.previousElementSibling || $('search')).focus(); }
      };
    });
  }
  applyFilters();
  window.viewerTimings.recherche = performance.now() - t0;
  document.body.dataset.searched = q;
}
