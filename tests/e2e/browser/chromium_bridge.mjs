// A real Chromium under Xvfb loads the test extension, which starts the relay through native
// messaging and reports the active tab; the state file must follow the tab the user activates.
// Usage: test_session --display -- node chromium_bridge.mjs <path of the lumora executable>
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {chromium} from 'playwright-core';

const EXTENSION_ID = 'jpcgnkdblklagmfamndpncolajpgknco';  // fixed by the key in its manifest
const here = path.dirname(fileURLToPath(import.meta.url));
const lumora = process.argv[2] && path.resolve(process.argv[2]);
if (!lumora) throw new Error('usage: chromium_bridge.mjs <lumora executable>');

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-chromium-'));
const profile = path.join(root, 'profile');
const stateFile = path.join(root, 'data', 'app.lumora.desktop', 'browser', 'chromium.json');

function startPages() {
  const server = http.createServer((request, response) => {
    const name = request.url.slice(1);
    response.setHeader('Content-Type', 'text/html; charset=utf-8');
    response.end(`<!doctype html><title>${name} page</title><p>${name}</p>`);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function stateBecomes(expected, what) {
  const end = Date.now() + 30000;
  let last = null;
  while (Date.now() < end) {
    try {
      last = JSON.parse(fs.readFileSync(stateFile, 'utf8'));
      if (Object.entries(expected).every(([key, value]) => last[key] === value)) return last;
    } catch {
      // Not written yet.
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`${what}: the state file holds ${JSON.stringify(last)}, not ${JSON.stringify(expected)}`);
}

let context = null;
let pages = null;
let failed = false;
try {
  if (!process.env.DISPLAY) throw new Error('no DISPLAY: run inside test_session --display');
  pages = await startPages();
  const base = `http://localhost:${pages.address().port}`;

  // With its own profile folder Chromium reads host manifests only from inside it.
  fs.mkdirSync(path.join(profile, 'NativeMessagingHosts'), {recursive: true});
  fs.writeFileSync(path.join(profile, 'NativeMessagingHosts', 'com.lumora.desktop.json'), JSON.stringify({
    allowed_origins: [`chrome-extension://${EXTENSION_ID}/`],
    description: 'Lumora',
    name: 'com.lumora.desktop',
    path: lumora,
    type: 'stdio',
  }));

  const extension = path.join(here, 'extension');
  const args = [
    `--disable-extensions-except=${extension}`, `--load-extension=${extension}`,
    '--disable-background-networking', '--disable-component-update', '--no-first-run', '--disable-sync',
  ];
  if (process.getuid() === 0) args.push('--no-sandbox');
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: false,
    args,
    ignoreDefaultArgs: ['--disable-extensions'],
    env: {...process.env, XDG_DATA_HOME: path.join(root, 'data'),
          XDG_CONFIG_HOME: path.join(root, 'config')},
  });

  const alpha = context.pages()[0] ?? await context.newPage();
  await alpha.goto(`${base}/Alpha`);
  // The host's parent is Chromium itself, so the file carries Chromium's executable name.
  await stateBecomes({title: 'Alpha page', site: 'localhost', channel: null}, 'first tab');
  const beta = await context.newPage();
  await beta.goto(`${base}/Beta`);
  await stateBecomes({title: 'Beta page', site: 'localhost'}, 'second tab');
  await alpha.bringToFront();
  const back = await stateBecomes({title: 'Alpha page'}, 'first tab again');
  if (typeof back.atMs !== 'number' || typeof back.focused !== 'boolean') throw new Error('bad state ' + JSON.stringify(back));
  console.log('ok: the state file follows the active tab');
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  if (context) await context.close().catch(() => {});
  if (pages) pages.close();
  fs.rmSync(root, {recursive: true, force: true});
}
process.exit(failed ? 1 : 0);
