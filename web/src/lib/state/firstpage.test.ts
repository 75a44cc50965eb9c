import { describe, expect, it } from "vitest";
import type { GraphStats } from "../ipc/types";
import { takeFirstPage, type FirstPage } from "./firstpage";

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
