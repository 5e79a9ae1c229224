// Consolo in a real browser (Chromium, Firefox): the login with a wrong and then the right
// password, the administrator's hub and the ordinary user's home page, the
// remember-me cookie, a message from the home page to "Admin", the test
// page's failures in tables Exceptions and JavaScriptErrors, and logout.
// Consolo runs from a copy of its folder in a temporary folder (it writes
// database.rsd and log.txt beside its executable), with the passwords of its
// default accounts given through the environment.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useConsolo, app, browser, rows, waitForRows, waitForCookie, openLogin, loggedIn, shown, onPage, onHub, onHome, logIn,
  closeMessageBox,
} from '../consolo.mjs';

const PASSWORDS = { Admin: 'admin-secret-1', Joe: 'joe-secret-2' };

useConsolo('kzq-consolo-', PASSWORDS);

// ---- tests ------------------------------------------------------------------------

test('a wrong password, then the right one, lands the administrator on the hub', async () => {
  const context = await browser.newContext();
  const page = await openLogin(context);
  assert.equal(await page.title(), 'Login');
  await logIn(page, 'Admin', 'not the password');
  await closeMessageBox(page, 'Invalid login or password!');
  assert.equal(await shown(page, 'LoginButton').count(), 1, 'still on the login page');
  await logIn(page, 'Admin', PASSWORDS.Admin);
  await onHub(page);
  assert.equal(await page.title(), 'Admin');
  assert.match(await shown(page, 'Info').textContent(), /^Consolo 1\.1 \(Build 25\)$/);
  // The status line is rewritten every two seconds while the hub is shown.
  const first = await shown(page, 'InfoLabel').textContent();
  await page.waitForFunction(
    (before) => document.querySelector('.kzq-page:not([hidden]) [data-name="InfoLabel"]').textContent !== before,
    first, { timeout: 10000 });
  assert.ok(rows("SELECT Message FROM LogMessages WHERE Message LIKE 'Login of Admin from %'").length >= 1);
  await context.close();
});

test('a wrong password, then the right one, lands an ordinary user on the home page', async () => {
  const context = await browser.newContext();
  const page = await openLogin(context);
  await logIn(page, 'Joe', 'wrong');
  await closeMessageBox(page, 'Invalid login or password!');
  await logIn(page, 'Joe', PASSWORDS.Joe);
  await onHome(page, 'Joe');
  assert.equal(await page.title(), 'User');
  // The login name is remembered for the next login page.
  assert.equal((await waitForCookie(context, 'Login')).value, 'Joe');
  assert.equal((await context.cookies()).find((c) => c.name === 'AutoLogin'), undefined, 'no remember-me cookie without Remember me');
  await context.close();
});

test('"Remember me" logs a new browser context in from its cookie alone', async () => {
  const first = await loggedIn('Joe', true);
  const cookie = await waitForCookie(first.context, 'AutoLogin');
  assert.match(cookie.value, /^[0-9A-F]{128}$/);
  assert.equal(cookie.httpOnly, true);
  assert.equal(cookie.sameSite, 'Lax');
  await first.context.close();

  const second = await browser.newContext();
  await second.addCookies([{ name: 'AutoLogin', value: cookie.value, url: app.url }]);
  const page = await second.newPage();
  await page.goto(app.url);
  await onHome(page, 'Joe');
  assert.ok(rows("SELECT Message FROM LogMessages WHERE Message LIKE 'Autologin of Joe from %'").length >= 1);
  await second.close();
});

test('a login with "Remember me" and a logout set their cookies before the page moves on', async () => {
  const context = await browser.newContext();
  // The request that fetches the cookies is slow to go, as over a slow network.
  await context.addInitScript(() => {
    const native = window.fetch;
    window.fetch = (url, ...rest) => (String(url).includes('/cookies/')
      ? new Promise((resolve) => setTimeout(resolve, 300)).then(() => native(url, ...rest))
      : native(url, ...rest));
  });
  const failed = [];
  context.on('requestfailed', (r) => failed.push(`${r.method()} ${r.url()}: ${r.failure()?.errorText}`));
  context.on('response', (r) => { if (r.status() >= 400) failed.push(`${r.request().method()} ${r.url()}: ${r.status()}`); });
  const page = await openLogin(context);
  await logIn(page, 'Joe', PASSWORDS.Joe, true);
  await onHome(page, 'Joe');
  // A second visit as soon as the home page shows: logged in from the cookie.
  await page.goto(app.url);
  await onHome(page, 'Joe');
  await shown(page, 'LogoutButton').click();
  await onPage(page, 'LoginButton');
  // And as soon as the login page shows after the logout: not logged in.
  await page.goto(app.url);
  await onPage(page, 'LoginButton');
  assert.deepEqual(failed, []);
  await context.close();
});

test('a message from the home page to "Admin" pops up at the next page view, and not after Ignore', async () => {
  const admin = await loggedIn('Admin');
  const joe = await loggedIn('Joe');
  const text = `Hello Admin, ${Date.now()}`;

  await shown(joe.page, 'MessageButton').click();
  const compose = joe.page.locator('[data-name="MessageToDialog"]');
  await compose.waitFor({ state: 'visible' });
  await compose.locator('[data-name="TextArea1"]').fill(text);
  await compose.locator('[data-name="SendButton"]').click();
  await compose.waitFor({ state: 'hidden' });
  await waitForRows(`SELECT RowID FROM Messages WHERE ToLogin='Admin' AND FromLogin='Joe' AND MessageRead=0`, 1);

  // The administrator's hub does not change by itself: the next page view shows it.
  await shown(admin.page, 'TestsButton').click();
  await onPage(admin.page, 'JavaScriptErrorButton');
  const dialog = admin.page.locator('.kzq-page:not([hidden]) [data-name="MessageFromUserDialog"]');
  await dialog.waitFor({ state: 'visible' });
  assert.equal(await dialog.locator('[data-name="Message"]').textContent(), text);
  assert.equal(await dialog.locator('[data-name="From"]').textContent(), 'Message from Joe');
  await dialog.locator('[data-name="IgnoreButton"]').click();
  await dialog.waitFor({ state: 'hidden' });
  assert.deepEqual(rows(`SELECT MessageRead FROM Messages WHERE Message='${text}'`), [[1]]);

  // Back to the hub and to the test page again: no dialog comes back.
  await shown(admin.page, 'Button2').click();
  await onHub(admin.page);
  await shown(admin.page, 'TestsButton').click();
  await onPage(admin.page, 'JavaScriptErrorButton');
  // One round trip more, so that every answer of the showing has arrived.
  await shown(admin.page, 'Button2').click();
  await onHub(admin.page);
  assert.equal(await admin.page.locator('[data-name="MessageFromUserDialog"]:not([hidden])').count(), 0);
  await admin.context.close();
  await joe.context.close();
});

test('the test page records its failures in Exceptions and JavaScriptErrors', async () => {
  const { context, page } = await loggedIn('Joe');
  await shown(page, 'TestsButton').click();
  await onPage(page, 'NilObjectExceptionButton');
  assert.equal(await page.title(), 'Tests');

  const count = (type) => rows(`SELECT COUNT(*) FROM Exceptions WHERE ExceptionType='${type}'`)[0][0];
  const nil = count('NilObjectException');
  const bounds = count('OutOfBoundsException');
  await shown(page, 'NilObjectExceptionButton').click();
  await waitForRows(`SELECT rowid FROM Exceptions WHERE ExceptionType='NilObjectException'`, nil + 1);
  await shown(page, 'OutOfBoundsExceptionButton1').click();
  await waitForRows(`SELECT rowid FROM Exceptions WHERE ExceptionType='OutOfBoundsException'`, bounds + 1);
  assert.deepEqual(
    rows(`SELECT Login, CurrentPage FROM Exceptions WHERE ExceptionType='OutOfBoundsException' ORDER BY rowid DESC LIMIT 1`),
    [['Joe', 'TestPage']]);
  // The stacks begin with the handlers that raised, every frame of the executable named.
  for (const [type, handler] of [['NilObjectException', 'TestPage::NilObjectExceptionButton_Action'],
                                 ['OutOfBoundsException', 'TestPage::OutOfBoundsExceptionButton1_Action']]) {
    const [[stack]] = rows(`SELECT Stack FROM Exceptions WHERE ExceptionType='${type}' ORDER BY rowid DESC LIMIT 1`);
    const frames = stack.split(/\r?\n/);
    assert.equal(frames[0], handler);
    assert.ok(!frames.some((frame) => frame.startsWith('Consolo+0x')), stack);
  }

  // The memory button never takes the server down: an exception row when the
  // blocks cannot be had, nothing otherwise; the page goes on either way.
  await shown(page, 'OutOfBoundsExceptionButton11').click();
  await shown(page, 'Button2').click();
  await onHome(page, 'Joe');
  await shown(page, 'TestsButton').click();
  await onPage(page, 'JavaScriptErrorButton');
  assert.ok(count('OutOfMemoryException') <= 1);

  // The script error: the framework's error dialog, whose report the session records.
  const errors = rows('SELECT COUNT(*) FROM JavaScriptErrors')[0][0];
  await shown(page, 'JavaScriptErrorButton').click();
  const report = page.locator('#kzq-error');
  await report.waitFor({ state: 'visible' });
  await report.locator('textarea').fill('I pressed Cause Javascript Error');
  await report.locator('.kzq-error-submit').click();
  await page.locator('h1', { hasText: 'Thank You' }).waitFor();
  const [row] = await waitForRows('SELECT ErrorMessage, UserDetails, Login, CurrentPage FROM JavaScriptErrors ORDER BY rowid DESC', errors + 1);
  assert.match(row[0], /hello/);
  assert.deepEqual(row.slice(1), ['I pressed Cause Javascript Error', 'Joe', 'TestPage']);
  await context.close();
});

test('logout shows the login page and forgets the remember-me cookie', async () => {
  for (const login of ['Admin', 'Joe']) {
    const { context, page } = await loggedIn(login, true);
    await waitForCookie(context, 'AutoLogin');
    await shown(page, 'LogoutButton').click();
    await onPage(page, 'LoginButton');
    assert.equal(await page.title(), 'Login');
    await waitForCookie(context, 'AutoLogin', false);
    // The login name is kept and filled in.
    assert.equal(await shown(page, 'Login').inputValue(), login);
    // A new load of the application is not logged in.
    await page.goto(app.url);
    await onPage(page, 'LoginButton');
    await context.close();
  }
});
