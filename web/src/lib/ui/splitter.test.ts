import { describe, expect, it } from "vitest";
import { SPLITTER_BIG_STEP, SPLITTER_STEP, splitterStep } from "./splitter";

describe("splitterStep", () => {
  it.each([
    ["vertical", "ArrowLeft", false, { dx: -SPLITTER_STEP, dy: 0 }],
    ["vertical", "ArrowRight", false, { dx: SPLITTER_STEP, dy: 0 }],
    ["vertical", "ArrowRight", true, { dx: SPLITTER_BIG_STEP, dy: 0 }],
    ["vertical", "ArrowUp", false, null],
    ["horizontal", "ArrowUp", false, { dx: 0, dy: -SPLITTER_STEP }],
    ["horizontal", "ArrowDown", true, { dx: 0, dy: SPLITTER_BIG_STEP }],
    ["horizontal", "ArrowLeft", false, null],
    ["vertical", "Enter", false, null],
  ] as const)("%s strip, %s (Shift %s)", (orientation, key, shift, step) => {
    expect(splitterStep(orientation, key, shift)).toEqual(step);
  });
});
