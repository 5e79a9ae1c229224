// What the accessibility suites share: axe-core (from npm) injected into a
// browser context's pages before their own scripts, and a check of the page
// as it shows against the WCAG 2.1 A and AA rules that notes what axe rates
// critical or serious.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

// A record of what the checks found: the names of the pages checked, and
// for each page with a violation its lines.
export function findings() {
  return { checked: [], violations: {} };
}

export async function withAxe(context) {
  await context.addInitScript({ content: AXE });
}

// What axe finds on the page as it shows now that it rates critical or
// serious, noted under the name: rule, impact and the first few elements,
// one line each.
export async function check(page, found, name) {
  // Two frames for what the last answer changed to be laid out, then the
  // run, in one round trip to the page.
  const violations = await page.evaluate((tags) => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))
    .then(() => window.axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] }))
    .then((r) => r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')) }))), TAGS);
  const bad = violations.filter((v) => v.impact === 'critical' || v.impact === 'serious')
    .map((v) => `${v.id} (${v.impact}) ${v.nodes.length}: ${v.nodes.slice(0, 3).join(', ')}`);
  if (bad.length) found.violations[name] = bad;
  found.checked.push(name);
}

export function assertNoViolations(found) {
  assert.deepEqual(found.violations, {}, `of ${found.checked.join(', ')}`);
}
