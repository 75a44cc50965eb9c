import { describe, expect, it } from "vitest";
import type { DiffHunk, DiffLineKind } from "../../ipc/types";
import { DiffLines } from "./lines";

const hunk = (...lines: [DiffLineKind, string][]): DiffHunk => ({
  header: "@@ -1 +1 @@",
  lines: lines.map(([kind, content]) => ({ kind, content, oldLineno: null, newLineno: null })),
});

describe("the drawn lines of a diff", () => {
  const hunks = [hunk(["context", "let a = 1;"]), hunk(["deletion", "let x = foo(bar);"], ["addition", "let x = foo(baz);"], ["addition", "done"])];
  it.each<[string, number, number, string[]]>([
    ["a context line has no changed words", 0, 0, []],
    ["a deletion marks what its addition replaced", 1, 0, ["bar"]],
    ["the addition marks what it put there", 1, 1, ["baz"]],
    ["an addition with no deletion to pair is not compared", 1, 2, []],
  ])("%s", (_n, h, l, changed) => {
    const lines = new DiffLines(hunks, "javascript");
    const pieces = lines.pieces(h, l);
    expect(pieces.map((p) => p.text).join("")).toBe(hunks[h].lines[l].content);
    expect(pieces.filter((p) => p.changed).map((p) => p.text)).toEqual(changed);
    // Syntax kinds stay beside the word marks.
    expect(pieces.find((p) => p.text === "let" || p.text === "done")?.kind ?? null).toBe(l === 2 ? null : "keyword");
  });
  it("a line is drawn from what was made for it the first time", () => {
    const lines = new DiffLines(hunks, null);
    const first = lines.pieces(1, 1);
    expect(lines.pieces(1, 1)).toBe(first);
    expect(lines.words(1, 0)).toEqual([{ start: 12, end: 15 }]);
  });
});
