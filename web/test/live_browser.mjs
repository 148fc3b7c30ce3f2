// Browser test of the live view: zeb-sim runs a program with --live at a high --speed, Chromium
// opens the page in the middle of the run, and the page must show the history, grow its curves,
// change segment, show the end reason and the peaks, and say so once the tool has ended.
// Usage: node live_browser.mjs ZEB_SIM PROGRAM OUT_DIR [SPEED]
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
const WAIT_MS = 60000;

const [zebSim, program, outDir, speed = '200'] = process.argv.slice(2);
if (!zebSim || !program || !outDir) {
  console.error('usage: node live_browser.mjs ZEB_SIM PROGRAM OUT_DIR [SPEED]');
  process.exit(2);
}

function skip(reason) {
  if (process.env.ZEB_REQUIRE_BROWSER === '1') {
    console.error(`live_browser: ${reason}, and ZEB_REQUIRE_BROWSER=1`);
    process.exit(1);
  }
  console.log(`live_browser: skipped: ${reason}`);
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
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zeb-live-chromium-'));
let sim = null, context = null;
let simErr = '';

function fail(what) {
  throw new Error(what);
}

// The URL that zeb-sim prints once its server listens.
function startSim() {
  return new Promise((resolve, reject) => {
    sim = spawn(zebSim, ['--run', program, '--live', '127.0.0.1:0', '--speed', speed,
      '--csv', path.join(outDir, 'live.csv')], { stdio: ['ignore', 'pipe', 'pipe'] });
    sim.stdout.on('data', () => {});
    const timer = setTimeout(() => reject(new Error('zeb-sim printed no live view URL')), WAIT_MS);
    sim.stderr.on('data', (chunk) => {
      simErr += chunk;
      const m = /live view at (http:\/\/\S+)/.exec(simErr);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    sim.on('exit', (code) => reject(new Error(`zeb-sim ended early (${code}): ${simErr}`)));
  });
}

function exited(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve(child.exitCode);
    else child.on('exit', (code) => resolve(code));
  });
}

// True once the stream's first piece carries records.
async function hasHistory(url) {
  try {
    const res = await fetch(url + 'events', { signal: AbortSignal.timeout(5000) });
    const reader = res.body.getReader();
    const { value } = await reader.read();
    await reader.cancel();
    return /event: rows/.test(new TextDecoder().decode(value));
  } catch (e) {
    return false;
  }
}

const text = (page, sel) => page.locator(sel).textContent();
const rows = (page) => page.locator('#charts').getAttribute('data-rows').then(Number);

async function main() {
  const url = await startSim();
  if (!url.startsWith('http://127.0.0.1:')) fail(`not on loopback: ${url}`);
  context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1500, height: 1100 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = context.pages()[0] || await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });

  // Opened once the run is under way: the page must first get what came before.
  const ahead = Date.now() + WAIT_MS;
  while (!(await hasHistory(url))) {
    if (Date.now() > ahead) fail('the run never started');
    await new Promise((r) => setTimeout(r, 200));
  }
  await page.goto(url);
  await page.waitForFunction(() => Number(document.querySelector('#charts').dataset.rows) > 0,
    null, { timeout: WAIT_MS });
  const firstRows = await rows(page);
  const firstSegment = await text(page, '#segment');
  console.log(`live_browser: opened mid-run with ${firstRows} records, segment ${firstSegment}`);

  await page.waitForFunction((n) => Number(document.querySelector('#charts').dataset.rows) > n + 20,
    firstRows, { timeout: WAIT_MS });
  await page.waitForFunction((s) => document.querySelector('#segment').textContent !== s,
    firstSegment, { timeout: WAIT_MS });
  console.log(`live_browser: segment changed to ${await text(page, '#segment')}`);
  await page.screenshot({ path: path.join(outDir, 'live-running.png') });

  await page.waitForFunction(() => !document.querySelector('#end').hidden, null,
    { timeout: WAIT_MS * 2 });
  const reason = await text(page, '#end-reason');
  if (reason !== 'finished') fail(`end reason '${reason}'`);
  const peaks = await page.locator('#peaks tbody tr').count();
  if (peaks < 1) fail('no peak in the table after an indium run');
  const onset = Number(await page.locator('#peaks tbody tr').first().locator('td').nth(3)
    .textContent());
  if (!(onset > 150 && onset < 165)) fail(`indium onset ${onset} °C`);
  const endRows = await rows(page);
  // The CSV's rows: neither its metadata lines ('#') nor its header.
  const csvRows = fs.readFileSync(path.join(outDir, 'live.csv'), 'utf8').trim().split('\n')
    .filter((l) => !l.startsWith('#')).length - 1;
  if (endRows !== csvRows) fail(`the page drew ${endRows} records, the CSV holds ${csvRows}`);
  console.log(`live_browser: run over (${reason}), ${endRows} records, ${peaks} peak(s), onset ${onset}`);
  await page.screenshot({ path: path.join(outDir, 'live.png'), fullPage: true });

  // The tool keeps serving the final state until it is ended.
  if (!/shows it until Ctrl-C/.test(simErr)) fail(`zeb-sim did not say it keeps serving: ${simErr}`);
  sim.kill('SIGINT');
  const code = await exited(sim);
  if (code !== 0) fail(`zeb-sim exited with ${code} after SIGINT: ${simErr}`);
  await page.waitForFunction(() => document.body.dataset.phase === 'gone', null,
    { timeout: WAIT_MS });
  const message = await text(page, '#message');
  if (!/stream is gone/.test(message)) fail(`message once the tool ended: '${message}'`);
  if (await text(page, '#end-reason') !== 'finished') fail('the end reason went with the stream');
  if (problems.length) fail(problems.join('\n'));
}

let status = 0;
try {
  await main();
  console.log('live_browser: passed');
} catch (e) {
  console.error(`live_browser: FAILED: ${e.message}`);
  status = 1;
} finally {
  if (context) await context.close().catch(() => {});
  if (sim && sim.exitCode === null && sim.signalCode === null) {
    sim.kill('SIGTERM');
    await exited(sim);
  }
  fs.rmSync(profile, { recursive: true, force: true });
}
process.exit(status);
