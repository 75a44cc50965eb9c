import { describe, expect, it } from "vitest";
import type { DiffHunk, DiffLineKind } from "../../ipc/types";
import { buildSplitRows } from "./hunks";
import { diffRows, DRAW_ALL_BELOW, hunkOfRow, OVERSCAN, rowAt, RowSlots, visibleWindow, type DiffRows } from "./rows";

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
    expect(every(rows).map((r) => (r.kind === "header" ? `h${r.h}` : r.kind === "line" ? `${r.h}:${r.l}` : "?"))).toEqual([
      "h0",
      "0:0",
      "0:1",
      "0:2",
      "h1",
      "1:0",
    ]);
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
  const keysAt = (slots: RowSlots, top: number, height = 400, of = rows) => {
    const w = visibleWindow(of.total, 20, top, height);
    return new Map(slots.place(of, w.start, w.end).map((d) => [d.at, d.key]));
  };
  it("a row keeps its node while it stays in view, and a scroll step draws only the rows it brings in", () => {
    const slots = new RowSlots();
    const before = keysAt(slots, 100_000);
    const after = keysAt(slots, 100_000 + 7 * 20);
    const kept = [...after].filter(([at]) => before.has(at));
    expect(kept.length).toBe(before.size - 7);
    for (const [at, key] of kept) expect(key).toBe(before.get(at));
    expect(new Set(after.values())).toEqual(new Set(before.values()));
  });
  it("a jump draws into the nodes it had, in their order", () => {
    const slots = new RowSlots();
    const before = [...keysAt(slots, 100_000).values()];
    expect([...keysAt(slots, 900_000).values()]).toEqual(before);
  });
  it("a view that shrinks and grows again keeps its nodes, each row in its own", () => {
    const slots = new RowSlots();
    const tall = keysAt(slots, 20_000, 800);
    keysAt(slots, 20_000, 200);
    const again = keysAt(slots, 20_000, 800);
    expect(new Set(again.values())).toEqual(new Set(tall.values()));
    expect(new Set(again.values()).size).toBe(again.size);
  });
  it("a row that stays keeps its record; another diff's rows get new ones in the same nodes", () => {
    const slots = new RowSlots();
    const first = slots.place(rows, 100, 140);
    const same = slots.place(rows, 101, 141);
    expect(same[0]).toBe(first[1]);
    const other = diffRows([hunk("context", "addition")], null);
    const redrawn = slots.place(other, 0, other.total);
    expect(redrawn.map((d) => d.row)).toEqual([
      { kind: "header", h: 0 },
      { kind: "line", h: 0, l: 0 },
      { kind: "line", h: 0, l: 1 },
    ]);
    expect(new Set(redrawn.map((d) => d.key)).size).toBe(3);
    expect(redrawn.every((d) => first.some((f) => f.key === d.key))).toBe(true);
  });
});

describe("the hunk of a row", () => {
  it.each([
    [0, 0],
    [3, 0],
    [4, 1],
    [9, 1],
    [10, 2],
    [500, 2],
  ])("row %i is in hunk %i", (row, h) => expect(hunkOfRow([0, 4, 10], row)).toBe(h));
  it("no hunks", () => expect(hunkOfRow([], 3)).toBe(-1));
});
