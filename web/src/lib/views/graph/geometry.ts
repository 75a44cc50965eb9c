// Where rows, lanes and the scroller stand. Browsers cap an element's height, so past that cap the
// spacer is shorter than the rows it stands for and the scroller's offset is mapped linearly onto
// the rows' own ("virtual") offset; every row stays reachable and a jump lands on its exact pixel.

import { GRAPH_PAGE_ROWS } from "../../state/firstpage";

export const ROW_H = 28;
export const PAGE_SIZE = GRAPH_PAGE_ROWS;
export const LANE_SPACING = 14;
export const GUTTER_PAD = 12;
export const MAX_LANES = 16;
/** Below the cap of every web view we run in (Chromium ~16.7M px, WebKit ~33.5M px). */
export const MAX_SCROLL_HEIGHT = 15_000_000;
export const LANE_COLORS = ["#4e79a7", "#f28e2b", "#59a14f", "#e15759", "#b07aa1", "#76b7b2", "#d4a017", "#ff9da7", "#9c755f", "#86bcb6"] as const;

/** The narrowest lane spacing: neighbouring dots still stand apart. */
export const MIN_LANE_SPACING = 5;
/** The share of the graph's width the lanes may take before they pack closer. */
export const GUTTER_SHARE = 0.22;
const FULL_ROOM = MAX_LANES * LANE_SPACING;
const LEAST_ROOM = MAX_LANES * MIN_LANE_SPACING;

export interface Lanes {
  /** The gutter's width, px. */
  gutter: number;
  /** Distance between neighbouring lanes, px. */
  spacing: number;
}

/**
 * The gutter for `laneCount` lanes in a graph `viewWidth` px wide (0: not known). Sixteen lanes
 * at full spacing fill the widest gutter; more lanes, or a narrow graph, pack the lanes closer,
 * down to 5 px, so that every lane keeps a position of its own. `widest` caps the gutter where
 * the graph's columns need the room; lanes past its last position stand on it.
 */
export function laneGeometry(laneCount: number, viewWidth = 0, widest = Infinity): Lanes {
  const cap = Math.max(0, widest - 2 * GUTTER_PAD);
  const share = viewWidth > 0 ? Math.min(FULL_ROOM, Math.max(LEAST_ROOM, viewWidth * GUTTER_SHARE - 2 * GUTTER_PAD)) : FULL_ROOM;
  const room = Math.min(share, cap);
  const spacing = laneCount === 0 ? LANE_SPACING : Math.max(MIN_LANE_SPACING, Math.min(LANE_SPACING, room / laneCount));
  return { gutter: 2 * GUTTER_PAD + Math.min(laneCount * spacing, Math.max(room, Math.min(FULL_ROOM, cap))), spacing };
}

/** The narrowest gutter a graph is given before it drops columns: sixteen lanes 5 px apart. */
export const LEAST_GUTTER = 2 * GUTTER_PAD + LEAST_ROOM;

export function gutterWidth(laneCount: number): number {
  return laneGeometry(laneCount).gutter;
}

const WIDEST: Lanes = { gutter: 2 * GUTTER_PAD + FULL_ROOM, spacing: LANE_SPACING };

/** The centre of `lane`; a lane past the gutter's last position (over 44 lanes) stands on it. */
export function laneX(lane: number, lanes: Lanes = WIDEST): number {
  const positions = Math.max(1, Math.floor((lanes.gutter - 2 * GUTTER_PAD) / lanes.spacing + 1e-9));
  return GUTTER_PAD + Math.min(lane, positions - 1) * lanes.spacing;
}

export function laneColor(lane: number): string {
  return LANE_COLORS[lane % LANE_COLORS.length];
}

export function pageStartOf(row: number): number {
  return Math.floor(row / PAGE_SIZE) * PAGE_SIZE;
}

/** Rows first..last in view (last < first when there are none). Offsets are virtual. */
export function visibleRange(offset: number, height: number, rowCount: number): { first: number; last: number } {
  const first = Math.max(0, Math.floor(offset / ROW_H));
  const last = Math.min(rowCount - 1, Math.ceil((offset + height) / ROW_H));
  return { first, last };
}

/** The page starts covering first..last, in order. */
export function pagesFor(first: number, last: number): number[] {
  const starts: number[] = [];
  for (let s = pageStartOf(first); s <= last; s += PAGE_SIZE) starts.push(s);
  return starts;
}

/** The virtual offset that brings row `index` into view, or null when it already stands there. */
export function scrollTargetFor(index: number, offset: number, height: number): number | null {
  const top = index * ROW_H;
  if (top < offset + ROW_H || top + 2 * ROW_H > offset + height) return Math.max(0, top - height / 3);
  return null;
}

/** The scroller's geometry for `rowCount` rows: the spacer's height and the two offset ranges. */
export interface ScrollScale {
  /** Height of all rows, px. */
  virtualHeight: number;
  /** Height of the spacer in the scroller, px (capped). */
  spacerHeight: number;
  /** Scaled: virtual offsets per spacer offset (1 below the cap). */
  ratio: number;
}

export function scrollScale(rowCount: number, viewHeight: number, cap = MAX_SCROLL_HEIGHT): ScrollScale {
  const virtualHeight = rowCount * ROW_H;
  if (virtualHeight <= cap) return { virtualHeight, spacerHeight: virtualHeight, ratio: 1 };
  const maxVirtual = Math.max(0, virtualHeight - viewHeight);
  const maxSpacer = Math.max(1, cap - viewHeight);
  return { virtualHeight, spacerHeight: cap, ratio: maxVirtual / maxSpacer };
}

/** The rows' offset for a scroller offset. */
export function toVirtual(scale: ScrollScale, scrollTop: number): number {
  return scale.ratio === 1 ? scrollTop : scrollTop * scale.ratio;
}

/** The scroller offset nearest to a rows' offset (whole pixels, as scrollers keep them). */
export function toScroll(scale: ScrollScale, virtual: number): number {
  return scale.ratio === 1 ? virtual : Math.round(virtual / scale.ratio);
}

/** Clamps a virtual offset to what the rows allow. */
export function clampVirtual(scale: ScrollScale, virtual: number, viewHeight: number): number {
  return Math.min(Math.max(0, virtual), Math.max(0, scale.virtualHeight - viewHeight));
}

/**
 * Where a row element stands: in the spacer at its own offset, or, once the range is scaled, in
 * a window that sticks to the scroller's view, at its offset from the rows' offset in view (so
 * the scroller's native movement never shifts the rows by the wrong amount).
 */
export function rowTop(index: number, virtual: number, scaled: boolean): number {
  return scaled ? index * ROW_H - virtual : index * ROW_H;
}
