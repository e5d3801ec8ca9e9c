// The window page in headless Chromium against page_harness, which answers the page's calls
// with the program's real command dispatcher.
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {mkdtempSync, mkdirSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {createInterface} from 'node:readline';
import {chromium} from 'playwright-core';

const NOW = Date.UTC(2025, 2, 1, 12, 0, 0);  // 12:00 UTC; the harness and the page run in UTC
const MIN = 60000;
const HOUR = 60 * MIN;
const artifacts = process.env.LUMORA_ARTIFACTS || join(process.cwd(), 'test-artifacts');

let harness;
let base;
let browser;
let work;

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'lumora-page-'));
  harness = spawn(process.env.PAGE_HARNESS, [process.env.LUMORA_UI_DIR, join(work, 'data')],
                  {env: {...process.env, TZ: 'UTC'}, stdio: ['ignore', 'pipe', 'inherit']});
  const line = await new Promise((resolve, reject) => {
    createInterface({input: harness.stdout}).once('line', resolve);
    harness.once('exit', () => reject(new Error('page_harness ended')));
  });
  base = `http://127.0.0.1:${line.split(' ')[1]}`;
  const args = ['--disable-background-networking', '--disable-component-update', '--no-first-run', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await chromium.launch({executablePath: '/usr/bin/chromium', headless: true, args});
});

after(async () => {
  await browser?.close();
  if (harness) harness.kill('SIGTERM');
  rmSync(work, {recursive: true, force: true});
});

function segment(start, length, app, extra = {}) {
  return {id: `1a2b3c4d-${start}`, startMs: start, endMs: start + length, app, title: 't', ...extra};
}

async function post(path, body) {
  const response = await fetch(base + path, {method: 'POST', body: JSON.stringify(body)});
  assert.equal(response.status, 200, await response.text());
}

async function calls() {
  const response = await fetch(base + '/calls');
  return (await response.json()).calls.filter((call) => call.name !== 'get_state');
}

// Opens the page on a fresh state. The bridge is what the program's web view injects: one
// invoke(name, args) that resolves with the command's result or rejects with its error.
async function openPage(fixture, {locale = 'en-US', width = 1040, height = 760} = {}) {
  await post('/fixture', {nowMs: NOW, ...fixture});
  const context = await browser.newContext({locale, timezoneId: 'UTC', viewport: {width, height}});
  await context.addInitScript(() => {
    window.invoke = async (name, args) => {
      const response = await fetch('/invoke', {method: 'POST', body: JSON.stringify({name, args})});
      const reply = await response.json();
      if ('error' in reply) throw new Error(reply.error);
      return reply.ok;
    };
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  await page.goto(base + '/');
  await page.locator('#total .number').first().waitFor();
  return {page, context, errors};
}

const texts = (page, selector) => page.locator(selector).allTextContents();

test('applications are grouped by label, sorted, with durations and bar widths', async () => {
  const start = NOW - 4 * HOUR;
  const {page, context, errors} = await openPage({
    settings: {recording: true, deviceId: '1a2b3c4d'},
    segments: [
      segment(start, HOUR, 'chrome.exe'),
      segment(start + HOUR, 61 * MIN, 'chrome.exe', {site: 'github.com'}),
      segment(start + 2.5 * HOUR, 59999, 'CODE.EXE'),
    ],
  });
  assert.deepEqual(await texts(page, '#apps .name'), ['github.com · chrome', 'chrome', 'CODE']);
  assert.deepEqual(await texts(page, '#apps .time'), ['1 h 1 min', '1 h', '< 1 min']);
  const widths = await page.$$eval('#apps .bar', (bars) => bars.map((bar) => bar.style.width));
  assert.equal(widths[0], '100%');
  assert.match(widths[1], /^98\.36/);
  assert.equal(widths[2], '2%');
  // 2 h 1 min 59.999 s in all: whole minutes only, hours shown because there is one.
  assert.equal((await page.locator('#total').textContent()).replace(/\s/g, ''), '2h1min');
  assert.equal(await page.locator('#apps-empty').isHidden(), true);
  // The journal lists the latest first, the page's own name first when there is one.
  assert.deepEqual(await texts(page, '#journal .journal-text .name'), ['CODE', 'github.com · chrome', 'chrome']);
  assert.deepEqual(await texts(page, '#journal .journal-text .hint'),
                   ['10:30 AM – 10:30 AM', '09:00 AM – 10:01 AM', '08:00 AM – 09:00 AM']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('empty states, the record switch and the pause row', async () => {
  const {page, context} = await openPage({});
  assert.equal(await page.locator('#apps-empty').textContent(),
               'Turn recording on, and this is where your time will show up.');
  assert.equal(await page.locator('#pause-row').isHidden(), true);
  assert.equal(await page.locator('#status-text').textContent(), 'Recording off');
  assert.equal(await page.locator('#autostart-label').textContent(), 'Start when you log in');

  await page.locator('#record-switch').click();
  await page.locator('#pause-row').waitFor();
  assert.equal(await page.locator('#record-switch').getAttribute('aria-checked'), 'true');
  assert.equal(await page.locator('#status-text').textContent(), 'Recording');
  assert.equal(await page.locator('#status-dot').getAttribute('class'), 'dot live');
  assert.equal(await page.locator('#apps-empty').textContent(),
               'Nothing yet. Work as usual: stretches under 30 seconds are not recorded.');

  await page.locator('#pause-button').click();
  await page.getByText('Paused until 01:00 PM · Resume').waitFor();
  assert.equal(await page.locator('#status-text').textContent(), 'Paused');
  await page.locator('#pause-button').click();
  await page.getByText('Pause for an hour').waitFor();
  await page.locator('#autostart-switch').click();
  await page.locator('#autostart-switch[aria-checked="true"]').waitFor();

  assert.deepEqual(await calls(), [
    {name: 'set_recording', args: {on: true}},
    {name: 'pause_hour', args: {}},
    {name: 'resume', args: {}},
    {name: 'set_autostart', args: {on: true}},
  ]);
  await context.close();
});

test('delete, exclude and bring back call their commands with the row\'s values', async () => {
  const start = NOW - 2 * HOUR;
  const {page, context} = await openPage({
    settings: {recording: true, deviceId: '1a2b3c4d', excluded: ['Slack.EXE']},
    segments: [segment(start, 10 * MIN, 'code'), segment(start + HOUR, 20 * MIN, 'chrome.exe', {site: 'x.com'})],
  });
  assert.deepEqual(await texts(page, '#excluded .name'), ['Slack']);
  await page.locator('#journal li', {hasText: 'code'}).getByRole('button', {name: 'Delete'}).click();
  await page.waitForFunction(() => document.querySelectorAll('#journal li').length === 1);
  await page.locator('#apps li', {hasText: 'x.com'}).getByRole('button', {name: "Don't record"}).click();
  await page.waitForFunction(() => document.querySelectorAll('#excluded li').length === 2);
  await page.locator('#excluded li', {hasText: 'Slack'}).getByRole('button', {name: 'Bring back'}).click();
  await page.waitForFunction(() => document.querySelectorAll('#excluded li').length === 1);
  assert.deepEqual(await calls(), [
    {name: 'delete_segment', args: {id: `1a2b3c4d-${start}`}},
    {name: 'set_excluded', args: {app: 'chrome.exe', excluded: true}},
    {name: 'set_excluded', args: {app: 'Slack.EXE', excluded: false}},
  ]);
  assert.equal(await page.locator('#apps-empty').isVisible(), true);
  await context.close();
});

test('goal pickers appear only when connected with goals and link the row\'s rule', async () => {
  const fixture = {
    settings: {recording: true, deviceId: '1a2b3c4d'},
    segments: [segment(NOW - HOUR, 10 * MIN, 'code'), segment(NOW - 2 * HOUR, 5 * MIN, 'firefox', {site: 'GitHub.com'})],
    goals: [{id: 'g1', name: 'Thesis', color: '#fff'}, {id: 'g2', name: '<b>Side</b>', color: '#000'}],
    rules: [{kind: 'site', pattern: 'github.com', goalId: 'g2'}, {kind: 'app', pattern: 'CODE', goalId: null}],
  };
  for (const [extra, shown] of [[{email: 'me@example.com'}, true], [{}, false]]) {
    const {page, context} = await openPage({...fixture, ...extra});
    assert.equal(await page.locator('#apps select').count(), shown ? 2 : 0);
    await context.close();
  }
  const {page, context} = await openPage({...fixture, goals: [], email: 'me@example.com'});
  assert.equal(await page.locator('#apps select').count(), 0);
  assert.equal(await page.locator('#account-title').textContent(), 'Connected: me@example.com');
  await context.close();

  const connected = await openPage({...fixture, email: 'me@example.com', syncedAtMs: NOW - 5 * MIN});
  const code = connected.page.getByRole('combobox', {name: 'Goal for "code"'});
  const site = connected.page.getByRole('combobox', {name: 'Goal for "GitHub.com · firefox"'});
  assert.equal(await code.inputValue(), 'other');
  assert.equal(await site.inputValue(), 'g2');
  assert.deepEqual(await site.locator('option').allTextContents(), ['Not linked', 'Thesis', '<b>Side</b>', 'Other']);
  assert.equal(await connected.page.locator('#account-hint').textContent(), 'Records sent at 11:55 AM');
  await code.selectOption('g1');
  await connected.page.waitForFunction(() => document.activeElement.tagName !== 'SELECT');
  assert.deepEqual(await calls(), [{name: 'set_rule', args: {kind: 'app', pattern: 'code', goal: 'g1'}}]);
  await connected.page.waitForFunction(
      () => document.querySelector('#apps select').value === 'g1');
  await connected.context.close();
});

test('outside texts are shown as text and run nothing', async () => {
  const hostile = '<img src=x onerror="window.__ran=1">';
  const {page, context, errors} = await openPage({
    settings: {recording: true, deviceId: '1a2b3c4d', excluded: ['<b>x</b>']},
    segments: [segment(NOW - HOUR, 10 * MIN, '<script>window.__ran=2</script>', {site: hostile, page: hostile})],
    email: '<i>e</i>@x',
  });
  assert.equal(await page.locator('#journal .journal-text .name span').first().textContent(), hostile);
  assert.equal(await page.locator('img, script:not([src]), b, i').count(), 0);
  assert.equal(await page.locator('#account-title').textContent(), 'Connected: <i>e</i>@x');
  assert.equal(await page.evaluate(() => window.__ran), undefined);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the live segment grows with every poll', async () => {
  const {page, context} = await openPage({
    settings: {recording: true, deviceId: '1a2b3c4d'},
    current: segment(NOW - 2 * MIN, MIN, 'code'),
  });
  assert.deepEqual(await texts(page, '#journal .time'), ['2 min']);
  assert.equal(await page.locator('#journal .tag').textContent(), 'now');
  await post('/now', NOW + 3 * MIN);
  await page.waitForFunction(() => document.querySelector('#journal .time').textContent === '5 min',
                             null, {timeout: 5000});
  await context.close();
});

test('the account box follows the account state', async () => {
  const cases = [
    [{}, 'Lumora account', 'Connect this computer — no password, through the site where you are already signed in.', 'Connect'],
    [{digits: '0042'}, 'Open your browser', 'The site should show the same digits. If they match, press Connect there.', 'Cancel'],
    [{linkError: 'expired'}, 'Lumora account', 'The link expired after 10 minutes. Press Connect again.', 'Connect'],
    [{linkError: 'revoked'}, 'Lumora account', 'This computer was disconnected from the account. Connect it again if that was not you.', 'Connect'],
    [{linkError: 'http 500'}, 'Lumora account', 'Could not connect. Please try again.', 'Connect'],
    [{email: 'a@b.c', syncError: 'boom', syncedAtMs: NOW}, 'Connected: a@b.c', 'Could not send records — will try again in a minute.', 'Disconnect'],
  ];
  for (const [fixture, title, hint, button] of cases) {
    const {page, context} = await openPage(fixture);
    assert.equal(await page.locator('#account-title').textContent(), title);
    assert.equal(await page.locator('#account-hint').textContent(), hint);
    assert.equal(await page.locator('#account-button').textContent(), button);
    assert.equal(await page.locator('#account-digits').isVisible(), Boolean(fixture.digits));
    await context.close();
  }
  const {page, context} = await openPage({});
  await page.locator('#account-button').click();
  await page.getByText('4821').waitFor();
  assert.deepEqual(await calls(), [{name: 'connect', args: {}}]);
  await context.close();
});

test('Russian texts, both layouts, and screenshots', async () => {
  mkdirSync(artifacts, {recursive: true});
  const fixture = {
    settings: {recording: true, deviceId: '1a2b3c4d'},
    segments: [segment(NOW - 3 * HOUR, 61 * MIN, 'chrome', {site: 'github.com', page: 'lumora/desktop'}),
               segment(NOW - HOUR, 25 * MIN, 'code')],
    current: segment(NOW - 10 * MIN, 9 * MIN, 'firefox', {site: 'docs.rs'}),
    email: 'me@example.com',
    goals: [{id: 'g1', name: 'Thesis', color: '#fff'}],
  };
  for (const locale of ['en-US', 'ru-RU']) {
    for (const [width, height] of [[1040, 760], [380, 480]]) {
      const {page, context} = await openPage(fixture, {locale, width, height});
      const side = await page.locator('.side').boundingBox();
      const lists = await page.locator('.lists').boundingBox();
      if (width >= 900) assert.ok(lists.x >= side.x + side.width + 60, 'two columns');
      else assert.ok(lists.y >= side.y + side.height, 'one column');
      if (locale === 'ru-RU') {
        assert.equal(await page.evaluate(() => document.documentElement.lang), 'ru');
        assert.deepEqual(await texts(page, '#apps .time'), ['1 ч 1 мин', '25 мин', '10 мин']);
        assert.equal(await page.locator('#status-text').textContent(), 'Запись идет');
        assert.equal(await page.locator('#autostart-label').textContent(), 'Запускать при входе в систему');
        assert.equal(await page.locator('#journal .tag').textContent(), 'сейчас');
      }
      await page.screenshot({path: join(artifacts, `page-${locale}-${width}x${height}.png`), fullPage: false});
      await context.close();
    }
  }
});
