import { describe, expect, it } from "vitest";
import type { ActivityEntry } from "../../state/activity.svelte";
import { categoryColour, clockTime, copyAllText, errorCount, selectionHidden, shownEntry, visibleEntries, type LogFilter } from "./logView";

const e = (id: string, over: Partial<ActivityEntry> = {}): ActivityEntry => ({
  id,
  timestamp: 0,
  level: "success",
  category: "git",
  title: id,
  status: "completed",
  ...over,
});

const entries = [
  e("push", { category: "sync", command: "git push Origin main", title: "Push main" }),
  e("fail", { status: "failed", level: "error", error: "fatal: no such remote", title: "Fetch" }),
  e("info-error", { level: "error", status: "running" }),
  e("note", { title: "Refresh", output: "fetched from ORIGIN" }),
  e("repo", { title: "Commit", repoPath: "/home/u/origin-mirror", category: "commit" }),
];

describe("visibleEntries", () => {
  it.each<[LogFilter, string, string[]]>([
    ["all", "", ["push", "fail", "info-error", "note", "repo"]],
    ["error", "", ["fail", "info-error"]],
    ["sync", "", ["push"]],
    ["cmd", "", ["push"]],
    ["all", "  origin ", ["push", "note", "repo"]],
    ["all", "NO SUCH", ["fail"]],
    ["error", "origin", []],
    ["all", "   ", ["push", "fail", "info-error", "note", "repo"]],
  ])("filter %s, search %j", (filter, search, ids) => {
    expect(visibleEntries(entries, filter, search).map((x) => x.id)).toEqual(ids);
  });

  it("counts errors over the whole store", () => {
    expect(errorCount(entries)).toBe(2);
  });
});

describe("shown entry and hidden selection", () => {
  const visible = visibleEntries(entries, "error", "");
  it.each<[string | null, string | null, boolean]>([
    ["push", "push", true],
    ["fail", "fail", false],
    ["gone", "fail", false],
    [null, "fail", false],
  ])("selected %j shows %j (hidden: %s)", (selected, shown, hidden) => {
    expect(shownEntry(entries, selected, visible)?.id ?? null).toBe(shown);
    expect(selectionHidden(entries, selected, visible)).toBe(hidden);
  });

  it("shows nothing when nothing is visible or selected", () => {
    expect(shownEntry(entries, null, [])).toBeNull();
  });
});

describe("copyAllText", () => {
  it("writes each entry's present parts and separates entries", () => {
    const text = copyAllText(
      [
        e("a", { title: "Push main", command: "git push", repoPath: "/r", durationMs: 12, output: "ok" }),
        e("b", { title: "Fetch", status: "failed", error: "boom" }),
      ],
      () => "Jan 1, 10:00:00",
    );
    expect(text).toBe(
      "[Jan 1, 10:00:00] [COMPLETED] Push main\nCommand: git push\nRepo: /r\nDuration: 12ms\nOutput:\nok" +
        "\n\n---\n\n" +
        "[Jan 1, 10:00:00] [FAILED] Fetch\nError:\nboom",
    );
  });

  it("copies only what the filter shows", () => {
    const text = copyAllText(visibleEntries(entries, "error", ""), () => "t");
    expect(text.split("\n\n---\n\n")).toHaveLength(2);
    expect(text).not.toContain("Push main");
  });
});

describe("small pieces", () => {
  it("gives the local clock with two digits each", () => {
    const ts = new Date(2024, 0, 2, 3, 4, 5).getTime();
    expect(clockTime(ts)).toBe("03:04:05");
  });

  it.each([
    ["sync", "var(--accent-text)"],
    ["commit", "var(--success-text)"],
    ["branch", "var(--violet-text)"],
    ["merge", "var(--warning-text)"],
    ["stash", "var(--text-secondary)"],
  ])("colours %s as %s", (c, colour) => expect(categoryColour(c)).toBe(colour));
});
