// The live view of a run: follows the server's event stream and draws T1, T2 and the set-point
// against time and dT against T1 with uPlot, with the program's state beside them.
'use strict';

const data = { t: [], T1: [], T2: [], sp: [], dT: [], heater: [] };
let phase = 'connecting';
let source = null;
let drawPending = false;

const $ = (id) => document.getElementById(id);

function fixed(v, digits) {
  return v === null || v === undefined ? '–' : v.toFixed(digits);
}

function duration(s) {
  if (s === null || s === undefined) return '–';
  s = Math.max(0, Math.round(s));
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), sec = s % 60;
  const two = (n) => String(n).padStart(2, '0');
  return h > 0 ? `${h}:${two(m)}:${two(sec)}` : `${m}:${two(sec)}`;
}

function say(text, kind) {
  const m = $('message');
  m.textContent = text;
  m.className = kind;
}

function chartWidth() {
  return Math.max(320, Math.min(760, Math.floor((document.body.clientWidth - 40) / 2)));
}

// dT against T1 goes back and forth along T1 (heating, then cooling): a line through the points
// in time order, where uPlot's own lines expect x to rise.
function inTimeOrder(u, seriesIdx) {
  const [xs, ys] = u.data[seriesIdx];
  const stroke = new Path2D();
  let moved = false;
  for (let i = 0; i < xs.length; i++) {
    if (xs[i] === null || ys[i] === null) {
      moved = false;
      continue;
    }
    const x = u.valToPos(xs[i], 'x', true), y = u.valToPos(ys[i], 'y', true);
    if (moved) stroke.lineTo(x, y);
    else stroke.moveTo(x, y);
    moved = true;
  }
  return { stroke, fill: null, clip: null, band: null, gaps: null, flags: 0 };
}

// The scale of values vs, with a margin, and something sensible before there are any.
function span(vs, fallback) {
  let lo = Infinity, hi = -Infinity;
  for (const v of vs) {
    if (v === null) continue;
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  if (lo > hi) return fallback;
  const pad = Math.max((hi - lo) * 0.05, 0.05);
  return [lo - pad, hi + pad];
}

const minutes = [], heaterPct = [];
const tempsChart = new uPlot({
  title: 'Temperatures against time',
  width: chartWidth(),
  height: 380,
  scales: { x: { time: false }, pct: { range: [0, 100] } },
  axes: [{ label: 'time (min)' }, { label: '°C' },
    { scale: 'pct', side: 1, label: 'heater %', grid: { show: false } }],
  series: [
    { label: 'min', value: (u, v) => fixed(v, 2) },
    { label: 'T1', stroke: '#d62728', width: 1.5, value: (u, v) => fixed(v, 2) },
    { label: 'T2', stroke: '#1f77b4', width: 1.5, value: (u, v) => fixed(v, 2) },
    { label: 'set-point', stroke: '#555', dash: [6, 4], width: 1, value: (u, v) => fixed(v, 2) },
    { label: 'heater %', scale: 'pct', stroke: '#ff7f0e', width: 1, value: (u, v) => fixed(v, 1) },
  ],
}, [minutes, data.T1, data.T2, data.sp, heaterPct], $('chart-temps'));

const dtChart = new uPlot({
  mode: 2,
  title: 'dT against T1',
  width: chartWidth(),
  height: 380,
  scales: {
    x: { time: false, range: () => span(data.T1, [0, 100]) },
    y: { range: () => span(data.dT, [-1, 1]) },
  },
  axes: [{ label: 'T1 (°C)' }, { label: 'dT (K)' }],
  legend: { show: false },
  cursor: { show: false },
  series: [{}, { label: 'dT', stroke: '#2ca02c', width: 1.5, paths: inTimeOrder, points: { show: false } }],
}, [null, [data.T1, data.dT]], $('chart-dt'));

function redraw() {
  drawPending = false;
  tempsChart.setData([minutes, data.T1, data.T2, data.sp, heaterPct]);
  dtChart.setData([null, [data.T1, data.dT]]);
  $('charts').dataset.rows = String(data.t.length);
}

function scheduleDraw() {
  if (drawPending) return;
  drawPending = true;
  requestAnimationFrame(redraw);
}

function clearAll() {
  for (const k of Object.keys(data)) data[k].length = 0;
  minutes.length = 0;
  heaterPct.length = 0;
  $('end').hidden = true;
  $('peaks').querySelector('tbody').textContent = '';
  scheduleDraw();
}

function onRows(e) {
  const r = JSON.parse(e.data);
  for (const k of Object.keys(data)) data[k].push(...r[k]);
  for (const t of r.t) minutes.push(t === null ? null : t / 60);
  for (const h of r.heater) heaterPct.push(h === null ? null : h * 100);
  scheduleDraw();
}

function onStatus(e) {
  const s = JSON.parse(e.data);
  $('time').textContent = duration(s.t);
  $('segment').textContent = s.running ? s.segment : `${s.segment} (program not running)`;
  $('left').textContent = s.running && s.left !== null ? duration(s.left) : '–';
  const n = data.t.length;
  $('temps').textContent = n ? `${fixed(data.T1[n - 1], 2)} / ${fixed(data.T2[n - 1], 2)} °C` : '–';
  $('setpoint').textContent = n ? `${fixed(data.sp[n - 1], 2)} °C` : '–';
  $('heater').textContent = s.heater === null ? '–' : `${(s.heater * 100).toFixed(1)} %`;
  const perm = $('permission');
  perm.textContent = s.protection ? 'off (protection latched)' : s.permission ? 'on' : 'off';
  perm.className = s.permission ? 'on' : 'off';
}

function showEnd(end) {
  $('end-reason').textContent = end.reason;
  $('end-detail').textContent = end.detail;
  const events = $('end-events');
  events.textContent = '';
  for (const text of end.events) {
    const li = document.createElement('li');
    li.textContent = text;
    events.appendChild(li);
  }
  const body = $('peaks').querySelector('tbody');
  body.textContent = '';
  end.peaks.forEach((p, i) => {
    const tr = document.createElement('tr');
    const cells = [String(i + 1), p.endothermic ? 'endothermic' : 'exothermic',
      p.cooling ? 'cooling' : 'heating', p.onset === null ? 'not found' : fixed(p.onset, 2),
      fixed(p.peak, 2), fixed(p.height, 3), fixed(p.area, 2), fixed(p.undercooling, 2),
      fixed(p.start / 60, 2), fixed(p.end / 60, 2)];
    for (const c of cells) {
      const td = document.createElement('td');
      td.textContent = c;
      tr.appendChild(td);
    }
    body.appendChild(tr);
  });
  $('peaks').hidden = end.peaks.length === 0;
  $('no-peaks').hidden = end.peaks.length !== 0;
  $('end').hidden = false;
}

function onRun(e) {
  const r = JSON.parse(e.data);
  phase = r.phase;
  $('title').textContent = r.title ? `– ${r.title}` : '';
  if (r.phase === 'waiting') {
    say('No run yet: the server is up and waits for the run to start.', 'waiting');
  } else if (r.phase === 'running') {
    say('Run in progress.', 'running');
  } else {
    say(`Run over: ${r.end.reason}. The tool keeps showing it until it is ended.`, 'over');
    showEnd(r.end);
  }
  document.body.dataset.phase = phase;
}

function connect() {
  source = new EventSource('events');
  source.addEventListener('hello', clearAll);
  source.addEventListener('rows', onRows);
  source.addEventListener('status', onStatus);
  source.addEventListener('run', onRun);
  source.onerror = () => {
    say('The stream is gone: no run behind this page any more (the tool has ended or cannot be ' +
        'reached). What is shown is the last state received.', 'gone');
    document.body.dataset.phase = 'gone';
    // The browser retries a dropped stream by itself; a refused one (too many pages) is retried
    // here.
    if (source.readyState === EventSource.CLOSED) {
      source.close();
      setTimeout(connect, 5000);
    }
  };
}

window.addEventListener('resize', () => {
  tempsChart.setSize({ width: chartWidth(), height: 380 });
  dtChart.setSize({ width: chartWidth(), height: 380 });
});

connect();
