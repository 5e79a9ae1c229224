// What Consolo's browser suites share: Consolo run from a copy of its folder
// in a temporary folder (it writes database.rsd and log.txt beside its
// executable) with the passwords of its accounts given through the
// environment, one Consolo and one browser for a suite's file, its
// database read with python3's sqlite3, the controls of the page the
// browser shows, and logging in.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, cpSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { before, after } from 'node:test';
import { Demo, consoloPath, launchBrowser, watchChannel } from './harness.mjs';

// Consolo started from a fresh copy; `passwords` maps logins to passwords,
// `args` are its command line's.
export async function startConsolo(prefix, passwords, args = []) {
  const folder = mkdtempSync(path.join(tmpdir(), prefix));
  const binary = path.join(folder, 'Consolo');
  copyFileSync(consoloPath(), binary);
  cpSync(path.join(path.dirname(consoloPath()), 'Consolo Libs'), path.join(folder, 'Consolo Libs'), { recursive: true });
  const env = {};
  for (const [login, password] of Object.entries(passwords)) env[`CONSOLO_${login.toUpperCase()}_PASSWORD`] = password;
  const app = await new Demo(args, binary, env).start();
  return { folder, app };
}

export async function stopConsolo(consolo) {
  await consolo?.app?.stop();
  if (consolo?.folder) rmSync(consolo.folder, { recursive: true, force: true });
}

// The suite's Consolo (its folder and the running application), its
// browser and the passwords of its accounts, while useConsolo's hooks run.
// Each test file runs in a process of its own, so these are the file's.
export let folder;
export let app;
export let browser;
let passwords = {};

// Starts Consolo (from a fresh copy; `logins` maps logins to passwords) and
// the browser before the file's tests and stops them after. An `after` hook the
// file registers before calling this runs before these are stopped.
export function useConsolo(prefix, logins) {
  passwords = logins;
  before(async () => {
    ({ folder, app } = await startConsolo(prefix, logins));
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await stopConsolo({ folder, app });
  });
}

// The rows of a query on the suite's database.rsd.
export function rows(sql) {
  return databaseRows(folder, sql);
}

// Waits until the query on the suite's database gives `count` rows or more; its rows.
export function waitForRows(sql, count) {
  return waitForDatabaseRows(folder, sql, count);
}

// The rows of a query on the application's database.rsd.
export function databaseRows(folder, sql) {
  const script = [
    'import json, sqlite3, sys',
    'db = sqlite3.connect(sys.argv[1])',
    'print(json.dumps(db.execute(sys.argv[2]).fetchall()))',
  ].join('\n');
  return JSON.parse(execFileSync('python3', ['-c', script, path.join(folder, 'database.rsd'), sql], { encoding: 'utf8' }));
}

// Waits until the query gives `count` rows or more; its rows.
export async function waitForDatabaseRows(folder, sql, count) {
  for (let i = 0; i < 100; i++) {
    const found = databaseRows(folder, sql);
    if (found.length >= count) return found;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`fewer than ${count} rows for ${sql}`);
}

// A control of the page the browser shows (every page of the session is in
// the document; the others are hidden).
export function shown(page, name) {
  return page.locator(`.kzq-page:not([hidden]) [data-name="${name}"]`);
}

// The rows of a list of the shown page.
export function listRows(page, list = 'List') {
  return shown(page, list).locator('.kzq-lb-body > .kzq-lb-row');
}

// The server's new cookies reach the browser through a fetch of their own,
// started once the answer that set them has been applied: waits until the
// cookie of that name is there (or, with `present` false, gone); the cookie.
export async function waitForCookie(context, name, present = true) {
  for (let i = 0; i < 100; i++) {
    const cookie = (await context.cookies()).find((c) => c.name === name);
    if ((cookie !== undefined) === present) return cookie;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`the cookie ${name} is ${present ? 'not set' : 'still set'}`);
}

// The texts of the cells of a list's rows in the page, a row an array.
export function listTexts(page, list = 'List') {
  return listRows(page, list).evaluateAll((all) =>
    all.map((row) => Array.from(row.querySelectorAll('.kzq-lb-cell')).map((c) => c.textContent)));
}

// The browser's shown page is the one whose control of that name is visible.
export async function onPage(page, readyControl) {
  await shown(page, readyControl).first().waitFor({ state: 'visible' });
}

// The hub, once its status line has been written.
export async function onHub(page) {
  await shown(page, 'InfoLabel').filter({ hasText: /^\d+ sessions, running for \d\d:\d\d:\d\d$/ }).waitFor();
}

// The home page of an ordinary user, greeting the login.
export async function onHome(page, login) {
  await shown(page, 'Label1').filter({ hasText: `Hello ${login}` }).waitFor();
  await onPage(page, 'MessageButton');
}

// A new page of the context on the suite's Consolo, on the login page.
export async function openLogin(context) {
  const page = await context.newPage();
  await page.goto(app.url);
  await onPage(page, 'LoginButton');
  return page;
}

// A new browser context (made with `options`; with `watch` true, its
// channel watched: harness.mjs's watchChannel) logged in through the login
// page with the suite's password: "Admin" on the hub, another login on its
// home page.
export async function loggedIn(login, remember = false, options = {}) {
  const { watch, ...contextOptions } = options;
  const context = await browser.newContext(contextOptions);
  if (watch) await watchChannel(context);
  const page = await openLogin(context);
  await logIn(page, login, passwords[login], remember);
  if (login === 'Admin') await onHub(page);
  else await onHome(page, login);
  return { context, page };
}

export async function logIn(page, login, password, remember = false) {
  await shown(page, 'Login').fill(login);
  await shown(page, 'Passwort').fill(password);
  if (remember) await shown(page, 'CheckRemember').locator('input').check();
  // The button is enabled by the server once the name is there.
  await shown(page, 'LoginButton').click();
}

// The message box's text is checked, and the box closed with OK.
export async function closeMessageBox(page, text) {
  const box = page.locator('.kzq-msgbox-text');
  await box.waitFor();
  assert.equal(await box.textContent(), text);
  await page.locator('.kzq-msgbox-ok').click();
  await box.waitFor({ state: 'detached' });
}
