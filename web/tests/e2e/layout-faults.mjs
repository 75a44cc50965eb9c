// What a window too narrow for its layout shows, found in the page as it is drawn: a pane that
// scrolls sideways, a graph column narrower than its least width, a search field too short to
// read, a file name cut to a stub, controls drawn over one another or cut off. The function runs
// in the page (Playwright's evaluate, or the real window's inspector as its source text) and
// gives one line per fault; none means the layout holds.

/** @returns {string[]} */
export function layoutFaults() {
  const faults = [];
  const LEAST = { Description: 180, Author: 60, Date: 60, SHA: 55, graph: 104 };
  const SEARCH_LEAST = 120;
  const NAME_KEPT = 12;
  /** @param {Element} el */
  const box = (el) => el.getBoundingClientRect();
  /** @param {Element} el */
  const name = (el) => (el.getAttribute("aria-label") || el.getAttribute("title") || el.textContent || el.tagName).trim().replace(/\s+/g, " ").slice(0, 40);
  /** @param {Element} el */
  const shown = (el) => {
    const r = box(el);
    return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== "hidden";
  };

  // Panes and bars that must never scroll or spill sideways.
  for (const sel of [
    "section.main-view",
    "aside.sidebar",
    "aside.panel",
    "aside.stash-panel",
    "aside.side",
    ".graph",
    ".graph .col-head",
    '[data-testid="graph-scroller"]',
    '[data-testid="diff-view"]',
  ]) {
    for (const el of document.querySelectorAll(sel)) {
      if (el.scrollWidth > el.clientWidth + 1) faults.push(`${sel} scrolls sideways (${el.scrollWidth} > ${el.clientWidth})`);
    }
  }

  // The graph's columns, each at least its least width.
  const head = document.querySelector(".graph .col-head");
  if (head) {
    for (const cell of head.children) {
      const title = (cell.textContent ?? "").trim();
      const w = box(cell).width;
      if (title in LEAST && w < LEAST[/** @type {keyof LEAST} */ (title)] - 0.5)
        faults.push(`graph column ${title} is ${Math.round(w)} px, less than ${LEAST[/** @type {keyof LEAST} */ (title)]}`);
    }
    const gutter = document.querySelector(".graph canvas.gutter");
    if (gutter && box(gutter).width < LEAST.graph - 0.5) faults.push(`graph column of lanes is ${Math.round(box(gutter).width)} px, less than ${LEAST.graph}`);
  }

  const search = document.querySelector('input[aria-label="Search history"]');
  if (search && box(search).width < SEARCH_LEAST) faults.push(`the search field is ${Math.round(box(search).width)} px, less than ${SEARCH_LEAST}`);

  // The details panel leaves the window room for the rest.
  const panel = document.querySelector("aside.panel, aside.stash-panel");
  if (panel) {
    const w = box(panel).width;
    const most = Math.max(300, window.innerWidth - 520);
    if (w > most + 1.5 || w < 299) faults.push(`the details panel is ${Math.round(w)} px in a ${window.innerWidth} px window (300..${most})`);
  }

  // How many characters of a path's file name can be read in its label (the folder before it and
  // a character under an ellipsis do not count).
  /** @param {Element} label */
  const readableName = (label) => {
    const text = label.textContent ?? "";
    const nameStart = text.replace(/\\/g, "/").lastIndexOf("/") + 1;
    const outer = box(label);
    const range = document.createRange();
    const walker = document.createTreeWalker(label, NodeFilter.SHOW_TEXT);
    let offset = 0;
    let seen = 0;
    for (let t = walker.nextNode(); t; t = walker.nextNode()) {
      const node = /** @type {Text} */ (t);
      const parent = /** @type {Element} */ (node.parentElement);
      const clip = box(parent);
      const cut = parent.scrollWidth > parent.clientWidth + 0.5 && getComputedStyle(parent).textOverflow === "ellipsis";
      let here = 0;
      for (let i = 0; i < node.length; i++) {
        if (offset + i < nameStart) continue;
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const r = range.getBoundingClientRect();
        if (r.width > 0 && r.left >= Math.max(clip.left, outer.left) - 0.5 && r.right <= Math.min(clip.right, outer.right) + 0.5) here++;
      }
      if (cut && here > 0) here--;
      seen += here;
      offset += node.length;
    }
    return { seen, length: text.length - nameStart, name: text.slice(nameStart) };
  };

  // Whether an element is cut by a box that clips it, up to `stop`.
  /** @param {Element} el @param {Element} stop */
  const cutOff = (el, stop) => {
    const r = box(el);
    for (let a = el.parentElement; a; a = a.parentElement) {
      const o = getComputedStyle(a).overflowX;
      if (o !== "visible") {
        const c = box(a);
        if (r.left < c.left - 1 || r.right > c.right + 1) return true;
      }
      if (a === stop) break;
    }
    return false;
  };

  // Bars of controls: none drawn over another, none cut off, no button's words cut.
  const bars = [
    ...document.querySelectorAll('body > * .toolbar:not([data-testid="diff-view"] .toolbar)'),
    ...document.querySelectorAll('[data-testid="history-view"] > .bar'),
    ...document.querySelectorAll('[data-testid="diff-view"] > .toolbar'),
    ...document.querySelectorAll("aside.side header, aside.side .files-bar, aside.side .filter-bar"),
  ];
  for (const bar of bars) {
    const controls = [...bar.querySelectorAll("button, input, .title > span, [data-testid='path-label'], .diff-file, .crumb")].filter(shown);
    for (let i = 0; i < controls.length; i++) {
      const a = controls[i];
      if (cutOff(a, bar)) faults.push(`"${name(a)}" is cut off in its bar`);
      if (a.tagName === "BUTTON") {
        for (const part of [a, ...a.querySelectorAll("*")]) {
          if (part instanceof HTMLElement && part.scrollWidth > part.clientWidth + 1 && getComputedStyle(part).overflowX !== "visible") {
            faults.push(`the words of "${name(a)}" are cut`);
            break;
          }
        }
      }
      for (let j = i + 1; j < controls.length; j++) {
        const b = controls[j];
        if (a.contains(b) || b.contains(a)) continue;
        const ra = box(a);
        const rb = box(b);
        const w = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left);
        const h = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top);
        if (w > 1 && h > 1) faults.push(`"${name(a)}" and "${name(b)}" overlap`);
      }
    }
  }

  // File names, in the diff toolbars and in the working tree's lists.
  const labels = [
    ...document.querySelectorAll('[data-testid="diff-view"] > .toolbar [title]'),
    ...document.querySelectorAll('aside.side [data-testid="file-list"] .name'),
  ].filter((el) => {
    // A label whose tooltip is the path whose name it shows (a button's or a badge's is not).
    const text = (el.textContent ?? "").trim();
    const base = text.slice(text.replace(/\\/g, "/").lastIndexOf("/") + 1);
    const title = el.getAttribute("title");
    // Squeezed to nothing it still counts: it shows none of its name.
    return el.getClientRects().length > 0 && base !== "" && (title === null || title.replace(/\\/g, "/").endsWith(base)) && !el.closest("button:not(.main)");
  });
  for (const label of labels) {
    const { seen, length, name: file } = readableName(label);
    if (seen < Math.min(NAME_KEPT, length)) faults.push(`the file name "${file}" shows ${seen} of its characters`);
  }
  return faults;
}
