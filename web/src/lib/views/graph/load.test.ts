import { describe, expect, it } from "vitest";
import type { GraphPage } from "../../ipc/types";
import { walkPages } from "./load";
import { PageCache } from "./pages";

const page = (start: number, n: number): GraphPage => ({
  rows: Array.from({ length: n }, (_, k) => ({
    index: start + k,
    id: String(start + k),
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

describe("page walk", () => {
  it("asks for each missing page in turn, the next after the previous has answered", async () => {
    const cache = new PageCache();
    cache.resetRepo("/r");
    const log: string[] = [];
    let open = 0;
    const fetch = async (_repo: string, start: number, count: number) => {
      open++;
      log.push(`ask ${start} ${count} open ${open}`);
      await new Promise((r) => setTimeout(r, 1));
      open--;
      return page(start, count);
    };
    let stored = 0;
    await walkPages(cache, 190, 215, fetch, { stored: () => stored++, failed: () => {} });
    expect(log).toEqual(["ask 0 200 open 1", "ask 200 200 open 1"]);
    expect(stored).toBe(2);
    // A second walk over the same rows asks for nothing.
    await walkPages(cache, 190, 215, fetch, { stored: () => stored++, failed: () => {} });
    expect(log).toHaveLength(2);
  });

  it("a failure is reported once and the page may be asked for again", async () => {
    const cache = new PageCache();
    cache.resetRepo("/r");
    const errors: unknown[] = [];
    await walkPages(cache, 0, 10, () => Promise.reject("graph not built"), { stored: () => {}, failed: (e) => errors.push(e) });
    expect(errors).toEqual(["graph not built"]);
    expect(cache.claim(0)).not.toBeNull();
  });

  it("an answer that arrives after a graph change is not stored, nor is its failure shown", async () => {
    const cache = new PageCache();
    cache.resetRepo("/r");
    let stored = 0;
    const errors: unknown[] = [];
    const walk = walkPages(
      cache,
      0,
      10,
      async (_r, s, n) => {
        cache.invalidate();
        return page(s, n);
      },
      { stored: () => stored++, failed: (e) => errors.push(e) },
    );
    await walk;
    expect(stored).toBe(0);
    expect(cache.freshPage(0)).toBeUndefined();
    const failing = walkPages(
      cache,
      0,
      10,
      async () => {
        cache.resetRepo("/other");
        throw "late";
      },
      { stored: () => {}, failed: (e) => errors.push(e) },
    );
    await failing;
    expect(errors).toEqual([]);
  });
});
