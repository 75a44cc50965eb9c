// The pure parts of the text diff viewer: hunk headers, split rows with their word marks, the
// overview ruler, sizes, which files are images and what the external diff tool is asked for.
import type { DiffHunk, FileDiff } from "../../ipc/types";
import { wordHighlights, type HighlightRange } from "./words";

export type DiffMode = "unified" | "split";
export const DIFF_MODE_KEY = "diffMode";

export function parseDiffMode(text: string | null): DiffMode {
  return text === "split" ? "split" : "unified";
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
  /** The line each paired deletion or addition is compared with for changed words. */
  partner: Map<number, number>;
}

export function buildSplitRows(hunk: DiffHunk): SplitHunk {
  const lines = hunk.lines;
  const rows: SplitRow[] = [];
  const partner = new Map<number, number>();
  let i = 0;
  while (i < lines.length) {
    const kind = lines[i].kind;
    if (kind === "context") {
      rows.push({ left: i, right: i });
      i++;
    } else if (kind === "addition") {
      rows.push({ left: null, right: i });
      i++;
    } else {
      let d = 0;
      while (i + d < lines.length && lines[i + d].kind === "deletion") d++;
      let a = 0;
      while (i + d + a < lines.length && lines[i + d + a].kind === "addition") a++;
      for (let k = 0; k < Math.min(d, a); k++) {
        partner.set(i + k, i + d + k);
        partner.set(i + d + k, i + k);
      }
      for (let k = 0; k < Math.max(d, a); k++) rows.push({ left: k < d ? i + k : null, right: k < a ? i + d + k : null });
      i += d + a;
    }
  }
  return { rows, partner };
}

/**
 * The changed-word marks of line `l` (null when it has none), compared with its partner only
 * when first asked and kept in `cache` for both lines: a long diff compares only what is shown.
 */
export function lineWords(lines: DiffHunk["lines"], partner: ReadonlyMap<number, number>, l: number, cache: Map<number, HighlightRange[] | null>): HighlightRange[] | null {
  const known = cache.get(l);
  if (known !== undefined) return known;
  const other = partner.get(l);
  if (other === undefined) return null;
  const [del, add] = lines[l].kind === "deletion" ? [l, other] : [other, l];
  const h = wordHighlights(lines[del].content, lines[add].content);
  cache.set(del, h.old.length > 0 ? h.old : null);
  cache.set(add, h.new.length > 0 ? h.new : null);
  return cache.get(l) ?? null;
}

export interface RulerTick {
  kind: "hunk" | "addition" | "deletion";
  /** Percent from the top. */
  top: number;
}

/** Ticks of one kind closer than this share of the ruler draw as one. */
export const TICK_STEP = 0.25;

export function rulerTicks(hunks: readonly DiffHunk[]): RulerTick[] {
  const U = hunks.reduce((n, h) => n + 1 + h.lines.length, 0);
  const ticks: RulerTick[] = [];
  // A 50,000-line change would otherwise draw 50,000 ticks into a few hundred pixels.
  const last = { hunk: -1, addition: -1, deletion: -1 };
  const push = (kind: RulerTick["kind"], top: number) => {
    const bucket = Math.floor(top / TICK_STEP);
    if (bucket === last[kind]) return;
    last[kind] = bucket;
    ticks.push({ kind, top });
  };
  let k = 0;
  for (const h of hunks) {
    push("hunk", (k / U) * 100);
    k++;
    for (const l of h.lines) {
      if (l.kind !== "context") push(l.kind, (k / U) * 100);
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
  return `${label.split(" ")[0]} ${k} ${k === 1 ? "line" : "lines"}`;
}
