// A list box of two million rows in a real browser (Chromium, Firefox), taller
// than either lays an element out: its first row shows at the top and its
// last at the bottom, and in its middle a click, the wheel, the arrow keys
// and a selection set by the server move by whole rows, each where it shows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Demo, launchBrowser, openPage, control, clickWhereShown } from '../harness.mjs';

const ROWS = 2000000;

let demo;
let browser;

before(async () => {
  demo = await new Demo(['--demo-page=LongListPage']).start();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await demo?.stop();
});

async function newSession() {
  const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
  const page = await openPage(context, demo.url, 'Rows');
  await rows(page).first().waitFor();
  return { context, page };
}

function rows(page) {
  return control(page, 'Rows').locator('.kzq-lb-body > .kzq-lb-row');
}

function row(page, index) {
  return rows(page).filter({ has: page.locator('.kzq-lb-cell:first-child', { hasText: new RegExp(`^${index}$`) }) });
}

// The rows in the page, each with its index and where it is against the view
// (the list's box below the heading): tops and bottoms from the view's top.
function placed(page) {
  return control(page, 'Rows').evaluate((list) => {
    const s = list.querySelector('.kzq-lb-scroll');
    const head = list.querySelector('.kzq-lb-head');
    const box = s.getBoundingClientRect();
    const top = box.top + s.clientTop + (head.hidden ? 0 : head.offsetHeight);
    const view = box.top + s.clientTop + s.clientHeight - top;
    const all = Array.from(list.querySelectorAll('.kzq-lb-body > .kzq-lb-row')).map((r) => {
      const b = r.getBoundingClientRect();
      return { index: Number(r.firstChild.textContent), top: b.top - top, bottom: b.bottom - top,
        selected: r.classList.contains('kzq-lb-selected') };
    });
    return { view, rows: all, shown: all.filter((r) => r.bottom > 0 && r.top < view) };
  });
}

// The rows of the page follow each other, one index and one row's height apart,
// and the row of every index in the view shows there.
function assertWhole(at) {
  for (let i = 1; i < at.rows.length; i++) {
    assert.equal(at.rows[i].index, at.rows[i - 1].index + 1, JSON.stringify(at.rows.slice(i - 1, i + 1)));
    assert.ok(Math.abs(at.rows[i].top - at.rows[i - 1].bottom) < 0.5, JSON.stringify(at.rows.slice(i - 1, i + 1)));
  }
  assert.ok(at.shown.length > 5 && at.shown[0].top <= 0 && at.shown[at.shown.length - 1].bottom >= at.view - 1,
    JSON.stringify(at.shown));
}

// A row revealed at the bottom shows whole there. The list counts rows at the
// whole pixels of a row's height (23), which the rows' own (22.9 here) lack a
// little: the gap that leaves under a view of a dozen rows is well under a row.
function assertAtBottom(row, view) {
  assert.ok(row.top >= 0 && row.bottom <= view + 0.5 && row.bottom >= view - 3, `${JSON.stringify(row)} in a view of ${view}`);
}

function waitForRow(page, index) {
  return page.waitForFunction((i) => Array.from(document.querySelectorAll('[data-name="Rows"] .kzq-lb-body > .kzq-lb-row'))
    .some((r) => r.firstChild.textContent === String(i)), index, { timeout: 10000 });
}

// The first line of the demo's output after this point that matches.
function next(pattern) {
  const start = demo.lines.length;
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no line ${pattern} after ${start}:\n${demo.lines.slice(start).join('\n')}`)), 10000);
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

test('two million rows: the first shows at the top, the last at the bottom', async () => {
  const { context, page } = await newSession();
  const scroller = control(page, 'Rows').locator('.kzq-lb-scroll');
  let at = await placed(page);
  assert.equal(at.shown[0].index, 0);
  assert.ok(Math.abs(at.shown[0].top) < 0.5, JSON.stringify(at.shown[0]));
  assertWhole(at);

  await scroller.evaluate((s) => { s.scrollTop = s.scrollHeight; });
  await waitForRow(page, ROWS - 1);
  at = await placed(page);
  const last = at.shown[at.shown.length - 1];
  assert.equal(last.index, ROWS - 1);
  assert.ok(Math.abs(last.bottom - at.view) < 1, `${JSON.stringify(last)} in a view of ${at.view}`);
  assertWhole(at);

  await scroller.evaluate((s) => { s.scrollTop = 0; });
  await waitForRow(page, 0);
  await page.waitForFunction(() => document.querySelector('[data-name="Rows"] .kzq-lb-scroll').scrollTop === 0);
  at = await placed(page);
  assert.equal(at.shown[0].index, 0);
  assert.ok(Math.abs(at.shown[0].top) < 0.5, JSON.stringify(at.shown[0]));
  await context.close();
});

test('in the middle of two million rows a click, the wheel, the arrow keys and the server select and move by whole rows', async () => {
  const { context, page } = await newSession();
  const list = control(page, 'Rows');
  await list.locator('.kzq-lb-scroll').evaluate((s) => { s.scrollTop = s.scrollHeight / 2; });
  await page.waitForFunction(() => Array.from(document.querySelectorAll('[data-name="Rows"] .kzq-lb-body > .kzq-lb-row'))
    .some((r) => Math.abs(Number(r.firstChild.textContent) - 1000000) < 1000), null, { timeout: 10000 });
  let at = await placed(page);
  assertWhole(at);

  // The row a click lands on is the one selected, here and on the server.
  const middle = at.shown.find((r) => r.top >= 0 && r.bottom > at.view / 2);
  assert.ok(Math.abs(middle.index - ROWS / 2) < 1000, String(middle.index));
  let seen = next(/^LongSelectionChanged /);
  await clickWhereShown(row(page, middle.index));
  assert.equal(await seen, `LongSelectionChanged ${middle.index} ${middle.index}`);
  at = await placed(page);
  assert.deepEqual(at.rows.filter((r) => r.selected).map((r) => r.index), [middle.index]);

  // The wheel moves the rows by its own pixels (as near as whole pixels place them).
  const before = at.rows.find((r) => r.index === middle.index);
  const box = await list.boundingBox();
  const y = (await row(page, middle.index).boundingBox()).y;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(0, 92);
  await page.waitForFunction(([i, top]) => {
    const r = Array.from(document.querySelectorAll('[data-name="Rows"] .kzq-lb-body > .kzq-lb-row'))
      .find((e) => e.firstChild.textContent === String(i));
    return !r || Math.abs(r.getBoundingClientRect().top - top) > 0.5;
  }, [middle.index, y]);
  at = await placed(page);
  const after = at.rows.find((r) => r.index === middle.index);
  assert.ok(Math.abs(after.top - (before.top - 92)) <= 1.5, `${JSON.stringify(before)} then ${JSON.stringify(after)}`);
  assertWhole(at);

  // Down past the view's bottom: the selected row comes in whole at the bottom.
  const lowest = at.shown.filter((r) => r.bottom <= at.view + 0.5).pop();
  const down = lowest.index + 2 - middle.index;
  seen = next(new RegExp(`^LongSelectionChanged ${lowest.index + 2} `));
  for (let i = 0; i < down; i++) await page.keyboard.press('ArrowDown');
  await seen;
  await waitForRow(page, lowest.index + 2);
  await page.waitForFunction((i) => {
    const s = document.querySelector('[data-name="Rows"] .kzq-lb-selected');
    return s && s.firstChild.textContent === String(i);
  }, lowest.index + 2);
  at = await placed(page);
  let selected = at.rows.find((r) => r.selected);
  assert.equal(selected.index, lowest.index + 2);
  assertAtBottom(selected, at.view);
  assertWhole(at);

  // Up past the view's top: it comes in whole at the top.
  const highest = at.shown.find((r) => r.top >= -0.5);
  const up = selected.index - (highest.index - 2);
  seen = next(new RegExp(`^LongSelectionChanged ${highest.index - 2} `));
  for (let i = 0; i < up; i++) await page.keyboard.press('ArrowUp');
  await seen;
  await page.waitForFunction((i) => {
    const s = document.querySelector('[data-name="Rows"] .kzq-lb-selected');
    return s && s.firstChild.textContent === String(i);
  }, highest.index - 2);
  at = await placed(page);
  selected = at.rows.find((r) => r.selected);
  assert.equal(selected.index, highest.index - 2);
  assert.ok(Math.abs(selected.top) < 1, JSON.stringify(selected));
  assertWhole(at);

  // A row the server selects far below comes in whole at the bottom.
  seen = next(/^LongSelectionChanged 1234567 /);
  await control(page, 'SelectFar').click();
  assert.equal(await seen, 'LongSelectionChanged 1234567 1234567');
  await page.waitForFunction(() => {
    const s = document.querySelector('[data-name="Rows"] .kzq-lb-selected');
    return s && s.firstChild.textContent === '1234567';
  }, null, { timeout: 10000 });
  at = await placed(page);
  selected = at.rows.find((r) => r.selected);
  assert.equal(selected.index, 1234567);
  assertAtBottom(selected, at.view);
  assertWhole(at);
  await context.close();
});

test('two million rows: a grid of all its rows, moved through with Page Down, End, Page Up and Home', async () => {
  const { context, page } = await newSession();
  const grid = control(page, 'Rows').getByRole('grid');
  // The heading and every row count, though few are in the page; each row its place among them.
  assert.equal(await grid.getAttribute('aria-rowcount'), String(ROWS + 1));
  const indexes = await grid.getByRole('rowgroup').getByRole('row').evaluateAll((all) =>
    all.slice(0, 3).map((r) => [r.getAttribute('aria-rowindex'), r.firstChild.textContent]));
  assert.deepEqual(indexes, [['2', '0'], ['3', '1'], ['4', '2']]);

  let seen = next(/^LongSelectionChanged 0 /);
  await clickWhereShown(row(page, 0));
  await seen;
  const selected = async (index) => {
    await page.waitForFunction((i) => {
      const s = document.querySelector('[data-name="Rows"] .kzq-lb-selected');
      return s && s.firstChild.textContent === String(i);
    }, index, { timeout: 10000 });
    const at = await placed(page);
    return { at, row: at.rows.find((r) => r.selected) };
  };
  // A page down: the rows the view shows, less one, from the top row to the last whole one.
  let at = await placed(page);
  const pageRows = at.shown.filter((r) => r.bottom <= at.view + 0.5).length - 1;
  assert.ok(pageRows >= 8, String(pageRows));
  seen = next(new RegExp(`^LongSelectionChanged ${pageRows} `));
  await page.keyboard.press('PageDown');
  await seen;
  let found = await selected(pageRows);
  assert.ok(found.row.top >= 0 && found.row.bottom <= found.at.view + 0.5, JSON.stringify(found.row));
  seen = next(new RegExp(`^LongSelectionChanged ${2 * pageRows} `));
  await page.keyboard.press('PageDown');
  await seen;
  found = await selected(2 * pageRows);
  assertAtBottom(found.row, found.at.view);

  seen = next(new RegExp(`^LongSelectionChanged ${ROWS - 1} `));
  await page.keyboard.press('End');
  await seen;
  found = await selected(ROWS - 1);
  assert.ok(Math.abs(found.row.bottom - found.at.view) < 1, `${JSON.stringify(found.row)} in a view of ${found.at.view}`);
  assert.equal(await grid.getByRole('row', { selected: true }).getAttribute('aria-rowindex'), String(ROWS + 1));
  assertWhole(found.at);

  seen = next(new RegExp(`^LongSelectionChanged ${ROWS - 1 - pageRows} `));
  await page.keyboard.press('PageUp');
  await seen;
  found = await selected(ROWS - 1 - pageRows);
  assert.ok(found.row.top >= -0.5 && found.row.bottom <= found.at.view + 0.5, JSON.stringify(found.row));

  seen = next(/^LongSelectionChanged 0 /);
  await page.keyboard.press('Home');
  await seen;
  found = await selected(0);
  assert.ok(Math.abs(found.row.top) < 0.5, JSON.stringify(found.row));
  assertWhole(found.at);
  await context.close();
});
