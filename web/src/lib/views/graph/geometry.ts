// Where rows, lanes and the scroller stand. Browsers cap an element's height, so past that cap the
// spacer is shorter than the rows it stands for and the scroller's offset is mapped linearly onto
// the rows' own ("virtual") offset; every row stays reachable and a jump lands on its exact pixel.

export const ROW_H = 28;
export const PAGE_SIZE = 200;
export const LANE_SPACING = 14;
export const GUTTER_PAD = 12;
export const MAX_LANES = 16;
/** Below the cap of every web view we run in (Chromium ~16.7M px, WebKit ~33.5M px). */
export const MAX_SCROLL_HEIGHT = 15_000_000;
export const LANE_COLORS = [
  "#4e79a7", "#f28e2b", "#59a14f", "#e15759", "#b07aa1",
  "#76b7b2", "#d4a017", "#ff9da7", "#9c755f", "#86bcb6",
] as const;

export function gutterWidth(laneCount: number): number {
  return 2 * GUTTER_PAD + Math.min(laneCount, MAX_LANES) * LANE_SPACING;
}

export function laneX(lane: number): number {
  return GUTTER_PAD + Math.min(lane, MAX_LANES - 1) * LANE_SPACING;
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
 * Where row elements stand inside the spacer: a row's top in spacer coordinates, given the
 * scroller's actual offset and the rows' offset it stands for.
 */
export function rowTop(index: number, scrollTop: number, virtual: number): number {
  return scrollTop + index * ROW_H - virtual;
}
