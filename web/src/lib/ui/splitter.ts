// The keys that move a splitter, and by how much.

/** One press of an arrow key moves a splitter this far; with Shift, `SPLITTER_BIG_STEP`. */
export const SPLITTER_STEP = 16;
export const SPLITTER_BIG_STEP = 64;

/**
 * The movement one key press gives a splitter of this orientation, as a pointer movement would
 * be: left/right for a vertical strip, up/down for a horizontal one; null for any other key.
 */
export function splitterStep(orientation: "vertical" | "horizontal", key: string, shift: boolean): { dx: number; dy: number } | null {
  const n = shift ? SPLITTER_BIG_STEP : SPLITTER_STEP;
  if (orientation === "vertical") {
    if (key === "ArrowLeft") return { dx: -n, dy: 0 };
    if (key === "ArrowRight") return { dx: n, dy: 0 };
  } else {
    if (key === "ArrowUp") return { dx: 0, dy: -n };
    if (key === "ArrowDown") return { dx: 0, dy: n };
  }
  return null;
}
