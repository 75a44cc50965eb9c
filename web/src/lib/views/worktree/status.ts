// The working tree's two sections, their rows, the selection rules and the lock questions.
import type { FileStatus, LfsLock, RefInfo, StatusEntry } from "../../ipc/types";
import { buildFileTree, filesUnder, type FileListItem } from "../files/tree";

/** One selected file: its path and whether it is the "Staged Changes" side. */
export interface Selection {
  path: string;
  staged: boolean;
}

export type Row = FileListItem<StatusEntry>;

const LETTERS: Record<FileStatus, string> = {
  added: "A",
  modified: "M",
  deleted: "D",
  renamed: "R",
  copied: "C",
  typeChange: "T",
};

export const stagedEntries = (entries: readonly StatusEntry[]) => entries.filter((e) => e.staged !== null);
export const changeEntries = (entries: readonly StatusEntry[]) => entries.filter((e) => e.unstaged !== null || e.isConflicted);

/** Whether the entry still has a change on that side (a conflict counts on the "Changes" side). */
export function hasChangeOn(entry: StatusEntry, staged: boolean): boolean {
  return staged ? entry.staged !== null : entry.unstaged !== null || entry.isConflicted;
}

export const lockKey = (path: string) => path.replaceAll("\\", "/");

export function lockTable(locks: readonly LfsLock[]): Map<string, LfsLock> {
  return new Map(locks.map((l) => [lockKey(l.path), l]));
}

const isYou = (name: string) => name.toLowerCase() === "you";

/** A lock someone other than the user holds. */
export function heldByOther(lock: LfsLock | undefined): boolean {
  const name = lock?.owner?.name;
  return !!name && !isYou(name);
}

export function lockText(lock: LfsLock | undefined): string | null {
  if (!lock) return null;
  const name = lock.owner?.name;
  return !name || isYou(name) ? "🔒 Locked by you" : `⚠️ Locked by ${name}`;
}

/** A file git does not track: new in the working tree and not in the index. */
export const isUntracked = (e: StatusEntry) => e.staged === null && e.unstaged === "added";

/** An untracked repository inside the tree: the status lists it as its folder, "tools/myrepo/",
 *  as git does, since its files belong to its own history. */
export const isNestedRepository = (e: StatusEntry) => isUntracked(e) && e.path.endsWith("/");

function rowTag(e: StatusEntry, locks: Map<string, LfsLock>): string | null {
  if (e.isSubmodule) return "submodule";
  if (isNestedRepository(e)) return "repository";
  return lockText(locks.get(lockKey(e.path)));
}

export function sectionRows(entries: readonly StatusEntry[], staged: boolean, locks: Map<string, LfsLock>): Row[] {
  return (staged ? stagedEntries(entries) : changeEntries(entries)).map((e) => {
    const kind = staged ? e.staged : e.unstaged;
    const untracked = !staged && isUntracked(e);
    const row: Row = {
      path: e.path,
      oldPath: e.oldPath,
      status: kind,
      statusLabel: untracked ? "U" : kind ? LETTERS[kind] : null,
      statusName: untracked ? "Untracked" : null,
      tag: rowTag(e, locks),
      payload: e,
    };
    if (!staged) row.isConflicted = e.isConflicted;
    return row;
  });
}

export function filterRows(rows: readonly Row[], filter: string): Row[] {
  const f = filter.trim().toLowerCase();
  return f ? rows.filter((r) => r.path.toLowerCase().includes(f)) : [...rows];
}

/** The section's count badge: the shown rows, and "/ all" while a filter hides some. */
export function countBadge(shown: number, all: number, filter: string): string {
  return filter.trim() && shown !== all ? `${shown} / ${all}` : `${shown}`;
}

/** The order the arrow keys walk: staged rows, then change rows, each unless collapsed. */
export function navigationOrder(
  staged: readonly Row[],
  changes: readonly Row[],
  collapsed: { staged: boolean; changes: boolean },
  display: "tree" | "flat",
): Selection[] {
  const ordered = (rows: readonly Row[]) => (display === "tree" ? filesUnder(buildFileTree(rows)) : rows);
  return [
    ...(collapsed.staged ? [] : ordered(staged).map((r) => ({ path: r.path, staged: true }))),
    ...(collapsed.changes ? [] : ordered(changes).map((r) => ({ path: r.path, staged: false }))),
  ];
}

/** The entry the arrow key moves to; none when there is nothing to move through. */
export function stepSelection(order: readonly Selection[], current: Selection | null, down: boolean): Selection | null {
  if (order.length === 0) return null;
  const i = current ? order.findIndex((s) => s.path === current.path && s.staged === current.staged) : -1;
  if (i < 0) return down ? order[0] : order[order.length - 1];
  return order[Math.max(0, Math.min(order.length - 1, i + (down ? 1 : -1)))];
}

/** What a reload does to the selection: kept, moved to the other side, or cleared. */
export function selectionAfterReload(selection: Selection | null, entries: readonly StatusEntry[]): { selection: Selection | null; refetch: boolean } {
  if (!selection) return { selection: null, refetch: false };
  const entry = entries.find((e) => e.path === selection.path);
  if (entry && hasChangeOn(entry, selection.staged)) return { selection, refetch: false };
  if (entry && hasChangeOn(entry, !selection.staged)) return { selection: { path: entry.path, staged: !selection.staged }, refetch: true };
  return { selection: null, refetch: false };
}

/** Where a file lands after one of its own file actions; none when it left the lists. */
export function sideAfterFileAction(path: string, entries: readonly StatusEntry[]): Selection | null {
  const entry = entries.find((e) => e.path === path);
  if (!entry) return null;
  return { path, staged: entry.staged !== null && entry.unstaged === null && !entry.isConflicted };
}

export function lockQuestion(path: string, owner: string): string {
  return `Warning: "${path}" is locked by ${owner} via Git LFS.\n\nStaging and pushing changes to this file may be rejected by the server.\n\nDo you want to stage it anyway?`;
}

/** The warning before staging everything when others hold locks; none without such files. */
export function stageAllQuestion(entries: readonly StatusEntry[], locks: Map<string, LfsLock>): string | null {
  const locked = entries.map((e) => ({ path: e.path, lock: locks.get(lockKey(e.path)) })).filter((x) => heldByOther(x.lock));
  if (locked.length === 0) return null;
  const lines = locked.slice(0, 5).map((x) => `• ${x.path} (locked by ${x.lock?.owner?.name ?? ""})`);
  if (locked.length > 5) lines.push(`...and ${locked.length - 5} more`);
  return `Warning: The following files are locked by other team members via Git LFS:\n\n${lines.join("\n")}\n\nStaging these files may cause your push to be rejected. Proceed?`;
}

export interface Badge {
  code: string;
  label: string;
  kind: string;
}

/** The selected file's status badge from its entry and side. */
export function statusBadge(entry: StatusEntry | undefined, staged: boolean): Badge {
  const modified = { code: "M", label: "MODIFIED", kind: "modified" };
  if (!entry) return modified;
  if (entry.isConflicted) return { code: "!", label: "CONFLICT", kind: "conflict" };
  if (!staged && isUntracked(entry)) return { code: "U", label: "UNTRACKED", kind: "untracked" };
  const kind = staged ? entry.staged : entry.unstaged;
  switch (kind) {
    case "added":
      return { code: "A", label: "ADDED", kind: "added" };
    case "deleted":
      return { code: "D", label: "DELETED", kind: "deleted" };
    case "renamed":
      return { code: "R", label: "RENAMED", kind: "renamed" };
    case "copied":
      return { code: "C", label: "COPIED", kind: "copied" };
    case "typeChange":
      return { code: "T", label: "TYPE CHANGE", kind: "typechange" };
    case "modified":
      return modified;
  }
  if (!staged && entry.staged === null && entry.unstaged === null) return { code: "U", label: "UNTRACKED", kind: "untracked" };
  return modified;
}

/** The checked-out branch's upstream as a reference of the list, when it has one there. */
export function headUpstream(refs: readonly RefInfo[]): { branch: RefInfo; upstream: RefInfo } | null {
  const branch = refs.find((r) => r.isHead && r.kind === "localBranch");
  if (!branch?.upstream) return null;
  const upstream = refs.find((r) => r.kind === "remoteBranch" && r.shortName === branch.upstream);
  return upstream ? { branch, upstream } : null;
}

/** The question before an amend rewrites a commit its upstream already has. */
export const pushedAmendQuestion = (branch: string, upstream: string) =>
  `The last commit on ${branch} is already on ${upstream}. Amending rewrites a pushed commit: pushing afterwards needs a force push, and anyone who has the commit keeps the old one.\n\nAmend it anyway?`;

/** The activity-log entry of a commit: title and the git command line it stands for. */
export function commitLogEntry(message: string, amend: boolean): { title: string; command: string } {
  const first = message.trim().split("\n")[0] || "(empty message)";
  return {
    title: amend ? "Amend commit" : `Commit: ${first}`,
    command: `${amend ? "git commit --amend -m " : "git commit -m "}${JSON.stringify(first)}`,
  };
}
