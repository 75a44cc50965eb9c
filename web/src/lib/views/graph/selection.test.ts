import { describe, expect, it } from "vitest";
import type { GraphRow } from "../../ipc/types";
import { compareArgs, keyTarget, rangeDiffArgs, rangeEnds, readMatches, shiftRange, toggleRow, type Placed } from "./selection";

const row = (index: number): GraphRow => ({
  index,
  id: `c${index}`,
  summary: "",
  authorName: "",
  time: 0,
  lane: 0,
  parentIndices: [],
  parentLanes: [],
  isSigned: false,
});

describe("shift range", () => {
  it.each([
    [5, 5, { lo: 5, hi: 5 }],
    [9, 2, { lo: 2, hi: 9 }],
    [0, 999, { lo: 0, hi: 999 }],
    [0, 1000, null],
    [1500, 100, null],
  ])("anchor %i, click %i", (a, c, want) => expect(shiftRange(a, c)).toEqual(want));
});

describe("a shift range across a re-read of the graph", () => {
  // The graph as drawn, and as read again after a commit landed on top and after a reset took
  // the two newest commits away.
  const drawn = ["c5", "c4", "c3", "c2", "c1"];
  const landed = ["c6", "c5", "c4", "c3", "c2", "c1"];
  const reset = ["c3", "c2", "c1"];
  const placed = (layout: string[], id: string): Placed | null => (layout.includes(id) ? { id, index: layout.indexOf(id) } : null);
  const rowsOf = (layout: string[], lo: number, hi: number) => layout.slice(lo, hi + 1).map((id, k) => ({ ...row(lo + k), id }));

  it.each([
    ["as drawn", drawn, "c4", "c2", { lo: 1, hi: 3, loId: "c4", hiId: "c2" }],
    ["a commit landed on top: both ends move down", landed, "c4", "c2", { lo: 2, hi: 4, loId: "c4", hiId: "c2" }],
    ["clicked above the anchor", landed, "c2", "c5", { lo: 1, hi: 4, loId: "c5", hiId: "c2" }],
    ["the anchor reset away: the clicked row alone", reset, "c4", "c2", { lo: 1, hi: 1, loId: "c2", hiId: "c2" }],
  ])("%s", (_n, layout, anchor, clicked, want) => {
    expect(rangeEnds(placed(layout, anchor), placed(layout, clicked)!)).toEqual(want);
  });

  it("is refused over the limit", () => {
    expect(rangeEnds({ id: "a", index: 0 }, { id: "b", index: 1000 })).toBeNull();
    expect(rangeEnds({ id: "a", index: 0 }, { id: "b", index: 999 })).not.toBeNull();
  });

  // Ends found after the commit landed (c4..c2 at 2..4) and rows read for them.
  const ends = rangeEnds(placed(landed, "c4"), placed(landed, "c2")!)!;
  it.each([
    ["rows of the same layout", true, rowsOf(landed, 2, 4)],
    ["the rows drawn before the re-read at those indexes", false, rowsOf(drawn, 2, 4)],
    ["rows of a graph that shrank under the read", false, rowsOf(landed, 2, 3)],
  ])("a read of %s matches: %s", (_n, want, rows) => {
    expect(readMatches(rows, ends)).toBe(want);
  });
});

describe("ctrl toggle", () => {
  it.each([
    ["adds to an empty base", [], 3, [3]],
    ["adds and sorts", [7, 2], 4, [2, 4, 7]],
    ["removes a member", [2, 4], 4, [2]],
    ["removing the only row empties the list", [4], 4, []],
  ])("%s", (_n, base, clicked, want) => expect(toggleRow((base as number[]).map(row), row(clicked as number)).map((r) => r.index)).toEqual(want));
});

describe("two-commit entries", () => {
  it("compare and range diff put the older commit first", () => {
    expect(compareArgs([row(1), row(8)])).toEqual(["c8", "c1"]);
    expect(rangeDiffArgs([row(8), row(1)])).toEqual(["c8^..c8", "c1^..c1"]);
    expect(compareArgs([row(1)])).toBeNull();
  });
});

describe("the row a key selects", () => {
  // current, key, expected; 100 rows, 10 in view, the view starting at row 40.
  it.each([
    [null, "ArrowDown", 40],
    [5, "ArrowDown", 6],
    [5, "ArrowUp", 4],
    [0, "ArrowUp", 0],
    [99, "ArrowDown", 99],
    [5, "Home", 0],
    [5, "End", 99],
    [null, "End", 99],
    [5, "PageDown", 14],
    [95, "PageDown", 99],
    [5, "PageUp", 0],
    [50, "PageUp", 41],
    [5, "a", null],
  ] as const)("from %s, %s selects %s", (current, key, expected) => {
    expect(keyTarget(key, current, 40, 100, 10)).toBe(expected);
  });

  it("selects nothing in an empty graph", () => {
    expect(keyTarget("End", null, 0, 0, 10)).toBeNull();
  });
});
