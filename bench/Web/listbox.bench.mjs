// A list box of many rows filled by the server and shown in Chromium,
// against the same rows served as a static HTML table by the same program
// (WebListBoxBench). For each contender, in a fresh server process each run:
// the time from the start of navigation until the last row is in the
// document and a frame with it has been rendered, and the growth of the
// server's anonymous resident memory (its heap: RssAnon, which leaves out
// the program's code that a first use maps in), at its peak while the page
// loads (sampled every few milliseconds) and held once it has loaded.
//
//   node bench/Web/listbox.bench.mjs --server build/x86_64/bench/WebListBoxBench [--rows 10000] [--runs 3]
//
// scripts/bench web --listbox runs it.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const { launchBrowser } = await import(pathToFileURL(path.join(root, 'tests/browser/harness.mjs')).href);

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const server = option('--server', path.join(root, 'build/x86_64/bench/WebListBoxBench'));
const rows = Number(option('--rows', '10000'));
const runs = Number(option('--runs', '3'));

function startServer() {
  const child = spawn(server, ['--port=0', `--rows=${rows}`], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let text = '';
    const ports = {};
    child.on('exit', (code) => reject(new Error(`server exited with ${code}`)));
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const app = text.match(/Listening on http:\/\/[^/]*:(\d+)\//);
      const table = text.match(/Static table on port (\d+)/);
      if (app) ports.app = Number(app[1]);
      if (table) ports.table = Number(table[1]);
      if (ports.app && ports.table) resolve({ child, ports });
    });
  });
}

function anonKiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(status.match(/^RssAnon:\s+(\d+)/m)[1]);
}

// The largest value while it runs.
function sampler(pid) {
  let peak = anonKiB(pid);
  const timer = setInterval(() => { peak = Math.max(peak, anonKiB(pid)); }, 2);
  return { stop: () => { clearInterval(timer); return Math.max(peak, anonKiB(pid)); } };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Runs in the page from its start: notes the time of the first frame
// rendered after the first row arrived, and of the one after the last row.
function watchForLastRow({ kind, first, last }) {
  function rowText(which) {
    const body = document.querySelector(kind === 'table' ? 'tbody' : '.kzq-lb-body');
    const row = body && (which === 'first' ? body.firstElementChild : body.lastElementChild);
    const cell = row && row.firstElementChild;
    return cell ? cell.textContent : null;
  }
  function frame() {
    if (window.kzqFirstSeen === undefined && rowText('first') === first) {
      window.kzqFirstSeen = true;
      requestAnimationFrame(() => { window.kzqFirstPainted = performance.now(); });
    }
    if (rowText('last') === last) {
      // This frame renders the row; the next callback comes after it.
      requestAnimationFrame(() => { window.kzqPainted = performance.now(); });
    } else {
      requestAnimationFrame(frame);
    }
  }
  requestAnimationFrame(frame);
}

async function measure(browser, kind) {
  const { child, ports } = await startServer();
  try {
    await sleep(300);
    const before = anonKiB(child.pid);
    const samples = sampler(child.pid);
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    await page.addInitScript(watchForLastRow, { kind, first: 'row 0', last: `row ${rows - 1}` });
    const url = kind === 'table' ? `http://127.0.0.1:${ports.table}/table` : `http://127.0.0.1:${ports.app}/`;
    await page.goto(url);
    await page.waitForFunction(() => window.kzqPainted !== undefined, null, { timeout: 120000 });
    const painted = await page.evaluate(() => window.kzqPainted);
    await page.waitForFunction(() => window.kzqFirstPainted !== undefined, null, { timeout: 120000 });
    const firstPainted = await page.evaluate(() => window.kzqFirstPainted);
    const count = await page.evaluate((k) => document.querySelectorAll(k === 'table' ? 'tbody tr' : '.kzq-lb-body > .kzq-lb-row').length, kind);
    if (count !== rows) throw new Error(`${kind}: ${count} rows in the page, not ${rows}`);
    await sleep(300);
    const held = anonKiB(child.pid) - before;
    const peak = samples.stop() - before;
    await context.close();
    return { painted, firstPainted, held, peak };
  } finally {
    child.kill('SIGTERM');
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const browser = await launchBrowser();
const results = { table: [], listbox: [] };
try {
  for (let run = 0; run < runs; run++) {
    for (const kind of ['table', 'listbox']) {
      const r = await measure(browser, kind);
      results[kind].push(r);
      console.log(`run ${run + 1} ${kind.padEnd(7)}: first row painted after ${r.firstPainted.toFixed(0).padStart(5)} ms, ` +
        `last after ${r.painted.toFixed(0).padStart(5)} ms; ` +
        `server memory +${r.peak} KiB at peak, +${r.held} KiB held`);
    }
  }
} finally {
  await browser.close();
}

const summary = {};
for (const kind of ['table', 'listbox']) {
  summary[kind] = {
    painted: median(results[kind].map((r) => r.painted)),
    firstPainted: median(results[kind].map((r) => r.firstPainted)),
    peak: median(results[kind].map((r) => r.peak)),
    held: median(results[kind].map((r) => r.held)),
  };
}
const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : 'n/a');
console.log(`${rows} rows, medians of ${runs} runs:`);
for (const kind of ['table', 'listbox']) {
  const s = summary[kind];
  console.log(`  ${kind === 'table' ? 'static table' : 'list box    '}: first row painted after ${s.firstPainted.toFixed(0)} ms, ` +
    `last after ${s.painted.toFixed(0)} ms, ` +
    `server memory +${s.peak} KiB at peak, +${s.held} KiB held`);
}
console.log(`  ratio list box / static table: time to paint ${ratio(summary.listbox.painted, summary.table.painted)}, ` +
  `peak memory ${ratio(summary.listbox.peak, summary.table.peak)}, held memory ${ratio(summary.listbox.held, summary.table.held)} (goal: within 3)`);
