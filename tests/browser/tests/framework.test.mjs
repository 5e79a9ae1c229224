// The web framework in a real browser (Chromium, Firefox) against the demo application.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Demo, launchBrowser, openDemo, control, watchChannel, channelLog, cutChannel } from '../harness.mjs';

let demo;
let browser;

before(async () => {
  demo = await new Demo().start();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await demo?.stop();
});

async function newSession() {
  const context = await browser.newContext();
  const page = await openDemo(context, demo.url);
  return { context, page };
}

test('a button updates a label', async () => {
  const { context, page } = await newSession();
  assert.equal(await control(page, 'Counter').textContent(), '0');
  await control(page, 'Increment').click();
  await control(page, 'Counter').filter({ hasText: 'Clicked 1' }).waitFor();
  await control(page, 'Increment').click();
  await control(page, 'Counter').filter({ hasText: 'Clicked 2' }).waitFor();
  await context.close();
});

test('a channel cut from outside is back at once, with what was clicked while it was down', async () => {
  const context = await browser.newContext();
  await watchChannel(context);
  const page = await openDemo(context, demo.url);
  await control(page, 'Increment').click();
  await control(page, 'Counter').filter({ hasText: 'Clicked 1' }).waitFor();

  // Cut, and a click on the button while the channel is down, timed in the page.
  const back = await cutChannel(page, { click: 'Increment', watched: 'Counter', text: 'Clicked 2' });
  await control(page, 'Counter').filter({ hasText: 'Clicked 2' }).waitFor();
  await page.locator('#kzq-disconnect').waitFor({ state: 'hidden' });
  const channel = await channelLog(page);
  assert.equal(channel.closes.length, 1);
  assert.equal(channel.open, 1);
  assert.ok(back !== null && back < 1000, `the notice gone and the held click taken after ${Math.round(back ?? 10000)} ms`);

  // The next click is acted on at once: from the click to its answer shown, in the page.
  await page.evaluate(() => {
    window.kzqShownAt = null;
    const seen = () => {
      if (document.querySelector('[data-name="Counter"]')?.textContent.includes('Clicked 3')) {
        window.kzqShownAt = performance.now();
      } else {
        setTimeout(seen, 2);
      }
    };
    seen();
  });
  await control(page, 'Increment').click();
  await control(page, 'Counter').filter({ hasText: 'Clicked 3' }).waitFor();
  const { clicks } = await channelLog(page);
  const clicked = clicks.at(-1).at;
  const acted = await page.evaluate(() => window.kzqShownAt);
  assert.ok(acted - clicked < 1000, `a click acted on after ${Math.round(acted - clicked)} ms`);
  await context.close();
});

test('two sessions are isolated', async () => {
  const a = await newSession();
  const b = await newSession();
  await control(a.page, 'Increment').click();
  await control(a.page, 'Counter').filter({ hasText: 'Clicked 1' }).waitFor();
  // B's own click shows B's own count.
  await control(b.page, 'Increment').click();
  await control(b.page, 'Counter').filter({ hasText: 'Clicked 1' }).waitFor();
  await control(a.page, 'Increment').click();
  await control(a.page, 'Counter').filter({ hasText: 'Clicked 2' }).waitFor();
  assert.equal(await control(b.page, 'Counter').textContent(), 'Clicked 1');
  const idA = await control(a.page, 'Counter').getAttribute('data-id');
  const idB = await control(b.page, 'Counter').getAttribute('data-id');
  assert.notEqual(idA, idB);
  await a.context.close();
  await b.context.close();
});

test('a push from one session reaches another at once', async () => {
  const a = await newSession();
  const b = await newSession();
  await control(a.page, 'Name').fill('Ada');
  await control(a.page, 'Echo').filter({ hasText: 'Hello, Ada' }).waitFor();
  await control(a.page, 'Broadcast').click();
  // B does nothing: the server sends the change to it.
  await control(b.page, 'Board').filter({ hasText: /^From [0-9a-f]{6}: Ada$/ }).waitFor({ timeout: 5000 });
  await a.context.close();
  await b.context.close();
});

test('a palette dialog is dismissed after its close box', async () => {
  const { context, page } = await newSession();
  await control(page, 'OpenPalette').click();
  const dialog = control(page, 'Palette');
  await dialog.waitFor({ state: 'visible' });
  assert.equal(await control(page, 'DialogState').textContent(), 'Open');
  assert.equal(await dialog.locator('.kzq-dialog-title-text').textContent(), 'Palette');
  await dialog.locator('.kzq-dialog-close').click();
  await dialog.waitFor({ state: 'hidden' });
  await control(page, 'DialogState').filter({ hasText: 'Dismissed' }).waitFor();
  await context.close();
});

test('a message box shows markup as text', async () => {
  const { context, page } = await newSession();
  await control(page, 'ShowMsg').click();
  const text = page.locator('.kzq-msgbox-text');
  await text.waitFor();
  assert.equal(await text.textContent(), '<b>not bold</b>');
  assert.equal(await text.locator('b').count(), 0);
  await page.locator('.kzq-msgbox-ok').click();
  await text.waitFor({ state: 'detached' });
  await context.close();
});

test('a script error shows the error dialog and its report reaches the session', async () => {
  const { context, page } = await newSession();
  await control(page, 'ScriptError').click();
  const dialog = page.locator('#kzq-error');
  await dialog.waitFor({ state: 'visible' });
  assert.equal(await dialog.locator('.kzq-error-message').textContent(),
    'This application has encountered an error and cannot continue.');
  assert.equal(await dialog.locator('label').textContent(),
    'Please describe what you were doing right before the error occurred:');
  assert.equal(await dialog.locator('.kzq-error-cancel').textContent(), 'Do Not Send');
  await dialog.locator('textarea').fill('I pressed <Script error>');
  await dialog.locator('.kzq-error-submit').click();
  await page.locator('h1', { hasText: 'Thank You' }).waitFor();
  assert.match(await page.textContent('body'), /Your feedback helps us make improvements\./);
  const report = await demo.waitFor(/^JavaScriptError: (.*) \| (.*)$/);
  assert.match(report[1], /hello is not defined/);
  assert.equal(report[2], 'I pressed <Script error>');
  await context.close();
});

test("the error dialog is a modal dialog named by its message; Escape is its Cancel", async () => {
  const { context, page } = await newSession();
  const button = control(page, 'ScriptError');
  await button.focus();
  await page.keyboard.press('Enter');
  const dialog = page.getByRole('dialog', { name: 'This application has encountered an error and cannot continue.' });
  await dialog.waitFor();
  assert.equal(await dialog.getAttribute('aria-modal'), 'true');
  const inDialog = () => page.evaluate(() => document.getElementById('kzq-error').contains(document.activeElement));
  assert.equal(await inDialog(), true, 'the focus is in the report');
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press('Tab');
    assert.equal(await inDialog(), true, `Tab ${i + 1} stays in the report`);
  }
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'hidden' });
  assert.equal(await page.evaluate(() => document.activeElement.dataset.name), 'ScriptError');
  await context.close();
});

test('the server keeps serving after a handler raised', async () => {
  const { context, page } = await newSession();
  await control(page, 'Raise').click();
  await demo.waitFor(/^SessionException: NilObjectException demo failure$/);
  await demo.waitFor(/^AppException: NilObjectException$/);
  await control(page, 'Increment').click();
  await control(page, 'Counter').filter({ hasText: 'Clicked 1' }).waitFor();
  const again = await openDemo(context, demo.url);
  await control(again, 'Increment').click();
  await control(again, 'Counter').filter({ hasText: 'Clicked 1' }).waitFor();
  await context.close();
});

test('events forged for a disabled or a foreign control are refused', async () => {
  const a = await newSession();
  const b = await newSession();
  assert.equal(await control(a.page, 'Disabled').isDisabled(), true);
  const disabledId = await control(a.page, 'Disabled').getAttribute('data-id');
  const foreignId = await control(b.page, 'Increment').getAttribute('data-id');
  await a.page.evaluate(([d, f]) => {
    window.Xojo.triggerServerEvent(d, 'Action', []);
    window.Xojo.triggerServerEvent(f, 'Action', []);
  }, [disabledId, foreignId]);
  // Messages are handled in order: once this click shows, the forged ones were refused.
  await control(a.page, 'Increment').click();
  await control(a.page, 'Counter').filter({ hasText: 'Clicked 1' }).waitFor();
  assert.equal(await control(b.page, 'Counter').textContent(), '0');
  await a.context.close();
  await b.context.close();
});

test('typing, keys, check boxes, timers, styles and locks', async () => {
  const { context, page } = await newSession();
  // A text field's defaults: the browser's typing aids on, no length limit, a focus ring.
  const aids = await control(page, 'Name').evaluate((el) => [el.type, el.autocomplete, el.getAttribute('autocapitalize'),
    el.getAttribute('autocorrect'), el.spellcheck, el.hasAttribute('maxlength'), el.getAttribute('data-focus-ring')]);
  assert.deepEqual(aids, ['text', 'on', 'on', 'on', true, false, 'on']);
  // With the ring off a focused field has no outline.
  const outline = await control(page, 'Name').evaluate((el) => {
    el.setAttribute('data-focus-ring', 'off');
    el.focus();
    const style = getComputedStyle(el).outlineStyle;
    el.setAttribute('data-focus-ring', 'on');
    return style;
  });
  assert.equal(outline, 'none');
  await control(page, 'Name').fill('Bo');
  await control(page, 'Name').press('Enter');
  await control(page, 'Echo').filter({ hasText: 'Entered Bo' }).waitFor();
  await control(page, 'Agree').locator('input').check();
  await control(page, 'AgreeState').filter({ hasText: 'yes' }).waitFor();
  await control(page, 'StartTimer').click();
  await control(page, 'Ticks').filter({ hasText: 'Ticks 3' }).waitFor({ timeout: 5000 });
  const styled = await control(page, 'Styled').evaluate((el) => {
    const s = getComputedStyle(el);
    return [s.fontWeight, s.textAlign];
  });
  assert.deepEqual(styled, ['700', 'right']);
  // Locked to the right and bottom: it follows the window's corner.
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.waitForFunction(() => {
    const box = document.querySelector('[data-name="Pinned"]').getBoundingClientRect();
    return Math.round(box.right) === 990 && Math.round(box.bottom) === 690;
  }, null, { timeout: 5000 });
  await context.close();
});
