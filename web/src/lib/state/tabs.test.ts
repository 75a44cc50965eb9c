import { describe, expect, it } from "vitest";
import { dropSide, moveTab, shortenPath, tabFileRecord, tabsRightOf, withTab } from "./tabs";

describe("moveTab", () => {
  const abc = ["A", "B", "C"];
  it.each([
    ["C", "A", "before", ["C", "A", "B"]],
    ["A", "C", "after", ["B", "C", "A"]],
    ["A", "B", "after", ["B", "A", "C"]],
    ["C", "B", "before", ["A", "C", "B"]],
    ["B", "B", "after", abc],
    ["X", "A", "before", abc],
    ["A", "X", "before", abc],
  ] as const)("drops %s %s… on %s", (dragged, target, side, order) => {
    expect(moveTab(abc, dragged, target, side)).toEqual(order);
  });

  it("keeps the same list when nothing moves", () => {
    expect(moveTab(abc, "B", "B", "before")).toBe(abc);
  });
});

describe("dropSide", () => {
  it.each([
    [149, "before"],
    [150, "before"],
    [151, "after"],
  ] as const)("at x=%i over a tab from 100, 100 wide: %s", (x, side) => expect(dropSide(x, 100, 100)).toBe(side));
});

describe("closing to the right and adding", () => {
  it.each([
    ["A", ["B", "C"]],
    ["C", []],
    ["X", []],
  ])("right of %s", (path, right) => expect(tabsRightOf(["A", "B", "C"], path)).toEqual(right));

  it("adds a tab once", () => {
    expect(withTab(["A"], "B")).toEqual(["A", "B"]);
    expect(withTab(["A", "B"], "A")).toEqual(["A", "B"]);
  });
});

describe("tabFileRecord", () => {
  it.each([
    [["/a"], "/a", false, null],
    [["/a", "/b"], "/b", true, { tabs: ["/a", "/b"], active: "/b" }],
    [["/a"], null, true, null],
    [[], null, true, { tabs: [], active: null }],
  ] as const)("tabs %j, active %j, started %j", (tabs, active, started, record) => {
    expect(tabFileRecord(tabs, active, started)).toEqual(record);
  });
});

describe("shortenPath", () => {
  it.each([
    ["/home/u", "/home/u"],
    ["/a/b/c", "/a/b/c"],
    ["/home/u/src/repo", "…/src/repo"],
    ["/home/u/src/repo/", "…/src/repo"],
    ["C:\\Users\\u\\src\\repo", "…\\src\\repo"],
  ])("%s → %s", (path, short) => expect(shortenPath(path)).toBe(short));
});
