// The reflog explorer's rules: how an action word looks, which movements a filter keeps, where
// the arrow keys go, how old a movement reads, and the texts of its recoveries.
import type { IconName } from "../ui/icons";
import type { ReflogEntry, ResetMode } from "../ipc/types";
import { counted } from "../state/plural";

export const REFLOG_LIMIT = 150;

export type Tint = "green" | "blue" | "red" | "purple" | "yellow" | "pink" | "cyan" | "gold" | "grey";

export interface ActionLook {
  label: string;
  icon: IconName;
  tint: Tint;
}

const LOOKS: Record<string, ActionLook> = {
  commit: { label: "Commit", icon: "commit", tint: "green" },
  checkout: { label: "Checkout", icon: "branch", tint: "blue" },
  reset: { label: "Reset", icon: "undo", tint: "red" },
  rebase: { label: "Rebase", icon: "refresh", tint: "purple" },
  merge: { label: "Merge", icon: "git-merge", tint: "yellow" },
  "cherry-pick": { label: "Cherry-pick", icon: "git-pull-request", tint: "pink" },
  pull: { label: "Pull", icon: "pull", tint: "cyan" },
  stash: { label: "Stash", icon: "stash", tint: "gold" },
};

const OTHER: ActionLook = { label: "Movement", icon: "clock", tint: "grey" };

export function actionLook(action: string): ActionLook {
  return Object.hasOwn(LOOKS, action) ? LOOKS[action] : OTHER;
}

export const ACTION_FILTERS = ["all", "reset", "commit", "checkout", "rebase", "merge", "cherry-pick"] as const;
export type ActionFilter = (typeof ACTION_FILTERS)[number];

export function filterLabel(filter: ActionFilter): string {
  return filter === "all" ? "All Actions" : filter[0].toUpperCase() + filter.slice(1);
}

/** A movement kept with its place in the loaded reflog, which its selector shows whatever the filter. */
export interface Movement {
  entry: ReflogEntry;
  position: number;
}

export function filterMovements(entries: readonly ReflogEntry[], filter: ActionFilter, search: string): Movement[] {
  const needle = search.trim().toLowerCase();
  const out: Movement[] = [];
  entries.forEach((entry, position) => {
    if (filter !== "all" && entry.action !== filter) return;
    if (needle !== "") {
      const fields = [entry.shortId, entry.id, entry.message, entry.action, entry.commitSummary, entry.authorName];
      if (!fields.some((f) => f != null && f.toLowerCase().includes(needle))) return;
    }
    out.push({ entry, position });
  });
  return out;
}

/**
 * The movement an arrow key moves to: from the first filtered movement with the selected id, one
 * step down (+1) or up (-1); null when there is none or the selection is not among the filtered.
 */
export function stepMovement(filtered: readonly Movement[], selectedId: string | null, step: 1 | -1): Movement | null {
  if (selectedId === null) return null;
  const at = filtered.findIndex((m) => m.entry.id === selectedId);
  if (at < 0) return null;
  return filtered[at + step] ?? null;
}

/** After a reload: the movement to select, or null to keep the selection as it is. */
export function selectionAfterLoad(entries: readonly ReflogEntry[], selectedId: string | null): ReflogEntry | null {
  if (entries.length === 0) return null;
  if (selectedId !== null && entries.some((e) => e.id === selectedId)) return null;
  return entries[0];
}

const SHORT_DATE = new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric" });
const SHORT_DATE_YEAR = new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric", year: "numeric" });
const FULL = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });

/** Both in Unix seconds. */
export function movementAge(time: number, now: number): string {
  const age = Math.floor(now - time);
  if (age < 60) return "just now";
  if (age < 3600) return `${Math.floor(age / 60)}m ago`;
  if (age < 86400) return `${Math.floor(age / 3600)}h ago`;
  if (age < 604800) return `${Math.floor(age / 86400)}d ago`;
  return (age > 31536000 ? SHORT_DATE_YEAR : SHORT_DATE).format(new Date(time * 1000));
}

export function movementDateTime(time: number): string {
  return FULL.format(new Date(time * 1000));
}

export interface RefOption {
  value: string;
  label: string;
}

export function referenceOptions(headBranch: string | null, branches: readonly string[]): RefOption[] {
  const options: RefOption[] = [{ value: "HEAD", label: "HEAD (all movements)" }];
  const current = headBranch !== null && headBranch !== "HEAD" ? headBranch : null;
  if (current !== null) options.push({ value: current, label: `${current} (current branch)` });
  for (const b of branches) if (b !== headBranch) options.push({ value: b, label: b });
  return options;
}

export const RESET_ITEMS: readonly { mode: ResetMode; title: string; description: string; danger: boolean }[] = [
  { mode: "mixed", title: "Mixed Reset (Recommended)", description: "Moves HEAD here; uncommitted changes remain unstaged.", danger: false },
  { mode: "soft", title: "Soft Reset", description: "Moves HEAD here; changes remain staged in the index.", danger: false },
  { mode: "hard", title: "Hard Reset (Dangerous)", description: "Discards all working tree changes and resets to this commit.", danger: true },
];

export function hardResetQuestion(shortId: string): string {
  return `Are you sure you want to HARD RESET to ${shortId}?\n\nWARNING: Any uncommitted changes in your working tree will be permanently discarded!`;
}

export function resetDoneText(shortId: string, mode: ResetMode): string {
  return `Successfully reset HEAD to ${shortId} (${mode} mode).`;
}

export function branchDoneText(name: string, shortId: string, switched: boolean): string {
  return `Branch "${name}" created at ${shortId}${switched ? " and checked out" : ""}.`;
}

export function cherryPickDoneText(shortId: string): string {
  return `Successfully cherry-picked ${shortId} onto HEAD.`;
}

export function countText(n: number): string {
  return counted(n, "movement");
}

/** A changed file's chip: its name after the last separator and the folder before it. */
export function splitPath(path: string): { name: string; folder: string } {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut < 0 ? { name: path, folder: "" } : { name: path.slice(cut + 1), folder: path.slice(0, cut) };
}
