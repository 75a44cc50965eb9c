// The rows of a long list that are worth putting into the document: those in view and a few
// on either side, for lists of fixed-height rows that scroll inside some ancestor.

export interface RowRange {
  /** First row to render. */
  from: number;
  /** One past the last row to render. */
  to: number;
}

/** Rows kept on either side of the view, so that a small scroll shows no gap. */
export const OVERSCAN = 8;

/**
 * The rows to render for a list whose top sits `listTop` pixels below the top of a view
 * `viewHeight` pixels tall (negative once the list's top has scrolled out of it).
 */
export function visibleRows(count: number, rowHeight: number, listTop: number, viewHeight: number, overscan = OVERSCAN): RowRange {
  if (count <= 0 || rowHeight <= 0) return { from: 0, to: 0 };
  const first = Math.floor(-listTop / rowHeight);
  const last = Math.ceil((viewHeight - listTop) / rowHeight);
  const from = Math.min(count, Math.max(0, first - overscan));
  const to = Math.max(from, Math.min(count, last + overscan));
  return { from, to };
}

/** Whether two ranges render the same rows. */
export function sameRange(a: RowRange, b: RowRange): boolean {
  return a.from === b.from && a.to === b.to;
}

/** The nearest ancestor that scrolls vertically, or null (the page itself then). */
export function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let at = el.parentElement; at !== null; at = at.parentElement) {
    const y = getComputedStyle(at).overflowY;
    if (y === "auto" || y === "scroll") return at;
  }
  return null;
}

// The lists that follow one scroller, measured by one listener: each list reads its place before
// any of them changes the document (the rows are put in after the listener), so one scroll lays
// the page out once instead of once per list.
const followers = new Map<HTMLElement | Window, { measures: Set<() => void>; listener: () => void }>();

function followScroll(target: HTMLElement | Window, measure: () => void): () => void {
  let entry = followers.get(target);
  if (!entry) {
    const measures = new Set<() => void>();
    entry = { measures, listener: () => measures.forEach((m) => m()) };
    followers.set(target, entry);
    target.addEventListener("scroll", entry.listener, { passive: true });
  }
  entry.measures.add(measure);
  const held = entry;
  return () => {
    held.measures.delete(measure);
    if (held.measures.size === 0 && followers.get(target) === held) {
      target.removeEventListener("scroll", held.listener);
      followers.delete(target);
    }
  };
}

/**
 * Follows the view of `list` (a block of `count()` rows of `rowHeight` pixels) inside its
 * scrolling ancestor and calls `onrange` whenever the rows to render change. Measures only
 * where layout is already done: in resize observations (the block's first layout, a new row
 * count, the view or the content above moving) and scroll events, never while the page is
 * still being changed. Returns the function that stops following.
 */
export function followView(list: HTMLElement, rowHeight: number, count: () => number, onrange: (r: RowRange) => void): () => void {
  // Found at the first observation: style is up to date then.
  let scroller: HTMLElement | null | undefined;
  let unfollow: (() => void) | null = null;
  let shown: RowRange = { from: -1, to: -1 };
  const resize = new ResizeObserver(() => measure());
  const measure = () => {
    if (scroller === undefined) {
      scroller = scrollParent(list);
      unfollow = followScroll(scroller ?? window, measure);
      // The view's size, and its content's (a section above folding moves this list).
      if (scroller) {
        resize.observe(scroller);
        for (const child of scroller.children) resize.observe(child, { box: "border-box" });
      }
    }
    const viewTop = scroller ? scroller.getBoundingClientRect().top : 0;
    const viewHeight = scroller ? scroller.clientHeight : window.innerHeight;
    const next = visibleRows(count(), rowHeight, list.getBoundingClientRect().top - viewTop, viewHeight);
    if (!sameRange(next, shown)) {
      shown = next;
      onrange(next);
    }
  };
  // Its border box: the space kept for the rows not rendered is padding.
  resize.observe(list, { box: "border-box" });
  return () => {
    unfollow?.();
    resize.disconnect();
  };
}
