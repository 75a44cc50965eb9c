import { describe, expect, it } from "vitest";
import type { DiffHunk, DiffLineKind } from "../../ipc/types";
import { buildSplitRows } from "./hunks";
import { diffRows, drawnRows, DRAW_ALL_BELOW, hunkOfRow, OVERSCAN, rowAt, visibleWindow, windowCapacity, type DiffRows } from "./rows";

const hunk = (...kinds: DiffLineKind[]): DiffHunk => ({
  header: "@@ -1 +1 @@",
  lines: kinds.map((kind, i) => ({ kind, content: `${i}`, oldLineno: null, newLineno: null })),
});

const every = (rows: DiffRows) => Array.from({ length: rows.total }, (_, k) => rowAt(rows, k));

describe("diff rows", () => {
  const hunks = [hunk("context", "deletion", "addition"), hunk("addition")];
  it("unified: a header, then every line", () => {
    const rows = diffRows(hunks, null);
    const { headers } = rows;
    expect(every(rows).map((r) => (r.kind === "header" ? `h${r.h}` : r.kind === "line" ? `${r.h}:${r.l}` : "?"))).toEqual(["h0", "0:0", "0:1", "0:2", "h1", "1:0"]);
    expect(headers).toEqual([0, 4]);
  });
  it("split: a header, then the split rows", () => {
    const rows = diffRows(hunks, hunks.map(buildSplitRows));
    const { headers } = rows;
    expect(every(rows).map((r) => (r.kind === "header" ? `h${r.h}` : r.kind === "split" ? `${r.h}/${r.r}` : "?"))).toEqual(["h0", "0/0", "0/1", "h1", "1/0"]);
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

describe("the nodes drawn rows take", () => {
  const rows = diffRows([hunk(...Array.from({ length: 60_000 }, () => "addition" as const))], null);
  const capacity = windowCapacity(20, 400);
  const keys = (top: number) => {
    const w = visibleWindow(rows.total, 20, top, 400);
    return new Map(drawnRows(rows, w.start, w.end, capacity).map((d) => [d.at, d.key]));
  };
  it("a window holds at most its capacity, and its keys are all different", () => {
    for (const top of [0, 20, 13_337, 1_199_990]) {
      const k = keys(top);
      expect(k.size).toBeLessThanOrEqual(capacity);
      expect(new Set(k.values()).size).toBe(k.size);
    }
  });
  it("a row keeps its node while it stays in view", () => {
    const before = keys(100_000);
    const after = keys(100_000 + 7 * 20);
    const kept = [...after].filter(([at]) => before.has(at));
    expect(kept.length).toBe(before.size - 7);
    for (const [at, key] of kept) expect(key).toBe(before.get(at));
  });
  it("a jump draws into the nodes it had", () =>
    expect(new Set(keys(900_000).values())).toEqual(new Set(keys(100_000).values())));
  it("a short diff draws every row in its own node", () => {
    const short = diffRows([hunk("context", "addition")], null);
    expect(drawnRows(short, 0, short.total, short.total)).toEqual([
      { at: 0, key: 0, row: { kind: "header", h: 0 } },
      { at: 1, key: 1, row: { kind: "line", h: 0, l: 0 } },
      { at: 2, key: 2, row: { kind: "line", h: 0, l: 1 } },
    ]);
  });
});

describe("the hunk of a row", () => {
  it.each([
    [0, 0], [3, 0], [4, 1], [9, 1], [10, 2], [500, 2],
  ])("row %i is in hunk %i", (row, h) => expect(hunkOfRow([0, 4, 10], row)).toBe(h));
  it("no hunks", () => expect(hunkOfRow([], 3)).toBe(-1));
});
