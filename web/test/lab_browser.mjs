// Browser test of the lab's workstation, doing what a user does: a program saved from the
// editor, a simulated board started, a run watched to its end, a second run stopped with the
// confirmation, both found in the history, the limits dragged on the first and its onset seen to
// change, the evaluation saved and its version shown, the two runs compared, the report opened,
// the simulated board calibrated on two standards and the fit sent after the confirmation.
// Screenshots of each page go to OUT_DIR.
// Usage: node lab_browser.mjs ZEB_LAB PROGRAM OUT_DIR
// Exit 0 passed, 1 failed, 77 skipped (no Chromium or no playwright-core), unless
// ZEB_REQUIRE_BROWSER=1, when a missing browser fails the test.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';

const SKIP = 77;
const CHROMIUM = '/usr/bin/chromium';
// Generous bounds on waits for real events; nothing here measures how long anything takes.
const WAIT_MS = 90000;

const [zebLab, program, outDir] = process.argv.slice(2);
if (!zebLab || !program || !outDir) {
  console.error('usage: node lab_browser.mjs ZEB_LAB PROGRAM OUT_DIR');
  process.exit(2);
}

function skip(reason) {
  if (process.env.ZEB_REQUIRE_BROWSER === '1') {
    console.error(`lab_browser: ${reason}, and ZEB_REQUIRE_BROWSER=1`);
    process.exit(1);
  }
  console.log(`lab_browser: skipped: ${reason}`);
  process.exit(SKIP);
}

if (!fs.existsSync(CHROMIUM)) skip(`${CHROMIUM} is missing (apt-get install chromium)`);
let chromium;
try {
  const require = createRequire(import.meta.url);
  ({ chromium } = require('playwright-core'));
} catch (e) {
  skip('playwright-core is missing in web/node_modules (run tools/setup.sh --host)');
}

fs.mkdirSync(outDir, { recursive: true });
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zeb-lab-browser-'));
let lab = null, context = null, labErr = '', current = null;

function fail(what) {
  throw new Error(what);
}

function startLab() {
  return new Promise((resolve, reject) => {
    lab = spawn(zebLab, ['--data', path.join(work, 'data'), '--listen', '127.0.0.1:0'],
      { stdio: ['ignore', 'ignore', 'pipe'] });
    const timer = setTimeout(() => reject(new Error('zeb-lab printed no address')), WAIT_MS);
    lab.stderr.on('data', (chunk) => {
      labErr += chunk;
      const m = /workstation at (http:\/\/\S+)/.exec(labErr);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    lab.on('exit', (code) => reject(new Error(`zeb-lab ended early (${code}): ${labErr}`)));
  });
}

const shot = (page, name) => page.screenshot({ path: path.join(outDir, name), fullPage: true });
const data = (page, key) => page.evaluate((k) => document.body.dataset[k], key);
const waitData = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: WAIT_MS });

async function saveProgram(page, url) {
  await page.goto(url + 'programs.html');
  await page.fill('#who', 'Ana Lab');
  await page.dispatchEvent('#who', 'change');
  await page.fill('#name', 'indium.zeb');
  await page.fill('#text', fs.readFileSync(program, 'utf8').replace('TO 200', 'TO 2000'));
  await waitData(page, () => document.querySelector('#check').textContent.includes('warning'));
  await page.fill('#text', fs.readFileSync(program, 'utf8'));
  await waitData(page, () => document.body.dataset.checked === 'ok' &&
    !document.querySelector('#check').textContent.includes('2000'));
  await page.click('#save');
  await waitData(page, () => /version 1/.test(document.querySelector('#message').textContent));
  await shot(page, 'lab-programs.png');
}

async function runs(page, url) {
  await page.goto(url);
  await page.click('#add-sim');
  await waitData(page, () => /Simulated board started/.test(document.querySelector('#message').textContent));
  await page.fill('#sample', 'indium');
  await page.fill('#mass', '5');
  await page.fill('#crucible', 'aluminium');
  await page.click('#start');
  const live = page.frameLocator('iframe.live');
  await live.locator('#charts').evaluate(() => {}); // the live view is there
  await page.waitForFunction(() => {
    const f = document.querySelector('iframe.live').contentDocument;
    return f && Number(f.querySelector('#charts').dataset.rows) > 20;
  }, null, { timeout: WAIT_MS });
  await shot(page, 'lab-run.png');
  await waitData(page, () => document.body.dataset.active === 'false' &&
    /Last run 1: finished/.test(document.querySelector('#run-state').textContent));
  // A second run, stopped: the page asks first.
  await page.click('#start');
  await waitData(page, () => document.body.dataset.active === 'true');
  await page.waitForFunction(() => /[1-9][0-9]* rows/.test(document.querySelector('#run-state').textContent),
    null, { timeout: WAIT_MS });
  let asked = '';
  page.once('dialog', (d) => { asked = d.message(); d.accept(); });
  await page.click('#stop');
  if (!/STOP and POWER 0/.test(asked)) fail(`the stop asked '${asked}'`);
  await waitData(page, () => /Last run 2: stopped by the user/.test(document.querySelector('#run-state').textContent));
}

async function history(page, url) {
  await page.goto(url + 'history.html');
  await waitData(page, () => document.body.dataset.runs === '2');
  await page.fill('#f-sample', 'INDIUM');
  await page.click('#search');
  await waitData(page, () => document.body.dataset.runs === '2');
  await page.fill('#f-operator', 'nobody');
  await page.click('#search');
  await waitData(page, () => document.body.dataset.runs === '0');
  await page.fill('#f-operator', 'ana');
  await page.click('#search');
  await waitData(page, () => document.body.dataset.runs === '2');
  await shot(page, 'lab-history.png');
}

async function evaluate(page, url) {
  await page.goto(url + 'evaluate.html?run=1');
  await waitData(page, () => document.body.dataset.ready === 'yes');
  const before = Number(await data(page, 'onset'));
  if (!(before > 150 && before < 165)) fail(`indium onset ${before} °C`);
  // Drag across the melting peak: from 150 to 175 °C on T1.
  const box = await page.evaluate(() => {
    const r = evalChart.over.getBoundingClientRect();
    return { x0: r.left + evalChart.valToPos(150, 'x'), x1: r.left + evalChart.valToPos(175, 'x'),
      y: r.top + r.height / 2 };
  });
  const seen = Number(await data(page, 'evaluated'));
  await page.mouse.move(box.x0, box.y);
  await page.mouse.down();
  await page.mouse.move((box.x0 + box.x1) / 2, box.y, { steps: 5 });
  // The results follow while the button is still down.
  await waitData(page, (n) => Number(document.body.dataset.evaluated) > n, seen);
  await page.mouse.move(box.x1, box.y, { steps: 5 });
  await page.mouse.up();
  await page.selectOption('#baseline', 'linear');
  await page.waitForFunction((b) => {
    const o = Number(document.body.dataset.onset);
    return document.querySelector('#from').value !== '' && o > 150 && o !== b;
  }, before, { timeout: WAIT_MS });
  const after = Number(await data(page, 'onset'));
  console.log(`lab_browser: onset ${before} °C without limits, ${after} °C with 150–175 °C and a linear baseline`);
  await page.click('#save');
  await waitData(page, () => document.body.dataset.versions === '1');
  const row = await page.locator('#versions tbody tr').first().textContent();
  if (!/Ana Lab/.test(row) || !/linear/.test(row)) fail(`saved version reads '${row}'`);
  await shot(page, 'lab-evaluate.png');
}

async function compareAndReport(page, url) {
  await page.goto(url + 'compare.html?ids=1,2');
  await waitData(page, () => document.body.dataset.compared === '2');
  await shot(page, 'lab-compare.png');
  await page.goto(url + 'report.html?run=1');
  await waitData(page, () => document.body.dataset.ready === 'yes');
  const text = await page.locator('main').textContent();
  for (const want of ['indium', 'aluminium', 'Version 1 of 1', 'Ana Lab', 'TEMPSLOPE'])
    if (!text.includes(want)) fail(`the report lacks '${want}'`);
  await shot(page, 'lab-report.png');
}

async function calibrate(page, url) {
  await page.goto(url + 'calibrate.html');
  await page.fill('#standards', 'indium,tin');
  await page.fill('#masses', '5');
  await page.click('#cal-start');
  await waitData(page, () => document.body.dataset.phase === 'confirming');
  const rows = await page.locator('#fit tbody tr').allTextContents();
  if (rows.length !== 2 || !/indium/.test(rows[0])) fail(`residual table '${rows}'`);
  let asked = '';
  page.once('dialog', (d) => { asked = d.message(); d.accept(); });
  await page.click('#send');
  if (!/Send the fitted/.test(asked)) fail(`the send asked '${asked}'`);
  await waitData(page, () => document.body.dataset.phase === 'over');
  const said = await page.locator('#cal-state').textContent();
  if (!/sent and saved/.test(said)) fail(`calibration ended with '${said}'`);
  await waitData(page, () => document.body.dataset.history === '2');
  const history = await page.locator('#history tbody').textContent();
  if (!/temperature/.test(history) || !/sensitivity/.test(history)) fail(`history '${history}'`);
  await shot(page, 'lab-calibrate.png');
}

async function main() {
  const url = await startLab();
  if (!url.startsWith('http://127.0.0.1:')) fail(`not on loopback: ${url}`);
  context = await chromium.launchPersistentContext(path.join(work, 'profile'), {
    executablePath: CHROMIUM, headless: true, viewport: { width: 1400, height: 1000 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = context.pages()[0] || await context.newPage();
  current = page;
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  await saveProgram(page, url);
  await runs(page, url);
  await history(page, url);
  await evaluate(page, url);
  await compareAndReport(page, url);
  await calibrate(page, url);
  if (problems.length) fail(problems.join('\n'));
}

let status = 0;
try {
  await main();
  console.log('lab_browser: passed');
} catch (e) {
  // What the page showed when it failed, to tell why.
  let shown = '';
  if (current) {
    shown = await current.evaluate(() => `${location.pathname}: ${document.querySelector('#message')?.textContent}`).catch(() => '');
    await current.screenshot({ path: path.join(outDir, 'lab-failure.png'), fullPage: true }).catch(() => {});
  }
  console.error(`lab_browser: FAILED: ${e.message}\npage ${shown}\n${labErr}`);
  status = 1;
} finally {
  if (context) await context.close().catch(() => {});
  if (lab && lab.exitCode === null && lab.signalCode === null) {
    lab.kill('SIGTERM');
    await new Promise((r) => lab.on('exit', r));
  }
  fs.rmSync(work, { recursive: true, force: true });
}
process.exit(status);
