import { describe, expect, it } from "vitest";
import {
  drawerHeight,
  panelWidth,
  parseLayout,
  parsePositions,
  parseViewMode,
  positionsText,
  readText,
  rememberPosition,
  sidebarWidth,
  writeText,
  type KeyValueStore,
} from "./storage";

describe("wrapped storage", () => {
  const broken: KeyValueStore = {
    getItem: () => {
      throw new Error("denied");
    },
    setItem: () => {
      throw new Error("quota");
    },
  };
  it("a failing or missing storage reads nothing and writes nothing, silently", () => {
    expect(readText("k", broken)).toBeNull();
    expect(() => writeText("k", "v", broken)).not.toThrow();
    expect(readText("k", null)).toBeNull();
  });
});

describe("view mode", () => {
  it.each([
    ["changes", "changes"],
    ["history", "history"],
    ["CHANGES", "history"],
    [null, "history"],
  ])("%j → %s", (text, mode) => expect(parseViewMode(text)).toBe(mode));
});

describe("graph positions", () => {
  it.each([
    [null, []],
    ["not json", []],
    ["[1,2]", []],
    [
      '{"/a":{"scrollTop":12,"selectedId":"abc"},"/b":{"scrollTop":"x"},"/c":7}',
      [
        ["/a", { scrollTop: 12, selectedId: "abc" }],
        ["/b", { scrollTop: 0, selectedId: null }],
      ],
    ],
  ])("reads %j", (text, entries) => expect([...parsePositions(text)]).toEqual(entries));

  it("a stored path becomes the newest; the 41st evicts the oldest", () => {
    let p = parsePositions(null);
    for (let i = 0; i < 40; i++) p = rememberPosition(p, `/r${i}`, { scrollTop: i, selectedId: null });
    p = rememberPosition(p, "/r0", { scrollTop: 99, selectedId: "x" });
    expect([...p.keys()].at(-1)).toBe("/r0");
    p = rememberPosition(p, "/new", { scrollTop: 0, selectedId: null });
    expect(p.size).toBe(40);
    expect(p.has("/r1")).toBe(false);
    expect(p.has("/r0")).toBe(true);
    expect(parsePositions(positionsText(p))).toEqual(p);
  });
});

describe("layout", () => {
  it.each([
    [null, { sidebarW: 240, panelW: 500, logDrawerH: 220 }],
    ["{", { sidebarW: 240, panelW: 500, logDrawerH: 220 }],
    ['{"sidebarW":1000}', { sidebarW: 1000, panelW: 500, logDrawerH: 220 }],
    ['{"panelW":"wide","logDrawerH":300}', { sidebarW: 240, panelW: 500, logDrawerH: 300 }],
  ])("reads %j", (text, layout) => expect(parseLayout(text)).toEqual(layout));

  it.each([
    [1000, 0, 500],
    [240, -200, 170],
    [240, 30, 270],
  ])("sidebar from %i moved %i → %i", (start, dx, w) => expect(sidebarWidth(start, dx)).toBe(w));

  it.each([
    [500, 100, 1400, 240, 400],
    [500, -1000, 1400, 240, 810],
    [500, 0, 800, 240, 300],
  ])("panel from %i moved %i in %i with sidebar %i → %i", (start, dx, win, side, w) => expect(panelWidth(start, dx, win, side)).toBe(w));

  it.each([
    [220, 1000, 1000, 700],
    [220, 1000, 200, 180],
    [220, -500, 1000, 120],
  ])("drawer from %i raised %i in %i → %i", (start, dy, win, h) => expect(drawerHeight(start, dy, win)).toBe(h));
});
