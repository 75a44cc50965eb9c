// Work that waits until the frame on its way is on screen: a frame callback runs before that
// frame is rendered, and a task queued from it runs once the rendering is done. What the user
// waits to see goes first; what can wait (a measurement, a batch of rows, a chunk to load)
// follows in a task of its own.

/** Runs `work` in a task of its own once the next frame is painted; the function it gives
 *  cancels `work` when it has not run yet. */
export function afterPaint(work: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => (timer = setTimeout(work, 0)));
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}
