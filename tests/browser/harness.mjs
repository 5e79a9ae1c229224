// Starts the framework's demo application and Debian's Chromium for the
// browser tests. The demo listens on 127.0.0.1 on ports the system picks
// and writes one line per handler event to standard output.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');

export const CHROMIUM = process.env.KZQ_CHROMIUM || '/usr/bin/chromium';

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

export async function launchBrowser() {
  return chromium.launch({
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
  });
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
