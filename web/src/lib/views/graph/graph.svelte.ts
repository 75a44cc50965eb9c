// The commit graph view's model: the page cache and its version, the scroller's offsets (the
// rows' own offset and the scroller's, which differ once the range is scaled), the error line and
// the page walks. Pages live in a plain cache read through a version counter: a large history
// never turns into reactive proxies.
import { errorText, invoke } from "../../ipc/ipc";
import type { GraphPage, GraphRow } from "../../ipc/types";
import { clampVirtual, pageStartOf, ROW_H, rowTop, scrollScale, scrollTargetFor, toScroll, toVirtual, visibleRange, type ScrollScale } from "./geometry";
import { walkPages, type FetchPage } from "./load";
import { rowLook, type RowLook } from "./looks";
import { copyText, type CopyKind } from "./menus";
import { PageCache } from "./pages";
import { RANGE_LIMIT_TEXT, RANGE_READS, rangeEnds, readMatches, type Placed } from "./selection";

export interface Slot {
  index: number;
  top: number;
  row: GraphRow | undefined;
}

/** A row the view draws, under the key its element keeps, with the texts it shows. */
export interface ShownSlot extends Slot {
  key: number;
  row: GraphRow;
  look: RowLook;
}

/** Keys enough for the most rows a view of `height` px can hold at once. */
export function keyCount(height: number): number {
  return Math.ceil(Math.max(0, height) / ROW_H) + 2;
}

const fetchPage: FetchPage = (path, start, count) => invoke("graph_page", { path, start, count });

export class GraphModel {
  readonly cache = new PageCache();
  #version = $state(0);
  #rowCount = $state(0);
  #virtual = $state(0);
  #height = $state(0);
  #error = $state("");
  #scroller: HTMLElement | null = null;
  /** The scroller offset this model last set; a scroll event at it keeps the exact rows' offset. */
  #setScrollTop = -1;
  #fetch: FetchPage;
  #slots = new Map<number, Slot>();
  #drawn = new Map<number, ShownSlot>();
  #keys = 0;

  constructor(fetch: FetchPage = fetchPage) {
    this.#fetch = fetch;
  }

  get version() {
    return this.#version;
  }
  get error() {
    return this.#error;
  }
  get height() {
    return this.#height;
  }
  get offset() {
    return this.#virtual;
  }
  get scale(): ScrollScale {
    return scrollScale(this.#rowCount, this.#height);
  }
  get range() {
    return visibleRange(this.#virtual, this.#height, this.#rowCount);
  }

  /**
   * The slots of the rows in view. A slot that stands where it stood with the same row is the
   * same object as before, so a scroll or a page answer touches only the rows that changed.
   */
  get slots(): Slot[] {
    void this.#version;
    const { first, last } = this.range;
    const scaled = this.scale.ratio !== 1;
    const before = this.#slots;
    const out: Slot[] = [];
    const kept = new Map<number, Slot>();
    for (let i = first; i <= last; i++) {
      const top = rowTop(i, this.#virtual, scaled);
      const row = this.cache.row(i);
      const old = before.get(i);
      const slot = old && old.top === top && old.row === row ? old : { index: i, top, row };
      kept.set(i, slot);
      out.push(slot);
    }
    this.#slots = kept;
    return out;
  }

  /**
   * The rows the view draws, in index order, each under a key its element keeps: a row in view
   * takes the key `index % keyCount`, so a small scroll leaves the rows that stay under their
   * keys. Where the row in view under a key is not loaded yet, the row drawn there before stays
   * while it is out of view and still the graph's fresh row: its element waits off screen and
   * takes the new row when the page arrives, instead of being removed on the scroll and made
   * anew with the answer. Once every row in view is there, no row out of view is left.
   */
  get shown(): ShownSlot[] {
    const slots = this.slots;
    const { first, last } = this.range;
    const keys = keyCount(this.#height);
    const scaled = this.scale.ratio !== 1;
    const before = keys === this.#keys ? this.#drawn : new Map<number, ShownSlot>();
    const drawn = new Map<number, ShownSlot>();
    for (const { index, top, row } of slots) {
      if (!row) continue;
      const key = index % keys;
      const old = before.get(key);
      drawn.set(key, old && old.index === index && old.top === top && old.row === row ? old : { key, index, top, row, look: rowLook(row) });
    }
    for (const [key, old] of before) {
      // The row in view that this key stands for, if there is one: it is missing when not drawn.
      const waiting = first + ((((key - first) % keys) + keys) % keys);
      if (drawn.has(key) || waiting > last || (old.index >= first && old.index <= last)) continue;
      if (this.cache.freshRow(old.index) !== old.row) continue;
      const top = rowTop(old.index, this.#virtual, scaled);
      drawn.set(key, old.top === top ? old : { ...old, top });
    }
    this.#keys = keys;
    this.#drawn = drawn;
    return [...drawn.values()].sort((a, b) => a.index - b.index);
  }

  /**
   * The rows a Shift-click on `clicked` selects from the anchor `anchorId`, in graph order; null
   * when there are none to take, with the reason on the error line when there is one. Both ends
   * are found by commit in the graph as it is now: the clicked row may be drawn from before a
   * re-read, and its own index belongs to that layout. A read that a re-read overtook is read
   * again.
   */
  async rangeTo(anchorId: string | null, clicked: GraphRow): Promise<GraphRow[] | null> {
    try {
      for (let read = 0; read < RANGE_READS; read++) {
        const generation = this.cache.generation;
        const to = await this.#placed(clicked.id);
        // Gone from the graph since it was drawn: there is no range to it any more.
        if (!to) return null;
        // A refresh that landed since the anchor was clicked must not shrink the range to one row.
        const ends = rangeEnds(await this.#placed(anchorId), to);
        if (!ends) {
          this.setError(RANGE_LIMIT_TEXT);
          return null;
        }
        const rows = await this.rowsBetween(ends.lo, ends.hi);
        if (generation === this.cache.generation && readMatches(rows, ends)) return rows;
      }
      return null;
    } catch (error) {
      this.setError(errorText(error));
      return null;
    }
  }

  /** Puts one of a row's texts on the clipboard; what fails shows on the error line. */
  async copyRow(path: string, what: CopyKind, row: GraphRow): Promise<void> {
    try {
      let text = copyText(what, row);
      if (text === null && what === "message") {
        const d = await invoke("commit_details", { path, id: row.id });
        text = d.body ? `${d.summary}\n\n${d.body}` : d.summary;
      } else if (text === null) text = await invoke("format_commit_patch", { path, commitId: row.id });
      await navigator.clipboard.writeText(text);
    } catch (error) {
      this.setError(errorText(error));
    }
  }

  setError(text: string): void {
    this.#error = text;
  }

  attach(scroller: HTMLElement | null): void {
    this.#scroller = scroller;
    if (scroller) this.#height = scroller.clientHeight;
  }

  setHeight(h: number): void {
    this.#height = h;
  }

  setRowCount(n: number): void {
    this.#rowCount = n;
  }

  /** Another repository: both caches emptied, the offset restored. */
  openRepo(repo: string, initialOffset: number): void {
    this.cache.resetRepo(repo);
    this.#error = "";
    this.#version++;
    this.#virtual = 0;
    if (this.#scroller) this.scrollToOffset(initialOffset);
  }

  /** A page already asked for (the first rows, read as the build answered) is taken as this view's. */
  adopt(start: number, page: Promise<GraphPage>): void {
    const ticket = this.cache.claim(start);
    if (!ticket) return;
    page.then(
      (p) => {
        if (this.cache.accept(ticket, p)) this.#version++;
      },
      () => this.cache.release(ticket),
    );
  }

  /** The graph changed: stale rows stay on screen until fresh pages replace them. */
  invalidate(): void {
    this.cache.invalidate();
    this.#error = "";
    this.#version++;
  }

  /** A scroll event of the scroller. */
  scrolled(): void {
    const s = this.#scroller;
    if (!s) return;
    const top = s.scrollTop;
    if (Math.abs(top - this.#setScrollTop) < 1) return;
    this.#setScrollTop = -1;
    this.#virtual = clampVirtual(this.scale, toVirtual(this.scale, top), this.#height);
  }

  /** Sets the rows' offset exactly; the scroller moves to the nearest pixel it stands for. */
  scrollToOffset(virtual: number): void {
    const scale = this.scale;
    const v = clampVirtual(scale, virtual, this.#height);
    const s = this.#scroller;
    if (s) {
      s.scrollTop = toScroll(scale, v);
      this.#setScrollTop = s.scrollTop;
      this.#virtual = scale.ratio === 1 ? s.scrollTop : v;
    } else {
      this.#virtual = v;
    }
  }

  scrollToRow(index: number): void {
    const target = scrollTargetFor(index, this.#virtual, this.#height);
    if (target !== null) this.scrollToOffset(target);
  }

  /** Asks for the pages in view that are missing. */
  load(): Promise<void> {
    const { first, last } = this.range;
    if (last < first) return Promise.resolve();
    return walkPages(this.cache, first, last, this.#fetch, {
      stored: () => this.#version++,
      failed: (error) => (this.#error = errorText(error)),
    });
  }

  /**
   * Rows lo..hi from the fresh pages, or read in one request when some are missing: the rows of
   * one layout, never stale rows of an earlier one.
   */
  async rowsBetween(lo: number, hi: number): Promise<GraphRow[]> {
    const have = this.cache.range(lo, hi);
    if (have) return have;
    const repo = this.cache.repo;
    const page: GraphPage = await this.#fetch(repo, lo, hi - lo + 1);
    return page.rows;
  }

  /** The index of the fresh row of `id`, searching the loaded pages only. */
  indexOf(id: string | null): number | null {
    if (id === null) return null;
    void this.#version;
    return this.cache.findFresh(id)?.index ?? null;
  }

  /**
   * The index of `id` in the graph as built now. A refresh leaves the loaded pages stale until
   * they are read again, so a commit not among the fresh rows is looked up in the backend's graph.
   */
  async rowOf(id: string | null): Promise<number | null> {
    if (id === null) return null;
    return this.indexOf(id) ?? (await invoke("graph_row_of", { path: this.cache.repo, id }));
  }

  async #placed(id: string | null): Promise<Placed | null> {
    const index = await this.rowOf(id);
    return id === null || index === null ? null : { id, index };
  }

  pageOf(index: number): number {
    return pageStartOf(index);
  }
}
