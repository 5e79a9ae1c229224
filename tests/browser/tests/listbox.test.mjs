// The list box in a real browser (Chromium, Firefox) against the demo's list box page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Demo, BROWSER, launchBrowser, openPage, control, doubleClick } from '../harness.mjs';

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

// The contrast of two CSS colours ("rgb(r, g, b)"), as WCAG computes it.
function contrast(a, b) {
  const luminance = (css) => {
    const [r, g, b] = css.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

// The rows of the grid in Chromium's own accessibility tree: each row's cells
// (their roles and names) and whether it is selected.
async function chromiumGrid(page) {
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  await cdp.detach();
  const byId = new Map(nodes.map((n) => [n.nodeId, n]));
  const under = (node, role) => (node.childIds || []).map((id) => byId.get(id)).filter(Boolean)
    .flatMap((n) => (n.role?.value === role ? [n] : n.role?.value === 'row' ? [] : under(n, role)));
  const grid = nodes.find((n) => n.role?.value === 'grid');
  return under(grid, 'row').map((row) => {
    const cells = (row.childIds || []).map((id) => byId.get(id)).filter((n) => n && !n.ignored);
    return {
      cells: cells.map((c) => (c.name?.value ?? '').replace(/\s+/g, ' ').trim()),
      roles: cells.map((c) => c.role?.value),
      selected: Boolean(row.properties?.find((p) => p.name === 'selected')?.value?.value),
    };
  });
}

test('the list is a grid of its heading, rows and cells, with its selection', async () => {
  const { context, page } = await newSession();
  const grid = page.getByRole('grid');
  assert.equal(await grid.count(), 1);
  assert.deepEqual(await grid.getByRole('columnheader').allTextContents(), ['Name', 'Size', 'Note']);
  // The heading row and five rows, each of three cells; none selected yet.
  assert.equal(await grid.getByRole('row').count(), 6);
  assert.deepEqual(await grid.getByRole('row').nth(4).getByRole('gridcell').allTextContents(), ['photo.png', '2.0 MB', '']);
  assert.equal(await grid.getByRole('row', { selected: true }).count(), 0);
  assert.equal(await grid.getByRole('rowgroup').getByRole('row', { selected: false }).count(), 5);

  // The selection, the user's and the server's, is the grid's selected row and its active descendant.
  const activeRow = () => grid.evaluate((g) => {
    const row = document.getElementById(g.getAttribute('aria-activedescendant'));
    return row ? row.firstChild.textContent : null;
  });
  const seen = next(/^ListSelectionChanged 1 /);
  await cell(page, 1, 0).click();
  await seen;
  assert.deepEqual(await grid.getByRole('row', { selected: true }).getByRole('gridcell').first().textContent(), 'notes.txt');
  assert.equal(await activeRow(), 'notes.txt');
  if (BROWSER === 'chromium') {
    // As Chromium's own accessibility tree has it: the rows of cells under the grid, one of them selected.
    const rowsRead = await chromiumGrid(page);
    assert.deepEqual(rowsRead.map((r) => r.cells), [
      ['Name', 'Size', 'Note'], ['Documents', 'Directory', ''], ['notes.txt', '1.5 KB', 'first line\nsecond line'],
      ['<b>raw</b>.html', '1024 bytes', ''], ['photo.png', '2.0 MB', ''], ['empty.log', 'zero bytes', ''],
    ].map((cells) => cells.map((c) => c.replace('\n', ' '))));
    assert.deepEqual(rowsRead.map((r) => r.roles), [['columnheader', 'columnheader', 'columnheader'],
      ...Array(5).fill(['gridcell', 'gridcell', 'gridcell'])]);
    assert.deepEqual(rowsRead.map((r) => r.selected), [false, false, true, false, false, false]);
  }
  await control(page, 'SelectThird').click();
  await grid.getByRole('row', { selected: true }).filter({ hasText: 'raw' }).waitFor();
  assert.equal(await grid.getByRole('row', { selected: true }).count(), 1);
  assert.equal(await activeRow(), '<b>raw</b>.html');
  const removed = next(/^ListSelectionChanged -1 none$/);
  await control(page, 'RemoveSelected').click();
  await removed;
  await page.waitForFunction(() => !document.querySelector('[data-name="Files"] [role=grid]').hasAttribute('aria-activedescendant'));
  assert.equal(await grid.getByRole('row', { selected: true }).count(), 0);
  await context.close();
});

test('the list takes the focus from the keyboard, shows it, and its selected row reads at 4.5:1 or more', async () => {
  const { context, page } = await newSession();
  const list = control(page, 'Files');
  const ring = () => list.evaluate((l) => {
    const s = getComputedStyle(l);
    return { outline: s.outlineStyle === 'none' ? 'none' : `${s.outlineWidth} ${s.outlineColor}`, border: s.borderTopColor };
  });
  // Onto the list from the keyboard: back from the button after it.
  await control(page, 'SelectThird').focus();
  const unfocused = await ring();
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('role')), 'grid');
  assert.equal(await page.evaluate(() => document.activeElement.closest('[data-name]').dataset.name), 'Files');
  const focused = await ring();
  assert.notDeepEqual(focused, unfocused);
  assert.notEqual(focused.outline, 'none');

  // The selected row's text against its background, on an even row and an odd one.
  for (const index of [2, 1]) {
    const seen = next(new RegExp(`^ListSelectionChanged ${index} `));
    await page.keyboard.press(index === 2 ? 'End' : 'ArrowUp');
    if (index === 2) for (let i = 0; i < 2; i++) await page.keyboard.press('ArrowUp');
    await seen;
    const colours = await rows(page).nth(index).and(page.locator('.kzq-lb-selected')).evaluate((r) => {
      const cell = r.querySelector('.kzq-lb-cell');
      return { fg: getComputedStyle(cell).color, bg: getComputedStyle(r).backgroundColor };
    });
    assert.ok(contrast(colours.fg, colours.bg) >= 4.5, `${JSON.stringify(colours)}: ${contrast(colours.fg, colours.bg)}`);
  }
  await context.close();
});

test('the keys move the selection by rows, pages and to the ends, and Enter double clicks the row', async () => {
  const { context, page } = await newSession();
  const refilled = next(/^Refilled 205$/);
  await control(page, 'Refill').click();
  await refilled;
  await page.waitForFunction(() => document.querySelectorAll('[data-name="Files"] .kzq-lb-body > .kzq-lb-row').length === 205);
  let seen = next(/^ListSelectionChanged 0 /);
  await cell(page, 0, 0).click();
  await seen;
  // A page is the rows the view shows, less one: a dozen rows of 23 pixels in 300 less the heading.
  const page1 = await control(page, 'Files').evaluate((l) => {
    const s = l.querySelector('.kzq-lb-scroll');
    const row = l.querySelectorAll('.kzq-lb-body > .kzq-lb-row')[3].getBoundingClientRect().height;
    return Math.floor((s.clientHeight - l.querySelector('.kzq-lb-head').offsetHeight) / row) - 1;
  });
  assert.ok(page1 >= 8 && page1 <= 12, String(page1));
  const steps = [
    ['PageDown', page1], ['PageDown', 2 * page1], ['ArrowDown', 2 * page1 + 1], ['PageUp', page1 + 1],
    ['End', 204], ['PageDown', 204], ['ArrowUp', 203], ['PageUp', 203 - page1], ['Home', 0], ['PageUp', 0],
    ['ArrowUp', 0], ['End', 204],
  ];
  let at = 0;
  for (const [key, want] of steps) {
    seen = want === at ? null : next(new RegExp(`^ListSelectionChanged ${want} `));
    await page.keyboard.press(key);
    if (seen) await seen;
    await rows(page).nth(want).and(page.locator('.kzq-lb-selected')).waitFor();
    assert.deepEqual(await selectedRows(page), [want], `${key} to ${want}`);
    // The selected row shows whole in the list's view.
    const where = await control(page, 'Files').evaluate((l, i) => {
      const s = l.querySelector('.kzq-lb-scroll').getBoundingClientRect();
      const head = l.querySelector('.kzq-lb-head').getBoundingClientRect();
      const r = l.querySelectorAll('.kzq-lb-body > .kzq-lb-row')[i].getBoundingClientRect();
      return { top: r.top - head.bottom, bottom: s.bottom - r.bottom };
    }, want);
    assert.ok(where.top >= -0.5 && where.bottom >= -0.5, `${key} to ${want}: ${JSON.stringify(where)}`);
    at = want;
  }

  // Enter on the selected row does what a double click does, at the row.
  seen = next(/^ListDoubleClick /);
  await page.keyboard.press('Enter');
  const [, x, y] = (await seen).match(/^ListDoubleClick 204 extra 199 at (\d+),(\d+)$/) ?? [];
  const box = await control(page, 'Files').boundingBox();
  const row = await rows(page).nth(204).boundingBox();
  assert.ok(Math.abs(Number(y) - (row.y - box.y + row.height / 2)) <= 1 && Number(x) > 0 && Number(x) < box.width, `${x},${y}`);
  await context.close();
});
