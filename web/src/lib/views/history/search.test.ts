import { describe, expect, it } from "vitest";
import { jumpCandidates, matchCountText, sameSearch, searchDelay, searchStateText } from "./search";

describe("search rules", () => {
  it.each([
    ["a", "commits", null],
    [" a ", "code", null],
    ["ab", "commits", 250],
    ["ab", "code", 300],
    ["ab", "path", 300],
  ] as const)("text %j in mode %s waits %s", (t, m, d) => expect(searchDelay(t, m)).toBe(d));
  it.each([
    [1000, "1000+ matches — keep typing to narrow"],
    [999, "999 matches"],
    [1, "1 match"],
    [0, "0 matches"],
  ])("%i results", (n, t) => expect(matchCountText(n)).toBe(t));
  it.each([
    ["running, nothing yet", null, true, false, "Searching…"],
    ["running again over old results", 4, true, false, "Searching…"],
    ["no search", null, false, false, null],
    ["found", 3, false, false, "3 matches"],
    ["failed before finding any", 0, false, true, "Search failed"],
    ["failed after finding some", 2, false, true, "2 matches before git stopped"],
  ] as const)("%s", (_n, n, searching, failed, want) => expect(searchStateText(n, searching, failed)).toBe(want));
  it.each([
    ["same", { repo: "/a", mode: "code", query: "x" }, true],
    ["other repository", { repo: "/b", mode: "code", query: "x" }, false],
    ["other mode", { repo: "/a", mode: "regex", query: "x" }, false],
    ["other text", { repo: "/a", mode: "code", query: "xy" }, false],
  ] as const)("an answer for the %s search", (_n, now, want) => expect(sameSearch({ repo: "/a", mode: "code", query: "x" }, now)).toBe(want));
  it("no search on screen keeps no answer", () => expect(sameSearch({ repo: "/a", mode: "code", query: "x" }, null)).toBe(false));
});

describe("jump menu", () => {
  const refs = Array.from({ length: 80 }, (_, k) => ({ name: `refs/heads/b${k}`, shortName: `b${k}` }));
  it("lists the first 50 without text", () => expect(jumpCandidates(refs, "")).toHaveLength(50));
  it("filters by short or full name ignoring case", () => {
    expect(jumpCandidates(refs, " B7 ").map((r) => r.shortName)).toEqual(["b7", "b70", "b71", "b72", "b73", "b74", "b75", "b76", "b77", "b78", "b79"]);
    expect(jumpCandidates(refs, "REFS/heads/b42")).toHaveLength(1);
  });
});
