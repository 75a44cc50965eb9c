import { describe, expect, it } from "vitest";
import { menuAnchor, placeMenu, type Placement } from "./menu";

const fits = (left: number, top: number, flipX = false, flipY = false): Placement => ({
  left,
  top,
  flipX,
  flipY,
  maxHeight: null,
  overflowY: false,
});

describe("placeMenu", () => {
  it.each<[string, Parameters<typeof placeMenu>, Placement]>([
    ["fits at the point", [100, 100, 200, 300, 800, 600], fits(100, 100)],
    ["opens left and up in the corner", [790, 590, 200, 300, 800, 600], fits(590, 290, true, true)],
    ["clamps a tall menu and scrolls it", [100, 100, 200, 1000, 800, 600], { left: 100, top: 8, flipX: false, flipY: true, maxHeight: 584, overflowY: true }],
    ["flags a submenu that would not fit on the right", [500, 100, 200, 100, 900, 600], fits(500, 100, true)],
    ["pushes a wide menu in when neither side fits", [150, 10, 300, 50, 400, 600], fits(92, 10, true)],
    ["pushes a tall menu in when neither side fits", [10, 150, 100, 400, 800, 500], fits(10, 92, false, true)],
    ["raises a point above the padding", [2, 3, 100, 100, 800, 600], fits(8, 8)],
    ["keeps a height limit of at least 80", [10, 10, 100, 200, 800, 60], { left: 10, top: 8, flipX: false, flipY: true, maxHeight: 80, overflowY: true }],
    ["treats a negative padding as none", [790, 590, 200, 300, 800, 600, -5], fits(590, 290, true, true)],
    ["rounds to whole pixels", [100.4, 100.6, 50, 50, 800, 600], fits(100, 101)],
    ["uses a padding given", [700, 100, 100, 100, 800, 600, 20], fits(600, 100, true)],
  ])("%s", (_, args, expected) => {
    expect(placeMenu(...args)).toEqual(expected);
  });
});

describe("menuAnchor", () => {
  it("takes the pointer position and stops the web view's own menu", () => {
    let prevented = false;
    const event = { clientX: 12, clientY: 34, preventDefault: () => (prevented = true) } as unknown as MouseEvent;
    expect(menuAnchor(event, "src/a.ts")).toEqual({ x: 12, y: 34, path: "src/a.ts" });
    expect(prevented).toBe(true);
  });
});
