import { describe, expect, it } from "vitest";
import { storedZoom, wheelZoomStep, zoomLevel } from "./zoom";

describe("zoom level", () => {
  it.each([
    [1, 1],
    [1.1 + 0.1, 1.2],
    [1.04, 1],
    [1.05, 1.1],
    [0.3, 0.5],
    [2.4, 2],
    [-1, 0.5],
    [0.49, 0.5],
    [1.96, 2],
  ])("%f becomes %f", (z, level) => expect(zoomLevel(z)).toBe(level));

  it("eleven steps in from 1 stop at 2, eleven out from 1 at 0.5", () => {
    let up = 1;
    let down = 1;
    for (let i = 0; i < 11; i++) {
      up = zoomLevel(up + 0.1);
      down = zoomLevel(down - 0.1);
    }
    expect([up, down, String(up)]).toEqual([2, 0.5, "2"]);
  });
});

describe("stored zoom", () => {
  it.each([
    [null, null],
    ["", null],
    ["abc", null],
    ["1", null],
    ["0", null],
    ["1.0", null],
    ["1.5", 1.5],
    ["3", 3],
    ["0.25", 0.25],
    ["1.3x", 1.3],
  ] as const)("%j gives %j", (text, z) => expect(storedZoom(text)).toBe(z));
});

describe("wheel step", () => {
  it.each([
    [-120, 0.1],
    [3, -0.1],
    [0, 0],
  ])("deltaY %d", (d, step) => expect(wheelZoomStep(d)).toBe(step));
});
