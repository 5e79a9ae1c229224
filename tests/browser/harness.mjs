// Starts the framework's demo application and the browser of the run for the
// browser tests: Debian's Chromium, or with KZQ_BROWSER=firefox Debian's
// Firefox ESR (driven over WebDriver BiDi). The demo listens on 127.0.0.1 on
// ports the system picks and writes one line per handler event to standard
// output.
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, readFileSync, writeFileSync, existsSync, readdirSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, firefox } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');

export const CHROMIUM = process.env.KZQ_CHROMIUM || '/usr/bin/chromium';
export const FIREFOX = process.env.KZQ_FIREFOX || '/usr/bin/firefox-esr';
// The browser the tests run in: "chromium" or "firefox".
export const BROWSER = process.env.KZQ_BROWSER || 'chromium';
if (BROWSER !== 'chromium' && BROWSER !== 'firefox') throw new Error(`KZQ_BROWSER=${BROWSER}: chromium or firefox`);

export function demoPath() {
  const candidates = [process.env.KZQ_WEB_DEMO, path.join(root, 'build/x86_64/bin/kzqwebdemo')].filter(Boolean);
  for (const c of candidates) if (existsSync(c)) return c;
  throw new Error('kzqwebdemo not found: build the native configuration or set KZQ_WEB_DEMO');
}

// The Inkvale application of the native build.
export function inkvalePath() {
  const candidates = [process.env.KZQ_INKVALE, path.join(root, 'build/x86_64/bin/Inkvale')].filter(Boolean);
  for (const c of candidates) if (existsSync(c)) return c;
  throw new Error('Inkvale not found: build the native configuration or set KZQ_INKVALE');
}

// Consolo of the native build: the executable, with the folder "Consolo Libs"
// of its plug-ins beside it.
export function consoloPath() {
  const candidates = [process.env.KZQ_CONSOLO, path.join(root, 'build/x86_64/bin/Consolo')].filter(Boolean);
  for (const c of candidates) if (existsSync(c)) return c;
  throw new Error('Consolo not found: build the native configuration or set KZQ_CONSOLO');
}

// The demo application, or another program of the build given by its path,
// with variables added to its environment.
export class Demo {
  constructor(args = [], binary = null, env = {}) {
    this.binary = binary;
    this.env = env;
    this.args = ['--port=0', ...args];
    this.lines = [];
    this.waiters = [];
    this.exited = new Promise((resolve) => { this.resolveExit = resolve; });
  }

  async start() {
    this.process = spawn(this.binary || demoPath(), this.args, {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, ...this.env },
    });
    let pending = '';
    this.process.stdout.setEncoding('utf8');
    this.process.stdout.on('data', (chunk) => {
      pending += chunk;
      let at;
      while ((at = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, at);
        pending = pending.slice(at + 1);
        this.lines.push(line);
        this.waiters = this.waiters.filter((w) => !w(line));
      }
    });
    this.stderr = '';
    this.process.stderr.setEncoding('utf8');
    this.process.stderr.on('data', (chunk) => { this.stderr += chunk; });
    this.process.on('exit', (code, signal) => this.resolveExit({ code, signal }));
    const http = await this.waitFor(/^Listening on http:\/\/[^/]*:(\d+)\/$/);
    this.port = Number(http[1]);
    this.url = `http://127.0.0.1:${this.port}/`;
    if (this.args.some((a) => a.startsWith('--certificate='))) {
      const https = await this.waitFor(/^Listening on https:\/\/[^/]*:(\d+)\/$/);
      this.securePort = Number(https[1]);
      this.secureUrl = `https://127.0.0.1:${this.securePort}/`;
    }
    return this;
  }

  // The first output line (seen or to come) that matches.
  waitFor(pattern, timeout = 10000) {
    for (const line of this.lines) {
      const m = line.match(pattern);
      if (m) return Promise.resolve(m);
    }
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no line ${pattern} in:\n${this.lines.join('\n')}\n${this.stderr}`)), timeout);
      this.waiters.push((line) => {
        const m = line.match(pattern);
        if (!m) return false;
        clearTimeout(timer);
        resolve(m);
        return true;
      });
    });
  }

  async stop() {
    if (this.process && this.process.exitCode === null && this.process.signalCode === null) {
      this.process.kill('SIGTERM');
      await this.exited;
    }
  }
}

// How the run's browser is launched: its type and its options.
export function launchOptions() {
  if (BROWSER === 'firefox') {
    // A "moz-" channel has playwright speak WebDriver BiDi, which a stock Firefox understands.
    // Touch events on, as on a phone: the pages' touch handlers are there.
    return {
      type: firefox,
      options: {
        executablePath: FIREFOX, channel: 'moz-firefox', headless: true,
        firefoxUserPrefs: { 'dom.w3c_touch_events.enabled': 1 },
      },
    };
  }
  return {
    type: chromium,
    options: {
      executablePath: CHROMIUM,
      headless: true,
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    },
  };
}

// The browser of a test file. Under scripts/browser-test (KZQ_BROWSER_POOL
// names the file where pool.mjs listed the browsers it launched for the
// run), one of those, this file's alone until it closes it: a launch of
// Firefox took 3 to 5 s of two busy cores, each file's again. Its window
// opens and closes as a file's own browser's would (one file at a time, so
// that no other file's window takes the focus from it), and its downloads
// go to a folder of its own (downloadedBytes). Otherwise, a browser of its
// own.
export async function launchBrowser() {
  const pool = process.env.KZQ_BROWSER_POOL;
  if (pool && existsSync(pool)) {
    const taken = await takeFromPool(pool);
    if (taken) return taken;
  }
  const { type, options } = launchOptions();
  return type.launch(options);
}

// The download folder of the pool's browser this file has taken, if any.
let poolDownloads = null;

async function takeFromPool(pool) {
  const { browser: name, servers } = JSON.parse(readFileSync(pool, 'utf8'));
  if (name !== BROWSER || !servers?.length) return null;
  // Taken by a folder made for it (made or not, at once), with the taker's process id in it.
  const end = Date.now() + 60000;
  while (Date.now() < end) {
    for (const [i, server] of servers.entries()) {
      const lock = `${pool}.taken-${i}`;
      try {
        mkdirSync(lock);
      } catch (error) {
        if (error.code !== 'EEXIST') throw error;
        // Left taken by a process that has ended: free again.
        let owner = NaN;
        try { owner = Number(readFileSync(path.join(lock, 'pid'), 'utf8')); } catch { continue; }
        try { process.kill(owner, 0); continue; } catch (e) { if (e.code !== 'ESRCH') continue; }
        rmSync(lock, { recursive: true, force: true });
        continue;
      }
      writeFileSync(path.join(lock, 'pid'), String(process.pid));
      // Once: the folder may be another file's lock afterwards.
      let held = true;
      const release = () => {
        if (!held) return;
        held = false;
        process.off('exit', release);
        rmSync(lock, { recursive: true, force: true });
      };
      process.on('exit', release);
      let browser;
      try {
        // What another file downloaded is none of this one's.
        for (const f of readdirSync(server.downloads)) rmSync(path.join(server.downloads, f), { recursive: true, force: true });
        browser = await launchOptions().type.connect(server.ws);
      } catch (error) {
        // That browser has gone: the file's own, then.
        console.error(`harness: the pool's browser ${i} is not there (${error.message}); launching one`);
        release();
        return null;
      }
      poolDownloads = server.downloads;
      const close = browser.close.bind(browser);
      browser.close = async (...args) => {
        try {
          await close(...args);
        } finally {
          poolDownloads = null;
          release();
        }
      };
      return browser;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return null;
}

// A page of the demo with its session open.
export async function openDemo(context, url) {
  const page = await context.newPage();
  await page.goto(url);
  await page.locator('[data-name="Counter"]').waitFor();
  return page;
}

// A page of the demo whose session shows the page "--demo-page" named; ready
// once the control of that name is in the document.
export async function openPage(context, url, readyControl) {
  const page = await context.newPage();
  await page.goto(url);
  await page.locator(`[data-name="${readyControl}"]`).waitFor();
  return page;
}

export function control(page, name) {
  return page.locator(`[data-name="${name}"]`);
}

// A self-signed certificate and its key in one PEM file, made with the openssl tool.
export function makeCertificate() {
  const dir = mkdtempSync(path.join(tmpdir(), 'kzq-tls-'));
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '1',
    '-subj', '/CN=127.0.0.1'], { stdio: 'ignore' });
  const pem = path.join(dir, 'demo.crt');
  writeFileSync(pem, readFileSync(cert, 'utf8') + readFileSync(key, 'utf8'));
  return { file: pem, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// Watches the channels of the context's pages from inside each page (so that
// it reads the same in every browser): window.kzqChannel holds the frames
// they brought, their closes ({code, at}), the times the off-line notice was
// shown, the clicks on controls and the pages shown ({name, at}; times are
// performance.now()) and the sockets.
export async function watchChannel(context) {
  await context.addInitScript(() => {
    const Native = window.WebSocket;
    const log = { received: [], closes: [], notices: [], clicks: [], pages: [], sockets: [] };
    window.kzqChannel = log;
    window.addEventListener('click', (event) => {
      const control = event.target.closest ? event.target.closest('[data-name]') : null;
      log.clicks.push({ name: control ? control.dataset.name : '', at: performance.now() });
    }, true);
    document.addEventListener('DOMContentLoaded', () => {
      const notice = document.getElementById('kzq-disconnect');
      new MutationObserver((records) => {
        for (const record of records) {
          const el = record.target;
          if (el.hidden) continue;
          if (el === notice) log.notices.push(performance.now());
          else if (el.classList.contains('kzq-page')) log.pages.push({ name: el.dataset.name, at: performance.now() });
        }
      }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['hidden'] });
    });
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        log.sockets.push(this);
        this.addEventListener('message', (event) => log.received.push(String(event.data)));
        this.addEventListener('close', (event) => log.closes.push({ code: event.code, at: performance.now() }));
      }
    };
  });
}

// What watchChannel saw of the page's channel: { received, closes, notices,
// clicks, pages, open: the number of sockets open now, offline: whether the notice shows now }.
export function channelLog(page) {
  return page.evaluate(() => {
    const log = window.kzqChannel;
    const notice = document.getElementById('kzq-disconnect');
    return {
      received: log.received, closes: log.closes, notices: log.notices, clicks: log.clicks, pages: log.pages,
      open: log.sockets.filter((s) => s.readyState === 1).length, offline: Boolean(notice && !notice.hidden),
    };
  });
}

// Closes the page's open channel from outside the runtime, as a network cut
// would; once the page has seen it closed, clicks the control named `click`
// (the page's own click: the off-line notice covers the page), and waits for
// the control named `watched` to show `text` with the notice gone. Returns
// the milliseconds from the cut to then, measured in the page, so that the
// driver's own round trips (slow in a busy Firefox) are not counted; null
// when that is not seen within 10 s.
export function cutChannel(page, { click, watched, text }) {
  return page.evaluate(({ click, watched, text }) => new Promise((resolve) => {
    const start = performance.now();
    const open = window.kzqChannel.sockets.filter((s) => s.readyState === 1);
    let pending = open.length;
    const seen = () => {
      const el = document.querySelector(`[data-name="${watched}"]`);
      const notice = document.getElementById('kzq-disconnect');
      if (el && el.textContent.includes(text) && (!notice || notice.hidden)) resolve(performance.now() - start);
      else if (performance.now() - start > 10000) resolve(null);
      else setTimeout(seen, 2);
    };
    const closed = () => {
      if (--pending > 0) return;
      document.querySelector(`[data-name="${click}"]`).click();
      seen();
    };
    // Listened for after the runtime's own listener, so that it runs once the runtime knows.
    for (const socket of open) {
      socket.addEventListener('close', () => setTimeout(closed, 0), { once: true });
      socket.close();
    }
    if (open.length === 0) closed();
  }), { click, watched, text });
}

// The bytes of a finished download. Firefox saves the file under its own
// name (with "(1)" and so on for a name taken, which it then gives as the
// suggested name) in the folder where playwright looks for it under an
// identifier: there, the oldest such file, removed once read so that it is
// no other download's and its name is free for the next one. A browser of
// the pool (launchBrowser) gives no path: its download is saved here as a
// copy, and Firefox's, in the folder of that browser's downloads.
export async function downloadedBytes(download) {
  let folder = poolDownloads;
  if (folder === null) {
    const file = await download.path();
    if (existsSync(file)) return readFileSync(file);
    folder = path.dirname(file);
  } else if (BROWSER === 'firefox') {
    // Once it is whole: playwright has it finished then.
    await download.failure();
  } else {
    const copy = path.join(mkdtempSync(path.join(tmpdir(), 'kzq-download-')), 'file');
    try {
      await download.saveAs(copy);
      return readFileSync(copy);
    } finally {
      rmSync(path.dirname(copy), { recursive: true, force: true });
    }
  }
  const name = download.suggestedFilename();
  const extension = path.extname(name);
  const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const pattern = new RegExp(`^${escape(name.slice(0, name.length - extension.length))}( ?\\(\\d+\\))?${escape(extension)}$`);
  const found = readdirSync(folder).map((f) => path.join(folder, f))
    .filter((f) => pattern.test(path.basename(f)))
    .sort((a, b) => statSync(a).mtimeMs - statSync(b).mtimeMs);
  if (found.length === 0) throw new Error(`the download ${name} is not in ${folder}: ${readdirSync(folder).join(', ')}`);
  const bytes = readFileSync(found[0]);
  rmSync(found[0]);
  return bytes;
}

// A click of the mouse where the element shows, as a user makes it. A
// locator's own click first scrolls the element into view, and in Firefox
// into the middle of its scrolled box even when it shows whole: in a list
// too tall for the browser, whose scroll position stands for its rows in
// proportion, that scroll moves far from the row.
export async function clickWhereShown(locator) {
  await locator.waitFor();
  const box = await locator.boundingBox();
  await locator.page().mouse.click(box.x + box.width / 2, box.y + box.height / 2);
}

// A double click on the element. Firefox's driver sends two clicks that the
// browser need not count as one double click: there a click is followed by
// the second click and the double click event that a double click makes.
export async function doubleClick(locator) {
  if (BROWSER === 'chromium') return locator.dblclick();
  await locator.click();
  const box = await locator.boundingBox();
  const at = { detail: 2, button: 0, clientX: box.x + box.width / 2, clientY: box.y + box.height / 2 };
  await locator.dispatchEvent('click', at);
  await locator.dispatchEvent('dblclick', at);
}

// A stroke of one finger through the points ([x, y] in the page). Chromium
// is sent the touches as input; Firefox (whose driver sends no touch input)
// gets the same touch events dispatched where they land.
export async function touchStroke(page, points) {
  if (BROWSER === 'chromium') {
    const cdp = await page.context().newCDPSession(page);
    const touch = (type, [x, y]) => cdp.send('Input.dispatchTouchEvent', {
      type, touchPoints: type === 'touchEnd' ? [] : [{ x, y, id: 1 }],
    });
    await touch('touchStart', points[0]);
    for (const point of points.slice(1)) await touch('touchMove', point);
    await touch('touchEnd', points[points.length - 1]);
    await cdp.detach();
    return;
  }
  await page.evaluate((all) => {
    const target = document.elementFromPoint(all[0][0], all[0][1]);
    const fire = (type, [x, y], active) => {
      const touch = new Touch({ identifier: 1, target, clientX: x, clientY: y, pageX: x + scrollX, pageY: y + scrollY });
      target.dispatchEvent(new TouchEvent(type, {
        bubbles: true, cancelable: true, touches: active ? [touch] : [], targetTouches: active ? [touch] : [],
        changedTouches: [touch],
      }));
    };
    fire('touchstart', all[0], true);
    for (const point of all.slice(1)) fire('touchmove', point, true);
    fire('touchend', all[all.length - 1], false);
  }, points);
}
