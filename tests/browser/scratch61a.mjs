import { readFileSync } from 'node:fs';
import { startConsolo, stopConsolo } from '/work/wt-61a/tests/browser/consolo.mjs';
import { launchBrowser } from '/work/wt-61a/tests/browser/harness.mjs';
const AXE = readFileSync('/tmp/axe61a/node_modules/axe-core/axe.min.js', 'utf8');
const c = await startConsolo('kzq-scratch-', { Admin: 'pw-admin-1', Joe: 'pw-joe-1' });
const browser = await launchBrowser();
const HUB = ['UsersButton','ChatButton','SessionsButton','JavaScriptErrorsButton','ExceptionsButton','LogButton','SQLButton','ObjectInspectorButton','FileBrowserButton','TestsButton','MessagesButton','InfosButton'];
async function axe(page, what) {
  await page.evaluate(AXE);
  const r = await page.evaluate(async () => (await axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] } })).violations.map(v => ({ id: v.id, impact: v.impact, n: v.nodes.length, t: v.nodes.slice(0,3).map(n => n.target.join(' ')) })));
  const bad = r.filter(v => v.impact === 'critical' || v.impact === 'serious');
  console.log(what, JSON.stringify(bad));
}
const sh = (page, n) => page.locator(`.kzq-page:not([hidden]) [data-name="${n}"]`);
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  await page.goto(c.app.url);
  await sh(page, 'LoginButton').waitFor();
  await axe(page, 'login');
  await page.keyboard.type('Admin'); await page.keyboard.press('Tab'); await page.keyboard.type('wrong'); await page.keyboard.press('Enter');
  await page.locator('.kzq-msgbox').waitFor(); await axe(page, 'msgbox'); await page.keyboard.press('Escape');
  await sh(page, 'Passwort').fill('pw-admin-1'); await page.keyboard.press('Enter');
  await sh(page, 'UsersButton').waitFor();
  await page.waitForTimeout(500);
  await axe(page, 'hub');
  for (const b of HUB) {
    await sh(page, b).click();
    await page.waitForTimeout(800);
    await axe(page, b);
    if (b === 'UsersButton') {
      await sh(page, 'AddButton').filter({ hasText: 'Add User' }).click(); await page.waitForTimeout(400); await axe(page, 'AddUser'); await page.keyboard.press('Escape'); await page.waitForTimeout(300);
      await page.locator('.kzq-page:not([hidden]) .kzq-lb-row').filter({ hasText: 'Joe' }).first().click(); await page.waitForTimeout(300);
      await sh(page, 'EditButton').click(); await page.waitForTimeout(400); await axe(page, 'EditUser'); await page.keyboard.press('Escape'); await page.waitForTimeout(300);
      await sh(page, 'MessageButton').click(); await page.waitForTimeout(400); await axe(page, 'SendMessage'); await page.keyboard.press('Escape'); await page.waitForTimeout(300);
    }
    if (b === 'FileBrowserButton') { await sh(page, 'UploadButton').click(); await page.waitForTimeout(400); await axe(page, 'Upload'); await page.keyboard.press('Escape'); await page.waitForTimeout(300); }
    if (b === 'SessionsButton') { await sh(page, 'QuitButton').click(); await page.waitForTimeout(400); await axe(page, 'Confirm'); await page.keyboard.press('Escape'); await page.waitForTimeout(300); }
    const back = await page.evaluate(() => [...document.querySelector('.kzq-page:not([hidden])').querySelectorAll('button')].find(b => /^Back$/.test(b.textContent))?.dataset.name);
    await sh(page, back).first().click();
    await sh(page, 'UsersButton').waitFor();
    await page.waitForTimeout(300);
  }
} finally { await browser.close(); await stopConsolo(c); }
