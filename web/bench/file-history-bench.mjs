// A file's history from the click on "View file history…", in Debian's Chromium over the test
// transport, beside `git log -n 200 -- FILE` run just before it. The page works in a linked
// worktree of REPO (added for the run and removed after it), so that the history reads REPO's
// own packs and commit-graph file while FILE is changed in a working tree of its own; REPO's
// own working tree is not touched. Prints one JSON line per run and way in:
//   history_click   way: "row" (the row's context menu) or "more" (the diff's More menu, or its
//                   History button where it shows one);
//                   milliseconds from the click to: the dialog in the document, the
//                   file_history_stream request sent, its first rows as an event, the first rows
//                   painted, all rows painted; git's time beside them and the load average
// usage: TESSORK_TESTSERVER=build/app/tessork-testserver node web/bench/file-history-bench.mjs REPO FILE [RUNS]
import { execFileSync } from "node:child_process";
import { appendFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { round, start, traced } from "./harness.mjs";

const [repo, file, runsArg] = process.argv.slice(2);
if (!repo || !file) {
  console.error("usage: TESSORK_TESTSERVER=… file-history-bench.mjs REPO FILE [RUNS]");
  process.exit(2);
}
const runs = Number(runsArg ?? 3);
const print = (figure) => console.log(JSON.stringify({ ...figure, load: round(loadavg()[0]) }));

const bench = await start({ pageDir: process.env.TESSORK_PAGE_DIR ?? null });
const worktree = join(bench.home, "worktree");
execFileSync("git", ["-C", repo, "worktree", "add", "-q", "--detach", worktree, "HEAD"], { stdio: "ignore" });
try {
  appendFileSync(join(worktree, file), "\n");
  const gitLog = () => {
    const t0 = performance.now();
    execFileSync("git", ["-C", worktree, "log", "--format=%H", "-n", "200", "--", file], { maxBuffer: 1 << 30, stdio: ["ignore", "ignore", "ignore"] });
    return performance.now() - t0;
  };

  const page = await bench.newPage();
  await bench.dialogAnswers([worktree]);
  await page.getByRole("button", { name: "Open a repository…" }).click();
  await page.getByRole("button", { name: /Working Tree/ }).first().click();
  await page.getByTestId("working-tree").waitFor();
  const entry = page.locator(`[data-path="${file}"] button.main`).first();
  await entry.waitFor();
  await entry.click();
  // Whatever the open and the selection asked for has answered before the first click.
  await page.waitForTimeout(2000);

  for (let run = 0; run < runs; run += 1) {
    for (const way of ["row", "more"]) {
      const git = gitLog();
      // The diff's own History button when the view shows it, else its More menu.
      const more = page.getByRole("button", { name: "More", exact: true });
      let item = page.getByRole("menuitem", { name: "View file history…" });
      if (way === "row") await entry.click({ button: "right" });
      else if (await more.count()) await more.click();
      else item = page.getByRole("button", { name: "History", exact: true });
      await item.waitFor();
      const timing = page.evaluate(() => {
        const until = (test) =>
          new Promise((resolve) => {
            const check = () => (test() ? resolve(performance.now()) : requestAnimationFrame(check));
            check();
          });
        return new Promise((resolve) => {
          let event = -1;
          const off = window.__tessorkIpc.on("history-progress", () => {
            if (event < 0) event = performance.now();
          });
          document.addEventListener(
            "click",
            async () => {
              const t0 = performance.now();
              const calls = window.__calls.length;
              const rows = '[data-testid="file-insight"] ul[aria-label="File history"] button';
              const dialog = await until(() => document.querySelector('[data-testid="file-insight"]'));
              const first = await until(() => document.querySelector(rows));
              // The painted frame: the next one has begun.
              const painted = await new Promise((r) => requestAnimationFrame(() => r(performance.now())));
              const all = await until(() => document.querySelector(rows) && !document.querySelector('[data-testid="file-insight"] [role="status"]'));
              off();
              const asked = window.__calls.slice(calls).find((c) => c.name === "file_history_stream");
              resolve({ dialog: dialog - t0, asked: asked ? asked.at - t0 : -1, event: event - t0, first: first - t0, painted: painted - t0, all: all - t0, rows: document.querySelectorAll(rows).length });
            },
            { capture: true, once: true },
          );
        });
      });
      // With TESSORK_TRACE_DIR set, the main thread's tasks meanwhile are kept there and the
      // longest is printed.
      let longest = -1;
      let t;
      if (process.env.TESSORK_TRACE_DIR) {
        const { result, tasks } = await traced(bench.browser, page, async () => {
          await item.click();
          return timing;
        });
        t = result;
        longest = Math.max(0, ...tasks.map((task) => task.ms));
      } else {
        await item.click();
        t = await timing;
      }
      print({
        name: "history_click",
        way,
        run,
        dialog_ms: round(t.dialog),
        asked_ms: round(t.asked),
        first_event_ms: round(t.event),
        first_rows_painted_ms: round(t.painted),
        all_rows_ms: round(t.all),
        rows: t.rows,
        git_log_n200_ms: round(git),
        ...(longest >= 0 ? { longest_task_ms: round(longest) } : {}),
      });
      await page.getByTestId("file-insight").getByRole("button", { name: "Close", exact: true }).click();
      await page.getByTestId("file-insight").waitFor({ state: "detached" });
      await page.waitForTimeout(300);
    }
  }
} finally {
  await bench.stop();
  execFileSync("git", ["-C", repo, "worktree", "remove", "--force", worktree], { stdio: "ignore" });
}
