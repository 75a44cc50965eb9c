// A file's blame on a large repository, in Debian's Chromium over the test transport, beside
// git's own blame of the same file in the same run. Works in a clone of REPO that shares its
// objects (REPO is only read), with FILE changed in the clone's working tree so that the
// working-tree view lists it. Prints one JSON line per figure, each timed from the click on the
// dialog's Blame tab:
//   blame_page      (milliseconds) the first blamed lines painted in view, every line blamed and painted; the file's
//                   lines painted (still open); the first change of the "N of M lines still open" count; when
//                   the file's lines and the first blamed lines arrived as events; the main thread's longest
//                   task meanwhile
//   blame_answer    the whole-answer command (`blame_file`) called from the page: its answer
//                   read and parsed, and its size, for where the time between git's answer and
//                   the rows goes
//   git_blame       `git blame HEAD -- FILE` run to its end, and `git blame --incremental` to
//                   its first line
//   history_page    (milliseconds, from the click on "View file history…") the history's first
//                   rows painted and all 200 painted, beside `git log -n 200 -- FILE` in the same run
// usage: TESSORK_TESTSERVER=build/app/tessork-testserver node web/bench/blame-bench.mjs REPO FILE [RUNS]
// TESSORK_PAGE_DIR=<a vite build of web/> serves that page instead of the server's own.
import { execFileSync, spawn } from "node:child_process";
import { appendFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { percentile, round, start, traced } from "./harness.mjs";

const [repo, file, runsArg] = process.argv.slice(2);
if (!repo || !file) {
  console.error("usage: TESSORK_TESTSERVER=… blame-bench.mjs REPO FILE [RUNS]");
  process.exit(2);
}
const runs = Number(runsArg ?? 3);
const print = (figure) => console.log(JSON.stringify({ ...figure, load: round(loadavg()[0]) }));

const bench = await start({ pageDir: process.env.TESSORK_PAGE_DIR ?? null });
try {
  const clone = join(bench.home, "clone");
  execFileSync("git", ["clone", "-q", "--shared", repo, clone], { stdio: "ignore" });
  appendFileSync(join(clone, file), "\n");
  const git = (args) => execFileSync("git", ["-C", clone, ...args], { maxBuffer: 1 << 30, stdio: ["ignore", "ignore", "ignore"] });
  const gitFirstLine = () =>
    new Promise((resolve) => {
      const t0 = performance.now();
      const child = spawn("git", ["-C", clone, "blame", "--incremental", "HEAD", "--", file], { stdio: ["ignore", "pipe", "ignore"] });
      child.stdout.once("data", () => {
        resolve(performance.now() - t0);
        child.kill();
      });
    });

  const page = await bench.newPage();
  await bench.dialogAnswers([clone]);
  await page.getByRole("button", { name: "Open a repository…" }).click();
  await page.getByRole("button", { name: /Working Tree/ }).first().click();
  await page.getByTestId("working-tree").waitFor();
  const entry = page.locator(`[data-path="${file}"] button.main`).first();
  await entry.waitFor();
  for (let run = 0; run < runs; run += 1) {
    // git first, the page right after, so that both meet the same load.
    let t0 = performance.now();
    git(["blame", "HEAD", "--", file]);
    const gitWhole = performance.now() - t0;
    const gitFirst = await gitFirstLine();
    print({ name: "git_blame", run, ms: round(gitWhole), first_line_ms: round(gitFirst) });

    t0 = performance.now();
    git(["log", "--format=%H", "-n", "200", "--", file]);
    const gitLog = performance.now() - t0;
    await entry.click({ button: "right" });
    const item = page.getByRole("menuitem", { name: "View file history…" });
    await item.waitFor();
    const history = page.evaluate(() => {
      const until = (test) => new Promise((resolve) => {
        const check = () => (test() ? resolve(performance.now()) : requestAnimationFrame(check));
        check();
      });
      return new Promise((resolve) => {
        let arrived = -1;
        const off = window.__tessorkIpc.on("history-progress", () => {
          if (arrived < 0) arrived = performance.now();
        });
        document.addEventListener("click", async () => {
          const t0 = performance.now();
          const rows = '[data-testid="file-insight"] ul[aria-label="File history"] button';
          const first = await until(() => document.querySelector(rows));
          const all = await until(() => document.querySelector(rows) && !document.querySelector('[data-testid="file-insight"] [role="status"]'));
          off();
          resolve({ first: first - t0, all: all - t0, event: arrived - t0, rows: document.querySelectorAll(rows).length });
        }, { capture: true, once: true });
      });
    });
    await item.click();
    const listed = await history;
    print({ name: "history_page", run, first_rows_ms: round(listed.first), first_rows_event_ms: round(listed.event), all_rows_ms: round(listed.all), rows: listed.rows, git_log_n200_ms: round(gitLog) });
    const dialog = page.getByTestId("file-insight");
    await dialog.waitFor();
    const { tasks } = await traced(bench.browser, page, async () => {
      const figure = await page.evaluate(async () => {
        const until = (test) => new Promise((resolve) => {
          const check = () => (test() ? resolve(performance.now()) : requestAnimationFrame(check));
          check();
        });
        const tab = [...document.querySelectorAll('[role="tab"]')].find((b) => b.textContent?.trim() === "Blame");
        // When the events arrive, beside when their rows are painted: the time between is the page's.
        const arrived = { lines: -1, stretches: -1 };
        const off = window.__tessorkIpc.on("blame-progress", (event) => {
          if (event.lines && arrived.lines < 0) arrived.lines = performance.now();
          if (event.stretches?.length && arrived.stretches < 0) arrived.stretches = performance.now();
        });
        const t0 = performance.now();
        tab.click();
        const lines = await until(() => document.querySelector(".blame .bline"));
        // Blamed lines in view: the rows kept around it are not on screen.
        const body = document.querySelector('[data-testid="file-insight"] .body');
        const inView = () => {
          const view = body.getBoundingClientRect();
          return [...document.querySelectorAll(".blame .bline:not(.open)")].some((row) => {
            const r = row.getBoundingClientRect();
            return r.bottom > view.top && r.top < view.bottom;
          });
        };
        const status = () => document.querySelector('[data-testid="file-insight"] [role="status"]')?.textContent ?? "";
        const opening = await until(() => status() !== "");
        const firstStatus = status();
        const counted = await until(() => status() !== firstStatus);
        const first = await until(inView);
        const all = await until(() => document.querySelector(".blame .bline") && !document.querySelector('[data-testid="file-insight"] [role="status"]'));
        off();
        return { lines: lines - t0, first: first - t0, all: all - t0, rows: document.querySelectorAll(".blame .bline").length,
          linesEvent: arrived.lines - t0, firstEvent: arrived.stretches - t0, counted: opening < 0 ? -1 : counted - t0 };
      });
      print({
        name: "blame_page",
        run,
        lines_painted_ms: round(figure.lines),
        first_blamed_ms: round(figure.first),
        lines_event_ms: round(figure.linesEvent),
        first_blamed_event_ms: round(figure.firstEvent),
        first_count_painted_ms: round(figure.counted),
        all_blamed_ms: round(figure.all),
        rows: figure.rows,
        share_of_git: Math.round((figure.all / gitWhole) * 100) / 100,
      });
    });
    print({ name: "blame_page_tasks", run, longest_task_ms: round(Math.max(0, ...tasks.map((t) => t.ms))), p95_task_ms: round(percentile(tasks.map((t) => t.ms), 0.95)) });
    await dialog.getByRole("button", { name: "Close", exact: true }).click();

    // The whole answer as the dialog asked for it before: from the call to its text read and parsed.
    const answer = await page.evaluate(async ({ path, file }) => {
      const t0 = performance.now();
      const list = await window.__tessorkIpc.invoke("blame_file", { path, file });
      const parsed = performance.now();
      return { parsed: parsed - t0, lines: list.length, bytes: JSON.stringify(list).length };
    }, { path: clone, file });
    print({ name: "blame_answer", run, parsed_ms: round(answer.parsed), lines: answer.lines, json_bytes: answer.bytes });
  }
} finally {
  await bench.stop();
}
