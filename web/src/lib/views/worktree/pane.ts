// What the working tree's diff pane reads from a diff: its line counts, the submodule note, and
// whether a hunk action still indexes the diff the user sees.
import type { FileDiff } from "../../ipc/types";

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
      h.lines.every(
        (l, j) =>
          l.kind === o.lines[j].kind && l.content === o.lines[j].content && l.oldLineno === o.lines[j].oldLineno && l.newLineno === o.lines[j].newLineno,
      )
    );
  });
}

export const STALE_DIFF = "The file changed since its diff was shown; nothing was done. The current diff is shown now: check it and try again.";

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
