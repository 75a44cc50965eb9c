// Dragging a splitter or a column edge: once pressed, the pointer is followed over the whole
// window, not only over the small strip it was pressed on, until it is released or the system
// takes it away.

/** Follows the pointer from the press `down`: `onmove` gets the movement since the press in px,
 * `onend` runs once when the drag ends. */
export function followPointer(down: PointerEvent, onmove: (dx: number, dy: number) => void, onend?: () => void): void {
  down.preventDefault();
  const x0 = down.clientX;
  const y0 = down.clientY;
  const move = (m: PointerEvent) => onmove(m.clientX - x0, m.clientY - y0);
  const up = () => {
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", up);
    window.removeEventListener("pointercancel", up);
    onend?.();
  };
  window.addEventListener("pointermove", move);
  window.addEventListener("pointerup", up);
  window.addEventListener("pointercancel", up);
}
