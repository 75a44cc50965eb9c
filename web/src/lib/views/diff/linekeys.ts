// Moving through a diff's changed lines by key: the lines that can be picked, in the order they
// stand on screen, and the row each one is drawn in, so that a line out of the drawn window can
// be scrolled to before it takes the focus.
import type { DiffHunk } from "../../ipc/types";
import type { SplitHunk } from "./hunks";
import type { DiffRows } from "./rows";

export interface LineAt {
  h: number;
  l: number;
  /** The row of the diff's list the line is drawn in. */
  row: number;
}

/** The changed lines in screen order: unified, line by line; split, row by row, left then right. */
export function pickableLines(hunks: readonly DiffHunk[], split: readonly SplitHunk[] | null, rows: DiffRows): LineAt[] {
  const out: LineAt[] = [];
  hunks.forEach((hunk, h) => {
    const first = rows.headers[h] + 1;
    if (split) {
      split[h].rows.forEach((r, i) => {
        for (const l of [r.left, r.right]) if (l !== null && hunk.lines[l].kind !== "context") out.push({ h, l, row: first + i });
      });
    } else {
      hunk.lines.forEach((line, l) => {
        if (line.kind !== "context") out.push({ h, l, row: first + l });
      });
    }
  });
  return out;
}

/** The line a step up or down from `from` ("h:l") reaches; from none, the first line. */
export function stepLine(lines: readonly LineAt[], from: string | null, down: boolean): LineAt | null {
  if (lines.length === 0) return null;
  const at = from === null ? -1 : lines.findIndex((x) => `${x.h}:${x.l}` === from);
  if (at < 0) return lines[0];
  const next = at + (down ? 1 : -1);
  return next < 0 || next >= lines.length ? null : lines[next];
}
