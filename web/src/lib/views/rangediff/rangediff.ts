// The range-diff dialog's rules: the counts, which pair is shown first, and how git's lines
// and markers are drawn.
import type { RangeDiffResult } from "../../ipc/commands";

export type RangeDiffEntry = RangeDiffResult["entries"][number];

// The commits only the previous HEAD had against those only HEAD has: what git itself compares
// for "HEAD@{1}...HEAD". git takes two ranges, never a range and a single revision.
export const DEFAULT_RANGE1 = "HEAD..HEAD@{1}";
export const DEFAULT_RANGE2 = "HEAD@{1}..HEAD";

export const PRESETS = [
  { label: "Last Reflog vs HEAD", range1: DEFAULT_RANGE1, range2: DEFAULT_RANGE2 },
  { label: "Upstream vs HEAD@{1} / HEAD", range1: "@{upstream}..HEAD@{1}", range2: "@{upstream}..HEAD" },
] as const;

export interface Counts {
  equal: number;
  modified: number;
  deleted: number;
  added: number;
}

export function counts(entries: readonly RangeDiffEntry[]): Counts {
  const c: Counts = { equal: 0, modified: 0, deleted: 0, added: 0 };
  for (const e of entries) if (e.status in c) c[e.status]++;
  return c;
}

/** The badges over the list: only the counts above 0. */
export function countBadges(c: Counts): { text: string; title: string; tone: keyof Counts }[] {
  const all = [
    { n: c.equal, text: " equal", title: "Unchanged commits", tone: "equal" as const },
    { n: c.modified, text: " modified", title: "Modified / reworded commits", tone: "modified" as const },
    { n: c.deleted, text: " removed", title: "Dropped commits", tone: "deleted" as const },
    { n: c.added, text: " added", title: "New commits", tone: "added" as const },
  ];
  return all.filter((b) => b.n > 0).map((b) => ({ text: `${b.n}${b.text}`, title: b.title, tone: b.tone }));
}

/** The pair shown first: a modified one, else any that changed, else the first. */
export function initialEntry(entries: readonly RangeDiffEntry[]): RangeDiffEntry | null {
  return entries.find((e) => e.status === "modified") ?? entries.find((e) => e.status !== "equal") ?? entries[0] ?? null;
}

export function marker(status: string): { symbol: string; title: string } {
  switch (status) {
    case "equal":
      return { symbol: "=", title: "Equal (=)" };
    case "modified":
      return { symbol: "!", title: "Modified (!)" };
    case "deleted":
      return { symbol: "<", title: "Removed (<)" };
    default:
      return { symbol: ">", title: "Added (>)" };
  }
}

export type LineKind = "add-strong" | "del-strong" | "add" | "del" | "hunk" | "meta" | "plain";

/**
 * How one line of the inner diff is drawn, by how it begins. git indents the inner diff by
 * four blanks under its pair; they are looked past, or no line would ever be marked.
 */
export function lineKind(text: string): LineKind {
  const line = text.startsWith("    ") ? text.slice(4) : text;
  if (line.startsWith("++")) return "add-strong";
  if (line.startsWith("--")) return "del-strong";
  if (line.startsWith("+")) return "add";
  if (line.startsWith("-")) return "del";
  if (line.startsWith("@@")) return "hunk";
  if (line.startsWith("diff ") || line.startsWith("index ")) return "meta";
  return "plain";
}

/** Both ranges trimmed, or null when either is blank. */
export function rangesToCompare(range1: string, range2: string): { range1: string; range2: string } | null {
  const a = range1.trim();
  const b = range2.trim();
  return a === "" || b === "" ? null : { range1: a, range2: b };
}
