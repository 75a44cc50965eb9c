// What the browser benchmarks share: the test server in a private home, Debian's Chromium, the
// page's own record of every command it calls, and the main thread's tasks read from a trace.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "@playwright/test";

/** Starts the server and the browser; `pageDir` serves another build of the page (web/dist). */
export async function start({ pageDir = null } = {}) {
  const server = process.env.TESSORK_TESTSERVER ?? "";
  if (!server) throw new Error("TESSORK_TESTSERVER is not set");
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
  const newPage = async () => {
    const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    if (pageDir) await servePage(page, origin, pageDir);
    await page.addInitScript(recordCalls);
    await page.goto(origin);
    await page.waitForFunction(() => "__tessorkIpc" in window);
    return page;
  };
  const dialogAnswers = (answers) => fetch(`${origin}/test/dialog-answers`, { method: "POST", body: JSON.stringify(answers) });
  const stop = async () => {
    await browser.close();
    child.kill("SIGTERM");
    rmSync(root, { recursive: true, force: true });
  };
  return { origin, browser, newPage, dialogAnswers, stop, home };
}

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png", ".woff2": "font/woff2" };

/** The page's files from `dir` instead of the server's own (an earlier build, to compare). */
async function servePage(page, origin, dir) {
  await page.route(`${origin}/**`, (route) => {
    const url = new URL(route.request().url());
    if (route.request().method() !== "GET" || /^\/(invoke|shell|test|events)\b/.test(url.pathname)) return route.fallback();
    const file = normalize(join(dir, url.pathname === "/" ? "index.html" : url.pathname));
    if (!file.startsWith(normalize(dir)) || !existsSync(file)) return route.fallback();
    return route.fulfill({ status: 200, contentType: TYPES[extname(file)] ?? "application/octet-stream", body: readFileSync(file) });
  });
}

/** Runs in the page before its own script: every command's name, time and answer size. */
function recordCalls() {
  const w = window;
  w.__answers = {};
  w.__calls = [];
  w.__pages = [];
  w.__keyAt = 0;
  window.addEventListener("keydown", () => (w.__keyAt = performance.now()), { capture: true });
  const real = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const url = String(input instanceof Request ? input.url : input);
    const name = /\/invoke\/([a-z_]+)/.exec(url)?.[1];
    if (name) w.__calls.push({ name, at: performance.now() });
    if (name === "graph_page") {
      const args = JSON.parse(String(init?.body ?? "{}"));
      if (args.count === 200) w.__pages.push(args.start);
    }
    const res = await real(input, init);
    if (name) w.__answers[name] = performance.now();
    return res;
  };
}

/** The main renderer thread's tasks in a trace: each task's whole time, its CPU time and its script time. */
export function mainTasks(events) {
  const main = new Set(events.filter((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`));
  const onMain = events.filter((e) => main.has(`${e.pid}:${e.tid}`) && e.ph === "X");
  const tasks = onMain.filter((e) => e.name === "RunTask").sort((a, b) => a.ts - b.ts);
  const js = new Set(["FunctionCall", "EventDispatch", "FireAnimationFrame", "TimerFire", "RunMicrotasks", "EvaluateScript", "V8.Execute", "v8.callFunction"]);
  const scripts = onMain.filter((e) => js.has(e.name)).sort((a, b) => a.ts - b.ts);
  const out = [];
  let k = 0;
  for (const t of tasks) {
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
    out.push({ ts: t.ts, ms: t.dur / 1000, cpuMs: (t.tdur ?? t.dur) / 1000, scriptMs: sum / 1000 });
  }
  return out;
}

/** Traces the page's main thread around `run`; gives its result and the tasks. */
export async function traced(browser, page, run) {
  await browser.startTracing(page, { categories: ["devtools.timeline", "disabled-by-default-devtools.timeline", "v8.execute"] });
  const result = await run();
  const text = (await browser.stopTracing()).toString("utf8");
  if (process.env.TESSORK_TRACE_DIR) writeFileSync(join(process.env.TESSORK_TRACE_DIR, `trace-${Date.now()}.json`), text);
  const trace = JSON.parse(text);
  return { result, tasks: mainTasks(trace.traceEvents ?? trace) };
}

export function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))] ?? 0;
}

export function round(v) {
  return Math.round(v * 10) / 10;
}
