import { describe, expect, it } from "vitest";
import type { ConflictSegment } from "../../ipc/types";
import { blockEditText, blockNumber, canMarkResolved, editRows, remainingText } from "./conflicts";

const plain: ConflictSegment = { isConflict: false, lines: ["p"], ours: [], theirs: [] };
const block = (ours: string[], theirs: string[]): ConflictSegment => ({ isConflict: true, lines: [], ours, theirs });

describe("conflict blocks", () => {
  const segments = [plain, block(["a"], ["b"]), plain, block([], ["c"]), plain, block(["d"], [])];
  it.each([
    [1, 0],
    [3, 1],
    [5, 2],
  ])("segment %i is block %i", (i, n) => expect(blockNumber(segments, i)).toBe(n));

  it.each<[number, string]>([
    [1, "1 conflict remaining — pick a side per block, edit a block by hand, or edit the whole file."],
    [2, "2 conflicts remaining — pick a side per block, edit a block by hand, or edit the whole file."],
  ])("%i remaining", (n, text) => expect(remainingText(n)).toBe(text));

  it.each<[string, boolean, ConflictSegment[], boolean]>([
    ["before the first answer", false, [], false],
    ["after a failed load", false, [], false],
    ["blocks left", true, segments, false],
    ["a load with no blocks left", true, [plain], true],
  ])("marking resolved %s", (_n, loaded, segs, can) => expect(canMarkResolved(loaded, segs)).toBe(can));

  it("a block edit starts with ours then theirs, at least three rows", () => {
    expect(blockEditText(block([], ["t1", "t2"]))).toBe("t1\nt2");
    expect(blockEditText(block(["o"], ["t"]))).toBe("o\nt");
    expect(editRows("one")).toBe(3);
    expect(editRows("1\n2\n3\n4")).toBe(5);
  });
});
