// Consolo as a whole in a real browser (Chromium, Firefox): an administrator opens each page of
// the hub in turn and comes back; the test page's failures appear in the
// script error and exception viewers and the log in the log viewer; a second
// browser's session appears in the session list, is ended from there and
// shows the framework's end-of-session notice; "Quit" with "Yes" stops the
// server, which logs "App close" and ends with status 0. Consolo runs from a
// copy of its folder in a temporary folder, with the passwords of its
// default accounts given through the environment.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { useConsolo, folder, app, rows, waitForRows, loggedIn, shown, listRows, listTexts, onPage, onHub } from '../consolo.mjs';
import { BROWSER } from '../harness.mjs';

const PASSWORDS = { Admin: 'hub-admin-secret', Joe: 'hub-joe-secret' };
const DISCONNECT = 'The application has gone off-line. Please try again later.';

useConsolo('kzq-consolo-hub-', PASSWORDS);

// The hub's buttons, top to bottom, with the title of the page each opens
// and its Back button.
const HUB = [
  { button: 'UsersButton', title: 'Users', back: 'BackButton' },
  { button: 'ChatButton', title: 'Chat', back: 'Button1' },
  { button: 'SessionsButton', title: 'Sessions', back: 'BackButton' },
  { button: 'JavaScriptErrorsButton', title: 'JavaScriptErrors', back: 'BackButton' },
  { button: 'ExceptionsButton', title: 'Exceptions', back: 'BackButton' },
  { button: 'LogButton', title: 'Log', back: 'BackButton' },
  { button: 'SQLButton', title: 'SQL', back: 'BackButton' },
  { button: 'ObjectInspectorButton', title: 'Objects', back: 'BackButton' },
  { button: 'FileBrowserButton', title: 'File Browser', back: 'BackButton' },
  { button: 'TestsButton', title: 'Tests', back: 'Button2' },
  { button: 'MessagesButton', title: 'Messages', back: 'BackButton' },
  { button: 'InfosButton', title: 'Infos', back: 'BackButton' },
];

// The administrator's browser context of the tests, which start on the hub
// and end there: logged in once, and again only when a test left it
// elsewhere. Closed with the file's browser.
let admin;
async function adminOnHub() {
  if (admin && (await shown(admin.page, 'InfoLabel').isVisible())) {
    await onHub(admin.page);
    return admin;
  }
  await admin?.context.close();
  admin = await loggedIn('Admin');
  return admin;
}

test('an administrator opens each page of the hub in turn and comes back', async () => {
  const { page } = await adminOnHub();
  for (const { button, title, back } of HUB) {
    await shown(page, button).click();
    await onPage(page, back);
    assert.equal(await shown(page, 'InfoLabel').count(), 0, `${button} left the hub`);
    assert.equal(await page.title(), title, button);
    await shown(page, back).click();
    await onHub(page);
    assert.equal(await page.title(), 'Admin', `back from ${button}`);
  }
});

test("the test page's failures appear in the viewers, and the log in the log viewer", async () => {
  const joe = await loggedIn('Joe');
  await shown(joe.page, 'TestsButton').click();
  await onPage(joe.page, 'NilObjectExceptionButton');
  const exceptions = rows('SELECT COUNT(*) FROM Exceptions')[0][0];
  await shown(joe.page, 'NilObjectExceptionButton').click();
  await waitForRows('SELECT rowid FROM Exceptions', exceptions + 1);
  const errors = rows('SELECT COUNT(*) FROM JavaScriptErrors')[0][0];
  await shown(joe.page, 'JavaScriptErrorButton').click();
  const report = joe.page.locator('#kzq-error');
  await report.waitFor({ state: 'visible' });
  await report.locator('textarea').fill('Joe pressed the button\nand then again');
  await report.locator('.kzq-error-submit').click();
  await waitForRows('SELECT rowid FROM JavaScriptErrors', errors + 1);
  await joe.context.close();

  const { page } = await adminOnHub();
  // The exceptions page: the row of Joe's nil object, its function and its stack.
  await shown(page, 'ExceptionsButton').click();
  await onPage(page, 'StackList');
  await listRows(page, 'List').first().waitFor();
  const exceptionRows = await listTexts(page);
  const nil = exceptionRows.findIndex((r) => r[3] === 'NilObjectException' && r[1] === 'Joe');
  assert.ok(nil >= 0, JSON.stringify(exceptionRows));
  assert.equal(exceptionRows[nil][2], 'TestPage');
  assert.match(await shown(page, 'Info').textContent(), /^\d+ entries shown\.$/);
  await listRows(page, 'List').nth(nil).locator('.kzq-lb-cell').first().click();
  await listRows(page, 'StackList').first().waitFor();
  assert.ok((await listRows(page, 'StackList').count()) >= 1);
  // A search that matches nothing empties the list.
  await shown(page, 'Search').fill('no such text anywhere');
  await shown(page, 'Info').filter({ hasText: /^0 entries shown\.$/ }).waitFor();
  assert.equal(await listRows(page, 'List').count(), 0);
  await shown(page, 'BackButton').click();
  await onHub(page);

  // The script errors page: the message, and the whole user details of the selected row.
  await shown(page, 'JavaScriptErrorsButton').click();
  await onPage(page, 'TextArea2');
  await listRows(page, 'List').first().waitFor();
  const errorRows = await listTexts(page);
  const joes = errorRows.findIndex((r) => r[1] === 'Joe' && /hello/.test(r[3]));
  assert.ok(joes >= 0, JSON.stringify(errorRows));
  assert.equal(errorRows[joes][2], 'TestPage');
  assert.equal(errorRows[joes][4], 'Joe pressed the button');
  assert.match(await shown(page, 'Info').textContent(), /^\d+ entries\.$/);
  await listRows(page, 'List').nth(joes).locator('.kzq-lb-cell').first().click();
  const details = shown(page, 'TextArea2');
  await page.waitForFunction((el) => el.value.length > 0, await details.elementHandle());
  assert.equal(await details.inputValue(), 'Joe pressed the button\nand then again');
  assert.match(await shown(page, 'TextArea1').inputValue(), /hello/);
  // The two detail areas share the width below the list, 13 pixels apart.
  const left = await shown(page, 'TextArea1').boundingBox();
  const right = await shown(page, 'TextArea2').boundingBox();
  const width = Math.trunc((page.viewportSize().width - 56) / 2);
  assert.equal(Math.round(left.width), width);
  assert.equal(Math.round(right.width), width);
  assert.equal(Math.round(right.x - (left.x + left.width)), 13);
  await shown(page, 'BackButton').click();
  await onHub(page);

  // The log page: the newest entries first, the search over the messages.
  await shown(page, 'LogButton').click();
  await onPage(page, 'UpdateButton');
  await listRows(page, 'List').first().waitFor();
  await shown(page, 'Search').fill('App launched');
  await shown(page, 'Info').filter({ hasText: /^1 entries shown\.$/ }).waitFor();
  assert.equal((await listTexts(page))[0][1], 'App launched');
  await shown(page, 'BackButton').click();
  await onHub(page);
});

test("a second browser's session is listed, ended from the list, and told so", async () => {
  const { page } = await adminOnHub();
  const joe = await loggedIn('Joe');
  const joeID = await joe.page.locator('#kzq-error form').evaluate((f) => f.getAttribute('action').split('/')[3]);
  await shown(page, 'SessionsButton').click();
  await onPage(page, 'KillButton');
  assert.equal(await shown(page, 'KillButton').isDisabled(), true);
  // The list is rebuilt every three seconds: Joe's row comes with a tick at the latest.
  const joeRow = listRows(page, 'List').filter({ has: page.locator('.kzq-lb-cell:first-child', { hasText: new RegExp(`^${joeID}$`) }) });
  await joeRow.first().waitFor({ timeout: 15000 });
  const cells = await joeRow.first().locator('.kzq-lb-cell').allTextContents();
  assert.equal(cells[1], 'Joe');
  assert.equal(cells[2], 'UserPage');
  assert.equal(cells[3], '127.0.0.1');
  assert.equal(cells[4], BROWSER === 'firefox' ? 'Firefox' : 'Chrome');
  assert.match(cells[6], /^\d\d:\d\d$/);
  // The administrator's own session is listed too, on this page from the next tick on.
  await listRows(page, 'List').filter({ hasText: 'SessionsPage' }).filter({ hasText: 'Admin' }).first()
    .waitFor({ timeout: 15000 });

  await joeRow.first().locator('.kzq-lb-cell').first().click();
  await page.waitForFunction(() =>
    !document.querySelector('.kzq-page:not([hidden]) [data-name="KillButton"]').matches(':disabled, [disabled]'));
  await shown(page, 'KillButton').click();
  const notice = joe.page.locator('#kzq-disconnect');
  await notice.waitFor({ state: 'visible' });
  assert.equal(await notice.locator('.kzq-disconnect-text').textContent(), DISCONNECT);
  await page.waitForFunction((id) =>
    !Array.from(document.querySelectorAll('.kzq-page:not([hidden]) [data-name="List"] .kzq-lb-body > .kzq-lb-row'))
      .some((row) => row.children[0]?.textContent === id), joeID, { timeout: 15000 });
  // The administrator's own session goes on.
  await shown(page, 'BackButton').click();
  await onHub(page);
  await joe.context.close();
});

test('"Quit" with "Yes" stops the server, which logs "App close"', async () => {
  const { page } = await adminOnHub();
  await shown(page, 'SessionsButton').click();
  await onPage(page, 'QuitButton');
  const dialog = shown(page, 'MyConfirmDialog');
  // "Cancel" changes nothing.
  await shown(page, 'QuitButton').click();
  await dialog.waitFor({ state: 'visible' });
  assert.equal(await dialog.locator('[data-name="Message"]').textContent(),
    'Do you really want to end all sessions and quit this web app?');
  await dialog.locator('[data-name="CancelButton"]').click();
  await dialog.waitFor({ state: 'hidden' });
  assert.equal(app.process.exitCode, null, 'still running');

  await shown(page, 'QuitButton').click();
  await dialog.waitFor({ state: 'visible' });
  await dialog.locator('[data-name="YesButton"]').click();
  const { code } = await app.exited;
  assert.equal(code, 0);
  const notice = page.locator('#kzq-disconnect');
  await notice.waitFor({ state: 'visible' });
  const log = readFileSync(path.join(folder, 'log.txt'), 'utf8').split('\n').filter((l) => l !== '');
  assert.equal(log[log.length - 1], 'App close');
  assert.equal(log.filter((l) => l === 'App close').length, 1);
  assert.deepEqual(rows("SELECT COUNT(*) FROM LogMessages WHERE Message = 'App close'"), [[1]]);
  // The database was closed in order: no transaction was left behind.
  for (const leftover of ['database.rsd-journal', 'database.rsd-wal']) {
    assert.equal(existsSync(path.join(folder, leftover)), false, leftover);
  }
});
