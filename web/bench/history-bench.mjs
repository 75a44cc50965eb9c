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
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "@playwright/test";

const repo = process.argv[2];
const steps = Number(process.argv[3] ?? 200);
const server = process.env.TESSORK_TESTSERVER ?? "";
if (!repo || !server) {
  console.error("usage: TESSORK_TESTSERVER=… history-bench.mjs REPO [STEPS]");
  process.exit(2);
}

const root = mkdtempSync(join(tmpdir(), "tessork-bench-"));
const home = join(root, "home");
mkdirSync(home, { recursive: true });
writeFileSync(join(home, ".gitconfig"), "[user]\n\tname = Bench\n\temail = bench@example.com\n");
const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(root, "config"), GIT_CONFIG_NOSYSTEM: "1" };
const child = spawn(server, ["--port", "0"], { env, stdio: ["ignore", "pipe", "inherit"] });
const origin = await new Promise((resolve, reject) => {
  child.once("exit", (code) => reject(new Error(`server ended with ${code}`)));
  createInterface({ input: child.stdout }).once("line", (line) => {
    const m = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
    if (m) resolve(m[1]);
    else reject(new Error(line));
  });
});

const browser = await chromium.launch({
  executablePath: process.env.TESSORK_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run"],
});
try {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  // Every command's answer time and the graph pages asked for, seen from the page's own fetch.
  await page.addInitScript(() => {
    const w = window;
    w.__answers = {};
    w.__pages = [];
    const real = window.fetch.bind(window);
    window.fetch = async (input, init) => {
      const url = String(input instanceof Request ? input.url : input);
      const name = /\/invoke\/([a-z_]+)/.exec(url)?.[1];
      if (name === "graph_page") {
        const args = JSON.parse(String(init?.body ?? "{}"));
        if (args.count === 200) w.__pages.push(args.start);
      }
      const res = await real(input, init);
      if (name) w.__answers[name] = performance.now();
      return res;
    };
  });
  await page.goto(origin);
  await page.waitForFunction(() => "__tessorkIpc" in window);
  await fetch(`${origin}/test/dialog-answers`, { method: "POST", body: JSON.stringify([repo]) });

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
      await new Promise((resolve) => {
        const check = () => (el.querySelectorAll(".row").length === last - first + 1 && el.querySelector(`.row[data-index="${last}"]`) ? resolve() : requestAnimationFrame(check));
        check();
      });
    }
    window.removeEventListener("scroll", onScroll, { capture: true });
    frames.sort((a, b) => a - b);
    return { worst: frames.at(-1) ?? 0, p95: frames[Math.floor(frames.length * 0.95)] ?? 0, shown: [...shown] };
  }, steps);
  const traceText = (await browser.stopTracing()).toString("utf8");
  if (process.env.TESSORK_TRACE_OUT) writeFileSync(process.env.TESSORK_TRACE_OUT, traceText);
  const trace = JSON.parse(traceText);
  const script = scriptPerTask(trace.traceEvents ?? trace);
  console.log(JSON.stringify({
    figure: "scroll", steps,
    worstTaskScriptMs: round(script.worst), p95TaskScriptMs: round(script.p95), scriptTasks: script.count, scriptTasksOver16Ms: script.over16,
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
  await browser.close();
  child.kill("SIGTERM");
  rmSync(root, { recursive: true, force: true });
}

/** Script time of each main-thread task of the page (nested script events counted once). */
function scriptPerTask(events) {
  const main = new Set(events.filter((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`));
  const onMain = events.filter((e) => main.has(`${e.pid}:${e.tid}`) && e.ph === "X");
  const tasks = onMain.filter((e) => e.name === "RunTask");
  const js = new Set(["FunctionCall", "EventDispatch", "FireAnimationFrame", "TimerFire", "RunMicrotasks", "EvaluateScript", "V8.Execute", "v8.callFunction"]);
  const scripts = onMain.filter((e) => js.has(e.name)).sort((a, b) => a.ts - b.ts);
  const times = [];
  let k = 0;
  for (const t of tasks.sort((a, b) => a.ts - b.ts)) {
    const end = t.ts + t.dur;
    while (k < scripts.length && scripts[k].ts < t.ts) k++;
    let sum = 0;
    let reach = t.ts;
    for (let j = k; j < scripts.length && scripts[j].ts < end; j++) {
      const s = Math.max(scripts[j].ts, reach);
      const e = Math.min(scripts[j].ts + scripts[j].dur, end);
      if (e > s) {
        sum += e - s;
        reach = e;
      }
    }
    times.push(sum / 1000);
  }
  times.sort((a, b) => a - b);
  const busy = times.filter((t) => t > 0);
  return {
    worst: times.at(-1) ?? 0,
    p95: busy[Math.floor(busy.length * 0.95)] ?? 0,
    count: busy.length,
    over16: busy.filter((t) => t > 16).length,
  };
}

function round(v) {
  return Math.round(v * 10) / 10;
}
