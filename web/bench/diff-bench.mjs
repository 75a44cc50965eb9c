// A 50,000-line change in the working-tree view, in Debian's Chromium over the test transport.
// Makes its own repository (a 25,000-line file rewritten whole) and prints one JSON line per
// figure:
//   open     time from the click on the file to its first diff lines painted; from the moment
//            workdir_file_diff answered (its HTTP headers) to that paint; from the moment the
//            whole answer was read (its 4.5 MB of text, before it is parsed) to that paint; and
//            `git diff` of the same file in the same run
//   scroll   the longest main-thread task while scrolling the diff top to bottom in fixed steps,
//            in wall time and in the main thread's own CPU time (the machine may be shared)
//
// usage: TESSORK_TESTSERVER=build/app/tessork-testserver node web/bench/diff-bench.mjs [LINES] [STEPS]
// TESSORK_PAGE_DIR=<a vite build of web/> serves that page instead of the server's own.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { round, start, traced } from "./harness.mjs";

const lines = Number(process.argv[2] ?? 25_000);
const steps = Number(process.argv[3] ?? 100);

const bench = await start({ pageDir: process.env.TESSORK_PAGE_DIR ?? null });
try {
  const repo = join(bench.home, "repo");
  const git = (...args) => execFileSync("git", ["-C", repo, ...args], { env: { ...process.env, HOME: bench.home, GIT_CONFIG_NOSYSTEM: "1" }, maxBuffer: 1 << 30 });
  mkdirSync(repo);
  git("init", "-q", "-b", "main");
  const text = (tag) => Array.from({ length: lines }, (_, i) => `entry ${i + 1} "${tag}-${(i * 7919) % 100_003}"`).join("\n") + "\n";
  writeFileSync(join(repo, "lock.txt"), text("a"));
  git("add", "lock.txt");
  git("commit", "-qm", "lock file");
  writeFileSync(join(repo, "lock.txt"), text("b"));
  const gitMs = [0, 1, 2].map(() => {
    const t0 = performance.now();
    git("diff", "--", "lock.txt");
    return performance.now() - t0;
  });

  const page = await bench.newPage();
  await bench.dialogAnswers([repo]);
  await page.getByRole("button", { name: "Open a repository…" }).click();
  await page.getByRole("button", { name: /Working Tree/ }).first().click();
  await page.getByTestId("working-tree").waitFor();
  await page.locator('[data-path="lock.txt"] button.main').first().waitFor();
  // When the page has read each answer's whole text (the transport reads it as text).
  await page.evaluate(() => {
    const read = Response.prototype.text;
    window.__readAt = [];
    Response.prototype.text = async function () {
      const text = await read.call(this);
      window.__readAt.push({ url: this.url, at: performance.now() });
      return text;
    };
  });

  const open = await page.evaluate(async () => {
    const button = document.querySelector('[data-path="lock.txt"] button.main');
    const t0 = performance.now();
    button.click();
    await new Promise((resolve) => {
      const check = () => (document.querySelector('[data-testid="diff-view"] .line') ? resolve() : requestAnimationFrame(check));
      requestAnimationFrame(check);
    });
    await new Promise((r) => requestAnimationFrame(r));
    const t1 = performance.now();
    const read = window.__readAt.findLast((r) => r.url.endsWith("/invoke/workdir_file_diff"))?.at ?? NaN;
    return { fromClick: t1 - t0, afterAnswer: t1 - window.__answers.workdir_file_diff, afterRead: t1 - read, drawn: document.querySelectorAll('[data-testid="diff-view"] .line').length };
  });
  const gitDiffMs = round([...gitMs].sort((a, b) => a - b)[1]);
  console.log(JSON.stringify({ figure: "open", changedLines: 2 * lines, drawnLines: open.drawn, fromClickMs: round(open.fromClick), afterAnswerMs: round(open.afterAnswer), afterAnswerReadMs: round(open.afterRead), targetAfterAnswerMs: 300, gitDiffMs, loadAverage: loadavg()[0] }));

  const { tasks } = await traced(bench.browser, page, () =>
    page.evaluate(async (n) => {
      const el = document.querySelector('[data-testid="diff-view"] .area');
      const max = el.scrollHeight - el.clientHeight;
      for (let k = 1; k <= n; k++) {
        el.scrollTop = Math.round((max * k) / n);
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      }
    }, steps),
  );
  const worst = Math.max(0, ...tasks.map((t) => t.ms));
  const worstCpu = Math.max(0, ...tasks.map((t) => t.cpuMs));
  console.log(JSON.stringify({ figure: "scroll", steps, worstTaskMs: round(worst), tasksOver50Ms: tasks.filter((t) => t.ms > 50).length, worstTaskCpuMs: round(worstCpu), tasksOver50MsCpu: tasks.filter((t) => t.cpuMs > 50).length, targetWorstTaskMs: 50, loadAverage: loadavg()[0] }));
} finally {
  await bench.stop();
}
