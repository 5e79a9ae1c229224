// Inkvale in a real browser (Chromium, Firefox): the signature pad's canvas, strokes drawn with the
// mouse and with touch, the pictures the pad sends (PNG and JPEG), their
// download, the rows they become in the picture store "test.db" (and the
// pad's files cut short, which it refuses), and the list of stored
// signatures; the stored pictures against the points drawn by mouse, pen and
// fingers, on zoomed, transformed, scaled and scrolled pages. The application runs from a copy in a
// temporary folder, so that its store is a fresh file there.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Demo, BROWSER, inkvalePath, launchBrowser, control, touchStroke } from '../harness.mjs';

const IPHONE =
  'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) ' +
  'Version/17.0 Mobile/15E148 Safari/604.1';
const PINK = [255, 0, 128];
const BLACK = [0, 0, 0];
const WHITE = [255, 255, 255];
const RED = [255, 0, 0];
const YELLOW = [255, 255, 0];

let folder;
let app;
let browser;
// One desktop tab for the desktop tests: each load of the application is a
// new session (a new context costs Chromium seconds).
let desktopContext;
let desktopPage;

before(async () => {
  folder = mkdtempSync(path.join(tmpdir(), 'kzq-inkvale-'));
  const binary = path.join(folder, 'Inkvale');
  copyFileSync(inkvalePath(), binary);
  app = await new Demo([], binary).start();
  startReader(path.join(folder, 'test.db'));
  browser = await launchBrowser();
  desktopContext = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  desktopPage = await desktopContext.newPage();
});

after(async () => {
  reader?.stdin.end();
  await tabletContext?.close();
  await phoneContext?.close();
  await desktopContext?.close();
  await browser?.close();
  await app?.stop();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

// ---- the picture store ----------------------------------------------------------

// Reads table Pictures of the application's store with python3's sqlite3,
// in one helper process for the whole file (a Python start is slow here).
// Each line on its input asks for the rows: ID, CreationDate and the
// picture's bytes (base64), as one JSON line.
const READER = [
  'import base64, json, sqlite3, sys',
  'for _ in sys.stdin:',
  '    db = sqlite3.connect(sys.argv[1])',
  '    rows = db.execute("SELECT ID, CreationDate, PicData FROM Pictures ORDER BY ID").fetchall()',
  '    db.close()',
  '    print(json.dumps([[r[0], r[1], base64.b64encode(r[2]).decode()] for r in rows]), flush=True)',
].join('\n');
let reader;
const answers = [];

function startReader(file) {
  reader = spawn('python3', ['-c', READER, file], { stdio: ['pipe', 'pipe', 'inherit'] });
  createInterface({ input: reader.stdout }).on('line', (line) => answers.shift()?.(line));
}

async function storedPictures() {
  const line = await new Promise((resolve) => {
    answers.push(resolve);
    reader.stdin.write('rows\n');
  });
  return JSON.parse(line).map(([id, created, data]) => ({ id, created, bytes: Buffer.from(data, 'base64') }));
}

// Waits for the store to hold more than `count` rows; the newest row.
async function newRow(count) {
  for (let i = 0; i < 100; i++) {
    const rows = await storedPictures();
    if (rows.length > count) return rows[rows.length - 1];
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error('no new row in Pictures');
}

const isPNG = (bytes) => bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
const isJPEG = (bytes) => bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff;

// ---- pixels -----------------------------------------------------------------------

// Reads RGBA pixels in the page: of the pad's canvas, or of picture file bytes
// decoded by the browser. Each point gives the pixel nearest to `near` within
// two pixels of it (a stroke's edge is blended), or the pixel itself.
async function pixels(page, { bytes, type } = {}, points = [], near = null) {
  return page.evaluate(async ({ data, points, near }) => {
    let canvas = document.querySelector('[data-name="mySignature"] canvas');
    if (data) {
      const img = new Image();
      img.src = data;
      await img.decode();
      canvas = document.createElement('canvas');
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      canvas.getContext('2d').drawImage(img, 0, 0);
    }
    const ctx = canvas.getContext('2d');
    const all = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
    const at = (x, y) => Array.from(all.slice((y * canvas.width + x) * 4, (y * canvas.width + x) * 4 + 4));
    const distance = (p, c) => Math.abs(p[0] - c[0]) + Math.abs(p[1] - c[1]) + Math.abs(p[2] - c[2]);
    const values = points.map(([x, y]) => {
      if (!near) return at(x, y);
      let best = at(x, y);
      for (let dy = -2; dy <= 2; dy++) {
        for (let dx = -2; dx <= 2; dx++) {
          const p = at(x + dx, y + dy);
          if (distance(p, near) < distance(best, near)) best = p;
        }
      }
      return best;
    });
    return { width: canvas.width, height: canvas.height, values };
  }, { data: bytes ? `data:${type};base64,${bytes.toString('base64')}` : null, points, near });
}

function assertColor(pixel, color, tolerance, what) {
  const off = Math.max(...color.map((c, i) => Math.abs(pixel[i] - c)));
  assert.ok(off <= tolerance, `${what}: ${pixel} is not near ${color}`);
}

// ---- pages ------------------------------------------------------------------------

// The pad's canvas has had its first show: it is painted and knows its control.
async function padReady(page) {
  await control(page, 'mySignature').waitFor();
  await page.waitForFunction(() => {
    const c = document.querySelector('[data-name="mySignature"] canvas');
    return c && c.ControlID;
  });
}

// A new desktop session with its pad ready.
async function desktop() {
  await desktopPage.goto(app.url);
  await padReady(desktopPage);
  return desktopPage;
}

async function canvasBox(page) {
  return control(page, 'mySignature').locator('canvas').boundingBox();
}

// A horizontal mouse stroke at canvas row y from x0 to x1.
async function mouseStroke(page, y, x0, x1) {
  const box = await canvasBox(page);
  await page.mouse.move(box.x + x0, box.y + y);
  await page.mouse.down();
  await page.mouse.move(box.x + x1, box.y + y, { steps: 12 });
  await page.mouse.up();
}

// Waits for ImageView1 to show a picture other than `previous`; its address and size.
async function shownPicture(page, previous = null) {
  const handle = await page.waitForFunction((previous) => {
    const img = document.querySelector('.kzq-page:not([hidden]) [data-name="ImageView1"] img');
    if (!img || img.hidden || !img.complete || !img.naturalWidth) return null;
    const src = img.getAttribute('src');
    return src && src !== previous ? { src, width: img.naturalWidth, height: img.naturalHeight } : null;
  }, previous);
  return handle.jsonValue();
}

async function choose(page, caption) {
  await control(page, 'RadioGroup1').getByText(caption, { exact: true }).click();
}

// What the pad's canvas makes of its drawing, as a data URL, with its file
// cut short: the first `keep` bytes, or the first half.
async function cutPicture(page, type, keep = 'half') {
  return page.evaluate(({ type, keep }) => {
    const url = document.querySelector('[data-name="mySignature"] canvas').toDataURL(type);
    const prefix = url.slice(0, url.indexOf(',') + 1);
    const file = atob(url.slice(prefix.length));
    return prefix + btoa(file.slice(0, keep === 'half' ? file.length >> 1 : keep));
  }, { type, keep });
}

// Sends a data URL to the server as the pad's picture, as the pad's script does.
async function sendPicture(page, url) {
  await page.evaluate((url) => {
    const canvas = document.querySelector('[data-name="mySignature"] canvas');
    Xojo.triggerServerEvent(canvas.ControlID, 'Changed', [url]);
  }, url);
}

async function dismiss(page, text) {
  await page.locator('.kzq-msgbox-text').filter({ hasText: text }).waitFor();
  await page.locator('.kzq-msgbox-ok').click();
}

const UNREADABLE = 'The picture could not be read. It was not saved.';

// ---- tests ------------------------------------------------------------------------

test('the empty pad shows its border, background and helper line', async () => {
  const page = await desktop();
  assert.equal(await page.title(), 'Signature Test');
  // 300 by 232: a one-pixel black ring, white inside, a two-pixel black line
  // from 20 % to 80 % of the width at 80 % of the height.
  const { width, height, values } = await pixels(page, {}, [[0, 0], [299, 231], [150, 1], [5, 5], [150, 185],
    [61, 185], [238, 185], [50, 185], [250, 185], [150, 180]]);
  assert.deepEqual([width, height], [300, 232]);
  const [corner, otherCorner, top, inside, line, lineStart, lineEnd, beforeLine, afterLine, aboveLine] = values;
  for (const p of [corner, otherCorner]) assertColor(p, BLACK, 0, 'border');
  assert.equal(corner[3], 255);
  for (const p of [top, inside, beforeLine, afterLine, aboveLine]) assertColor(p, WHITE, 0, 'background');
  for (const p of [line, lineStart, lineEnd]) assertColor(p, BLACK, 20, 'helper line');
  // The first transfer comes as JPEG.
  const radios = control(page, 'RadioGroup1').locator('input');
  assert.deepEqual([await radios.nth(0).isChecked(), await radios.nth(1).isChecked()], [false, true]);
});

test('before a transfer there is nothing to save or download', async () => {
  const page = await desktop();
  const count = (await storedPictures()).length;
  await control(page, 'SaveButton').click();
  await page.locator('.kzq-msgbox-text').filter({ hasText: 'Please transfer image first.' }).waitFor();
  await page.locator('.kzq-msgbox-ok').click();
  await control(page, 'DownloadButton').click();
  await page.locator('.kzq-msgbox-text').filter({ hasText: 'No signature yet.' }).waitFor();
  assert.equal((await storedPictures()).length, count);
});

test('a mouse stroke sent as PNG is shown, downloaded and saved', async () => {
  const page = await desktop();
  await choose(page, 'PNG');
  await mouseStroke(page, 100, 40, 260);
  // The stroke is on the canvas in the line colour.
  const drawn = await pixels(page, {}, [[60, 100], [150, 100], [240, 100]], PINK);
  for (const p of drawn.values) assertColor(p, PINK, 0, 'stroke on the canvas');

  await control(page, 'SendButton').click();
  const shown = await shownPicture(page);
  assert.deepEqual([shown.width, shown.height], [300, 232]);

  const [download] = await Promise.all([page.waitForEvent('download'), control(page, 'DownloadButton').click()]);
  assert.equal(download.suggestedFilename(), 'signature.png');

  const count = (await storedPictures()).length;
  await control(page, 'SaveButton').click();
  const row = await newRow(count);
  assert.ok(isPNG(row.bytes), 'a PNG file');
  assert.match(row.created, /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
  const saved = await pixels(page, { bytes: row.bytes, type: 'image/png' },
    [[60, 100], [150, 100], [240, 100], [150, 60], [0, 0]], PINK);
  assert.deepEqual([saved.width, saved.height], [300, 232]);
  for (const p of saved.values.slice(0, 3)) assertColor(p, PINK, 0, 'stroke in the PNG');
  assertColor(saved.values[3], WHITE, 0, 'background in the PNG');
});

test('a JPEG of a transparent pad is made on its background colour', async () => {
  const page = await desktop();
  await choose(page, 'PNG');
  await choose(page, 'JPEG');
  // Yellow background, red strokes five pixels wide; then transparent inside the border.
  await control(page, 'UseOtherColorsButton').click();
  await control(page, 'CheckBox2').locator('input').check();
  await page.waitForFunction(() => {
    const c = document.querySelector('[data-name="mySignature"] canvas');
    return c.kzqBackgroundColor === '#FFFF00' && c.kzqTransparentBackground === 1 &&
      c.getContext('2d').getImageData(30, 30, 1, 1).data[3] === 0;
  });
  await mouseStroke(page, 120, 40, 260);
  await control(page, 'SendButton').click();
  await shownPicture(page);
  const [download] = await Promise.all([page.waitForEvent('download'), control(page, 'DownloadButton').click()]);
  assert.equal(download.suggestedFilename(), 'signature.jpg');

  const count = (await storedPictures()).length;
  await control(page, 'SaveButton').click();
  const row = await newRow(count);
  assert.ok(isJPEG(row.bytes), 'a JPEG file');
  const jpeg = { bytes: row.bytes, type: 'image/jpeg' };
  const stroke = await pixels(page, jpeg, [[60, 120], [150, 120], [240, 120]], RED);
  assert.deepEqual([stroke.width, stroke.height], [300, 232]);
  for (const p of stroke.values) assertColor(p, RED, 48, 'stroke in the JPEG');
  // What was transparent on the canvas is the background colour, not black.
  const plain = await pixels(page, jpeg, [[30, 30], [150, 60], [270, 200]]);
  for (const p of plain.values) assertColor(p, YELLOW, 16, 'transparent area in the JPEG');
});

test('the desktop pad stores what it makes, PNG and JPEG, opaque and transparent; no part of it', async () => {
  const page = await desktop();
  let shown = null;
  for (const transparent of [false, true]) {
    if (transparent) {
      await control(page, 'CheckBox2').locator('input').check();
      await page.waitForFunction(() => {
        const canvas = document.querySelector('[data-name="mySignature"] canvas');
        return canvas.getContext('2d').getImageData(30, 30, 1, 1).data[3] === 0;
      });
    }
    for (const format of ['PNG', 'JPEG']) {
      await choose(page, format);
      await mouseStroke(page, format === 'PNG' ? 70 : 160, 30, 270);
      await control(page, 'SendButton').click();
      shown = await shownPicture(page, shown?.src);
      const count = (await storedPictures()).length;
      await control(page, 'SaveButton').click();
      const row = await newRow(count);
      assert.ok(format === 'PNG' ? isPNG(row.bytes) : isJPEG(row.bytes), `${format}, transparent ${transparent}`);
      const saved = await pixels(page, { bytes: row.bytes, type: format === 'PNG' ? 'image/png' : 'image/jpeg' });
      assert.deepEqual([saved.width, saved.height], [300, 232]);
    }
  }
  assert.equal(await page.locator('.kzq-msgbox-text').count(), 0, 'no save refused');

  // The pad's own files cut short: its PNG's first 24 bytes (the header), half its JPEG.
  const count = (await storedPictures()).length;
  for (const url of [await cutPicture(page, 'image/png', 24), await cutPicture(page, 'image/jpeg')]) {
    await sendPicture(page, url);
    await control(page, 'SaveButton').click();
    await dismiss(page, UNREADABLE);
  }
  assert.equal((await storedPictures()).length, count);
});

test('with Auto Send Image every finished stroke is shown', async () => {
  const page = await desktop();
  await control(page, 'CheckBox1').locator('input').check();
  await page.waitForFunction(() => document.querySelector('[data-name="mySignature"] canvas').kzqAutoSendImage === 1);
  await mouseStroke(page, 80, 40, 200);
  const first = await shownPicture(page);
  await mouseStroke(page, 140, 40, 200);
  const second = await shownPicture(page, first.src);
  assert.notEqual(second.src, first.src);
});

test('the phone page saves a touch stroke as JPEG, not its PNG nor half its JPEG', async () => {
  const context = await browser.newContext({
    userAgent: IPHONE, hasTouch: true, isMobile: true, viewport: { width: 390, height: 700 },
  });
  const page = await context.newPage();
  await page.goto(app.url);
  await padReady(page);
  assert.equal(await control(page, 'SaveButton').textContent(), 'Save to DB');
  assert.equal(await control(page, 'DownloadButton').count(), 0, 'no desktop page');

  const box = await canvasBox(page);
  const y = 70;
  const stroke = [[30, y]];
  for (let x = 30; x <= 250; x += 20) stroke.push([x, y]);
  await touchStroke(page, stroke.map(([x, py]) => [box.x + x, box.y + py]));
  const drawn = await pixels(page, {}, [[60, y], [140, y], [230, y]], BLACK);
  for (const p of drawn.values) assertColor(p, BLACK, 0, 'touch stroke on the canvas');

  const count = (await storedPictures()).length;
  await control(page, 'SaveButton').click();
  const row = await newRow(count);
  assert.ok(isJPEG(row.bytes), 'a JPEG file');
  const saved = await pixels(page, { bytes: row.bytes, type: 'image/jpeg' }, [[60, y], [140, y], [230, y]], BLACK);
  assert.deepEqual([saved.width, saved.height], [280, 153]);
  for (const p of saved.values) assertColor(p, BLACK, 60, 'touch stroke in the JPEG');

  // The pad's PNG is not the phone page's to store; half its JPEG is no picture.
  await page.evaluate(() => {
    const canvas = document.querySelector('[data-name="mySignature"] canvas');
    canvas.kzqImageFormat = 0;
    XojoCustom.SignatureControlKZQ.SendImage(canvas);
  });
  await dismiss(page, 'Please switch to JPEG and transfer image.');
  await sendPicture(page, await cutPicture(page, 'image/jpeg'));
  await dismiss(page, UNREADABLE);
  assert.equal((await storedPictures()).length, count + 1);
  // The next press stores the whole JPEG again.
  await control(page, 'SaveButton').click();
  assert.ok(isJPEG((await newRow(count + 1)).bytes));
  await context.close();
});

test('the stored signatures are listed and shown', async () => {
  const rows = await storedPictures();
  assert.ok(rows.length >= 3, 'the earlier tests saved signatures');
  const page = await desktop();
  await control(page, 'ShowImagesButton').click();
  const list = control(page, 'List');
  const body = list.locator('.kzq-lb-body .kzq-lb-row');
  await body.nth(rows.length - 1).waitFor();
  assert.equal(await body.count(), rows.length);
  for (let i = 0; i < rows.length; i++) {
    const cells = await body.nth(i).locator('.kzq-lb-cell').allTextContents();
    assert.equal(cells[0], String(rows[i].id));
    assert.ok(cells[1].startsWith(rows[i].created.slice(0, 10)), `${cells[1]} is the time of saving`);
  }
  // Each row's own picture: the desktop's 300 by 232, the phone's 280 by 153.
  let previous = null;
  for (const i of [rows.length - 1, 0]) {
    await body.nth(i).click();
    const shown = await shownPicture(page, previous);
    const expected = await pixels(page, { bytes: rows[i].bytes, type: isPNG(rows[i].bytes) ? 'image/png' : 'image/jpeg' });
    assert.deepEqual([shown.width, shown.height], [expected.width, expected.height]);
    previous = shown.src;
  }
  await control(page, 'Button1').click();
  await control(page, 'mySignature').waitFor();
});

test('the pad, the format choice and the pictures are named for a screen reader', async () => {
  // The desktop page: the pad is a picture named by the caption above it,
  // the format choice a named group, the picture sent shown with its own
  // caption and alt text.
  const page = await desktop();
  const main = page.locator('.kzq-page:not([hidden])');
  const pad = main.getByRole('img', { name: 'Enter Signature:', exact: true });
  assert.equal(await pad.evaluate((el) => el.tagName), 'CANVAS');
  const formats = main.getByRole('radiogroup', { name: 'Image Format', exact: true });
  const choices = await formats.getByRole('radio').evaluateAll((all) => all.map((r) => r.parentNode.textContent));
  assert.deepEqual(choices, ['PNG', 'JPEG']);
  await mouseStroke(page, 120, 40, 200);
  await control(page, 'SendButton').click();
  await shownPicture(page);
  const picture = main.getByRole('img', { name: 'We saved this:', exact: true });
  assert.equal(await picture.getAttribute('alt'), 'Signature');
  assert.equal(await picture.evaluate((el) => el.closest('[data-name]').dataset.name), 'ImageView1');

  // The stored pictures' preview has its alt text too.
  const count = (await storedPictures()).length;
  await control(page, 'SaveButton').click();
  await newRow(count);
  await control(page, 'ShowImagesButton').click();
  const row = control(page, 'List').locator('.kzq-lb-body .kzq-lb-row').first();
  await row.click();
  await shownPicture(page);
  const preview = page.locator('.kzq-page:not([hidden]) [data-name="ImageView1"] img');
  assert.equal(await preview.getAttribute('alt'), 'Signature');
  await control(page, 'Button1').click();
  await control(page, 'mySignature').waitFor();

  // The phone page's pad has no caption: it is the "Signature".
  const context = await browser.newContext({
    userAgent: IPHONE, hasTouch: true, isMobile: true, viewport: { width: 390, height: 700 },
  });
  const phone = await context.newPage();
  await phone.goto(app.url);
  await padReady(phone);
  assert.equal(await phone.getByRole('img', { name: 'Signature', exact: true }).evaluate((el) => el.tagName), 'CANVAS');
  await context.close();
});

// ---- strokes as drawn -------------------------------------------------------------

// A tablet: the desktop page, taken by touch as well as by mouse and pen. A
// new session in one tab kept for the tablets without options.
let tabletContext;
async function tablet(options = null) {
  const context = options ? await browser.newContext({ hasTouch: true, viewport: { width: 1000, height: 700 }, ...options })
    : (tabletContext ??= await browser.newContext({ hasTouch: true, viewport: { width: 1000, height: 700 } }));
  const page = context.pages()[0] ?? await context.newPage();
  await page.goto(app.url);
  await padReady(page);
  return { context, page, close: () => (options ? context.close() : null) };
}

// A phone held upright, or held sideways when the viewport is given: a new
// session in one tab kept for the phones.
let phoneContext;
async function phone(viewport = { width: 390, height: 700 }) {
  phoneContext ??= await browser.newContext({ userAgent: IPHONE, hasTouch: true, isMobile: true, viewport });
  const page = phoneContext.pages()[0] ?? await phoneContext.newPage();
  await page.setViewportSize(viewport);
  await page.goto(app.url);
  await padReady(page);
  return { context: phoneContext, page, close: () => null };
}

// Where canvas pixel (x, y) of the pad shows in the page, from the browser's
// own box of the canvas (zoom and transforms included) and its drawing surface.
async function onScreen(page) {
  const box = await canvasBox(page);
  const size = await page.evaluate(() => {
    const canvas = document.querySelector('[data-name="mySignature"] canvas');
    return [canvas.width, canvas.height];
  });
  return ([x, y]) => [box.x + (x * box.width) / size[0], box.y + (y * box.height) / size[1]];
}

// Touches through the DevTools protocol, as a touch screen gives them
// (Chromium only): each frame is [type, the fingers on the glass as
// [id, x, y] in canvas pixels]; a finger left out of a move is lifted.
async function fingers(page, frames) {
  const at = await onScreen(page);
  const cdp = await page.context().newCDPSession(page);
  for (const [type, points] of frames) {
    await cdp.send('Input.dispatchTouchEvent', {
      type, touchPoints: points.map(([id, x, y]) => { const [px, py] = at([x, y]); return { id, x: px, y: py }; }),
    });
  }
  await cdp.detach();
}

// A stroke through the points (canvas pixels), each point one event, by
// 'mouse', 'pen' (Chromium, through the DevTools protocol) or 'touch' (in
// Chromium through the DevTools protocol, in Firefox as dispatched events).
async function stroke(page, input, points) {
  const at = await onScreen(page);
  const shown = points.map(at);
  if (input === 'mouse') {
    await page.mouse.move(...shown[0]);
    await page.mouse.down();
    for (const p of shown.slice(1)) await page.mouse.move(...p);
    await page.mouse.up();
  } else if (input === 'pen') {
    const cdp = await page.context().newCDPSession(page);
    const send = (type, [x, y], buttons) => cdp.send('Input.dispatchMouseEvent', {
      type, x, y, button: 'left', buttons, clickCount: type === 'mouseMoved' ? 0 : 1, pointerType: 'pen',
    });
    await send('mousePressed', shown[0], 1);
    for (const p of shown.slice(1)) await send('mouseMoved', p, 1);
    await send('mouseReleased', shown[shown.length - 1], 0);
    await cdp.detach();
  } else if (BROWSER === 'chromium') {
    await fingers(page, [['touchStart', [[1, ...points[0]]]], ...points.slice(1).map((p) => ['touchMove', [[1, ...p]]]),
      ['touchEnd', []]]);
  } else {
    await touchStroke(page, shown);
  }
}

// The points from (x0, y) to (x1, y), `step` pixels apart.
function row(y, x0, x1, step) {
  const points = [];
  for (let x = x0; step > 0 ? x <= x1 : x >= x1; x += step) points.push([x, y]);
  return points;
}

// The picture that the page stored last: on the desktop page sent as PNG
// and saved, on the phone page saved (as JPEG).
async function storeDrawing(page, isPhone) {
  const count = (await storedPictures()).length;
  if (!isPhone) {
    await choose(page, 'PNG');
    await page.waitForFunction(() => document.querySelector('[data-name="mySignature"] canvas').kzqImageFormat == 0);
    await control(page, 'SendButton').click();
    await shownPicture(page);
  }
  await control(page, 'SaveButton').click();
  const row = await newRow(count);
  return { bytes: row.bytes, type: isPNG(row.bytes) ? 'image/png' : 'image/jpeg' };
}

// A stored picture against the strokes drawn (lists of points in canvas
// pixels): the ink of the picture is where it differs from the empty pad
// (painted by the pad's own ClearImage with the pad's settings, the border
// and the helper line left out with the 3 pixels about them). `stray` counts
// the ink more than 4 pixels from every stroke (a few places of it in
// `strayAt`); `missed`, the points of the strokes, one a pixel, with no ink
// within a pixel (a few of them in `missedAt`).
async function inkAgainst(page, { bytes, type }, strokes) {
  return page.evaluate(async ({ data, strokes }) => {
    const img = new Image();
    img.src = data;
    await img.decode();
    const w = img.naturalWidth;
    const h = img.naturalHeight;
    const picture = document.createElement('canvas');
    picture.width = w;
    picture.height = h;
    picture.getContext('2d').drawImage(img, 0, 0);
    const pad = document.querySelector('[data-name="mySignature"] canvas');
    const empty = document.createElement('canvas');
    empty.width = w;
    empty.height = h;
    for (const key of Object.keys(pad)) if (key.startsWith('kzq')) empty[key] = pad[key];
    XojoCustom.SignatureControlKZQ.ClearImage(empty);
    const a = picture.getContext('2d').getImageData(0, 0, w, h).data;
    const b = empty.getContext('2d').getImageData(0, 0, w, h).data;
    const difference = (i, j) => Math.abs(a[4 * i] - b[4 * j]) + Math.abs(a[4 * i + 1] - b[4 * j + 1]) +
      Math.abs(a[4 * i + 2] - b[4 * j + 2]);
    // The background: the empty pad's colour in its middle.
    const middle = (h >> 1) * w + (w >> 1);
    const marked = new Uint8Array(w * h);
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        const i = y * w + x;
        if (Math.abs(b[4 * i] - b[4 * middle]) + Math.abs(b[4 * i + 1] - b[4 * middle + 1]) +
          Math.abs(b[4 * i + 2] - b[4 * middle + 2]) === 0) continue;
        for (let dy = -3; dy <= 3; dy++) {
          for (let dx = -3; dx <= 3; dx++) {
            if (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h) marked[(y + dy) * w + x + dx] = 1;
          }
        }
      }
    }
    const ink = new Uint8Array(w * h);
    for (let i = 0; i < w * h; i++) ink[i] = !marked[i] && difference(i, i) > 240 ? 1 : 0;
    const segments = [];
    for (const points of strokes) {
      for (let k = 0; k < points.length; k++) segments.push([points[k], points[Math.min(k + 1, points.length - 1)]]);
    }
    const distance = ([px, py], [[x0, y0], [x1, y1]]) => {
      const dx = x1 - x0;
      const dy = y1 - y0;
      const length = dx * dx + dy * dy;
      const t = length === 0 ? 0 : Math.max(0, Math.min(1, ((px - x0) * dx + (py - y0) * dy) / length));
      return Math.hypot(px - x0 - t * dx, py - y0 - t * dy);
    };
    let stray = 0;
    const strayAt = [];
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        if (!ink[y * w + x] || segments.some((s) => distance([x, y], s) <= 4)) continue;
        stray++;
        if (strayAt.length < 5) strayAt.push([x, y]);
      }
    }
    let missed = 0;
    const missedAt = [];
    for (const [[x0, y0], [x1, y1]] of segments) {
      const n = Math.max(1, Math.ceil(Math.hypot(x1 - x0, y1 - y0)));
      for (let k = 0; k <= n; k++) {
        const x = Math.round(x0 + ((x1 - x0) * k) / n);
        const y = Math.round(y0 + ((y1 - y0) * k) / n);
        let found = false;
        for (let dy = -1; dy <= 1 && !found; dy++) {
          for (let dx = -1; dx <= 1 && !found; dx++) found = Boolean(ink[(y + dy) * w + x + dx]);
        }
        if (found) continue;
        missed++;
        if (missedAt.length < 5) missedAt.push([x, y]);
      }
    }
    return { stray, strayAt, missed, missedAt };
  }, { data: `data:${type};base64,${bytes.toString('base64')}`, strokes });
}

function assertAsDrawn(found, what) {
  assert.ok(found.stray === 0 && found.missed === 0,
    `${what}: ${found.stray} pixels of ink where nothing was drawn (at ${JSON.stringify(found.strayAt)}), ` +
    `${found.missed} points drawn without ink (at ${JSON.stringify(found.missedAt)})`);
}

const INPUTS = BROWSER === 'chromium' ? ['mouse', 'pen', 'touch'] : ['mouse', 'touch'];

test('a stroke is stored from where it went down, by mouse, pen and touch; a click or a tap leaves no dot', async () => {
  const { page, close } = await tablet();
  const drawn = [];
  for (const [i, input] of INPUTS.entries()) {
    // 40 pixels in moves of 2 (a touch screen holds back the first ones),
    // and a stroke of two points.
    const short = row(30 + 40 * i, 100, 140, 2);
    const two = [[40, 50 + 40 * i], [70, 50 + 40 * i]];
    await stroke(page, input, short);
    await stroke(page, input, two);
    // Down and up on one point.
    await stroke(page, input, [[250, 30 + 40 * i]]);
    drawn.push(short, two);
  }
  assertAsDrawn(await inkAgainst(page, await storeDrawing(page, false), drawn), 'short strokes');
  await close();
});

test('one finger draws: another one landing, resting, moving or lifting adds nothing; a pinch draws the first',
  { skip: BROWSER !== 'chromium' && 'several fingers are sent through the DevTools protocol' }, async () => {
    const { page, close } = await phone();
    const moves = (id, points, others = []) => points.map((p) => ['touchMove', [[id, ...p], ...others]]);
    // Finger 1 strokes along y = 40 while finger 2 lands, moves, and still
    // rests when finger 1 lifts (left out of the next frame); then finger 3
    // alone strokes along y = 70.
    const first = row(40, 30, 210, 10);
    const second = row(70, 40, 160, 10);
    await fingers(page, [
      ['touchStart', [[1, 30, 40]]],
      ...moves(1, row(40, 40, 90, 10)),
      ['touchStart', [[1, 90, 40], [2, 240, 100]]],
      ...moves(1, row(40, 100, 150, 10), [[2, 240, 100]]),
      ['touchMove', [[1, 150, 40], [2, 230, 90]]],
      ...moves(1, row(40, 160, 210, 10), [[2, 230, 90]]),
      ['touchMove', [[2, 230, 90]]],
      ['touchMove', [[2, 220, 80]]],
      ['touchEnd', []],
      ['touchStart', [[3, 40, 70]]],
      ...moves(3, second.slice(1)),
      ['touchEnd', []],
    ]);
    // Two fingers land at once and move apart on y = 100: the first one's path is drawn.
    const pinch = [];
    for (let k = 0; k <= 4; k++) pinch.push([['touchStart', 'touchMove'][Math.min(k, 1)], [[4, 110 - 10 * k, 100], [5, 150 + 10 * k, 100]]]);
    pinch.push(['touchEnd', []]);
    await fingers(page, pinch);
    // A touch cancelled mid-stroke on y = 20, then another finger's stroke.
    await fingers(page, [
      ['touchStart', [[6, 40, 20]]], ...moves(6, row(20, 50, 100, 10)), ['touchCancel', []],
      ['touchStart', [[7, 120, 20]]], ...moves(7, row(20, 130, 200, 10)), ['touchEnd', []],
    ]);
    // The page under the pad neither scrolled nor zoomed.
    assert.deepEqual(await page.evaluate(() => [scrollX, scrollY, visualViewport.scale]), [0, 0, 1]);
    const found = await inkAgainst(page, await storeDrawing(page, true),
      [first, second, row(100, 110, 70, -10), row(20, 40, 100, 10), row(20, 120, 200, 10)]);
    assertAsDrawn(found, 'strokes of several fingers');
    await close();
  });

// Each case: how the pad is opened, what is done to the page before drawing,
// and the inputs it is drawn with.
const PLACES = [
  { name: 'a page zoomed 1.5 times', open: () => tablet(),
    setup: () => { document.documentElement.style.zoom = '1.5'; } },
  { name: 'a transformed container', open: () => tablet(),
    setup: () => {
      const holder = document.querySelector('[data-name="mySignature"]').parentElement;
      holder.style.transformOrigin = '0 0';
      holder.style.transform = 'translate(30px, 10px) scale(1.25, 1.5)';
    } },
  { name: 'a screen scale of 3', open: () => tablet({ deviceScaleFactor: 3 }) },
  { name: 'a scrolled page', open: () => tablet(),
    setup: () => {
      document.body.style.paddingTop = '300px';
      document.body.style.paddingBottom = '2000px';
      window.scrollTo(0, 250);
    },
    check: () => scrollY > 0 },
  { name: 'the phone page held sideways', open: () => phone({ width: 844, height: 390 }), phone: true,
    inputs: ['touch'] },
];

test('strokes are stored where they were drawn: zoomed, transformed, scaled, scrolled, on the phone', async () => {
  const wrong = [];
  for (const place of PLACES) {
    const { page, close } = await place.open();
    if (place.setup) await page.evaluate(place.setup);
    if (place.check) assert.ok(await page.evaluate(place.check), `${place.name}: set up`);
    const view = () => page.evaluate(() => [scrollX, scrollY, visualViewport.scale]);
    const before = await view();
    const drawn = [];
    for (const [i, input] of (place.inputs || INPUTS).entries()) {
      // x 100 to 140 and back up to the right, on a row of its own.
      const points = [...row(30 + 35 * i, 100, 140, 5), [170, 15 + 35 * i]];
      await stroke(page, input, points);
      drawn.push(points);
    }
    // A stroke on the pad neither scrolls nor zooms the page.
    assert.deepEqual(await view(), before, `${place.name}: the page stays`);
    try {
      assertAsDrawn(await inkAgainst(page, await storeDrawing(page, place.phone), drawn), place.name);
    } catch (error) {
      wrong.push(error.message);
    }
    await close();
  }
  assert.deepEqual(wrong, []);
});
