import { describe, expect, it } from "vitest";
import { sameRange, visibleRows } from "./virtual";

describe("the rows of a long list worth rendering", () => {
  // 1,000 rows of 20 px in a view 200 px tall; 2 rows kept on either side.
  it.each([
    ["the list's top in view", 0, { from: 0, to: 12 }],
    ["the list below the view", 500, { from: 0, to: 0 }],
    ["the list starting halfway down the view", 100, { from: 0, to: 7 }],
    ["scrolled 1,000 px into the list", -1000, { from: 48, to: 62 }],
    ["scrolled part of a row", -1010, { from: 48, to: 63 }],
    ["scrolled to the end", -19_800, { from: 988, to: 1000 }],
    ["the list scrolled past, above the view", -30_000, { from: 1000, to: 1000 }],
  ])("%s", (_, listTop, range) => expect(visibleRows(1000, 20, listTop, 200, 2)).toEqual(range));

  it("renders nothing of an empty list, and a short list whole", () => {
    expect(visibleRows(0, 20, 0, 200)).toEqual({ from: 0, to: 0 });
    expect(visibleRows(5, 20, 0, 200)).toEqual({ from: 0, to: 5 });
  });

  it("tells equal ranges apart from others", () => {
    expect(sameRange({ from: 1, to: 2 }, { from: 1, to: 2 })).toBe(true);
    expect(sameRange({ from: 1, to: 2 }, { from: 1, to: 3 })).toBe(false);
  });
});
