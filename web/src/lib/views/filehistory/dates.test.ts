import { describe, expect, it } from "vitest";
import { blameTitle, commitDate } from "./dates";

describe("history dates", () => {
  it.each<[number, string]>([
    [0, "Jan 1, 1970"],
    [1700000000, "Nov 14, 2023"],
  ])("%i reads %s in English", (t, text) => expect(commitDate(t, "en-US")).toBe(text));

  it("reads as the locale's own date text, whichever locale came first", () => {
    for (const locale of ["de-DE", "en-US", "de-DE", undefined]) {
      const options = { year: "numeric", month: "short", day: "numeric" } as const;
      expect(commitDate(1700000000, locale)).toBe(new Date(1700000000 * 1000).toLocaleDateString(locale, options));
    }
  });

  it("the blame tooltip joins summary, author and date", () => {
    expect(blameTitle("fix", "Ann", "Jan 1, 1970")).toBe("fix — Ann, Jan 1, 1970");
  });
});
