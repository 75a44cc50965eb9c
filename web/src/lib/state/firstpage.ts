// The graph's first rows, asked for the moment a build answers: the page the graph view needs
// first is then in flight before the view exists and ahead of the sidebar's reads, which would
// otherwise take the repository before it.
import type { GraphPage, GraphStats } from "../ipc/types";

/** Rows of one graph page: what the graph view asks for, and so what is asked for ahead of it. */
export const GRAPH_PAGE_ROWS = 200;

export interface FirstPage {
  readonly path: string;
  readonly start: number;
  /** The build whose rows these are: a later build's graph takes none of them. */
  readonly stats: GraphStats;
  readonly page: Promise<GraphPage>;
}

/** The first page for the view of `path` under the graph `stats`, once; null when it is not that. */
export function takeFirstPage(held: FirstPage | null, path: string, stats: GraphStats | null): FirstPage | null {
  return held !== null && held.path === path && held.stats === stats ? held : null;
}

/** The figures the graph view goes by while only the build's first rows are there: just those
 *  rows, and lanes enough for what they draw. */
export function provisionalStats(page: GraphPage): GraphStats {
  let lanes = 0;
  for (const r of page.rows) lanes = Math.max(lanes, r.lane + 1, ...r.parentLanes.map((l) => l + 1));
  return { rowCount: page.rows.length, laneCount: lanes, provisional: true };
}

/** What the held first page becomes once the build answers: early rows the view has not taken
 *  give way to the finished graph's first page, asked for by `ask` at once, so that a view that
 *  mounts later takes those rows rather than asking for them only then. A view that took the
 *  early rows asks for the finished graph's pages itself; a page held for another graph stays. */
export function firstPageOnceBuilt(held: FirstPage | null, early: GraphStats, built: GraphStats, ask: () => Promise<GraphPage>): FirstPage | null {
  if (held === null || held.stats !== early) return held;
  return { path: held.path, start: 0, stats: built, page: ask() };
}
