// Which rows a modified click selects.
import type { GraphRow } from "../../ipc/types";

export const RANGE_LIMIT = 1000;
export const RANGE_LIMIT_TEXT = "Range selection is limited to 1000 commits.";

/** How many times a Shift-click's range is read while the graph keeps being read again under it. */
export const RANGE_READS = 5;

/** The rows lo..hi of a Shift-click, or null when the range is over the limit. */
export function shiftRange(anchor: number, clicked: number): { lo: number; hi: number } | null {
  const lo = Math.min(anchor, clicked);
  const hi = Math.max(anchor, clicked);
  return hi - lo + 1 > RANGE_LIMIT ? null : { lo, hi };
}

/** A commit and its index in one layout of the graph. */
export interface Placed {
  id: string;
  index: number;
}

/** The first and last rows of a Shift-click's range, by index and commit, in one layout. */
export interface RangeEnds {
  lo: number;
  hi: number;
  loId: string;
  hiId: string;
}

/**
 * The ends of a Shift-click's range from its two commits as placed in the same layout: the
 * anchor (null when it is not in the graph any more: the clicked row alone) and the clicked
 * commit. Null when the range is over the limit.
 */
export function rangeEnds(anchor: Placed | null, clicked: Placed): RangeEnds | null {
  const from = anchor ?? clicked;
  if (!shiftRange(from.index, clicked.index)) return null;
  const [lo, hi] = from.index <= clicked.index ? [from, clicked] : [clicked, from];
  return { lo: lo.index, hi: hi.index, loId: lo.id, hiId: hi.id };
}

/**
 * Whether rows read for `ends` run from one end's commit to the other's, as that layout's rows
 * lo..hi do. Rows read in another layout (the graph was read again between finding the ends and
 * reading the rows) do not.
 */
export function readMatches(rows: readonly GraphRow[], ends: RangeEnds): boolean {
  return rows.length === ends.hi - ends.lo + 1 && rows[0].id === ends.loId && rows[rows.length - 1].id === ends.hiId;
}

/** A Ctrl-click: the row leaves the base when it is in it, else joins it; sorted by index. */
export function toggleRow(base: readonly GraphRow[], row: GraphRow): GraphRow[] {
  const out = base.some((r) => r.id === row.id) ? base.filter((r) => r.id !== row.id) : [...base, row];
  return out.sort((a, b) => a.index - b.index);
}

/** The multi-selection menu's two one-commit ranges, older first. */
export function rangeDiffArgs(rows: readonly GraphRow[]): [string, string] | null {
  if (rows.length !== 2) return null;
  const [newer, older] = [...rows].sort((a, b) => a.index - b.index);
  return [`${older.id}^..${older.id}`, `${newer.id}^..${newer.id}`];
}

/** Two multi-selected commits, older id first. */
export function compareArgs(rows: readonly GraphRow[]): [string, string] | null {
  if (rows.length !== 2) return null;
  const [newer, older] = [...rows].sort((a, b) => a.index - b.index);
  return [older.id, newer.id];
}

/**
 * The row a moving key selects from `current` (null: nothing selected yet, `first` being the
 * first row in view), with `pageRows` rows in view; null for any other key.
 */
export function keyTarget(key: string, current: number | null, first: number, rowCount: number, pageRows: number): number | null {
  if (rowCount === 0) return null;
  const last = rowCount - 1;
  const page = Math.max(1, pageRows - 1);
  const clamp = (i: number) => Math.min(Math.max(i, 0), last);
  switch (key) {
    case "Home":
      return 0;
    case "End":
      return last;
    case "ArrowUp":
      return current === null ? clamp(first) : clamp(current - 1);
    case "ArrowDown":
      return current === null ? clamp(first) : clamp(current + 1);
    case "PageUp":
      return current === null ? clamp(first) : clamp(current - page);
    case "PageDown":
      return current === null ? clamp(first) : clamp(current + page);
    default:
      return null;
  }
}
