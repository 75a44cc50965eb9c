import { describe, expect, it } from "vitest";
import { clampSideWidth, parseSideWidth } from "./layout";

describe("side width", () => {
  it.each<[string | null, number]>([
    [null, 320],
    ["not json", 320],
    ['{"sideW":"400"}', 320],
    ["null", 320],
    ['{"sideW":1000}', 1000],
    ['{"sideW":300}', 300],
  ])("stored %j reads %i", (text, w) => expect(parseSideWidth(text)).toBe(w));

  it.each([
    [100, 240],
    [1000, 650],
    [400, 400],
  ])("a drag to %i gives %i", (w, c) => expect(clampSideWidth(w)).toBe(c));
});
