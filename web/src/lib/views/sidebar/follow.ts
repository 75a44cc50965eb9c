// The sidebar's reference lists follow their one scroller together. Each list keeps only the rows
// near the view in the document; when the sidebar changes size or scrolls, every list reads its
// place before any of them puts rows in or takes them out. Measured list by list, the second
// list's reading would lay out again what the first one had just changed, once per list, in the
// frame in which a repository's references first show.
import { sameRange, scrollParent, visibleRows, type RowRange } from "../../ui/virtual";

interface Follower {
  list: HTMLElement;
  rowHeight: number;
  count: () => number;
  onrange: (range: RowRange) => void;
  shown: RowRange;
}

export interface ListGroup {
  /**
   * Follows `list` (a block of `count()` rows of `rowHeight` pixels) and calls `onrange` when the
   * rows to render change; gives the function that stops following.
   */
  follow(list: HTMLElement, rowHeight: number, count: () => number, onrange: (range: RowRange) => void): () => void;
}

export function listGroup(): ListGroup {
  const followers = new Set<Follower>();
  // Found at the first observation, when style is up to date; null means the page scrolls.
  let scroller: HTMLElement | null | undefined;
  const resize = new ResizeObserver(() => measure());
  const onscroll = () => measure();

  function measure() {
    if (followers.size === 0) return;
    if (scroller === undefined) {
      scroller = scrollParent(followers.values().next().value!.list);
      (scroller ?? window).addEventListener("scroll", onscroll, { passive: true });
      // The view's size, and its content's (a section above folding moves the lists).
      if (scroller) {
        resize.observe(scroller);
        for (const child of scroller.children) resize.observe(child, { box: "border-box" });
      }
    }
    // Every place is read first; the rows go in after this function, when the page's state flushes.
    const viewTop = scroller ? scroller.getBoundingClientRect().top : 0;
    const viewHeight = scroller ? scroller.clientHeight : window.innerHeight;
    const all = [...followers];
    const ranges = all.map((f) => visibleRows(f.count(), f.rowHeight, f.list.getBoundingClientRect().top - viewTop, viewHeight));
    all.forEach((f, i) => {
      if (sameRange(ranges[i], f.shown)) return;
      f.shown = ranges[i];
      f.onrange(ranges[i]);
    });
  }

  return {
    follow(list, rowHeight, count, onrange) {
      const follower: Follower = { list, rowHeight, count, onrange, shown: { from: -1, to: -1 } };
      followers.add(follower);
      // Its border box: the space kept for the rows not rendered is padding.
      resize.observe(list, { box: "border-box" });
      return () => {
        followers.delete(follower);
        resize.unobserve(list);
        if (followers.size > 0) return;
        resize.disconnect();
        if (scroller !== undefined) (scroller ?? window).removeEventListener("scroll", onscroll);
        scroller = undefined;
      };
    },
  };
}
