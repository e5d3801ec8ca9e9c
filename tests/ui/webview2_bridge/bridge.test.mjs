// page_bridge.js against a stand-in for window.chrome.webview: what it posts for a call, and how
// the program's replies settle the page's Promises.
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {chromium} from 'playwright-core';

const script = readFileSync(process.env.LUMORA_BRIDGE_SCRIPT, 'utf8');
let browser;
let page;

before(async () => {
  const args = ['--disable-background-networking', '--disable-component-update', '--no-first-run', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await chromium.launch({executablePath: '/usr/bin/chromium', headless: true, args});
  const context = await browser.newContext();
  // The web view's channel: what the page posts is kept, and the test replies as the program does.
  await context.addInitScript(() => {
    const channel = new EventTarget();
    window.posted = [];
    window.chrome = window.chrome || {};
    window.chrome.webview = {
      postMessage: (message) => window.posted.push(JSON.parse(JSON.stringify(message))),
      addEventListener: (type, listener) => channel.addEventListener(type, listener),
    };
    window.reply = (data) => channel.dispatchEvent(Object.assign(new Event('message'), {data}));
  });
  await context.addInitScript({content: script});
  page = await context.newPage();
  await page.goto('data:text/html,<title>bridge</title>');
});

after(async () => {
  await browser?.close();
});

test('a call posts id, name and arguments, and its reply settles that call only', async () => {
  const outcome = await page.evaluate(async () => {
    const first = window.invoke('set_recording', {on: true});
    const second = window.invoke('get_state');
    const [a, b] = window.posted.slice(-2);
    // Replies arrive in any order; one for an id nobody waits for changes nothing.
    window.reply({id: 999, result: 'stray'});
    window.reply({id: b.id, result: {recording: false}});
    window.reply({id: a.id, result: null});
    return {posted: [a, b], results: await Promise.all([first, second])};
  });
  assert.deepEqual(outcome.posted[0].name, 'set_recording');
  assert.deepEqual(outcome.posted[0].args, {on: true});
  assert.deepEqual(outcome.posted[1].args, {}, 'a call without arguments sends an empty object');
  assert.ok(Number.isInteger(outcome.posted[0].id) && outcome.posted[0].id !== outcome.posted[1].id);
  assert.deepEqual(outcome.results, [null, {recording: false}]);
});

test('an error reply rejects, and malformed replies are ignored', async () => {
  const outcome = await page.evaluate(async () => {
    const call = window.invoke('set_rule', {kind: 'app'});
    const {id} = window.posted.at(-1);
    for (const junk of [null, 'text', {id: String(id), result: 1}, {result: 1}]) window.reply(junk);
    window.reply({id, error: 'missing argument "pattern"'});
    try {
      await call;
      return 'resolved';
    } catch (error) {
      return error.message;
    }
  });
  assert.equal(outcome, 'missing argument "pattern"');
});

test('the page cannot replace invoke', async () => {
  const same = await page.evaluate(() => {
    const original = window.invoke;
    try {
      window.invoke = () => 'replaced';
    } catch {}
    return window.invoke === original;
  });
  assert.ok(same);
});
