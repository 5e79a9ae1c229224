// Consolo in a real browser (Chromium, Firefox): two users chat (each sees the other's line at
// once, newest first, and the other's login in the online list; one closes
// the browser and leaves the list when the session ends), the administrator
// opens the object inspector, finds the session class with the number of
// open sessions, lists its objects and a session's properties, and the
// information page's clock advances. The application runs from a copy in a
// temporary folder, so that its database is a fresh file there.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { control } from '../harness.mjs';
import { useConsolo, app, browser } from '../consolo.mjs';

let admin;

// Registered first, so it runs before the browser and Consolo are stopped.
after(async () => {
  await admin?.context.close();
});

useConsolo('kzq-consolo-', { Admin: 'admin secret', Guest: 'guest secret', Joe: 'joe secret',
                             Peter: 'peter secret', Bob: 'bob secret' });

function rows(page, list) {
  return control(page, list).locator('.kzq-lb-body > .kzq-lb-row');
}

async function column(page, list, index) {
  return rows(page, list).evaluateAll(
    (all, i) => all.map((row) => row.querySelectorAll('.kzq-lb-cell')[i]?.textContent ?? ''), index);
}

// Waits until the column of the list reads as expected.
async function columnBecomes(page, list, index, expected, timeout = 5000) {
  const until = Date.now() + timeout;
  let seen;
  for (;;) {
    seen = await column(page, list, index);
    if (JSON.stringify(seen) === JSON.stringify(expected)) return;
    if (Date.now() > until) assert.deepEqual(seen, expected, `${list} column ${index}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// A new browser window, logged in through the login page; ready on the page
// whose control is named.
async function logIn(login, password, readyControl) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
  const page = await context.newPage();
  await page.goto(app.url);
  const form = control(page, 'LoginContainer1');
  await form.locator('[data-name="Login"]').fill(login);
  await form.locator('[data-name="Passwort"]').fill(password);
  await form.locator('[data-name="LoginButton"]').click();
  await control(page, readyControl).waitFor();
  return { context, page };
}

test('two users chat and one leaves the online list when the browser is closed', { timeout: 300000 }, async () => {
  const joe = await logIn('Joe', 'joe secret', 'ChatButton');
  admin = await logIn('Admin', 'admin secret', 'InfosButton');
  await control(joe.page, 'ChatButton').click();
  await control(joe.page, 'TextField1').waitFor();
  await control(admin.page, 'ChatButton').click();
  await control(admin.page, 'TextField1').waitFor();
  assert.equal(await admin.page.title(), 'Chat');

  // Each page's online list follows at the next tick of its timer.
  await columnBecomes(joe.page, 'userList', 0, ['Joe', 'Admin']);
  await columnBecomes(admin.page, 'userList', 0, ['Joe', 'Admin']);

  // A line reaches the other browser at once (the server pushes it), newest first.
  await control(joe.page, 'TextField1').fill('hello admin');
  await control(joe.page, 'TextField1').press('Enter');
  await columnBecomes(admin.page, 'List', 0, ['Joe: hello admin'], 1000);
  await control(admin.page, 'TextField1').fill('hi joe');
  await control(admin.page, 'Button2').click();
  await columnBecomes(joe.page, 'List', 0, ['Admin: hi joe', 'Joe: hello admin'], 1000);
  await columnBecomes(admin.page, 'List', 0, ['Admin: hi joe', 'Joe: hello admin'], 1000);
  assert.equal(await control(admin.page, 'TextField1').inputValue(), '');

  // Joe closes his browser: when his session ends (the application's
  // time-out after the last contact), his entry leaves the list.
  await joe.context.close();
  await columnBecomes(admin.page, 'userList', 0, ['Admin'], 250000);
});

// A control of one of the session's pages (the browser keeps the pages it was sent).
function on(page, pageName, name) {
  return control(page, pageName).locator(`[data-name="${name}"]`);
}

async function cells(list, index) {
  return list.locator('.kzq-lb-body > .kzq-lb-row').evaluateAll(
    (all, i) => all.map((row) => row.querySelectorAll('.kzq-lb-cell')[i]?.textContent ?? ''), index);
}

// Waits until the condition holds for the cells of the list's column.
async function cellsUntil(list, index, holds, what, timeout = 5000) {
  const until = Date.now() + timeout;
  for (;;) {
    const seen = await cells(list, index);
    if (holds(seen)) return seen;
    if (Date.now() > until) assert.fail(`${what}: ${JSON.stringify(seen)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('the administrator inspects the sessions and the information page', { timeout: 60000 }, async () => {
  admin ??= await logIn('Admin', 'admin secret', 'InfosButton');
  const page = admin.page;
  if (await on(page, 'ChatPage', 'Button1').isVisible()) await on(page, 'ChatPage', 'Button1').click();
  await on(page, 'AdminPage', 'ObjectInspectorButton').click();
  await on(page, 'ObjectsPage', 'ShowButton').waitFor();
  assert.equal(await page.title(), 'Objects');

  // The session class's row shows one object per open session: as many as
  // the hub's status line counts.
  const census = on(page, 'ObjectsPage', 'List');
  const classes = await cellsUntil(census, 0, (c) => c.includes('Consolo.Session'), 'the session class');
  const row = classes.indexOf('Consolo.Session');
  const open = Number((await cells(census, 1))[row]);
  const status = await on(page, 'AdminPage', 'InfoLabel').textContent();
  assert.equal(`${open} sessions`, status.split(',')[0], status);

  // Its objects, and a session's properties.
  await census.locator('.kzq-lb-body > .kzq-lb-row').nth(row).click();
  await on(page, 'ObjectsPage', 'ShowButton').click();
  const objects = on(page, 'ObjectDetailsPage', 'List');
  await cellsUntil(objects, 0, (c) => c.length === open && c.every((name) => name === 'Consolo.Session'),
    'the sessions listed');
  await objects.locator('.kzq-lb-body > .kzq-lb-row').first().click();
  const keys = await cellsUntil(on(page, 'ObjectDetailsPage', 'DetailsList'), 0, (c) => c.includes('Login'),
    'the properties of a session');
  for (const key of ['Admin', 'Identifier', 'RemoteAddress', 'CurrentPage']) assert.ok(keys.includes(key), key);

  // Back to the census, back to the hub, on to the information page.
  await on(page, 'ObjectDetailsPage', 'BackButton').click();
  await on(page, 'ObjectsPage', 'BackButton').click();
  await on(page, 'AdminPage', 'InfosButton').click();
  const figures = on(page, 'InfoPage', 'List');
  const shown = await cellsUntil(figures, 0, (c) => c.length === 21, 'the 21 rows');
  assert.equal(await page.title(), 'Infos');
  assert.equal(shown[0], 'Time on Server');
  assert.equal(shown[1], 'Web App running since');
  const [time, since] = await cells(figures, 1);
  await cellsUntil(figures, 1, (c) => c[0] !== time, 'Time on Server advances', 10000);
  assert.equal((await cells(figures, 1))[1], since, 'the start stays');
});
