// A streamed file history as the page holds it: rows appended as events bring them, then the
// whole listing from the answer. Events of another history (an older ticket, another file or
// repository), and any that arrive after the answer, change nothing, so a late one never
// overwrites a newer history.
import type { HistoryProgress } from "../ipc/events";
import type { CommitInfo } from "../ipc/types";

export interface HistoryView {
  path: string;
  file: string;
  ticket: number;
  rows: CommitInfo[];
  /** The answer has come: the rows are the whole listing. */
  done: boolean;
}

export function emptyHistory(path: string, file: string, ticket: number): HistoryView {
  return { path, file, ticket, rows: [], done: false };
}

const mine = (view: HistoryView, at: { path: string; file: string; ticket: number }) =>
  at.ticket === view.ticket && at.path === view.path && at.file === view.file;

/** The view after one "history-progress" event: the same object when the event is not this
 * history's, comes after its answer or brings nothing. */
export function mergeHistory(view: HistoryView, event: HistoryProgress): HistoryView {
  if (view.done || !mine(view, event) || !Array.isArray(event.commits) || event.commits.length === 0) return view;
  return { ...view, rows: [...view.rows, ...event.commits] };
}

/** The view once the call for `ticket` answered with the whole listing; null (stopped) or another
 * ticket's answer changes nothing. */
export function finishHistory(view: HistoryView, ticket: number, listing: CommitInfo[] | null): HistoryView {
  if (ticket !== view.ticket || view.done || listing === null) return view;
  return { ...view, rows: listing, done: true };
}
