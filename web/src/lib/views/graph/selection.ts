// Which rows a modified click selects.
import type { GraphRow } from "../../ipc/types";

export const RANGE_LIMIT = 1000;
export const RANGE_LIMIT_TEXT = "Range selection is limited to 1000 commits.";

/** The rows lo..hi of a Shift-click, or null when the range is over the limit. */
export function shiftRange(anchor: number, clicked: number): { lo: number; hi: number } | null {
  const lo = Math.min(anchor, clicked);
  const hi = Math.max(anchor, clicked);
  return hi - lo + 1 > RANGE_LIMIT ? null : { lo, hi };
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
