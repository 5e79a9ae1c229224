// Every page and dialog of Consolo that an administrator meets, in a real
// browser (Chromium, Firefox), checked by axe-core against the WCAG 2.1 A
// and AA rules: none breaks a rule that axe rates critical or serious. The
// pages are gone through in one browser context: the login page and its
// message box, the hub, each page it opens and the dialogs they open.
import { test } from 'node:test';
import {
  useConsolo, browser, openLogin, logIn, shown, listRows, onPage, onHub, closeMessageBox,
} from '../consolo.mjs';
import { findings, withAxe, check, assertNoViolations } from '../axe.mjs';

const PASSWORDS = { Admin: 'axe-admin-secret' };

useConsolo('kzq-consolo-axe-admin-', PASSWORDS);

// Shows a page of the hub, checks it and what opens from it, and goes back.
async function hubPage(page, found, button, back, name, more = async () => {}) {
  await shown(page, button).click();
  await onPage(page, back);
  await check(page, found, name);
  await more();
  await shown(page, back).click();
  await onHub(page);
}

async function dialogOf(page, name) {
  const dialog = shown(page, name);
  await dialog.waitFor({ state: 'visible' });
  return dialog;
}

async function closeDialog(page, dialog, button) {
  await (button ? dialog.locator(`[data-name="${button}"]`) : dialog.locator('.kzq-dialog-close')).click();
  await dialog.waitFor({ state: 'hidden' });
}

function rowNamed(page, name) {
  return listRows(page).filter({ has: page.locator('.kzq-lb-cell:first-child', { hasText: new RegExp(`^${name}$`) }) }).first();
}

test('Consolo as Admin: every page and dialog breaks no critical or serious WCAG 2.1 rule', { timeout: 240000 }, async () => {
  const found = findings();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await withAxe(context);
  const page = await openLogin(context);
  await check(page, found, 'login page');
  await logIn(page, 'Admin', 'not the password');
  await page.locator('.kzq-msgbox-text').waitFor();
  await check(page, found, 'message box');
  await closeMessageBox(page, 'Invalid login or password!');
  await logIn(page, 'Admin', PASSWORDS.Admin);
  await onHub(page);
  await check(page, found, 'hub');

  await hubPage(page, found, 'UsersButton', 'BackButton', 'users', async () => {
    await rowNamed(page, 'Guest').waitFor();
    await shown(page, 'AddButton').filter({ hasText: 'Add User' }).click();
    let dialog = await dialogOf(page, 'AddUserDialog1');
    await check(page, found, 'add user dialog');
    await closeDialog(page, dialog, 'CancelButton');
    await rowNamed(page, 'Guest').click();
    await shown(page, 'EditButton').and(page.locator(':enabled')).click();
    dialog = await dialogOf(page, 'EditUserDialog1');
    await check(page, found, 'edit user dialog');
    await closeDialog(page, dialog, 'CancelButton');
    await shown(page, 'MessageButton').and(page.locator(':enabled')).click();
    dialog = page.locator('[data-name="MessageToDialog"]');
    await dialog.waitFor({ state: 'visible' });
    await check(page, found, 'message to user dialog');
    await dialog.locator('[data-name="TextArea1"]').fill('Hello Guest');
    await dialog.locator('[data-name="SendButton"]').click();
    await dialog.waitFor({ state: 'hidden' });
  });
  await hubPage(page, found, 'ChatButton', 'Button1', 'chat');
  await hubPage(page, found, 'SessionsButton', 'BackButton', 'sessions', async () => {
    await shown(page, 'QuitButton').click();
    const dialog = await dialogOf(page, 'MyConfirmDialog');
    await check(page, found, 'confirm dialog');
    await closeDialog(page, dialog, 'CancelButton');
  });
  await hubPage(page, found, 'JavaScriptErrorsButton', 'BackButton', 'script errors');
  await hubPage(page, found, 'ExceptionsButton', 'BackButton', 'exceptions');
  await hubPage(page, found, 'LogButton', 'BackButton', 'log');
  await hubPage(page, found, 'SQLButton', 'BackButton', 'SQL console', async () => {
    await shown(page, 'SQLInput').fill("select name, type from sqlite_master union all select 'A row to select', 'its text'");
    await shown(page, 'RunButton').click();
    // A row selected, with the focus on the list from the keyboard.
    await rowNamed(page, 'A row to select').click();
    await shown(page, 'SQLInput').focus();
    await page.keyboard.press('Shift+Tab');
    await page.waitForFunction(() => document.activeElement.getAttribute('role') === 'grid');
    await check(page, found, 'SQL console with a result');
  });
  await hubPage(page, found, 'ObjectInspectorButton', 'BackButton', 'object inspector', async () => {
    await listRows(page).first().click();
    await shown(page, 'ShowButton').and(page.locator(':enabled')).click();
    await onPage(page, 'UpdateButton');
    await check(page, found, 'object details');
    await shown(page, 'BackButton').click();
    await onPage(page, 'ShowButton');
  });
  await hubPage(page, found, 'FileBrowserButton', 'BackButton', 'file browser', async () => {
    await rowNamed(page, 'Consolo Libs').waitFor();
    await shown(page, 'UploadButton').click();
    const dialog = await dialogOf(page, 'UploadDialog1');
    await check(page, found, 'upload dialog');
    await closeDialog(page, dialog);
  });
  await hubPage(page, found, 'TestsButton', 'Button2', 'tests');
  await hubPage(page, found, 'MessagesButton', 'BackButton', 'messages');
  await hubPage(page, found, 'InfosButton', 'BackButton', 'system information');

  await context.close();
  assertNoViolations(found);
});
