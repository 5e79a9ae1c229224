// The demo over TLS on its secure port, with a certificate made for the test.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Demo, launchBrowser, openDemo, control, makeCertificate } from '../harness.mjs';

test('TLS with --secureport and a test certificate', async () => {
  const certificate = makeCertificate();
  const demo = await new Demo(['--secureport=0', `--certificate=${certificate.file}`]).start();
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    const page = await openDemo(context, demo.secureUrl);
    assert.equal(new URL(page.url()).protocol, 'https:');
    await control(page, 'Increment').click();
    await control(page, 'Counter').filter({ hasText: 'Clicked 1' }).waitFor();
    await context.close();
  } finally {
    await browser.close();
    await demo.stop();
    certificate.remove();
  }
});
