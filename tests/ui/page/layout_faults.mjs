// Faults of layout that a user would see, found in the page as drawn: names cut shorter than
// their line allows, a clock broken across lines, parts of a row or of the left column drawn over
// each other, sideways scrolling, an address broken inside a word. The function runs inside the
// page (the Chromium tests pass it to page.evaluate; the real window's WebDriver run reads this
// file and runs it there), so it uses nothing from outside itself.
export function layoutFaults() {
  const faults = [];
  const box = (node) => node.getBoundingClientRect();
  const shown = (node) => node && node.getClientRects().length > 0;
  const overlap = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
  const apart = (where, nodes) => {
    const parts = nodes.filter(shown);
    for (let i = 0; i < parts.length; i++) {
      for (let j = i + 1; j < parts.length; j++) {
        if (overlap(box(parts[i]), box(parts[j]))) faults.push(`${where}: ${parts[i].className} overlaps ${parts[j].className}`);
      }
    }
  };
  const oneLine = (where, node) => {
    if (node.getClientRects().length !== 1 || box(node).height > 1.6 * parseFloat(getComputedStyle(node).lineHeight)) {
      faults.push(`${where}: "${node.textContent}" wraps`);
    }
  };
  for (const row of document.querySelectorAll('#apps li')) {
    const where = row.dataset.label;
    const [name, time, picker] = [row.querySelector('.name'), row.querySelector('.time'), row.querySelector('select')];
    const parts = [name, time, row.querySelector('.track'), picker, ...row.querySelectorAll('button')];
    apart(where, parts);
    for (const part of parts.filter(shown)) {
      if (box(part).right > box(row).right + 0.5) faults.push(`${where}: ${part.className} sticks out of its row`);
    }
    // A cut name reaches the time: it has all the room of its line.
    const room = box(time).left - 12 - box(name).left;
    if (name.scrollWidth > name.clientWidth + 1 && box(name).width < room - 1) faults.push(`${where}: name cut at ${box(name).width}px of ${room}px`);
    if (name.scrollWidth > name.clientWidth + 1 && box(name).width < box(row).width / 2) faults.push(`${where}: name crushed`);
    if (picker && box(picker).top < box(name).bottom && box(row).width < 560) faults.push(`${where}: picker beside the name`);
    oneLine(where, time);
  }
  for (const row of document.querySelectorAll('#journal li, #excluded li')) {
    const where = row.textContent;
    apart(where, [row.querySelector('.name'), row.querySelector('.hint'), row.querySelector('.time'), row.querySelector('button')]);
    const range = row.querySelector('.range');
    if (range) {
      oneLine(where, range);
      if (box(range).right > box(row).right + 0.5) faults.push(`${where}: times cut off`);
    }
  }
  // The days under the week's bars show whole, in a seventh of a narrow window too.
  for (const node of document.querySelectorAll('.week-caption, .week-caption *')) {
    if (shown(node) && node.scrollWidth > node.clientWidth + 1) faults.push(`week: "${node.textContent}" cut`);
  }
  apart('left column', [...document.querySelector('.side').children]);
  apart('brand', [...document.querySelectorAll('.brand h1, .tagline, .status, #settings-toggle')]);
  if (document.documentElement.scrollWidth > window.innerWidth) faults.push('the page scrolls sideways');
  // The account's address breaks only after "@", before a dot, or at the space before it.
  const title = document.getElementById('account-title');
  const text = title.textContent;
  let top = null;
  let index = 0;
  for (const node of [...title.childNodes].filter((child) => child.nodeType === Node.TEXT_NODE)) {
    for (let i = 0; i < node.length; i++, index++) {
      const range = document.createRange();
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const line = range.getBoundingClientRect().top;
      if (top !== null && line > top + 1 && !['@', ' '].includes(text[index - 1]) && text[index] !== '.') {
        faults.push(`address broken at "${text.slice(index - 3, index)}|${text.slice(index, index + 3)}"`);
      }
      top = line;
    }
  }
  return faults;
}
