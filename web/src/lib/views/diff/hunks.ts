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
  /** Changed-word ranges by line index, only for paired lines with marks. */
  words: Map<number, HighlightRange[]>;
}

export function buildSplitRows(hunk: DiffHunk): SplitHunk {
  const lines = hunk.lines;
  const rows: SplitRow[] = [];
  const words = new Map<number, HighlightRange[]>();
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
        const h = wordHighlights(lines[i + k].content, lines[i + d + k].content);
        if (h.old.length > 0) words.set(i + k, h.old);
        if (h.new.length > 0) words.set(i + d + k, h.new);
      }
      for (let k = 0; k < Math.max(d, a); k++) rows.push({ left: k < d ? i + k : null, right: k < a ? i + d + k : null });
      i += d + a;
    }
  }
  return { rows, words };
}

export interface RulerTick {
  kind: "hunk" | "addition" | "deletion";
  /** Percent from the top. */
  top: number;
}

export function rulerTicks(hunks: readonly DiffHunk[]): RulerTick[] {
  const U = hunks.reduce((n, h) => n + 1 + h.lines.length, 0);
  const ticks: RulerTick[] = [];
  let k = 0;
  for (const h of hunks) {
    ticks.push({ kind: "hunk", top: (k / U) * 100 });
    k++;
    for (const l of h.lines) {
      if (l.kind !== "context") ticks.push({ kind: l.kind, top: (k / U) * 100 });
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
