import { describe, expect, it } from "vitest";
import { formatDateTime, relativeTime } from "../../ui/time";
import { dateText, relativeText, widestDateText } from "./dates";

describe("remembered date texts", () => {
  it.each([
    [1_700_000_000, 1_700_000_030],
    [1_700_000_000, 1_700_003_600],
    [1_600_000_000, 1_700_000_000],
    // Either side of a day, and a time ahead of the clock.
    [1_700_000_000, 1_700_086_399],
    [1_700_000_000, 1_700_086_400],
    [1_700_000_060, 1_700_000_000],
  ])("time %i at %i reads as the kit writes it", (t, now) => {
    expect(relativeText(t, now)).toBe(relativeTime(t, now));
    expect(relativeText(t, now)).toBe(relativeTime(t, now));
    expect(dateText(t)).toBe(formatDateTime(t));
  });
  it("the same time read later moves with the clock", () =>
    expect(relativeText(1_700_000_000, 1_700_000_120)).not.toBe(relativeText(1_700_000_000, 1_700_003_600)));
});

describe("the widest date text", () => {
  it("is the longest of every month's date and the longest relative time", () => {
    const texts: string[] = [];
    const widest = widestDateText((t) => (texts.push(t), t.length));
    expect(texts).toContain("23 h 59 min ago");
    expect(new Set(texts.slice(1)).size).toBe(12);
    expect(widest).toBe(Math.max(...texts.map((t) => t.length)));
  });
});
