// Consolo as Guest and Inkvale's three pages in a real browser (Chromium,
// Firefox), checked by axe-core against the WCAG 2.1 A and AA rules: none
// breaks a rule that axe rates critical or serious. Guest's home page, the
// pages it opens, the message dialogs between Guest and Admin; Inkvale's
// desktop page, its phone page and the page of its stored pictures.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { useConsolo, browser, openLogin, logIn, shown, listRows, onPage, onHub, onHome } from '../consolo.mjs';
import { Demo, inkvalePath, control } from '../harness.mjs';
import { findings, withAxe, check, assertNoViolations } from '../axe.mjs';

const PASSWORDS = { Admin: 'axe-admin-secret', Guest: 'axe-guest-secret' };

useConsolo('kzq-consolo-axe-guest-', PASSWORDS);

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

test('Consolo as Guest: every page and dialog breaks no critical or serious WCAG 2.1 rule', { timeout: 120000 }, async () => {
  const found = findings();
  // Admin's message to Guest, from the users page.
  const admin = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await withAxe(admin);
  const page = await openLogin(admin);
  await logIn(page, 'Admin', PASSWORDS.Admin);
  await onHub(page);
  await shown(page, 'UsersButton').click();
  await onPage(page, 'UpdateButton1');
  await listRows(page).filter({ has: page.locator('.kzq-lb-cell:first-child', { hasText: /^Guest$/ }) }).first().click();
  await shown(page, 'MessageButton').and(page.locator(':enabled')).click();
  const toGuest = page.locator('[data-name="MessageToDialog"]');
  await toGuest.waitFor({ state: 'visible' });
  await toGuest.locator('[data-name="TextArea1"]').fill('Hello Guest');
  await toGuest.locator('[data-name="SendButton"]').click();
  await toGuest.waitFor({ state: 'hidden' });
  await shown(page, 'BackButton').click();
  await onHub(page);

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
  await admin.close();

  assertNoViolations(found);
});

test("Inkvale: the desktop page, the phone page and the stored pictures' page break no critical or serious WCAG 2.1 rule", async () => {
  const found = findings();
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

  assertNoViolations(found);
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
