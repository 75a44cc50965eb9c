import { describe, expect, it } from "vitest";
import type { LfsLock } from "../ipc/types";
import { filterLocks, isTracked, lockDate, noLocksText, noMatchText, pruneOutput, trackedText, versionBadge } from "./lfs";

const locks: LfsLock[] = [
  { id: "17", path: "art/Banner.psd", locked_at: "2024-05-01T10:20:30Z", owner: { name: "Ann Lee" } },
  { id: "42", path: "audio/theme.wav", locked_at: "2024-05-02T08:00:00.123456Z", owner: null },
];

describe("Git LFS dialog rules", () => {
  it.each([
    ["", ["17", "42"]],
    ["   ", ["17", "42"]],
    ["banner", ["17"]],
    [" ANN ", ["17"]],
    ["42", ["42"]],
    ["wav", ["42"]],
    ["nobody", []],
  ])("filters the locks by %j", (filter, ids) => {
    expect(filterLocks(locks, filter).map((l) => l.id)).toEqual(ids);
  });

  it.each([
    ["2024-05-01T10:20:30Z", "2024-05-01 10:20:30"],
    ["2024-05-02T08:00:00.123456Z", "2024-05-02 08:00:00"],
    ["2024-05-02T08:00:00+02:00", "2024-05-02 08:00:00"],
    ["yesterday", "yesterday"],
  ])("shows the date %s as %s", (at, shown) => {
    expect(lockDate(at)).toBe(shown);
  });

  it("takes the version's first word, and keeps a filter's blanks in the no-match text", () => {
    expect(versionBadge("git-lfs/3.3.0 (GitHub; linux amd64; go 1.19.8)")).toBe("git-lfs/3.3.0");
    expect(versionBadge("")).toBe("");
    expect(noMatchText(" x ")).toBe('No locks match " x ".');
  });

  it("knows tracked presets by their exact pattern and words the banners", () => {
    const rules = [{ pattern: "*.psd", lockable: true, source: ".gitattributes" }];
    expect(isTracked(rules, "*.psd")).toBe(true);
    expect(isTracked(rules, "*.PSD")).toBe(false);
    expect(trackedText("*.psd", true)).toBe("Tracking *.psd [lockable]");
    expect(trackedText("*.zip", false)).toBe("Tracking *.zip");
    expect(pruneOutput(" \n")).toBe("(No unreferenced LFS objects were pruned)");
    expect(pruneOutput("prune: 2 local objects\n")).toBe("prune: 2 local objects");
  });

  it.each<[boolean | null, string]>([
    [false, "No Git LFS server is set for this repository."],
    [true, "No active Git LFS locks found on server."],
    [null, "No active Git LFS locks found on server."],
  ])("an empty lock list with a server known %s says %j", (known, text) => {
    expect(noLocksText(known).text).toBe(text);
  });
});
