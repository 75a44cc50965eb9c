import { describe, expect, it } from "vitest";
import type { GraphRow } from "../../ipc/types";
import { compareArgs, keyTarget, rangeDiffArgs, shiftRange, toggleRow } from "./selection";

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
