// The graph's column settings, one record for every repository.
export interface GraphColumns {
  author: boolean;
  date: boolean;
  sha: boolean;
  dateMode: "relative" | "absolute";
  authorW: number;
  dateW: number;
  shaW: number;
}

export const COLUMNS_KEY = "graphColumns";
export const COLUMN_DEFAULTS: GraphColumns = {
  author: true,
  date: true,
  sha: true,
  dateMode: "relative",
  authorW: 160,
  dateW: 160,
  shaW: 96,
};

/** Stored keys laid over the defaults; anything that is not an object gives the defaults. */
export function parseColumns(text: string | null): GraphColumns {
  try {
    const v: unknown = JSON.parse(text ?? "{}");
    if (v && typeof v === "object" && !Array.isArray(v)) return { ...COLUMN_DEFAULTS, ...(v as Partial<GraphColumns>) };
  } catch {
    // The defaults then.
  }
  return { ...COLUMN_DEFAULTS };
}

/** A resize drag: moving left widens the column. */
export function resizedWidth(w0: number, startX: number, x: number): number {
  return Math.min(Math.max(w0 - (x - startX), 56), 480);
}

/** The rows' gap between columns, in rem (the row's own CSS). */
const GAP_REM = 0.75;

/**
 * The grid of the header and every row. `dateFit` is the width of the widest date text: where
 * the pane is short of room the author column gives way first, since a name ends in an ellipsis
 * and a date cut at its year or hour says nothing; only a pane too narrow even for the other
 * columns' least widths narrows the date too. A date column made narrower by hand stays so.
 */
export function gridColumns(c: GraphColumns, dateFit = 0): string {
  // Each row is a grid of its own: a signature column sized by its content would push the
  // columns of signed rows out of line with the others.
  const cols = [`minmax(${LEAST_WIDTH.description}px, 1fr)`, "16px"];
  if (c.author) cols.push(`minmax(60px, ${c.authorW}px)`);
  if (c.date) {
    const fit = Math.min(Math.ceil(dateFit), c.dateW);
    const others = LEAST_WIDTH.description + 16 + (c.author ? 60 : 0) + (c.sha ? 55 : 0);
    const gaps = (c.author ? 3 : 2) + (c.sha ? 1 : 0);
    const least = fit > 60 ? `clamp(60px, 100% - ${others}px - ${gaps * GAP_REM}rem, ${fit}px)` : "60px";
    cols.push(`minmax(${least}, ${c.dateW}px)`);
  }
  if (c.sha) cols.push(`minmax(55px, ${c.shaW}px)`);
  return cols.join(" ");
}

/**
 * The least widths of the graph's columns, px; the signature column is always this wide. The
 * description's holds about twenty characters of a summary: the author and the date give way
 * before it narrows further.
 */
export const LEAST_WIDTH = { description: 180, author: 60, date: 60, sha: 55 } as const;
export const SIGNATURE_W = 16;
/** The gap between columns (0.75rem), the rows' right padding and the gap after the gutter. */
const GAP = 12;
const AFTER_GUTTER = 8;

/** The columns a graph shows and the widest its gutter may be. */
export interface ColumnFit {
  author: boolean;
  date: boolean;
  sha: boolean;
  gutter: number;
}

/**
 * What a graph `width` px wide shows (0: not measured yet, everything asked for) so that no
 * column is narrower than its least width and nothing scrolls sideways. Where even the least
 * widths do not fit, the SHA goes first (the details panel shows it), then the lanes pack closer
 * down to `leastGutter`, then the date goes, then the author; the description always stays.
 */
export function fitColumns(c: GraphColumns, width: number, gutter: number, leastGutter: number): ColumnFit {
  const fit: ColumnFit = { author: c.author, date: c.date, sha: c.sha, gutter };
  if (width <= 0) return fit;
  const rest = () =>
    AFTER_GUTTER +
    LEAST_WIDTH.description +
    GAP +
    SIGNATURE_W +
    GAP +
    (fit.author ? GAP + LEAST_WIDTH.author : 0) +
    (fit.date ? GAP + LEAST_WIDTH.date : 0) +
    (fit.sha ? GAP + LEAST_WIDTH.sha : 0);
  const least = Math.min(gutter, leastGutter);
  const room = () => width - rest();
  if (room() < gutter) fit.sha = false;
  if (room() < least) fit.date = false;
  if (room() < least) fit.author = false;
  fit.gutter = Math.max(least, Math.min(gutter, room()));
  return fit;
}
