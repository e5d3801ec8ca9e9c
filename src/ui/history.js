'use strict';

// Looking back: the previous and next day, a date picker and the way back to today; the week at
// a glance; export of a day or a range to a file; the journal's filter box. Past days come from
// get_day and are read only except for Delete; the poll goes on drawing today only while today
// is shown.

Object.assign(TEXTS.ru, {
  dayNav: 'День',
  previousDay: 'Предыдущий день',
  nextDay: 'Следующий день',
  chooseDay: 'Выбрать день',
  backToToday: 'Сегодня',
  todayTitle: 'Сегодня',
  yesterdayTitle: 'Вчера',
  onDay: '${date} на этом компьютере',
  onYesterday: 'вчера на этом компьютере',
  dayEmpty: 'В этот день на этом компьютере ничего не записано.',
  week: 'Неделя',
  weekTitle: 'Последние 7 дней',
  weekTop: 'Больше всего за неделю',
  weekNothing: 'ничего не записано',
  weekEmpty: 'За эти 7 дней ничего не записано.',
  export: 'Экспорт',
  exportTitle: 'Экспорт записей',
  exportRange: 'Что',
  exportDay: 'Этот день',
  exportWeek: '7 дней до этого дня',
  exportMonth: '30 дней до этого дня',
  exportFormat: 'Формат',
  exportSave: 'Сохранить…',
  exportDialog: 'Сохранить записи Lumora',
  exportSaved: 'Сохранено: ${count} в ${path}',
  exportFailed: 'Не получилось сохранить файл: ${error}',
  filter: 'Фильтр',
  filterHint: 'Приложение, сайт или слова страницы; Ctrl+F — сюда',
  filterPlaceholder: 'Фильтр · Ctrl+F',
  skipToTimeline: 'Перейти к дню',
  skipToJournal: 'Перейти к записям',
  rows: {one: '${n} строка', few: '${n} строки', many: '${n} строк', other: '${n} строки'},
});
Object.assign(TEXTS.en, {
  dayNav: 'Day',
  previousDay: 'Previous day',
  nextDay: 'Next day',
  chooseDay: 'Choose a day',
  backToToday: 'Today',
  todayTitle: 'Today',
  yesterdayTitle: 'Yesterday',
  onDay: '${date} on this computer',
  onYesterday: 'yesterday on this computer',
  dayEmpty: 'Nothing was recorded on this computer that day.',
  week: 'Week',
  weekTitle: 'The last 7 days',
  weekTop: 'Most of the week',
  weekNothing: 'nothing recorded',
  weekEmpty: 'Nothing was recorded in these 7 days.',
  export: 'Export',
  exportTitle: 'Export records',
  exportRange: 'What',
  exportDay: 'This day',
  exportWeek: '7 days up to this day',
  exportMonth: '30 days up to this day',
  exportFormat: 'Format',
  exportSave: 'Save…',
  exportDialog: 'Save Lumora records',
  exportSaved: 'Saved ${count} to ${path}',
  exportFailed: 'Could not save the file: ${error}',
  filter: 'Filter',
  filterHint: 'An app, a site or words of the page; Ctrl+F comes here',
  filterPlaceholder: 'Filter · Ctrl+F',
  skipToTimeline: 'Skip to the day',
  skipToJournal: 'Skip to the records',
  rows: {one: '${n} row', other: '${n} rows'},
});

// What the page knows of days: today's view without its segments (its date, window and goals),
// asked for again when the day has ended or, with goals, once a minute; and the week on show.
const days = {today: null, todayAskedAt: -Infinity, asking: false, week: null, weekAskedAt: -Infinity};
const GOALS_REFRESH_MS = 60000;
const dayFormat = new Intl.DateTimeFormat(lang, {weekday: 'long', day: 'numeric', month: 'long', timeZone: 'UTC'});
const shortDayFormat = new Intl.DateTimeFormat(lang, {weekday: 'short', day: 'numeric', timeZone: 'UTC'});

// Dates are calendar dates ("2025-03-01"); they are worked on at noon UTC, away from any edge.
function dateValue(date) {
  return Date.parse(`${date}T12:00:00Z`);
}
function shiftDate(date, count) {
  return new Date(dateValue(date) + count * 86400000).toISOString().slice(0, 10);
}

function dayName(date) {
  if (days.today && date === days.today.date) return t('todayTitle');
  if (days.today && date === shiftDate(days.today.date, -1)) return t('yesterdayTitle');
  return dayFormat.format(new Date(dateValue(date)));
}

// What a past day's total stands for, in the words of today's ("today on this computer"): a date
// keeps its capital where the language writes one, yesterday does not.
function pastDayHint(date) {
  if (days.today && date === shiftDate(days.today.date, -1)) return t('onYesterday');
  return t('onDay', {date: dayName(date)});
}

function shownDate() {
  return pastDay ? pastDay.date : days.today && days.today.date;
}

// Called after every drawing of the state view.
function historyRendered() {
  const known = days.today;
  const stale = !known || view.nowMs >= known.endMs;
  const withGoals = view.account && view.account.state === 'connected' && view.goals.length > 0;
  if (!days.asking && (stale || (withGoals && view.nowMs - days.todayAskedAt >= GOALS_REFRESH_MS))) askToday();
  if (days.week && view.nowMs - days.weekAskedAt >= GOALS_REFRESH_MS) askWeek();
}

function askToday() {
  days.asking = true;
  days.todayAskedAt = view.nowMs;
  window.invoke('get_day', {}).then((day) => {
    days.asking = false;
    const changed = !days.today || days.today.date !== day.date;
    days.today = {date: day.date, startMs: day.startMs, endMs: day.endMs, goalIds: day.goalIds};
    if (changed && pastDay && pastDay.date === day.date) pastDay = null;
    renderDayNav();
    if (!pastDay) drawDay(todaySegments(), null);
    if (days.week && changed) askWeek();
  }, () => { days.asking = false; });
}

function renderDayNav() {
  const date = shownDate();
  if (!date) return;
  const today = !pastDay;
  setText($('day-title'), dayName(date));
  $('day-next').disabled = today;
  setHidden($('day-today'), today);
  const picker = $('day-picker');
  if (document.activeElement !== picker && picker.value !== date) picker.value = date;
  setAttribute(picker, 'max', days.today.date);
  if (days.week) renderWeek(days.week);
}

// Shows a day: today draws from the state view again; any other day from its own view.
function showDay(date) {
  if (!days.today || !/^\d{4}-\d{2}-\d{2}$/.test(date)) return;
  if (date >= days.today.date) {
    pastDay = null;
    renderDayNav();
    drawDay(todaySegments(), null);
    return;
  }
  window.invoke('get_day', {date}).then(drawPastDay, () => {});
}

function drawPastDay(day) {
  // A day that became today meanwhile is drawn from the state view.
  if (days.today && day.date === days.today.date) return showDay(day.date);
  pastDay = day;
  renderDayNav();
  drawDay(day.segments, day);
}

// Deletes segments of a day (today's when `day` is null), each as delete_segment would; resolves
// once the program has done it.
function deleteSegments(ids, day) {
  const date = day ? day.date : days.today && days.today.date;
  if (!date) return Promise.all(ids.map((id) => act('delete_segment', {id})));
  return window.invoke('delete_segments', {date, ids}).then((reply) => {
    if (day && pastDay && pastDay.date === reply.date) drawPastDay(reply);
    else if (!day) poll();
  }, () => {});
}

// ---- The week ------------------------------------------------------------------------------

// The week is the last seven days up to today, asked for again once a minute while it is open.
function askWeek() {
  if (!days.today) return;
  days.weekAskedAt = view.nowMs;
  window.invoke('get_week', {date: days.today.date}).then((week) => {
    if (days.week) renderWeek(week);
  }, () => {});
}

const tenths = new Intl.NumberFormat(lang, {maximumFractionDigits: 1});
function shortHours(ms) {
  return ms < 3600000 ? duration(ms) : `${tenths.format(ms / 3600000)} ${t('h')}`;
}

function renderWeek(week) {
  days.week = week;
  const longest = week.days.reduce((most, day) => Math.max(most, day.totalMs), 0);
  const bars = week.days.map((day) => {
    const bar = element('button', 'week-bar');
    bar.type = 'button';
    bar.dataset.date = day.date;
    if (day.date === shownDate()) bar.setAttribute('aria-current', 'date');
    const column = element('span', 'week-column');
    const fill = element('span', 'week-fill');
    fill.style.height = `${longest === 0 ? 0 : Math.max(day.totalMs > 0 ? 2 : 0, (day.totalMs / longest) * 100)}%`;
    column.append(fill);
    column.setAttribute('aria-hidden', 'true');
    // The day of the month over its weekday: a seventh of a narrow window holds "23" and "Sun"
    // (or "вс") but not the two on one line.
    const caption = element('span', 'week-caption');
    for (const part of shortDayFormat.formatToParts(new Date(dateValue(day.date)))) {
      if (part.type === 'day') caption.prepend(element('span', '', part.value));
      if (part.type === 'weekday') caption.append(element('span', '', part.value));
    }
    caption.setAttribute('aria-hidden', 'true');
    // The button's name is its text, "Yesterday: 1 h 20 min": the full day for the ear, the time
    // shown above the bar, and for an empty day words in place of the dash.
    // Above the bar the hours in short ("2.5 h"), which fit a seventh of a narrow window.
    const said = element('span', 'visually-hidden',
                         `${dayName(day.date)}: ${day.totalMs > 0 ? duration(day.totalMs) : t('weekNothing')}`);
    const time = element('span', 'week-time', day.totalMs > 0 ? shortHours(day.totalMs) : '–');
    time.setAttribute('aria-hidden', 'true');
    bar.append(said, time, column, caption);
    bar.addEventListener('click', () => showDay(day.date));
    return bar;
  });
  const focusedDate = document.activeElement && document.activeElement.dataset.date;
  $('week-bars').replaceChildren(...bars);
  if (focusedDate) {
    const again = $('week-bars').querySelector(`[data-date="${focusedDate}"]`);
    if (again) again.focus();
  }
  const names = week.appNames || {};
  const top = week.apps.map((app) => {
    const row = element('li', 'row');
    const name = Object.prototype.hasOwnProperty.call(names, app.app) ? names[app.app] : withoutExe(app.app);
    const text = element('span', 'name', name);
    text.title = name;
    const swatch = element('span', 'swatch');
    swatch.style.backgroundColor = appColour(app.app);
    swatch.setAttribute('aria-hidden', 'true');
    const start = element('span', 'week-app');
    start.append(swatch, text);
    row.append(start, element('span', 'time', duration(app.ms)));
    return row;
  });
  $('week-apps').replaceChildren(...top);
  const empty = longest === 0;
  setHidden($('week-empty'), !empty);
  setHidden($('week-top'), empty);
}

function toggleWeek() {
  const toggle = $('week-toggle');
  const open = toggle.getAttribute('aria-pressed') !== 'true';
  toggle.setAttribute('aria-pressed', String(open));
  setHidden($('week-block'), !open);
  days.week = open ? days.week || {days: [], apps: []} : null;
  if (open) askWeek();
}

// ---- Export --------------------------------------------------------------------------------

function toggleExport() {
  const toggle = $('export-toggle');
  const open = toggle.getAttribute('aria-expanded') !== 'true';
  toggle.setAttribute('aria-expanded', String(open));
  setHidden($('export-panel'), !open);
  if (open) $('export-range').focus();
}

function exportClicked() {
  const to = shownDate();
  if (!to) return;
  const back = {day: 0, week: 6, month: 29}[$('export-range').value] || 0;
  const args = {from: shiftDate(to, -back), to, format: $('export-format').value, title: t('exportDialog')};
  const button = $('export-save');
  button.disabled = true;
  window.invoke('export_segments', args).then((reply) => {
    button.disabled = false;
    let message = '';
    if (reply.saved) message = t('exportSaved', {count: counted('rows', reply.rows), path: reply.path});
    else if (reply.error) message = t('exportFailed', {error: reply.error});
    setText($('export-result'), message);
    if (message) announce([message]);
    button.focus();
  }, () => { button.disabled = false; });
}

// ---- Start ---------------------------------------------------------------------------------

function startHistory() {
  startTimeline();
  setText($('day-title'), t('todayTitle'));
  $('day-prev').addEventListener('click', () => { const date = shownDate(); if (date) showDay(shiftDate(date, -1)); });
  $('day-next').addEventListener('click', () => { const date = shownDate(); if (date) showDay(shiftDate(date, 1)); });
  $('day-today').addEventListener('click', () => {
    if (days.today) showDay(days.today.date);
    $('day-title').focus();
  });
  $('day-picker').addEventListener('change', (event) => showDay(event.target.value));
  $('week-toggle').addEventListener('click', toggleWeek);
  $('export-toggle').addEventListener('click', toggleExport);
  $('export-save').addEventListener('click', exportClicked);
  const filter = $('journal-filter');
  filter.setAttribute('placeholder', t('filterPlaceholder'));
  filter.addEventListener('input', () => setFilter(filter.value));
  filter.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && filter.value !== '') {
      event.preventDefault();
      filter.value = '';
      setFilter('');
    }
  });
  // Ctrl+F finds in the journal rather than in the page's text, which a web view offers no way
  // to do anyway.
  document.addEventListener('keydown', (event) => {
    if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === 'f') {
      event.preventDefault();
      filter.focus();
      filter.select();
    }
  });
}
