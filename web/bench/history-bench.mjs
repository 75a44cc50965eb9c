// The history view on a large repository, in Debian's Chromium over the test transport. Prints
// one JSON line per figure:
//   open        time from the open click to the first graph rows painted, and from the moment
//               build_graph answered to that paint
//   scroll      the worst and 95th-percentile frame (scroll event to the end of that frame's
//               script, style and layout) while scrolling top to bottom in fixed steps
//   pages       graph_page requests made against the distinct pages the steps showed
//   jump        time from a jump to the last row until it is painted
//
// usage: TESSORK_TESTSERVER=build/app/tessork-testserver node \
//          web/bench/history-bench.mjs /work/benchdata/REPO [STEPS]
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { mainTasks, percentile, round, start } from "./harness.mjs";

const repo = process.argv[2];
const steps = Number(process.argv[3] ?? 200);
if (!repo || !process.env.TESSORK_TESTSERVER) {
  console.error("usage: TESSORK_TESTSERVER=… history-bench.mjs REPO [STEPS]");
  process.exit(2);
}

const bench = await start({ pageDir: process.env.TESSORK_PAGE_DIR || null });
const browser = bench.browser;
try {
  const page = await bench.newPage();
  await bench.dialogAnswers([repo]);

  // Open: the click, then the first painted frame with rows.
  const open = await page.evaluate(async () => {
    const button = [...document.querySelectorAll("button")].find((b) => b.textContent?.includes("Open a repository…"));
    const t0 = performance.now();
    button.click();
    await new Promise((resolve) => {
      const check = () => (document.querySelector(".graph .row") ? resolve() : requestAnimationFrame(check));
      requestAnimationFrame(check);
    });
    // The frame with rows has been painted once the next frame begins.
    await new Promise((r) => requestAnimationFrame(r));
    const t1 = performance.now();
    const w = window;
    return { fromClick: t1 - t0, afterBuildGraph: t1 - w.__answers.build_graph };
  });
  const rows = Number(await page.getByTestId("graph").getAttribute("data-row-count"));
  // The sidebar fills in after the first rows: its work is the open's figure, not the scroll's.
  await page.waitForFunction(() => document.querySelector('aside[aria-label="Sidebar"]')?.getAttribute("aria-busy") === "false", undefined, { timeout: 120_000 });
  await page.waitForTimeout(500);
  console.log(JSON.stringify({ figure: "open", rows, fromClickMs: round(open.fromClick), afterBuildGraphMs: round(open.afterBuildGraph) }));

  // Scroll top to bottom in fixed steps; each step waits for all its rows before the next.
  await browser.startTracing(page, { categories: ["devtools.timeline", "disabled-by-default-devtools.timeline", "v8.execute"] });
  const scroll = await page.evaluate(async (n) => {
    const el = document.querySelector('[data-testid="graph-scroller"]');
    const max = el.scrollHeight - el.clientHeight;
    const frames = [];
    const shown = new Set();
    let start = 0;
    const onScroll = () => (start = performance.now());
    window.addEventListener("scroll", onScroll, { capture: true });
    for (let k = 1; k <= n; k++) {
      const ended = new Promise((resolve) => {
        const mark = () => setTimeout(() => resolve(performance.now()), 0);
        el.addEventListener("scroll", () => requestAnimationFrame(mark), { once: true });
      });
      el.scrollTop = Math.round((max * k) / n);
      const end = await ended;
      frames.push(end - start);
      // Wait until every row in view is there (their pages answered) before the next step.
      const graph = document.querySelector('[data-testid="graph"]');
      await new Promise((r) => requestAnimationFrame(r));
      const first = Number(graph.dataset.first);
      const last = Number(graph.dataset.last);
      for (let s = Math.floor(first / 200) * 200; s <= last; s += 200) shown.add(s);
      // The graph may keep rows out of view for their elements while rows in view are missing:
      // the first and the last row in view are there too once the count is right.
      await new Promise((resolve) => {
        const has = (i) => el.querySelector(`.row[data-index="${i}"]`);
        const check = () => (el.querySelectorAll(".row").length === last - first + 1 && has(first) && has(last) ? resolve() : requestAnimationFrame(check));
        check();
      });
      // The next step's scrollTop write would force the layout of the rows just made inside the
      // bench's own script: let the frame lay them out first, as it does when a user scrolls.
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    }
    window.removeEventListener("scroll", onScroll, { capture: true });
    frames.sort((a, b) => a - b);
    return { worst: frames.at(-1) ?? 0, p95: frames[Math.floor(frames.length * 0.95)] ?? 0, shown: [...shown] };
  }, steps);
  const traceText = (await browser.stopTracing()).toString("utf8");
  if (process.env.TESSORK_TRACE_OUT) writeFileSync(process.env.TESSORK_TRACE_OUT, traceText);
  if (process.env.TESSORK_TRACE_DIR) writeFileSync(join(process.env.TESSORK_TRACE_DIR, `trace-${Date.now()}.json`), traceText);
  const trace = JSON.parse(traceText);
  const tasks = mainTasks(trace.traceEvents ?? trace);
  const script = scriptPerTask(tasks);
  const whole = tasks.filter((t) => t.scriptMs > 0).map((t) => t.ms);
  console.log(JSON.stringify({
    figure: "scroll", steps,
    worstTaskScriptMs: round(script.worst), p95TaskScriptMs: round(script.p95), scriptTasks: script.count, scriptTasksOver8Ms: script.over8, scriptTasksOver16Ms: script.over16,
    // All the scroll's script together: steadier than the tail on a busy machine.
    totalScriptMs: round(script.total),
    // The same tasks whole: script, style, layout and paint of each.
    worstTaskMs: round(Math.max(0, ...whole)), p95TaskMs: round(percentile(whole, 0.95)), tasksOver16Ms: whole.filter((t) => t > 16).length,
    loadAverage: (await import("node:os")).loadavg()[0],
    worstFrameMs: round(scroll.worst), p95FrameMs: round(scroll.p95),
  }));

  const asked = await page.evaluate(() => (window).__pages);
  const shown = new Set(scroll.shown);
  const outside = asked.filter((s) => !shown.has(s) && s !== 0);
  console.log(JSON.stringify({ figure: "pages", asked: asked.length, distinctShown: shown.size, askedOutsideView: outside.length, repeated: asked.length - new Set(asked).size }));

  // Jump to the last row from the top.
  await page.evaluate(() => (document.querySelector('[data-testid="graph-scroller"]').scrollTop = 0));
  await page.locator('.graph .row[data-index="0"]').waitFor();
  const jump = await page.evaluate(async (last) => {
    const el = document.querySelector('[data-testid="graph-scroller"]');
    const t0 = performance.now();
    el.scrollTop = el.scrollHeight;
    await new Promise((resolve) => {
      const check = () => (el.querySelector(`.row[data-index="${last}"]`) ? resolve() : requestAnimationFrame(check));
      requestAnimationFrame(check);
    });
    await new Promise((r) => requestAnimationFrame(r));
    return performance.now() - t0;
  }, rows - 1);
  const scaled = await page.getByTestId("graph").getAttribute("data-scaled");
  console.log(JSON.stringify({ figure: "jump", toRow: rows - 1, ms: round(jump), scaledRange: scaled === "true" }));
} finally {
  await bench.stop();
}

/** Script time of each main-thread task that ran script. */
function scriptPerTask(tasks) {
  const busy = tasks.map((t) => t.scriptMs).filter((t) => t > 0);
  return {
    worst: Math.max(0, ...busy),
    p95: percentile(busy, 0.95),
    count: busy.length,
    // Beside p95: a count of slow tasks does not move when the bench adds short tasks of its own.
    over8: busy.filter((t) => t > 8).length,
    over16: busy.filter((t) => t > 16).length,
    total: busy.reduce((a, b) => a + b, 0),
  };
}
