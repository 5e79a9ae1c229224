// Consolo behind Debian's nginx in a real browser (Chromium, Firefox): TLS at
// nginx, Consolo on plain HTTP behind it, started with --trustedproxy naming
// the address nginx reaches it from (127.0.0.3, nginx.mjs). The browsers
// reach nginx from two addresses of their own: 127.0.0.1 and ::1. Through the
// proxy: the login, a chat line pushed to a second session, an upload and a
// download; the log and the session list show the browsers' addresses, not
// the proxy's. An attacker's failed logins through the proxy hold that
// address alone, whatever X-Forwarded-For it sends itself; sent straight to
// Consolo (a peer it does not trust), a forged X-Forwarded-For changes nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, makeCertificate, downloadedBytes } from '../harness.mjs';
import {
  startConsolo, stopConsolo, databaseRows, shown, listRows, onPage, onHub, onHome, logIn, closeMessageBox,
} from '../consolo.mjs';
import { startNginx, hasIPv6Loopback, PROXY_ADDRESS } from '../nginx.mjs';

const PASSWORDS = { Admin: 'admin-secret-5', Joe: 'joe-secret-6', Peter: 'peter-secret-7', Bob: 'bob-secret-8' };

const ipv6 = await hasIPv6Loopback();
let consolo;
let nginx;
let certificate;
let browser;

before(async () => {
  if (!ipv6) return;
  certificate = makeCertificate();
  consolo = await startConsolo('kzq-consolo-proxy-', PASSWORDS, [`--trustedproxy=${PROXY_ADDRESS}`]);
  nginx = await startNginx(consolo.app.port, certificate.file);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await nginx?.stop();
  await stopConsolo(consolo);
  certificate?.remove();
});

const rows = (sql) => databaseRows(consolo.folder, sql);

// A new browser context on the login page at the URL.
async function loginPage(url, options = {}) {
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1100, height: 700 }, ...options });
  const page = await context.newPage();
  await page.goto(url);
  await onPage(page, 'LoginButton');
  return { context, page };
}

// Logged in at the URL: "Admin" on the hub, another login on its home page.
async function loggedInAt(url, login, options = {}) {
  const { context, page } = await loginPage(url, options);
  await logIn(page, login, PASSWORDS[login]);
  if (login === 'Admin') await onHub(page);
  else await onHome(page, login);
  return { context, page };
}

async function column(page, list, index) {
  return listRows(page, list).evaluateAll(
    (all, i) => all.map((row) => row.querySelectorAll('.kzq-lb-cell')[i]?.textContent ?? ''), index);
}

async function until(what, holds, timeout = 15000) {
  const end = Date.now() + timeout;
  for (;;) {
    const seen = await what();
    if (holds(seen)) return seen;
    if (Date.now() > end) assert.fail(`never held: ${JSON.stringify(seen)}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

test('through nginx with TLS: login, a pushed chat line, an upload and a download, the browsers\' own addresses',
  { skip: !ipv6 && 'no IPv6 on loopback here', timeout: 120000 }, async () => {
    const admin = await loggedInAt(nginx.url, 'Admin', { acceptDownloads: true });
    assert.equal(new URL(admin.page.url()).protocol, 'https:');
    const joe = await loggedInAt(nginx.url6, 'Joe');

    // A line Joe sends reaches the administrator's chat page at once.
    await shown(admin.page, 'ChatButton').click();
    await shown(admin.page, 'TextField1').waitFor();
    await shown(joe.page, 'ChatButton').click();
    await shown(joe.page, 'TextField1').waitFor();
    const line = `through the proxy ${randomBytes(3).toString('hex')}`;
    await shown(joe.page, 'TextField1').fill(line);
    await shown(joe.page, 'TextField1').press('Enter');
    await until(() => column(admin.page, 'List', 0), (seen) => seen.includes(`Joe: ${line}`), 5000);
    await shown(admin.page, 'Button1').click();
    await onHub(admin.page);

    // An upload through the file browser, and the file back, byte for byte.
    const page = admin.page;
    await shown(page, 'FileBrowserButton').click();
    await onPage(page, 'RenameButton');
    const file = { name: `proxied ${randomBytes(3).toString('hex')}.bin`, mimeType: 'application/octet-stream',
                   buffer: randomBytes(700000) };
    await shown(page, 'UploadButton').click();
    const dialog = shown(page, 'UploadDialog1');
    await dialog.waitFor({ state: 'visible' });
    await dialog.locator('[data-name="FileUploader1"] input[type=file]').setInputFiles([file]);
    const start = dialog.locator('[data-name="StartButton"]');
    await start.and(page.locator(':enabled')).waitFor();
    await start.click();
    await until(() => column(page, 'List', 0), (names) => names.includes(file.name));
    assert.ok(readFileSync(path.join(consolo.folder, file.name)).equals(file.buffer));
    await dialog.locator('.kzq-dialog-close').click();
    await dialog.waitFor({ state: 'hidden' });
    const row = listRows(page).filter({ has: page.locator('.kzq-lb-cell', { hasText: file.name }) }).first();
    await row.click();
    await shown(page, 'DownloadButton').and(page.locator(':enabled')).waitFor();
    const [download] = await Promise.all([page.waitForEvent('download'), shown(page, 'DownloadButton').click()]);
    assert.equal(download.suggestedFilename(), file.name);
    assert.ok((await downloadedBytes(download)).equals(file.buffer));
    await shown(page, 'BackButton').click();
    await onHub(page);

    // The log and the session list name the browsers, not the proxy.
    assert.deepEqual(rows("SELECT Message FROM LogMessages WHERE Message LIKE 'Login of %' ORDER BY rowid"),
      [['Login of Admin from 127.0.0.1'], ['Login of Joe from ::1']]);
    await shown(page, 'SessionsButton').click();
    await onPage(page, 'KillButton');
    const listed = await until(async () => (await listRows(page, 'List').evaluateAll((all) =>
      all.map((r) => Array.from(r.querySelectorAll('.kzq-lb-cell')).map((c) => c.textContent))))
      .filter((cells) => cells[1] === 'Admin' || cells[1] === 'Joe'),
    (seen) => seen.length === 2);
    assert.deepEqual(listed.map((cells) => [cells[1], cells[3]]).sort(), [['Admin', '127.0.0.1'], ['Joe', '::1']]);
    await shown(page, 'BackButton').click();
    await onHub(page);
    assert.equal(consolo.app.stderr.includes('Refused the WebSocket'), false, consolo.app.stderr);
    await joe.context.close();
    await admin.context.close();

    // Consolo itself on IPv6: its login page at [::1].
    const direct6 = await loginPage(`http://[::1]:${consolo.app.port}/`);
    assert.equal(await direct6.page.title(), 'Login');
    await direct6.context.close();
  });

test("an attacker's failures through the proxy hold its own address alone, and a forged X-Forwarded-For nothing",
  { skip: !ipv6 && 'no IPv6 on loopback here', timeout: 120000 }, async (t) => {
    // Waiting on their login pages, names and passwords typed: Bob, from ::1
    // through the proxy in a browser that has not logged in before, and
    // Peter, straight to Consolo from 127.0.0.1, claiming another address.
    const bob = await loginPage(nginx.url6);
    const direct = await loginPage(consolo.app.url, { extraHTTPHeaders: { 'X-Forwarded-For': '203.0.113.77' } });
    for (const [{ page }, login] of [[bob, 'Bob'], [direct, 'Peter']]) {
      await shown(page, 'Login').fill(login);
      await shown(page, 'Passwort').fill(PASSWORDS[login]);
      await shown(page, 'LoginButton').and(page.locator(':enabled')).waitFor();
    }

    // The attacker, at 127.0.0.1, claims another address itself: nginx
    // appends the one it sees, and Consolo believes nginx alone. Its 21st
    // to 23rd failures wait 1, 2 and 4 s; the next attempt from its address
    // waits 8 s after the last failure.
    const forged = { extraHTTPHeaders: { 'X-Forwarded-For': '203.0.113.66' } };
    const attacker = await loginPage(nginx.url, forged);
    const attempts = [...Array.from({ length: 21 }, (_, i) => [`nobody${i}`, 'guess']), ['Joe', 'wrong'], ['Joe', 'wrong']];
    for (const [login, password] of attempts) {
      await logIn(attacker.page, login, password);
      await closeMessageBox(attacker.page, 'Invalid login or password!');
    }

    // Right after the last failure: Peter's login, sent from the attacker's
    // address, is held for most of its 8 s; Bob's is answered at once
    // meanwhile, where the attacker's address would hold him for more than
    // 7 s. (A login that nothing holds took 1.5 s at the most, in Firefox on
    // a machine busy with a sanitizer build besides.)
    const peterSent = Date.now();
    await shown(direct.page, 'LoginButton').click();
    const bobSent = Date.now();
    await shown(bob.page, 'LoginButton').click();
    await onHome(bob.page, 'Bob');
    const answered = Date.now() - bobSent;
    t.diagnostic(`Bob's first login: ${answered} ms`);
    assert.ok(answered < 6000, `Bob's first login took ${answered} ms`);
    await onHome(direct.page, 'Peter');
    const held = Date.now() - peterSent;
    t.diagnostic(`Peter's login from the attacker's address: ${held} ms`);
    assert.ok(held >= 4000, `Peter's login from the attacker's address was answered after ${held} ms`);

    const failures = rows(`SELECT Message FROM LogMessages WHERE Message LIKE 'Failed login of %' ORDER BY rowid`);
    assert.ok(failures.length >= 10, JSON.stringify(failures));
    for (const [message] of failures) assert.match(message, / from 127\.0\.0\.1$/);
    assert.deepEqual(rows("SELECT Message FROM LogMessages WHERE Message LIKE 'Login of Bob%' OR Message LIKE 'Login of Peter%' ORDER BY rowid"),
      [['Login of Bob from ::1'], ['Login of Peter from 127.0.0.1']]);
    for (const context of [attacker.context, bob.context, direct.context]) await context.close();
  });
