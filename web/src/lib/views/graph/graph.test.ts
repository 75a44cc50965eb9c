import { describe, expect, it } from "vitest";
import type { GraphPage } from "../../ipc/types";
import { GraphModel } from "./graph.svelte";

const page = (start: number, n: number): GraphPage => ({
  rows: Array.from({ length: n }, (_, k) => ({
    index: start + k,
    id: `c${start + k}`,
    summary: "",
    authorName: "",
    time: 0,
    lane: 0,
    parentIndices: [],
    parentLanes: [],
    isSigned: false,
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
    [
      "a page answer fills the rows that were empty",
      async (m: GraphModel) => {
        m.adopt(0, Promise.resolve(page(0, 200)));
        await Promise.resolve();
        await Promise.resolve();
      },
      [] as number[],
    ],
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

describe("the rows the view draws", () => {
  // 10,000 rows in a 560 px view: 21 rows in view, 22 keys. Pages answer when `answer` is called.
  function model() {
    const waiting = new Map<number, () => void>();
    const m = new GraphModel((_repo, start, count) => new Promise<GraphPage>((r) => waiting.set(start, () => r(page(start, Math.min(count, 10_000 - start))))));
    m.setRowCount(10_000);
    m.setHeight(560);
    m.openRepo("/r", 0);
    const answer = async (start: number) => {
      waiting.get(start)?.();
      waiting.delete(start);
      for (let k = 0; k < 4; k++) await Promise.resolve();
    };
    return { m, answer };
  }
  const inView = (m: GraphModel) => m.shown.filter((s) => s.index >= m.range.first && s.index <= m.range.last);
  const outOfView = (m: GraphModel) => m.shown.filter((s) => s.index < m.range.first || s.index > m.range.last);

  it("keep their elements through a jump: the rows left behind wait out of view until the new page takes their keys", async () => {
    const { m, answer } = model();
    void m.load();
    await answer(0);
    const before = m.shown;
    expect(before.map((s) => s.index)).toEqual(Array.from({ length: 21 }, (_, i) => i));

    m.scrollToOffset(5000 * 28);
    void m.load();
    // Nothing in view yet: what is drawn is the rows from before, the same objects, out of view.
    expect(inView(m)).toEqual([]);
    expect(m.shown.length).toBe(20);
    expect(m.shown.every((s) => before.includes(s))).toBe(true);

    await answer(5000);
    const after = m.shown;
    expect(after.map((s) => s.index)).toEqual(Array.from({ length: 21 }, (_, i) => 5000 + i));
    expect(outOfView(m)).toEqual([]);
    // Most keys of the rows before are taken over by the new rows.
    const keys = new Set(after.map((s) => s.key));
    expect(before.filter((s) => keys.has(s.key)).length).toBeGreaterThanOrEqual(20);
  });

  it("a small scroll leaves the rows that stay as they were", async () => {
    const { m, answer } = model();
    void m.load();
    await answer(0);
    const before = new Map(m.shown.map((s) => [s.index, s]));
    m.scrollToOffset(3 * 28);
    const after = m.shown;
    expect(after.filter((s) => before.get(s.index) === s).map((s) => s.index)).toEqual(Array.from({ length: 18 }, (_, i) => 3 + i));
    expect(new Set(after.map((s) => s.key)).size).toBe(after.length);
  });

  it.each([
    ["a graph change: the rows left behind are stale", (m: GraphModel) => m.invalidate()],
    ["another repository", (m: GraphModel) => m.openRepo("/other", 5000 * 28)],
  ])("no row waits out of view after %s", async (_name, change) => {
    const { m, answer } = model();
    void m.load();
    await answer(0);
    void m.shown;
    m.scrollToOffset(5000 * 28);
    // 21 rows in view under 22 keys: the one key no row in view stands for keeps nothing.
    expect(outOfView(m).length).toBe(20);
    change(m);
    expect(outOfView(m)).toEqual([]);
  });
});
