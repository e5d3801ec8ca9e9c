// What the window page costs while it is open: the share of one core used by the web process and
// by the program over a span with recording on (a stand-in application in front, so the live
// segment grows with every poll) and over one with recording off, on an ordinary day of 20
// segments; then, on a day of 2000 segments, the same span and the web process's memory before
// and after as many polls as an hour brings (drawn back to back), and optionally over real minutes;
// last, how long a past day of 2000 segments takes to come and be drawn when the user goes to it.
//
// Usage: node bench/page_cost.mjs [--build DIR] [--seconds 60] [--polls 1800] [--minutes 0] [--long 1]
// (--long 0 leaves out the day of 2000 segments).
// The real program runs under WebKitWebDriver on a private X server and session bus, as the
// end-to-end tests run it; everything it starts is stopped by its id at the end.
import {spawn} from 'node:child_process';
import {copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import net from 'node:net';
import {tmpdir} from 'node:os';
import {dirname, join, resolve} from 'node:path';
import {fileURLToPath} from 'node:url';

const top = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const options = {build: join(top, 'build'), seconds: 60, polls: 1800, minutes: 0, long: 1};
for (let i = 2; i < process.argv.length; i += 2) {
  const name = process.argv[i].replace(/^--/, '');
  if (!(name in options)) throw new Error(`unknown option ${process.argv[i]}`);
  options[name] = name === 'build' ? resolve(process.argv[i + 1]) : Number(process.argv[i + 1]);
}
const exe = join(options.build, 'lumora');
const watcherExe = join(options.build, 'tests/support/sni_stand_in_watcher');
const windowClient = join(options.build, 'tests/support/x_window_client');
const hz = 100;  // USER_HZ, the unit of the times in /proc/<pid>/stat on Linux
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const work = mkdtempSync(join(tmpdir(), 'lumora-page-cost-'));
const started = [];

function start(argv, env, stdio = ['ignore', 'pipe', 'ignore']) {
  const child = spawn(argv[0], argv.slice(1), {env: {...process.env, ...env}, stdio});
  started.push(child);
  return child;
}

function firstLine(stream) {
  return new Promise((done, fail) => {
    let text = '';
    stream.on('data', (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end >= 0) done(text.slice(0, end));
    });
    stream.on('end', () => fail(new Error('stream ended before a line')));
  });
}

// Every process below `root`, read from /proc.
function descendants(root) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(name));
    } catch {
      // The process ended while the table was read.
    }
  }
  const found = [];
  const pending = [root];
  while (pending.length > 0) {
    for (const child of children.get(pending.pop()) || []) {
      found.push(child);
      pending.push(child);
    }
  }
  return found;
}

const commandOf = (pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
function ticksOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);  // utime + stime
}
function memoryOf(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (name) => Number((status.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm')) || [0, 0])[1]);
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const pss = Number((rollup.match(/^Pss:\s+(\d+)/m) || [0, 0])[1]);
  return {rss: kb('VmRSS'), anon: kb('RssAnon'), pss};
}

// Xlib's XResetScreenSaver on the wire: the X server then counts the user as active, so the
// collector keeps extending the live segment as it does while someone works.
async function keepUserActive(display, signal) {
  const socket = net.createConnection(`/tmp/.X11-unix/X${display}`);
  await new Promise((done, fail) => socket.once('connect', done).once('error', fail));
  const setup = Buffer.alloc(12);
  setup.write('l', 0);
  setup.writeUInt16LE(11, 2);
  socket.write(setup);
  await new Promise((done) => socket.once('data', done));
  while (!signal.stopped) {
    const request = Buffer.alloc(4);
    request.writeUInt8(115, 0);  // ForceScreenSaver
    request.writeUInt8(0, 1);    // Reset
    request.writeUInt16LE(1, 2);
    socket.write(request);
    await sleep(5000);
  }
  socket.destroy();
}

class Driver {
  constructor(port) {
    this.base = `http://127.0.0.1:${port}`;
  }
  async call(method, path, body) {
    const response = await fetch(this.base + path, {
      method, headers: {'Content-Type': 'application/json'}, body: body === undefined ? undefined : JSON.stringify(body),
    });
    const reply = await response.json();
    if (reply.value && reply.value.error) throw new Error(`${path}: ${reply.value.error} ${reply.value.message}`);
    return reply.value;
  }
  async open() {
    const value = await this.call('POST', '/session', {capabilities: {alwaysMatch: {
      browserName: 'Lumora', 'webkitgtk:browserOptions': {binary: exe, args: ['--automation']}}}});
    this.session = `/session/${value.sessionId}`;
    await this.call('POST', `${this.session}/timeouts`, {script: 3600000});
  }
  async close() {
    if (this.session) await this.call('DELETE', this.session).catch(() => {});
    this.session = null;
  }
  run(script, args = []) {
    return this.call('POST', `${this.session}/execute/sync`, {script, args});
  }
  runAsync(script, args = []) {
    return this.call('POST', `${this.session}/execute/async`, {script, args});
  }
}

function segment(deviceId, start, length, app, extra = {}) {
  return {id: `${deviceId}-${start}`, startMs: start, endMs: start + length, app, title: 'Work', ...extra};
}

function localDate(ms) {
  const date = new Date(ms);
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

// Writes the settings and the day files as the program keeps them: one file per local date.
function writeData(dataDir, settings, segments) {
  rmSync(dataDir, {recursive: true, force: true});
  mkdirSync(join(dataDir, 'days'), {recursive: true});
  writeFileSync(join(dataDir, 'settings.json'), JSON.stringify(settings, null, 2));
  const byDate = new Map();
  for (const item of segments) {
    const date = localDate(item.startMs);
    if (!byDate.has(date)) byDate.set(date, []);
    byDate.get(date).push(item);
  }
  for (const [date, items] of byDate) writeFileSync(join(dataDir, 'days', `${date}.json`), JSON.stringify(items, null, 2));
}

function ordinaryDay(deviceId, now) {
  const apps = [['code'], ['firefox-esr', 'stackoverflow.com'], ['telegram-desktop'], ['soffice.bin'],
                ['firefox-esr', 'github.com'], ['gimp']];
  const segments = [];
  for (let i = 0; i < 20; i++) {
    const [app, site] = apps[i % apps.length];
    const start = now - (21 - i) * 6 * 60000;
    segments.push(segment(deviceId, start, 5 * 60000, app, site ? {site, page: `Page ${i}`} : {}));
  }
  return segments;
}

function longDay(deviceId, now) {
  const segments = [];
  for (let i = 0; i < 2000; i++) {
    const start = now - (2001 - i) * 15000;
    const site = i % 3 === 0 ? `site${i % 40}.example` : undefined;
    segments.push(segment(deviceId, start, 14000, i % 3 === 0 ? 'chromium' : `app${i % 25}`,
                          site ? {site, page: `Pull request #${i} · lumora/desktop`} : {}));
  }
  return segments;
}

let driver;
const activity = {stopped: false};
try {
  for (const file of [exe, watcherExe, windowClient]) readFileSync(file);  // fails early when not built
  const xvfb = start(['Xvfb', '-noreset', '-nolisten', 'tcp', '-screen', '0', '1280x1024x24', '-displayfd', '3'], {},
                     ['ignore', 'ignore', 'ignore', 'pipe']);
  const display = (await firstLine(xvfb.stdio[3])).trim();
  const bus = start(['dbus-daemon', '--session', '--nofork', '--print-address=3'], {}, ['ignore', 'ignore', 'ignore', 'pipe']);
  const busAddress = (await firstLine(bus.stdio[3])).trim();
  const home = join(work, 'home');
  const env = {
    DISPLAY: `:${display}`, DBUS_SESSION_BUS_ADDRESS: busAddress, HOME: home, XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'), XDG_CACHE_HOME: join(home, 'cache'), XDG_RUNTIME_DIR: join(home, 'run'),
    LANG: 'C.UTF-8', NO_AT_BRIDGE: '1', LUMORA_SITE_URL: 'http://127.0.0.1:9', PULSE_SERVER: 'unix:/nonexistent',
  };
  mkdirSync(env.XDG_RUNTIME_DIR, {recursive: true, mode: 0o700});
  const watcher = start([watcherExe], env);
  await firstLine(watcher.stdout);

  // The application in front while recording: a window of a program named like an editor.
  const appExe = join(home, 'bin', 'quillpad');
  mkdirSync(dirname(appExe), {recursive: true});
  copyFileSync(windowClient, appExe);
  const app = start([appExe, 'Chapter 3'], env, ['pipe', 'pipe', 'ignore']);
  const appWindow = (await firstLine(app.stdout)).trim();
  await new Promise((done) => start(['xprop', '-root', '-f', '_NET_ACTIVE_WINDOW', '32x', '-set', '_NET_ACTIVE_WINDOW',
                                     appWindow], env).on('exit', done));
  keepUserActive(display, activity);

  const port = 20000 + Math.floor(Math.random() * 20000);
  const driverProcess = start(['WebKitWebDriver', `--port=${port}`, '--host=local'], env);
  driver = new Driver(port);
  for (let i = 0; i < 100; i++) {
    const ready = await fetch(`${driver.base}/status`).then((r) => r.json()).catch(() => null);
    if (ready && ready.value && ready.value.ready) break;
    await sleep(100);
  }

  const deviceId = '4d0f7a3e';
  const dataDir = join(env.XDG_DATA_HOME, 'app.lumora.desktop');
  const now = Date.now();
  // The day starts twelve hours from now, so today's window holds the last eleven hours.
  const settings = {recording: true, deviceId, dayStartHour: (new Date(now).getHours() + 12) % 24};

  async function session(segments) {
    await driver.close();
    writeData(dataDir, settings, segments);
    await driver.open();
    for (let i = 0; i < 200; i++) {
      if (await driver.run("return document.getElementById('status-text').textContent;")) break;
      await sleep(100);
    }
    const program = descendants(driverProcess.pid).find((pid) => commandOf(pid) === 'lumora');
    const web = descendants(program).find((pid) => commandOf(pid).startsWith('WebKitWebProces'));
    if (!program || !web) throw new Error('no program or web process');
    return {program, web};
  }
  async function measure(name, {program, web}) {
    const before = [ticksOf(web), ticksOf(program)];
    await sleep(options.seconds * 1000);
    const after = [ticksOf(web), ticksOf(program)];
    const share = (i) => (100 * (after[i] - before[i]) / hz / options.seconds).toFixed(2);
    const memory = memoryOf(web);
    console.log(`${name}: ${options.seconds}s web process cpu=${share(0)}% program cpu=${share(1)}% of one core;` +
                ` web process rss=${memory.rss}kB anon=${memory.anon}kB pss=${memory.pss}kB`);
  }

  let processes = await session(ordinaryDay(deviceId, now));
  await sleep(10000);
  await measure('20 segments, recording on', processes);
  await driver.run("document.getElementById('record-switch').click(); return null;");
  await sleep(5000);
  await measure('20 segments, recording off', processes);

  if (options.long) {
    processes = await session(longDay(deviceId, now));
    await sleep(15000);
    await measure('2000 segments, recording on', processes);
    const first = memoryOf(processes.web);
    const began = Date.now();
    // The page's own poll, awaited one after another: the same work as an hour of two-second polls.
    await driver.runAsync(`const done = arguments[arguments.length - 1];
      (async () => {
        for (let i = 0; i < ${options.polls}; i++) render(withStored(await window.invoke('poll_state', {tag: stored.tag})));
      })()
        .then(() => done(null), (error) => done(String(error)));`);
    const perPoll = (Date.now() - began) / options.polls;
    // Where a poll's time goes: the command through the bridge, and drawing a view already there.
    const split = await driver.runAsync(`const done = arguments[arguments.length - 1];
      (async () => {
        let began = performance.now();
        let next = null;
        for (let i = 0; i < 50; i++) next = await window.invoke('poll_state', {tag: stored.tag});
        const invoke = (performance.now() - began) / 50;
        began = performance.now();
        for (let i = 0; i < 50; i++) render(withStored(Object.assign({}, next)));
        return {invoke, render: (performance.now() - began) / 50};
      })().then(done, (error) => done(String(error)));`);
    await sleep(20000);
    const last = memoryOf(processes.web);
    console.log(`2000 segments, ${options.polls} polls back to back: ${perPoll.toFixed(1)} ms per poll` +
                ` (poll_state through the bridge ${split.invoke.toFixed(1)} ms, drawing ${split.render.toFixed(1)} ms);` +
                ` web process rss ${first.rss}kB -> ${last.rss}kB, anon ${first.anon}kB -> ${last.anon}kB,` +
                ` pss ${first.pss}kB -> ${last.pss}kB`);
    for (let minute = 1; minute <= options.minutes; minute++) {
      await sleep(60000);
      const memory = memoryOf(processes.web);
      console.log(`2000 segments, minute ${minute} of real polls: web process rss=${memory.rss}kB anon=${memory.anon}kB` +
                  ` pss=${memory.pss}kB`);
    }

    // Yesterday holds the same 2000 segments a day earlier. Going to it: the command through the
    // bridge, the drawing, and the frame after it, each the median of several visits (today in
    // between, so that every visit draws the whole day anew).
    await session([...longDay(deviceId, now - 86400000), ...longDay(deviceId, now)]);
    await sleep(5000);
    const visit = await driver.runAsync(`const done = arguments[arguments.length - 1];
      const frame = () => new Promise((next) => requestAnimationFrame(() => setTimeout(next, 0)));
      (async () => {
        const times = [];
        const yesterday = shiftDate(days.today.date, -1);
        for (let i = 0; i < 7; i++) {
          showDay(days.today.date);
          await frame();
          const began = performance.now();
          const day = await window.invoke('get_day', {date: yesterday});
          const came = performance.now();
          drawPastDay(day);
          void document.body.offsetHeight;
          const drawn = performance.now();
          await frame();
          times.push([came - began, drawn - came, performance.now() - came, day.segments.length]);
        }
        const median = (k) => times.map((t) => t[k]).sort((a, b) => a - b)[3];
        return {invoke: median(0), draw: median(1), frame: median(2), segments: times[0][3]};
      })().then(done, (error) => done(String(error)));`);
    console.log(`a past day of ${visit.segments} segments: get_day through the bridge ${visit.invoke.toFixed(1)} ms,` +
                ` drawing ${visit.draw.toFixed(1)} ms, drawn and painted ${visit.frame.toFixed(1)} ms (median of 7)`);
  }
} finally {
  activity.stopped = true;
  await driver?.close();
  for (const child of started.reverse()) {
    for (const pid of descendants(child.pid)) {
      try { process.kill(pid, 'SIGTERM'); } catch { /* already gone */ }
    }
    child.kill('SIGTERM');
  }
  await sleep(500);
  rmSync(work, {recursive: true, force: true});
}
