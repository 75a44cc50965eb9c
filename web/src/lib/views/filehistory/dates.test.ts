import { describe, expect, it } from "vitest";
import { blameTitle, commitDate } from "./dates";

describe("history dates", () => {
  it.each<[number, string]>([
    [0, "Jan 1, 1970"],
    [1700000000, "Nov 14, 2023"],
  ])("%i reads %s in English", (t, text) => expect(commitDate(t, "en-US")).toBe(text));

  it("the blame tooltip joins summary, author and date", () => {
    expect(blameTitle("fix", "Ann", "Jan 1, 1970")).toBe("fix — Ann, Jan 1, 1970");
  });
});
