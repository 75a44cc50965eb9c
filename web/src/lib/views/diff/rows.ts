// The diff as one list of equal-height rows (hunk headers, lines or split rows) and the window
// of it that is drawn: a lock file or a minified bundle can hold 50,000 lines, and only the
// few dozen in view are put into the document. The list is never spelt out row by row: a row
// is found from the hunks' starts when it is drawn.
import type { DiffHunk } from "../../ipc/types";
import type { SplitHunk } from "./hunks";

export type DiffRow = { kind: "header"; h: number } | { kind: "line"; h: number; l: number } | { kind: "split"; h: number; r: number };

export interface DiffRows {
  /** Rows in all. */
  total: number;
  /** The index of each hunk's header row. */
  headers: number[];
  /** Whether the rows after a header are split rows rather than lines. */
  split: boolean;
}

/** Each hunk's header, then its lines (unified) or its split rows. */
export function diffRows(hunks: readonly DiffHunk[], split: readonly SplitHunk[] | null): DiffRows {
  const headers: number[] = [];
  let total = 0;
  hunks.forEach((hunk, h) => {
    headers.push(total);
    total += 1 + (split ? split[h].rows.length : hunk.lines.length);
  });
  return { total, headers, split: split !== null };
}

/** Row `row` of the list (0 <= row < total). */
export function rowAt(rows: DiffRows, row: number): DiffRow {
  const h = hunkOfRow(rows.headers, row);
  const k = row - rows.headers[h] - 1;
  if (k < 0) return { kind: "header", h };
  return rows.split ? { kind: "split", h, r: k } : { kind: "line", h, l: k };
}

/** Rows drawn above and below the view, so that a scroll step shows no gap. */
export const OVERSCAN = 12;
/** Up to this many rows everything is drawn: the window pays off only for long diffs. */
export const DRAW_ALL_BELOW = 1500;

/** The rows [start, end) to draw for a view of `viewHeight` pixels scrolled to `scrollTop`. */
export function visibleWindow(total: number, rowHeight: number, scrollTop: number, viewHeight: number): { start: number; end: number } {
  if (total <= DRAW_ALL_BELOW || rowHeight <= 0) return { start: 0, end: total };
  const first = Math.floor(Math.max(scrollTop, 0) / rowHeight);
  const count = Math.ceil(Math.max(viewHeight, 0) / rowHeight) + 1;
  const start = Math.max(0, Math.min(first, total - 1) - OVERSCAN);
  const end = Math.min(total, first + count + OVERSCAN);
  return { start, end };
}

export interface DrawnRow {
  /** The row's place in the list. */
  at: number;
  /** The document node it is drawn in. */
  key: number;
  row: DiffRow;
}

/**
 * Which document node each drawn row takes. A row keeps its node (and its record, so nothing in
 * it is redrawn) while it stays in the window; rows coming into view take the nodes of rows that
 * left, in their order. A scroll step redraws only the rows it brings in, a jump redraws every
 * node in place, and the view growing or shrinking keeps the rest: no node is made anew while the
 * window keeps its size.
 */
export class RowSlots {
  #rows: DiffRows | null = null;
  #drawn = new Map<number, DrawnRow>();
  #spare: number[] = [];
  #made = 0;

  /** The rows [start, end) of `rows`, each with its node's key. */
  place(rows: DiffRows, start: number, end: number): DrawnRow[] {
    const free: number[] = [];
    for (const [at, d] of this.#drawn) if (at < start || at >= end) free.push(d.key);
    free.push(...this.#spare);
    const next = new Map<number, DrawnRow>();
    let f = 0;
    for (let at = start; at < end; at++) {
      let d = this.#drawn.get(at);
      // Another diff (or layout) keeps the node but not what was drawn in it.
      if (d === undefined) d = { at, key: f < free.length ? free[f++] : this.#made++, row: rowAt(rows, at) };
      else if (rows !== this.#rows) d = { at, key: d.key, row: rowAt(rows, at) };
      next.set(at, d);
    }
    this.#spare = free.slice(f);
    this.#drawn = next;
    this.#rows = rows;
    return [...next.values()];
  }
}

/** The hunk that row `row` belongs to: the last hunk whose header is at or above it. */
export function hunkOfRow(headers: readonly number[], row: number): number {
  let lo = 0;
  let hi = headers.length - 1;
  if (hi < 0 || row < headers[0]) return -1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (headers[mid] <= row) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}
