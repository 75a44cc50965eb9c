// A 50,000-line change in the working-tree view, in Debian's Chromium over the test transport.
// Makes its own repository (a 25,000-line file rewritten whole) and prints one JSON line per
// figure:
//   open     time from the click on the file to its first diff lines painted, and from the
//            moment workdir_file_diff answered to that paint
//   scroll   the worst main-thread task while scrolling the diff top to bottom in fixed steps
//
// usage: TESSORK_TESTSERVER=build/app/tessork-testserver node web/bench/diff-bench.mjs [LINES] [STEPS]
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "@playwright/test";

const lines = Number(process.argv[2] ?? 25_000);
const steps = Number(process.argv[3] ?? 100);
const server = process.env.TESSORK_TESTSERVER ?? "";
if (!server) {
  console.error("usage: TESSORK_TESTSERVER=… diff-bench.mjs [LINES] [STEPS]");
  process.exit(2);
}

const root = mkdtempSync(join(tmpdir(), "tessork-diff-bench-"));
const home = join(root, "home");
mkdirSync(home, { recursive: true });
writeFileSync(join(home, ".gitconfig"), "[user]\n\tname = Bench\n\temail = bench@example.com\n");
const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(root, "config"), GIT_CONFIG_NOSYSTEM: "1" };
const repo = join(root, "repo");
const git = (...args) => execFileSync("git", ["-C", repo, ...args], { env });
mkdirSync(repo);
git("init", "-q", "-b", "main");
const text = (tag) => Array.from({ length: lines }, (_, i) => `entry ${i + 1} "${tag}-${(i * 7919) % 100_003}"`).join("\n") + "\n";
writeFileSync(join(repo, "lock.txt"), text("a"));
git("add", "lock.txt");
git("commit", "-qm", "lock file");
writeFileSync(join(repo, "lock.txt"), text("b"));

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
  await page.addInitScript(() => {
    const w = window;
    w.__answers = {};
    const real = window.fetch.bind(window);
    window.fetch = async (input, init) => {
      const url = String(input instanceof Request ? input.url : input);
      const name = /\/invoke\/([a-z_]+)/.exec(url)?.[1];
      const res = await real(input, init);
      if (name) w.__answers[name] = performance.now();
      return res;
    };
  });
  await page.goto(origin);
  await page.waitForFunction(() => "__tessorkIpc" in window);
  await fetch(`${origin}/test/dialog-answers`, { method: "POST", body: JSON.stringify([repo]) });
  await page.getByRole("button", { name: "Open a repository…" }).click();
  await page.getByRole("button", { name: /Working Tree/ }).first().click();
  await page.getByTestId("working-tree").waitFor();
  await page.locator('[data-path="lock.txt"] button.main').first().waitFor();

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
    return { fromClick: t1 - t0, afterAnswer: t1 - window.__answers.workdir_file_diff, drawn: document.querySelectorAll('[data-testid="diff-view"] .line').length };
  });
  console.log(JSON.stringify({ figure: "open", changedLines: 2 * lines, drawnLines: open.drawn, fromClickMs: round(open.fromClick), afterAnswerMs: round(open.afterAnswer), targetAfterAnswerMs: 300 }));

  await browser.startTracing(page, { categories: ["devtools.timeline", "disabled-by-default-devtools.timeline"] });
  await page.evaluate(async (n) => {
    const el = document.querySelector('[data-testid="diff-view"] .area');
    const max = el.scrollHeight - el.clientHeight;
    for (let k = 1; k <= n; k++) {
      el.scrollTop = Math.round((max * k) / n);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    }
  }, steps);
  const trace = JSON.parse((await browser.stopTracing()).toString("utf8"));
  const tasks = longestTasks(trace.traceEvents ?? trace);
  console.log(JSON.stringify({ figure: "scroll", steps, worstTaskMs: round(tasks.worst), tasksOver50Ms: tasks.over50, targetWorstTaskMs: 50, loadAverage: loadavg()[0] }));
} finally {
  await browser.close();
  child.kill("SIGTERM");
  rmSync(root, { recursive: true, force: true });
}

/** The page's main-thread tasks: the longest, and how many ran past 50 ms. */
function longestTasks(events) {
  const main = new Set(events.filter((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`));
  const tasks = events.filter((e) => main.has(`${e.pid}:${e.tid}`) && e.ph === "X" && e.name === "RunTask").map((e) => e.dur / 1000);
  return { worst: Math.max(0, ...tasks), over50: tasks.filter((t) => t > 50).length };
}

function round(v) {
  return Math.round(v * 10) / 10;
}
