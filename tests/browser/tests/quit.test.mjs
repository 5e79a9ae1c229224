// The browser shows the disconnect text once the application quits.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Demo, launchBrowser, openDemo, control } from '../harness.mjs';

test('the disconnect text after the server quits', async () => {
  const demo = await new Demo().start();
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext();
    const page = await openDemo(context, demo.url);
    const watcher = await openDemo(context, demo.url);
    await control(page, 'Quit').click();
    for (const p of [page, watcher]) {
      const notice = p.locator('#kzq-disconnect');
      await notice.waitFor({ state: 'visible' });
      assert.equal(await notice.textContent(), 'The application has gone off-line. Please try again later.');
    }
    const { code } = await demo.exited;
    assert.equal(code, 0);
    await demo.waitFor(/^AppClose$/);
  } finally {
    await browser.close();
    await demo.stop();
  }
});
