// Downloads and pictures in a real browser (Chromium, Firefox): forced downloads arrive under
// their names with their bytes, and an image view shows pictures made from
// bytes at their size, protected against dragging and the context menu.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Demo, launchBrowser, openPage, control, downloadedBytes } from '../harness.mjs';

let demo;
let browser;

before(async () => {
  demo = await new Demo(['--demo-page=DownloadsPage']).start();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await demo?.stop();
});

async function newSession() {
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await openPage(context, demo.url, 'ImageView1');
  return { context, page };
}

// Status and headers of a fetch from the page (its session's own browser).
function fetchFrom(page, url) {
  return page.evaluate(async (u) => {
    const r = await fetch(u);
    return {
      status: r.status,
      type: r.headers.get('content-type'),
      disposition: r.headers.get('content-disposition'),
      nosniff: r.headers.get('x-content-type-options'),
      length: (await r.arrayBuffer()).byteLength,
    };
  }, url);
}

// The image of the view once it has loaded the picture the status names.
async function shownPicture(page, pattern) {
  await control(page, 'Status').filter({ hasText: pattern }).waitFor();
  const status = await control(page, 'Status').textContent();
  const image = control(page, 'ImageView1').locator('img');
  await page.waitForFunction((el) => el.complete && el.naturalWidth > 0 && !el.hidden,
    await image.elementHandle());
  return {
    status,
    url: status.split(' ')[2],
    size: await image.evaluate((el) => [el.naturalWidth, el.naturalHeight]),
    src: await image.getAttribute('src'),
  };
}

test('a forced download arrives with its name, type and bytes', async () => {
  const { context, page } = await newSession();
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    control(page, 'DownloadBytes').click(),
  ]);
  assert.equal(download.suggestedFilename(), 'Übersicht März.csv');
  const expected = Buffer.concat([Buffer.from('Größe;Zahl\r\n', 'utf8'), Buffer.from([...Array(256).keys()])]);
  const body = await downloadedBytes(download);
  assert.deepEqual(body, expected);
  // The page stayed: the session still answers.
  await demo.waitFor(/^download Übersicht März\.csv 270$/);
  const headers = await fetchFrom(page, download.url());
  assert.equal(headers.status, 200);
  assert.equal(headers.type, 'text/csv');
  assert.equal(headers.nosniff, 'nosniff');
  assert.equal(headers.disposition,
    "attachment; filename=\"_bersicht M_rz.csv\"; filename*=UTF-8''%C3%9Cbersicht%20M%C3%A4rz.csv");
  assert.equal(headers.length, expected.length);
  assert.ok(await control(page, 'DownloadSignature').isVisible());
  await context.close();
});

test('a picture copied into a file downloads as signature.png', async () => {
  const { context, page } = await newSession();
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    control(page, 'DownloadSignature').click(),
  ]);
  assert.equal(download.suggestedFilename(), 'signature.png');
  const said = await demo.waitFor(/^signature image\/png (\d+)$/);
  const body = await downloadedBytes(download);
  assert.equal(body.length, Number(said[1]));
  assert.deepEqual([...body.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const headers = await fetchFrom(page, download.url());
  assert.equal(headers.type, 'application/octet-stream');
  // Another session does not get the file, under its own address or under the first one's token.
  const other = await newSession();
  const token = new URL(download.url()).pathname.split('/')[5];
  const otherSession = await other.page.evaluate(() => JSON.parse(document.getElementById('kzq-boot').textContent).session);
  const foreign = await fetchFrom(other.page, `/_kzq/s/${otherSession}/files/${token}/signature.png`);
  assert.equal(foreign.status, 404);
  await other.context.close();
  await context.close();
});

test('a picture made from bytes shows at its size and is replaced by the next', async () => {
  const { context, page } = await newSession();
  const image = control(page, 'ImageView1').locator('img');
  assert.equal(await image.isHidden(), true);

  await control(page, 'ShowPNG').click();
  const png = await shownPicture(page, /^image\/png 120x80 /);
  assert.deepEqual(png.size, [120, 80]);
  assert.equal(png.src, png.url);

  await control(page, 'ShowJPEG').click();
  const jpeg = await shownPicture(page, /^image\/jpeg 60x40 /);
  assert.deepEqual(jpeg.size, [60, 40]);
  assert.notEqual(jpeg.url, png.url);
  // The first picture is gone with the view's reference to it.
  assert.equal((await fetchFrom(page, png.url)).status, 404);

  await control(page, 'ShowDrawn').click();
  const drawn = await shownPicture(page, /^image\/png 30x30 /);
  assert.deepEqual(drawn.size, [30, 30]);

  // Centred in the 300 x 232 view.
  const box = await control(page, 'ImageView1').boundingBox();
  const inner = await image.boundingBox();
  assert.ok(Math.abs(inner.x - box.x - 135) <= 1 && Math.abs(inner.y - box.y - 101) <= 1);

  await control(page, 'ClearPicture').click();
  await control(page, 'Status').filter({ hasText: /^none$/ }).waitFor();
  await image.waitFor({ state: 'hidden' });
  await context.close();
});

test('a protected image can be neither dragged nor saved from the context menu', async () => {
  const { context, page } = await newSession();
  await control(page, 'ShowPNG').click();
  await shownPicture(page, /^image\/png 120x80 /);
  const image = control(page, 'ImageView1').locator('img');
  const result = await image.evaluate((el) => {
    const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    el.dispatchEvent(menu);
    const drag = new DragEvent('dragstart', { bubbles: true, cancelable: true });
    el.dispatchEvent(drag);
    return { draggable: el.draggable, menu: menu.defaultPrevented, drag: drag.defaultPrevented };
  });
  assert.deepEqual(result, { draggable: false, menu: true, drag: true });
  await context.close();
});
