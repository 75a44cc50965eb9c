import { describe, expect, it } from "vitest";
import type { GraphPage } from "../../ipc/types";
import { rowPool, rowSlotKey, ROW_H } from "./geometry";
import { GraphModel } from "./graph.svelte";

const page = (start: number, n: number): GraphPage => ({
  rows: Array.from({ length: n }, (_, k) => ({
    index: start + k, id: `c${start + k}`, summary: "", authorName: "", time: 0, lane: 0, parentIndices: [], parentLanes: [], isSigned: false,
  })),
  incoming: [],
});

describe("row elements", () => {
  it.each([
    ["a view of 20 rows", 0, 560, 22],
    ["a view that is not a whole number of rows", 0, 570, 23],
    ["a taller view grows the pool", 22, 900, 35],
    ["a smaller view keeps the pool", 35, 300, 35],
    ["no height yet", 0, 0, 2],
  ])("%s", (_n, previous, height, pool) => expect(rowPool(previous, height)).toBe(pool));

  it.each([0, 3, 13.5, 27, 999 * ROW_H + 11])("the rows in view at offset %d each have an element of their own", (offset) => {
    const pool = rowPool(0, 560);
    const first = Math.floor(offset / ROW_H);
    const last = Math.ceil((offset + 560) / ROW_H);
    const keys = Array.from({ length: last - first + 1 }, (_, k) => rowSlotKey(first + k, pool));
    expect(new Set(keys).size).toBe(keys.length);
  });
});

describe("the model's slots", () => {
  function model() {
    const pages: number[] = [];
    const m = new GraphModel(async (_repo, start, count) => {
      pages.push(start);
      return page(start, Math.min(count, 1000 - start));
    });
    m.setRowCount(1000);
    m.setHeight(560);
    m.openRepo("/r", 0);
    return { m, pages };
  }

  it("a scroll of one row keeps every staying row's element; the row that came takes a free one", async () => {
    const { m } = model();
    await m.load();
    const before = new Map(m.slots.map((s) => [s.index, s.key]));
    m.scrollToOffset(ROW_H);
    const after = m.slots;
    expect(after[0].index).toBe(1);
    for (const s of after.slice(0, -1)) expect(s.key).toBe(before.get(s.index));
    expect(new Set(after.map((s) => s.key)).size).toBe(after.length);
    expect(after.every((s) => !s.pending && s.row?.index === s.index)).toBe(true);
  });

  it.each([ROW_H * 500, ROW_H * 500 + 9, ROW_H * 977])("a jump to offset %d reuses the elements there were, one at most made", async (offset) => {
    const { m } = model();
    await m.load();
    const before = new Set(m.slots.map((s) => s.key));
    m.scrollToOffset(offset);
    const after = m.slots.map((s) => s.key);
    expect(new Set(after).size).toBe(after.length);
    expect(after.filter((k) => !before.has(k)).length).toBeLessThanOrEqual(1);
  });

  it("an element whose row's page is not read yet keeps its last row, hidden, until the page comes", async () => {
    const { m } = model();
    await m.load();
    const shown = new Map(m.slots.map((s) => [s.key, s.row?.id]));
    m.scrollToOffset(500 * ROW_H);
    const waiting = m.slots;
    expect(waiting.every((s) => s.pending)).toBe(true);
    for (const s of waiting) expect(s.row?.id).toBe(shown.get(s.key));
    await m.load();
    const read = m.slots;
    expect(read.every((s) => !s.pending && s.row?.index === s.index)).toBe(true);
  });

  it("another repository keeps nothing of the last one's rows in its elements", async () => {
    const { m } = model();
    await m.load();
    m.openRepo("/other", 0);
    expect(m.slots.every((s) => s.pending && s.row === undefined)).toBe(true);
  });

  it("a page read before the view opened fills the view without being asked for again", async () => {
    const { m, pages } = model();
    m.adopt(0, Promise.resolve(page(0, 200)));
    await m.load();
    await Promise.resolve();
    expect(pages).toEqual([]);
    expect(m.slots.every((s) => !s.pending && s.row?.index === s.index)).toBe(true);
  });

  it("a page read before the graph changed is not taken as the changed graph's", async () => {
    const { m, pages } = model();
    let answer: (p: GraphPage) => void = () => {};
    m.adopt(0, new Promise<GraphPage>((r) => (answer = r)));
    m.invalidate();
    await m.load();
    answer(page(0, 200));
    await Promise.resolve();
    expect(pages).toEqual([0]);
  });
});
