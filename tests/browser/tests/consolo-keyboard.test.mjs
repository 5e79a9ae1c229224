// Consolo from the keyboard and through a screen reader's eyes, in a real browser (Chromium,
// Firefox): the login page, the SQL console and the Add User dialog read
// with every control's role and name (as the browser's accessibility tree
// gives them: Playwright's role queries, and Chromium's own tree); every
// page of the hub names its fields, and a page change puts the focus on
// the new page's first control; Tab and Shift+Tab stay inside an open modal
// dialog; Escape closes a dialog through its Cancel or its close box, as the
// user would, and the focus goes back to the button that opened it; a
// message box is named by its text and closes with Escape too.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useConsolo, app, browser, rows, loggedIn, openLogin, shown, listRows, onPage, onHub } from '../consolo.mjs';
import { BROWSER } from '../harness.mjs';

const PASSWORDS = { Admin: 'keys-admin-secret', Joe: 'keys-joe-secret' };

useConsolo('kzq-consolo-keys-', PASSWORDS);

// The control (data-name) and the dialog (its data-name, or its role for a
// message box) of the element with the focus.
function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    const control = el && el !== document.body ? el.closest('[data-name]') : null;
    const dialog = el ? el.closest('[role="dialog"], [role="alertdialog"]') : null;
    return {
      name: control ? control.dataset.name : el ? el.tagName : null,
      dialog: dialog ? dialog.dataset.name ?? dialog.getAttribute('role') : null,
    };
  });
}

// Waits until the control of that name has the focus; what has it then.
async function waitForFocus(page, name, what = '') {
  let now;
  for (let i = 0; i < 100; i++) {
    now = await focused(page);
    if (now.name === name) return now;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  assert.fail(`${what}: the focus is on ${JSON.stringify(now)}, not on ${name}`);
}

// Each [control, role, name]: the one element of that role and accessible
// name inside `scope` belongs to the control of that data-name.
async function assertNamed(scope, expected) {
  for (const [control, role, name] of expected) {
    const found = scope.getByRole(role, { name, exact: true });
    assert.equal(await found.count(), 1, `one ${role} "${name}"`);
    const owner = await found.evaluate((el) => el.closest('[data-name]')?.dataset.name);
    assert.equal(owner, control, `${role} "${name}"`);
  }
}

// The fields of the accessibility tree under `scope` that have no name: the
// lines of its snapshot with such a role and nothing after it.
const FIELD_ROLES = [
  'textbox', 'searchbox', 'combobox', 'checkbox', 'radio', 'radiogroup', 'spinbutton', 'img', 'dialog', 'alertdialog',
];
async function unnamedFields(scope) {
  const snapshot = await scope.ariaSnapshot();
  const unnamed = new RegExp(`^\\s*- (${FIELD_ROLES.join('|')})( \\[[^\\]]*\\])*:?\\s*$`);
  return snapshot.split('\n').filter((line) => unnamed.test(line));
}

// The administrator's browser context of the tests that start on the hub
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

// Chromium's own accessibility tree, as [role, name] of its nodes.
async function chromiumTree(page) {
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  await cdp.detach();
  return nodes.filter((n) => !n.ignored).map((n) => [n.role?.value, n.name?.value]);
}

test('the login page reads with every control named, the focus in Login', async () => {
  const context = await browser.newContext();
  const page = await openLogin(context);
  const form = page.locator('.kzq-page:not([hidden])');
  await assertNamed(form, [
    ['Login', 'textbox', 'Login:'],
    ['Passwort', 'textbox', 'Password:'],
    ['LoginButton', 'button', 'Login'],
    ['CheckRemember', 'checkbox', 'Remember me'],
  ]);
  assert.deepEqual(await unnamedFields(form), []);
  await waitForFocus(page, 'Login');
  if (BROWSER === 'chromium') {
    const tree = await chromiumTree(page);
    const nodes = [['textbox', 'Login:'], ['textbox', 'Password:'], ['checkbox', 'Remember me'], ['button', 'Login']];
    for (const node of nodes) {
      assert.ok(tree.some(([role, name]) => role === node[0] && name === node[1]), `${node} in ${JSON.stringify(tree)}`);
    }
  }

  // A wrong password: a message box named by its text, closed by Escape,
  // and the focus back in the field the Return was pressed in.
  await shown(page, 'Login').fill('Admin');
  await shown(page, 'Passwort').fill('not the password');
  await shown(page, 'Passwort').press('Enter');
  const box = page.getByRole('alertdialog', { name: 'Invalid login or password!' });
  await box.waitFor();
  assert.deepEqual(await focused(page), { name: 'BUTTON', dialog: 'alertdialog' }, 'OK has the focus');
  await page.keyboard.press('Tab');
  assert.deepEqual(await focused(page), { name: 'BUTTON', dialog: 'alertdialog' }, 'Tab stays on OK');
  await page.keyboard.press('Escape');
  await box.waitFor({ state: 'detached' });
  assert.deepEqual(await focused(page), { name: 'Passwort', dialog: null });
  await context.close();
});

test('a login page with the login remembered has the focus in Password, as the page puts it', async () => {
  const { context } = await loggedIn('Joe');
  const page = await openLogin(context);
  assert.equal(await shown(page, 'Login').inputValue(), 'Joe');
  await waitForFocus(page, 'Passwort');
  // And it stays there: the page's first control does not take it afterwards.
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.deepEqual(await focused(page), { name: 'Passwort', dialog: null });
  await context.close();
});

test('the SQL console reads with every control named', async () => {
  const { page } = await adminOnHub();
  await shown(page, 'SQLButton').click();
  await onPage(page, 'RunButton');
  const console = page.locator('.kzq-page:not([hidden])');
  await assertNamed(console, [
    ['BackButton', 'button', 'Back'],
    ['TablesPopupMenu', 'combobox', 'Tables'],
    ['SQLInput', 'textbox', 'SQL Statement'],
    ['RunButton', 'button', 'Execute'],
    ['DownloadListButton', 'button', 'Download Result as Text File'],
    ['DownloadDBButton', 'button', 'Download Database'],
  ]);
  assert.deepEqual(await unnamedFields(console), []);
  if (BROWSER === 'chromium') {
    const tree = await chromiumTree(page);
    for (const node of [['combobox', 'Tables'], ['textbox', 'SQL Statement']]) {
      assert.ok(tree.some(([role, name]) => role === node[0] && name === node[1]), `${node} in Chromium's tree`);
    }
  }
  await shown(page, 'BackButton').click();
  await onHub(page);
});

// The hub's pages with the control that has the focus when each has come
// (the first Tab reaches on it: the document's order is the pages' layers).
const PAGES = [
  { button: 'UsersButton', ready: 'UpdateButton1', back: 'BackButton', first: 'List' },
  { button: 'ChatButton', ready: 'Button2', back: 'Button1', first: 'Button1' },
  { button: 'SessionsButton', ready: 'QuitButton', back: 'BackButton', first: 'BackButton' },
  { button: 'JavaScriptErrorsButton', ready: 'TextArea1', back: 'BackButton', first: 'List' },
  { button: 'ExceptionsButton', ready: 'StackList', back: 'BackButton', first: 'List' },
  { button: 'LogButton', ready: 'Search', back: 'BackButton', first: 'List' },
  { button: 'SQLButton', ready: 'RunButton', back: 'BackButton', first: 'List' },
  { button: 'ObjectInspectorButton', ready: 'ShowButton', back: 'BackButton', first: 'BackButton' },
  { button: 'FileBrowserButton', ready: 'RenameButton', back: 'BackButton', first: 'BackButton' },
  { button: 'TestsButton', ready: 'Button2', back: 'Button2', first: 'Button2' },
  { button: 'MessagesButton', ready: 'Message', back: 'BackButton', first: 'BackButton' },
  { button: 'InfosButton', ready: 'List', back: 'BackButton', first: 'BackButton' },
];

test("after each page change the focus is on the new page's first control, and every field is named", async () => {
  const { context, page } = await loggedIn('Admin');
  const hubFirst = (await focused(page)).name;
  assert.equal(hubFirst, 'LogoutButton', "the hub's first control after the login");
  for (const { button, ready, back, first } of PAGES) {
    await shown(page, button).click();
    await onPage(page, ready);
    await waitForFocus(page, first, button);
    assert.deepEqual(await unnamedFields(page.locator('.kzq-page:not([hidden])')), [], button);
    await shown(page, back).click();
    await onHub(page);
    await waitForFocus(page, hubFirst);
  }
  await context.close();
});

test('Tab and Shift+Tab stay inside the Add User dialog, which reads with its controls named', async () => {
  const { page } = await adminOnHub();
  await shown(page, 'UsersButton').click();
  await onPage(page, 'UpdateButton1');
  await shown(page, 'AddButton').filter({ hasText: 'Add User' }).click();
  const dialog = page.getByRole('dialog', { name: 'Add User', exact: true });
  await dialog.waitFor();
  assert.equal(await dialog.getAttribute('aria-modal'), 'true');
  await assertNamed(dialog, [
    ['Login', 'textbox', 'Login:'],
    ['Passwort', 'textbox', 'Password:'],
    ['CheckAdmin', 'checkbox', 'Admin'],
    ['AddButton', 'button', 'Add'],
    ['CancelButton', 'button', 'Cancel'],
  ]);
  assert.deepEqual(await unnamedFields(dialog), []);

  // "Add" is disabled until there is a login: Tab passes it.
  await waitForFocus(page, 'Login');
  const forward = [];
  for (let i = 0; i < 9; i++) {
    await page.keyboard.press('Tab');
    forward.push(await focused(page));
  }
  assert.deepEqual(forward.map((f) => f.name),
    ['Passwort', 'CheckAdmin', 'CancelButton', 'Login', 'Passwort', 'CheckAdmin', 'CancelButton', 'Login', 'Passwort']);
  assert.ok(forward.every((f) => f.dialog === 'AddUserDialog1'), JSON.stringify(forward));
  const backward = [];
  for (let i = 0; i < 5; i++) {
    await page.keyboard.press('Shift+Tab');
    backward.push((await focused(page)).name);
  }
  assert.deepEqual(backward, ['Login', 'CancelButton', 'CheckAdmin', 'Passwort', 'Login']);

  // Return in the dialog does not reach the page behind it: with a login
  // typed, Tab reaches "Add" as well, and the page stays.
  const login = dialog.locator('[data-name="Login"]');
  await login.fill('nobody');
  await dialog.locator('[data-name="AddButton"]').and(page.locator(':enabled')).waitFor();
  await login.focus();
  const names = [];
  for (let i = 0; i < 5; i++) {
    await page.keyboard.press('Tab');
    names.push((await focused(page)).name);
  }
  assert.deepEqual(names, ['Passwort', 'CheckAdmin', 'AddButton', 'CancelButton', 'Login']);
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'hidden' });
  assert.equal(await page.title(), 'Users');
  await shown(page, 'BackButton').click();
  await onHub(page);
});

// Escape in each dialog, as its Cancel or close box: the dialog closes (for
// a Cancel, on the server's own answer to the press), twice in a row, and
// the focus is back on the button that opened it.
const ESCAPES = [
  { what: 'Add User (modal, Cancel)', page: 'UsersButton', ready: 'UpdateButton1',
    opener: 'AddButton', caption: 'Add User', dialog: 'AddUserDialog1', title: 'Add User' },
  { what: 'Edit User (sheet, Cancel)', page: 'UsersButton', ready: 'UpdateButton1', select: 'Joe',
    opener: 'EditButton', caption: 'Edit User', dialog: 'EditUserDialog1', title: 'Edit User' },
  { what: 'Send Message (palette, close box)', page: 'UsersButton', ready: 'UpdateButton1', select: 'Joe',
    opener: 'MessageButton', caption: 'Send Message', dialog: 'MessageToDialog', title: 'New Message' },
  { what: 'Upload (palette, close box)', page: 'FileBrowserButton', ready: 'RenameButton',
    opener: 'UploadButton', caption: 'Upload', dialog: 'UploadDialog1', title: 'Upload' },
  { what: 'Quit (confirm, Cancel)', page: 'SessionsButton', ready: 'QuitButton',
    opener: 'QuitButton', caption: 'Quit all Sessions and Quit Web App', dialog: 'MyConfirmDialog', title: 'Confirm' },
];

test('Escape closes a dialog as its Cancel or close box would, and the focus is back on its button', async () => {
  const { page } = await adminOnHub();
  for (const c of ESCAPES) {
    await shown(page, c.page).click();
    await onPage(page, c.ready);
    if (c.select) {
      await listRows(page).filter({ hasText: c.select }).first().locator('.kzq-lb-cell').first().click();
      await shown(page, c.opener).and(page.locator(':enabled')).waitFor();
    }
    const opener = shown(page, c.opener).filter({ hasText: c.caption });
    for (let round = 0; round < 2; round++) {
      await opener.focus();
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog', { name: c.title, exact: true });
      await dialog.waitFor();
      assert.equal(await dialog.getAttribute('data-name'), c.dialog, c.what);
      assert.equal((await focused(page)).dialog, c.dialog, `${c.what}: the focus is in the dialog`);
      assert.deepEqual(await unnamedFields(dialog), [], c.what);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'hidden' });
      assert.deepEqual(await waitForFocus(page, c.opener), { name: c.opener, dialog: null }, c.what);
      assert.equal(await page.locator(':focus').textContent(), c.caption, c.what);
    }
    await shown(page, 'BackButton').click();
    await onHub(page);
  }
  assert.equal(app.process.exitCode, null, 'Quit was cancelled: still running');
  assert.deepEqual(rows("SELECT COUNT(*) FROM Messages WHERE ToLogin='Joe'"), [[0]], 'no message was sent');
});
