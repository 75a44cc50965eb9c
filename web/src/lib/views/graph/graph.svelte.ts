// The commit graph view's model: the page cache and its version, the scroller's offsets (the
// rows' own offset and the scroller's, which differ once the range is scaled), the error line and
// the page walks. Pages live in a plain cache read through a version counter: a large history
// never turns into reactive proxies.
import { errorText, invoke } from "../../ipc/ipc";
import type { GraphPage, GraphRow } from "../../ipc/types";
import {
  clampVirtual, pageStartOf, rowTop, scrollScale, scrollTargetFor, toScroll, toVirtual, visibleRange, type ScrollScale,
} from "./geometry";
import { walkPages, type FetchPage } from "./load";
import { rowLook, type RowLook } from "./looks";
import { PageCache } from "./pages";

export interface Slot {
  index: number;
  top: number;
  row: GraphRow | undefined;
}

/** A slot whose row is loaded, with the texts the row shows. */
export interface ShownSlot extends Slot {
  row: GraphRow;
  look: RowLook;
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

  constructor(fetch: FetchPage = fetchPage) {
    this.#fetch = fetch;
  }

  get version() { return this.#version; }
  get error() { return this.#error; }
  get height() { return this.#height; }
  get offset() { return this.#virtual; }
  get scale(): ScrollScale { return scrollScale(this.#rowCount, this.#height); }
  get range() { return visibleRange(this.#virtual, this.#height, this.#rowCount); }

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
      const slot = old && old.top === top && old.row === row ? old : row ? { index: i, top, row, look: rowLook(row) } : { index: i, top, row };
      kept.set(i, slot);
      out.push(slot);
    }
    this.#slots = kept;
    return out;
  }

  /** The slots in view whose rows are loaded: the rows the view draws. */
  get shown(): ShownSlot[] {
    return this.slots.filter((s): s is ShownSlot => s.row !== undefined);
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

  /** Rows lo..hi from the caches, or read in one request when some are missing. */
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

  pageOf(index: number): number {
    return pageStartOf(index);
  }
}
