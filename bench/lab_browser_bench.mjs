// How long a 24-hour run (a row a second, 86 400 rows) takes to open and draw on the evaluate page
// in Chromium, from the navigation to the curve on the page, and to its peak table: the median of
// five openings. A benchmark, not a test: it prints the figures.
// Usage: node bench/lab_browser_bench.mjs ZEB_LAB
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(path.resolve('web/package.json'));
const { chromium } = require('playwright-core');
const zebLab = process.argv[2];
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zeb-lab-bench-'));

// A day of rows as zebctl run writes them: a slow ramp with a melting peak in the middle.
function dayCsv() {
  const lines = ['# sample: a day', 't_s,T1,T2,dT,setpoint,error,aux,heater,code,recording,' +
    'save_request,running,power,hold_left_s,protection,mtime_s,host_t_s'];
  for (let i = 0; i < 86400; i++) {
    const T1 = 25 + i / 300, peak = -1.5 * Math.exp(-(((T1 - 156.6) / 0.8) ** 2));
    const dT = peak + 0.002 * Math.sin(i * 0.37);
    lines.push(`${i.toFixed(3)},${T1.toFixed(4)},${(T1 + 0.4).toFixed(4)},${dT.toFixed(4)},` +
      `${(T1 + 1.4).toFixed(4)},1.0000,25.0000,0.30000,4,1,0,1,1,,0,${i.toFixed(3)},${i.toFixed(3)}`);
  }
  return lines.join('\n') + '\n';
}

const lab = spawn(zebLab, ['--data', path.join(work, 'data'), '--listen', '127.0.0.1:0'],
  { stdio: ['ignore', 'ignore', 'pipe'] });
let err = '';
const url = await new Promise((resolve) => lab.stderr.on('data', (c) => {
  err += c;
  const m = /workstation at (http:\/\/\S+)/.exec(err);
  if (m) resolve(m[1]);
}));
const token = fs.readFileSync(path.join(work, 'data', 'token'), 'utf8').trim();
const res = await fetch(`${url}api/runs/import?name=day.csv`,
  { method: 'POST', body: dayCsv(), headers: { 'X-Zeb-Token': token, 'Content-Type': 'text/csv' } });
console.log(`imported: ${await res.text()}`);
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true,
  args: ['--no-sandbox', '--disable-gpu'] });
const page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
const drawn = [], ready = [];
for (let k = 0; k < 5; k++) {
  await page.goto(`${url}evaluate.html?run=1`);
  await page.waitForFunction(() => document.body.dataset.ready === 'yes', null, { timeout: 120000 });
  drawn.push(Number(await page.evaluate(() => document.body.dataset.drawnMs)));
  ready.push(await page.evaluate(() => Math.round(performance.now())));
}
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
console.log(`24-hour run, 86400 rows: drawn ${median(drawn)} ms after the navigation ` +
  `(${drawn.join(', ')}), its peak table ${median(ready)} ms (${ready.join(', ')})`);
await browser.close();
lab.kill('SIGTERM');
fs.rmSync(work, { recursive: true, force: true });
