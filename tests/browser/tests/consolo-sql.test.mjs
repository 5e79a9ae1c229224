// The SQL console with a result of a million rows in a real browser (Chromium, Firefox): the list
// comes a window at a time, its first rows paint soon after "Execute", it can
// be scrolled to its last row, and a row of the window is selected by a click
// as in a short list. Prints the first paint and the time until the last row
// could be shown.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useConsolo, shown, listRows, listTexts, onPage, loggedIn } from '../consolo.mjs';
import { clickWhereShown } from '../harness.mjs';

const PASSWORDS = { Admin: 'admin-secret-7' };
const ROWS = 1000000;
const SQL = `with recursive c(x) as (select 1 union all select x+1 from c where x < ${ROWS}) select x, x*2 from c`;

useConsolo('kzq-consolo-sql-', PASSWORDS);

// The texts of the list's rows in the page, cells joined by a space.
async function rowTexts(page) {
  return (await listTexts(page)).map((cells) => cells.join(' '));
}

test('a million rows show from the first and scroll to the last', async () => {
  const { context, page } = await loggedIn('Admin', false, { viewport: { width: 1280, height: 800 } });
  await shown(page, 'SQLButton').click();
  await onPage(page, 'RunButton');

  await shown(page, 'SQLInput').fill(SQL);
  // The time from the click until a frame with the first row has been rendered.
  await page.evaluate(() => {
    window.kzqFirstPainted = undefined;
    const list = document.querySelector('.kzq-page:not([hidden]) [data-name="List"]');
    const watch = () => {
      const cell = list.querySelector('.kzq-lb-body > .kzq-lb-row .kzq-lb-cell');
      if (cell && cell.textContent === '1') requestAnimationFrame(() => { window.kzqFirstPainted = performance.now(); });
      else requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
  });
  const clicked = await page.evaluate(() => performance.now());
  const start = Date.now();
  await shown(page, 'RunButton').click();
  await page.waitForFunction(() => window.kzqFirstPainted !== undefined, null, { timeout: 30000 });
  const firstPaint = (await page.evaluate(() => window.kzqFirstPainted)) - clicked;
  assert.deepEqual((await rowTexts(page)).slice(0, 2), ['1 2', '2 4']);
  assert.deepEqual(await shown(page, 'List').locator('.kzq-lb-head .kzq-lb-cell').allTextContents(), ['x', 'x*2']);
  // Far fewer rows in the page than in the list.
  assert.ok((await listRows(page).count()) < 2000, `${await listRows(page).count()} rows in the page`);

  // Scrolled to the end again and again while the rows are read, until the
  // last shows: each time, 100 ms later, the text of the list's last row in
  // the page (cells joined by a space), in one round trip.
  const scroller = shown(page, 'List').locator('.kzq-lb-scroll');
  let last = '';
  for (let i = 0; i < 600 && last !== `${ROWS} ${ROWS * 2}`; i++) {
    last = await scroller.evaluate(async (s) => {
      s.scrollTop = s.scrollHeight;
      await new Promise((resolve) => setTimeout(resolve, 100));
      const all = s.closest('[data-name="List"]').querySelectorAll('.kzq-lb-body > .kzq-lb-row');
      const row = all[all.length - 1];
      return row ? Array.from(row.querySelectorAll('.kzq-lb-cell')).map((c) => c.textContent).join(' ') : '';
    });
  }
  const lastShown = Date.now() - start;
  assert.equal(last, `${ROWS} ${ROWS * 2}`);
  const cells = await listRows(page).last().locator('.kzq-lb-cell').allTextContents();
  assert.deepEqual(cells, [String(ROWS), String(ROWS * 2)]);
  // The last row is on the screen, inside the list's box.
  const box = await shown(page, 'List').boundingBox();
  const lastBox = await listRows(page).last().boundingBox();
  assert.ok(lastBox.y + lastBox.height <= box.y + box.height + 1 && lastBox.y >= box.y, `${JSON.stringify(lastBox)} in ${JSON.stringify(box)}`);

  // The middle of the list, and a click there selects that row on the server too.
  await scroller.evaluate((s) => { s.scrollTop = s.scrollHeight / 2; });
  await page.waitForFunction(() => {
    const rows = document.querySelectorAll('.kzq-page:not([hidden]) [data-name="List"] .kzq-lb-body > .kzq-lb-row');
    return Array.from(rows).some((r) => /^5\d{5}$/.test(r.querySelector('.kzq-lb-cell').textContent));
  }, null, { timeout: 10000 });
  // The first such row that shows whole in the list's box: the page holds rows
  // above and below the box too, and the click is where the row shows.
  const shownIndex = await shown(page, 'List').evaluate((list) => {
    const s = list.querySelector('.kzq-lb-scroll');
    const box = s.getBoundingClientRect();
    const top = box.top + s.clientTop + list.querySelector('.kzq-lb-head').offsetHeight;
    const bottom = box.top + s.clientTop + s.clientHeight;
    return Array.from(list.querySelectorAll('.kzq-lb-body > .kzq-lb-row')).findIndex((r) => {
      const b = r.getBoundingClientRect();
      return b.top >= top && b.bottom <= bottom && /^5\d{5}$/.test(r.querySelector('.kzq-lb-cell').textContent);
    });
  });
  assert.ok(shownIndex >= 0);
  const text = await listRows(page).nth(shownIndex).locator('.kzq-lb-cell').first().textContent();
  const middle = listRows(page).filter({ has: page.locator('.kzq-lb-cell:first-child', { hasText: new RegExp(`^${text}$`) }) });
  const value = Number(text);
  await clickWhereShown(middle);
  await middle.and(page.locator('.kzq-lb-selected')).waitFor();
  assert.equal(await listRows(page).and(page.locator('.kzq-lb-selected')).count(), 1);
  assert.ok(value > 400000 && value < 600000, String(value));

  console.log(`SQL console, ${ROWS} rows: first row painted ${firstPaint.toFixed(0)} ms after Execute, ` +
    `last row shown after ${lastShown} ms`);
  await context.close();
});
