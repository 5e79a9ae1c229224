// Every page and dialog of Consolo (as Admin and as Guest) and Inkvale's three
// pages in a real browser (Chromium, Firefox), checked by axe-core against
// the WCAG 2.1 A and AA rules: none breaks a rule that axe rates critical or
// serious. Each role goes through its pages in one browser context, axe
// injected into its page before the page's own scripts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  useConsolo, browser, loggedIn, openLogin, logIn, shown, listRows, onPage, onHub, onHome, closeMessageBox,
} from '../consolo.mjs';
import { Demo, inkvalePath, control } from '../harness.mjs';

const PASSWORDS = { Admin: 'axe-admin-secret', Guest: 'axe-guest-secret' };
const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

useConsolo('kzq-consolo-axe-', PASSWORDS);

let inkvale;
let inkvaleFolder;
before(async () => {
  inkvaleFolder = mkdtempSync(path.join(tmpdir(), 'kzq-inkvale-axe-'));
  const binary = path.join(inkvaleFolder, 'Inkvale');
  copyFileSync(inkvalePath(), binary);
  inkvale = await new Demo([], binary).start();
});
after(async () => {
  await inkvale?.stop();
  if (inkvaleFolder) rmSync(inkvaleFolder, { recursive: true, force: true });
});

// What axe finds on the page as it shows now that it rates critical or
// serious: rule, impact and the first few elements, one line each.
async function check(page, found, name) {
  // Two frames for what the last answer changed to be laid out.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const violations = await page.evaluate((tags) => window.axe.run(document, {
    runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'],
  }).then((r) => r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')) }))), TAGS);
  const bad = violations.filter((v) => v.impact === 'critical' || v.impact === 'serious')
    .map((v) => `${v.id} (${v.impact}) ${v.nodes.length}: ${v.nodes.slice(0, 3).join(', ')}`);
  if (bad.length) found[name] = bad;
  found.checked.push(name);
}

async function withAxe(context) {
  await context.addInitScript({ content: AXE });
}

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

test('Consolo: every page and dialog, as Admin and as Guest, breaks no critical or serious WCAG 2.1 rule', { timeout: 240000 }, async () => {
  const found = { checked: [] };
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

  // Guest: the home page, the pages it opens and a message to Admin.
  const guest = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await withAxe(guest);
  const guestPage = await openLogin(guest);
  await logIn(guestPage, 'Guest', PASSWORDS.Guest);
  await onHome(guestPage, 'Guest');
  // The administrator's message pops up at the guest's first page view.
  const fromAdmin = shown(guestPage, 'MessageFromUserDialog');
  await fromAdmin.waitFor({ state: 'visible' });
  await check(guestPage, found, 'guest: message from user dialog');
  await fromAdmin.locator('[data-name="IgnoreButton"]').click();
  await fromAdmin.waitFor({ state: 'hidden' });
  await check(guestPage, found, 'guest: home');
  for (const [button, back, name] of [['ChatButton', 'Button1', 'guest: chat'], ['TestsButton', 'Button2', 'guest: tests']]) {
    await shown(guestPage, button).click();
    await onPage(guestPage, back);
    await check(guestPage, found, name);
    await shown(guestPage, back).click();
    await onHome(guestPage, 'Guest');
  }
  await shown(guestPage, 'MessageButton').click();
  const compose = guestPage.locator('[data-name="MessageToDialog"]');
  await compose.waitFor({ state: 'visible' });
  await check(guestPage, found, 'guest: message to admin dialog');
  await compose.locator('[data-name="TextArea1"]').fill('Hello Admin');
  await compose.locator('[data-name="SendButton"]').click();
  await compose.waitFor({ state: 'hidden' });
  await guest.close();

  // The guest's message, on the administrator's next page view.
  await shown(page, 'TestsButton').click();
  await onPage(page, 'Button2');
  const fromGuest = shown(page, 'MessageFromUserDialog');
  await fromGuest.waitFor({ state: 'visible' });
  await check(page, found, 'message from user dialog');
  await fromGuest.locator('[data-name="IgnoreButton"]').click();
  await context.close();

  const { checked, ...violations } = found;
  assert.deepEqual(violations, {}, `of ${checked.join(', ')}`);
});

test("Inkvale: the desktop page, the phone page and the stored pictures' page break no critical or serious WCAG 2.1 rule", async () => {
  const found = { checked: [] };
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  await withAxe(context);
  const page = await context.newPage();
  await page.goto(inkvale.url);
  await padReady(page);
  await check(page, found, 'desktop page');

  // A signature drawn, shown and stored, and then listed with its picture.
  const box = await control(page, 'mySignature').locator('canvas').boundingBox();
  await page.mouse.move(box.x + 40, box.y + 100);
  await page.mouse.down();
  await page.mouse.move(box.x + 260, box.y + 100, { steps: 12 });
  await page.mouse.up();
  await control(page, 'SendButton').click();
  await pictureShown(page);
  await check(page, found, 'desktop page with a picture');
  await control(page, 'SaveButton').click();
  await control(page, 'ShowImagesButton').click();
  const row = control(page, 'List').locator('.kzq-lb-body > .kzq-lb-row').first();
  await row.waitFor();
  await check(page, found, 'stored pictures');
  await row.click();
  await pictureShown(page);
  await check(page, found, 'stored pictures with one shown');
  await context.close();

  const phone = await browser.newContext({ userAgent: IPHONE, hasTouch: true, isMobile: true, viewport: { width: 390, height: 700 } });
  await withAxe(phone);
  const phonePage = await phone.newPage();
  await phonePage.goto(inkvale.url);
  await padReady(phonePage);
  assert.equal(await control(phonePage, 'DownloadButton').count(), 0, 'the phone page');
  await check(phonePage, found, 'phone page');
  await phone.close();

  const { checked, ...violations } = found;
  assert.deepEqual(violations, {}, `of ${checked.join(', ')}`);
});

const IPHONE =
  'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) ' +
  'Version/17.0 Mobile/15E148 Safari/604.1';

// The pad's canvas has had its first show.
async function padReady(page) {
  await page.waitForFunction(() => {
    const c = document.querySelector('.kzq-page:not([hidden]) [data-name="mySignature"] canvas');
    return c && c.ControlID;
  });
}

// ImageView1 of the shown page shows a picture.
async function pictureShown(page) {
  await page.waitForFunction(() => {
    const img = document.querySelector('.kzq-page:not([hidden]) [data-name="ImageView1"] img');
    return img && !img.hidden && img.complete && img.naturalWidth > 0;
  });
}
