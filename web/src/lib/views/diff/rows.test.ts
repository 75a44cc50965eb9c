import { describe, expect, it } from "vitest";
import type { DiffHunk, DiffLineKind } from "../../ipc/types";
import { buildSplitRows } from "./hunks";
import { diffRows, DRAW_ALL_BELOW, hunkOfRow, OVERSCAN, visibleWindow } from "./rows";

const hunk = (...kinds: DiffLineKind[]): DiffHunk => ({
  header: "@@ -1 +1 @@",
  lines: kinds.map((kind, i) => ({ kind, content: `${i}`, oldLineno: null, newLineno: null })),
});

describe("diff rows", () => {
  const hunks = [hunk("context", "deletion", "addition"), hunk("addition")];
  it("unified: a header, then every line", () => {
    const { rows, headers } = diffRows(hunks, null);
    expect(rows.map((r) => (r.kind === "header" ? `h${r.h}` : r.kind === "line" ? `${r.h}:${r.l}` : "?"))).toEqual(["h0", "0:0", "0:1", "0:2", "h1", "1:0"]);
    expect(headers).toEqual([0, 4]);
  });
  it("split: a header, then the split rows", () => {
    const { rows, headers } = diffRows(hunks, hunks.map(buildSplitRows));
    expect(rows.map((r) => (r.kind === "header" ? `h${r.h}` : r.kind === "split" ? `${r.h}/${r.r}` : "?"))).toEqual(["h0", "0/0", "0/1", "h1", "1/0"]);
    expect(headers).toEqual([0, 3]);
  });
});

describe("the drawn window", () => {
  it.each<[string, number, number, number, { start: number; end: number }]>([
    ["a short diff is drawn whole", DRAW_ALL_BELOW, 0, 400, { start: 0, end: DRAW_ALL_BELOW }],
    ["the top of a long one", 50_000, 0, 400, { start: 0, end: 21 + OVERSCAN }],
    ["the middle", 50_000, 20_000, 400, { start: 1000 - OVERSCAN, end: 1021 + OVERSCAN }],
    ["scrolled past the end", 50_000, 10_000_000, 400, { start: 49_999 - OVERSCAN, end: 50_000 }],
    ["a view of no height still draws a row", 50_000, 0, 0, { start: 0, end: 1 + OVERSCAN }],
  ])("%s", (_n, total, top, height, want) => expect(visibleWindow(total, 20, top, height)).toEqual(want));
});

describe("the hunk of a row", () => {
  it.each([
    [0, 0], [3, 0], [4, 1], [9, 1], [10, 2], [500, 2],
  ])("row %i is in hunk %i", (row, h) => expect(hunkOfRow([0, 4, 10], row)).toBe(h));
  it("no hunks", () => expect(hunkOfRow([], 3)).toBe(-1));
});
