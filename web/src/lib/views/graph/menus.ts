// Which references the commit menus name: what a merge takes, which branches can move forward,
// and which branch a dragged badge lands on.
import type { RefInfo } from "../../ipc/types";

const ORDER: Record<string, number> = { localBranch: 0, remoteBranch: 1, tag: 2 };

/** The reference a row menu's merge names: local branches first, then remote ones, then tags. */
export function mergeSource(refs: readonly RefInfo[]): RefInfo | null {
  let best: RefInfo | null = null;
  for (const r of refs) {
    if (r.isHead || !(r.kind in ORDER)) continue;
    if (!best || ORDER[r.kind] < ORDER[best.kind]) best = r;
  }
  return best;
}

/** Local branches of a row that only lag behind their upstream: a fast-forward moves them. */
export function fastForwardable(refs: readonly RefInfo[]): (RefInfo & { upstream: string; behind: number })[] {
  return refs.filter(
    (r): r is RefInfo & { upstream: string; behind: number } =>
      r.kind === "localBranch" && !r.isHead && r.upstream !== null && (r.behind ?? 0) > 0 && (r.ahead ?? 0) === 0,
  );
}

/** The branch a badge dropped on a row lands on: its first local or remote branch. */
export function dropBranch(refs: readonly RefInfo[]): RefInfo | null {
  return refs.find((r) => r.kind === "localBranch" || r.kind === "remoteBranch") ?? null;
}

/** What the row menu's Copy submenu offers. */
export type CopyKind = "full" | "short" | "summary" | "message" | "reference" | "patch";

/** The text a copy of a row puts on the clipboard, or null for those that ask the backend. */
export function copyText(what: CopyKind, row: { id: string; summary: string; time: number }): string | null {
  if (what === "full") return row.id;
  if (what === "short") return row.id.slice(0, 8);
  if (what === "summary") return row.summary;
  if (what === "reference") return `${row.id.slice(0, 8)} (${row.summary}, ${new Date(row.time * 1000).toISOString().slice(0, 10)})`;
  return null;
}
