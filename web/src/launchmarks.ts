// The launch's figures for bench/window-launch, which reads them through the web inspector once
// they are there: the page cannot be watched from outside before its first rows, which may be
// painted before an inspector could connect.
import { afterPaint } from "./lib/state/paint";

/** Marks "tessork:first-rows" once, when the frame that first shows graph rows is painted. */
export function markFirstRows(doc: Document): () => void {
  const observer = new MutationObserver(() => {
    if (doc.querySelector(".graph .row") === null) return;
    stop();
    afterPaint(() => performance.mark("tessork:first-rows"));
  });
  // Nobody reads the mark after the start: a window that opens no repository stops looking.
  const timer = setTimeout(() => stop(), 120_000);
  function stop() {
    observer.disconnect();
    clearTimeout(timer);
  }
  observer.observe(doc.documentElement, { childList: true, subtree: true });
  return stop;
}
