import { describe, expect, it } from "vitest";
import {
  clampVirtual, gutterWidth, laneX, pagesFor, rowTop, scrollScale, scrollTargetFor, toScroll, toVirtual, visibleRange,
  MAX_SCROLL_HEIGHT, ROW_H,
} from "./geometry";

describe("lanes", () => {
  it.each([
    [0, 24], [1, 38], [16, 248], [40, 248],
  ])("gutter for %i lanes is %i px", (lanes, w) => expect(gutterWidth(lanes)).toBe(w));
  it.each([
    [0, 12], [1, 26], [15, 222], [39, 222],
  ])("lane %i is drawn at x %i", (lane, x) => expect(laneX(lane)).toBe(x));
});

describe("visible rows and pages", () => {
  it.each([
    [0, 560, 100, 0, 20],
    [0, 560, 5, 0, 4],
    [190 * 28, 25 * 28, 1000, 190, 215],
    [0, 100, 0, 0, -1],
  ])("offset %i height %i of %i rows shows %i..%i", (offset, h, n, first, last) =>
    expect(visibleRange(offset, h, n)).toEqual({ first, last }));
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
    // The row is placed against the scroller's real offset, so it lands at its virtual place.
    expect(rowTop(index, scrollTop, target) - scrollTop).toBe(index * ROW_H - target);
    expect(scrollTop).toBeLessThanOrEqual(MAX_SCROLL_HEIGHT - view);
  });
  it("every scroller pixel moves the rows by less than a view", () => {
    const s = scrollScale(10_000_000, view);
    expect(s.ratio).toBeLessThan(view / ROW_H);
  });
});
