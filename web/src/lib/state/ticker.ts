// Which activity the status bar's ticker shows: the newest of the repository on screen (or one
// of no repository, a clone say), while it runs and for a while after it ends; then nothing,
// and the bar reads "Ready" again instead of an old action's text.
import type { ActivityEntry } from "./activity.svelte";

/** How long an ended action stays in the ticker. */
export const TICKER_KEEP_MS = 60_000;

export function tickerEntry(entries: readonly ActivityEntry[], repoPath: string | null, now: number, keep = TICKER_KEEP_MS): ActivityEntry | null {
  const entry = entries.find((e) => e.repoPath === undefined || e.repoPath === repoPath);
  if (!entry) return null;
  if (entry.status === "running") return entry;
  return now - (entry.timestamp + (entry.durationMs ?? 0)) <= keep ? entry : null;
}
