'use strict';

// The timeline: the day window as one bar, each segment a block at its place, coloured by its
// application (or by its goal when the account has goals), with the time nobody recorded (idle,
// paused, off) left as gaps, and an hour scale below. A block leads to its row in the journal.
//
// The blocks are no elements of their own: their colours are painted into one canvas, drawn again
// only when a block or the bar's width changed, so that a day of thousands of segments costs the
// page's layout nothing, and a frame of any animation elsewhere paints none of them. One button
// stands over the block in hand: it is the timeline's one stop for Tab, the arrow keys carry it
// from block to block, and its name is that block's "label, from – to, length". The pointer finds
// the block under it from its place in the bar.

Object.assign(TEXTS.ru, {
  timeline: 'День',
  timelineBlock: '${name}, ${start} – ${end}, ${length}',
  timelineHint: 'Стрелки — соседние отрезки, Home и End — первый и последний, Enter — его строка в записях.',
});
Object.assign(TEXTS.en, {
  timeline: 'The day',
  timelineBlock: '${name}, ${start} – ${end}, ${length}',
  timelineHint: 'Arrow keys: the next or previous segment, Home and End: the first and last, Enter: its row in the journal.',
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

// What the bar shows: its blocks in time order, each {id, segment, left, width, colour} with its
// place and width in percent of the bar; the block the button stands on, by id and by the start
// it had, so that when it goes the button moves to the block nearest in time; the block under the
// pointer; and what the canvas was last painted with.
const timeline = {
  blocks: [],
  focusId: null,
  focusStartMs: Infinity,
  hover: -1,
  painted: {width: -1, ratio: 0, changed: true},
};
let timelineKey = '';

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

// What a block says, to the eye in the tip and to the ear as the button's name. Only the blocks
// in hand are put into words: a long day has thousands of them.
function blockText(block) {
  const segment = block.segment;
  const name = label(segment);
  const spokenName = present(segment.page) ? `${segment.page} · ${name}` : name;
  return t('timelineBlock', {name: spokenName, start: clock(segment.startMs), end: clock(segment.endMs),
                             length: duration(segment.endMs - segment.startMs)});
}

function renderTimeline(segments, day) {
  const frame = day || days.today;
  setHidden($('timeline-block'), !frame);
  if (!frame) return;
  const span = frame.endMs - frame.startMs;
  // Places in tenths of a percent, half a pixel in a wide window: a live block that grew by less
  // is not painted again.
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
  const before = timeline.blocks;
  let changed = ordered.length !== before.length;
  timeline.blocks = ordered.map((segment, index) => {
    const left = at(segment.startMs);
    const endMs = segment.live ? minute(segment.endMs) : segment.endMs;
    const block = {id: segment.id, segment, left, width: Math.round((at(endMs) - left) * 10) / 10,
                   colour: blockColour(segment, day)};
    const was = before[index];
    if (!changed && (was.left !== block.left || was.width !== block.width || was.colour !== block.colour)) changed = true;
    return block;
  });
  if (changed) timeline.painted.changed = true;
  paintTimeline();
  placeCursor();
  // The mark under the pointer follows the blocks that moved under it.
  if (timeline.hover >= 0) {
    const hovered = timeline.hover;
    timeline.hover = -1;
    hoverBlock(hovered < timeline.blocks.length ? hovered : -1);
  }

  const empty = ordered.length === 0;
  const bar = $('timeline');
  setAttribute(bar, 'tabindex', empty ? '0' : '-1');
  setAttribute(bar, 'aria-describedby', 'timeline-empty');
  setHidden($('timeline-empty'), !empty);
  setText($('timeline-empty'), empty ? (day ? t('dayEmpty') : t('journalEmpty')) : '');
}

// Paints the blocks' colours into the canvas, at the pixels of the bar's width, when they or that
// width changed since the last time.
function paintTimeline() {
  const canvas = $('timeline-canvas');
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  const ratio = window.devicePixelRatio || 1;
  const painted = timeline.painted;
  if (!painted.changed && painted.width === width && painted.ratio === ratio) return;
  Object.assign(painted, {changed: false, width, ratio});
  const [pixelsWide, pixelsHigh] = [Math.round(width * ratio), Math.round(height * ratio)];
  if (canvas.width !== pixelsWide) canvas.width = pixelsWide;
  if (canvas.height !== pixelsHigh) canvas.height = pixelsHigh;
  const context = canvas.getContext('2d');
  if (!context || width === 0) return;
  context.setTransform(1, 0, 0, 1, 0, 0);
  context.clearRect(0, 0, pixelsWide, pixelsHigh);
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  for (const block of timeline.blocks) {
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

// The block the button stands on: the one last chosen while it exists, else the one nearest in
// time to where it was, else the latest; -1 on a day without blocks.
function cursorIndex() {
  const blocks = timeline.blocks;
  let index = blocks.findIndex((block) => block.id === timeline.focusId);
  if (index < 0 && blocks.length > 0) {
    index = blocks.length - 1;
    while (index > 0 && blocks[index].segment.startMs > timeline.focusStartMs) index--;
    timeline.focusId = blocks[index].id;
  }
  return index;
}

// Lays a highlight (the button, or the mark of the block under the pointer) over a block.
function placeOver(node, block) {
  const left = `${block.left}%`;
  const width = `max(${block.width}%, 2px)`;
  if (node.style.left !== left) node.style.left = left;
  if (node.dataset.width !== width) {
    node.dataset.width = width;
    node.style.width = width;
  }
}

function placeCursor() {
  const cursor = $('timeline-cursor');
  const index = cursorIndex();
  if (index < 0) {
    if (document.activeElement === cursor) $('timeline').focus();
    setHidden(cursor, true);
    hideTip();
    return;
  }
  const block = timeline.blocks[index];
  placeOver(cursor, block);
  setAttribute(cursor, 'aria-label', blockText(block));
  setHidden(cursor, false);
  if (timeline.hover < 0 && document.activeElement === cursor) showTip(block);
}

function moveCursor(index) {
  const block = timeline.blocks[index];
  if (!block) return;
  timeline.focusId = block.id;
  timeline.focusStartMs = block.segment.startMs;
  placeCursor();
}

function showTip(block) {
  const tip = $('timeline-tip');
  setText(tip, blockText(block));
  setHidden(tip, false);
  const bar = $('timeline');
  const width = tip.offsetWidth;
  const centre = bar.clientLeft + ((block.left + block.width / 2) / 100) * bar.clientWidth;
  const left = `${Math.max(0, Math.min(bar.offsetWidth - width, centre - width / 2))}px`;
  if (tip.style.left !== left) tip.style.left = left;
}

function hideTip() {
  setHidden($('timeline-tip'), true);
}

// The block under the pointer, or failing one the nearest within a few pixels, since a block
// painted two pixels wide is hard to hit; -1 for none.
function blockAt(clientX) {
  const bar = $('timeline');
  const inner = bar.clientWidth;
  const blocks = timeline.blocks;
  if (inner === 0 || blocks.length === 0) return -1;
  const x = clientX - bar.getBoundingClientRect().left - bar.clientLeft;
  const startOf = (index) => (blocks[index].left / 100) * inner;
  // The last block that starts at or before the pointer.
  let [low, high, found] = [0, blocks.length - 1, -1];
  while (low <= high) {
    const middle = (low + high) >> 1;
    if (startOf(middle) <= x) {
      found = middle;
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  let best = -1;
  let nearest = 4;
  for (const index of [found, found + 1]) {
    if (index < 0 || index >= blocks.length) continue;
    const start = startOf(index);
    const end = start + Math.max(2, (blocks[index].width / 100) * inner);
    const distance = x < start ? start - x : x > end ? x - end : 0;
    if (distance < nearest) [best, nearest] = [index, distance];
  }
  return best;
}

function hoverBlock(index) {
  if (timeline.hover === index) return;
  timeline.hover = index;
  const mark = $('timeline-hover');
  const block = timeline.blocks[index];
  $('timeline').classList.toggle('pointing', Boolean(block));
  setHidden(mark, !block);
  if (block) {
    placeOver(mark, block);
    showTip(block);
  } else {
    const at = document.activeElement === $('timeline-cursor') ? cursorIndex() : -1;
    if (at >= 0) showTip(timeline.blocks[at]);
    else hideTip();
  }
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
  const cursor = $('timeline-cursor');
  setAttribute(cursor, 'aria-describedby', 'timeline-hint');
  new ResizeObserver(paintTimeline).observe($('timeline-canvas'));
  bar.addEventListener('mousemove', (event) => hoverBlock(blockAt(event.clientX)));
  bar.addEventListener('mouseleave', () => hoverBlock(-1));
  cursor.addEventListener('focus', () => {
    const index = cursorIndex();
    if (index >= 0 && timeline.hover < 0) showTip(timeline.blocks[index]);
  });
  cursor.addEventListener('blur', () => { if (timeline.hover < 0) hideTip(); });
  // Enter and Space on the button lead to its block's row; the pointer leads to the block under
  // it, and the button goes there too.
  bar.addEventListener('click', (event) => {
    const byKeys = event.target === cursor && event.detail === 0;
    const index = byKeys ? cursorIndex() : blockAt(event.clientX);
    if (index < 0) return;
    if (!byKeys) {
      moveCursor(index);
      cursor.focus({preventScroll: true});
    }
    leadToRow(timeline.blocks[index].id);
  });
  cursor.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') return hideTip();
    const index = cursorIndex();
    const last = timeline.blocks.length - 1;
    const target = {ArrowLeft: index - 1, ArrowRight: index + 1, ArrowUp: index - 1, ArrowDown: index + 1,
                    PageUp: index - 10, PageDown: index + 10, Home: 0, End: last}[event.key];
    if (target === undefined || index < 0) return;
    event.preventDefault();
    hoverBlock(-1);
    moveCursor(Math.max(0, Math.min(last, target)));
  });
}
