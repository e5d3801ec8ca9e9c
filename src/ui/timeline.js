'use strict';

// The timeline: the day window as one bar, each segment a block at its place, coloured by its
// application (or by its goal when the account has goals), with the time nobody recorded (idle,
// paused, off) left as gaps, and an hour scale below. The blocks are one stop for Tab; the arrow
// keys move between them, and each says "label, from – to, length". A block leads to its row in
// the journal.
//
// Blocks are kept by segment id and their place is written only when it changed, so that a poll
// moves only the live block. They lie in a row of the bar's flex layout, each after its gap from
// the one before, rather than placed absolutely: the web view keeps a layer of its own for every
// positioned element and walks them all after any change on the page. The blocks themselves are
// clear: their colours are painted once into one canvas under them, drawn again only when a
// block changed or the bar's width did, so that a frame of any animation on the page does not
// paint the thousands of blocks of a long day one by one.

Object.assign(TEXTS.ru, {
  timeline: 'День',
  timelineBlock: '${name}, ${start} – ${end}, ${length}',
});
Object.assign(TEXTS.en, {
  timeline: 'The day',
  timelineBlock: '${name}, ${start} – ${end}, ${length}',
});

// The Okabe–Ito colours, told apart with the common kinds of colour blindness and clear of the
// page's black; grey is left for what has no application colour of its own.
const APP_COLOURS = ['#E69F00', '#56B4E9', '#009E73', '#F0E442', '#3A8FD9', '#D55E00', '#CC79A7', '#B8B8B8'];

// The same application gets the same colour on every day and in every window: the colour comes
// from its executable's name (FNV-1a), not from its place in a list.
const appColours = new Map();
function appColour(app) {
  let colour = appColours.get(app);
  if (!colour) {
    colour = hashedColour(app);
    appColours.set(app, colour);
  }
  return colour;
}

function hashedColour(app) {
  let hash = 0x811c9dc5;
  for (const char of app.toLowerCase()) {
    hash ^= char.codePointAt(0);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return APP_COLOURS[hash % APP_COLOURS.length];
}

// The hour scale reads "4 AM" or "04", short enough for a label every three hours.
const hourFormat = new Intl.DateTimeFormat(lang, {hour: 'numeric'});

const timelineBlocks = new Map();  // segment id -> {node, key}
let timelinePaint = {blocks: [], width: -1, changed: true};  // what the canvas shows
let timelineKey = '';
let timelineFocusId = null;

function blockColour(segment, day) {
  const goals = view.goals || [];
  const goalIds = day ? day.goalIds : (days.today && days.today.goalIds);
  if (goals.length > 0 && goalIds && view.account && view.account.state === 'connected') {
    const goalId = goalIds[segment.id];
    const goal = goals.find((each) => each.id === goalId);
    if (goal && /^#[0-9a-f]{3,8}$/i.test(goal.color)) return goal.color;
    if (goalId === 'other') return APP_COLOURS[7];
  }
  return appColour(segment.app);
}

function renderTimeline(segments, day) {
  const block = $('timeline-block');
  const frame = day || days.today;
  setHidden(block, !frame);
  if (!frame) return;
  const bar = $('timeline');
  const span = frame.endMs - frame.startMs;
  // Places in tenths of a percent, half a pixel in a wide window: a live block that grew by less
  // is not drawn again.
  const at = (ms) => Math.round(Math.min(100, Math.max(0, ((ms - frame.startMs) / span) * 100)) * 10) / 10;

  renderHourScale(frame);
  // Today's blocks and the mark of now move on by whole minutes, as the journal's times do, so
  // that a poll that changes no minute draws nothing.
  const minute = (ms) => Math.floor(ms / 60000) * 60000;
  const now = $('timeline-now');
  setHidden(now, day !== null);
  const nowAt = `${at(minute(view.nowMs))}%`;
  if (day === null && now.style.left !== nowAt) now.style.left = nowAt;

  // In time order, so that the arrow keys and the screen reader go from morning to night.
  const ordered = segments.slice().sort((a, b) => a.startMs - b.startMs);
  const seen = new Set();
  let previous = $('timeline-canvas');
  let previousEnd = 0;
  const painted = [];
  for (const segment of ordered) {
    seen.add(segment.id);
    let record = timelineBlocks.get(segment.id);
    if (!record) {
      const node = element('button', 'tl-block');
      node.type = 'button';
      node.tabIndex = -1;
      node.dataset.id = segment.id;
      node.dataset.control = 'block';
      record = {node, key: ''};
      timelineBlocks.set(segment.id, record);
    }
    const name = label(segment);
    const colour = blockColour(segment, day);
    const left = at(segment.startMs);
    const endMs = segment.live ? minute(segment.endMs) : segment.endMs;
    const width = Math.round((at(endMs) - left) * 10) / 10;
    const gap = Math.round((left - previousEnd) * 10) / 10;
    previousEnd = left + width;
    // The texts change only with the minutes they show; a day has thousands of blocks, so they
    // are formatted only when those change.
    painted.push({left, width, colour});
    const key = [gap, width, colour, Boolean(segment.live), name, segment.page, segment.startMs,
                 minute(segment.endMs), Math.floor((segment.endMs - segment.startMs) / 60000)].join('\n');
    if (record.key !== key) {
      record.key = key;
      timelinePaint.changed = true;
      const spokenName = present(segment.page) ? `${segment.page} · ${name}` : name;
      const [start, end, length] = [clock(segment.startMs), clock(segment.endMs), duration(segment.endMs - segment.startMs)];
      // A block too short to see is drawn two pixels wide without pushing the next one on.
      record.node.style.marginLeft = `${gap}%`;
      record.node.style.width = `max(${width}%, 2px)`;
      record.node.style.marginRight = `calc(${width}% - max(${width}%, 2px))`;
      record.node.classList.toggle('live', Boolean(segment.live));
      record.node.setAttribute('aria-label', t('timelineBlock', {name: spokenName, start, end, length}));
    }
    const expected = previous.nextElementSibling;
    if (expected !== record.node) {
      bar.insertBefore(record.node, expected);
      timelinePaint.changed = true;
    }
    previous = record.node;
  }
  for (const [id, record] of timelineBlocks) {
    if (seen.has(id)) continue;
    if (document.activeElement === record.node) bar.focus();
    record.node.remove();
    timelineBlocks.delete(id);
    timelinePaint.changed = true;
  }
  timelinePaint.blocks = painted;
  paintTimeline();
  // One block takes Tab: the one last focused while it exists, else the latest.
  if (!timelineBlocks.has(timelineFocusId)) timelineFocusId = ordered.length ? ordered[ordered.length - 1].id : null;
  for (const [id, record] of timelineBlocks) {
    const tabIndex = id === timelineFocusId ? 0 : -1;
    if (record.node.tabIndex !== tabIndex) record.node.tabIndex = tabIndex;
  }
  setAttribute(bar, 'tabindex', ordered.length ? '-1' : '0');
  setAttribute(bar, 'aria-describedby', 'timeline-empty');
  setHidden($('timeline-empty'), ordered.length > 0);
  setText($('timeline-empty'), ordered.length > 0 ? '' : (day ? t('dayEmpty') : t('journalEmpty')));
}

// Paints the blocks' colours into the canvas under them, at the pixels of the bar's width, when
// they or that width changed since the last time.
function paintTimeline() {
  const canvas = $('timeline-canvas');
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  const ratio = window.devicePixelRatio || 1;
  if (!timelinePaint.changed && timelinePaint.width === width && timelinePaint.ratio === ratio) return;
  Object.assign(timelinePaint, {changed: false, width, ratio});
  const [pixelsWide, pixelsHigh] = [Math.round(width * ratio), Math.round(height * ratio)];
  if (canvas.width !== pixelsWide) canvas.width = pixelsWide;
  if (canvas.height !== pixelsHigh) canvas.height = pixelsHigh;
  const context = canvas.getContext('2d');
  if (!context || width === 0) return;
  context.setTransform(1, 0, 0, 1, 0, 0);
  context.clearRect(0, 0, pixelsWide, pixelsHigh);
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  for (const block of timelinePaint.blocks) {
    context.fillStyle = block.colour;
    // As wide as its share, two pixels at the least; a pixel at its end is left for the bar's
    // background, so that neighbours stand apart.
    const x = (block.left / 100) * width;
    const w = Math.max(2, (block.width / 100) * width);
    context.fillRect(x, 0, w > 3 ? w - 1 : w, height);
  }
}

function renderHourScale(frame) {
  const scale = $('timeline-hours');
  const key = `${frame.startMs}:${frame.endMs}`;
  if (timelineKey === key) return;
  timelineKey = key;
  const hours = Math.round((frame.endMs - frame.startMs) / 3600000);
  const ticks = [];
  for (let hour = 0; hour <= hours; hour += 3) {
    const tick = element('span', hour % 6 === 0 ? 'tick major' : 'tick', hourFormat.format(new Date(frame.startMs + hour * 3600000)));
    tick.style.left = `${(hour / hours) * 100}%`;
    ticks.push(tick);
  }
  scale.replaceChildren(...ticks);
}

function showTip(node) {
  const tip = $('timeline-tip');
  setText(tip, node.getAttribute('aria-label'));
  setHidden(tip, false);
  const bar = $('timeline').getBoundingClientRect();
  const box = node.getBoundingClientRect();
  const width = tip.offsetWidth;
  const centre = box.left + box.width / 2 - bar.left;
  tip.style.left = `${Math.max(0, Math.min(bar.width - width, centre - width / 2))}px`;
}

function hideTip() {
  setHidden($('timeline-tip'), true);
}

// Scrolls the journal to the row of a block's segment and marks the row for a moment.
function leadToRow(id) {
  const row = journalRowOf(id);
  if (!row) return;
  row.scrollIntoView({block: 'center', behavior: matchMedia('(prefers-reduced-motion: reduce)').matches ? 'auto' : 'smooth'});
  row.classList.remove('sought');
  void row.offsetWidth;
  row.classList.add('sought');
}

function startTimeline() {
  const bar = $('timeline');
  new ResizeObserver(paintTimeline).observe($('timeline-canvas'));
  const blockOf = (event) => event.target.closest && event.target.closest('.tl-block');
  bar.addEventListener('mouseover', (event) => { const node = blockOf(event); if (node) showTip(node); });
  bar.addEventListener('mouseleave', hideTip);
  bar.addEventListener('focusin', (event) => {
    const node = blockOf(event);
    if (!node) return;
    timelineFocusId = node.dataset.id;
    for (const record of timelineBlocks.values()) record.node.tabIndex = record.node === node ? 0 : -1;
    showTip(node);
  });
  bar.addEventListener('focusout', hideTip);
  bar.addEventListener('click', (event) => { const node = blockOf(event); if (node) leadToRow(node.dataset.id); });
  bar.addEventListener('keydown', (event) => {
    const node = blockOf(event);
    if (!node) return;
    if (event.key === 'Escape') return hideTip();
    const nodes = [...bar.querySelectorAll('.tl-block')];
    const index = nodes.indexOf(node);
    const target = {ArrowLeft: index - 1, ArrowRight: index + 1, ArrowUp: index - 1, ArrowDown: index + 1,
                    Home: 0, End: nodes.length - 1}[event.key];
    if (target === undefined) return;
    event.preventDefault();
    const next = nodes[Math.max(0, Math.min(nodes.length - 1, target))];
    if (next) next.focus();
  });
}
