// Hunk and line selection in the working-tree diff, and the check that a hunk action still
// indexes the diff the user sees.
import type { FileDiff } from "../../ipc/types";

/** A hunk action the diff pane puts into every hunk header. */
export interface HunkAction {
  label: string;
  danger: boolean;
  apply: (hunk: number, lines: number[] | null) => void;
}

export const lineKey = (hunk: number, line: number) => `${hunk}:${line}`;

export function isSelectable(diff: FileDiff, hunk: number, line: number): boolean {
  const kind = diff.hunks[hunk]?.lines[line]?.kind;
  return kind === "addition" || kind === "deletion";
}

/** The set with one line's key flipped; context lines and unknown lines leave it as it is. */
export function toggleLine(selected: ReadonlySet<string>, diff: FileDiff, hunk: number, line: number): Set<string> {
  const next = new Set(selected);
  if (!isSelectable(diff, hunk, line)) return next;
  const key = lineKey(hunk, line);
  if (next.has(key)) next.delete(key);
  else next.add(key);
  return next;
}

/** The selected lines of one hunk in ascending order, or null (the whole hunk) when there are none. */
export function selectedLines(selected: ReadonlySet<string>, hunk: number): number[] | null {
  const lines: number[] = [];
  for (const key of selected) {
    const [h, l] = key.split(":").map(Number);
    if (h === hunk) lines.push(l);
  }
  return lines.length ? lines.sort((a, b) => a - b) : null;
}

/** A hunk button's text: its label, or its first word and the number of chosen lines. */
export function actionText(label: string, count: number): string {
  if (count === 0) return label;
  return `${label.split(" ")[0]} ${count} ${count === 1 ? "line" : "lines"}`;
}

export function diffCounts(diff: FileDiff | null): { additions: number; deletions: number } {
  let additions = 0;
  let deletions = 0;
  for (const h of diff?.hunks ?? []) {
    for (const l of h.lines) {
      if (l.kind === "addition") additions += 1;
      else if (l.kind === "deletion") deletions += 1;
    }
  }
  return { additions, deletions };
}

/** Whether two diffs have the same hunks line for line: the indices of one mean the same in the other. */
export function sameHunks(a: FileDiff, b: FileDiff): boolean {
  if (a.hunks.length !== b.hunks.length) return false;
  return a.hunks.every((h, i) => {
    const o = b.hunks[i];
    return (
      h.header === o.header &&
      h.lines.length === o.lines.length &&
      h.lines.every((l, j) => l.kind === o.lines[j].kind && l.content === o.lines[j].content && l.oldLineno === o.lines[j].oldLineno && l.newLineno === o.lines[j].newLineno)
    );
  });
}

export const STALE_DIFF =
  "The file changed since its diff was shown; nothing was done. The current diff is shown now: check it and try again.";

/** The sentence the submodule note reads from the "Subproject commit" lines. */
export function submoduleSentence(diff: FileDiff): string {
  let oldId: string | null = null;
  let newId: string | null = null;
  for (const h of diff.hunks) {
    for (const l of h.lines) {
      const m = /Subproject commit ([0-9a-f]+)/.exec(l.content);
      if (!m) continue;
      if (l.kind === "deletion") oldId = m[1].slice(0, 8);
      else if (l.kind === "addition") newId = m[1].slice(0, 8);
    }
  }
  if (oldId && newId) return `Recorded commit changes from ${oldId} to ${newId}.`;
  if (newId) return `New submodule at ${newId}.`;
  if (oldId) return `Submodule removed (was ${oldId}).`;
  return "The submodule pointer changed.";
}
