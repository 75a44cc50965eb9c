import { describe, expect, it } from "vitest";
import {
  clampVirtual,
  gutterWidth,
  laneGeometry,
  laneX,
  pagesFor,
  rowTop,
  scrollScale,
  scrollTargetFor,
  toScroll,
  toVirtual,
  visibleRange,
  MAX_SCROLL_HEIGHT,
  ROW_H,
} from "./geometry";

describe("lanes", () => {
  it.each([
    [0, 24],
    [1, 38],
    [16, 248],
    [40, 248],
  ])("gutter for %i lanes is %i px", (lanes, w) => expect(gutterWidth(lanes)).toBe(w));
  it.each([
    [0, 12],
    [1, 26],
    [15, 222],
    [39, 222],
  ])("lane %i is drawn at x %i", (lane, x) => expect(laneX(lane)).toBe(x));

  it.each<[string, number, number, number, number]>([
    ["16 lanes, wide graph: full spacing", 16, 2000, 248, 14],
    ["40 lanes pack into the widest gutter", 40, 2000, 248, 5.6],
    ["60 lanes: 5 px apart, the gutter grows to hold them", 60, 2000, 248, 5],
    ["a narrow graph narrows the gutter", 16, 600, 24 + 600 * 0.22 - 24, (600 * 0.22 - 24) / 16],
    ["many lanes in a narrow graph: 5 px apart, the gutter wider than its share", 40, 600, 24 + 40 * 5, 5],
    ["few lanes in a narrow graph keep full spacing", 3, 600, 24 + 3 * 14, 14],
    ["width not known yet", 40, 0, 248, 5.6],
  ])("%s", (_n, lanes, width, gutter, spacing) => {
    const g = laneGeometry(lanes, width);
    expect(g.gutter).toBeCloseTo(gutter, 6);
    expect(g.spacing).toBeCloseTo(spacing, 6);
  });

  it.each<[string, number, number, number, number, number]>([
    ["hundreds of lanes in a gutter the columns cap", 240, 457, 125, 125, 5],
    ["few lanes under the cap keep their spacing", 3, 457, 125, 24 + 3 * 14, 14],
    ["sixteen lanes pack into the cap", 16, 1400, 104, 104, 5],
  ])("%s", (_n, lanes, width, widest, gutter, spacing) => {
    const g = laneGeometry(lanes, width, widest);
    expect(g.gutter).toBeCloseTo(gutter, 6);
    expect(g.spacing).toBeCloseTo(spacing, 6);
  });

  it("every one of 40 lanes has its own x, the last inside the gutter", () => {
    const g = laneGeometry(40, 1440);
    const xs = Array.from({ length: 40 }, (_, l) => laneX(l, g));
    expect(new Set(xs).size).toBe(40);
    expect(xs[39]).toBeLessThan(g.gutter);
  });
});

describe("visible rows and pages", () => {
  it.each([
    [0, 560, 100, 0, 20],
    [0, 560, 5, 0, 4],
    [190 * 28, 25 * 28, 1000, 190, 215],
    [0, 100, 0, 0, -1],
  ])("offset %i height %i of %i rows shows %i..%i", (offset, h, n, first, last) => expect(visibleRange(offset, h, n)).toEqual({ first, last }));
  it("a view over rows 190 to 215 needs the pages at 0 and 200", () => expect(pagesFor(190, 215)).toEqual([0, 200]));
  it("no rows need no pages", () => expect(pagesFor(0, -1)).toEqual([]));
});

describe("scrolling to a row", () => {
  it.each([
    ["row in view with margins stays", 10, 0, 560, null],
    ["row at the top edge moves", 0, 0, 560, 0],
    ["row below the view lands a third down", 100, 0, 600, 100 * 28 - 200],
    ["row just above the view", 9, 280, 560, 9 * 28 - 560 / 3],
    ["last row of the view moves", 19, 0, 560, 19 * 28 - 560 / 3],
  ])("%s", (_name, index, offset, h, want) => expect(scrollTargetFor(index, offset, h)).toBe(want));
});

describe("scaled scroll range", () => {
  const view = 700;
  it("below the cap the spacer is the rows' height", () => {
    const s = scrollScale(200_000, view);
    expect(s).toEqual({ virtualHeight: 5_600_000, spacerHeight: 5_600_000, ratio: 1 });
    expect(toVirtual(s, 1234)).toBe(1234);
  });
  it.each([1_000_000, 3_000_000, 10_000_000])("%i rows: spacer capped, both ends reachable", (rows) => {
    const s = scrollScale(rows, view);
    expect(s.spacerHeight).toBe(MAX_SCROLL_HEIGHT);
    // The scroller's last offset reaches the last row's bottom exactly.
    const end = toVirtual(s, MAX_SCROLL_HEIGHT - view);
    expect(end).toBeCloseTo(rows * ROW_H - view, 3);
    const { last } = visibleRange(end, view, rows);
    expect(last).toBe(rows - 1);
    expect(toVirtual(s, 0)).toBe(0);
  });
  it.each([0, 1, 777_777, 2_999_999])("jumping to row %i of 3M places it exactly", (index) => {
    const rows = 3_000_000;
    const s = scrollScale(rows, view);
    const target = clampVirtual(s, index * ROW_H, view);
    const scrollTop = toScroll(s, target);
    // In the scaled window the row stands at its exact place in view, whatever pixel the scroller took.
    const top = rowTop(index, target, true);
    expect(top).toBe(index * ROW_H - target);
    expect(top).toBeGreaterThanOrEqual(0);
    expect(top).toBeLessThan(view);
    expect(scrollTop).toBeLessThanOrEqual(MAX_SCROLL_HEIGHT - view);
  });
  it("unscaled rows stand at their own offset", () => expect(rowTop(7, 100, false)).toBe(7 * ROW_H));
  it("every scroller pixel moves the rows by less than a view", () => {
    const s = scrollScale(10_000_000, view);
    expect(s.ratio).toBeLessThan(view / ROW_H);
  });
});
