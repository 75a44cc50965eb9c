import { describe, expect, it } from "vitest";
import type { ActivityEntry } from "./activity.svelte";
import { tickerEntry, TICKER_KEEP_MS } from "./ticker";

const entry = (id: string, over: Partial<ActivityEntry>): ActivityEntry => ({
  id,
  timestamp: 1_000,
  level: "info",
  category: "git",
  title: id,
  status: "completed",
  durationMs: 100,
  ...over,
});

describe("the status bar's ticker", () => {
  const a = entry("a-done", { repoPath: "/a" });
  const b = entry("b-done", { repoPath: "/b", timestamp: 2_000 });
  const running = entry("b-running", { repoPath: "/b", timestamp: 3_000, status: "running", durationMs: undefined });
  const clone = entry("clone", { timestamp: 4_000 });
  it.each<[string, ActivityEntry[], string | null, number, string | null]>([
    ["another repository's newer action is not this one's", [b, a], "/a", 2_000, "a-done"],
    ["the repository on screen has no action: nothing", [b], "/a", 2_100, null],
    ["an action of no repository shows in every tab", [clone, b], "/a", 4_200, "clone"],
    ["an ended action stays for a while", [a], "/a", 1_100 + TICKER_KEEP_MS, "a-done"],
    ["then it goes", [a], "/a", 1_101 + TICKER_KEEP_MS, null],
    ["a running action stays however long it runs", [running], "/b", 3_000 + 10 * TICKER_KEEP_MS, "b-running"],
    ["no repository open: only actions of none", [b], null, 2_100, null],
  ])("%s", (_name, list, repo, now, want) => expect(tickerEntry(list, repo, now)?.id ?? null).toBe(want));
});
