// A streamed blame as the page holds it: the file's lines from the first event, each filled in
// with its commit as later events name stretches of lines. Events of another blame (an older
// ticket, another file) change nothing, so a late one never overwrites a newer blame.
import type { BlameCommit, BlameProgress } from "../ipc/events";

export interface BlameRow {
  line: number;
  content: string;
  /** The commit that last changed the line; null while the blame has not reached it. */
  commit: BlameCommit | null;
}

export interface BlameView {
  path: string;
  file: string;
  ticket: number;
  rows: BlameRow[];
  /** Every commit the events named, by the index the stretches use. */
  commits: BlameCommit[];
  /** Stretches that came before the file's lines, applied once the lines are there. */
  held: [number, number, number][];
  /** Lines not blamed yet. */
  open: number;
  /** The file's lines have arrived (an empty file has none to show). */
  started: boolean;
}

export function emptyBlame(path: string, file: string, ticket: number): BlameView {
  return { path, file, ticket, rows: [], commits: [], held: [], open: 0, started: false };
}

/** Fills lines from stretches; stretches naming an unknown commit or lines past the file's end
 * fill only what they can. */
function fill(rows: BlameRow[], commits: BlameCommit[], stretches: [number, number, number][]): { rows: BlameRow[]; filled: number } {
  let out: BlameRow[] | null = null;
  let filled = 0;
  for (const [first, count, index] of stretches) {
    const commit = commits[index];
    if (!commit || !Number.isInteger(first) || !Number.isInteger(count)) continue;
    const from = Math.max(1, first);
    const to = Math.min(rows.length, first + count - 1);
    for (let line = from; line <= to; line += 1) {
      const row = (out ?? rows)[line - 1];
      if (row.commit === commit) continue;
      out ??= rows.slice();
      if (row.commit === null) filled += 1;
      out[line - 1] = { ...row, commit };
    }
  }
  return { rows: out ?? rows, filled };
}

/** The view after one "blame-progress" event: the same object when the event is not this
 * blame's or changes nothing. */
export function mergeBlame(view: BlameView, event: BlameProgress): BlameView {
  if (event.ticket !== view.ticket || event.path !== view.path || event.file !== view.file) return view;
  let next: BlameView = view;
  if (event.commits && event.commits.length > 0) next = { ...next, commits: [...next.commits, ...event.commits] };
  if (event.lines && !next.started) {
    const rows = event.lines.map((content, i) => ({ line: i + 1, content, commit: null }));
    next = { ...next, rows, open: rows.length, started: true };
    if (next.held.length > 0) {
      const { rows: filled, filled: count } = fill(next.rows, next.commits, next.held);
      next = { ...next, rows: filled, open: next.open - count, held: [] };
    }
  }
  if (event.stretches && event.stretches.length > 0) {
    if (!next.started) {
      next = { ...next, held: [...next.held, ...event.stretches] };
    } else {
      const { rows, filled } = fill(next.rows, next.commits, event.stretches);
      if (rows !== next.rows) next = { ...next, rows, open: next.open - filled };
    }
  }
  return next;
}
