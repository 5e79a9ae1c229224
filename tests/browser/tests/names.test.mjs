// What a screen reader calls each control, in a real browser (Chromium, Firefox), against the
// demo's names page: the caption a page ties a field to, else the field's
// own accessible name, else its name made readable; a check box by its
// caption; an image by its alt text. A caption's new text, and a name or
// caption set later by the server, are what the field is called then.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Demo, launchBrowser, control } from '../harness.mjs';

let demo;
let browser;

before(async () => {
  demo = await new Demo(['--demo-page=NamesPage']).start();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await demo?.stop();
});

async function newSession() {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(demo.url);
  await control(page, 'ImageView1').waitFor();
  return { context, page };
}

// The one element of that role and name on the page belongs to the control.
async function assertNamed(page, control, role, name) {
  const found = page.getByRole(role, { name, exact: true });
  assert.equal(await found.count(), 1, `one ${role} "${name}"`);
  assert.equal(await found.evaluate((el) => el.closest('[data-name]').dataset.name), control, `${role} "${name}"`);
}

test('each field is named by its caption, its own name or its name made readable', async () => {
  const { context, page } = await newSession();
  const cases = [
    ['Path', 'textbox', 'Folder:'],
    ['Renamed', 'textbox', 'New File Name'],
    ['NewNameField', 'textbox', 'New Name Field'],
    ['SQLInput', 'textbox', 'SQL Input'],
    ['TextArea1', 'textbox', 'Text Area 1'],
    ['userList', 'combobox', 'User List'],
    ['CheckAdmin', 'checkbox', 'Check Admin'],
    ['Remember', 'checkbox', 'Remember me'],
    ['Formats', 'radiogroup', 'Formats'],
  ];
  for (const [name, role, accessible] of cases) await assertNamed(page, name, role, accessible);
  assert.equal(await control(page, 'ImageView1').locator('img').getAttribute('alt'), 'Image View 1');
  await context.close();
});

test("a caption's new text, and a name or caption the server sets later, are the field's name", async () => {
  const { context, page } = await newSession();
  await control(page, 'RenameCaption').click();
  await page.getByRole('textbox', { name: 'Directory:', exact: true }).waitFor();
  await assertNamed(page, 'Path', 'textbox', 'Directory:');
  await control(page, 'NameSQL').click();
  await page.getByRole('textbox', { name: 'SQL Statement', exact: true }).waitFor();
  await assertNamed(page, 'SQLInput', 'textbox', 'SQL Statement');
  // A caption wins over the field's own name.
  await control(page, 'CaptionRenamed').click();
  await page.getByRole('textbox', { name: 'Directory:', exact: true }).nth(1).waitFor();
  const renamed = control(page, 'Renamed');
  assert.equal(await renamed.getAttribute('aria-labelledby'), await control(page, 'FolderLabel').getAttribute('id'));
  assert.equal(await renamed.getAttribute('aria-label'), null);
  await context.close();
});
