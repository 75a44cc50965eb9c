// The page's zoom level: tenths from 0.5 to 2, kept in local storage as text.

export const ZOOM_KEY = "uiZoom";
export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 2;
export const ZOOM_STEP = 0.1;

/** The level a requested zoom becomes: to the nearest tenth, then within 0.5 to 2. */
export function zoomLevel(z: number): number {
  const tenth = Math.round(z * 10) / 10;
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, tenth));
}

/**
 * The zoom to apply at page start from the stored text: null (stay at 1) when nothing is stored,
 * the text is no number, or it is 0 or 1. Out-of-range numbers are returned as they are and
 * clamped by `zoomLevel`.
 */
export function storedZoom(text: string | null): number | null {
  if (text === null) return null;
  const z = Number.parseFloat(text);
  return Number.isNaN(z) || z === 0 || z === 1 ? null : z;
}

/** One step of the mouse wheel with Ctrl held: up zooms in, down zooms out, sideways nothing. */
export function wheelZoomStep(deltaY: number): number {
  return deltaY < 0 ? ZOOM_STEP : deltaY > 0 ? -ZOOM_STEP : 0;
}
