import { describe, expect, it } from "vitest";
import { counts, countBadges, initialEntry, lineKind, marker, rangesToCompare, type RangeDiffEntry } from "./rangediff";

function entry(status: RangeDiffEntry["status"], n: number): RangeDiffEntry {
  return { status, oldNum: n, oldId: null, oldShortId: null, newNum: n, newId: null, newShortId: null, summary: `s${n}`, diffLines: [] };
}

describe("the pair shown first", () => {
  it.each([
    [["equal", "modified", "added"], 1],
    [["equal", "deleted", "added"], 1],
    [["added", "modified"], 1],
    [["equal", "equal"], 0],
    [[], null],
  ] as const)("%j", (statuses, index) => {
    const entries = statuses.map((s, i) => entry(s, i));
    expect(initialEntry(entries)).toBe(index === null ? null : entries[index]);
  });
});

describe("counts and badges", () => {
  it("counts each status and shows only those above 0", () => {
    const c = counts([entry("equal", 1), entry("equal", 2), entry("added", 3)]);
    expect(c).toEqual({ equal: 2, modified: 0, deleted: 0, added: 1 });
    expect(countBadges(c).map((b) => [b.text, b.title])).toEqual([
      ["2 equal", "Unchanged commits"],
      ["1 added", "New commits"],
    ]);
    expect(countBadges(counts([entry("deleted", 1), entry("modified", 2)])).map((b) => b.text)).toEqual(["1 modified", "1 removed"]);
  });
});

describe("markers", () => {
  it.each([
    ["equal", "=", "Equal (=)"],
    ["modified", "!", "Modified (!)"],
    ["deleted", "<", "Removed (<)"],
    ["added", ">", "Added (>)"],
    ["anything", ">", "Added (>)"],
  ])("%s", (status, symbol, title) => {
    expect(marker(status)).toEqual({ symbol, title });
  });
});

describe("inner diff lines", () => {
  it.each([
    ["++x", "add-strong"],
    ["--x", "del-strong"],
    ["+x", "add"],
    ["-x", "del"],
    ["@@ -1 +1 @@", "hunk"],
    ["diff --git a/f b/f", "meta"],
    ["index 1234..5678", "meta"],
    ["    @@ Metadata", "hunk"],
    ["    -+new line", "del"],
    ["    ++new line", "add-strong"],
    ["      context", "plain"],
    ["  -x", "plain"],
    ["", "plain"],
  ])("%j", (line, kind) => {
    expect(lineKind(line)).toBe(kind);
  });
});

describe("ranges to compare", () => {
  it.each([
    ["a..b", "c..d", { range1: "a..b", range2: "c..d" }],
    ["  a..b ", "\tHEAD", { range1: "a..b", range2: "HEAD" }],
    ["a..b", "  ", null],
    ["", "HEAD", null],
  ])("%j vs %j", (a, b, expected) => {
    expect(rangesToCompare(a, b)).toEqual(expected);
  });
});
