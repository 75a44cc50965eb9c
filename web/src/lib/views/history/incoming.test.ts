import { describe, expect, it } from "vitest";
import { pullLabel, relativeAge } from "./incoming";

describe("relative age", () => {
  const now = 1_700_000_000;
  it.each([
    [30, "just now"],
    [90, "1m ago"],
    [3 * 3600, "3h ago"],
    [6 * 86400, "6d ago"],
  ])("%i seconds ago -> %s", (ago, want) => expect(relativeAge(now - ago, now)).toBe(want));

  it("past a week: the short month and day, no year", () => {
    const t = Date.UTC(2023, 10, 6, 12) / 1000;
    expect(relativeAge(t, t + 8 * 86400, "en-US")).toBe("Nov 6");
  });

  it.each([
    [0, "Pull "],
    [3, "Pull (3)"],
  ])("pull label for %i", (n, want) => expect(pullLabel(n)).toBe(want));
});
