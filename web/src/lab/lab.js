// The workstation's pages: each asks the server's JSON API and shows what it answers; the
// server owns runs and data, and every method (checker, analysis, comparison) runs there.
'use strict';

const $ = (id) => document.getElementById(id);
const page = document.body.dataset.page;
const params = new URLSearchParams(location.search);

function say(text, kind = '') {
  $('message').textContent = text;
  $('message').className = kind;
}

function fixed(v, d) {
  return v === null || v === undefined || Number.isNaN(v) ? '–' : Number(v).toFixed(d);
}

function who() {
  return localStorage.getItem('zeb-who') || '';
}

async function get(path) {
  const res = await fetch(path, { cache: 'no-store' });
  const body = await res.json().catch(() => ({ error: `${res.status} ${res.statusText}` }));
  if (!res.ok) throw new Error(body.error || res.statusText);
  return body;
}

// Every change is a POST of form fields, with the name of whoever makes it.
async function post(path, fields = {}, body = null) {
  const form = new URLSearchParams({ who: who(), ...fields });
  const res = body === null
    ? await fetch(path, { method: 'POST', body: form })
    : await fetch(`${path}?${form}`, { method: 'POST', body, headers: { 'Content-Type': 'text/csv' } });
  const answer = await res.json().catch(() => ({ error: `${res.status} ${res.statusText}` }));
  if (!res.ok) throw new Error(answer.error || res.statusText);
  return answer;
}

function cell(tr, text) {
  const td = document.createElement('td');
  if (text instanceof Node) td.appendChild(text);
  else td.textContent = text;
  tr.appendChild(td);
  return td;
}

function link(text, href) {
  const a = document.createElement('a');
  a.textContent = text;
  a.href = href;
  return a;
}

function button(text, onclick) {
  const b = document.createElement('button');
  b.textContent = text;
  b.onclick = onclick;
  return b;
}

function navigation() {
  const pages = [['run', 'index.html', 'Run'], ['programs', 'programs.html', 'Programs'],
    ['history', 'history.html', 'History'], ['evaluate', 'evaluate.html', 'Evaluate'],
    ['compare', 'compare.html', 'Compare'], ['calibrate', 'calibrate.html', 'Calibrate']];
  const nav = document.querySelector('nav');
  for (const [name, href, text] of pages) {
    const a = link(text, href);
    if (name === page) a.className = 'here';
    nav.appendChild(a);
  }
  const span = document.createElement('span');
  span.className = 'who';
  span.textContent = 'You: ';
  const input = document.createElement('input');
  input.id = 'who';
  input.value = who();
  input.placeholder = 'your name';
  input.onchange = () => localStorage.setItem('zeb-who', input.value.trim());
  span.appendChild(input);
  nav.appendChild(span);
  offerLogin(span);
}

// A browser on another machine changes nothing until it gives the workstation's token once (the
// server then gives it the session cookie); on this machine the page has the cookie already.
async function offerLogin(where) {
  const state = await get('/api/state').catch(() => null);
  if (!state || state.may_change) return;
  const token = document.createElement('input');
  token.type = 'password';
  token.placeholder = 'token, to change things';
  token.onchange = async () => {
    try {
      await post('/api/login', { token: token.value.trim() });
      token.remove();
      say('Logged in: this browser may change things now.', 'ok');
    } catch (e) { say(e.message, 'error'); }
  };
  where.appendChild(token);
}

function chartWidth() {
  return Math.max(480, Math.min(1400, document.body.clientWidth - 60));
}

// A line through points in the order they come, for curves that go back and forth along x
// (dT against T1 on heating and cooling).
function inOrder(u, seriesIdx) {
  const [xs, ys] = u.data[seriesIdx];
  const stroke = new Path2D();
  let moved = false;
  for (let i = 0; i < xs.length; i++) {
    if (xs[i] === null || ys[i] === null) { moved = false; continue; }
    const x = u.valToPos(xs[i], 'x', true), y = u.valToPos(ys[i], 'y', true);
    if (moved) stroke.lineTo(x, y); else stroke.moveTo(x, y);
    moved = true;
  }
  return { stroke, fill: null, clip: null, band: null, gaps: null, flags: 0 };
}

// A run's rows as columns of numbers, from the server's binary form (see /api/runs/N/rows.bin):
// null where the CSV has an empty cell, as uPlot wants gaps.
async function getRows(id) {
  const res = await fetch(`/api/runs/${id}/rows.bin`, { cache: 'no-store' });
  if (!res.ok) throw new Error(`run ${id}: ${res.status} ${res.statusText}`);
  const buf = await res.arrayBuffer();
  const n = new DataView(buf).getUint32(0, true);
  const out = {};
  ['t', 'T1', 'T2', 'dT', 'sp', 'heater'].forEach((name, k) => {
    const col = new Float64Array(buf.slice(4 + k * n * 8, 4 + (k + 1) * n * 8));
    out[name] = Array.from(col, (v) => (Number.isNaN(v) ? null : v));
  });
  return out;
}

const COLOURS = ['#d62728', '#1f77b4', '#2ca02c', '#9467bd', '#ff7f0e', '#8c564b', '#17becf'];

// ---- Run -------------------------------------------------------------------------------------
let chosenPort = '';

async function showBoards(probe) {
  const boards = await get(`/api/boards${probe ? '?probe=1' : ''}`);
  const body = $('boards').querySelector('tbody');
  body.textContent = '';
  if (!chosenPort && boards.length) chosenPort = boards[0].port;
  for (const b of boards) {
    const tr = document.createElement('tr');
    const radio = document.createElement('input');
    radio.type = 'radio';
    radio.name = 'board';
    radio.checked = b.port === chosenPort;
    radio.onchange = () => { chosenPort = b.port; };
    cell(tr, radio);
    cell(tr, b.port);
    cell(tr, b.simulated ? `simulated board (${b.sample}, ${b.speed}× real time)` : b.identity || '?');
    cell(tr, b.usb_serial);
    cell(tr, b.tempslope === null ? '–' : `${fixed(b.tempslope, 5)} / ${fixed(b.tempzero, 3)}`);
    cell(tr, b.busy ? 'running' : b.problem || 'free');
    body.appendChild(tr);
  }
  if (!boards.length) say('No board found: plug one in, or start a simulated board.');
}

async function showRunState() {
  const s = await get('/api/state');
  const r = s.run;
  $('stop').disabled = !r.active;
  $('start').disabled = r.active;
  $('run-state').textContent = r.active
    ? `Run ${r.run} on ${r.port}: ${r.phase}, ${r.rows} rows`
    : r.run ? `Last run ${r.run}: ${r.end}${r.problem ? ` (${r.problem})` : ''}` : 'No run yet.';
  document.body.dataset.run = String(r.run);
  document.body.dataset.active = String(r.active);
}

async function runPage() {
  const programs = await get('/api/programs');
  for (const p of programs) {
    const o = document.createElement('option');
    o.value = p.name;
    o.textContent = `${p.name} (version ${p.version})`;
    o.dataset.text = p.text;
    $('program').appendChild(o);
  }
  if (!programs.length) say('The library has no program yet: write one on the Programs page.');
  $('operator').value = who();
  $('probe').onclick = () => showBoards(true).catch((e) => say(e.message, 'error'));
  $('add-sim').onclick = async () => {
    try {
      const b = await post('/api/boards/simulated', { speed: $('sim-speed').value, sample: $('sim-sample').value });
      chosenPort = b.port;
      say(`Simulated board started at ${b.port}.`, 'ok');
      await showBoards(false);
    } catch (e) { say(e.message, 'error'); }
  };
  $('start').onclick = async () => {
    const opt = $('program').selectedOptions[0];
    if (!opt) { say('Choose a program.', 'error'); return; }
    try {
      const r = await post('/api/run/start', {
        port: chosenPort, program_name: opt.value, program_text: opt.dataset.text,
        sample: $('sample').value, mass_mg: $('mass').value, crucible: $('crucible').value,
        atmosphere: $('atmosphere').value, operator: $('operator').value, note: $('note').value,
      });
      say(`Run ${r.run} started.`, 'ok');
    } catch (e) { say(e.message, 'error'); }
    showRunState();
  };
  $('stop').onclick = async () => {
    if (!confirm('Stop the run? The board gets STOP and POWER 0: the program ends and the heater goes off.')) return;
    try {
      await post('/api/run/stop', { confirm: 'yes' });
      say('Stopping: STOP and POWER 0 sent.', 'ok');
    } catch (e) { say(e.message, 'error'); }
    showRunState();
  };
  await showBoards(false);
  await showRunState();
  setInterval(() => showRunState().catch(() => {}), 1000);
}

// ---- Programs ---------------------------------------------------------------------------------
let planChart = null;
let checkTimer = null;

async function checkProgram() {
  const r = await post('/api/programs/check', { name: $('name').value, text: $('text').value });
  const div = $('check');
  div.textContent = '';
  for (const e of r.errors) div.appendChild(Object.assign(document.createElement('div'), { className: 'error', textContent: e }));
  for (const w of r.warnings) div.appendChild(Object.assign(document.createElement('div'), { className: 'warning', textContent: w }));
  if (r.ok && !r.warnings.length) div.appendChild(Object.assign(document.createElement('div'), { className: 'ok', textContent: 'No errors, no warnings.' }));
  document.body.dataset.checked = r.ok ? 'ok' : 'errors';
  if (!r.plan) return;
  const data = [r.plan.t.map((t) => t / 60), r.plan.sp];
  if (!planChart) {
    planChart = new uPlot({
      title: 'Set-point the program asks for', width: Math.min(800, chartWidth()), height: 300,
      scales: { x: { time: false } }, axes: [{ label: 'time (min)' }, { label: '°C' }],
      series: [{ label: 'min' }, { label: 'set-point', stroke: '#555', width: 2 }],
    }, data, $('plan'));
  } else planChart.setData(data);
}

async function showPrograms() {
  const body = $('programs').querySelector('tbody');
  body.textContent = '';
  for (const p of await get('/api/programs')) {
    const tr = document.createElement('tr');
    cell(tr, p.name);
    cell(tr, String(p.version));
    cell(tr, p.who);
    cell(tr, p.at);
    const td = cell(tr, button('Open', () => { $('name').value = p.name; $('text').value = p.text; checkProgram(); }));
    td.appendChild(button('Delete', async () => {
      const reason = prompt(`Delete the program '${p.name}' and its versions? Say why:`);
      if (!reason) return;
      try { await post('/api/programs/delete', { name: p.name, reason, confirm: 'yes' }); } catch (e) { say(e.message, 'error'); }
      showPrograms();
    }));
    body.appendChild(tr);
  }
}

async function programsPage() {
  $('text').oninput = () => { clearTimeout(checkTimer); checkTimer = setTimeout(() => checkProgram().catch((e) => say(e.message, 'error')), 150); };
  $('save').onclick = async () => {
    try {
      const r = await post('/api/programs/save', { name: $('name').value, text: $('text').value });
      say(`Saved '${$('name').value}' as version ${r.version}.`, 'ok');
      showPrograms();
    } catch (e) { say(e.message, 'error'); }
  };
  $('export').onclick = () => {
    const a = link('', URL.createObjectURL(new Blob([$('text').value], { type: 'text/plain' })));
    a.download = $('name').value || 'program.zeb';
    a.click();
  };
  $('import').onchange = async () => {
    const f = $('import').files[0];
    if (!f) return;
    $('name').value = f.name;
    $('text').value = await f.text();
    checkProgram();
  };
  await showPrograms();
  await checkProgram();
}

// ---- History ----------------------------------------------------------------------------------
async function showRuns() {
  const q = new URLSearchParams();
  for (const k of ['sample', 'operator', 'program', 'board', 'from', 'to']) if ($(`f-${k}`).value) q.set(k, $(`f-${k}`).value);
  const runs = await get(`/api/runs?${q}`);
  const body = $('runs').querySelector('tbody');
  body.textContent = '';
  for (const r of runs) {
    const tr = document.createElement('tr');
    const tick = document.createElement('input');
    tick.type = 'checkbox';
    tick.value = r.id;
    tick.onchange = () => { $('compare').disabled = body.querySelectorAll('input:checked').length < 1; };
    cell(tr, tick);
    cell(tr, link(String(r.id), `evaluate.html?run=${r.id}`));
    cell(tr, r.started);
    cell(tr, r.sample);
    cell(tr, fixed(r.mass_mg, 2));
    cell(tr, r.operator);
    cell(tr, r.program);
    cell(tr, r.board);
    cell(tr, String(r.rows));
    cell(tr, r.state === 'ended' ? r.end_reason : r.state);
    cell(tr, String(r.evaluations));
    const td = cell(tr, link('CSV', `/api/runs/${r.id}/csv`));
    td.appendChild(document.createTextNode(' · '));
    td.appendChild(link('Report', `report.html?run=${r.id}`));
    td.appendChild(document.createTextNode(' '));
    td.appendChild(button('Delete', async () => {
      const reason = prompt(`Delete run ${r.id} (${r.sample})? It leaves the history; a record of who deleted it, when and why is kept. Say why:`);
      if (!reason) return;
      try { await post(`/api/runs/${r.id}/delete`, { reason, confirm: 'yes' }); say(`Run ${r.id} deleted.`, 'ok'); } catch (e) { say(e.message, 'error'); }
      showRuns();
    }));
    body.appendChild(tr);
  }
  document.body.dataset.runs = String(runs.length);
  if (!runs.length) say('No run matches.');
}

async function historyPage() {
  for (const id of ['f-sample', 'f-operator', 'f-program', 'f-board']) $(id).onkeydown = (e) => { if (e.key === 'Enter') showRuns(); };
  $('search').onclick = () => showRuns().catch((e) => say(e.message, 'error'));
  $('compare').onclick = () => {
    const ids = [...$('runs').querySelectorAll('tbody input:checked')].map((c) => c.value);
    location.href = `compare.html?ids=${ids.join(',')}`;
  };
  $('import').onchange = async () => {
    const f = $('import').files[0];
    if (!f) return;
    try {
      const r = await post('/api/runs/import', { name: f.name }, await f.text());
      say(`Imported ${f.name} as run ${r.run}.`, 'ok');
    } catch (e) { say(`${f.name}: ${e.message}`, 'error'); }
    $('import').value = '';
    showRuns();
  };
  await showRuns();
}

// ---- Evaluate ---------------------------------------------------------------------------------
let evalChart = null, rows = null, runId = 0, limits = [null, null], evalTimer = null;

function evalQuery() {
  const q = new URLSearchParams({ baseline: $('baseline').value });
  if ($('threshold').value) q.set('threshold', $('threshold').value);
  if ($('from').value && $('to').value) { q.set('from', $('from').value); q.set('to', $('to').value); }
  return q;
}

function showPeaks(table, peaks, full) {
  const body = table.querySelector('tbody');
  body.textContent = '';
  peaks.forEach((p, i) => {
    const tr = document.createElement('tr');
    cell(tr, String(i + 1));
    cell(tr, p.endothermic ? 'endothermic' : 'exothermic');
    if (full) cell(tr, p.cooling ? 'cooling' : 'heating');
    cell(tr, p.onset === null ? 'not found' : fixed(p.onset, 2));
    cell(tr, fixed(p.peak, 2));
    if (full) cell(tr, fixed(p.height, 3));
    cell(tr, fixed(p.area, 2));
    cell(tr, fixed(p.heat_J_g, 2));
    if (full) cell(tr, p.baseline);
    body.appendChild(tr);
  });
}

async function evaluateNow() {
  const a = await get(`/api/runs/${runId}/evaluate?${evalQuery()}`);
  showPeaks($('peaks'), a.peaks, true);
  $('no-peaks').hidden = a.peaks.length > 0;
  document.body.dataset.onset = a.peaks.length && a.peaks[0].onset !== null ? String(a.peaks[0].onset) : '';
  document.body.dataset.evaluated = String(Number(document.body.dataset.evaluated || 0) + 1);
}

function scheduleEvaluation() {
  clearTimeout(evalTimer);
  evalTimer = setTimeout(() => evaluateNow().catch((e) => say(e.message, 'error')), 60);
}

async function showVersions() {
  const body = $('versions').querySelector('tbody');
  body.textContent = '';
  const versions = await get(`/api/runs/${runId}/evaluations`);
  for (const v of versions) {
    const tr = document.createElement('tr');
    cell(tr, String(v.version));
    cell(tr, v.who);
    cell(tr, v.at);
    const s = v.settings;
    cell(tr, `${s.from === null ? 'no limits' : `${s.from}–${s.to} °C`}, baseline ${s.baseline}${s.threshold === null ? '' : `, threshold ${s.threshold} K`}`);
    cell(tr, v.results.peaks.map((p) => fixed(p.onset, 2)).join(', '));
    body.appendChild(tr);
  }
  document.body.dataset.versions = String(versions.length);
}

// The limits are set by dragging across the plot: the evaluation follows the pointer.
function dragLimits(u) {
  let from = null;
  const toT = (e) => u.posToVal(e.clientX - u.over.getBoundingClientRect().left, 'x');
  const onT1 = () => $('axis').value === 'T1';
  u.over.addEventListener('mousedown', (e) => { if (onT1()) from = toT(e); });
  u.over.addEventListener('mousemove', (e) => {
    if (from === null) return;
    const to = toT(e);
    limits = [Math.min(from, to), Math.max(from, to)];
    $('from').value = limits[0].toFixed(2);
    $('to').value = limits[1].toFixed(2);
    u.redraw(false);
    scheduleEvaluation();
  });
  window.addEventListener('mouseup', () => { from = null; });
}

function drawLimits(u) {
  const lo = Number($('from').value), hi = Number($('to').value);
  if ($('axis').value !== 'T1' || !$('from').value || !$('to').value) return;
  const ctx = u.ctx;
  ctx.save();
  ctx.fillStyle = 'rgba(255, 200, 80, 0.25)';
  const x0 = u.valToPos(lo, 'x', true), x1 = u.valToPos(hi, 'x', true);
  ctx.fillRect(x0, u.bbox.top, x1 - x0, u.bbox.height);
  ctx.restore();
}

function evalPlot() {
  const onT1 = $('axis').value === 'T1';
  if (evalChart) evalChart.destroy();
  const x = onT1 ? rows.T1 : rows.t.map((t) => t / 60);
  evalChart = new uPlot({
    mode: 2, title: onT1 ? 'dT against T1' : 'dT against time', width: chartWidth(), height: 460,
    scales: { x: { time: false } }, axes: [{ label: onT1 ? 'T1 (°C)' : 'time (min)' }, { label: 'dT (K)' }],
    legend: { show: false }, cursor: { drag: { x: false, y: false, setScale: false } },
    hooks: { draw: [drawLimits] },
    series: [{}, { label: 'dT', stroke: '#2ca02c', width: 1.3, paths: inOrder, points: { show: false } }],
  }, [null, [x, rows.dT]], $('plot'));
  dragLimits(evalChart);
}

async function evaluatePage() {
  runId = Number(params.get('run'));
  if (!runId) { say('Open a run from the History page.'); return; }
  const run = await get(`/api/runs/${runId}`);
  $('run-title').textContent = `Run ${run.id}: ${run.sample || 'no sample named'}, ${run.program}, started ${run.started}, ${run.rows} rows, ${run.state === 'ended' ? run.end_reason : run.state}`;
  $('report').href = `report.html?run=${runId}`;
  $('csv').href = `/api/runs/${runId}/csv`;
  rows = await getRows(runId);
  evalPlot();
  // When the curve stood on the page, for the benchmark of opening a long run.
  document.body.dataset.drawnMs = String(Math.round(performance.now()));
  $('axis').onchange = evalPlot;
  for (const id of ['baseline', 'threshold', 'from', 'to']) $(id).onchange = () => { evalChart.redraw(false); scheduleEvaluation(); };
  $('clear-limits').onclick = () => { $('from').value = ''; $('to').value = ''; evalChart.redraw(false); scheduleEvaluation(); };
  $('zoom').onclick = () => { if ($('from').value && $('to').value) evalChart.setScale('x', { min: Number($('from').value) - 5, max: Number($('to').value) + 5 }); };
  $('unzoom').onclick = evalPlot;
  $('save').onclick = async () => {
    if (!who()) { say('Say who you are (top right) before saving: the evaluation is signed with it.', 'error'); return; }
    try {
      const r = await post(`/api/runs/${runId}/evaluations`, Object.fromEntries(evalQuery()));
      say(`Saved as version ${r.version}, by ${who()}.`, 'ok');
      showVersions();
    } catch (e) { say(e.message, 'error'); }
  };
  await evaluateNow();
  await showVersions();
  document.body.dataset.ready = 'yes';
}

// ---- Compare ----------------------------------------------------------------------------------
async function showComparison() {
  const ids = $('ids').value.split(',').map((s) => s.trim()).filter(Boolean);
  if (!ids.length) return;
  const cmp = await get(`/api/compare?ids=${ids.join(',')}`);
  const series = [{}], data = [null];
  const onT1 = $('x').value === 'T1', perMass = $('y').value === 'dTm';
  for (const [i, r] of cmp.runs.entries()) {
    const run = await get(`/api/runs/${r.id}`);
    const rw = await getRows(r.id);
    const m = run.mass_mg;
    if (perMass && !(m > 0)) { say(`Run ${r.id} has no mass: it cannot be shown per mass.`, 'error'); return; }
    data.push([onT1 ? rw.T1 : rw.t.map((t) => t / 60), perMass ? rw.dT.map((v) => (v === null ? null : v / m)) : rw.dT]);
    series.push({ label: `run ${r.id} ${run.sample}`, stroke: COLOURS[i % COLOURS.length], width: 1.3, paths: inOrder, points: { show: false } });
  }
  $('plot').textContent = '';
  new uPlot({
    mode: 2, title: 'Runs compared', width: chartWidth(), height: 460, scales: { x: { time: false } },
    axes: [{ label: onT1 ? 'T1 (°C)' : 'time (min)' }, { label: perMass ? 'dT / mass (K/mg)' : 'dT (K)' }],
    series,
  }, data, $('plot'));
  const body = $('table').querySelector('tbody');
  body.textContent = '';
  for (const r of cmp.runs) {
    const tr = document.createElement('tr');
    const p = r.main_peak >= 0 ? r.peaks[r.main_peak] : null;
    cell(tr, String(r.id));
    cell(tr, r.sample);
    cell(tr, fixed(r.rate, 2));
    cell(tr, p ? fixed(p.onset, 2) : '–');
    cell(tr, p ? fixed(p.peak, 2) : '–');
    cell(tr, p ? fixed(p.area, 2) : '–');
    body.appendChild(tr);
  }
  const k = cmp.kissinger;
  $('kissinger').textContent = k.ok
    ? `Kissinger: activation energy ${fixed(k.Ea_kJ_mol, 1)} kJ/mol over ${k.points} rates (r² ${fixed(k.r2, 4)}).`
    : `Kissinger: ${k.reason}`;
  document.body.dataset.compared = String(cmp.runs.length);
}

async function comparePage() {
  $('ids').value = params.get('ids') || '';
  $('show').onclick = () => showComparison().catch((e) => say(e.message, 'error'));
  for (const id of ['x', 'y']) $(id).onchange = $('show').onclick;
  await showComparison();
}

// ---- Report -----------------------------------------------------------------------------------
async function reportPage() {
  const id = Number(params.get('run'));
  const run = await get(`/api/runs/${id}`);
  document.querySelector('h1').textContent = `Run ${id}: ${run.sample || 'no sample named'}`;
  const meta = [['Started', run.started], ['Ended', `${run.ended} (${run.end_reason}${run.end_detail ? `: ${run.end_detail}` : ''})`],
    ['Sample', run.sample], ['Mass', run.mass_mg === null ? '–' : `${run.mass_mg} mg`], ['Crucible', run.crucible],
    ['Atmosphere', run.atmosphere], ['Operator', run.operator], ['Note', run.note], ['Program', run.program],
    ['Board', `${run.board} on ${run.port}`],
    ['Calibration in force', run.tempslope === null ? 'unknown' : `TEMPSLOPE ${run.tempslope}, TEMPZERO ${run.tempzero}`],
    ['Sensitivity', run.has_sensitivity ? 'given (heats in J/g)' : 'none'], ['Rows', String(run.rows)]];
  const body = $('meta').querySelector('tbody');
  for (const [k, v] of meta) {
    const tr = document.createElement('tr');
    tr.appendChild(Object.assign(document.createElement('th'), { textContent: k }));
    cell(tr, v || '–');
    body.appendChild(tr);
  }
  const rw = await getRows(id);
  new uPlot({
    mode: 2, title: 'dT against T1', width: 900, height: 380, scales: { x: { time: false } },
    axes: [{ label: 'T1 (°C)' }, { label: 'dT (K)' }], legend: { show: false },
    series: [{}, { stroke: '#2ca02c', width: 1.3, paths: inOrder, points: { show: false } }],
  }, [null, [rw.T1, rw.dT]], $('plot'));
  const versions = await get(`/api/runs/${id}/evaluations`);
  let peaks;
  if (versions.length) {
    const v = versions[versions.length - 1];
    $('evaluation').textContent = `Version ${v.version} of ${versions.length}, by ${v.who} at ${v.at}; baseline ${v.settings.baseline}${v.settings.from === null ? '' : `, limits ${v.settings.from}–${v.settings.to} °C`}.`;
    peaks = v.results.peaks;
  } else {
    $('evaluation').textContent = 'Not evaluated yet: the automatic analysis with the default settings.';
    peaks = (await get(`/api/runs/${id}/evaluate`)).peaks;
  }
  showPeaks($('peaks'), peaks, false);
  for (const e of run.events) $('events').appendChild(Object.assign(document.createElement('li'), { textContent: e.text }));
  $('program').textContent = run.program_text;
  document.body.dataset.ready = 'yes';
}

// ---- Calibrate --------------------------------------------------------------------------------
let boardsForCalibration = [];

async function showCalibrationHistory() {
  const b = boardsForCalibration.find((x) => x.port === $('cal-board').value);
  const body = $('history').querySelector('tbody');
  body.textContent = '';
  if (!b) return;
  const list = await get(`/api/calibrations?serial=${encodeURIComponent(b.usb_serial)}`);
  for (const c of list) {
    const tr = document.createElement('tr');
    cell(tr, c.at);
    cell(tr, c.who);
    cell(tr, c.kind);
    cell(tr, c.kind === 'temperature' ? `TEMPSLOPE ${fixed(c.tempslope, 6)}, TEMPZERO ${fixed(c.tempzero, 4)}` : c.sensitivity.split('\n').filter((l) => l && !l.startsWith('#')).length - 1 + ' standards');
    body.appendChild(tr);
  }
  document.body.dataset.history = String(list.length);
}

function showFit(fit) {
  const body = $('fit').querySelector('tbody');
  body.textContent = '';
  if (!fit) return;
  for (const p of fit.points) {
    const tr = document.createElement('tr');
    cell(tr, p.name);
    cell(tr, fixed(p.reference, 2));
    cell(tr, p.measured === null ? 'no onset' : fixed(p.measured, 2));
    cell(tr, fixed(p.before, 3));
    cell(tr, fixed(p.after, 3));
    body.appendChild(tr);
  }
  $('fit-values').textContent = fit.ok
    ? `In force: TEMPSLOPE ${fixed(fit.old_slope, 6)}, TEMPZERO ${fixed(fit.old_zero, 4)}. Fitted: TEMPSLOPE ${fixed(fit.slope, 6)}, TEMPZERO ${fixed(fit.zero, 4)}.`
    : `The fit is refused: ${fit.reason}`;
}

async function showCalibration() {
  const s = await get('/api/calibration');
  const phases = { idle: 'No calibration yet.', measuring: `Measuring ${s.standard} (${s.step} of ${s.steps})…`,
    loading: `Load the ${s.standard} standard into the sample crucible, close the furnace, then press Continue.`,
    confirming: 'The fit is ready: send it to the board, or not.', over: s.message };
  $('cal-state').textContent = phases[s.phase];
  $('continue').hidden = s.phase !== 'loading';
  $('decide').hidden = s.phase !== 'confirming';
  $('cancel').hidden = !['loading', 'measuring', 'confirming'].includes(s.phase);
  $('cal-start').disabled = ['loading', 'measuring', 'confirming'].includes(s.phase);
  showFit(s.fit);
  if (document.body.dataset.phase !== s.phase && s.phase === 'over') showCalibrationHistory();
  document.body.dataset.phase = s.phase;
}

async function calibratePage() {
  boardsForCalibration = await get('/api/boards');
  for (const b of boardsForCalibration) {
    const o = document.createElement('option');
    o.value = b.port;
    o.textContent = b.simulated ? `simulated board ${b.usb_serial} (${b.speed}× real time)` : `${b.port} ${b.identity}`;
    $('cal-board').appendChild(o);
  }
  if (!boardsForCalibration.length) say('No board: start a simulated board on the Run page, or plug one in.');
  $('cal-board').onchange = showCalibrationHistory;
  $('cal-start').onclick = async () => {
    try {
      await post('/api/calibration/start', { port: $('cal-board').value, standards: $('standards').value, masses: $('masses').value });
      say('Calibration started.', 'ok');
    } catch (e) { say(e.message, 'error'); }
  };
  $('continue').onclick = () => post('/api/calibration/continue').catch((e) => say(e.message, 'error'));
  $('cancel').onclick = () => post('/api/calibration/cancel').catch((e) => say(e.message, 'error'));
  $('send').onclick = async () => {
    if (!confirm('Send the fitted TEMPSLOPE and TEMPZERO to the board and save them there?')) return;
    try { await post('/api/calibration/decide', { apply: 'yes' }); } catch (e) { say(e.message, 'error'); }
  };
  $('keep').onclick = () => post('/api/calibration/decide', { apply: 'no' }).catch((e) => say(e.message, 'error'));
  await showCalibrationHistory();
  await showCalibration();
  setInterval(() => showCalibration().catch(() => {}), 700);
}

navigation();
const pages = { run: runPage, programs: programsPage, history: historyPage, evaluate: evaluatePage, compare: comparePage, report: reportPage, calibrate: calibratePage };
pages[page]().catch((e) => say(e.message, 'error'));
