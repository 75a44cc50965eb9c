import { describe, expect, it } from "vitest";
import type { DiffLine, FileDiff } from "../../ipc/types";
import { actionText, diffCounts, sameHunks, selectedLines, submoduleSentence, toggleLine } from "./lines";

const line = (kind: DiffLine["kind"], content = "x"): DiffLine => ({ kind, oldLineno: null, newLineno: null, content });
const diff = (...hunks: DiffLine[][]): FileDiff => ({
  path: "f",
  oldPath: null,
  status: "modified",
  isBinary: false,
  isSubmodule: false,
  lfsOld: null,
  lfsNew: null,
  hunks: hunks.map((lines, i) => ({ header: `@@ -${i} +${i} @@`, lines })),
});

describe("line selection", () => {
  const d = diff(
    [line("context"), line("deletion"), line("addition"), line("addition")],
    [line("addition")],
    [line("context"), line("deletion")],
  );

  it.each<[string, [number, number][], number, number[] | null]>([
    ["two lines of hunk 0 in ascending order", [[0, 3], [0, 1]], 0, [1, 3]],
    ["a deletion clicked after an addition comes first", [[0, 2], [0, 1]], 0, [1, 2]],
    ["lines of other hunks are not passed", [[0, 1], [2, 1]], 2, [1]],
    ["a hunk without chosen lines is the whole hunk", [[0, 1]], 1, null],
    ["a context line cannot be chosen", [[0, 0], [2, 0]], 0, null],
    ["a second click takes a line out again", [[0, 1], [0, 1]], 0, null],
    ["lines beyond the hunk are ignored", [[0, 9], [5, 0]], 0, null],
  ])("%s", (_name, clicks, hunk, expected) => {
    let set = new Set<string>();
    for (const [h, l] of clicks) set = toggleLine(set, d, h, l);
    expect(selectedLines(set, hunk)).toEqual(expected);
  });

  it.each<[string, number, string]>([
    ["Stage hunk", 0, "Stage hunk"],
    ["Stage hunk", 1, "Stage 1 line"],
    ["Discard hunk", 2, "Discard 2 lines"],
    ["Unstage hunk", 3, "Unstage 3 lines"],
  ])("button %s with %i lines reads %s", (label, n, text) => expect(actionText(label, n)).toBe(text));

  it("counts additions and deletions over all hunks", () => {
    expect(diffCounts(d)).toEqual({ additions: 3, deletions: 2 });
    expect(diffCounts(null)).toEqual({ additions: 0, deletions: 0 });
  });
});

describe("the diff a hunk action indexes", () => {
  const shown = diff([line("context", "a"), line("addition", "b")]);
  it.each<[string, FileDiff, boolean]>([
    ["the same diff read again", diff([line("context", "a"), line("addition", "b")]), true],
    ["a line's text changed outside", diff([line("context", "a"), line("addition", "B")]), false],
    ["a line more", diff([line("context", "a"), line("addition", "b"), line("addition", "c")]), false],
    ["another hunk appeared", diff([line("context", "a"), line("addition", "b")], [line("deletion")]), false],
    ["a line changed kind", diff([line("context", "a"), line("deletion", "b")]), false],
  ])("%s", (_name, fresh, same) => expect(sameHunks(shown, fresh)).toBe(same));
});

describe("submodule note", () => {
  const old = "Subproject commit 1111111111111111111111111111111111111111";
  const neu = "Subproject commit 2222222222222222222222222222222222222222";
  it.each<[DiffLine[], string]>([
    [[line("deletion", old), line("addition", neu)], "Recorded commit changes from 11111111 to 22222222."],
    [[line("addition", neu)], "New submodule at 22222222."],
    [[line("deletion", old)], "Submodule removed (was 11111111)."],
    [[line("context", "other")], "The submodule pointer changed."],
  ])("%#", (lines, text) => expect(submoduleSentence(diff(lines))).toBe(text));
});
