import { describe, expect, it } from "vitest";
import type { GraphPage } from "../../ipc/types";
import { GraphModel } from "./graph.svelte";

const page = (start: number, n: number): GraphPage => ({
  rows: Array.from({ length: n }, (_, k) => ({
    index: start + k, id: `c${start + k}`, summary: "", authorName: "", time: 0, lane: 0, parentIndices: [], parentLanes: [], isSigned: false,
  })),
  incoming: [],
});

describe("a page read before the view opened", () => {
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

  it("fills the view without being asked for again", async () => {
    const { m, pages } = model();
    m.adopt(0, Promise.resolve(page(0, 200)));
    await m.load();
    await Promise.resolve();
    expect(pages).toEqual([]);
    expect(m.slots.every((s) => s.row?.index === s.index)).toBe(true);
  });

  it("is not taken as the graph's once the graph has changed", async () => {
    const { m, pages } = model();
    let answer: (p: GraphPage) => void = () => {};
    m.adopt(0, new Promise<GraphPage>((r) => (answer = r)));
    m.invalidate();
    await m.load();
    answer(page(0, 200));
    await Promise.resolve();
    expect(pages).toEqual([0]);
  });

  it("a failed one is asked for again by the view", async () => {
    const { m, pages } = model();
    m.adopt(0, Promise.reject(new Error("gone")));
    await Promise.resolve();
    await Promise.resolve();
    await m.load();
    expect(pages).toEqual([0]);
  });
});

describe("the slots of the rows in view", () => {
  // A slot kept as the same object is a row the view does not touch again.
  it.each([
    ["a page answer fills the rows that were empty", async (m: GraphModel) => { m.adopt(0, Promise.resolve(page(0, 200))); await Promise.resolve(); await Promise.resolve(); }, [] as number[]],
    ["a graph change keeps stale rows on screen", async (m: GraphModel) => m.invalidate(), [] as number[]],
    ["a scroll by three rows", async (m: GraphModel) => m.scrollToOffset(3 * 28), [0, 1, 2]],
  ])("%s", async (_name, change, gone) => {
    const m = new GraphModel(async (_repo, start, count) => page(start, Math.min(count, 1000 - start)));
    m.setRowCount(1000);
    m.setHeight(560);
    m.openRepo("/r", 0);
    await m.load();
    const before = new Map(m.slots.map((s) => [s.index, s]));
    const empty = m.slots.filter((s) => !s.row).map((s) => s.index);
    await change(m);
    const after = m.slots;
    for (const s of after) {
      const old = before.get(s.index);
      if (!old) continue;
      // The same object exactly when the same row stands in the same place.
      expect(s === old).toBe(s.row === old.row && s.top === old.top);
      expect(s.row?.index ?? s.index).toBe(s.index);
    }
    expect([...before.keys()].filter((i) => !after.some((s) => s.index === i))).toEqual(gone);
    expect(empty).toEqual([]);
  });
});
