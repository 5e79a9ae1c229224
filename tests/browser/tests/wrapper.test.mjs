// A custom control (WebControlWrapper) in a real browser (Chromium, Firefox): its markup, rules
// and script; a 500 KB argument sent back to the server; fifty scripts from
// the server applied in order; Xojo.get; Shown per display.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Demo, launchBrowser, openPage, control } from '../harness.mjs';

let demo;
let browser;

before(async () => {
  demo = await new Demo(['--demo-page=WrapperPage']).start();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await demo?.stop();
});

// The same text the control's script makes, and its FNV-1a hash over UTF-8.
function bigText(length) {
  const parts = [];
  for (let i = 0; i < length; i++) parts.push(i % 1000 === 999 ? '\u00e9' : String.fromCharCode(97 + (i * 7919) % 26));
  return parts.join('');
}

function fnv1a(bytes) {
  let h = 2166136261;
  for (const b of bytes) {
    h ^= b;
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h.toString(16).padStart(8, '0');
}

// Lines of the demo's output from this point on.
function mark() {
  const from = demo.lines.length;
  return {
    waitFor: async (pattern) => {
      const deadline = Date.now() + 10000;
      for (;;) {
        const line = demo.lines.slice(from).find((l) => pattern.test(l));
        if (line) return line.match(pattern);
        if (Date.now() > deadline) throw new Error(`no line ${pattern} in:\n${demo.lines.slice(from).join('\n')}`);
        await new Promise((r) => setTimeout(r, 20));
      }
    },
    lines: () => demo.lines.slice(from),
  };
}

async function session() {
  const context = await browser.newContext();
  const errors = [];
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error' && !/favicon/.test(m.location().url)) errors.push(m.text());
  });
  const seen = mark();
  await page.goto(demo.url);
  await control(page, 'Echo').waitFor();
  const id = await control(page, 'Echo').getAttribute('data-id');
  return { context, page, id, seen, errors };
}

test('markup, rules and script come in order; Xojo.get gives the markup element', async () => {
  const { context, page, id, seen, errors } = await session();
  await seen.waitFor(/^wrapper open available=0$/);
  // Open's script ran after the framework script and the markup.
  await seen.waitFor(/^order framework=1 own=True class=True$/);
  await seen.waitFor(/^wrapper shown 1$/);
  const out = page.locator(`[id="${id}"] .echo-out`);
  // The constructor's script, then Shown's.
  await out.filter({ hasText: /^C S1 $/ }).waitFor();
  const facts = await page.evaluate((cid) => {
    const own = Xojo.get(cid);
    const host = document.querySelector(`[data-id="${cid}"]`);
    return {
      ownId: own.id,
      ownClass: own.className,
      inHost: host !== own && host.contains(own),
      visibility: getComputedStyle(own).visibility,
      border: getComputedStyle(own).borderTopColor,
      color: getComputedStyle(own.querySelector('.echo-out')).color,
      namespace: typeof XojoCustom.KZQEcho.append,
      runs: XojoCustom.KZQEcho.frameworkRuns,
      inlineLeft: own.querySelector('.echo-send').getAttribute('onclick'),
    };
  }, id);
  assert.deepEqual(facts, {
    ownId: id, ownClass: 'echo', inHost: true, visibility: 'visible', border: 'rgb(0, 0, 255)',
    color: 'rgb(0, 128, 0)', namespace: 'function', runs: 1, inlineLeft: null,
  });
  assert.deepEqual(errors, []);
  await context.close();
});

test('a 500 KB argument reaches the server whole', async () => {
  const { context, page, seen, errors } = await session();
  await seen.waitFor(/^wrapper shown 1$/);
  // The markup's own inline handler sends it.
  await page.locator('.echo-send').click();
  const m = await seen.waitFor(/^big length=(\d+) hash=([0-9a-f]{8})$/);
  const bytes = Buffer.from(bigText(500 * 1024), 'utf8');
  assert.equal(Number(m[1]), bytes.length);
  assert.equal(m[2], fnv1a(bytes));
  assert.deepEqual(errors, []);
  await context.close();
});

test('fifty scripts from the server arrive in order', async () => {
  const { context, page, id, seen } = await session();
  await seen.waitFor(/^wrapper shown 1$/);
  await control(page, 'Count').click();
  const expected = 'C S1 ' + Array.from({ length: 50 }, (_, i) => `${i + 1} `).join('');
  await page.locator(`[id="${id}"] .echo-out`).filter({ hasText: expected }).waitFor();
  assert.equal(await page.locator(`[id="${id}"] .echo-out`).textContent(), expected);
  await context.close();
});

test('Shown comes again when the page comes back; Enabled changes are told', async () => {
  const { context, page, id, seen } = await session();
  await seen.waitFor(/^wrapper shown 1$/);
  await control(page, 'Toggle').click();
  await seen.waitFor(/^property Enabled=False$/);
  // A disabled custom control still sends its events; the control decides.
  await page.locator('.echo-send').click();
  await seen.waitFor(/^big length=\d+/);
  await control(page, 'Toggle').click();
  await seen.waitFor(/^property Enabled=True$/);

  await control(page, 'Away').click();
  await control(page, 'Back').waitFor({ state: 'visible' });
  await control(page, 'Back').click();
  await seen.waitFor(/^wrapper shown 2$/);
  await page.locator(`[id="${id}"] .echo-out`).filter({ hasText: /S2 $/ }).waitFor();
  // The framework script ran once although the control was shown twice.
  assert.equal(await page.evaluate(() => XojoCustom.KZQEcho.frameworkRuns), 1);
  assert.equal(seen.lines().filter((l) => l.startsWith('wrapper shown')).length, 2);
  await context.close();
});
