// The window page in headless Chromium against page_harness, which answers the page's calls
// with the program's real command dispatcher.
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {createRequire} from 'node:module';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {createInterface} from 'node:readline';
import {chromium} from 'playwright-core';
import {layoutFaults} from './layout_faults.mjs';

const NOW = Date.UTC(2025, 2, 1, 12, 0, 0);  // 12:00 UTC; the harness and the page run in UTC
const MIN = 60000;
const HOUR = 60 * MIN;
const artifacts = process.env.LUMORA_ARTIFACTS || join(process.cwd(), 'test-artifacts');
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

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

// The calls that change something: the page's reads (the state, a day, the week) are left out.
const READS = ['get_state', 'poll_state', 'get_day', 'get_week'];
async function calls() {
  const response = await fetch(base + '/calls');
  return (await response.json()).calls.filter((call) => !READS.includes(call.name));
}

// Opens the page on a fresh state. The bridge is what the program's web view injects: one
// invoke(name, args) that resolves with the command's result or rejects with its error.
// With `clock`, the page's timers run only when the test moves them (see nextPoll).
async function openPage(fixture, {locale = 'en-US', width = 1040, height = 760, clock = false} = {}) {
  await post('/fixture', {nowMs: NOW, ...fixture});
  harnessNow = NOW;
  const context = await browser.newContext({locale, timezoneId: 'UTC', viewport: {width, height}});
  if (clock) await context.clock.install({time: NOW});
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
  // Today's window comes with the page's first get_day, and with it the timeline.
  await page.locator('#timeline-block:not([hidden])').waitFor();
  return {page, context, errors};
}

const texts = (page, selector) => page.locator(selector).allTextContents();
let harnessNow = NOW;

// One poll of a page opened with `clock`: the program's clock moves on by a minute and a second,
// which grows the live segment, and the page's two-second timer fires; returns once the page has
// drawn the new view.
async function nextPoll(page) {
  const before = await page.locator('#total-spoken').textContent();
  harnessNow += 61000;
  await post('/now', harnessNow);
  await page.clock.runFor(POLL_MS);
  await page.waitForFunction((text) => document.getElementById('total-spoken').textContent !== text, before);
}

const POLL_MS = 2000;
const GOALS = [{id: 'g1', name: 'Thesis', color: '#fff'}, {id: 'g2', name: 'Side project', color: '#000'},
               {id: 'g3', name: 'Reading', color: '#0f0'}];
const DEVICE = {deviceId: '1a2b3c4d'};

// A day of 20 stored segments over six labels (two of them sites of one browser) and a live one.
function dayOf20() {
  const kinds = [['code'], ['firefox-esr', {site: 'stackoverflow.com', page: 'How do I keep focus in a list?'}],
                 ['telegram-desktop'], ['soffice.bin'], ['firefox-esr', {site: 'github.com', page: 'lumora/desktop'}],
                 ['gimp']];
  const segments = [];
  for (let i = 0; i < 20; i++) {
    const [app, extra] = kinds[i % kinds.length];
    segments.push(segment(NOW - (21 - i) * 20 * MIN, (5 + i) * MIN, app, extra));
  }
  return {segments, current: segment(NOW - 9 * MIN - 10000, 9 * MIN, 'quillpad')};
}

const connectedDay = () => ({
  settings: {recording: true, ...DEVICE, excluded: ['Slack.EXE', 'zoom']},
  ...dayOf20(),
  email: 'anna.karenina-vronskaya@correspondence.example-company.com',
  goals: GOALS,
  rules: [{kind: 'app', pattern: 'gimp', goalId: 'g3'}],
});

// What has the keyboard focus, in words a test can compare: the control and the row it acts on.
function describeFocus() {
  const node = document.activeElement;
  if (!node || node === document.body) return 'body';
  const kind = node.dataset.control || node.id;
  if (!node.closest('ul')) return kind;
  // A journal row by its label and start: the live row's end moves on with every poll.
  const name = node.getAttribute('aria-label');
  return `${kind}: ${kind === 'remove' ? name.slice(0, name.lastIndexOf(' – ')) : name}`;
}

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
  // English clocks have no leading zero.
  assert.deepEqual(await texts(page, '#journal .journal-text .range'),
                   ['10:30 AM – 10:30 AM', '9:00 AM – 10:01 AM', '8:00 AM – 9:00 AM']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('empty states, the record switch and the pause row', async () => {
  const {page, context} = await openPage({});
  assert.equal(await page.locator('#apps-empty').textContent(),
               'Turn recording on, and this is where your time will show up.');
  assert.equal(await page.locator('#journal-empty').textContent(), 'Nothing recorded yet today.');
  assert.equal(await page.locator('#journal-empty').isVisible(), true);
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
  await page.getByText('Paused until 1:00 PM · Resume').waitFor();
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
  // Delete takes the row away at once; the program hears of it only when the undo lapses or,
  // as here, when the window lets its page go.
  await page.locator('#journal li', {hasText: 'code'}).getByRole('button', {name: 'Delete'}).click();
  assert.equal(await page.locator('#journal li').count(), 1);
  assert.equal(await page.locator('#undo-text').textContent(), 'Deleted "code", 10:00 AM – 10:10 AM');
  // "Don't record" asks first, in the row, with a button to do it.
  const siteRow = page.locator('#apps li', {hasText: 'x.com'});
  await siteRow.getByRole('button', {name: 'Don\'t record "x.com · chrome"'}).click();
  await siteRow.getByRole('group', {name: /^Stop recording chrome/}).getByRole('button', {name: "Don't record"}).click();
  await page.waitForFunction(() => document.querySelectorAll('#excluded li').length === 2);
  await page.locator('#excluded li', {hasText: 'Slack'}).getByRole('button', {name: 'Bring back'}).click();
  await page.waitForFunction(() => document.querySelectorAll('#excluded li').length === 1);
  assert.deepEqual(await calls(), [
    {name: 'set_excluded', args: {app: 'chrome.exe', excluded: true}},
    {name: 'set_excluded', args: {app: 'Slack.EXE', excluded: false}},
  ]);
  await page.evaluate(() => window.lumoraFlush());
  assert.deepEqual((await calls()).slice(2), [{name: 'delete_segment', args: {id: `1a2b3c4d-${start}`}}]);
  assert.equal(await page.locator('#undo-bar').isHidden(), true);
  assert.equal(await page.locator('#apps-empty').isVisible(), true);
  await context.close();
});

test('rows show the desktop\'s name of an application, and the commands its executable', async () => {
  const {page, context} = await openPage({
    settings: {recording: true, deviceId: '1a2b3c4d', excluded: ['soffice.bin']},
    segments: [segment(NOW - 2 * HOUR, 30 * MIN, 'code'),
               segment(NOW - HOUR, 20 * MIN, 'firefox-esr', {site: 'github.com'}),
               segment(NOW - 30 * MIN, 5 * MIN, 'mystery-tool')],
    appNames: {'code': 'Visual Studio Code', 'firefox-esr': 'Firefox ESR', 'soffice.bin': 'LibreOffice'},
  });
  assert.deepEqual(await texts(page, '#apps .name'),
                   ['Visual Studio Code', 'github.com · Firefox ESR', 'mystery-tool']);
  assert.deepEqual(await texts(page, '#journal .journal-text .name'),
                   ['mystery-tool', 'github.com · Firefox ESR', 'Visual Studio Code']);
  assert.deepEqual(await texts(page, '#excluded .name'), ['LibreOffice']);
  // The question names the application as its row does.
  const code = page.locator('#apps li', {hasText: 'Visual Studio Code'});
  await code.getByRole('button', {name: 'Don\'t record "Visual Studio Code"'}).click();
  assert.equal(await code.locator('.ask-text').textContent(), 'Stop recording Visual Studio Code and delete 30 min?');
  await code.locator('.ask').getByRole('button', {name: "Don't record"}).click();
  await page.locator('#excluded li', {hasText: 'LibreOffice'}).getByRole('button', {name: 'Bring back'}).click();
  await page.waitForFunction(() => document.querySelector('#excluded .name')?.textContent === 'Visual Studio Code');
  assert.deepEqual(await calls(), [
    {name: 'set_excluded', args: {app: 'code', excluded: true}},
    {name: 'set_excluded', args: {app: 'soffice.bin', excluded: false}},
  ]);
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
  await code.focus();
  await code.selectOption('g1');
  // The picker keeps the focus, so that the next choice can follow from the keyboard.
  await connected.page.waitForFunction(() => document.querySelector('#apps select').value === 'g1');
  assert.equal(await code.evaluate((picker) => picker === document.activeElement), true);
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
    [{digits: '0042', linkCreatedAtMs: NOW - 90000}, 'Confirm in your browser', 'The site should show the same digits. If they match, press Connect there.', 'Cancel'],
    [{linkError: 'expired'}, 'Lumora account', 'The link expired after 10 minutes. Press Connect again.', 'Connect'],
    [{linkError: 'revoked'}, 'Lumora account', 'This computer was disconnected from the account. Connect it again if that was not you.', 'Connect'],
    [{keyringProblem: 'locked'}, 'Lumora account', 'Lumora cannot open the saved connection: the keyring is locked or missing. Unlock it and start Lumora again, or connect anew.', 'Connect'],
    [{email: 'a@b.c', keyringProblem: 'locked'}, 'Connected: a@b.c', 'The keyring is locked or missing, so this connection lasts only until Lumora quits.', 'Disconnect'],
    [{linkError: 'refused'}, 'Lumora account', 'The site refused the link: another computer took it, or it is no longer valid. Press Connect again.', 'Connect'],
    [{linkError: 'http 500'}, 'Lumora account', 'Could not connect. Please try again.', 'Connect'],
    [{email: 'a@b.c', syncError: 'boom', syncedAtMs: NOW}, 'Connected: a@b.c', 'Could not send records — will try again in a minute.', 'Disconnect'],
  ];
  for (const [fixture, title, hint, button] of cases) {
    const {page, context} = await openPage(fixture);
    assert.equal(await page.locator('#account-title').textContent(), title);
    assert.equal(await page.locator('#account-hint').textContent(), hint);
    assert.equal(await page.locator('#account-button').textContent(), button);
    assert.equal(await page.locator('#account-digits').isVisible(), Boolean(fixture.digits));
    assert.equal(await page.locator('#account-reopen').isVisible(), Boolean(fixture.digits));
    // The revoked message is an alert, and looks other than a hint.
    const revoked = fixture.linkError === 'revoked';
    assert.equal(await page.locator('#account-hint').getAttribute('role'), revoked ? 'alert' : null);
    assert.equal(await page.locator('#account-hint.alert').count(), revoked ? 1 : 0);
    if (fixture.digits) assert.equal(await page.locator('#account-expiry').textContent(), 'The link works for 8 min more.');
    await context.close();
  }
  const {page, context} = await openPage({});
  await page.locator('#account-button').click();
  await page.getByText('4821').waitFor();
  assert.equal(await page.locator('#account-expiry').textContent(), 'The link works for 10 min more.');
  await page.getByRole('button', {name: 'Open the page again'}).click();
  await page.waitForFunction(async () => (await fetch('/calls').then((r) => r.json())).reopen === 1);
  assert.deepEqual(await calls(), [{name: 'connect', args: {}}, {name: 'reopen_connect', args: {}}]);
  await context.close();
});

test('the window says when what is recorded cannot be saved and what became of the settings file', async () => {
  const cases = [
    [{}, null, null],
    [{storageProblem: 'rename days/2025-03-01.json: No space left on device'},
     'Lumora cannot save what it records: rename days/2025-03-01.json: No space left on device', null],
    [{settingsProblem: {kind: 'damaged', reason: 'unexpected end of input'}}, null,
     'The settings file was damaged: it was kept aside, and fresh settings are in use.'],
    [{settingsProblem: {kind: 'unreadable', reason: 'open settings.json: Permission denied'}}, null,
     'The settings file cannot be read: open settings.json: Permission denied. Lumora runs with default settings and leaves the file as it is.'],
  ];
  for (const [fixture, storage, settings] of cases) {
    const {page, context} = await openPage(fixture);
    for (const [selector, text] of [['#storage-problem', storage], ['#settings-problem', settings]]) {
      assert.equal(await page.locator(selector).isVisible(), text !== null, selector);
      if (text !== null) assert.equal(await page.locator(selector).textContent(), text);
    }
    await context.close();
  }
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

const journalStops = (page) => page.$$eval('#journal button', (buttons) => buttons.map((button) => {
  const name = button.getAttribute('aria-label');
  return `remove: ${name.slice(0, name.lastIndexOf(' – '))}`;
}));

test('by keyboard alone every control of a day is reached and works, and no poll takes the focus away', async () => {
  const {page, context, errors} = await openPage(connectedDay(), {clock: true});
  const focus = () => page.evaluate(describeFocus);
  const focused = () => page.evaluateHandle(() => document.activeElement);
  const stillFocused = (handle) => handle.evaluate((node) => node === document.activeElement && node.isConnected);
  const waitForCalls = (count) => page.waitForFunction(async ([wanted, reads]) => {
    const reply = await fetch('/calls').then((response) => response.json());
    return reply.calls.filter((call) => !reads.includes(call.name)).length >= wanted;
  }, [count, READS]);

  // Tab through the whole page, a poll after every third step.
  const stops = [];
  for (let step = 0; step < 80; step++) {
    await page.keyboard.press('Tab');
    const stop = await focus();
    if (stop === stops[0] || stop === 'body') break;
    // Tab steps through the date field's day, month and year: one control.
    if (stop === 'day-picker' && stops[stops.length - 1] === stop) continue;
    stops.push(stop);
    if (step % 3 === 2) {
      const handle = await focused();
      await nextPoll(page);
      assert.equal(await stillFocused(handle), true, `a poll took the focus from ${stop}`);
    }
  }
  assert.deepEqual(stops.slice(0, 13),
                   ['skip-link', 'skip-apps', 'skip-journal', 'record-switch', 'pause-button', 'autostart-switch',
                    'account-button', 'open-button', 'day-prev', 'day-picker', 'week-toggle', 'export-toggle', 'block']);
  const labels = await page.$$eval('#apps li', (rows) => rows.map((row) => row.dataset.label));
  assert.equal(labels.length, 7);
  const removes = await journalStops(page);
  assert.equal(removes.length, 21);
  assert.deepEqual(stops.slice(13), [
    ...labels.flatMap((name) => [`picker: Goal for "${name}"`, `exclude: Don't record "${name}"`]),
    'journal-filter',
    ...removes,
    'include: Bring back "Slack"', 'include: Bring back "zoom"',
  ]);

  // The skip link goes to the lists; a picker steps through the goals, keeps the focus, and links
  // the goal it stands on once Enter is pressed: the steps on the way link nothing.
  while (await focus() !== 'skip-apps') await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  assert.equal(await focus(), 'apps-title');
  await page.keyboard.press('Tab');
  const picker = await focused();
  const [first, second] = labels;
  assert.equal(await focus(), `picker: Goal for "${first}"`);
  await page.keyboard.press('ArrowDown');
  await nextPoll(page);
  await page.keyboard.press('ArrowDown');
  await nextPoll(page);
  assert.equal(await stillFocused(picker), true);
  assert.equal(await picker.evaluate((node) => node.value), 'g2');
  assert.deepEqual(await calls(), []);
  await page.keyboard.press('Enter');
  await waitForCalls(1);
  const firstApp = first.split(' · ').pop();
  const firstRule = first.includes(' · ') ? {kind: 'site', pattern: first.split(' · ')[0]} : {kind: 'app', pattern: firstApp};
  assert.deepEqual(await calls(), [{name: 'set_rule', args: {...firstRule, goal: 'g2'}}]);

  // "Don't record" asks in the row with the focus on Cancel; its own "Don't record" does it, and
  // the focus goes to the same button of the next row.
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  assert.match(await focus(), /^exclude-cancel/);
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Enter');
  await waitForCalls(2);
  const next = labels.slice(1).find((name) => name.split(' · ').pop() !== firstApp);
  await page.waitForFunction((name) => !document.querySelector(`#apps li[data-label="${name}"]`), first);
  assert.equal(await focus(), `exclude: Don't record "${next}"`);
  assert.notEqual(second, undefined);

  // Delete on a journal row puts the focus on Undo, so that Enter twice takes it back; once the
  // undo has lapsed the focus goes on to the next row's Delete; on the last row, to the one before.
  while (!(await focus()).startsWith('remove: ')) await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  let journal = await journalStops(page);
  assert.equal(await focus(), journal[1]);
  await page.keyboard.press('Enter');
  assert.equal(await focus(), 'undo-button');
  assert.equal(await page.locator('#journal li').count(), journal.length - 1);
  await page.keyboard.press('Enter');
  assert.equal(await focus(), journal[1]);
  assert.deepEqual(await journalStops(page), journal);
  await page.keyboard.press('Enter');
  await page.clock.runFor(10000);
  await page.waitForFunction((count) => document.querySelectorAll('#journal li').length === count - 1, journal.length);
  assert.equal(await focus(), journal[2]);
  assert.equal((await calls()).filter((call) => call.name === 'delete_segment').length, 1);
  const handle = await focused();
  await nextPoll(page);
  assert.equal(await stillFocused(handle), true);
  while (!(await focus()).startsWith('include: ')) await page.keyboard.press('Tab');
  await page.keyboard.press('Shift+Tab');
  journal = await journalStops(page);
  assert.equal(await focus(), journal[journal.length - 1]);
  await page.keyboard.press('Enter');
  await page.clock.runFor(10000);
  await page.waitForFunction((count) => document.querySelectorAll('#journal li').length === count - 1, journal.length);
  assert.equal(await focus(), journal[journal.length - 2]);

  // Bring back walks down the excluded list; the last one hands the focus to the applications.
  await page.keyboard.press('Tab');
  const excluded = await page.$$eval('#excluded button', (buttons) => buttons.map((b) => `include: ${b.getAttribute('aria-label')}`));
  assert.equal(excluded.length, 3);
  for (let i = 0; i < excluded.length; i++) {
    assert.equal(await focus(), excluded[i]);
    await page.keyboard.press('Enter');
    await page.waitForFunction((count) => document.querySelectorAll('#excluded li').length === count, excluded.length - i - 1);
  }
  assert.equal(await focus(), 'apps-title');

  // Back up past the day's controls to the switches: Space turns them, and they keep the focus.
  const back = [];
  while (back[back.length - 1] !== 'open-button') {
    await page.keyboard.press('Shift+Tab');
    const stop = await focus();
    if (stop !== back[back.length - 1]) back.push(stop);
  }
  assert.deepEqual(back, ['block', 'export-toggle', 'week-toggle', 'day-picker', 'day-prev', 'open-button']);
  for (const stop of ['account-button', 'autostart-switch']) {
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focus(), stop);
  }
  await page.keyboard.press('Space');
  await page.locator('#autostart-switch[aria-checked="true"]').waitFor();
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focus(), 'pause-button');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Space');
  await page.locator('#record-switch[aria-checked="false"]').waitFor();
  assert.equal(await focus(), 'record-switch');
  const all = await calls();
  assert.deepEqual(all.slice(-2), [{name: 'set_autostart', args: {on: true}}, {name: 'set_recording', args: {on: false}}]);
  assert.deepEqual(all.filter((call) => call.name === 'set_excluded').map((call) => call.args),
                   [{app: firstApp, excluded: true},
                    ...excluded.map((stop) => ({app: {Slack: 'Slack.EXE', zoom: 'zoom'}[stop.match(/"(.*)"/)[1]] || firstApp,
                                                excluded: false}))]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the live region announces the connect steps and the status, each change once', async () => {
  const {page, context} = await openPage({settings: {recording: true, ...DEVICE}}, {clock: true});
  const said = () => page.locator('#announcer p').allTextContents();
  const saysSoon = (expected) => page.waitForFunction(
      (want) => JSON.stringify([...document.querySelectorAll('#announcer p')].map((p) => p.textContent)) === want,
      JSON.stringify(expected));
  const poll = async (fixture) => {
    await post('/fixture', {nowMs: NOW, settings: {recording: true, ...DEVICE}, ...fixture});
    await page.clock.runFor(POLL_MS);
  };
  assert.deepEqual(await said(), [], 'the first view is not announced');

  await page.getByRole('button', {name: 'Connect'}).click();
  await saysSoon(['Confirm in your browser', 'The site should show the same digits. If they match, press Connect there.',
                  'Digits: 4 8 2 1']);
  // The digits are read one by one, before the Cancel button; the large ones, for the eye, come
  // first under the title, above the hint and the buttons.
  const box = await page.locator('#account').ariaSnapshot();
  assert.ok(box.indexOf('Digits: 4 8 2 1') < box.indexOf('button "Cancel"'), box);
  assert.equal(box.includes('4821'), false, box);
  const [digits, hint, cancel] = await Promise.all(
      ['#account-digits', '#account-hint', '#account-button'].map((selector) => page.locator(selector).boundingBox()));
  assert.ok(digits.y + digits.height <= hint.y && hint.y < cancel.y, 'the digits stand above the hint and the buttons');

  await poll({email: 'ann@example.com'});
  await saysSoon(['Connected: ann@example.com',
                  'This computer shows up in your account. You can disconnect it here or on the site.']);
  // A later time of the last sync is shown but not spoken; a failed sync is.
  await poll({email: 'ann@example.com', syncedAtMs: NOW});
  await page.getByText('Records sent at 12:00 PM').waitFor();
  assert.deepEqual(await said(), ['Connected: ann@example.com',
                                  'This computer shows up in your account. You can disconnect it here or on the site.']);
  await poll({email: 'ann@example.com', syncError: 'http 503'});
  await saysSoon(['Connected: ann@example.com', 'Could not send records — will try again in a minute.']);

  await poll({digits: '0042'});
  await saysSoon(['Confirm in your browser', 'The site should show the same digits. If they match, press Connect there.',
                  'Digits: 0 0 4 2']);
  await poll({linkError: 'expired'});
  await saysSoon(['Lumora account', 'The link expired after 10 minutes. Press Connect again.']);

  await page.locator('#pause-button').click();
  await saysSoon(['Paused']);
  await page.locator('#record-switch').click();
  await saysSoon(['Recording off']);
  await context.close();
});

test('controls and regions say what they are and what they act on, in both languages', async () => {
  const cases = [
    {locale: 'en-US', lang: 'en',
     headings: ['Lumora', 'Settings', 'Connected: anna.karenina-vronskaya@correspondence.example-company.com', 'Today', 'Total',
                'The day', 'Apps', 'What was recorded', 'Do not record'],
     total: '4 hours 59 minutes', remove: 'Delete "quillpad", 11:50 AM – 12:00 PM', exclude: 'Don\'t record "gimp"',
     include: 'Bring back "Slack"', hint: 'Lumora sees which app you are working in and whether a video is playing. No screenshots, no keystrokes.',
     recognition: ['Turned on and off on the site: Settings → Activity. One setting for the whole account.',
                   'While on, the names of apps, sites, pages, channels, files and goals go to the site unencrypted. Turned off on the site: Settings → Activity.']},
    {locale: 'ru-RU', lang: 'ru',
     headings: ['Lumora', 'Настройки', 'Подключено: anna.karenina-vronskaya@correspondence.example-company.com', 'Сегодня', 'Итого',
                'День', 'Приложения', 'Что записано', 'Не записывать'],
     total: '4 часа 59 минут', remove: 'Удалить «quillpad», 11:50 – 12:00', exclude: 'Не записывать «gimp»',
     include: 'Вернуть «Slack»', hint: 'Lumora видит, в каком приложении вы работаете, и играет ли видео. Скриншотов нет, нажатия клавиш не записываются.',
     recognition: ['Включается и выключается на сайте: Настройки → Активность. Одна настройка на весь аккаунт.',
                   'Пока включено, названия приложений, сайтов, страниц, каналов, файлов и целей уходят на сайт незашифрованными. Выключается на сайте: Настройки → Активность.']},
  ];
  for (const expected of cases) {
    const {page, context} = await openPage(connectedDay(), {locale: expected.locale});
    assert.deepEqual(await page.getByRole('heading').allTextContents(), expected.headings);
    assert.equal(await page.locator('#total-spoken').textContent(), expected.total);
    assert.equal(await page.locator('#total').getAttribute('aria-hidden'), 'true');
    for (const name of [expected.remove, expected.exclude, expected.include]) {
      assert.equal(await page.getByRole('button', {name, exact: true}).count(), 1, name);
    }
    // Every row button has a name of its own.
    const names = await page.$$eval('.list button', (buttons) => buttons.map((b) => b.getAttribute('aria-label')));
    assert.equal(new Set(names).size, names.length, names.join('\n'));
    // The switch hints are their switches' descriptions.
    assert.equal(await page.locator('#record-switch').evaluate(
        (node) => document.getElementById(node.getAttribute('aria-describedby')).textContent), expected.hint);
    assert.equal(await page.evaluate(() => document.documentElement.lang), expected.lang);
    assert.equal(await page.locator('.tagline').getAttribute('lang'), 'en');
    // What shows a control's state or edge stands out from what is behind it by at least 3:1:
    // the off switch's outline and knob, and the outlines of quiet buttons and pickers.
    const contrasts = await page.evaluate(() => {
      const rgb = (color) => color.match(/[\d.]+/g).slice(0, 3).map(Number);
      const luminance = (color) => {
        const [r, g, b] = rgb(color).map((c) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4));
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      const ratio = (a, b) => (Math.max(luminance(a), luminance(b)) + 0.05) / (Math.min(luminance(a), luminance(b)) + 0.05);
      const style = (selector) => getComputedStyle(document.querySelector(selector));
      const page = style('body').backgroundColor;
      const off = style('#autostart-switch');
      return {
        'off switch outline': ratio(off.borderTopColor, page),
        'off switch knob': ratio(style('#autostart-switch .knob').backgroundColor, off.backgroundColor),
        'quiet button outline': ratio(style('#open-button').borderTopColor, page),
        'picker outline': ratio(style('#apps select').borderTopColor, page),
      };
    });
    for (const [part, ratio] of Object.entries(contrasts)) assert.ok(ratio >= 3, `${part}: ${ratio.toFixed(2)}:1`);
    // Recognition sends names to the site in clear: while it is on, its row says what goes.
    assert.equal(await page.locator('#recognize-hint').textContent(), expected.recognition[0]);
    await context.close();
    const on = await openPage({...connectedDay(), settings: {...connectedDay().settings, recognize: true}},
                              {locale: expected.locale});
    assert.equal(await on.page.locator('#recognize-hint').textContent(), expected.recognition[1]);
    await on.context.close();
  }
});

test('the accessibility tree holds the status, the tagline, the lists as lists and rows read apart', async () => {
  mkdirSync(artifacts, {recursive: true});
  for (const [locale, expected] of [
    ['en-US', {status: 'Recording', row: 'gimp, 10:40 AM – 11:02 AM, 22 minutes'}],
    ['ru-RU', {status: 'Запись идет', row: 'gimp, 10:40 – 11:02, 22 минуты'}],
  ]) {
    const {page, context} = await openPage(connectedDay(), {locale});
    const tree = await page.locator('body').ariaSnapshot();
    writeFileSync(join(artifacts, `accessibility-tree-${locale}.txt`), tree);
    assert.ok(tree.includes(`paragraph: ${expected.status}`), tree);
    assert.ok(tree.includes('paragraph: lumora starts with day one'), tree);
    assert.match(tree, /group "(Recognize by meaning|Распознавать по смыслу)"/);
    assert.equal((tree.match(/- list:?$/gm) || []).length, 3, tree);
    // A journal row reads as its parts, apart, with the duration in words.
    const spoken = await page.locator('#journal li', {hasText: 'gimp'}).first().evaluate((node) => {
      const read = (n) => {
        if (n.nodeType === Node.TEXT_NODE) return n.textContent;
        if (n.getAttribute('aria-hidden') === 'true' || n.tagName === 'BUTTON') return '';
        return [...n.childNodes].map(read).join('');
      };
      return read(node);
    });
    assert.equal(spoken, expected.row);
    await context.close();
  }
  // Not connected, the account's recognition setting is not there at all.
  const {page, context} = await openPage({});
  assert.equal(await page.locator('#recognize-setting').isHidden(), true);
  await context.close();
});

test('axe finds nothing in any state, in both languages, at both sizes', async () => {
  const states = {
    empty: {},
    day: {settings: {recording: true, ...DEVICE}, ...dayOf20()},
    connected: connectedDay(),
    pending: {digits: '0042'},
    paused: {settings: {recording: true, ...DEVICE, pausedUntilMs: NOW + 30 * MIN}, ...dayOf20(), current: undefined},
  };
  const found = [];
  for (const [state, fixture] of Object.entries(states)) {
    for (const locale of ['en-US', 'ru-RU']) {
      for (const [width, height] of [[1040, 760], [380, 480]]) {
        const {page, context} = await openPage(fixture, {locale, width, height});
        await page.evaluate(axeSource);
        const violations = await page.evaluate(async () => {
          const result = await window.axe.run(document, {resultTypes: ['violations']});
          return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
        });
        for (const violation of violations) found.push(`${state} ${locale} ${width}x${height} ${violation}`);
        await context.close();
      }
    }
  }
  assert.deepEqual(found, []);
});

test('both layouts: names keep their room, clocks stay whole, nothing overlaps, columns scroll apart', async () => {
  const fixture = connectedDay();
  fixture.settings.recognize = true;  // the settings' texts at their longest
  fixture.segments.push(segment(NOW - 30 * MIN, 25 * MIN, 'telegram-desktop'),
                        segment(NOW - 8 * HOUR, 3 * MIN, 'chromium', {site: 'docs.google.com', page: 'Quarterly plan'}));
  for (const locale of ['en-US', 'ru-RU']) {
    for (const [width, height] of [[1040, 760], [380, 480]]) {
      const {page, context} = await openPage(fixture, {locale, width, height});
      const size = `${locale} ${width}x${height}`;
      // Recording is one click away at every width: the switch and the pause are in view at once.
      for (const control of ['#record-switch', '#pause-button']) {
        const where = await page.locator(control).boundingBox();
        assert.ok(where && where.y + where.height <= height, `${size} ${control}`);
      }
      if (width < 900) {
        // One column: the other settings fold behind a toggle until it opens them.
        assert.equal(await page.locator('#autostart-switch').isVisible(), false, size);
        assert.deepEqual(await page.evaluate(layoutFaults), [], size);
        const folded = (await page.locator('#apps-title').boundingBox()).y;
        await page.locator('#settings-toggle').focus();
        await page.keyboard.press('Enter');
        assert.equal(await page.locator('#settings-toggle').getAttribute('aria-expanded'), 'true');
        assert.equal(await page.locator('#autostart-switch').isVisible(), true, size);
        assert.ok((await page.locator('#apps-title').boundingBox()).y > folded + 100, size);
      } else {
        assert.equal(await page.locator('#settings-toggle').isVisible(), false, size);
        // Two columns that scroll on their own: the page stays put while the lists scroll.
        const lists = page.locator('.lists');
        assert.equal(await page.evaluate(() => document.scrollingElement.scrollHeight <= window.innerHeight), true, size);
        const side = await page.locator('.side h1').boundingBox();
        await lists.evaluate((node) => { node.scrollTop = 400; });
        assert.ok(await lists.evaluate((node) => node.scrollTop) > 0, size);
        assert.deepEqual(await page.locator('.side h1').boundingBox(), side, size);
        await lists.evaluate((node) => { node.scrollTop = 0; });
      }
      assert.deepEqual(await page.evaluate(layoutFaults), [], size);
      await page.screenshot({path: join(artifacts, `layout-${locale}-${width}x${height}.png`), fullPage: true});
      // The question of "Don't record" in the widest row of the list stays inside it.
      await page.locator('#apps li[data-label="stackoverflow.com · firefox-esr"] button.exclude').click();
      assert.deepEqual(await page.evaluate(layoutFaults), [], `${size} asking`);
      await context.close();
    }
  }
});

test('"Don\'t record" asks in the row, one question at a time, naming the application and its time', async () => {
  const fixture = {
    settings: {recording: true, ...DEVICE},
    segments: [segment(NOW - 3 * HOUR, 30 * MIN, 'code'),
               segment(NOW - 2 * HOUR, 40 * MIN, 'chromium', {site: 'stackoverflow.com'}),
               segment(NOW - HOUR, 20 * MIN, 'chromium', {site: 'github.com'}),
               segment(NOW - 30 * MIN, 5 * MIN, 'chromium')],
    appNames: {chromium: 'Chromium Web Browser'},
  };
  const {page, context} = await openPage(fixture, {clock: true});
  const row = (name) => page.locator(`#apps li[data-label="${name}"]`);
  const site = row('stackoverflow.com · Chromium Web Browser');
  const code = row('code');
  const question = 'Stop recording Chromium Web Browser, all sites, and delete 1 h 5 min?';

  // The question names the browser as the row does, and all of its time today, not only the site's.
  await site.locator('button.exclude').click();
  const ask = site.getByRole('group', {name: question});
  assert.equal(await ask.count(), 1);
  assert.deepEqual(await ask.getByRole('button').allTextContents(), ["Don't record", 'Cancel']);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Cancel');
  // It stays while the focus is in it, polls and time-outs notwithstanding.
  await page.clock.runFor(3 * 10000);
  assert.equal(await ask.count(), 1);
  // A second question closes the first.
  await code.locator('button.exclude').click();
  assert.equal(await page.locator('.ask').count(), 1);
  assert.equal(await code.locator('.ask-text').textContent(), 'Stop recording code and delete 30 min?');
  // Escape leaves it, back on the row's button; nothing was done.
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.ask').count(), 0);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Don\'t record "code"');
  // Left alone with the focus elsewhere, a question goes by itself.
  await code.locator('button.exclude').click();
  await page.locator('#open-button').focus();
  await page.clock.runFor(10000);
  assert.equal(await page.locator('.ask').count(), 0);
  assert.deepEqual(await calls(), []);

  await site.locator('button.exclude').click();
  await site.locator('.ask').getByRole('button', {name: "Don't record"}).click();
  await page.waitForFunction(() => document.querySelectorAll('#apps li').length === 1);
  assert.deepEqual(await calls(), [{name: 'set_excluded', args: {app: 'chromium', excluded: true}}]);
  assert.deepEqual(await texts(page, '#excluded .name'), ['Chromium Web Browser']);
  await context.close();

  const russian = await openPage(fixture, {locale: 'ru-RU'});
  const github = russian.page.locator('#apps li[data-label="github.com · Chromium Web Browser"]');
  await github.locator('button.exclude').click();
  assert.equal(await github.locator('.ask-text').textContent(),
               'Не записывать Chromium Web Browser со всеми сайтами и удалить 1 ч 5 мин?');
  assert.deepEqual(await github.locator('.ask button').allTextContents(), ['Не записывать', 'Отмена']);
  await russian.context.close();
});

test('Delete waits ten seconds for its undo and tells what happens to the segment in progress', async () => {
  const {page, context} = await openPage({settings: {recording: true, ...DEVICE}, ...dayOf20()}, {clock: true});
  const said = () => page.locator('#announcer p').allTextContents();
  const deletes = async () => (await calls()).filter((call) => call.name === 'delete_segment').map((call) => call.args.id);
  const total = await page.locator('#total-spoken').textContent();
  const live = page.locator('#journal li.live');
  await live.getByRole('button').click();
  const text = 'Deleted "quillpad" up to now. Recording goes on in a new row.';
  assert.equal(await page.locator('#undo-text').textContent(), text);
  assert.deepEqual(await said(), [text]);
  assert.equal(await live.count(), 0);
  assert.notEqual(await page.locator('#total-spoken').textContent(), total);
  // Polls do not bring it back while the undo waits, and Undo brings it back as it was.
  await page.clock.runFor(POLL_MS);
  await page.waitForFunction(async () => (await fetch('/calls').then((r) => r.json())).calls.length >= 2);
  assert.equal(await live.count(), 0);
  await page.keyboard.press('Control+z');
  assert.equal(await live.count(), 1);
  assert.equal(await page.locator('#undo-bar').isHidden(), true);
  assert.equal(await page.locator('#total-spoken').textContent(), total);

  // A second Delete carries out the first at once; the second lapses after ten seconds.
  const rows = page.locator('#journal li:not(.live)');
  const [first, second] = await rows.evaluateAll((nodes) => nodes.slice(0, 2).map((node) => node.querySelector('button').getAttribute('aria-label')));
  await page.getByRole('button', {name: first, exact: true}).click();
  await page.getByRole('button', {name: second, exact: true}).click();
  await page.waitForFunction(async () => (await fetch('/calls').then((r) => r.json())).calls.some((c) => c.name === 'delete_segment'));
  assert.equal((await deletes()).length, 1);
  await page.clock.runFor(9000);
  assert.equal((await deletes()).length, 1);
  await page.clock.runFor(1100);
  await page.waitForFunction(async () => (await fetch('/calls').then((r) => r.json())).calls.filter((c) => c.name === 'delete_segment').length === 2);
  assert.equal(await page.locator('#undo-bar').isHidden(), true);
  assert.equal(await page.getByRole('button', {name: second, exact: true}).count(), 0);
  await context.close();
});

test('a poll redraws only what changed', async () => {
  const {page, context} = await openPage({settings: {recording: true, ...DEVICE}, ...dayOf20()}, {clock: true});
  await page.evaluate(() => {
    window.changed = [];
    new MutationObserver((records) => {
      for (const record of records) {
        const node = record.target.nodeType === Node.ELEMENT_NODE ? record.target : record.target.parentElement;
        const row = node.closest('li');
        window.changed.push(row ? `row ${row.dataset.label || row.querySelector('.main').textContent}` : node.id || node.className);
      }
    }).observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
  });
  // Twenty seconds on: the live segment grows, but no minute shown changes, so nothing is drawn.
  await post('/now', NOW + 20000);
  await page.clock.runFor(POLL_MS);
  await page.waitForFunction(async () => (await fetch('/calls').then((r) => r.json())).calls.length >= 2);
  await page.waitForTimeout(300);
  assert.deepEqual(await page.evaluate(() => window.changed), []);
  // A minute on: the live rows, the bars and the total change, and nothing else.
  await nextPoll(page);
  const changed = new Set(await page.evaluate(() => window.changed));
  assert.ok(changed.has('row quillpad'), [...changed].join(', '));
  // The timeline moves its live block and the mark of now, and nothing else.
  const drawnParts = ['total', 'total-spoken', 'number', 'unit', 'timeline-cursor', 'timeline-now'];
  assert.deepEqual([...changed].filter((what) => !what.startsWith('row ') && !drawnParts.includes(what)), []);
  const journalRows = [...changed].filter((what) => what.startsWith('row ') && what !== 'row quillpad');
  const labels = await page.$$eval('#apps li', (rows) => rows.map((row) => `row ${row.dataset.label}`));
  assert.deepEqual(journalRows.filter((what) => !labels.includes(what)), [], 'only the live row of the journal changes');
  await context.close();
});

test('a poll draws the minutes that move on, each when its own turns over', async () => {
  // The total, the application's row and the live row turn over at seconds of their own: from
  // 11:59:30, 5 min 50 s of gimp and 5 min 30 s of code are stored, and code has been in
  // progress since 11:58:50 on another page, so it has a journal row of its own.
  const {page, context} = await openPage({
    nowMs: NOW - 30000,
    settings: {recording: true, ...DEVICE},
    segments: [segment(NOW - 20 * MIN, 5 * MIN + 50000, 'gimp'),
               segment(NOW - 10 * MIN, 5 * MIN + 30000, 'code', {page: 'notes.md'})],
    current: segment(NOW - 70000, 40000, 'code'),
  }, {clock: true});
  const shownAre = (text) => [document.getElementById('total-spoken').textContent,
    document.querySelector('#apps li[data-label="code"] .time').textContent,
    document.querySelector('#journal li.live .time').textContent].join(' | ') === text;
  assert.equal(await page.evaluate(shownAre, '12 minutes | 6 min | < 1 min'), true);
  // A poll each time one of them turns over: the others stay as they were.
  for (const [seconds, expected] of [[0, '12 minutes | 6 min | 1 min'], [25, '12 minutes | 7 min | 1 min'],
                                     [40, '13 minutes | 7 min | 1 min'], [55, '13 minutes | 7 min | 2 min']]) {
    await post('/now', NOW + seconds * 1000);
    await page.clock.runFor(POLL_MS);
    await page.waitForFunction(shownAre, expected, {timeout: 5000});
  }
  await context.close();
});

// ---- Looking back: the timeline, past days, the week, export, the journal's runs and filter ----

const DAY_START = Date.UTC(2025, 2, 1, 4);  // today's day begins at 04:00 (the default hour)
const YESTERDAY = Date.UTC(2025, 1, 28, 9);

// Yesterday: a run of three segments of one page, then two others; today: a gap between two
// segments of code and a live one of gimp.
const lookingBack = () => ({
  settings: {recording: true, ...DEVICE},
  segments: [
    segment(YESTERDAY, 10 * MIN, 'soffice.bin', {page: 'Report, draft 3'}),
    segment(YESTERDAY + 11 * MIN, 10 * MIN, 'soffice.bin', {page: 'Report, draft 3'}),
    segment(YESTERDAY + 22 * MIN, 10 * MIN, 'soffice.bin', {page: 'Report, draft 3'}),
    segment(YESTERDAY + HOUR, 30 * MIN, 'firefox-esr', {site: 'ru.wikipedia.org', page: 'Москва — Википедия'}),
    segment(YESTERDAY + 2 * HOUR, 20 * MIN, 'code'),
    segment(DAY_START + 4 * HOUR, HOUR, 'code'),                       // 08:00–09:00
    segment(DAY_START + 6 * HOUR, 30 * MIN, 'code', {page: 'notes.md'}),  // 10:00–10:30, after a gap
  ],
  current: segment(NOW - 20 * MIN, 20 * MIN, 'gimp'),
});

const axeViolations = async (page) => {
  await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, {resultTypes: ['violations']});
    return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
};

test('the timeline puts each segment at its place in the day, by colour of application, and leads to its row', async () => {
  const {page, context, errors} = await openPage(lookingBack());
  const cursor = page.locator('#timeline-cursor');
  const named = () => page.evaluate(() => document.activeElement.getAttribute('aria-label'));
  // One stop for Tab, on the latest block until another is chosen.
  assert.equal(await cursor.getAttribute('aria-label'), 'gimp, 11:40 AM – 12:00 PM, 20 min');
  // The blocks as the button walks them: where it stands, in percent of the bar's inner width,
  // what it is called, and the colour painted under its middle.
  const here = () => cursor.evaluate((node) => {
    const bar = node.parentElement;
    const canvas = document.getElementById('timeline-canvas');
    const box = node.getBoundingClientRect();
    const inner = bar.getBoundingClientRect().left + bar.clientLeft;
    const share = (px) => Math.round((px / bar.clientWidth) * 1000) / 10;
    const ratio = canvas.width / canvas.clientWidth;
    const pixel = canvas.getContext('2d').getImageData(Math.floor((box.left - inner + box.width / 2) * ratio),
                                                       Math.floor(canvas.height / 2), 1, 1).data;
    return {left: share(box.left - inner), width: share(box.width), colour: [...pixel].join(),
      name: node.getAttribute('aria-label'), middle: box.left + box.width / 2, y: box.top + box.height / 2};
  });
  await cursor.focus();
  await page.keyboard.press('Home');
  const blocks = [await here()];
  for (let i = 0; i < 3; i++) {
    await page.keyboard.press('ArrowRight');  // past the last, it stays there
    blocks.push(await here());
  }
  assert.deepEqual(blocks[3], blocks[2]);
  blocks.pop();
  // In time order, each at its share of the 24 hours from 04:00; the gap between them stays empty.
  assert.deepEqual(blocks.map((block) => [block.left, block.width]), [[16.7, 4.1], [25, 2.1], [31.9, 1.4]]);
  assert.deepEqual(blocks.map((block) => block.name), [
    'code, 8:00 AM – 9:00 AM, 1 h', 'notes.md · code, 10:00 AM – 10:30 AM, 30 min', 'gimp, 11:40 AM – 12:00 PM, 20 min',
  ]);
  assert.equal(blocks[0].colour, blocks[1].colour, 'one application, one colour');
  assert.notEqual(blocks[0].colour, blocks[2].colour);
  assert.ok(blocks.every((block) => block.colour.endsWith(',255')), 'each block is painted');
  const gap = await page.evaluate(() => {
    const canvas = document.getElementById('timeline-canvas');
    return canvas.getContext('2d').getImageData(Math.floor(canvas.width * 0.23), Math.floor(canvas.height / 2), 1, 1).data[3];
  });
  assert.equal(gap, 0, 'nothing is painted between 09:00 and 10:00');
  assert.equal(await page.locator('#timeline-now').evaluate((node) => node.style.left), '33.3%');
  assert.deepEqual(await texts(page, '#timeline-hours .tick'),
                   ['4 AM', '7 AM', '10 AM', '1 PM', '4 PM', '7 PM', '10 PM', '1 AM', '4 AM']);
  assert.equal(await cursor.evaluate((node) => node.getAttribute('aria-describedby')), 'timeline-hint');

  // The arrow keys walk the blocks; the one in hand shows its label, times and length.
  await page.keyboard.press('ArrowLeft');
  assert.equal(await named(), blocks[1].name);
  assert.equal(await page.locator('#timeline-tip').textContent(), blocks[1].name);
  assert.equal(await page.locator('#timeline-tip').isVisible(), true);
  await page.keyboard.press('Home');
  assert.equal(await named(), blocks[0].name);
  await page.keyboard.press('ArrowLeft');  // stays at the first
  assert.equal(await named(), blocks[0].name);
  await page.keyboard.press('End');
  assert.equal(await named(), blocks[2].name);
  // Enter (a click) brings the journal's row of the block into view and marks it.
  await page.keyboard.press('Home');
  await page.keyboard.press('Enter');
  const sought = page.locator('#journal li.sought');
  assert.equal(await sought.locator('.main').textContent(), 'code');
  assert.equal(await sought.locator('.range').textContent(), '8:00 AM – 9:00 AM');
  assert.equal(await page.locator('#journal li.sought').count(), 1);

  // The pointer over a block shows what it is; over the gap, nothing; a click leads to the row of
  // the block under it, and the keyboard goes on from there.
  await cursor.blur();
  await page.mouse.move(blocks[1].middle, blocks[1].y);
  assert.equal(await page.locator('#timeline-tip').textContent(), blocks[1].name);
  assert.equal(await page.locator('#timeline-hover').isVisible(), true);
  await page.mouse.move((blocks[0].middle + blocks[1].middle) / 2, blocks[1].y);
  assert.equal(await page.locator('#timeline-tip').isVisible(), false);
  await page.mouse.click(blocks[2].middle, blocks[2].y);
  await page.waitForFunction(() => document.querySelector('#journal li.sought .main')?.textContent === 'gimp');
  assert.equal(await named(), blocks[2].name);
  await page.keyboard.press('ArrowLeft');
  assert.equal(await named(), blocks[1].name);
  await page.mouse.move(0, 0);
  assert.equal(await page.locator('#timeline-hover').isVisible(), false);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a past day is shown from its own view, read only but for Delete, and today comes back', async () => {
  const {page, context, errors} = await openPage(lookingBack(), {clock: true});
  await page.locator('#day-prev').click();
  await page.waitForFunction(() => document.getElementById('day-title').textContent === 'Yesterday');
  assert.equal(await page.locator('#total-hint').textContent(), 'yesterday on this computer');
  assert.equal(await page.locator('#total-spoken').textContent(), '1 hour 20 minutes');
  assert.deepEqual(await texts(page, '#journal .main'), ['code', 'Москва — Википедия', 'Report, draft 3']);
  assert.equal(await page.locator('#journal .tag').count(), 0, 'no live row on a past day');
  assert.equal(await page.locator('#apps button.exclude:visible').count(), 0, 'nothing to exclude on a past day');
  assert.equal(await page.locator('#day-next').isDisabled(), false);
  assert.equal(await page.locator('#day-today').isVisible(), true);
  assert.equal(await page.locator('#day-picker').inputValue(), '2025-02-28');
  assert.equal(await page.locator('#timeline-now').isVisible(), false);
  assert.deepEqual(await axeViolations(page), []);

  // Polls go on, and leave the past day on show.
  const polls = async () => (await (await fetch(base + '/calls')).json()).calls.filter((call) => call.name === 'poll_state').length;
  const before = await polls();
  await page.clock.runFor(POLL_MS);
  while (await polls() === before) await page.waitForTimeout(20);
  assert.deepEqual(await texts(page, '#journal .main'), ['code', 'Москва — Википедия', 'Report, draft 3']);

  // Delete on a past day's row takes it out at once and deletes that day's segment once its undo
  // has lapsed.
  await page.locator('#journal li', {hasText: 'code'}).getByRole('button').click();
  assert.equal(await page.locator('#journal li').count(), 2);
  assert.equal(await page.locator('#total-spoken').textContent(), '1 hour 0 minutes');
  assert.deepEqual(await calls(), []);
  await page.clock.runFor(10000);
  await page.waitForFunction(async () => (await fetch('/calls').then((r) => r.json())).calls.some((c) => c.name === 'delete_segments'));
  assert.deepEqual(await calls(), [{name: 'delete_segments', args: {date: '2025-02-28', ids: [`1a2b3c4d-${YESTERDAY + 2 * HOUR}`]}}]);
  await page.waitForFunction(() => document.getElementById('undo-bar').hidden);
  assert.equal(await page.locator('#journal li').count(), 2);

  // The date picker goes to any day; one with nothing on this computer says so plainly.
  await page.locator('#day-picker').fill('2024-06-01');
  await page.waitForFunction(() => document.getElementById('journal-empty').textContent !== '');
  assert.equal(await page.locator('#journal-empty').textContent(), 'Nothing was recorded on this computer that day.');
  assert.equal(await page.locator('#apps-empty').textContent(), 'Nothing was recorded on this computer that day.');
  assert.equal(await page.locator('#timeline-cursor').isVisible(), false);
  assert.match(await page.locator('#day-title').textContent(), /Saturday, June 1/);
  assert.equal(await page.locator('#total-hint').textContent(), 'Saturday, June 1 on this computer');

  // Today returns with its live segment, and the focus goes to the day's title.
  await page.locator('#day-today').click();
  await page.waitForFunction(() => document.getElementById('day-title').textContent === 'Today');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'day-title');
  assert.equal(await page.locator('#journal .tag').textContent(), 'now');
  assert.equal(await page.locator('#day-next').isDisabled(), true);
  assert.equal(await page.locator('#total-hint').textContent(), 'today on this computer');
  assert.deepEqual(errors, []);
  await context.close();
});

test('the journal merges runs of one page with their count, deletes each of a run after saying how many, and filters', async () => {
  const {page, context, errors} = await openPage(lookingBack(), {clock: true});
  await page.locator('#day-prev').click();
  await page.waitForFunction(() => document.querySelectorAll('#journal li').length === 3);
  const run = page.locator('#journal li', {hasText: 'Report, draft 3'});
  assert.equal(await run.locator('.count').textContent(), '× 3');
  assert.equal(await run.locator('.count').getAttribute('aria-label'), '3 segments');
  assert.equal(await run.locator('.range').textContent(), ' · 9:00 AM – 9:32 AM');
  assert.equal(await run.locator('.time').textContent(), '30 min');
  // The whole name is there on hover, and the row lets it wrap while it has the focus.
  assert.equal(await run.locator('.journal-text').getAttribute('title'), 'Report, draft 3\nsoffice.bin');
  const remove = run.getByRole('button');
  assert.equal(await remove.getAttribute('aria-label'), 'Delete 3 segments of "Report, draft 3", 9:00 AM – 9:32 AM');

  // Delete says how many segments go; Undo brings the row back whole; once the undo has lapsed
  // each of them is deleted.
  await remove.click();
  const said = 'Deleted 3 segments of "Report, draft 3", 9:00 AM – 9:32 AM';
  assert.equal(await page.locator('#undo-text').textContent(), said);
  assert.deepEqual(await page.locator('#announcer p').allTextContents(), [said]);
  assert.equal(await page.locator('#journal li').count(), 2);
  await page.keyboard.press('Enter');  // the focus is on Undo
  assert.equal(await page.locator('#journal li').count(), 3);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), await remove.getAttribute('aria-label'));
  assert.deepEqual(await calls(), []);
  await remove.click();
  await page.clock.runFor(10000);
  await page.waitForFunction(async () => (await fetch('/calls').then((r) => r.json())).calls.some((c) => c.name === 'delete_segments'));
  const ids = [0, 11, 22].map((minutes) => `1a2b3c4d-${YESTERDAY + minutes * MIN}`);
  assert.deepEqual(await calls(), [{name: 'delete_segments', args: {date: '2025-02-28', ids: ids.reverse()}}]);
  await page.waitForFunction(() => document.querySelectorAll('#journal li').length === 2);

  // Ctrl+F goes to the filter; words match the site, the application and the page in any case.
  await page.keyboard.press('Control+f');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'journal-filter');
  await page.keyboard.type('WIKIPEDIA');
  assert.deepEqual(await texts(page, '#journal .main'), ['Москва — Википедия']);
  await page.locator('#journal-filter').fill('москва firefox');
  assert.deepEqual(await texts(page, '#journal .main'), ['Москва — Википедия']);
  await page.locator('#journal-filter').fill('nothing like it');
  assert.equal(await page.locator('#journal-empty').textContent(), 'Nothing matches the filter.');
  assert.deepEqual(await axeViolations(page), []);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#journal-filter').inputValue(), '');
  assert.equal(await page.locator('#journal li').count(), 2);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a long journal makes its rows a hundred at a time, as it is scrolled, asked or led to', async () => {
  // 250 one-minute segments from 04:00, code and gimp by turns, so that no two merge.
  const segments = [];
  for (let i = 0; i < 250; i++) segments.push(segment(DAY_START + i * 90000, MIN, i % 2 ? 'gimp' : 'code'));
  const {page, context, errors} = await openPage({settings: {recording: true, ...DEVICE}, segments});
  const rows = () => page.locator('#journal li').count();
  const more = page.locator('#journal-more');
  assert.equal(await rows(), 100);
  assert.equal(await more.textContent(), 'Show more (150 left)');
  // The timeline holds every block: the button walks from the first to the last.
  const cursor = page.locator('#timeline-cursor');
  await cursor.focus();
  await page.keyboard.press('Home');
  assert.equal(await cursor.getAttribute('aria-label'), 'code, 4:00 AM – 4:01 AM, 1 min');
  await page.keyboard.press('End');
  assert.equal(await cursor.getAttribute('aria-label'), 'gimp, 10:13 AM – 10:14 AM, 1 min');
  await page.keyboard.press('PageUp');
  assert.equal(await cursor.getAttribute('aria-label'), 'gimp, 9:58 AM – 9:59 AM, 1 min');
  assert.deepEqual(await axeViolations(page), []);

  // Scrolled near the end, the next hundred come.
  await more.scrollIntoViewIfNeeded();
  await page.waitForFunction(() => document.querySelectorAll('#journal li').length === 200);
  assert.equal(await more.textContent(), 'Show more (50 left)');

  // The first block of the day leads to its row, which is made for it.
  await cursor.focus();
  await page.keyboard.press('Home');
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('#journal li.sought .range').textContent(), '4:00 AM – 4:01 AM');
  assert.equal(await rows(), 250);
  assert.equal(await more.isVisible(), false);

  // A filter starts from the top again; the button goes on to the first of the new rows.
  await page.locator('#journal-filter').fill('gimp');
  assert.equal(await rows(), 100);
  assert.equal(await more.textContent(), 'Show more (25 left)');
  await page.locator('#journal-filter').focus();
  await more.click();
  assert.equal(await rows(), 125);
  assert.equal(await page.evaluate(() => [...document.querySelectorAll('#journal li')].indexOf(document.activeElement.closest('li'))), 100);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the week shows seven days with their totals and top applications, and each bar leads to its day', async () => {
  const {page, context, errors} = await openPage(lookingBack());
  await page.locator('#week-toggle').click();
  await page.waitForFunction(() => document.querySelectorAll('.week-bar').length === 7);
  assert.equal(await page.locator('#week-toggle').getAttribute('aria-pressed'), 'true');
  const bars = await page.$$eval('.week-bar', (nodes) => nodes.map((node) => node.querySelector('.week-fill').style.height));
  assert.deepEqual(bars, ['0%', '0%', '0%', '0%', '0%', '72.7273%', '100%']);
  const names = await page.locator('.week-bar').evaluateAll((nodes) => nodes.map((node) => node.querySelector('.visually-hidden').textContent));
  assert.deepEqual(names.slice(4), ['Thursday, February 27: nothing recorded', 'Yesterday: 1 h 20 min', 'Today: 1 h 50 min']);
  assert.deepEqual((await texts(page, '.week-time')).slice(4), ['–', '1.3 h', '1.8 h']);
  for (const name of ['Yesterday: 1 h 20 min', 'Today: 1 h 50 min', 'Sunday, February 23: nothing recorded']) {
    assert.equal(await page.getByRole('button', {name, exact: true}).count(), 1, name);
  }
  assert.equal(await page.locator('.week-bar[aria-current="date"]').getAttribute('data-date'), '2025-03-01');
  // Equal times keep the order of the applications' names.
  assert.deepEqual(await texts(page, '#week-apps .name'), ['code', 'firefox-esr', 'soffice.bin', 'gimp']);
  assert.deepEqual(await texts(page, '#week-apps .time'), ['1 h 50 min', '30 min', '30 min', '20 min']);
  assert.deepEqual(await axeViolations(page), []);
  // A bar is a button to its day.
  await page.locator('.week-bar').nth(5).focus();
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('day-title').textContent === 'Yesterday');
  assert.equal(await page.locator('.week-bar[aria-current="date"]').getAttribute('data-date'), '2025-02-28');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.date), '2025-02-28');
  assert.deepEqual(errors, []);
  await context.close();
});

test('export saves the day or a range as CSV or JSON where the system dialog says, and tells where', async () => {
  const file = join(work, 'export.csv');
  const {page, context, errors} = await openPage({...lookingBack(), savePath: file});
  await page.locator('#export-toggle').click();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'export-range');
  assert.deepEqual(await axeViolations(page), []);
  await page.locator('#export-range').selectOption('week');
  await page.locator('#export-save').click();
  await page.waitForFunction(() => document.getElementById('export-result').textContent !== '');
  assert.equal(await page.locator('#export-result').textContent(), `Saved 8 rows to ${file}`);
  assert.deepEqual(await calls(), [{name: 'export_segments', args: {from: '2025-02-23', to: '2025-03-01', format: 'csv',
                                                                    title: 'Save Lumora records'}}]);
  const lines = readFileSync(file, 'utf8').split('\r\n');
  assert.equal(lines[0], '\ufeffdate,start,end,seconds,app,site,page,channel,goal');
  assert.equal(lines[1], '2025-02-28,2025-02-28T09:00:00+00:00,2025-02-28T09:10:00+00:00,600,soffice.bin,,"Report, draft 3",,');
  const dialogs = (await (await fetch(base + '/calls')).json()).saveDialogs;
  assert.deepEqual(dialogs, [{title: 'Save Lumora records', name: 'lumora-2025-02-23-2025-03-01.csv'}]);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'export-save');
  assert.deepEqual(errors, []);
  await context.close();
});

test('axe finds nothing in the new states in Russian and at the narrow size either', async () => {
  const found = [];
  for (const locale of ['en-US', 'ru-RU']) {
    for (const [width, height] of [[1040, 760], [380, 480]]) {
      const {page, context} = await openPage(lookingBack(), {locale, width, height});
      await page.locator('#timeline-cursor').focus();
      for (const violation of await axeViolations(page)) found.push(`${locale} ${width}x${height} timeline ${violation}`);
      await page.locator('#week-toggle').click();
      await page.locator('#export-toggle').click();
      await page.locator('#day-prev').click();
      await page.waitForFunction(() => document.querySelectorAll('.week-bar').length === 7 &&
                                       document.getElementById('day-today').hidden === false);
      await page.locator('#journal-filter').fill('report');
      for (const violation of await axeViolations(page)) found.push(`${locale} ${width}x${height} past ${violation}`);
      assert.deepEqual(await page.evaluate(layoutFaults), [], `${locale} ${width}x${height}`);
      await context.close();
    }
  }
  assert.deepEqual(found, []);
});
