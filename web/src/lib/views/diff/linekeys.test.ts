import { describe, expect, it } from "vitest";
import type { DiffHunk, DiffLineKind } from "../../ipc/types";
import { buildSplitRows } from "./hunks";
import { pickableLines, stepLine } from "./linekeys";
import { diffRows } from "./rows";

const hunk = (kinds: DiffLineKind[]): DiffHunk => ({
  header: "@@ -1 +1 @@",
  lines: kinds.map((kind) => ({ kind, oldLineno: null, newLineno: null, content: "x" })),
});
const hunks = [hunk(["context", "deletion", "addition", "context"]), hunk(["addition", "addition"])];
const keys = (split: boolean) => {
  const s = split ? hunks.map(buildSplitRows) : null;
  return pickableLines(hunks, s, diffRows(hunks, s)).map((x) => `${x.h}:${x.l}@${x.row}`);
};

describe("the changed lines a key moves through", () => {
  it.each([
    ["unified: every changed line, in its own row", false, ["0:1@2", "0:2@3", "1:0@6", "1:1@7"]],
    ["split: a deletion and its addition share a row, left first", true, ["0:1@2", "0:2@2", "1:0@5", "1:1@6"]],
  ] as const)("%s", (_name, split, want) => expect(keys(split)).toEqual(want));

  const lines = pickableLines(hunks, null, diffRows(hunks, null));
  it.each([
    [null, true, "0:1"],
    ["0:1", true, "0:2"],
    ["0:2", true, "1:0"],
    ["1:0", false, "0:2"],
    ["1:1", true, null],
    ["0:1", false, null],
    ["9:9", true, "0:1"],
  ] as const)("from %s (down: %s) reaches %s", (from, down, want) => {
    const got = stepLine(lines, from, down);
    expect(got ? `${got.h}:${got.l}` : null).toBe(want);
  });
});
