import { describe, expect, it } from "vitest";
import { releaseDay, upToDateText } from "./update";

describe("update card texts", () => {
  it.each([
    ["2026-12-01T10:00:00Z", "2026-12-01"],
    ["2026-12-01", "2026-12-01"],
    ["", null],
    [null, null],
  ])("the day of %j is %j", (date, day) => expect(releaseDay(date)).toBe(day));

  it("names the running version", () => expect(upToDateText("v0.2.0")).toBe("Tessork is up to date (v0.2.0)."));
});
