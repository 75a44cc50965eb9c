import { describe, expect, it } from "vitest";
import type { DiffLine, FileDiff } from "../../ipc/types";
import { diffCounts, sameHunks, submoduleSentence } from "./pane";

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
  oldNoNewline: false,
  newNoNewline: false,
});

describe("line counts", () => {
  it("counts additions and deletions over all hunks", () => {
    const d = diff([line("context"), line("deletion"), line("addition"), line("addition")], [line("addition")], [line("deletion")]);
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
