import { describe, expect, it } from "vitest";
import { COLUMN_DEFAULTS, fitColumns, gridColumns, parseColumns, resizedWidth } from "./columns";

describe("column settings", () => {
  it.each([
    ["absent", null, COLUMN_DEFAULTS],
    ["not JSON", "{oops", COLUMN_DEFAULTS],
    ["an array", "[1]", COLUMN_DEFAULTS],
    ["partial", '{"sha":false,"dateW":200}', { ...COLUMN_DEFAULTS, sha: false, dateW: 200 }],
  ])("%s", (_n, text, want) => expect(parseColumns(text)).toEqual(want));
  it.each([
    [160, 500, 400, 260],
    [160, 0, -1000, 480],
    [160, 0, 1000, 56],
  ])("width %i dragged from %i to %i is %i", (w0, x0, x, want) => expect(resizedWidth(w0, x0, x)).toBe(want));
  it.each([
    ["no measure yet", 0, 160, "minmax(60px, 160px)"],
    ["a date wider than the least", 131.2, 160, "minmax(clamp(60px, 100% - 196px - 1.5rem, 132px), 160px)"],
    ["a date wider than the column set by hand", 150, 100, "minmax(clamp(60px, 100% - 196px - 1.5rem, 100px), 100px)"],
    ["a short date", 40, 160, "minmax(60px, 160px)"],
  ])("date column with %s", (_n, fit, dateW, want) =>
    expect(gridColumns({ ...COLUMN_DEFAULTS, author: false, sha: false, dateW }, fit)).toBe(`minmax(180px, 1fr) 16px ${want}`),
  );
  it("the date keeps its room until the author, SHA and description are at their least", () =>
    expect(gridColumns(COLUMN_DEFAULTS, 150)).toBe(
      "minmax(180px, 1fr) 16px minmax(60px, 160px) minmax(clamp(60px, 100% - 311px - 3rem, 150px), 160px) minmax(55px, 96px)",
    ));
  it("hidden columns leave the grid", () =>
    expect(gridColumns({ ...COLUMN_DEFAULTS, author: false, date: false })).toBe("minmax(180px, 1fr) 16px minmax(55px, 96px)"));
});

describe("columns fitted to the graph's width", () => {
  // Every column at its least width with the widest gutter needs 248 + 439 px.
  it.each<[string, Partial<typeof COLUMN_DEFAULTS>, number, number, { author: boolean; date: boolean; sha: boolean; gutter: number }]>([
    ["width not measured yet: all asked for", {}, 0, 248, { author: true, date: true, sha: true, gutter: 248 }],
    ["a wide graph shows everything", {}, 1400, 248, { author: true, date: true, sha: true, gutter: 248 }],
    [
      "beside the details panel at 1200 px the SHA and the date go before the summary narrows",
      {},
      457,
      248,
      { author: true, date: false, sha: false, gutter: 157 },
    ],
    ["narrower still the author goes too", {}, 320, 248, { author: false, date: false, sha: false, gutter: 104 }],
    ["the author stays while the date's going leaves the gutter its least", {}, 430, 248, { author: true, date: false, sha: false, gutter: 130 }],
    ["too narrow for anything: the gutter keeps its least", {}, 250, 248, { author: false, date: false, sha: false, gutter: 104 }],
    ["few lanes keep their own narrow gutter", {}, 457, 66, { author: true, date: true, sha: false, gutter: 66 }],
    ["a column hidden by hand leaves room for the others", { sha: false }, 560, 248, { author: true, date: true, sha: false, gutter: 188 }],
    ["a column hidden by hand stays hidden", { author: false }, 1400, 248, { author: false, date: true, sha: true, gutter: 248 }],
  ])("%s", (_n, set, width, gutter, want) => expect(fitColumns({ ...COLUMN_DEFAULTS, ...set }, width, gutter, 104)).toEqual(want));
});
