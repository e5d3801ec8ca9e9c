'use strict';

// The window page. It keeps no data of its own: it draws the program's state view, asks for a
// fresh one every two seconds, and calls a command for every action the user takes.
//
// Drawing touches only what changed: list rows are kept by key (segment id, label, name) and
// their texts are written only when they differ, so a control that has the keyboard focus
// survives every poll and a view that did not change costs no repaint.

const TEXTS = {
  ru: {
    tagline: 'lumora starts with day one',
    record: 'Записывать с этого компьютера',
    cannotSave: 'Lumora не может сохранить то, что записывает: ${reason}',
    settingsDamaged: 'Файл настроек был поврежден: он отложен в сторону, действуют новые настройки.',
    settingsUnreadable: 'Файл настроек не читается: ${reason}. Lumora работает с настройками по умолчанию и не меняет файл.',
    recordHint: 'Lumora видит, в каком приложении вы работаете, и играет ли видео. Скриншотов нет, нажатия клавиш не записываются.',
    pause: 'Пауза на час',
    autostart: 'Запускать вместе с Windows',
    autostartLogin: 'Запускать при входе в систему',
    autostartHint: 'Тогда запись продолжится после перезагрузки, а Lumora сразу уйдет в трей.',
    recognize: 'Распознавать по смыслу',
    recognizeHint: 'Включается и выключается на сайте: Настройки → Активность. Одна настройка на весь аккаунт.',
    recognizeSends: 'Пока включено, названия приложений, сайтов, страниц, каналов, файлов и целей уходят на сайт незашифрованными. Выключается на сайте: Настройки → Активность.',
    recognizeOn: 'Включено',
    recognizeOff: 'Выключено',
    resume: 'Пауза до ${time} · Продолжить',
    today: 'сегодня на этом компьютере',
    apps: 'Приложения',
    appsEmpty: 'Включите запись — и здесь появится, куда уходит время.',
    appsEmptyOn: 'Пока ничего. Работайте как обычно: отрезки короче 30 секунд не записываются.',
    journal: 'Что записано',
    journalEmpty: 'Сегодня пока ничего не записано.',
    excluded: 'Не записывать',
    open: 'Открыть Lumora',
    privacy: 'Названия приложений, сайтов и страниц уходят в аккаунт зашифрованными: их видите только вы.',
    privacyLocal: 'Пока компьютер не подключен, все хранится только здесь.',
    browserRestart: 'Перезапустите браузер, чтобы Lumora могла отличать приватные окна.',
    synced: 'Записи отправлены в ${time}',
    syncFailed: 'Не получилось отправить записи — попробуем через минуту.',
    noGoal: 'Не привязано',
    otherGoal: 'Другое',
    goalFor: 'Цель для «${name}»',
    accountTitle: 'Аккаунт Lumora',
    accountHint: 'Подключите этот компьютер — без пароля, через сайт, где вы уже вошли.',
    connect: 'Подключить',
    pendingTitle: 'Подтвердите в браузере',
    pendingHint: 'На сайте должны быть те же цифры. Совпадают — нажмите там «Подключить».',
    cancel: 'Отмена',
    connected: 'Подключено: ${email}',
    connectedHint: 'Компьютер виден в аккаунте. Отключить его можно здесь или на сайте.',
    disconnect: 'Отключить',
    failedExpired: 'Ссылка устарела: прошло больше 10 минут. Нажмите «Подключить» еще раз.',
    failedRevoked: 'Компьютер отключили от аккаунта. Подключите его снова, если это было не вы.',
    keyringLocked: 'Lumora не может открыть сохраненное подключение: связка ключей заблокирована или ее нет. Разблокируйте ее и запустите Lumora снова или подключитесь заново.',
    keyringUnsaved: 'Связка ключей заблокирована или ее нет, поэтому подключение продержится, только пока Lumora работает.',
    failedRefused: 'Сайт отклонил ссылку: ее занял другой компьютер или она уже не действует. Нажмите «Подключить» еще раз.',
    failedOther: 'Не получилось подключить. Попробуйте еще раз.',
    statusOn: 'Запись идет',
    statusPaused: 'Пауза',
    statusOff: 'Запись выключена',
    now: 'сейчас',
    remove: 'Удалить',
    exclude: 'Не записывать',
    include: 'Вернуть',
    h: 'ч',
    min: 'мин',
    lessMin: '< 1 мин',
    // Accessible names and announcements.
    skipToLists: 'Перейти к приложениям',
    skipLinks: 'Переходы',
    settingsTitle: 'Настройки',
    totalTitle: 'Итого',
    hours: {one: '${n} час', few: '${n} часа', many: '${n} часов', other: '${n} часа'},
    minutes: {one: '${n} минута', few: '${n} минуты', many: '${n} минут', other: '${n} минуты'},
    lessMinSpoken: 'меньше минуты',
    digitsSpoken: 'Цифры: ${digits}',
    removeFor: 'Удалить «${name}», ${start} – ${end}',
    excludeFor: 'Не записывать «${name}»',
    includeFor: 'Вернуть «${name}»',
    excludeConfirm: 'Не записывать ${app} и удалить ${time}?',
    excludeConfirmSite: 'Не записывать ${app} со всеми сайтами и удалить ${time}?',
    moreSettings: 'Другие настройки',
    undo: 'Отменить',
    deleted: 'Удалено: «${name}», ${start} – ${end}',
    deletedLive: 'Удалено: «${name}» до этой минуты. Запись идет дальше — новой строкой.',
    reopen: 'Открыть страницу еще раз',
    expiresIn: 'Ссылка действует еще ${time}.',
    segments: {one: '${n} отрезок', few: '${n} отрезка', many: '${n} отрезков', other: '${n} отрезка'},
    removeRunFor: 'Удалить ${count} «${name}», ${start} – ${end}',
    deletedRun: 'Удалено: ${count} «${name}», ${start} – ${end}',
    filterEmpty: 'Ничего не подходит под фильтр.',
    journalMore: 'Показать ещё (осталось: ${count})',
  },
  en: {
    tagline: 'lumora starts with day one',
    record: 'Record this computer',
    cannotSave: 'Lumora cannot save what it records: ${reason}',
    settingsDamaged: 'The settings file was damaged: it was kept aside, and fresh settings are in use.',
    settingsUnreadable: 'The settings file cannot be read: ${reason}. Lumora runs with default settings and leaves the file as it is.',
    recordHint: 'Lumora sees which app you are working in and whether a video is playing. No screenshots, no keystrokes.',
    pause: 'Pause for an hour',
    autostart: 'Start with Windows',
    autostartLogin: 'Start when you log in',
    autostartHint: 'Recording then carries on after a restart, and Lumora goes straight to the tray.',
    recognize: 'Recognize by meaning',
    recognizeHint: 'Turned on and off on the site: Settings → Activity. One setting for the whole account.',
    recognizeSends: 'While on, the names of apps, sites, pages, channels, files and goals go to the site unencrypted. Turned off on the site: Settings → Activity.',
    recognizeOn: 'On',
    recognizeOff: 'Off',
    resume: 'Paused until ${time} · Resume',
    today: 'today on this computer',
    apps: 'Apps',
    appsEmpty: 'Turn recording on, and this is where your time will show up.',
    appsEmptyOn: 'Nothing yet. Work as usual: stretches under 30 seconds are not recorded.',
    journal: 'What was recorded',
    journalEmpty: 'Nothing recorded yet today.',
    excluded: 'Do not record',
    open: 'Open Lumora',
    privacy: 'App, site and page names go to your account encrypted: only you can see them.',
    privacyLocal: 'Until the computer is connected, everything stays here.',
    browserRestart: 'Restart the browser so that Lumora can tell private windows apart.',
    synced: 'Records sent at ${time}',
    syncFailed: 'Could not send records — will try again in a minute.',
    noGoal: 'Not linked',
    otherGoal: 'Other',
    goalFor: 'Goal for "${name}"',
    accountTitle: 'Lumora account',
    accountHint: 'Connect this computer — no password, through the site where you are already signed in.',
    connect: 'Connect',
    pendingTitle: 'Confirm in your browser',
    pendingHint: 'The site should show the same digits. If they match, press Connect there.',
    cancel: 'Cancel',
    connected: 'Connected: ${email}',
    connectedHint: 'This computer shows up in your account. You can disconnect it here or on the site.',
    disconnect: 'Disconnect',
    failedExpired: 'The link expired after 10 minutes. Press Connect again.',
    failedRevoked: 'This computer was disconnected from the account. Connect it again if that was not you.',
    keyringLocked: 'Lumora cannot open the saved connection: the keyring is locked or missing. Unlock it and start Lumora again, or connect anew.',
    keyringUnsaved: 'The keyring is locked or missing, so this connection lasts only until Lumora quits.',
    failedRefused: 'The site refused the link: another computer took it, or it is no longer valid. Press Connect again.',
    failedOther: 'Could not connect. Please try again.',
    statusOn: 'Recording',
    statusPaused: 'Paused',
    statusOff: 'Recording off',
    now: 'now',
    remove: 'Delete',
    exclude: "Don't record",
    include: 'Bring back',
    h: 'h',
    min: 'min',
    lessMin: '< 1 min',
    // Accessible names and announcements.
    skipToLists: 'Skip to the apps',
    skipLinks: 'Skip links',
    settingsTitle: 'Settings',
    totalTitle: 'Total',
    hours: {one: '${n} hour', other: '${n} hours'},
    minutes: {one: '${n} minute', other: '${n} minutes'},
    lessMinSpoken: 'less than a minute',
    digitsSpoken: 'Digits: ${digits}',
    removeFor: 'Delete "${name}", ${start} – ${end}',
    excludeFor: `Don't record "\${name}"`,
    includeFor: 'Bring back "${name}"',
    excludeConfirm: 'Stop recording ${app} and delete ${time}?',
    excludeConfirmSite: 'Stop recording ${app}, all sites, and delete ${time}?',
    moreSettings: 'More settings',
    undo: 'Undo',
    deleted: 'Deleted "${name}", ${start} – ${end}',
    deletedLive: 'Deleted "${name}" up to now. Recording goes on in a new row.',
    reopen: 'Open the page again',
    expiresIn: 'The link works for ${time} more.',
    segments: {one: '${n} segment', other: '${n} segments'},
    removeRunFor: 'Delete ${count} of "${name}", ${start} – ${end}',
    deletedRun: 'Deleted ${count} of "${name}", ${start} – ${end}',
    filterEmpty: 'Nothing matches the filter.',
    journalMore: 'Show more (${count} left)',
  },
};

const POLL_MS = 2000;
// How long an unanswered "Don't record" question stays open while the focus is elsewhere.
const CONFIRM_MS = 10000;
// How long a deleted row can be brought back before its deletion is carried out.
const UNDO_MS = 10000;
// The live segment nudges the bars a little on every poll. Small changes wait for the minute
// shown in a row to change and are then drawn at once with it, so that a poll that changes
// nothing else paints nothing; changes of at least this many percentage points are drawn
// straight away.
const STILL_BAR_CHANGE = 5;

const lang = (navigator.language || '').toLowerCase().startsWith('ru') ? 'ru' : 'en';
// The autostart entry belongs to Windows sign-in there and to the desktop log-in elsewhere.
const onWindows = /windows/i.test(navigator.userAgent || '');
// "9:05 PM" in English, "09:05" in Russian: each language's own way of writing a time of day.
const clockFormat = new Intl.DateTimeFormat(lang, {hour: lang === 'ru' ? '2-digit' : 'numeric', minute: '2-digit'});
const plurals = new Intl.PluralRules(lang);

let view = null;
// The day the lists show when it is not today: its view from get_day (history.js). The poll goes
// on drawing the status and the account, and draws the lists only while today is shown.
let pastDay = null;

function t(key, values) {
  let text = TEXTS[lang][key];
  if (key === 'autostart' && !onWindows) text = TEXTS[lang].autostartLogin;
  return fill(text, values);
}

function fill(text, values) {
  if (values) {
    for (const [name, value] of Object.entries(values)) text = text.split('${' + name + '}').join(String(value));
  }
  return text;
}

// The form of a counted noun that the language asks for with `n` ("1 hour", "5 часов").
function counted(key, n) {
  const forms = TEXTS[lang][key];
  return fill(forms[plurals.select(n)] || forms.other, {n});
}

function $(id) {
  return document.getElementById(id);
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// Writes a text or an attribute only when it differs, so that an unchanged view paints nothing.
function setText(node, text) {
  if (node.textContent === text) return false;
  node.textContent = text;
  return true;
}

function setAttribute(node, name, value) {
  if (node.getAttribute(name) !== value) node.setAttribute(name, value);
}

function setHidden(node, hidden) {
  if (node.hidden !== hidden) node.hidden = hidden;
}

function duration(ms) {
  if (ms < 60000) return t('lessMin');
  const allMinutes = Math.floor(ms / 60000);
  const hours = Math.floor(allMinutes / 60);
  const minutes = allMinutes % 60;
  if (hours === 0) return `${minutes} ${t('min')}`;
  if (minutes === 0) return `${hours} ${t('h')}`;
  return `${hours} ${t('h')} ${minutes} ${t('min')}`;
}

// The spoken form of duration(ms): "2 hours 31 minutes" where the eye reads "2 h 31 min".
function spokenDuration(ms) {
  if (ms < 60000) return t('lessMinSpoken');
  const allMinutes = Math.floor(ms / 60000);
  const hours = Math.floor(allMinutes / 60);
  const minutes = allMinutes % 60;
  const words = [];
  if (hours > 0) words.push(counted('hours', hours));
  if (minutes > 0 || hours === 0) words.push(counted('minutes', minutes));
  return words.join(' ');
}

// A duration shown short to the eye ("2 h 31 min") and in words to a screen reader: the pair of
// a row's time and its spoken twin.
function timeNodes() {
  const shown = element('span', 'time');
  shown.setAttribute('aria-hidden', 'true');
  return {shown, spoken: element('span', 'visually-hidden')};
}

// Returns whether the time shown changed.
function setDuration(nodes, ms) {
  const changed = setText(nodes.shown, duration(ms));
  if (changed) setText(nodes.spoken, spokenDuration(ms));
  return changed;
}

function clock(ms) {
  return clockFormat.format(new Date(ms));
}

function withoutExe(name) {
  return name.replace(/\.exe$/i, '');
}

// The name the desktop gives the application, where the program knows one; else its executable.
function appName(app) {
  const names = (pastDay || view || {}).appNames;
  if (names && Object.prototype.hasOwnProperty.call(names, app)) return names[app];
  return withoutExe(app);
}

function label(segment) {
  const app = appName(segment.app);
  return segment.site ? `${segment.site} · ${app}` : app;
}

function present(value) {
  return value !== null && value !== undefined;
}

// Calls a command and draws the view it returns; a failed call leaves the page as it was.
function act(name, args) {
  return window.invoke(name, args || {}).then(render, () => {});
}

// A call that may wait long for the network (connecting, disconnecting): its button stays pressed
// until the reply has come, while the polls go on drawing the state meanwhile.
function actWhileBusy(button, name) {
  if (!name || button.disabled) return;
  const focused = document.activeElement === button;
  button.disabled = true;
  button.setAttribute('aria-busy', 'true');
  act(name).then(() => {
    button.disabled = false;
    button.removeAttribute('aria-busy');
    if (focused) button.focus();
  });
}

// The poll asks for the state since the stored segments it has: while today's day files stay
// as they were, only the segment in progress comes, and the rest is the page's copy. A long day
// then costs a poll a few hundred bytes instead of its whole list.
const stored = {tag: '', segments: []};

// A page nobody can see asks for nothing: it asks again the moment it is shown.
function poll() {
  if (document.hidden) return;
  window.invoke('poll_state', {tag: stored.tag}).then((next) => render(withStored(next)), () => {});
}

function withStored(next) {
  if (!next.storedSame) {
    stored.tag = next.storedTag;
    stored.segments = next.today.filter((segment) => segment.id !== next.currentId);
    return next;
  }
  const today = next.today.concat(stored.segments);
  // The segment in progress began after every stored one, but for a clock set back.
  if (today.length > 1 && next.today.length > 0 && today[1].startMs > today[0].startMs) {
    today.sort((a, b) => b.startMs - a.startMs);
  }
  return Object.assign(next, {today});
}

// ---- Announcements -------------------------------------------------------------------------

// What the polite live region last said about each part, so that only changes are spoken.
const spoken = {account: null, status: null};

function announce(parts) {
  const region = $('announcer');
  region.replaceChildren(...parts.map((part) => element('p', '', part)));
}

// ---- Drawing -------------------------------------------------------------------------------

function render(next) {
  view = next;
  const now = view.nowMs;
  const paused = present(view.pausedUntilMs);
  const live = view.recording && !paused;
  const account = view.account || {state: 'none'};
  const speech = [];

  const accountSpeech = renderAccount(account);
  setText($('privacy'), account.state === 'connected' ? t('privacy') : t('privacyLocal'));

  renderProblems();
  setAttribute($('record-switch'), 'aria-checked', String(Boolean(view.recording)));
  setAttribute($('autostart-switch'), 'aria-checked', String(Boolean(view.autostart)));
  setText($('recognize-state'), view.recognize ? t('recognizeOn') : t('recognizeOff'));
  // Recognition sends names to the site in clear; while it is on, its row says so.
  setText($('recognize-hint'), view.recognize ? t('recognizeSends') : t('recognizeHint'));
  // The account's setting means nothing to a computer that is not connected to one.
  setHidden($('recognize-setting'), account.state !== 'connected');

  const status = live ? t('statusOn') : view.recording ? t('statusPaused') : t('statusOff');
  setText($('status-text'), status);
  const dot = $('status-dot');
  if (dot.classList.contains('live') !== live) dot.classList.toggle('live', live);
  if (spoken.status !== null && spoken.status !== status) speech.push(status);
  spoken.status = status;
  // A revoked connection is told by its own alert, not in the polite region as well.
  if (spoken.account !== null && spoken.account.key !== accountSpeech.key && !accountSpeech.alert) {
    speech.push(...accountSpeech.parts);
  }
  spoken.account = accountSpeech;
  if (speech.length > 0) announce(speech);

  // Until then the browser's time is kept under its name alone.
  const notice = $('browser-notice');
  setText(notice, present(view.browserRestart) ? t('browserRestart') : '');
  setHidden(notice, !present(view.browserRestart));

  setHidden($('pause-row'), !view.recording);
  setText($('pause-button'), paused ? t('resume', {time: clock(view.pausedUntilMs)}) : t('pause'));

  if (!pastDay) {
    // A poll that changes nothing the day shows draws none of it: on a long day that is most
    // of them, since only the minutes of the segment in progress move on.
    const key = view.storedSame ? todayKey() : null;
    if (key === null || key !== todayDrawnKey) drawDay(todaySegments(), null);
    todayDrawnKey = key;
  }
  renderExcluded();
  historyRendered();
}

// What today's drawing shows, as far as a poll can change it while the stored segments stay as
// they were: the minutes of the segment in progress as its row, its block, its application's row
// and the total show them, the minute of now, and the parts of the view the lists are drawn
// from. Any other drawing of the day (a command's view, the filter, a deletion, another day)
// draws it anew.
let todayDrawnKey = null;
const storedSums = {of: null, gone: '', total: 0, byLabel: new Map()};

function todayKey() {
  // Deleted segments, and those waiting for their undo, are left out as the drawing leaves them.
  const waiting = undo.pending ? undo.pending.ids : [];
  const gone = (segment) => undo.done.has(segment.id) || waiting.includes(segment.id);
  const goneKey = `${undo.done.size}:${waiting.join()}`;
  if (storedSums.of !== stored.segments || storedSums.gone !== goneKey) {
    Object.assign(storedSums, {of: stored.segments, gone: goneKey, total: 0, byLabel: new Map()});
    for (const segment of stored.segments) {
      if (gone(segment)) continue;
      const length = segment.endMs - segment.startMs;
      const name = label(segment);
      storedSums.total += length;
      storedSums.byLabel.set(name, (storedSums.byLabel.get(name) || 0) + length);
    }
  }
  const minutes = (ms) => Math.floor(ms / 60000);
  const live = view.currentId === null ? null : view.today.find((segment) => segment.id === view.currentId);
  let shown = [];
  if (live) {
    const length = view.nowMs - live.startMs;
    const name = label(live);
    const page = present(live.page) ? live.page : '';
    // The stored segments that its journal row takes in with it.
    let run = 0;
    for (const segment of stored.segments) {
      if (gone(segment)) continue;
      if (label(segment) !== name || (present(segment.page) ? segment.page : '') !== page) break;
      run += segment.endMs - segment.startMs;
    }
    shown = [live.id, live.startMs, name, page, live.channel, minutes(length), minutes(run + length),
             minutes((storedSums.byLabel.get(name) || 0) + length), minutes(storedSums.total + length)];
  } else {
    shown = [minutes(storedSums.total)];
  }
  const account = view.account || {state: 'none'};
  return JSON.stringify([shown, minutes(view.nowMs), stored.tag, Boolean(view.recording), account.state, view.goals,
                         view.rules, view.appNames, goneKey]);
}

// Today's segments with the live one ending now.
function todaySegments() {
  return view.today.map((segment) => {
    if (view.currentId === null || segment.id !== view.currentId) return segment;
    return Object.assign({}, segment, {endMs: view.nowMs, live: true});
  });
}

// The last day drawn, so that the filter can draw it again as it changes.
let drawn = {segments: [], day: null, runs: []};
// The date of the day whose applications' bars last grew into view ('' for today).
let grownDay = null;

// Draws the total, the timeline, the applications and the journal of a day: today's from the
// state view when `day` is null, else a past day's view, which is read only except for Delete.
function drawDay(daySegments, day) {
  // A deleted row waiting for its undo is gone from every list and the total already. So is one
  // whose deletion has been sent: a view answered before the program carried it out would bring
  // it back for a moment.
  const waiting = new Set(undo.pending ? undo.pending.ids : []);
  const segments = daySegments.filter((segment) => !waiting.has(segment.id) && !undo.done.has(segment.id));
  const runs = mergeRuns(segments);
  drawn = {segments, day, runs};
  todayDrawnKey = null;
  const account = view.account || {state: 'none'};
  const today = day === null;
  renderTotal(segments);
  setText($('total-hint'), today ? t('today') : pastDayHint(day.date));
  const showPickers = today && account.state === 'connected' && view.goals.length > 0;
  // The bars grow when a day comes into view, and only then (see renderApps).
  const dayKey = today ? '' : day.date;
  renderApps(segments, showPickers, today, grownDay !== dayKey);
  grownDay = dayKey;
  const empty = $('apps-empty');
  const emptyText = !today ? t('dayEmpty') : view.recording ? t('appsEmptyOn') : t('appsEmpty');
  setText(empty, segments.length > 0 ? '' : emptyText);
  setHidden(empty, segments.length > 0);
  renderTimeline(segments, day);
  renderJournal(runs, day);
}

// What keeps the program from working as the user expects: writes that fail, a settings file
// that was damaged or cannot be read.
function renderProblems() {
  const storage = $('storage-problem');
  setText(storage, present(view.storageProblem) ? t('cannotSave', {reason: view.storageProblem}) : '');
  setHidden(storage, !present(view.storageProblem));
  const settings = $('settings-problem');
  const problem = view.settingsProblem;
  const text = !present(problem) ? ''
             : problem.kind === 'unreadable' ? t('settingsUnreadable', {reason: problem.reason})
             : t('settingsDamaged');
  setText(settings, text);
  setHidden(settings, text === '');
}

// Draws the account box and returns what the live region says when it changes: the box's
// state, the failure or the digits; a new time of the last sync alone is not worth a word.
function renderAccount(account) {
  const title = $('account-title');
  const hint = $('account-hint');
  const button = $('account-button');
  const digits = $('account-digits');
  const digitsSpoken = $('account-digits-spoken');
  let command;
  let hintText;
  let hintKind = account.state;
  const keyring = account.keyring === 'unavailable';
  if (account.state === 'connected') {
    setEmailTitle(title, account.email);
    if (keyring) {
      hintText = t('keyringUnsaved');
      hintKind = 'keyring';
    } else if (present(view.syncError)) {
      hintText = t('syncFailed');
      hintKind = 'syncFailed';
    } else if (present(view.syncedAtMs)) {
      hintText = t('synced', {time: clock(view.syncedAtMs)});
    } else {
      hintText = t('connectedHint');
    }
    setText(button, t('disconnect'));
    setAttribute(button, 'class', 'quiet danger');
    command = 'disconnect';
  } else if (account.state === 'pending') {
    setPlainTitle(title, t('pendingTitle'));
    hintText = t('pendingHint');
    setText(button, t('cancel'));
    setAttribute(button, 'class', 'quiet');
    command = 'cancel_connect';
  } else {
    setPlainTitle(title, t('accountTitle'));
    if (account.state === 'failed') {
      hintText = account.reason === 'expired' ? t('failedExpired')
               : account.reason === 'revoked' ? t('failedRevoked')
               : account.reason === 'refused' ? t('failedRefused') : t('failedOther');
    } else if (keyring) {
      hintText = t('keyringLocked');
      hintKind = 'keyring';
    } else {
      hintText = t('accountHint');
    }
    setText(button, t('connect'));
    setAttribute(button, 'class', 'primary');
    command = 'connect';
  }
  setText(hint, hintText);
  // Being disconnected by someone else is a security event, not a hint: it is an alert, and looks
  // like one.
  const alert = account.state === 'failed' && account.reason === 'revoked';
  if (alert) setAttribute(hint, 'role', 'alert');
  else if (hint.hasAttribute('role')) hint.removeAttribute('role');
  if (hint.classList.contains('alert') !== alert) hint.classList.toggle('alert', alert);
  setAttribute(button, 'data-command', command);
  const pending = account.state === 'pending';
  // The link lasts ten minutes from when it was made; the time left counts down with the polls.
  const expiry = $('account-expiry');
  const left = pending && present(account.expiresAtMs) ? account.expiresAtMs - view.nowMs : null;
  setText(expiry, left !== null ? t('expiresIn', {time: duration(Math.max(0, left))}) : '');
  setHidden(expiry, left === null);
  setHidden($('account-reopen'), !pending);
  setText(digits, pending ? account.digits : '');
  setHidden(digits, !pending);
  // Read one by one, "4 8 2 1", not as a number.
  const spokenDigits = pending ? t('digitsSpoken', {digits: [...account.digits].join(' ')}) : '';
  setText(digitsSpoken, spokenDigits);
  setHidden(digitsSpoken, !pending);

  const parts = [title.textContent, hintText];
  if (pending) parts.push(spokenDigits);
  return {key: [account.state, account.reason, account.email, account.digits, hintKind].join('\n'), parts, alert};
}

function setPlainTitle(title, text) {
  if (title.dataset.email !== undefined) delete title.dataset.email;
  else if (title.textContent === text) return;
  title.textContent = text;
}

// "Connected: name@example.com" may break after "@" and before each dot, not inside a word.
function setEmailTitle(title, email) {
  if (title.dataset.email === email) return;
  title.dataset.email = email;
  const [before, after] = t('connected').split('${email}');
  const nodes = [before];
  email.split(/(?=\.)|(?<=@)/).forEach((piece, index) => {
    if (index > 0) nodes.push(document.createElement('wbr'));
    nodes.push(piece);
  });
  nodes.push(after || '');
  title.replaceChildren(...nodes);
}

function renderTotal(segments) {
  const sum = segments.reduce((total, segment) => total + (segment.endMs - segment.startMs), 0);
  const allMinutes = Math.floor(Math.max(0, sum) / 60000);
  const hours = Math.floor(allMinutes / 60);
  const minutes = allMinutes % 60;
  const total = $('total');
  const key = `${hours}:${minutes}`;
  if (total.dataset.key === key) return;
  total.dataset.key = key;
  const parts = [];
  if (hours > 0) parts.push(element('span', 'number', String(hours)), element('span', 'unit', t('h')));
  parts.push(element('span', 'number', String(minutes)), element('span', 'unit', t('min')));
  total.replaceChildren(...parts);
  const words = hours > 0 ? [counted('hours', hours), counted('minutes', minutes)] : [counted('minutes', minutes)];
  setText($('total-spoken'), words.join(' '));
}

// ---- Keyed lists ---------------------------------------------------------------------------

// Brings the children of `list` to `rows`, in order. The row that holds the keyboard focus is
// never moved (taking an element out of the document, as a move does, drops its focus): the
// other rows are placed around it. When the focused row itself goes (its segment deleted, its
// application excluded), the focus goes to the same control of the row that followed it, or of
// the one before when it was the last, or to the list's heading when the list is left empty.
function placeRows(list, rows, heading) {
  const wanted = new Set(rows);
  const focused = document.activeElement;
  const focusedRow = focused && list.contains(focused) ? focused.closest('li') : null;
  const anchor = focusedRow && wanted.has(focusedRow) ? rows.indexOf(focusedRow) : -1;
  let rescue = null;
  if (focusedRow && anchor < 0) {
    const before = [];
    const after = [];
    let passed = false;
    for (const child of list.children) {
      if (child === focusedRow) passed = true;
      else if (wanted.has(child)) (passed ? after : before).push(child);
    }
    const target = after[0] || before[before.length - 1];
    const control = focused.dataset.control;
    rescue = (target && control && target.querySelector(`[data-control="${control}"]`)) || heading();
  }

  for (const child of [...list.children]) {
    if (!wanted.has(child)) child.remove();
  }
  if (anchor < 0) {
    let at = list.firstElementChild;
    for (const row of rows) {
      if (at === row) at = row.nextElementSibling;
      else list.insertBefore(row, at);
    }
  } else {
    for (let i = anchor - 1; i >= 0; i--) {
      if (rows[i].nextElementSibling !== rows[i + 1]) list.insertBefore(rows[i], rows[i + 1]);
    }
    for (let i = anchor + 1; i < rows.length; i++) {
      if (rows[i - 1].nextElementSibling !== rows[i]) list.insertBefore(rows[i], rows[i - 1].nextElementSibling);
    }
  }
  if (rescue) rescue.focus();
}

function headingOf(id) {
  return () => $(id);
}

// ---- Applications --------------------------------------------------------------------------

const appRows = new Map();  // label -> row record

function groupByLabel(segments) {
  const groups = new Map();
  for (const segment of segments) {
    const name = label(segment);
    let group = groups.get(name);
    if (!group) {
      group = {
        label: name,
        app: segment.app,
        kind: segment.site ? 'site' : 'app',
        pattern: segment.site ? segment.site : segment.app,
        sum: 0,
      };
      groups.set(name, group);
    }
    group.sum += segment.endMs - segment.startMs;
  }
  // Array.prototype.sort is stable, so equal sums keep the order of first appearance.
  return [...groups.values()].sort((a, b) => b.sum - a.sum);
}

function selectedGoal(kind, pattern) {
  const wanted = pattern.toLowerCase();
  const rule = view.rules.find((r) => r.kind === kind && r.pattern.toLowerCase() === wanted);
  if (!rule) return '';
  return present(rule.goalId) ? rule.goalId : 'other';
}

// A picker's value is the user's choice only once it is made: Enter, a click in its list or the
// focus leaving it. The arrow keys step through the goals without linking each one on the way.
const STEP_KEYS = new Set(['ArrowDown', 'ArrowUp', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown']);

function goalPicker(record) {
  const picker = element('select', 'goal');
  picker.dataset.control = 'picker';
  picker.setAttribute('aria-label', t('goalFor', {name: record.group.label}));
  let stepping = false;
  picker.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      commitPicker(record);
    } else if (STEP_KEYS.has(event.key) || event.key.length === 1) {
      // The change a step makes is fired while this key is handled.
      stepping = true;
      setTimeout(() => { stepping = false; });
    }
  });
  picker.addEventListener('change', () => {
    if (!stepping) commitPicker(record);
  });
  picker.addEventListener('blur', () => commitPicker(record));
  return picker;
}

// Links the row's rule to the picker's goal unless that is already what the view says.
function commitPicker(record) {
  const picker = record.picker;
  if (!picker || picker.value === record.committed) return;
  record.committed = picker.value;
  const group = record.group;
  act('set_rule', {kind: group.kind, pattern: group.pattern, goal: picker.value});
}

// The goals as a pickers' list shows them, worked out once for each view.
let goalsSignatureCache = {of: null, text: ''};
function goalsSignature() {
  if (goalsSignatureCache.of !== view) {
    goalsSignatureCache = {of: view, text: JSON.stringify(view.goals.map((goal) => [goal.id, goal.name]))};
  }
  return goalsSignatureCache.text;
}

function fillPicker(picker) {
  const signature = goalsSignature();
  if (picker.dataset.goals === signature) return;
  picker.dataset.goals = signature;
  const option = (value, text) => {
    const node = element('option', '', text);
    node.value = value;
    return node;
  };
  picker.replaceChildren(option('', t('noGoal')), ...view.goals.map((goal) => option(goal.id, goal.name)),
                         option('other', t('otherGoal')));
}

function newAppRow(group) {
  const record = {group, confirmTimer: 0};
  const row = element('li', 'row app-row');
  row.dataset.label = group.label;
  const main = element('div', 'app-main');
  const top = element('div', 'app-top');
  record.time = timeNodes();
  const name = element('span', 'name', group.label);
  name.title = group.label;
  top.append(name, record.time.shown, element('span', 'visually-hidden', ', '), record.time.spoken);
  const track = element('div', 'track');
  track.setAttribute('aria-hidden', 'true');
  record.bar = element('div', 'bar');
  record.bar.style.width = '0%';
  record.isNew = true;
  track.append(record.bar);
  main.append(top, track);
  record.actions = element('div', 'actions');
  record.exclude = element('button', 'quiet small exclude', t('exclude'));
  record.exclude.type = 'button';
  record.exclude.dataset.control = 'exclude';
  record.exclude.setAttribute('aria-label', t('excludeFor', {name: group.label}));
  record.exclude.setAttribute('aria-expanded', 'false');
  record.exclude.addEventListener('click', () => askExclude(record));
  record.actions.append(record.exclude);
  row.append(main, record.actions);
  record.row = row;
  return record;
}

// "Don't record" deletes today's time of the application for good (bringing the application
// back records it again from then on, it does not restore the time), so it first asks, inline
// in the row, naming the application as the row does and the time at stake, with a button to do
// it and one to leave it. One question is open at a time; it stays while the focus is in it, and
// goes by itself a while after the focus has left it.
let asking = null;  // the row record whose question is open

let questionCount = 0;

function askExclude(record) {
  if (asking === record) {
    record.askCancel.focus();
    return;
  }
  if (asking) closeQuestion(asking, false);
  asking = record;
  if (!record.ask) {
    const ask = element('div', 'ask');
    ask.setAttribute('role', 'group');
    record.askText = element('p', 'ask-text');
    record.askText.id = `exclude-question-${++questionCount}`;
    ask.setAttribute('aria-labelledby', record.askText.id);
    const buttons = element('div', 'ask-buttons');
    const yes = element('button', 'small danger-strong', t('exclude'));
    yes.type = 'button';
    // The same control as the row's button, so that the focus goes on to the next row's one.
    yes.dataset.control = 'exclude';
    yes.addEventListener('click', () => {
      closeQuestion(record, false);
      act('set_excluded', {app: record.group.app, excluded: true});
    });
    record.askCancel = element('button', 'quiet small', t('cancel'));
    record.askCancel.type = 'button';
    record.askCancel.dataset.control = 'exclude-cancel';
    record.askCancel.addEventListener('click', () => closeQuestion(record, true));
    buttons.append(yes, record.askCancel);
    ask.append(record.askText, buttons);
    ask.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') closeQuestion(record, true);
    });
    ask.addEventListener('focusout', () => armQuestionTimer(record));
    record.ask = ask;
  }
  setText(record.askText, exclusionQuestion(record.group));
  record.row.classList.add('asking');
  record.exclude.setAttribute('aria-expanded', 'true');
  record.row.append(record.ask);
  record.askCancel.focus();
  armQuestionTimer(record);
}

function armQuestionTimer(record) {
  clearTimeout(record.confirmTimer);
  record.confirmTimer = setTimeout(() => {
    record.confirmTimer = 0;
    if (asking === record && !record.ask.contains(document.activeElement)) closeQuestion(record, false);
  }, CONFIRM_MS);
}

function closeQuestion(record, refocus) {
  clearTimeout(record.confirmTimer);
  record.confirmTimer = 0;
  if (asking === record) asking = null;
  if (!record.ask || !record.ask.isConnected) return;
  const hadFocus = record.ask.contains(document.activeElement);
  if (hadFocus && !refocus) record.exclude.focus();
  record.ask.remove();
  record.row.classList.remove('asking');
  record.exclude.setAttribute('aria-expanded', 'false');
  if (refocus) record.exclude.focus();
}

// The command takes the executable away, not the row: all of today's time of that application
// goes, every site of a browser included.
function exclusionQuestion(group) {
  const app = group.app.toLowerCase();
  let sum = 0;
  let sites = false;
  for (const other of appRows.values()) {
    if (other.group.app.toLowerCase() !== app) continue;
    sum += other.group.sum;
    if (other.group.kind === 'site') sites = true;
  }
  return t(sites ? 'excludeConfirmSite' : 'excludeConfirm', {app: appName(group.app), time: duration(sum)});
}

function renderApps(segments, showPickers, today, grow) {
  const list = $('apps');
  const focusInside = list.contains(document.activeElement);
  let groups = groupByLabel(segments);
  const longest = groups.reduce((most, group) => Math.max(most, group.sum), 0);
  if (focusInside) {
    // While the keyboard is in this list its rows keep their places, so that Tab goes on from
    // where it is; new rows join at the end, and the order by time returns once focus leaves.
    const place = new Map([...list.children].map((row, index) => [row.dataset.label, index]));
    const rank = (group) => (place.has(group.label) ? place.get(group.label) : Infinity);
    groups = groups.map((group, index) => ({group, index}))
        .sort((a, b) => rank(a.group) - rank(b.group) || a.index - b.index).map((entry) => entry.group);
  }
  const seen = new Set();
  let timesChanged = false;
  const rows = groups.map((group) => {
    seen.add(group.label);
    let record = appRows.get(group.label);
    if (!record) {
      record = newAppRow(group);
      appRows.set(group.label, record);
    }
    record.group = group;
    if (updateAppRow(record, showPickers, longest)) timesChanged = true;
    // A past day is read only: excluding an application deletes today's time, not that day's.
    setHidden(record.exclude, !today);
    return record.row;
  });
  for (const [key, record] of appRows) {
    if (!seen.has(key)) {
      clearTimeout(record.confirmTimer);
      if (asking === record) asking = null;
      appRows.delete(key);
    }
  }
  list.classList.toggle('with-pickers', showPickers);
  placeRows(list, rows, headingOf('apps-title'));

  // The bars of a day that comes into view grow to their widths, a new row's from nothing (its
  // zero width is committed before the real one is set). Later changes, which the polls bring,
  // are drawn without animation: a web view that draws without a graphics card paints the whole
  // window again for every frame of one, and half a second of that on a long day costs more than
  // all the polls of a minute.
  const records = [...appRows.values()];
  if (grow && records.some((record) => record.isNew)) void list.offsetWidth;
  for (const record of records) {
    const before = parseFloat(record.bar.style.width) || 0;
    const change = Math.abs(record.width - before);
    const due = change > 0 && (record.isNew || timesChanged || change >= STILL_BAR_CHANGE);
    record.isNew = false;
    if (!due) continue;
    record.bar.classList.toggle('still', !grow);
    record.bar.style.width = `${record.width}%`;
  }
}

// Returns whether the time shown in the row changed.
function updateAppRow(record, showPickers, longest) {
  const group = record.group;
  const timeChanged = setDuration(record.time, group.sum);
  record.width = longest === 0 ? 0 : Math.max(2, (group.sum / longest) * 100);
  if (showPickers && !record.picker) {
    record.picker = goalPicker(record);
    record.actions.insertBefore(record.picker, record.exclude);
  } else if (!showPickers && record.picker) {
    record.picker.remove();
    record.picker = null;
  }
  // A picker in use is left alone: its value is the user's until the focus leaves it.
  if (record.picker && document.activeElement !== record.picker) {
    fillPicker(record.picker);
    const value = selectedGoal(group.kind, group.pattern);
    if (record.picker.value !== value) record.picker.value = value;
    record.committed = value;
  }
  return timeChanged;
}

// ---- Journal -------------------------------------------------------------------------------

// Consecutive segments of the journal (latest first) with the same label and page read as one
// row: its count says how many, its times span them all and its length is their sum. Each run is
// keyed by its oldest segment, which stays the same while later ones join it at the top.
function mergeRuns(segments) {
  const runs = [];
  let run = null;
  for (const segment of segments) {
    const name = label(segment);
    const page = present(segment.page) ? segment.page : '';
    const length = segment.endMs - segment.startMs;
    if (run && run.name === name && run.page === page) {
      run.segments.push(segment);
      run.startMs = Math.min(run.startMs, segment.startMs);
      run.sum += length;
      continue;
    }
    run = {name, page, segments: [segment], startMs: segment.startMs, endMs: segment.endMs, sum: length,
           live: Boolean(segment.live)};
    runs.push(run);
  }
  for (const each of runs) each.key = each.segments[each.segments.length - 1].id;
  return runs;
}

// The words of the filter box, each of which a row must hold (in its label, site, application,
// page or channel), in any letter case.
let filterWords = [];

function runMatches(run) {
  if (filterWords.length === 0) return true;
  const parts = [run.name, run.page];
  for (const segment of run.segments) parts.push(segment.app, segment.site || '', segment.channel || '');
  const text = parts.join('\n').toLowerCase();
  return filterWords.every((word) => text.includes(word));
}

function setFilter(text) {
  filterWords = text.toLowerCase().split(/\s+/).filter((word) => word !== '');
  renderJournal(drawn.runs, drawn.day);
}

const journalRows = new Map();  // key of the run -> row record

function newJournalRow(run) {
  const record = {runKey: run.key};
  const row = element('li', 'row journal-row');
  const text = element('div', 'journal-text');
  const main = element('div', 'name');
  record.main = element('span', 'main');
  record.count = element('span', 'count');
  main.append(record.main);
  record.tag = element('span', 'tag', t('now'));
  record.hint = element('div', 'hint');
  record.where = element('span', 'where');
  record.range = element('span', 'range');
  // Read aloud, the parts of a row are apart: "gimp, 6:33 PM – 7:00 PM, 27 minutes".
  record.hint.append(element('span', 'visually-hidden', ', '), record.where, record.range,
                     element('span', 'visually-hidden', ', '));
  text.append(main, record.hint);
  const actions = element('div', 'actions');
  record.time = timeNodes();
  record.remove = element('button', 'quiet small', t('remove'));
  record.remove.type = 'button';
  record.remove.dataset.control = 'remove';
  record.remove.addEventListener('click', () => deleteWithUndo(record));
  actions.append(record.time.shown, record.time.spoken, record.remove);
  row.append(text, actions);
  record.row = row;
  record.text = text;
  record.nameLine = main;
  return record;
}

function updateJournalRow(record, run, day) {
  record.run = run;
  record.day = day;
  const count = run.segments.length;
  const key = [run.page, run.name, run.startMs, run.endMs, run.sum, run.live, count].join('\n');
  if (record.key === key) return;
  record.key = key;
  const hasPage = run.page !== '';
  setText(record.main, hasPage ? run.page : run.name);
  // A name cut short is read whole on hover, and on focus (the row then lets it wrap).
  setAttribute(record.text, 'title', hasPage ? `${run.page}\n${run.name}` : run.name);
  if (run.live !== record.row.classList.contains('live')) {
    record.row.classList.toggle('live', run.live);
    if (run.live) record.nameLine.append(record.tag);
    else record.tag.remove();
  }
  setText(record.count, count > 1 ? `× ${count}` : '');
  setAttribute(record.count, 'aria-label', count > 1 ? counted('segments', count) : '');
  if (count > 1 && !record.count.isConnected) record.nameLine.insertBefore(record.count, record.tag.isConnected ? record.tag : null);
  else if (count === 1 && record.count.isConnected) record.count.remove();
  const start = clock(run.startMs);
  const end = clock(run.endMs);
  // The separator goes with the times, which are never cut, so that a label cut short still
  // stands apart from them.
  setText(record.where, hasPage ? run.name : '');
  setText(record.range, `${hasPage ? ' · ' : ''}${start} – ${end}`);
  setDuration(record.time, run.sum);
  const name = hasPage ? run.page : run.name;
  setAttribute(record.remove, 'aria-label', count > 1 ? t('removeRunFor', {count: counted('segments', count), name, start, end})
                                                      : t('removeFor', {name: run.name, start, end}));
}

// A long day's journal holds its rows a hundred at a time: the rest are not made until the list
// is scrolled near its end, its "Show more" button is pressed, or a block of the timeline leads
// to one of them, so that the rows nobody looks at cost neither drawing nor layout.
const JOURNAL_CHUNK = 100;
const journalWindow = {limit: JOURNAL_CHUNK, dayKey: null, filterKey: null, shown: []};

function renderJournal(runs, day) {
  const seen = new Set();
  const shown = runs.filter(runMatches);
  // Another day or another filter starts again from the top.
  const dayKey = day ? day.date : '';
  const filterKey = filterWords.join(' ');
  if (journalWindow.dayKey !== dayKey || journalWindow.filterKey !== filterKey) {
    Object.assign(journalWindow, {limit: JOURNAL_CHUNK, dayKey, filterKey});
  }
  journalWindow.shown = shown;
  const rows = shown.slice(0, journalWindow.limit).map((run) => {
    seen.add(run.key);
    let record = journalRows.get(run.key);
    if (!record) {
      record = newJournalRow(run);
      journalRows.set(run.key, record);
    }
    updateJournalRow(record, run, day);
    return record.row;
  });
  for (const key of journalRows.keys()) {
    if (!seen.has(key)) journalRows.delete(key);
  }
  placeRows($('journal'), rows, headingOf('journal-title'));
  const empty = $('journal-empty');
  const emptyText = runs.length > 0 ? t('filterEmpty') : day ? t('dayEmpty') : t('journalEmpty');
  setText(empty, shown.length > 0 ? '' : emptyText);
  setHidden(empty, shown.length > 0);
  const more = $('journal-more');
  const left = shown.length - rows.length;
  setText(more, left > 0 ? t('journalMore', {count: left}) : '');
  setHidden(more, left <= 0);
}

// Makes the next hundred rows, or at least those up to `count`.
function growJournal(count) {
  journalWindow.limit = Math.max(journalWindow.limit + JOURNAL_CHUNK, Math.ceil(count / JOURNAL_CHUNK) * JOURNAL_CHUNK);
  renderJournal(drawn.runs, drawn.day);
}

// The journal row that holds a segment, for the timeline to lead to.
function journalRowOf(id) {
  const at = journalWindow.shown.findIndex((run) => run.segments.some((segment) => segment.id === id));
  if (at < 0) return null;
  if (at >= journalWindow.limit) growJournal(at + 1);
  const record = journalRows.get(journalWindow.shown[at].key);
  return record && record.row.isConnected ? record.row : null;
}

function startJournalWindow() {
  const more = $('journal-more');
  more.addEventListener('click', () => {
    const next = journalWindow.limit;
    growJournal(0);
    // The focus goes on to the first of the new rows, where the reading goes on.
    const record = journalWindow.shown[next] && journalRows.get(journalWindow.shown[next].key);
    if (record) record.remove.focus();
  });
  // Scrolled near the end of the rows made so far, the next ones are made; observing again after
  // each growth asks once more whether the button is still in reach.
  const observer = new IntersectionObserver((entries) => {
    if (!entries.some((entry) => entry.isIntersecting) || more.hidden) return;
    growJournal(0);
    observer.unobserve(more);
    observer.observe(more);
  }, {rootMargin: '0px 0px 800px 0px'});
  observer.observe(more);
}

// ---- Delete, with a way back ------------------------------------------------------------------

// A deleted row leaves the lists at once, and the program is told only when its undo has lapsed
// (or the window goes, or another row is deleted): until then "Undo" brings it back untouched.
const undo = {pending: null, done: new Set()};

function deleteWithUndo(record) {
  commitDeletion();
  const run = record.run;
  const ids = run.segments.map((segment) => segment.id);
  const [name, start, end] = [run.name, clock(run.startMs), clock(run.endMs)];
  // A row of several segments says how many go, by the name its row shows; each of them is deleted.
  const shown = run.page !== '' ? run.page : name;
  const text = ids.length > 1 ? t('deletedRun', {count: counted('segments', ids.length), name: shown, start, end})
             : run.live ? t('deletedLive', {name}) : t('deleted', {name, start, end});
  // Where the focus goes once the row is gone for good: the Delete of the row after it, or of
  // the one before when it was the last.
  const rows = [...$('journal').children];
  const at = rows.indexOf(record.row);
  const neighbour = rows[at + 1] || rows[at - 1];
  const next = neighbour ? [...journalRows.values()].find((other) => other.row === neighbour) : null;
  undo.pending = {ids, day: record.day, key: record.runKey, next: next ? next.runKey : null,
                  timer: setTimeout(commitDeletion, UNDO_MS)};
  setText($('undo-text'), text);
  setHidden($('undo-bar'), false);
  // The focus goes to Undo first, so that a second Enter takes the deletion back rather than
  // deleting the next row as well.
  $('undo-button').focus();
  announce([text]);
  redrawDay();
}

// Draws the day on show again from the view the page has of it.
function redrawDay() {
  if (pastDay) drawDay(pastDay.segments, pastDay);
  else render(view);
}

function closeUndoBar() {
  setHidden($('undo-bar'), true);
}

// Carries out the deletion that waits for its undo; resolves once the program has done it. One
// segment of today goes as delete_segment; several, or any of a past day, as delete_segments.
function commitDeletion() {
  const pending = undo.pending;
  if (!pending) return Promise.resolve();
  undo.pending = null;
  for (const id of pending.ids) undo.done.add(id);
  clearTimeout(pending.timer);
  const hadFocus = document.activeElement === $('undo-button');
  closeUndoBar();
  if (hadFocus) {
    const next = pending.next && journalRows.get(pending.next);
    (next ? next.remove : $('journal-title')).focus();
  }
  if (pending.ids.length === 1 && !pending.day) return act('delete_segment', {id: pending.ids[0]});
  return deleteSegments(pending.ids, pending.day);
}

function undoDeletion() {
  const pending = undo.pending;
  if (!pending) return;
  undo.pending = null;
  clearTimeout(pending.timer);
  closeUndoBar();
  redrawDay();
  const record = journalRows.get(pending.key);
  (record ? record.remove : $('journal-title')).focus();
}

// ---- Excluded applications -----------------------------------------------------------------

const excludedRows = new Map();  // executable name -> row record

function newExcludedRow(name) {
  const row = element('li', 'row');
  row.append(element('span', 'name', appName(name)));
  const include = element('button', 'quiet small', t('include'));
  include.type = 'button';
  include.dataset.control = 'include';
  include.setAttribute('aria-label', t('includeFor', {name: appName(name)}));
  include.addEventListener('click', () => act('set_excluded', {app: name, excluded: false}));
  row.append(include);
  return {row, shown: appName(name)};
}

function renderExcluded() {
  const block = $('excluded-block');
  const rows = view.excluded.map((name) => {
    let record = excludedRows.get(name);
    // A row is built anew when the desktop's name for its application has come or changed.
    if (!record || record.shown !== appName(name)) {
      record = newExcludedRow(name);
      excludedRows.set(name, record);
    }
    return record.row;
  });
  const names = new Set(view.excluded);
  for (const key of excludedRows.keys()) {
    if (!names.has(key)) excludedRows.delete(key);
  }
  // An emptied block hides with its heading, so the focus of its last row goes to the heading
  // of the applications, where an application that was brought back shows up again.
  placeRows($('excluded'), rows, headingOf('apps-title'));
  setHidden(block, rows.length === 0);
}

// ---- Start ---------------------------------------------------------------------------------

function start() {
  document.documentElement.lang = lang;
  for (const node of document.querySelectorAll('[data-t]')) node.textContent = t(node.dataset.t);
  for (const node of document.querySelectorAll('[data-t-label]')) node.setAttribute('aria-label', t(node.dataset.tLabel));
  $('record-switch').addEventListener('click', () => act('set_recording', {on: view ? !view.recording : true}));
  $('autostart-switch').addEventListener('click', () => act('set_autostart', {on: !(view && view.autostart)}));
  $('pause-button').addEventListener('click', () => {
    const paused = view && present(view.pausedUntilMs);
    act(paused ? 'resume' : 'pause_hour');
  });
  $('open-button').addEventListener('click', () => window.invoke('open_site', {}).catch(() => {}));
  $('account-button').addEventListener('click', (event) => actWhileBusy(event.currentTarget, event.currentTarget.dataset.command));
  const toggle = $('settings-toggle');
  toggle.addEventListener('click', () => {
    const open = toggle.getAttribute('aria-expanded') !== 'true';
    toggle.setAttribute('aria-expanded', String(open));
    document.body.classList.toggle('settings-open', open);
  });
  // Each skip link takes the focus to its list's heading, from where Tab goes on into the list.
  for (const link of document.querySelectorAll('.skip')) {
    link.addEventListener('click', (event) => {
      event.preventDefault();
      const target = document.getElementById(link.getAttribute('href').slice(1));
      if (target) target.focus();
    });
  }
  $('undo-button').addEventListener('click', undoDeletion);
  $('account-reopen').addEventListener('click', (event) => actWhileBusy(event.currentTarget, 'reopen_connect'));
  document.addEventListener('keydown', (event) => {
    if ((event.ctrlKey || event.metaKey) && !event.shiftKey && event.key.toLowerCase() === 'z' && undo.pending) {
      event.preventDefault();
      undoDeletion();
    }
  });
  // The program calls this before it lets the window's page go, and waits for it: a deletion
  // that waits for its undo is carried out then.
  Object.defineProperty(window, 'lumoraFlush', {value: () => commitDeletion(), writable: false});
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) commitDeletion();
    else poll();
  });
  startHistory();
  startJournalWindow();
  poll();
  setInterval(poll, POLL_MS);
}

// The page's other scripts come after this one and add their texts and parts first.
document.addEventListener('DOMContentLoaded', start);
