// What an administrator changes of an account reaches the account's open
// sessions in real browsers (Chromium, Firefox), the administrator's own
// session going on: Joe, deleted while he chats, is logged out at his next
// line (or the chat's timer tick before it), and the line reaches nobody; Peter, given a new password, is logged out at his
// next click, and the remember-me cookie of his old password logs nobody in,
// and so is Bob's, whose password hash the administrator writes in the SQL
// console.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useConsolo, app, browser, rows, waitForRows, loggedIn, shown, listRows, listTexts, onPage, waitForCookie,
} from '../consolo.mjs';

const PASSWORDS = { Admin: 'admin-secret-3', Joe: 'joe-secret-4', Peter: 'peter-secret-5', Bob: 'bob-secret-6' };

useConsolo('kzq-consolo-accounts-', PASSWORDS);

// The administrator, logged in and on the Users page.
async function administratorOnUsers() {
  const admin = await loggedIn('Admin');
  await shown(admin.page, 'UsersButton').click();
  await onPage(admin.page, 'UpdateButton1');
  return admin;
}

async function select(page, login) {
  const row = listRows(page).filter({ has: page.locator('.kzq-lb-cell', { hasText: new RegExp(`^${login}$`) }) }).first();
  await row.click();
  await shown(page, 'EditButton').and(page.locator(':enabled')).waitFor();
}

// The administrator's page stays the Users page, and its next click is acted on.
async function goesOn(page) {
  await shown(page, 'UpdateButton1').click();
  await onPage(page, 'UpdateButton1');
  assert.equal(await page.title(), 'Users');
}

// The login page, with the message box that says why (and, after a click, that it was not done).
async function loggedOut(page, why, clicked = true) {
  await onPage(page, 'LoginButton');
  const box = page.locator('.kzq-msgbox-text');
  await box.waitFor();
  const text = await box.textContent();
  assert.ok(text.startsWith(why), text);
  if (clicked) assert.ok(text.includes('What you just did has not been done.'), text);
}

async function chatLines(page) {
  return (await listTexts(page)).map((row) => row[0]);
}

// Waits until the chat list of the page holds the line.
async function waitForLine(page, line) {
  for (let i = 0; i < 200; i++) {
    const lines = await chatLines(page);
    if (lines.includes(line)) return lines;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error(`"${line}" never arrived: ${await chatLines(page)}`);
}

async function say(page, text) {
  await shown(page, 'TextField1').fill(text);
  await shown(page, 'Button2').click();
}

test('a deleted account is logged out at its next event on the chat, and its line reaches nobody', async () => {
  const admin = await administratorOnUsers();
  const bob = await loggedIn('Bob');
  await shown(bob.page, 'ChatButton').click();
  await onPage(bob.page, 'TextField1');
  const joe = await loggedIn('Joe');
  await shown(joe.page, 'ChatButton').click();
  await onPage(joe.page, 'TextField1');
  await say(joe.page, 'before-delete-chat');
  await waitForLine(bob.page, 'Joe: before-delete-chat');
  await shown(joe.page, 'TextField1').fill('after-delete-chat');

  await select(admin.page, 'Joe');
  await shown(admin.page, 'DeleteButton').click();
  await waitForRows("SELECT 1 FROM Users WHERE Login = 'Joe' AND Deleted = 1", 1);

  // His next event: Send, unless the chat's timer ticked first; either logs him out.
  let clicked = true;
  await shown(joe.page, 'Button2').click({ timeout: 1000 }).catch(() => { clicked = false; });
  await loggedOut(joe.page, 'Your account has been deleted. You have been logged out.', false);
  if (!clicked) console.log('# the chat timer logged Joe out before his click');
  // A line after it reaches Bob: the refused one never does.
  await say(bob.page, 'marker');
  const lines = await waitForLine(bob.page, 'Bob: marker');
  assert.ok(!lines.some((line) => line.includes('after-delete-chat')), lines.join(' | '));
  await goesOn(admin.page);
  await Promise.all([admin.context.close(), bob.context.close(), joe.context.close()]);
});

test("a new password ends the account's open session and its remember-me cookie logs nobody in", async () => {
  const admin = await administratorOnUsers();
  const peter = await loggedIn('Peter', true);
  const cookie = await waitForCookie(peter.context, 'AutoLogin');
  // A copy of the cookie logs another browser in before the change.
  const holder = await browser.newContext();
  await holder.addCookies([{ name: 'AutoLogin', value: cookie.value, url: app.url }]);
  const before = await holder.newPage();
  await before.goto(app.url);
  await shown(before, 'Label1').filter({ hasText: 'Hello Peter' }).waitFor();
  await before.close();

  await select(admin.page, 'Peter');
  await shown(admin.page, 'EditButton').click();
  const dialog = shown(admin.page, 'EditUserDialog1');
  await dialog.waitFor({ state: 'visible' });
  await dialog.locator('[data-name="Passwort"]').fill('peter-new-secret');
  await dialog.locator('[data-name="AddButton"]').click();
  await dialog.waitFor({ state: 'hidden' });
  await waitForRows("SELECT 1 FROM Users WHERE Login = 'Peter' AND LoginSecret IS NULL", 1);

  // The cookie now opens the login page.
  const after = await holder.newPage();
  await after.goto(app.url);
  await onPage(after, 'LoginButton');
  // Peter's open session ends at his next click.
  await shown(peter.page, 'ChatButton').click();
  await loggedOut(peter.page, 'Your password has been changed. You have been logged out');
  assert.deepEqual(rows("SELECT Admin, Deleted FROM Users WHERE Login = 'Peter'"), [[0, 0]]);
  await goesOn(admin.page);
  await Promise.all([admin.context.close(), peter.context.close(), holder.close()]);
});

test("a password hash written in the SQL console ends the account's session and its cookie logs nobody in", async () => {
  const admin = await loggedIn('Admin');
  await shown(admin.page, 'SQLButton').click();
  await onPage(admin.page, 'RunButton');
  const bob = await loggedIn('Bob', true);
  const cookie = await waitForCookie(bob.context, 'AutoLogin');
  const holder = await browser.newContext();
  await holder.addCookies([{ name: 'AutoLogin', value: cookie.value, url: app.url }]);
  const before = await holder.newPage();
  await before.goto(app.url);
  await shown(before, 'Label1').filter({ hasText: 'Hello Bob' }).waitFor();
  await before.close();

  await shown(admin.page, 'SQLInput').fill("UPDATE Users SET PasswordHash = 'D00D' WHERE Login = 'Bob'");
  await shown(admin.page, 'RunButton').click();
  await waitForRows("SELECT 1 FROM Users WHERE Login = 'Bob' AND PasswordHash = 'D00D' AND LoginSecret IS NULL", 1);

  const after = await holder.newPage();
  await after.goto(app.url);
  await onPage(after, 'LoginButton');
  await shown(bob.page, 'ChatButton').click();
  await loggedOut(bob.page, 'Your password has been changed. You have been logged out');
  // The administrator's console goes on.
  await shown(admin.page, 'SQLInput').fill("select Login from Users where Login = 'Bob'");
  await shown(admin.page, 'RunButton').click();
  await listRows(admin.page).nth(0).waitFor();
  assert.deepEqual((await listTexts(admin.page)).map((row) => row[0]), ['Bob']);
  await Promise.all([admin.context.close(), bob.context.close(), holder.close()]);
});
