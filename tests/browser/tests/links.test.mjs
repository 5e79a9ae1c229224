// Links that fail, in a real browser (Chromium, Firefox), through a link of
// the tests' own (linkproxy.mjs) between the browser and the demo:
// - a link that goes silent both ways with its connections kept open is
//   taken as lost within three ping periods (the demo's time-out of 24 s
//   makes them 2 s: lost within 6 s), the off-line notice shows, and once
//   the link is back the session is rebuilt with every click made meanwhile
//   taken once;
// - an upload whose answer is cut at its first byte ends as stored, once:
//   the browser's repeated post (or the test's, where the browser does not
//   repeat it) is answered as the first one was, and the page says the file
//   was uploaded, never that it failed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { Demo, launchBrowser, openDemo, openPage, control, watchChannel, channelLog } from '../harness.mjs';
import { LinkProxy } from '../linkproxy.mjs';

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const literal = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The page's clock now (performance.now()).
const pageNow = (page) => page.evaluate(() => performance.now());

test('a link gone silent shows the off-line notice within three ping periods and recovers with the clicks taken once', async () => {
  const demo = await new Demo(['--demo-timeout=24']).start();
  const proxy = await new LinkProxy(demo.port).start();
  try {
    const context = await browser.newContext();
    await watchChannel(context);
    const page = await openDemo(context, proxy.url);
    const counter = control(page, 'Counter');
    await control(page, 'Increment').click();
    await counter.filter({ hasText: 'Clicked 1' }).waitFor();

    const silentAt = await pageNow(page);
    proxy.silence();
    // A click on the silent link, before the page can know.
    await control(page, 'Increment').click();
    // Lost within 6 s (three periods of 2 s); 2 s more for timers a busy machine runs late.
    const noticeAt = await page.waitForFunction(() => window.kzqChannel.notices.at(-1), null, { timeout: 12000 })
      .then((handle) => handle.jsonValue()).catch(() => null);
    assert.ok(noticeAt !== null, 'the off-line notice shows on a silent link');
    assert.ok(noticeAt - silentAt <= 8000, `the notice came ${Math.round(noticeAt - silentAt)} ms after the link went silent`);
    // A click while the notice shows (the page's own: the notice covers it).
    await page.evaluate(() => document.querySelector('[data-name="Increment"]').click());

    proxy.restore();
    await counter.filter({ hasText: 'Clicked 3' }).waitFor({ timeout: 10000 });
    await page.locator('#kzq-disconnect').waitFor({ state: 'hidden' });
    // Nothing is taken twice: the next click counts from there.
    await control(page, 'Increment').click();
    await counter.filter({ hasText: 'Clicked 4' }).waitFor();
    const channel = await channelLog(page);
    assert.equal(channel.open, 1);
    assert.equal(channel.offline, false);
    assert.equal(demo.lines.filter((line) => line.startsWith('SessionOpen')).length, 1, 'the same session, rebuilt');
    await context.close();
  } finally {
    await proxy.stop();
    await demo.stop();
  }
});

test('an upload whose answer is cut at its first byte ends as stored, once', async () => {
  const demo = await new Demo(['--demo-page=UploadPage']).start();
  const proxy = await new LinkProxy(demo.port).start();
  try {
    const context = await browser.newContext();
    const page = await openPage(context, proxy.url, 'OpenUpload');
    await control(page, 'OpenUpload').click();
    const uploader = control(page, 'FileUploader1');
    await uploader.waitFor({ state: 'visible' });
    const status = uploader.locator('.kzq-fileuploader-status');
    // Every text the status line shows.
    await status.evaluate((el) => {
      window.kzqStatuses = [];
      new MutationObserver(() => window.kzqStatuses.push(el.textContent))
        .observe(el, { childList: true, characterData: true, subtree: true });
    });

    const file = { name: `cut ${randomBytes(3).toString('hex')}.bin`, mimeType: 'application/octet-stream', buffer: randomBytes(300000) };
    await uploader.locator('input[type=file]').setInputFiles([file]);
    await demo.waitFor(new RegExp(`^FileAdded ${literal(file.name)} \\(1 listed\\)$`));
    const uploadPost = /^POST \/_kzq\/s\/[^/]+\/upload\//;
    const cut = proxy.cutAnswer(uploadPost);
    await control(page, 'StartButton').click();

    await status.filter({ hasText: /uploaded\.|Upload failed/ }).waitFor({ timeout: 15000 });
    assert.ok(cut.done, 'the answer was cut');
    assert.equal(await status.textContent(), '1 file uploaded.');
    assert.equal(await uploader.locator('.kzq-fileuploader-row').count(), 0);

    // The post once more, as a browser repeats it (Chromium does over a
    // kept-alive connection; where the browser did not, the channel told the
    // page): answered as the first one was.
    const posts = proxy.requests.filter((line) => uploadPost.test(line));
    assert.ok(posts.length >= 1);
    const url = posts[0].split(' ')[1];
    const repeated = await page.evaluate(async ({ url, size }) => {
      const token = JSON.parse(document.getElementById('kzq-boot').textContent).token;
      const form = new FormData();
      form.append('f1', new Blob([new Uint8Array(size)]), 'again.bin');
      const response = await fetch(url, { method: 'POST', headers: { 'X-KZQ-Token': token }, body: form });
      return { status: response.status, body: await response.text() };
    }, { url, size: file.buffer.length });
    assert.equal(repeated.status, 200, repeated.body);
    assert.deepEqual(JSON.parse(repeated.body), { files: 1 });

    // Stored once, whole; never told as failed.
    const stored = demo.lines.filter((line) => line.startsWith('Uploaded '));
    assert.deepEqual(stored, [`Uploaded ${file.buffer.length} ${sha256(file.buffer)} ${file.mimeType} ${file.name}`]);
    assert.deepEqual(demo.lines.filter((line) => line.startsWith('UploadComplete')), ['UploadComplete 1 (0 listed)']);
    assert.ok(!demo.lines.some((line) => line.startsWith('UploadFailed')), demo.lines.join('\n'));
    const shown = await page.evaluate(() => window.kzqStatuses);
    assert.ok(!shown.some((text) => text.includes('failed')), `the status showed: ${JSON.stringify(shown)}`);
    await context.close();
  } finally {
    await proxy.stop();
    await demo.stop();
  }
});
