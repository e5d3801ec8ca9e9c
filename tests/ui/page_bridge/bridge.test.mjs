// page_bridge.js against stand-ins for window.chrome.webview (WebView2) and
// window.webkit.messageHandlers (WebKitGTK): what it posts for a call, and how the program's
// replies settle the page's Promises, in any order and after other calls were answered.
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {chromium} from 'playwright-core';

const script = readFileSync(process.env.LUMORA_BRIDGE_SCRIPT, 'utf8');
let browser;
let page;
let webkitPage;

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

  // WebKitGTK's handler: each message is JSON text whose Promise the program settles with the
  // reply's JSON text, when it has one.
  const webkitContext = await browser.newContext();
  await webkitContext.addInitScript(() => {
    window.posted = [];
    const lumora = {
      postMessage: (text) =>
        new Promise((resolve, reject) => window.posted.push({message: JSON.parse(text), resolve, reject})),
    };
    window.webkit = {messageHandlers: {lumora}};
  });
  await webkitContext.addInitScript({content: script});
  webkitPage = await webkitContext.newPage();
  await webkitPage.goto('data:text/html,<title>bridge</title>');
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

test('in WebKitGTK a call posts the same message, and its reply may come after later ones', async () => {
  const outcome = await webkitPage.evaluate(async () => {
    const slow = window.invoke('disconnect');
    const quick = window.invoke('get_state', {tag: 'x'});
    const [a, b] = window.posted.slice(-2);
    const order = [];
    slow.then(() => order.push('disconnect'));
    quick.then(() => order.push('get_state'));
    b.resolve(JSON.stringify({id: b.message.id, result: {recording: true}}));
    await quick;
    a.resolve(JSON.stringify({id: a.message.id, result: {account: {state: 'none'}}}));
    return {posted: [a.message, b.message], results: await Promise.all([slow, quick]), order};
  });
  assert.equal(outcome.posted[0].name, 'disconnect');
  assert.deepEqual(outcome.posted[0].args, {});
  assert.deepEqual(outcome.posted[1].args, {tag: 'x'});
  assert.notEqual(outcome.posted[0].id, outcome.posted[1].id);
  assert.deepEqual(outcome.results, [{account: {state: 'none'}}, {recording: true}]);
  assert.deepEqual(outcome.order, ['get_state', 'disconnect']);
});

test('in WebKitGTK an error reply or a refused message rejects the call', async () => {
  const outcome = await webkitPage.evaluate(async () => {
    const refusedByProgram = window.invoke('set_rule', {kind: 'app'});
    const first = window.posted.at(-1);
    first.resolve(JSON.stringify({id: first.message.id, error: 'invalid args: "pattern" must be a string'}));
    const refusedByView = window.invoke('get_state');
    window.posted.at(-1).reject(new Error('not allowed'));
    const messages = [];
    for (const call of [refusedByProgram, refusedByView]) {
      try {
        await call;
        messages.push('resolved');
      } catch (error) {
        messages.push(error.message);
      }
    }
    return messages;
  });
  assert.deepEqual(outcome, ['invalid args: "pattern" must be a string', 'not allowed']);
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
