// The popup menu, radio group and search field in a real browser (Chromium, Firefox) against the
// demo's choice page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Demo, launchBrowser, control, watchChannel, channelLog } from '../harness.mjs';

let demo;
let browser;

before(async () => {
  demo = await new Demo(['--demo-page=ChoicePage']).start();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await demo?.stop();
});

// A session on the choice page; received gives every frame its channel brought.
async function newSession() {
  const context = await browser.newContext();
  await watchChannel(context);
  const page = await context.newPage();
  const received = async () => (await channelLog(page)).received;
  await page.goto(demo.url);
  await control(page, 'Search').waitFor();
  return { context, page, received };
}

// Output lines of the demo from line number start on that match.
function linesFrom(start, pattern) {
  return demo.lines.slice(start).filter((line) => pattern.test(line));
}

// The demo's output so far, and a wait for a line that comes after it.
function mark() {
  const start = demo.lines.length;
  return {
    start,
    async waitFor(pattern, timeout = 10000) {
      const until = Date.now() + timeout;
      for (;;) {
        const found = linesFrom(start, pattern);
        if (found.length > 0) return found[0];
        if (Date.now() > until) throw new Error(`no line ${pattern} after line ${start} in:\n${demo.lines.join('\n')}`);
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    },
  };
}

// Does what action does and waits for a line that matches to come after it.
async function expectLine(pattern, action) {
  const m = mark();
  await action();
  return m.waitFor(pattern);
}

test('a row picked in a popup reaches the server with its text', async () => {
  const { context, page, received } = await newSession();
  const popup = control(page, 'Tables');
  assert.equal(await popup.evaluate((el) => el.tagName), 'SELECT');
  const options = await popup.locator('option').allTextContents();
  assert.deepEqual(options, ['Users', 'Messages', 'Log', '<b>Chat</b>']);
  assert.equal(await popup.evaluate((el) => el.selectedIndex), -1);
  assert.equal(await popup.locator('b').count(), 0);

  await expectLine(/^PopupSelectionChanged 1 Messages$/, () => popup.selectOption({ label: 'Messages' }));
  await control(page, 'Chosen').filter({ hasText: 'Messages' }).waitFor();
  await expectLine(/^PopupSelectionChanged 3 <b>Chat<\/b>$/, () => popup.selectOption({ index: 3 }));

  // Set from code: the browser shows it and the handler runs.
  await expectLine(/^PopupSelectionChanged 2 Log$/, () => control(page, 'PickLog').click());
  await page.waitForFunction(() => document.querySelector('[data-name="Tables"]').selectedIndex === 2);
  const start = demo.lines.length;
  await expectLine(/^PopupSelectionChanged -1 $/, () => control(page, 'ClearTables').click());
  await page.waitForFunction(() => document.querySelector('[data-name="Tables"]').options.length === 0);
  assert.equal(linesFrom(start, /^PopupSelectionChanged/).length, 1);
  // Row tags stay on the server.
  assert.equal((await received()).some((frame) => frame.includes('secret-row-tag')), false);
  await context.close();
});

test('a click on a radio cell selects it on the server', async () => {
  const { context, page, received } = await newSession();
  const group = control(page, 'Formats');
  const cell = (row, column) => group.locator(`[data-row="${row}"][data-column="${column}"]`);
  assert.equal(await cell(0, 1).locator('input').isChecked(), true);
  assert.equal(await cell(0, 0).locator('input').isChecked(), false);
  assert.equal(await cell(0, 0).textContent(), 'PNG');

  await expectLine(/^RadioSelectionChanged 0,0 tag-PNG$/, () => cell(0, 0).getByText('PNG').click());
  assert.equal(await cell(0, 0).locator('input').isChecked(), true);
  assert.equal(await cell(0, 1).locator('input').isChecked(), false);
  await expectLine(/^RadioSelectionChanged 0,1 tag-JPEG$/, () => cell(0, 1).locator('input').click());

  // From code, by tag (letter case ignored): the browser follows.
  await expectLine(/^RadioSelectionChanged 0,0 tag-PNG$/, () => control(page, 'SelectPNG').click());
  await page.waitForFunction(() =>
    document.querySelector('[data-name="Formats"] [data-row="0"][data-column="0"] input').checked);
  assert.equal(await cell(0, 1).locator('input').isChecked(), false);
  // Cell tags stay on the server.
  const frames = await received();
  assert.ok(frames.length > 0);
  assert.equal(frames.some((frame) => frame.includes('tag-')), false);
  await context.close();
});

test('disabled and invisible radio cells cannot be chosen until freed', async () => {
  const { context, page } = await newSession();
  const group = control(page, 'Formats');
  const cell = (row, column) => group.locator(`[data-row="${row}"][data-column="${column}"]`);
  assert.equal(await cell(1, 0).locator('input').isDisabled(), true);
  assert.equal(await cell(1, 1).isVisible(), false);
  // The invisible cell keeps its place: the grid does not close up.
  const box = await cell(1, 1).boundingBox();
  const left = await cell(1, 0).boundingBox();
  assert.ok(box && left && box.x > left.x);
  // Markup in a caption is text.
  assert.equal(await cell(1, 1).textContent(), '<i>BMP</i>');
  assert.equal(await group.locator('i').count(), 0);

  const start = demo.lines.length;
  await cell(1, 0).click({ force: true });
  // A script that checks the invisible cell anyway: the server refuses it
  // and the browser shows the selected cell again.
  const forged = await page.evaluate(() => {
    const input = document.querySelector('[data-name="Formats"] [data-row="1"][data-column="1"] input');
    input.click();
    return input.checked;
  });
  assert.equal(forged, true);
  await page.waitForFunction(() =>
    document.querySelector('[data-name="Formats"] [data-row="0"][data-column="1"] input').checked);
  assert.equal(await cell(1, 1).locator('input').isChecked(), false);
  await expectLine(/^RadioSelectionChanged 0,0 tag-PNG$/, () => control(page, 'SelectPNG').click());
  assert.deepEqual(linesFrom(start, /^RadioSelectionChanged/), ['RadioSelectionChanged 0,0 tag-PNG']);

  await control(page, 'FreeCells').click();
  await page.waitForFunction(() =>
    !document.querySelector('[data-name="Formats"] [data-row="1"][data-column="0"] input').disabled);
  await expectLine(/^RadioSelectionChanged 1,0 tag-GIF$/, () => cell(1, 0).getByText('GIF').click());
  await cell(1, 1).waitFor({ state: 'visible' });
  await expectLine(/^RadioSelectionChanged 1,1 tag-BMP$/, () => cell(1, 1).locator('input').click());
  await context.close();
});

test('a search field reports every keystroke and shows its cue text', async () => {
  const { context, page } = await newSession();
  const search = control(page, 'Search');
  assert.equal(await search.getAttribute('type'), 'search');
  assert.equal(await search.getAttribute('placeholder'), 'Search');

  const start = demo.lines.length;
  await search.click();
  await expectLine(/^SearchTextChanged \[disk\]$/, () => page.keyboard.type('disk'));
  await expectLine(/^SearchTextChanged \[dis\]$/, () => page.keyboard.press('Backspace'));
  assert.deepEqual(linesFrom(start, /^SearchTextChanged/), [
    'SearchTextChanged [d]', 'SearchTextChanged [di]', 'SearchTextChanged [dis]', 'SearchTextChanged [disk]',
    'SearchTextChanged [dis]',
  ]);
  await control(page, 'SearchEcho').filter({ hasText: /^dis$/ }).waitFor();

  // Escape clears a search input: that is a change too.
  await expectLine(/^SearchTextChanged \[\]$/, () => page.keyboard.press('Escape'));

  await expectLine(/^SearchTextChanged \[disk full\]$/, () => control(page, 'SetSearch').click());
  await page.waitForFunction(() => document.querySelector('[data-name="Search"]').value === 'disk full');
  await context.close();
});
