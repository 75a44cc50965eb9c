import { describe, expect, it } from "vitest";
import { formatDateTime, relativeTime } from "./time";

const NOW = 1_700_000_000;

describe("relativeTime", () => {
  it.each([
    [0, "just now"],
    [59, "just now"],
    [60, "1 min ago"],
    [3599, "59 min ago"],
    [3600, "1 h ago"],
    [3660, "1 h 1 min ago"],
    [7199, "1 h 59 min ago"],
    [86399, "23 h 59 min ago"],
  ])("%i seconds ago reads %j", (age, text) => {
    expect(relativeTime(NOW - age, NOW)).toBe(text);
  });

  it.each([86400, 90000, -5])("an age of %i seconds gives the date", (age) => {
    expect(relativeTime(NOW - age, NOW)).toBe(formatDateTime(NOW - age));
  });
});

describe("formatDateTime", () => {
  it("shows year, short month, day, hour and minute", () => {
    const text = formatDateTime(NOW);
    const expected = new Date(NOW * 1000).toLocaleString(undefined, {
      year: "numeric",
      month: "short",
      day: "numeric",
      hour: "2-digit",
      minute: "2-digit",
    });
    expect(text).toBe(expected);
    expect(text).toContain("2023");
  });
});
