import { describe, expect, it } from "vitest";
import { avatarColor, initials } from "./avatar";

describe("initials", () => {
  it.each([
    ["", "?"],
    ["   ", "?"],
    ["ada", "A"],
    ["Ada Lovelace", "AL"],
    ["  grace  brewster   hopper ", "GH"],
    ["émile zola", "ÉZ"],
  ])("%j gives %j", (name, expected) => {
    expect(initials(name)).toBe(expected);
  });
});

describe("avatarColor", () => {
  it.each([
    ["", "hsl(0 45% 45%)"],
    ["a", "hsl(97 45% 45%)"],
    // 31*97+98 = 3105 -> 225
    ["ab", "hsl(225 45% 45%)"],
  ])("%j gives %j", (text, expected) => {
    expect(avatarColor(text)).toBe(expected);
  });

  it("wraps the hash to 32 bits and keeps the hue non-negative", () => {
    const long = "someone.with.a.rather.long.address@example.com";
    let h = 0;
    for (const c of long) h = (h * 31 + c.charCodeAt(0)) | 0;
    const hue = ((h % 360) + 360) % 360;
    expect(avatarColor(long)).toBe(`hsl(${hue} 45% 45%)`);
    expect(avatarColor(long)).toBe(avatarColor(long));
    expect(hue).toBeGreaterThanOrEqual(0);
  });
});
