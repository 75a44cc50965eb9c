import { describe, expect, it } from "vitest";
import type { GraphPage, GraphRow, GraphStats } from "../ipc/types";
import { firstPageOnceBuilt, provisionalStats, takeFirstPage, type FirstPage } from "./firstpage";

const stats = { rowCount: 10, laneCount: 1 } as unknown as GraphStats;
const later = { rowCount: 11, laneCount: 1 } as unknown as GraphStats;
const held: FirstPage = { path: "/r", start: 0, stats, page: Promise.resolve({ rows: [], incoming: [] }) };

describe("the first page read ahead of the graph view", () => {
  it.each<[string, FirstPage | null, string, GraphStats | null, boolean]>([
    ["the view of the repository it was read for, on the same graph", held, "/r", stats, true],
    ["another repository's view", held, "/other", stats, false],
    ["the graph built again since", held, "/r", later, false],
    ["no graph any more", held, "/r", null, false],
    ["none read", null, "/r", stats, false],
  ])("%s", (_n, h, path, s, taken) => expect(takeFirstPage(h, path, s) !== null).toBe(taken));
});

describe("the figures of the first rows before the build answers", () => {
  const row = (index: number, lane: number, parentLanes: number[]) =>
    ({ index, lane, parentIndices: parentLanes.map((_, k) => index + k + 1), parentLanes }) as unknown as GraphRow;
  const page = (rows: GraphRow[]): GraphPage => ({ rows, incoming: [] });
  it.each<[string, GraphPage, number, number]>([
    ["no rows", page([]), 0, 0],
    ["one line", page([row(0, 0, [0]), row(1, 0, [0]), row(2, 0, [])]), 3, 1],
    ["an edge to a lane right of every row", page([row(0, 0, [0, 3]), row(1, 1, [1])]), 2, 4],
    ["a row in a far lane", page([row(0, 5, [])]), 1, 6],
  ])("%s", (_n, p, rows, lanes) => expect(provisionalStats(p)).toEqual({ rowCount: rows, laneCount: lanes, provisional: true }));
});

describe("the early rows once the build answers", () => {
  const early = { rowCount: 3, laneCount: 1, provisional: true } as GraphStats;
  const built = { rowCount: 40, laneCount: 2 } as GraphStats;
  const earlyRows: FirstPage = { path: "/r", start: 0, stats: early, page: Promise.resolve({ rows: [], incoming: [] }) };
  const otherBuild: FirstPage = { ...earlyRows, stats: later };
  it.each<[string, FirstPage | null, "asked" | "kept"]>([
    // The view mounts after the build: it must find the finished graph's page, not ask again.
    ["not taken by a view yet", earlyRows, "asked"],
    // The view shows the early rows and reads the finished graph's pages itself.
    ["taken by the view", null, "kept"],
    // Rows held for another graph are not replaced by this build's.
    ["held for another graph", otherBuild, "kept"],
  ])("%s", async (_n, h, outcome) => {
    const asked: GraphPage = { rows: [], incoming: [{ lane: 0, parentIndex: 1 }] };
    let asks = 0;
    const next = firstPageOnceBuilt(h, early, built, () => {
      asks++;
      return Promise.resolve(asked);
    });
    if (outcome === "kept") {
      expect([next, asks]).toEqual([h, 0]);
      return;
    }
    expect(asks).toBe(1);
    // What the view of that repository on the finished graph takes, and the early view does not.
    expect(takeFirstPage(next, "/r", built)?.page).toBe(next?.page);
    expect(takeFirstPage(next, "/r", early)).toBeNull();
    expect(await next?.page).toBe(asked);
  });
});
