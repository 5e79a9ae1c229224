// The browsers of a run of scripts/browser-test: `node pool.mjs <file>
// <count>` launches that many of the run's browser (KZQ_BROWSER, as
// harness.mjs launches it) as servers, each with a download folder of its
// own, lists them in the file ({ browser, servers: [{ ws, downloads }] },
// written whole once all are up) and closes them at SIGTERM or SIGINT. The
// test files take one each (harness.mjs's launchBrowser), one file at a time.
import { mkdtempSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { BROWSER, launchOptions } from './harness.mjs';

const [file, countText] = process.argv.slice(2);
const count = Number(countText);
if (!file || !(count >= 1)) {
  console.error('usage: node pool.mjs <file> <count>');
  process.exit(2);
}

const { type, options } = launchOptions();
const servers = [];
const folders = [];
let closing = false;
async function closeAll(code) {
  if (closing) return;
  closing = true;
  await Promise.allSettled(servers.map((s) => s.close()));
  for (const folder of folders) rmSync(folder, { recursive: true, force: true });
  process.exit(code);
}
process.on('SIGTERM', () => closeAll(0));
process.on('SIGINT', () => closeAll(0));

try {
  for (let i = 0; i < count; i++) folders.push(mkdtempSync(path.join(tmpdir(), `kzq-${BROWSER}-downloads-`)));
  const launched = await Promise.allSettled(folders.map((downloads) => type.launchServer({ ...options, downloadsPath: downloads })));
  for (const l of launched) if (l.status === 'fulfilled') servers.push(l.value);
  const failed = launched.find((l) => l.status === 'rejected');
  if (failed) throw failed.reason;
} catch (error) {
  console.error(`pool: ${error.stack || error}`);
  await closeAll(1);
}
const list = { browser: BROWSER, servers: servers.map((s, i) => ({ ws: s.wsEndpoint(), downloads: folders[i] })) };
writeFileSync(`${file}.part`, JSON.stringify(list));
renameSync(`${file}.part`, file);
// Until told to close.
setInterval(() => {}, 1 << 30);
