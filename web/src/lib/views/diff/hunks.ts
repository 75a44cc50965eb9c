// The pure parts of the text diff viewer: hunk headers, split rows with their word marks, the
// overview ruler, sizes, which files are images and what the external diff tool is asked for.
import type { DiffHunk, FileDiff } from "../../ipc/types";
import { wordHighlights, type HighlightRange } from "./words";
import { counted } from "../../state/plural";

export type DiffMode = "unified" | "split";
export const DIFF_MODE_KEY = "diffMode";

export function parseDiffMode(text: string | null): DiffMode {
  return text === "split" ? "split" : "unified";
}

/** The counts of context lines a diff can be read with; git's own is 3. */
export const CONTEXT_CHOICES: readonly number[] = [0, 1, 3, 5, 10, 25, 100];
export const DEFAULT_CONTEXT = 3;
export const DIFF_CONTEXT_KEY = "diffContextLines";

/** A stored count of context lines: one of the choices, else git's. */
export function parseContextLines(text: string | null): number {
  const n = text !== null && /^\d+$/.test(text) ? Number(text) : NaN;
  return CONTEXT_CHOICES.includes(n) ? n : DEFAULT_CONTEXT;
}

/** How a text diff is read; the diff commands take it as it is. */
export interface DiffShape {
  ignoreWhitespace: boolean;
  contextLines: number;
}

/**
 * The lines git follows with "\ No newline at end of file" ("h:l"), of the old side and of the
 * new: each side's last line, which is then the last of its side in the last hunk. A context
 * line can be both.
 */
export function noNewlineLines(diff: Pick<FileDiff, "hunks" | "oldNoNewline" | "newNoNewline">): { old: string | null; new: string | null } {
  const h = diff.hunks.length - 1;
  const lastOf = (skip: DiffHunk["lines"][number]["kind"]): string | null => {
    const lines = h >= 0 ? diff.hunks[h].lines : [];
    for (let l = lines.length - 1; l >= 0; l--) if (lines[l].kind !== skip) return `${h}:${l}`;
    return null;
  };
  return { old: diff.oldNoNewline ? lastOf("addition") : null, new: diff.newNoNewline ? lastOf("deletion") : null };
}

const HEADER = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@(?: (.*))?$/;

export function parseHunkHeader(header: string): { label: string; context: string } {
  const m = HEADER.exec(header);
  if (!m) return { label: header, context: "" };
  const c = Number(m[3]);
  const d = m[4] === undefined ? 1 : Number(m[4]);
  const label = d <= 1 ? `Line ${c}` : `Lines ${c}\u2013${c + d - 1}`;
  return { label, context: m[5] ?? "" };
}

export interface SplitRow {
  left: number | null;
  right: number | null;
}

export interface SplitHunk {
  rows: SplitRow[];
  /** The line each paired deletion or addition is compared with for changed words (-1: none). */
  partner: Int32Array;
}

/**
 * The pairs of a hunk: in each run of deletions followed by additions, the k-th deletion and the
 * k-th addition are one changed line. Each line's partner, -1 for lines without one.
 */
export function linePartners(hunk: DiffHunk): Int32Array {
  const lines = hunk.lines;
  const partner = new Int32Array(lines.length).fill(-1);
  let i = 0;
  while (i < lines.length) {
    if (lines[i].kind !== "deletion") {
      i++;
      continue;
    }
    let d = 0;
    while (i + d < lines.length && lines[i + d].kind === "deletion") d++;
    let a = 0;
    while (i + d + a < lines.length && lines[i + d + a].kind === "addition") a++;
    for (let k = 0; k < Math.min(d, a); k++) {
      partner[i + k] = i + d + k;
      partner[i + d + k] = i + k;
    }
    i += d + a;
  }
  return partner;
}

export function buildSplitRows(hunk: DiffHunk): SplitHunk {
  const lines = hunk.lines;
  const partner = linePartners(hunk);
  const rows: SplitRow[] = [];
  for (let i = 0; i < lines.length; i++) {
    const kind = lines[i].kind;
    if (kind === "context") rows.push({ left: i, right: i });
    else if (kind === "deletion") rows.push({ left: i, right: partner[i] >= 0 ? partner[i] : null });
    // A paired addition already stands beside its deletion.
    else if (partner[i] < 0) rows.push({ left: null, right: i });
  }
  return { rows, partner };
}

/**
 * The changed-word marks of line `l` (null when it has none), compared with its partner only
 * when first asked and kept in `cache` for both lines: a long diff compares only what is shown.
 */
export function lineWords(lines: DiffHunk["lines"], partner: Int32Array, l: number, cache: Map<number, HighlightRange[] | null>): HighlightRange[] | null {
  const known = cache.get(l);
  if (known !== undefined) return known;
  const other = partner[l];
  if (other === undefined || other < 0) return null;
  const [del, add] = lines[l].kind === "deletion" ? [l, other] : [other, l];
  const h = wordHighlights(lines[del].content, lines[add].content);
  cache.set(del, h.old.length > 0 ? h.old : null);
  cache.set(add, h.new.length > 0 ? h.new : null);
  return cache.get(l) ?? null;
}

/**
 * How many digits the line-number columns are wide: those of the diff's highest line number,
 * at least 4. Numbers only grow through a diff, so it is found near the end.
 */
export function lineNumberDigits(hunks: readonly DiffHunk[]): number {
  let old: number | null = null;
  let now: number | null = null;
  for (let h = hunks.length - 1; h >= 0 && (old === null || now === null); h--) {
    const lines = hunks[h].lines;
    for (let l = lines.length - 1; l >= 0 && (old === null || now === null); l--) {
      old ??= lines[l].oldLineno;
      now ??= lines[l].newLineno;
    }
  }
  return Math.max(4, String(Math.max(old ?? 0, now ?? 0)).length);
}

/** A line number set right in its column of `digits` (a monospace font lines the column up). */
export function lineNumberText(n: number | null, digits: number): string {
  return (n === null ? "" : String(n)).padStart(digits);
}

export interface RulerTick {
  kind: "hunk" | "addition" | "deletion";
  /** Percent from the top. */
  top: number;
}

/** Ticks of one kind closer than this share of the ruler draw as one. */
export const TICK_STEP = 0.25;

export function rulerTicks(hunks: readonly DiffHunk[]): RulerTick[] {
  let U = 0;
  for (const h of hunks) U += 1 + h.lines.length;
  const ticks: RulerTick[] = [];
  // A 50,000-line change would otherwise draw 50,000 ticks into a few hundred pixels.
  let lastHunk = -1;
  let lastAddition = -1;
  let lastDeletion = -1;
  const perRow = 100 / U;
  const perBucket = 1 / TICK_STEP;
  let k = 0;
  for (const h of hunks) {
    const top = k * perRow;
    const bucket = Math.floor(top * perBucket);
    if (bucket !== lastHunk) {
      lastHunk = bucket;
      ticks.push({ kind: "hunk", top });
    }
    k++;
    for (const l of h.lines) {
      if (l.kind === "addition" || l.kind === "deletion") {
        const top = k * perRow;
        const bucket = Math.floor(top * perBucket);
        if (l.kind === "addition" ? bucket !== lastAddition : bucket !== lastDeletion) {
          if (l.kind === "addition") lastAddition = bucket;
          else lastDeletion = bucket;
          ticks.push({ kind: l.kind, top });
        }
      }
      k++;
    }
  }
  return ticks;
}

export function formatByteSize(n: number): string {
  if (n < 1024) return `${n} B`;
  const units = ["KB", "MB", "GB", "TB"];
  let v = n / 1024;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u++;
  }
  return `${v >= 100 ? v.toFixed(0) : v.toFixed(1)} ${units[u]}`;
}

const IMAGE_EXTENSIONS = new Set(["png", "jpg", "jpeg", "gif", "webp", "svg", "bmp", "ico", "avif"]);

export function isImageDiff(diff: Pick<FileDiff, "isBinary" | "path">): boolean {
  if (!diff.isBinary) return false;
  const dot = diff.path.lastIndexOf(".");
  return dot >= 0 && IMAGE_EXTENSIONS.has(diff.path.slice(dot + 1).toLowerCase());
}

export function fileName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

export interface DiffToolArgs {
  path: string;
  file: string;
  cached: boolean;
  oldCommit: string | null;
  newCommit: string | null;
}

/** A staged diff sends only the cached flag, an unstaged one neither revision, others both. */
export function diffToolArgs(repoPath: string, file: string, oldSide: string | null, newSide: string | null): DiffToolArgs {
  const cached = oldSide === "HEAD" && newSide === "INDEX";
  return {
    path: repoPath,
    file,
    cached,
    oldCommit: cached || oldSide === "INDEX" ? null : oldSide,
    newCommit: cached ? null : newSide,
  };
}

/** The hunk-action button's text with k selected lines. */
export function actionText(label: string, k: number): string {
  if (k === 0) return label;
  return `${label.split(" ")[0]} ${counted(k, "line")}`;
}
