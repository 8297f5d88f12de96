// Start of the page: the worker, the surface, the wiring of the controls.
'use strict';

async function boot() {
  try {
    await startWorker();
  } catch (e) { setStatus('Erreur : sql.js introuvable (ui/vendor/)'); return; }
  wireUi();
  // The drawing surface is made while nothing else runs.
  newCy(false);
  pointerEvents();
  watchSize();
  wireKeys();
  await warmUp();
  setStatus('Prêt');
  if (served && new URLSearchParams(location.search).get('autoload') === '1') {
    $('drop').style.display = 'none';
    setStatus('Téléchargement du projet...');
    try {
      const info = await tarnwickFetch('/twproj-info').then(r => r.json()).catch(() => ({}));
      const r = await tarnwickFetch('/twproj');
      if (!r.ok) throw new Error('HTTP ' + r.status);
      const buf = new Uint8Array(await r.arrayBuffer());
      window.viewerTimings.telechargement = performance.now();
      openProject(buf, info.name || 'projet.twproj');
    } catch (e) { setStatus('Erreur de chargement : ' + e.message); $('drop').style.display = 'flex'; }
  }
}

// The first placing and painting of each kind of element compiles most of
// Cytoscape's and the page's code for it, a long pause on a slow machine: it
// is done once at start, on a few elements out of sight, rather than when
// the project arrives.
async function warmUp() {
  const box = $('cy');
  box.style.visibility = 'hidden'; $('paint').style.visibility = 'hidden';
  const els = [
    { group: 'nodes', classes: 'db', data: { id: 'w1', db: 1, label: 'Base\n10 objets', color: '#e4e7eb', shape: 'ellipse', size: 90 }, position: { x: 0, y: 0 } },
    { group: 'nodes', classes: 'db ext', data: { id: 'w2', db: 2, label: 'Autre\n(hors projet)', color: '#fff', shape: 'ellipse', size: 50 }, position: { x: 300, y: 0 } },
    { group: 'nodes', classes: 'box', data: { id: 'wb', label: 'Process', w: 700, h: 120 }, position: { x: 200, y: 200 } },
    ...KINDS.map((k, i) => ({ group: 'nodes', classes: i ? '' : 'focus', data: { id: 'wo' + i, oid: -1 - i, box: 'wb', label: k + '_objet', shape: KIND_SHAPES[k], color: i % 2 ? NO_PROCESS_COLOR : '#4a90e2' }, position: { x: i * 120, y: 200 } })),
    { group: 'nodes', classes: 'external', data: { id: 'wx', label: 'C:\\fichier.xlsx', shape: 'tag', color: '#fff' }, position: { x: 700, y: 200 } },
    { group: 'edges', classes: 'dblink', data: { id: 'we1', source: 'w1', target: 'w2', kind: 'link', label: '', color: '#1f3a5f', width: 3 } },
    ...EDGE_KINDS.map((k, i) => ({ group: 'edges', data: { id: 'we' + k, source: 'wo' + i, target: 'wo' + (i + 1), kind: k, label: k, color: EDGE_COLORS[k] } })),
    { group: 'edges', data: { id: 'wex', source: 'wo5', target: 'wx', kind: 'lineage', label: '', color: EDGE_COLORS.lineage } },
  ];
  cy.add(els);
  cy.fit(undefined, 20);
  await nextFrame(); await nextFrame();
  cy.elements().remove();
  await nextFrame();
  box.style.visibility = ''; $('paint').style.visibility = '';
}

// Durations of the loading steps (ms), for the benchmark and diagnostics.
window.viewerTimings = {};

// ----- wiring
function wireUi() {
  document.querySelectorAll('.tabs button').forEach(b => b.onclick = () => {
    document.querySelectorAll('.tabs button').forEach(x => x.classList.toggle('active', x === b));
    document.querySelectorAll('.tab').forEach(t => t.classList.toggle('active', t.id === b.dataset.tab));
    if (b.dataset.tab === 'tab-graph' && cy) cy.elements().removeClass('faded');
  });
  $('kind-filters').onchange = $('source-filters').onchange = $('edge-filters').onchange = (ev) => {
    const c = ev.target; if (!c.dataset) return;
    const [set, key] = c.dataset.kind ? [hidden.kinds, c.dataset.kind] : c.dataset.source ? [hidden.sources, c.dataset.source] : [hidden.edges, c.dataset.edge];
    if (c.checked) set.delete(key); else set.add(key);
    applyFilters();
  };
  let searchTimer = null;
  $('search').oninput = () => { clearTimeout(searchTimer); searchTimer = setTimeout(runSearch, 200); };
  $('color-mode').onchange = () => { colorMode = $('color-mode').value; buildLegend(); refreshColors(); };
  $('mig-target').onchange = () => { selectTarget(mig, $('mig-target').value); buildFilters(); refreshColors(); applyFilters(); if (selectedId != null) showObject(selectedId); };
  $('rule-filter').onchange = () => { ruleFilter = $('rule-filter').value; if (view.mode === 'overview') renderOverview(); else applyFilters(); };
  $('only-linked').onchange = applyFilters;
  $('relayout').onclick = relayout;
  $('priority-btn').onclick = showPriority;
  $('new-proc-btn').onclick = createProcess;
  const drop = $('drop');
  const load = (file) => file.arrayBuffer().then(b => openProject(new Uint8Array(b), file.name));
  drop.addEventListener('dragover', () => drop.classList.add('over'));
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  // A project dropped anywhere on the page opens (read-only in file mode).
  document.addEventListener('dragover', e => e.preventDefault());
  document.addEventListener('drop', e => {
    e.preventDefault(); drop.classList.remove('over');
    if (e.dataTransfer && e.dataTransfer.files[0]) load(e.dataTransfer.files[0]);
  });
  $('file-input').onchange = e => { if (e.target.files[0]) load(e.target.files[0]); };
  $('file-open').onchange = e => { if (e.target.files[0]) load(e.target.files[0]); e.target.value = ''; };
  if (!served) $('open-file').style.display = 'inline-block';
}

boot();
