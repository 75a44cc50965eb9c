// The diff as one list of equal-height rows (hunk headers, lines or split rows) and the window
// of it that is drawn: a lock file or a minified bundle can hold 50,000 lines, and only the
// few dozen in view are put into the document.
import type { DiffHunk } from "../../ipc/types";
import type { SplitHunk } from "./hunks";

export type DiffRow =
  | { kind: "header"; h: number }
  | { kind: "line"; h: number; l: number }
  | { kind: "split"; h: number; r: number };

export interface DiffRows {
  rows: DiffRow[];
  /** The index of each hunk's header row. */
  headers: number[];
}

/** Every row in order: each hunk's header, then its lines (unified) or its split rows. */
export function diffRows(hunks: readonly DiffHunk[], split: readonly SplitHunk[] | null): DiffRows {
  const rows: DiffRow[] = [];
  const headers: number[] = [];
  hunks.forEach((hunk, h) => {
    headers.push(rows.length);
    rows.push({ kind: "header", h });
    if (split) for (let r = 0; r < split[h].rows.length; r++) rows.push({ kind: "split", h, r });
    else for (let l = 0; l < hunk.lines.length; l++) rows.push({ kind: "line", h, l });
  });
  return { rows, headers };
}

/** Rows drawn above and below the view, so that a scroll step shows no gap. */
export const OVERSCAN = 40;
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
