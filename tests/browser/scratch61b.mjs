import { readFileSync, mkdtempSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startConsolo, stopConsolo } from '/work/wt-61a/tests/browser/consolo.mjs';
import { launchBrowser, Demo, inkvalePath } from '/work/wt-61a/tests/browser/harness.mjs';
const AXE = readFileSync('/tmp/axe61a/node_modules/axe-core/axe.min.js', 'utf8');
const c = await startConsolo('kzq-scratch-', { Admin: 'pw-admin-1', Joe: 'pw-joe-1' });
const folder = mkdtempSync(path.join(tmpdir(), 'kzq-scr-ink-')); copyFileSync(inkvalePath(), path.join(folder, 'Inkvale'));
const ink = await new Demo([], path.join(folder, 'Inkvale')).start();
const browser = await launchBrowser();
async function axe(page, what) {
  await page.evaluate(AXE);
  const r = await page.evaluate(async () => (await axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] } })).violations.map(v => ({ id: v.id, impact: v.impact, n: v.nodes.length, t: v.nodes.slice(0,3).map(n => n.target.join(' ')) })));
  console.log(what, JSON.stringify(r.filter(v => v.impact === 'critical' || v.impact === 'serious')));
}
const sh = (page, n) => page.locator(`.kzq-page:not([hidden]) [data-name="${n}"]`);
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  await page.goto(c.app.url);
  await sh(page, 'LoginButton').waitFor();
  await page.keyboard.type('Joe'); await page.keyboard.press('Tab'); await page.keyboard.type('pw-joe-1'); await page.keyboard.press('Enter');
  await sh(page, 'MessageButton').waitFor(); await page.waitForTimeout(400);
  await axe(page, 'home');
  await sh(page, 'MessageButton').click(); await page.waitForTimeout(500); await axe(page, 'message to admin');
  await page.keyboard.press('Escape'); await page.waitForTimeout(300);
  console.log('focus', await page.evaluate(() => document.activeElement.dataset.name));
  for (const b of ['TestsButton', 'ChatButton']) {
    await sh(page, b).click(); await page.waitForTimeout(600); await axe(page, b);
    const back = await page.evaluate(() => [...document.querySelector('.kzq-page:not([hidden])').querySelectorAll('button')].find(b => /^Back$/.test(b.textContent))?.dataset.name);
    await sh(page, back).first().click(); await sh(page, 'MessageButton').waitFor();
  }
  const ip = await browser.newPage({ viewport: { width: 1000, height: 700 } });
  await ip.goto(ink.url); await sh(ip, 'mySignature').waitFor(); await ip.waitForTimeout(500);
  await axe(ip, 'inkvale main');
  await sh(ip, 'SendButton').click(); await ip.waitForTimeout(300); await axe(ip, 'inkvale sent');
  await sh(ip, 'SaveButton').click(); await ip.waitForTimeout(300);
  await sh(ip, 'ShowImagesButton').click(); await ip.waitForTimeout(500); await axe(ip, 'inkvale images');
  const ctx = await browser.newContext({ userAgent: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1', viewport: { width: 390, height: 700 } });
  const pp = await ctx.newPage(); await pp.goto(ink.url); await sh(pp, 'mySignature').waitFor(); await pp.waitForTimeout(500); await axe(pp, 'inkvale phone');
} finally { await browser.close(); await stopConsolo(c); await ink.stop(); }
