// The file uploader in a real browser (Chromium, Firefox), inside a palette dialog of the demo:
// files chosen through the file input reach the server's FileAdded at once,
// a removed file is not sent, and Upload delivers every file byte for byte
// (the demo says each file's size and SHA-256). A limit on the number of
// files and a cap on the upload's size are kept and reported.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { Demo, launchBrowser, openPage, control } from '../harness.mjs';

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const literal = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// A fresh session of a demo showing the upload page, with the dialog open.
async function openDialog(demo) {
  const context = await browser.newContext();
  const page = await openPage(context, demo.url, 'OpenUpload');
  await control(page, 'OpenUpload').click();
  await control(page, 'UploadDialog').waitFor({ state: 'visible' });
  const uploader = control(page, 'FileUploader1');
  await uploader.waitFor({ state: 'visible' });
  return { context, page, uploader, input: uploader.locator('input[type=file]'), start: control(page, 'StartButton') };
}

// The next output line of the demo that matches (lines seen before do not count).
function nextLine(demo, pattern, timeout = 10000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no new line ${pattern} in:\n${demo.lines.join('\n')}`)), timeout);
    demo.waiters.push((line) => {
      const m = line.match(pattern);
      if (!m) return false;
      clearTimeout(timer);
      resolve(m);
      return true;
    });
  });
}

function row(uploader, name) {
  return uploader.locator('.kzq-fileuploader-row').filter({ hasText: name });
}

test('three files chosen in a dialog arrive byte for byte', async () => {
  const demo = await new Demo(['--demo-page=UploadPage']).start();
  try {
    const { context, uploader, input, start } = await openDialog(demo);
    assert.equal(await start.isDisabled(), true);

    const tag = randomBytes(3).toString('hex');
    // Zero bytes, CR LF and text like a form boundary inside the data.
    const binary = Buffer.concat([
      Buffer.from([0, 0, 13, 10, 0, 13, 10, 13, 10]),
      Buffer.from('\r\n------WebKitFormBoundaryAbCdEf\r\nContent-Disposition: form-data\r\n\r\n--\r\n'),
      randomBytes(4096),
      Buffer.from([13, 10, 0, 45, 45, 13, 10]),
    ]);
    const files = [
      { name: `zeros "and" crlf ${tag}.bin`, mimeType: 'application/octet-stream', buffer: binary },
      { name: `empty ${tag}.txt`, mimeType: 'text/plain', buffer: Buffer.alloc(0) },
      { name: `big ${tag}.dat`, mimeType: 'application/octet-stream', buffer: randomBytes(1024 * 1024 + 3) },
    ];
    await input.setInputFiles(files);
    // Each file is on the server before anything is sent.
    for (const [i, file] of files.entries()) {
      await demo.waitFor(new RegExp(`^FileAdded ${literal(file.name)} \\(${i + 1} listed\\)$`));
    }
    assert.equal(await uploader.locator('.kzq-fileuploader-row').count(), 3);
    // The rows alternate the uploader's two row colours.
    const backgrounds = await uploader.locator('.kzq-fileuploader-row').evaluateAll((list) =>
      list.map((r) => getComputedStyle(r).backgroundColor));
    assert.deepEqual(backgrounds, ['rgb(255, 255, 255)', 'rgb(237, 243, 254)', 'rgb(255, 255, 255)']);
    assert.equal(await row(uploader, files[0].name).locator('.kzq-fileuploader-name').textContent(), files[0].name);
    await start.waitFor({ state: 'visible' });
    assert.equal(await start.isEnabled(), true);

    // One more, removed again: it is not sent.
    const extra = `extra ${tag}.txt`;
    await input.setInputFiles([{ name: extra, mimeType: 'text/plain', buffer: Buffer.from('not wanted') }]);
    await demo.waitFor(new RegExp(`^FileAdded ${literal(extra)} \\(4 listed\\)$`));
    await row(uploader, extra).locator('.kzq-fileuploader-remove').click();
    await demo.waitFor(new RegExp(`^FileRemoved ${literal(extra)} \\(3 listed\\)$`));

    await start.click();
    await demo.waitFor(/^UploadComplete 3 \(0 listed\)$/, 15000);
    for (const file of files) {
      const m = await demo.waitFor(new RegExp(`^Uploaded (\\d+) ([0-9a-f]{64}) (\\S+) ${literal(file.name)}$`));
      assert.equal(Number(m[1]), file.buffer.length, file.name);
      assert.equal(m[2], sha256(file.buffer), file.name);
      assert.equal(m[3], file.mimeType, file.name);
    }
    assert.ok(!demo.lines.some((line) => line.startsWith('Uploaded') && line.endsWith(extra)));
    // The files left the list; Start waits for the next file.
    await uploader.locator('.kzq-fileuploader-status').filter({ hasText: '3 files uploaded.' }).waitFor();
    assert.equal(await uploader.locator('.kzq-fileuploader-row').count(), 0);
    assert.equal(await start.isDisabled(), true);
    await context.close();
  } finally {
    await demo.stop();
  }
});

test('the limit on files and the cap on size are kept and reported', async () => {
  const cap = 200000;
  const demo = await new Demo(['--demo-page=UploadPage', `--upload-max=${cap}`, '--upload-limit=2']).start();
  try {
    const { context, uploader, input, start } = await openDialog(demo);
    const tag = randomBytes(3).toString('hex');
    const large = { name: `large ${tag}.bin`, mimeType: 'application/octet-stream', buffer: randomBytes(cap + 1) };
    const small = { name: `small ${tag}.txt`, mimeType: 'text/plain', buffer: Buffer.from('small\r\n') };
    const third = { name: `third ${tag}.txt`, mimeType: 'text/plain', buffer: Buffer.from('3') };
    await input.setInputFiles([large, small, third]);
    await demo.waitFor(new RegExp(`^FileAdded ${literal(small.name)} \\(2 listed\\)$`));
    await uploader.locator('.kzq-fileuploader-status').filter({ hasText: 'Only 2 files can be added.' }).waitFor();
    assert.equal(await uploader.locator('.kzq-fileuploader-row').count(), 2);
    assert.ok(!demo.lines.some((line) => line.includes(third.name)));

    // More bytes than the cap: refused, reported, nothing arrives, the files stay.
    await start.click();
    await demo.waitFor(/^UploadFailed 413 /);
    await uploader.locator('.kzq-fileuploader-status').filter({ hasText: 'Upload failed (413)' }).waitFor();
    assert.equal(await uploader.locator('.kzq-fileuploader-row').count(), 2);

    // Within the cap by its bytes, past it with the form around them: the
    // server refuses it (the browser may see the refusal or a closed connection).
    await row(uploader, large.name).locator('.kzq-fileuploader-remove').click();
    await demo.waitFor(new RegExp(`^FileRemoved ${literal(large.name)} \\(1 listed\\)$`));
    const edge = { name: `edge ${tag}.bin`, mimeType: 'application/octet-stream', buffer: randomBytes(cap - 20) };
    await input.setInputFiles([edge]);
    await demo.waitFor(new RegExp(`^FileAdded ${literal(edge.name)} \\(2 listed\\)$`));
    const refused = nextLine(demo, /^UploadFailed (413|0) /, 15000);
    await start.click();
    await refused;
    assert.ok(!demo.lines.some((line) => line.startsWith('UploadComplete')));

    // Within the cap it arrives.
    await row(uploader, edge.name).locator('.kzq-fileuploader-remove').click();
    await demo.waitFor(new RegExp(`^FileRemoved ${literal(edge.name)} \\(1 listed\\)$`));
    await input.setInputFiles([third]);
    await demo.waitFor(new RegExp(`^FileAdded ${literal(third.name)} \\(2 listed\\)$`));
    await start.click();
    await demo.waitFor(/^UploadComplete 2 \(0 listed\)$/);
    for (const file of [small, third]) {
      const m = await demo.waitFor(new RegExp(`^Uploaded (\\d+) ([0-9a-f]{64}) \\S+ ${literal(file.name)}$`));
      assert.equal(Number(m[1]), file.buffer.length);
      assert.equal(m[2], sha256(file.buffer));
    }
    await context.close();
  } finally {
    await demo.stop();
  }
});
