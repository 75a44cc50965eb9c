// The history search's pure rules: modes, delays, the count beside the box, and which answer
// still belongs to the search on screen.
import type { IconName } from "../../ui/icons";
import { counted } from "../../state/plural";

export type SearchMode = "commits" | "code" | "regex" | "path";
export const SEARCH_LIMIT = 1000;

export interface ModeInfo {
  mode: SearchMode;
  icon: IconName;
  name: string;
  title: string;
  description: string;
  badge: string;
  placeholder: string;
}

export const SEARCH_MODES: readonly ModeInfo[] = [
  { mode: "commits", icon: "commit", name: "Commits", title: "Commits", description: "Message, author, SHA", badge: "Default", placeholder: "Filter commits…" },
  {
    mode: "code",
    icon: "code",
    name: "Code (-S)",
    title: "Code Changes",
    description: "Pickaxe search in diffs",
    badge: "-S",
    placeholder: "Search code changes (git log -S)…",
  },
  {
    mode: "regex",
    icon: "search",
    name: "Regex (-G)",
    title: "Diff Regex",
    description: "Regex pattern in diffs",
    badge: "-G",
    placeholder: "Search diff regex (git log -G)…",
  },
  {
    mode: "path",
    icon: "file",
    name: "Path (--)",
    title: "File / Path",
    description: "Commits modifying path",
    badge: "--",
    placeholder: "Search path history (e.g. src/main.rs)…",
  },
];

export function modeInfo(mode: SearchMode): ModeInfo {
  return SEARCH_MODES.find((m) => m.mode === mode) ?? SEARCH_MODES[0];
}

/**
 * Milliseconds after the last change, or null when the text runs no search. A search of a long
 * history takes seconds: it starts only once the typing has paused, not on every key.
 */
export function searchDelay(text: string, mode: SearchMode): number | null {
  if (text.trim().length < 2) return null;
  return mode === "commits" ? 250 : 300;
}

export function matchCountText(n: number): string {
  if (n === SEARCH_LIMIT) return "1000+ matches — keep typing to narrow";
  return counted(n, "match", "matches");
}

/**
 * The words beside the search box: the search running, the count of what it found, and when git
 * stopped part way, that the count is what it found before.
 */
export function searchStateText(n: number | null, searching: boolean, failed: boolean): string | null {
  if (searching) return "Searching…";
  if (n === null) return null;
  if (failed) return n === 0 ? "Search failed" : `${matchCountText(n)} before git stopped`;
  return matchCountText(n);
}

/** What a search was asked for; its answer is kept only while the same is still asked. */
export interface SearchKey {
  repo: string;
  mode: SearchMode;
  query: string;
}

export function sameSearch(a: SearchKey, b: SearchKey | null): boolean {
  return b !== null && a.repo === b.repo && a.mode === b.mode && a.query === b.query;
}

/** The references of the jump menu: at most 50, filtered by the trimmed text ignoring case. */
export function jumpCandidates<R extends { name: string; shortName: string }>(refs: readonly R[], text: string): R[] {
  const q = text.trim().toLowerCase();
  const list = q ? refs.filter((r) => r.shortName.toLowerCase().includes(q) || r.name.toLowerCase().includes(q)) : refs;
  return list.slice(0, 50);
}
