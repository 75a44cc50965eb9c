import { describe, expect, it } from "vitest";
import type { GraphPage } from "../../ipc/types";
import { PageCache } from "./pages";

function page(start: number, count: number, tag = ""): GraphPage {
  return {
    rows: Array.from({ length: count }, (_, k) => ({
      index: start + k,
      id: `${tag}${start + k}`,
      summary: "",
      authorName: "",
      time: 0,
      lane: 0,
      parentIndices: [],
      parentLanes: [],
      isSigned: false,
    })),
    incoming: [],
  };
}

describe("page cache", () => {
  it("claims a start once until it is answered or released", () => {
    const c = new PageCache();
    c.resetRepo("/r");
    const t = c.claim(0)!;
    expect(c.claim(0)).toBeNull();
    c.release(t);
    const t2 = c.claim(0)!;
    expect(c.accept(t2, page(0, 200))).toBe(true);
    expect(c.claim(0)).toBeNull();
    expect(c.row(199)?.id).toBe("199");
  });

  it("an answer asked for before a graph change is not stored as fresh after it", () => {
    const c = new PageCache();
    c.resetRepo("/r");
    c.accept(c.claim(0)!, page(0, 200, "old"));
    const early = c.claim(200)!;
    c.invalidate();
    expect(c.accept(early, page(200, 200, "old"))).toBe(false);
    expect(c.freshPage(200)).toBeUndefined();
    // The same start is asked for again under the new generation, and the old rows stay stale.
    const again = c.claim(200)!;
    expect(again.generation).toBe(early.generation + 1);
    expect(c.row(5)?.id).toBe("old5");
    expect(c.freshRow(5)).toBeUndefined();
    c.accept(c.claim(0)!, page(0, 200, "new"));
    expect(c.row(5)?.id).toBe("new5");
  });

  it("an answer for another repository is dropped", () => {
    const c = new PageCache();
    c.resetRepo("/a");
    const t = c.claim(0)!;
    c.resetRepo("/b");
    expect(c.accept(t, page(0, 200))).toBe(false);
    expect(c.row(0)).toBeUndefined();
  });

  it("ranges and lookups by id read loaded rows only", () => {
    const c = new PageCache();
    c.resetRepo("/r");
    c.accept(c.claim(0)!, page(0, 200));
    expect(c.range(3, 5)?.map((r) => r.index)).toEqual([3, 4, 5]);
    expect(c.range(150, 250)).toBeNull();
    expect(c.findFresh("42")?.index).toBe(42);
    expect(c.findFresh("420")).toBeUndefined();
  });

  it("a range is not taken from stale rows, which may be of another layout", () => {
    const c = new PageCache();
    c.resetRepo("/r");
    c.accept(c.claim(0)!, page(0, 200));
    c.invalidate();
    expect(c.row(4)?.index).toBe(4);
    expect(c.range(3, 5)).toBeNull();
  });
});
