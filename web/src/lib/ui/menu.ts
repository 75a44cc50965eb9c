// Keeping popup menus inside the window, and the anchor a context-menu request leaves behind.

export interface Placement {
  left: number;
  top: number;
  flipX: boolean;
  flipY: boolean;
  maxHeight: number | null;
  overflowY: boolean;
}

/** Room a submenu needs on the right before the menu opens its submenus to the left. */
const SUBMENU_WIDTH = 220;
const MIN_HEIGHT_LIMIT = 80;

export function placeMenu(x: number, y: number, width: number, height: number, viewportWidth: number, viewportHeight: number, padding = 8): Placement {
  const p = Math.max(0, padding);
  const limit = Math.max(MIN_HEIGHT_LIMIT, viewportHeight - 2 * p);
  const overflowY = height > limit;
  const h = overflowY ? limit : height;

  let left = x;
  let flipX = false;
  if (left + width > viewportWidth - p) {
    left = x - width >= p ? x - width : Math.max(p, viewportWidth - width - p);
    flipX = true;
  }
  if (left < p) left = p;
  if (!flipX && left + width + SUBMENU_WIDTH > viewportWidth) flipX = true;

  let top = y;
  let flipY = false;
  if (top + h > viewportHeight - p) {
    top = y - h >= p ? y - h : Math.max(p, viewportHeight - h - p);
    flipY = true;
  }
  if (top < p) top = p;

  return {
    left: Math.round(left),
    top: Math.round(top),
    flipX,
    flipY,
    maxHeight: overflowY ? limit : null,
    overflowY,
  };
}

export interface MenuPoint {
  x: number;
  y: number;
  padding?: number;
  /** The point is the popup's right edge rather than its left. */
  alignEnd?: boolean;
}

/** Places a fixed popup at its point now, whenever the point changes and on window resizes. */
export function menuPlacement(node: HTMLElement, point: MenuPoint) {
  let current = point;
  const place = () => {
    node.style.maxHeight = "";
    node.style.overflowY = "";
    const rect = node.getBoundingClientRect();
    const x = current.alignEnd ? current.x - rect.width : current.x;
    const r = placeMenu(x, current.y, rect.width, rect.height, window.innerWidth, window.innerHeight, current.padding ?? 8);
    node.style.left = `${r.left}px`;
    node.style.top = `${r.top}px`;
    if (r.maxHeight !== null) node.style.maxHeight = `${r.maxHeight}px`;
    if (r.overflowY) node.style.overflowY = "auto";
    node.classList.toggle("flip", r.flipX);
    node.classList.toggle("flip-y", r.flipY);
  };
  place();
  window.addEventListener("resize", place, { passive: true });
  return {
    update(next: MenuPoint) {
      current = next;
      place();
    },
    destroy() {
      window.removeEventListener("resize", place);
    },
  };
}

/** Where a context menu was asked for, and the file or repository it concerns. */
export interface MenuAnchor {
  x: number;
  y: number;
  path: string;
}

/** Takes a context-menu request over from the web view's own menu. */
export function menuAnchor(event: MouseEvent, path: string): MenuAnchor {
  event.preventDefault();
  return { x: event.clientX, y: event.clientY, path };
}
