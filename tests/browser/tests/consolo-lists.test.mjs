// Consolo's lists in a real browser (Chromium, Firefox) as a user of the
// keyboard and of the scroll bar meets them: a result of 5,000 rows scrolled
// to its end shows its last row there, a result of 300 rows is moved through
// from the keyboard to its last row, and Enter on a folder row of the file
// browser opens the folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { useConsolo, folder, loggedIn, shown, listRows, onPage, onHub } from '../consolo.mjs';

const PASSWORDS = { Admin: 'admin-secret-7' };

useConsolo('kzq-consolo-lists-', PASSWORDS);

function select(rows) {
  return `with recursive c(x) as (select 1 union all select x+1 from c where x < ${rows}) select x, 'row ' || x from c`;
}

// The SQL console with the result of the statement listed to its last row.
async function result(rows) {
  const { context, page } = await loggedIn('Admin', false, { viewport: { width: 1280, height: 800 } });
  await shown(page, 'SQLButton').click();
  await onPage(page, 'RunButton');
  await shown(page, 'SQLInput').fill(select(rows));
  await shown(page, 'RunButton').click();
  await page.waitForFunction((n) => {
    const list = document.querySelector('.kzq-page:not([hidden]) [data-name="List"]');
    const grid = list && list.querySelector('[role=grid]');
    const all = list ? list.querySelectorAll('.kzq-lb-body > .kzq-lb-row') : [];
    return (grid.hasAttribute('aria-rowcount') ? Number(grid.getAttribute('aria-rowcount')) - 1 : all.length) === n;
  }, rows, { timeout: 30000 });
  return { context, page };
}

// The administrator's context that the first test left on the hub, taken
// by the file browser's test where it is still there; else a new login.
let onHubAlready = null;
async function adminOnHub() {
  const taken = onHubAlready;
  onHubAlready = null;
  if (taken && (await shown(taken.page, 'InfoLabel').isVisible())) {
    await onHub(taken.page);
    return taken;
  }
  await taken?.context.close();
  return loggedIn('Admin');
}

// The rows that show in the list's view below its heading: their first cells,
// and the view's bottom less the last one's.
function inView(page) {
  return shown(page, 'List').evaluate((list) => {
    const s = list.querySelector('.kzq-lb-scroll');
    const box = s.getBoundingClientRect();
    const top = box.top + s.clientTop + list.querySelector('.kzq-lb-head').getBoundingClientRect().height;
    const bottom = box.top + s.clientTop + s.clientHeight;
    const rows = Array.from(list.querySelectorAll('.kzq-lb-body > .kzq-lb-row')).map((r) => ({ r, b: r.getBoundingClientRect() }))
      .filter(({ b }) => b.bottom > top + 0.5 && b.top < bottom - 0.5);
    return {
      first: rows.length ? rows[0].r.firstChild.textContent : null,
      last: rows.length ? rows[rows.length - 1].r.firstChild.textContent : null,
      lastWhole: rows.filter(({ b }) => b.bottom <= bottom + 0.5).map(({ r }) => r.firstChild.textContent).pop() ?? null,
      below: rows.length ? bottom - rows[rows.length - 1].b.bottom : null,
      selected: Array.from(list.querySelectorAll('.kzq-lb-selected')).map((r) => r.firstChild.textContent),
      scrollHeight: s.scrollHeight,
    };
  });
}

function nextFrames(page) {
  return page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

test('a result of 5,000 rows scrolled to its end shows its last row at the bottom', async () => {
  const { context, page } = await result(5000);
  const scroller = shown(page, 'List').locator('.kzq-lb-scroll');
  // To the end as the scroll bar dragged there puts it, and once more where that left it.
  for (let i = 0; i < 2; i++) {
    await scroller.evaluate((s) => { s.scrollTop = s.scrollHeight; });
    await nextFrames(page);
    await nextFrames(page);
  }
  const end = await inView(page);
  assert.equal(end.last, '5000', JSON.stringify(end));
  assert.ok(Math.abs(end.below) < 1, JSON.stringify(end));
  // The rows shown there kept the height the list had: it does not grow under the bar.
  assert.equal((await inView(page)).scrollHeight, end.scrollHeight);
  const perRow = await scroller.evaluate((s) => (s.scrollHeight - s.querySelector('.kzq-lb-head').offsetHeight) / 5000);
  const rowHeight = await listRows(page).last().evaluate((r) => r.getBoundingClientRect().height);
  assert.ok(Math.abs(perRow - rowHeight) < 0.05, `${perRow} a row in the scroll height, rows of ${rowHeight}`);
  // Back on the hub, logged in for the file browser's test.
  await shown(page, 'BackButton').click();
  await onHub(page);
  onHubAlready = { context, page };
});

test('a result of 300 rows is moved through with Page Down and End to its last row', async () => {
  const { context, page } = await result(300);
  await listRows(page).first().click();
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('role')), 'grid');
  let at = await inView(page);
  assert.deepEqual(at.selected, ['1']);
  // A page down moves by the rows the view shows whole, less one (give or take the row cut at the bottom).
  const pageRows = Number(at.lastWhole) - Number(at.first);
  let was = 1;
  for (let i = 0; i < 3; i++) {
    await page.keyboard.press('PageDown');
    await page.waitForFunction((n) => {
      const s = document.querySelector('.kzq-page:not([hidden]) [data-name="List"] .kzq-lb-selected');
      return s && Number(s.firstChild.textContent) > n;
    }, was);
    await nextFrames(page);
    at = await inView(page);
    const now = Number(at.selected[0]);
    assert.ok(now - was >= pageRows - 1 && now - was <= pageRows + 1, `${was} to ${now}, a page of ${pageRows}`);
    assert.ok(Number(at.first) <= now && Number(at.lastWhole) >= now, JSON.stringify(at));
    was = now;
  }
  await page.keyboard.press('End');
  await shown(page, 'List').locator('.kzq-lb-selected').filter({ hasText: /^300row 300$/ }).waitFor();
  await nextFrames(page);
  at = await inView(page);
  assert.deepEqual(at.selected, ['300']);
  assert.equal(at.last, '300');
  assert.ok(Math.abs(at.below) < 1, JSON.stringify(at));
  await page.keyboard.press('Home');
  await shown(page, 'List').locator('.kzq-lb-selected').filter({ hasText: /^1row 1$/ }).waitFor();
  await nextFrames(page);
  assert.equal((await inView(page)).first, '1');
  await context.close();
});

test('Enter on a folder row of the file browser opens the folder, and on ".." goes back up', async () => {
  const { context, page } = await adminOnHub();
  await shown(page, 'FileBrowserButton').click();
  await onPage(page, 'RenameButton');
  const named = (name) => listRows(page).filter({ has: page.locator('.kzq-lb-cell:first-child', { hasText: new RegExp(`^${name}$`) }) });
  await named('Consolo Libs').click();
  await page.keyboard.press('Enter');
  await page.waitForFunction((want) => document.querySelector('.kzq-page:not([hidden]) [data-name="Path"]').value === want,
    path.join(folder, 'Consolo Libs'));
  await named('\\.\\.').waitFor();
  await page.keyboard.press('Home');
  await named('\\.\\.').and(page.locator('.kzq-lb-selected')).waitFor();
  await page.keyboard.press('Enter');
  await page.waitForFunction((want) => document.querySelector('.kzq-page:not([hidden]) [data-name="Path"]').value === want, folder);
  await named('Consolo Libs').waitFor();
  await context.close();
});
