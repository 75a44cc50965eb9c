import { describe, expect, it } from "vitest";
import { recentAge } from "./recent";

const NOW = 1_700_000_000;
const DAY = 86400;
const date = (t: number) => `date ${t}`;

describe("recentAge", () => {
  it.each([
    [0, "today"],
    [DAY - 1, "today"],
    [DAY, "yesterday"],
    [2 * DAY - 1, "yesterday"],
    [2 * DAY, "2 days ago"],
    [29 * DAY, "29 days ago"],
    [30 * DAY - 1, "29 days ago"],
    [30 * DAY, `date ${NOW - 30 * DAY}`],
    [-3 * DAY, "today"],
  ])("opened %i seconds ago reads %j", (age, text) => {
    expect(recentAge(NOW - age, NOW, date)).toBe(text);
  });
});
