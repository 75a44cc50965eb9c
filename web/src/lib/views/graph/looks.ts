// What a graph row shows that takes a call to make, made once per row object. A row's markup
// that calls a function is wrapped in a reactive value of its own for every row that comes into
// view; with these texts ready the row reads plain fields, and a page of rows arriving makes far
// fewer reactive values.
import type { BisectStatus, GraphRow } from "../../ipc/types";
import { avatarColor, initials } from "../../ui/avatar";
import { testsACommit } from "../../state/bisect";
import { dateText } from "./dates";

export interface RowLook {
  /** The abbreviated id of the SHA column. */
  sha: string;
  initials: string;
  /** The avatar's background. */
  color: string;
  /** The absolute date: the date cell's title, and its text unless the commit is recent. */
  date: string;
}

const looks = new WeakMap<GraphRow, RowLook>();

export function rowLook(row: GraphRow): RowLook {
  let look = looks.get(row);
  if (!look) {
    look = { sha: row.id.slice(0, 8), initials: initials(row.authorName), color: avatarColor(row.authorName), date: dateText(row.time) };
    looks.set(row, look);
  }
  return look;
}

export interface BisectMark {
  text: string;
  title: string;
  cls: string;
}

/** The bisect badge of each commit that has one; the commit under test wins over its marks. */
export function bisectMarks(status: BisectStatus | null): Map<string, BisectMark> {
  const marks = new Map<string, BisectMark>();
  if (!status?.active) return marks;
  for (const id of status.goodCommits) marks.set(id, { text: "Good", title: "Bisect: Good commit", cls: "bisect-badge-good" });
  if (status.badCommit !== null) marks.set(status.badCommit, { text: "Bad", title: "Bisect: Bad commit", cls: "bisect-badge-bad" });
  const current = status.currentCommit?.id;
  if (current && testsACommit(status)) marks.set(current, { text: "Testing", title: "Currently testing for bisect", cls: "bisect-badge-current" });
  return marks;
}

/** The selected ids as a record: a row's test is a field read, not a call. */
export function pickedIds(selectedId: string | null, selectedIds: readonly string[]): Readonly<Record<string, true>> {
  const picked: Record<string, true> = Object.create(null);
  for (const id of selectedIds) picked[id] = true;
  if (selectedId !== null) picked[selectedId] = true;
  return picked;
}
