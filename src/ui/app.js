'use strict';

// The window page. It keeps no data of its own: it draws the program's state view, asks for a
// fresh one every two seconds, and calls a command for every action the user takes.

const TEXTS = {
  ru: {
    tagline: 'lumora starts with day one',
    record: 'Записывать с этого компьютера',
    recordHint: 'Lumora видит, в каком приложении вы работаете, и играет ли видео. Скриншотов нет, нажатия клавиш не записываются.',
    pause: 'Пауза на час',
    autostart: 'Запускать вместе с Windows',
    autostartLogin: 'Запускать при входе в систему',
    autostartHint: 'Тогда запись продолжится после перезагрузки, а Lumora сразу уйдет в трей.',
    recognize: 'Распознавать по смыслу',
    recognizeHint: 'Включается и выключается на сайте: Настройки → Активность. Одна настройка на весь аккаунт.',
    recognizeOn: 'Включено',
    recognizeOff: 'Выключено',
    resume: 'Пауза до ${time} · Продолжить',
    today: 'сегодня на этом компьютере',
    apps: 'Приложения',
    appsEmpty: 'Включите запись — и здесь появится, куда уходит время.',
    appsEmptyOn: 'Пока ничего. Работайте как обычно: отрезки короче 30 секунд не записываются.',
    journal: 'Что записано',
    excluded: 'Не записывать',
    open: 'Открыть Lumora',
    privacy: 'Названия приложений, сайтов и страниц уходят в аккаунт зашифрованными: их видите только вы.',
    privacyLocal: 'Пока компьютер не подключен, все хранится только здесь.',
    synced: 'Записи отправлены в ${time}',
    syncFailed: 'Не получилось отправить записи — попробуем через минуту.',
    noGoal: 'Не привязано',
    otherGoal: 'Другое',
    goalFor: 'Цель для «${name}»',
    accountTitle: 'Аккаунт Lumora',
    accountHint: 'Подключите этот компьютер — без пароля, через сайт, где вы уже вошли.',
    connect: 'Подключить',
    pendingTitle: 'Откройте браузер',
    pendingHint: 'На сайте должны быть те же цифры. Совпадают — нажмите там «Подключить».',
    cancel: 'Отмена',
    connected: 'Подключено: ${email}',
    connectedHint: 'Компьютер виден в аккаунте. Отключить его можно здесь или на сайте.',
    disconnect: 'Отключить',
    failedExpired: 'Ссылка устарела: прошло больше 10 минут. Нажмите «Подключить» еще раз.',
    failedRevoked: 'Компьютер отключили от аккаунта. Подключите его снова, если это было не вы.',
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
  },
  en: {
    tagline: 'lumora starts with day one',
    record: 'Record this computer',
    recordHint: 'Lumora sees which app you are working in and whether a video is playing. No screenshots, no keystrokes.',
    pause: 'Pause for an hour',
    autostart: 'Start with Windows',
    autostartLogin: 'Start when you log in',
    autostartHint: 'Recording then carries on after a restart, and Lumora goes straight to the tray.',
    recognize: 'Recognize by meaning',
    recognizeHint: 'Turned on and off on the site: Settings → Activity. One setting for the whole account.',
    recognizeOn: 'On',
    recognizeOff: 'Off',
    resume: 'Paused until ${time} · Resume',
    today: 'today on this computer',
    apps: 'Apps',
    appsEmpty: 'Turn recording on, and this is where your time will show up.',
    appsEmptyOn: 'Nothing yet. Work as usual: stretches under 30 seconds are not recorded.',
    journal: 'What was recorded',
    excluded: 'Do not record',
    open: 'Open Lumora',
    privacy: 'App, site and page names go to your account encrypted: only you can see them.',
    privacyLocal: 'Until the computer is connected, everything stays here.',
    synced: 'Records sent at ${time}',
    syncFailed: 'Could not send records — will try again in a minute.',
    noGoal: 'Not linked',
    otherGoal: 'Other',
    goalFor: 'Goal for "${name}"',
    accountTitle: 'Lumora account',
    accountHint: 'Connect this computer — no password, through the site where you are already signed in.',
    connect: 'Connect',
    pendingTitle: 'Open your browser',
    pendingHint: 'The site should show the same digits. If they match, press Connect there.',
    cancel: 'Cancel',
    connected: 'Connected: ${email}',
    connectedHint: 'This computer shows up in your account. You can disconnect it here or on the site.',
    disconnect: 'Disconnect',
    failedExpired: 'The link expired after 10 minutes. Press Connect again.',
    failedRevoked: 'This computer was disconnected from the account. Connect it again if that was not you.',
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
  },
};

const POLL_MS = 2000;

const lang = (navigator.language || '').toLowerCase().startsWith('ru') ? 'ru' : 'en';
// The autostart entry belongs to Windows sign-in there and to the desktop log-in elsewhere.
const onWindows = /windows/i.test(navigator.userAgent || '');

let view = null;

function t(key, values) {
  let text = TEXTS[lang][key];
  if (key === 'autostart' && !onWindows) text = TEXTS[lang].autostartLogin;
  if (values) {
    for (const [name, value] of Object.entries(values)) text = text.split('${' + name + '}').join(String(value));
  }
  return text;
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

function duration(ms) {
  if (ms < 60000) return t('lessMin');
  const allMinutes = Math.floor(ms / 60000);
  const hours = Math.floor(allMinutes / 60);
  const minutes = allMinutes % 60;
  if (hours === 0) return `${minutes} ${t('min')}`;
  if (minutes === 0) return `${hours} ${t('h')}`;
  return `${hours} ${t('h')} ${minutes} ${t('min')}`;
}

function clock(ms) {
  return new Date(ms).toLocaleTimeString(lang, {hour: '2-digit', minute: '2-digit'});
}

function withoutExe(name) {
  return name.replace(/\.exe$/i, '');
}

function label(segment) {
  const app = withoutExe(segment.app);
  return segment.site ? `${segment.site} · ${app}` : app;
}

// Calls a command and draws the view it returns; a failed call leaves the page as it was.
function act(name, args) {
  window.invoke(name, args || {}).then(render, () => {});
}

function poll() {
  window.invoke('get_state', {}).then(render, () => {});
}

function render(next) {
  view = next;
  const now = view.nowMs;
  const paused = view.pausedUntilMs !== null && view.pausedUntilMs !== undefined;
  const live = view.recording && !paused;
  const account = view.account || {state: 'none'};

  renderAccount(account);
  $('privacy').textContent = account.state === 'connected' ? t('privacy') : t('privacyLocal');

  $('record-switch').setAttribute('aria-checked', String(Boolean(view.recording)));
  $('autostart-switch').setAttribute('aria-checked', String(Boolean(view.autostart)));
  $('recognize-state').textContent = view.recognize ? t('recognizeOn') : t('recognizeOff');

  $('status-text').textContent = live ? t('statusOn') : view.recording ? t('statusPaused') : t('statusOff');
  $('status-dot').classList.toggle('live', live);

  $('pause-row').hidden = !view.recording;
  $('pause-button').textContent = paused ? t('resume', {time: clock(view.pausedUntilMs)}) : t('pause');

  const segments = view.today.map((segment) => {
    const copy = Object.assign({}, segment);
    if (view.currentId !== null && segment.id === view.currentId) {
      copy.endMs = now;
      copy.live = true;
    }
    return copy;
  });

  renderTotal(segments);
  const showPickers = account.state === 'connected' && view.goals.length > 0;
  if (!pickerHasFocus()) renderApps(segments, showPickers);
  $('apps-empty').textContent = segments.length > 0 ? '' : view.recording ? t('appsEmptyOn') : t('appsEmpty');
  $('apps-empty').hidden = segments.length > 0;
  renderJournal(segments);
  renderExcluded();
}

function renderAccount(account) {
  const title = $('account-title');
  const hint = $('account-hint');
  const button = $('account-button');
  const digits = $('account-digits');
  digits.hidden = true;
  digits.textContent = '';
  if (account.state === 'connected') {
    title.textContent = t('connected', {email: account.email});
    if (view.syncError !== null && view.syncError !== undefined) hint.textContent = t('syncFailed');
    else if (view.syncedAtMs !== null && view.syncedAtMs !== undefined) hint.textContent = t('synced', {time: clock(view.syncedAtMs)});
    else hint.textContent = t('connectedHint');
    button.textContent = t('disconnect');
    button.className = 'quiet danger';
    button.dataset.command = 'disconnect';
  } else if (account.state === 'pending') {
    title.textContent = t('pendingTitle');
    hint.textContent = t('pendingHint');
    button.textContent = t('cancel');
    button.className = 'quiet';
    button.dataset.command = 'cancel_connect';
    digits.textContent = account.digits;
    digits.hidden = false;
  } else {
    title.textContent = t('accountTitle');
    if (account.state === 'failed') {
      hint.textContent = account.reason === 'expired' ? t('failedExpired')
                       : account.reason === 'revoked' ? t('failedRevoked') : t('failedOther');
    } else {
      hint.textContent = t('accountHint');
    }
    button.textContent = t('connect');
    button.className = 'primary';
    button.dataset.command = 'connect';
  }
}

function renderTotal(segments) {
  const sum = segments.reduce((total, segment) => total + (segment.endMs - segment.startMs), 0);
  const allMinutes = Math.floor(Math.max(0, sum) / 60000);
  const hours = Math.floor(allMinutes / 60);
  const minutes = allMinutes % 60;
  const total = $('total');
  total.replaceChildren();
  if (hours > 0) {
    total.append(element('span', 'number', String(hours)), element('span', 'unit', t('h')));
  }
  total.append(element('span', 'number', String(minutes)), element('span', 'unit', t('min')));
}

function pickerHasFocus() {
  const focused = document.activeElement;
  return Boolean(focused && focused.tagName === 'SELECT' && $('apps').contains(focused));
}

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
  return rule.goalId === null || rule.goalId === undefined ? 'other' : rule.goalId;
}

function goalPicker(group) {
  const picker = element('select', 'goal');
  picker.setAttribute('aria-label', t('goalFor', {name: group.label}));
  const option = (value, text) => {
    const node = element('option', '', text);
    node.value = value;
    return node;
  };
  picker.append(option('', t('noGoal')));
  for (const goal of view.goals) picker.append(option(goal.id, goal.name));
  picker.append(option('other', t('otherGoal')));
  picker.value = selectedGoal(group.kind, group.pattern);
  picker.addEventListener('change', () => {
    const goal = picker.value;
    picker.blur();
    act('set_rule', {kind: group.kind, pattern: group.pattern, goal});
  });
  return picker;
}

function renderApps(segments, showPickers) {
  const groups = groupByLabel(segments);
  const longest = groups.length > 0 ? groups[0].sum : 0;
  const list = $('apps');
  const previous = new Map([...list.children].map((row) => [row.dataset.label, row]));
  const rows = groups.map((group) => {
    const row = element('li', 'row app-row');
    row.dataset.label = group.label;
    const main = element('div', 'app-main');
    const top = element('div', 'app-top');
    top.append(element('span', 'name', group.label), element('span', 'time', duration(group.sum)));
    const track = element('div', 'track');
    const bar = element('div', 'bar');
    // The bar starts from its last width so that the change is animated, not jumped to.
    const before = previous.get(group.label);
    const oldBar = before && before.querySelector('.bar');
    bar.style.width = oldBar ? oldBar.style.width : '0%';
    const width = longest === 0 ? 0 : Math.max(2, (group.sum / longest) * 100);
    bar.dataset.width = `${width}%`;
    track.append(bar);
    main.append(top, track);
    const actions = element('div', 'actions');
    if (showPickers) actions.append(goalPicker(group));
    const exclude = element('button', 'quiet small', t('exclude'));
    exclude.type = 'button';
    exclude.addEventListener('click', () => act('set_excluded', {app: group.app, excluded: true}));
    actions.append(exclude);
    row.append(main, actions);
    return row;
  });
  list.replaceChildren(...rows);
  // Reading the layout commits the old widths, so that setting the new ones starts the transition.
  void list.offsetWidth;
  for (const bar of list.querySelectorAll('.bar')) bar.style.width = bar.dataset.width;
}

function renderJournal(segments) {
  const rows = segments.map((segment) => {
    const row = element('li', 'row journal-row');
    if (segment.live) row.classList.add('live');
    const text = element('div', 'journal-text');
    const main = element('div', 'name');
    const hasPage = segment.page !== null && segment.page !== undefined && segment.page !== '';
    main.append(element('span', '', hasPage ? segment.page : label(segment)));
    if (segment.live) main.append(element('span', 'tag', t('now')));
    const second = element('div', 'hint',
        `${hasPage ? label(segment) + ' · ' : ''}${clock(segment.startMs)} – ${clock(segment.endMs)}`);
    text.append(main, second);
    const actions = element('div', 'actions');
    actions.append(element('span', 'time', duration(segment.endMs - segment.startMs)));
    const remove = element('button', 'quiet small', t('remove'));
    remove.type = 'button';
    remove.addEventListener('click', () => act('delete_segment', {id: segment.id}));
    actions.append(remove);
    row.append(text, actions);
    return row;
  });
  $('journal').replaceChildren(...rows);
}

function renderExcluded() {
  $('excluded-block').hidden = view.excluded.length === 0;
  const rows = view.excluded.map((name) => {
    const row = element('li', 'row');
    row.append(element('span', 'name', withoutExe(name)));
    const include = element('button', 'quiet small', t('include'));
    include.type = 'button';
    include.addEventListener('click', () => act('set_excluded', {app: name, excluded: false}));
    row.append(include);
    return row;
  });
  $('excluded').replaceChildren(...rows);
}

function start() {
  document.documentElement.lang = lang;
  for (const node of document.querySelectorAll('[data-t]')) node.textContent = t(node.dataset.t);
  $('record-switch').addEventListener('click', () => act('set_recording', {on: view ? !view.recording : true}));
  $('autostart-switch').addEventListener('click', () => act('set_autostart', {on: !(view && view.autostart)}));
  $('pause-button').addEventListener('click', () => {
    const paused = view && view.pausedUntilMs !== null && view.pausedUntilMs !== undefined;
    act(paused ? 'resume' : 'pause_hour');
  });
  $('open-button').addEventListener('click', () => window.invoke('open_site', {}).catch(() => {}));
  $('account-button').addEventListener('click', (event) => {
    const command = event.currentTarget.dataset.command;
    if (command) act(command);
  });
  poll();
  setInterval(poll, POLL_MS);
}

start();
