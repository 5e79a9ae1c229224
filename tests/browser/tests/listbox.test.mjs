// The list box in a real browser (Chromium, Firefox) against the demo's list box page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Demo, launchBrowser, openPage, control, doubleClick } from '../harness.mjs';

let demo;
let browser;

before(async () => {
  demo = await new Demo(['--demo-page=ListBoxPage']).start();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await demo?.stop();
});

async function newSession() {
  const context = await browser.newContext();
  const page = await openPage(context, demo.url, 'Files');
  await rows(page).first().waitFor();
  return { context, page };
}

function rows(page) {
  return control(page, 'Files').locator('.kzq-lb-body > .kzq-lb-row');
}

function cell(page, row, column) {
  return rows(page).nth(row).locator('.kzq-lb-cell').nth(column);
}

// A wait for the first output line after this point that matches.
function next(pattern) {
  const start = demo.lines.length;
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no line ${pattern} after ${start}:\n${demo.lines.slice(start).join('\n')}`)), 5000);
    const check = () => {
      const line = demo.lines.slice(start).find((l) => pattern.test(l));
      if (line) {
        clearTimeout(timer);
        resolve(line);
      } else {
        setTimeout(check, 20);
      }
    };
    check();
  });
}

async function selectedRows(page) {
  return rows(page).evaluateAll((list) =>
    list.map((row, i) => (row.classList.contains('kzq-lb-selected') ? i : -1)).filter((i) => i >= 0));
}

test('a heading row and the rows as text', async () => {
  const { context, page } = await newSession();
  const heading = control(page, 'Files').locator('.kzq-lb-head .kzq-lb-cell');
  assert.deepEqual(await heading.allTextContents(), ['Name', 'Size', 'Note']);
  assert.equal(await rows(page).count(), 5);
  // Markup in a cell is text.
  assert.equal(await cell(page, 2, 0).textContent(), '<b>raw</b>.html');
  assert.equal(await cell(page, 2, 0).locator('b').count(), 0);
  // "*,100,30%" on a 520 pixel list: the fixed and the share columns, the rest to the first.
  const widths = await rows(page).first().locator('.kzq-lb-cell').evaluateAll((cells) =>
    cells.map((c) => Math.round(c.getBoundingClientRect().width)));
  const inner = await control(page, 'Files').locator('.kzq-lb-body').evaluate((b) => b.clientWidth);
  assert.equal(widths[1], 100);
  assert.ok(Math.abs(widths[2] - inner * 0.3) <= 1, `${widths} in ${inner}`);
  assert.ok(Math.abs(widths[0] - (inner - 100 - inner * 0.3)) <= 1, `${widths} in ${inner}`);
  await context.close();
});

test('the rows alternate the two row colours the server gives', async () => {
  const { context, page } = await newSession();
  const backgrounds = await rows(page).evaluateAll((list) => list.slice(0, 3).map((r) => getComputedStyle(r).backgroundColor));
  assert.deepEqual(backgrounds, ['rgb(255, 255, 255)', 'rgb(228, 244, 228)', 'rgb(255, 255, 255)']);
  await context.close();
});

test('a click selects and a double click reaches the server', async () => {
  const { context, page } = await newSession();
  let seen = next(/^ListSelectionChanged 1 /);
  await cell(page, 1, 0).click();
  assert.equal(await seen, 'ListSelectionChanged 1 notes.txt tag-1');
  assert.deepEqual(await selectedRows(page), [1]);
  await control(page, 'Selection').filter({ hasText: 'notes.txt tag-1' }).waitFor();

  seen = next(/^ListDoubleClick /);
  const selected = next(/^ListSelectionChanged 3 /);
  await doubleClick(cell(page, 3, 0));
  assert.equal(await selected, 'ListSelectionChanged 3 photo.png tag-3');
  assert.match(await seen, /^ListDoubleClick 3 photo\.png at \d+,\d+$/);
  assert.deepEqual(await selectedRows(page), [3]);
  await context.close();
});

test('a selection set by the server shows and follows its row', async () => {
  const { context, page } = await newSession();
  const seen = next(/^ListSelectionChanged 2 /);
  await control(page, 'SelectThird').click();
  assert.equal(await seen, 'ListSelectionChanged 2 <b>raw</b>.html tag-2');
  await rows(page).nth(2).and(page.locator('.kzq-lb-selected')).waitFor();
  // A row inserted above moves the selection with its row.
  const inserted = next(/^Inserted/);
  await control(page, 'InsertTop').click();
  assert.equal(await inserted, 'Inserted; selected 3');
  await cell(page, 0, 0).filter({ hasText: 'inserted' }).waitFor();
  assert.deepEqual(await selectedRows(page), [3]);
  assert.equal(await cell(page, 1, 2).textContent(), 'changed');
  // Removing the selected row leaves none selected, here and there.
  const none = next(/^ListSelectionChanged -1 none$/);
  await control(page, 'RemoveSelected').click();
  await none;
  await page.waitForFunction(() => document.querySelectorAll('[data-name="Files"] .kzq-lb-body > .kzq-lb-row').length === 5);
  assert.deepEqual(await selectedRows(page), []);
  await context.close();
});

test('DeleteAllRows raises SelectionChanged when a row was selected', async () => {
  const { context, page } = await newSession();
  const selected = next(/^ListSelectionChanged 4 /);
  await cell(page, 4, 0).click();
  await selected;
  const unselected = next(/^ListSelectionChanged -1 none$/);
  const cleared = next(/^Cleared 0$/);
  await control(page, 'ClearList').click();
  await unselected;
  await cleared;
  await page.waitForFunction(() => document.querySelectorAll('[data-name="Files"] .kzq-lb-body > .kzq-lb-row').length === 0);
  // With nothing selected, clearing raises nothing.
  const start = demo.lines.length;
  const again = next(/^Cleared 0$/);
  await control(page, 'ClearList').click();
  await again;
  assert.deepEqual(demo.lines.slice(start).filter((l) => l.startsWith('ListSelectionChanged')), []);
  // The rows come back in one go.
  const refilled = next(/^Refilled 205$/);
  await control(page, 'Refill').click();
  await refilled;
  await page.waitForFunction(() => document.querySelectorAll('[data-name="Files"] .kzq-lb-body > .kzq-lb-row').length === 205);
  assert.equal(await cell(page, 204, 0).textContent(), 'extra 199');
  await context.close();
});

test('bold and right-aligned cells through styles', async () => {
  const { context, page } = await newSession();
  const style = (row, column) => cell(page, row, column).evaluate((c) => {
    const s = getComputedStyle(c);
    return { weight: s.fontWeight, align: s.textAlign };
  });
  assert.equal((await style(0, 0)).weight, '700');   // the cell's own style
  assert.equal((await style(1, 0)).weight, '400');
  for (const row of [0, 1, 3]) assert.equal((await style(row, 1)).align, 'right');  // the column's style
  assert.notEqual((await style(1, 0)).align, 'right');
  const heading = await control(page, 'Files').locator('.kzq-lb-head .kzq-lb-cell').nth(1).evaluate((c) => getComputedStyle(c).textAlign);
  assert.notEqual(heading, 'right');
  await context.close();
});

test('a multi-line cell shows its lines', async () => {
  const { context, page } = await newSession();
  const note = cell(page, 1, 2);
  assert.equal(await note.innerText(), 'first line\nsecond line');
  const lineHeight = await cell(page, 3, 0).evaluate((c) => c.getBoundingClientRect().height);
  const noteHeight = await note.evaluate((c) => c.getBoundingClientRect().height);
  assert.ok(noteHeight > lineHeight * 1.5, `${noteHeight} vs ${lineHeight}`);
  // Its row grew with it; the others keep the minimum height.
  const heights = await rows(page).evaluateAll((list) => list.map((r) => Math.round(r.getBoundingClientRect().height)));
  assert.ok(heights[1] > heights[0], String(heights));
  assert.ok(heights[0] >= 22, String(heights));
  await context.close();
});
