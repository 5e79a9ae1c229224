// Consolo's administration pages in a real browser (Chromium, Firefox), reached from the hub:
// an administrator adds a user, who can then log in; the SQL console runs a
// SELECT, shows it and downloads "result.txt" and "database.rsd"; the file
// browser lists the application folder, goes into a folder, refuses to leave
// the application folder, takes two files through the uploader, downloads
// one back and renames one. Consolo runs from a copy of its folder in a
// temporary folder (it writes database.rsd and log.txt beside itself).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import {
  useConsolo, folder, app, browser, rows, loggedIn, shown, listRows, onPage, onHub, logIn, closeMessageBox,
} from '../consolo.mjs';
import { downloadedBytes, channelLog, doubleClick } from '../harness.mjs';

const PASSWORDS = { Admin: 'admin-secret-7', Joe: 'joe-secret-8' };

useConsolo('kzq-consolo-admin-', PASSWORDS);

// A new browser context with the administrator logged in, on the hub.
function administrator() {
  return loggedIn('Admin', false, { acceptDownloads: true });
}

// The rows of a list box as the browser shows them, cells as text.
async function cellTexts(page, column, list = 'List') {
  return listRows(page, list).evaluateAll(
    (rows, col) => rows.map((r) => r.querySelectorAll('.kzq-lb-cell')[col]?.textContent ?? ''), column);
}
function rowNamed(page, name) {
  return listRows(page).filter({ has: page.locator('.kzq-lb-cell', { hasText: new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`) }) }).first();
}
// Waits until column 0 of the list holds the text (or no longer does).
async function waitForName(page, name, present = true) {
  for (let i = 0; i < 200; i++) {
    const names = await cellTexts(page, 0);
    if (names.includes(name) === present) return names;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error(`"${name}" ${present ? 'never listed' : 'still listed'}: ${await cellTexts(page, 0)}`);
}

async function waitForPath(page, want) {
  for (let i = 0; i < 200; i++) {
    if (await shown(page, 'Path').inputValue() === want) return;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error(`the path field never showed ${want}`);
}

// A database file's bytes without what a copy of it writes anew in its
// header (the change counter, the schema cookie, the version that last wrote
// it): every page the same.
function withoutCounters(bytes) {
  const copy = Buffer.from(bytes);
  for (const [at, length] of [[24, 4], [40, 4], [92, 8]]) copy.fill(0, at, at + length);
  return copy;
}

async function download(page, press) {
  const [file] = await Promise.all([page.waitForEvent('download'), press()]);
  return { name: file.suggestedFilename(), bytes: await downloadedBytes(file) };
}

const sleepUntil = (time) => new Promise((resolve) => setTimeout(resolve, Math.max(0, time - Date.now())));

// A download from a page of the hub that leaves the page where it is: Back,
// clicked 100 ms after the download's button, is acted on (the hub shown)
// within a second of its click in the page, and for 3 s the page's socket
// stays open and the off-line notice does not show. The file, as download
// gives it.
async function downloadAndBack(page, press) {
  const arrived = page.waitForEvent('download');
  const clicked = Date.now();
  await press();
  await sleepUntil(clicked + 100);
  await shown(page, 'BackButton').click();
  await onPage(page, 'FileBrowserButton');
  const { clicks, pages } = await channelLog(page);
  const back = clicks.filter((c) => c.name === 'BackButton').at(-1).at;
  const acted = pages.find((p) => p.at >= back).at - back;
  const file = await arrived;
  const result = { name: file.suggestedFilename(), bytes: await downloadedBytes(file) };
  await sleepUntil(clicked + 3000);
  const channel = await channelLog(page);
  assert.deepEqual(channel.closes, [], "the page's socket stays open");
  assert.deepEqual(channel.notices, [], 'no off-line notice');
  assert.ok(acted < 1000, `Back acted on after ${acted} ms`);
  return result;
}

test('an administrator adds a user, who can then log in', async () => {
  const { context, page } = await administrator();
  await shown(page, 'UsersButton').click();
  await onPage(page, 'UpdateButton1');
  assert.equal(await page.title(), 'Users');
  await waitForName(page, 'Admin');

  const login = `Carla${randomBytes(2).toString('hex')}`;
  const password = 'carla pass 9';
  await shown(page, 'AddButton').filter({ hasText: 'Add User' }).click();
  const dialog = shown(page, 'AddUserDialog1');
  await dialog.waitFor({ state: 'visible' });
  const confirm = dialog.locator('[data-name="AddButton"]');
  assert.equal(await confirm.isDisabled(), true, '"Add" waits for a login');
  await dialog.locator('[data-name="Login"]').fill(login);
  await dialog.locator('[data-name="Passwort"]').fill(password);
  await confirm.and(page.locator(':enabled')).waitFor();
  await confirm.click();
  await dialog.waitFor({ state: 'hidden' });
  await waitForName(page, login);
  assert.deepEqual(rows(`SELECT Admin, Deleted FROM Users WHERE Login='${login}'`), [[0, 0]]);

  // The new account logs in and lands on the home page.
  const other = await browser.newContext();
  const userPage = await other.newPage();
  await userPage.goto(app.url);
  await onPage(userPage, 'LoginButton');
  await logIn(userPage, login, password);
  await shown(userPage, 'Label1').filter({ hasText: `Hello ${login}` }).waitFor();
  await other.close();

  // Back returns to the hub.
  await shown(page, 'BackButton').click();
  await onHub(page);
  await context.close();
});

test('the SQL console runs a SELECT, shows it and downloads result.txt and database.rsd', async () => {
  const { context, page } = await administrator();
  await shown(page, 'SQLButton').click();
  await onPage(page, 'RunButton');
  assert.equal(await page.title(), 'SQL');

  const sql = "select Login, Admin from Users where Login in ('Admin', 'Joe') order by Login";
  await shown(page, 'SQLInput').fill(sql);
  await shown(page, 'RunButton').click();
  await listRows(page).nth(1).waitFor();
  const headings = await shown(page, 'List').locator('.kzq-lb-head .kzq-lb-cell').allTextContents();
  assert.deepEqual(headings, ['Login', 'Admin']);
  const expected = rows(sql).map((r) => r.map(String));
  assert.deepEqual(await cellTexts(page, 0), expected.map((r) => r[0]));
  assert.deepEqual(await cellTexts(page, 1), expected.map((r) => r[1]));

  const result = await download(page, () => shown(page, 'DownloadListButton').click());
  assert.equal(result.name, 'result.txt');
  assert.equal(result.bytes.toString('utf8'), ['Login\tAdmin', ...expected.map((r) => r.join('\t'))].join('\n'));

  const database = await download(page, () => shown(page, 'DownloadDBButton').click());
  assert.equal(database.name, 'database.rsd');
  assert.ok(withoutCounters(database.bytes).equals(withoutCounters(readFileSync(path.join(folder, 'database.rsd')))),
    'a copy of the database file: every page of it');

  // Statements that would reach other files are refused by the database.
  await shown(page, 'SQLInput').fill(`ATTACH DATABASE '${path.join(folder, 'other.db')}' AS other`);
  await shown(page, 'RunButton').click();
  await closeMessageBox(page, 'not authorized');
  assert.equal(existsSync(path.join(folder, 'other.db')), false);
  await context.close();
});

test('each download keeps the page connected, and Back clicked 100 ms later goes back at once', async () => {
  const { context, page } = await loggedIn('Admin', false, { acceptDownloads: true, watch: true });
  const sqlConsole = async () => {
    await shown(page, 'SQLButton').click();
    await onPage(page, 'RunButton');
    await shown(page, 'SQLInput').fill("select Login from Users where Login = 'Admin'");
    await shown(page, 'RunButton').click();
    await listRows(page).nth(0).waitFor();
  };
  await sqlConsole();
  const result = await downloadAndBack(page, () => shown(page, 'DownloadListButton').click());
  assert.equal(result.name, 'result.txt');
  assert.equal(result.bytes.toString('utf8'), 'Login\nAdmin');

  await sqlConsole();
  const database = await downloadAndBack(page, () => shown(page, 'DownloadDBButton').click());
  assert.equal(database.name, 'database.rsd');
  assert.equal(database.bytes.subarray(0, 16).toString('latin1'), 'SQLite format 3\0');

  await shown(page, 'FileBrowserButton').click();
  await onPage(page, 'RenameButton');
  await waitForName(page, 'log.txt');
  await rowNamed(page, 'log.txt').click();
  await shown(page, 'DownloadButton').and(page.locator(':enabled')).waitFor();
  const log = await downloadAndBack(page, () => shown(page, 'DownloadButton').click());
  assert.equal(log.name, 'log.txt');
  // The log only grows: what came is the start of the file.
  assert.ok(log.bytes.length > 0);
  assert.ok(readFileSync(path.join(folder, 'log.txt')).subarray(0, log.bytes.length).equals(log.bytes));
  await context.close();
});

test('the file browser lists, navigates, stays inside, uploads, downloads and renames', async () => {
  const { context, page } = await administrator();
  await shown(page, 'FileBrowserButton').click();
  await onPage(page, 'RenameButton');
  assert.equal(await page.title(), 'File Browser');
  const names = await waitForName(page, 'Consolo Libs');
  assert.deepEqual(names.slice(0, 2), ['..', '.']);
  for (const name of ['Consolo', 'database.rsd']) assert.ok(names.includes(name), name);
  assert.equal(await shown(page, 'Path').inputValue(), folder);

  // Into a folder and back up.
  await doubleClick(rowNamed(page, 'Consolo Libs'));
  await waitForPath(page, path.join(folder, 'Consolo Libs'));
  await waitForName(page, 'KZQ_Util_Plugin_18892.so');
  await doubleClick(listRows(page).nth(0));
  await waitForName(page, 'database.rsd');
  assert.equal(await shown(page, 'Path').inputValue(), folder);

  // ".." at the application folder: refused, the list stays.
  await doubleClick(listRows(page).nth(0));
  await closeMessageBox(page, "Please don't move out of the app folder.");
  assert.equal(await shown(page, 'Path').inputValue(), folder);

  // A typed path outside.
  await shown(page, 'Path').fill(path.dirname(folder));
  await shown(page, 'Path').press('Enter');
  await closeMessageBox(page, "Please don't move out of the app folder.");

  // Two files through the uploader, one of them replacing a file of that name;
  // the first large enough to be copied from the upload's file beside the loop.
  const tag = randomBytes(3).toString('hex');
  const files = [
    { name: `first ${tag}.bin`, mimeType: 'application/octet-stream', buffer: randomBytes(700000) },
    { name: `second ${tag}.txt`, mimeType: 'text/plain', buffer: Buffer.from('second file\r\n') },
  ];
  await shown(page, 'UploadButton').click();
  const dialog = shown(page, 'UploadDialog1');
  await dialog.waitFor({ state: 'visible' });
  const start = dialog.locator('[data-name="StartButton"]');
  assert.equal(await start.isDisabled(), true);
  await dialog.locator('[data-name="FileUploader1"] input[type=file]').setInputFiles(files);
  await start.and(page.locator(':enabled')).waitFor();
  await start.click();
  for (const file of files) await waitForName(page, file.name);
  for (const file of files) {
    assert.ok(readFileSync(path.join(folder, file.name)).equals(file.buffer), file.name);
  }
  await dialog.locator('.kzq-dialog-close').click();
  await dialog.waitFor({ state: 'hidden' });

  // One of them back, byte for byte.
  await rowNamed(page, files[0].name).click();
  await shown(page, 'DownloadButton').and(page.locator(':enabled')).waitFor();
  const fetched = await download(page, () => shown(page, 'DownloadButton').click());
  assert.equal(fetched.name, files[0].name);
  assert.ok(fetched.bytes.equals(files[0].buffer));

  // Rename the other.
  const renamed = `renamed ${tag}.txt`;
  await rowNamed(page, files[1].name).click();
  await shown(page, 'NewNameField').fill(renamed);
  await shown(page, 'RenameButton').click();
  await waitForName(page, renamed);
  await waitForName(page, files[1].name, false);
  assert.equal(existsSync(path.join(folder, files[1].name)), false);
  assert.equal(readFileSync(path.join(folder, renamed), 'utf8'), 'second file\r\n');

  await shown(page, 'BackButton').click();
  await onHub(page);
  await context.close();
});
