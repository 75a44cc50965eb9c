// What the user waits for on the page, on a large repository, in Debian's Chromium over the
// test transport. Prints one JSON line per figure, each timed from the click or the key:
//   open            the open click to the first graph rows painted; to the sidebar filled; the
//                   longest main-thread task meanwhile, and the longest from the first rows to
//                   the sidebar filled, each with what its time went to; reference rows in the
//                   document; `git for-each-ref`'s time for the same references beside
//   palette         Ctrl+K to the palette painted with its rows; the commands it lists
//   palette-filter  each key typed into the palette to the next frame painted; the longest task;
//                   each key's main-thread work (the CPU time of its tasks, from its keydown's
//                   task to the next key's), which a busy machine does not inflate as it does
//                   the time to the frame, and that work by kind (script, style, layout, paint,
//                   layerizing, commit, garbage collection) with the layout objects laid out
//   search          a text typed into the history search at a steady pace: the searches asked,
//                   the last key to the matches shown, and `git log --all -i --grep` beside
//   refresh         F5 on the opened repository, with a click on a graph row every 50 ms
//                   meanwhile: F5 to the refresh's last answer, the longest main-thread task from
//                   F5 until all is quiet again and what its time went to, each click's time from
//                   the click to the frame that shows its row selected (the worst and the
//                   median of those clicked during the refresh), and the refreshes it caused
//                   (its reference listings); `git for-each-ref`'s time beside
//   staging         one hunk, one line and one file staged in a small repository of its own:
//                   the commands called from the click until all is quiet again (the watcher's
//                   later event included), and whether the graph was built again; a folder of
//                   338 new files staged by its folder button against Stage All, from the click
//                   to the status read back after it, and `git add` of the folder beside
//
// usage: TESSORK_TESTSERVER=build/app/tessork-testserver node web/bench/page-bench.mjs REPO
//          [--page DIR] [--only open,refresh,palette,search,staging]
//   --page DIR serves another build of the page (a web/dist folder), to compare with it.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { mainTasks, percentile, round, start } from "./harness.mjs";

const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  if (at < 0) return null;
  const [, value] = args.splice(at, 2);
  return value;
};
const pageDir = option("--page");
const only = new Set((option("--only") ?? "open,refresh,palette,search,staging").split(","));
// What a refresh reads (the clicks meanwhile read a commit's details too).
const REFRESH_READS = ["open_repo", "list_refs", "build_graph", "stashes", "list_submodules", "list_worktrees", "identity", "list_remotes", "credential_mode", "bisect_status"];

const repo = args[0];
if (!repo) {
  console.error("usage: TESSORK_TESTSERVER=… page-bench.mjs REPO [--page DIR] [--only open,refresh,palette,search,staging]");
  process.exit(2);
}

const bench = await start({ pageDir });
const print = (figure) => console.log(JSON.stringify({ ...figure, load: round(loadavg()[0]) }));
try {
  const page = await bench.newPage();
  await bench.dialogAnswers([repo]);
  await openFigure(page);
  if (only.has("refresh")) await refreshFigure(page);
  if (only.has("palette")) await paletteFigures(page);
  if (only.has("search")) await searchFigure(page);
  if (only.has("staging")) await stagingFigure();
  if (only.has("staging")) await folderFigure();
} finally {
  await bench.stop();
}

async function openFigure(page) {
  let result;
  const { tasks, events } = await tracedEvents(page, async () => {
    result = await page.evaluate(async () => {
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const until = (test) => new Promise((resolve) => {
        const check = () => (test() ? resolve() : requestAnimationFrame(check));
        check();
      });
      const button = [...document.querySelectorAll("button")].find((b) => b.textContent?.includes("Open a repository…"));
      const t0 = performance.now();
      button.click();
      await until(() => document.querySelector(".graph .row"));
      await frame();
      const rows = performance.now();
      // Marks in the trace: the tasks from here to the sidebar filled are the sidebar's.
      console.timeStamp("open:rows");
      const sidebar = () => document.querySelector('aside[aria-label="Sidebar"]');
      await until(() => sidebar()?.getAttribute("aria-busy") === "false" && sidebar().querySelector("[data-ref]"));
      await frame();
      const filled = performance.now();
      console.timeStamp("open:filled");
      const w = window;
      const order = w.__calls.filter((c) => c.at >= t0).map((c) => c.name);
      return {
        t0, rowsMs: rows - t0, sidebarMs: filled - t0,
        buildGraphAskedAfterMs: (w.__calls.find((c) => c.name === "build_graph" && c.at >= t0)?.at ?? NaN) - t0,
        buildGraphAnsweredAfterMs: w.__answers.build_graph - t0,
        refRowsInDocument: sidebar().querySelectorAll("[data-ref]").length,
        callsBeforeBuildGraph: order.slice(0, order.indexOf("build_graph")),
      };
    });
  });
  const refs = await page.evaluate(async (path) => (await window.__tessorkIpc.invoke("list_refs", { path })).length, repo);
  // git's listing of the same references with their upstreams' counts, beside the sidebar's.
  const t = process.hrtime.bigint();
  spawnSync("git", ["-C", repo, "for-each-ref", "--format=%(refname) %(objectname) %(upstream:short) %(upstream:track)"], { stdio: "ignore" });
  const gitForEachRefMs = Number(process.hrtime.bigint() - t) / 1e6;
  const during = tasks.filter((t) => t.ms > 0);
  const mark = (name) => events.find((e) => e.name === "TimeStamp" && e.args?.data?.message === name)?.ts ?? NaN;
  const [rowsAt, filledAt] = [mark("open:rows"), mark("open:filled")];
  // The tasks that overlap the time from the first rows painted to the sidebar filled.
  const filling = during.filter((t) => t.ts + t.ms * 1000 > rowsAt && t.ts < filledAt);
  const longest = (list) => list.reduce((a, t) => (t.ms > (a?.ms ?? -1) ? t : a), null);
  const longestAll = longest(during);
  const longestFilling = longest(filling);
  print({
    figure: "open", fromClickToRowsMs: round(result.rowsMs), fromClickToSidebarFilledMs: round(result.sidebarMs),
    buildGraphAskedAfterMs: round(result.buildGraphAskedAfterMs), buildGraphAnsweredAfterMs: round(result.buildGraphAnsweredAfterMs),
    callsBeforeBuildGraph: result.callsBeforeBuildGraph,
    longestTaskMs: round(longestAll?.ms ?? 0), tasksOver50Ms: during.filter((t) => t.ms > 50).length,
    longestTaskKind: taskKind(longestAll, events),
    // The page's own script in those tasks, apart from the browser's receiving, layout and paint.
    longestTaskScriptMs: round(Math.max(0, ...during.map((t) => t.scriptMs))), scriptOver50Ms: during.filter((t) => t.scriptMs > 50).length,
    // While the sidebar fills: from the first rows painted to the sidebar filled.
    sidebarLongestTaskMs: round(longestFilling?.ms ?? 0), sidebarTasksOver50Ms: filling.filter((t) => t.ms > 50).length,
    sidebarLongestTaskKind: taskKind(longestFilling, events),
    references: refs, refRowsInDocument: result.refRowsInDocument, gitForEachRefMs: round(gitForEachRefMs),
  });
}

async function refreshFigure(page) {
  // Quiet first: the opening's last reads and its sidebar are done.
  await page.waitForFunction(() => performance.now() - (window.__calls.at(-1)?.at ?? 0) > 1500, undefined, { timeout: 60_000, polling: 200 });
  // A row selected first: the details it opens are in place before the rows' places are read.
  await page.locator('.graph .row[data-index="1"]').click();
  await page.locator('.graph .row.selected[data-index="1"]').waitFor();
  await page.waitForTimeout(1000);
  const rows = await page.locator(".graph .row").evaluateAll((els) =>
    els.slice(2, 8).map((el) => {
      const box = el.getBoundingClientRect();
      return { index: el.dataset.index, x: box.left + Math.min(300, box.width / 2), y: box.top + box.height / 2 };
    }),
  );
  let result;
  const { tasks, events } = await tracedEvents(page, async () => {
    await page.evaluate(() => {
      const w = window;
      w.__clicks = [];
      // Each click: from the input's own time to the frame that shows its row selected.
      document.addEventListener("click", (e) => {
        const index = e.target?.closest?.(".graph .row")?.dataset.index;
        if (index === undefined) return;
        const click = { at: e.timeStamp, index, ms: NaN, superseded: false };
        w.__clicks.push(click);
        const check = () => {
          if (document.querySelector(`.graph .row.selected[data-index="${index}"]`)) requestAnimationFrame(() => (click.ms = performance.now() - click.at));
          else if (w.__clicks.at(-1) !== click) click.superseded = true;
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      }, { capture: true });
      w.__refreshAt = performance.now();
    });
    await page.keyboard.press("F5");
    const started = Date.now();
    for (let k = 0; Date.now() - started < 60_000; k++) {
      const row = rows[k % rows.length];
      await page.mouse.click(row.x, row.y);
      await new Promise((r) => setTimeout(r, 50));
      const quiet = await page.evaluate((reads) => {
        const since = window.__calls.filter((c) => c.at >= window.__refreshAt && reads.includes(c.name));
        const last = Math.max(0, ...since.map((c) => window.__answers[c.name] ?? 0));
        return since.some((c) => c.name === "build_graph") && performance.now() - last > 1000;
      }, REFRESH_READS);
      if (quiet) break;
    }
    await page.waitForFunction(() => window.__clicks.every((c) => c.superseded || !Number.isNaN(c.ms)), undefined, { timeout: 10_000 }).catch(() => {});
    result = await page.evaluate((reads) => {
      const w = window;
      const since = w.__calls.filter((c) => c.at >= w.__refreshAt && reads.includes(c.name));
      const end = Math.max(...since.map((c) => w.__answers[c.name] ?? 0));
      return { refreshMs: end - w.__refreshAt, end, at: w.__refreshAt, clicks: w.__clicks.filter((c) => !c.superseded), names: since.map((c) => c.name) };
    }, REFRESH_READS);
  });
  const during = result.clicks.filter((c) => c.at < result.end).map((c) => (Number.isNaN(c.ms) ? Infinity : c.ms));
  const busy = tasks.filter((t) => t.ms > 0);
  const longest = busy.reduce((a, t) => (t.ms > (a?.ms ?? -1) ? t : a), null);
  const t = process.hrtime.bigint();
  spawnSync("git", ["-C", repo, "for-each-ref", "--format=%(refname) %(objectname) %(upstream:short) %(upstream:track)"], { stdio: "ignore" });
  const gitForEachRefMs = Number(process.hrtime.bigint() - t) / 1e6;
  print({
    figure: "refresh", fromKeyToLastAnswerMs: round(result.refreshMs),
    longestTaskMs: round(longest?.ms ?? 0), tasksOver100Ms: busy.filter((t) => t.ms > 100).length, tasksOver50Ms: busy.filter((t) => t.ms > 50).length,
    longestTaskKind: taskKind(longest, events),
    clicksDuringRefresh: during.length, clicksUnanswered: during.filter((ms) => ms === Infinity).length, worstClickMs: round(Math.max(0, ...during)), medianClickMs: round(percentile(during, 0.5)),
    refreshes: result.names.filter((n) => n === "list_refs").length, refreshCalls: result.names.length, gitForEachRefMs: round(gitForEachRefMs),
  });
}

// What a task's time went to, in ms: the page's script (with the style and layout it forced,
// also given apart), the browser's style, layout and paint (with the compositing steps before
// it) after the script, and the rest (receiving an answer, the browser's own work).
function taskKind(task, events) {
  if (!task) return null;
  const KINDS = {
    UpdateLayoutTree: "style", Layout: "layout",
    PrePaint: "paint", Paint: "paint", Layerize: "paint", Commit: "paint", UpdateLayer: "paint", PaintImage: "paint",
  };
  const SCRIPT = new Set(["FunctionCall", "EventDispatch", "FireAnimationFrame", "TimerFire", "RunMicrotasks", "EvaluateScript", "V8.Execute", "v8.callFunction"]);
  const main = new Set(events.filter((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`));
  const end = task.ts + task.ms * 1000;
  const inTask = events.filter((e) => e.ph === "X" && e.ts >= task.ts && e.ts < end && main.has(`${e.pid}:${e.tid}`));
  const scripts = inTask.filter((e) => SCRIPT.has(e.name));
  const kind = { script: task.scriptMs, forcedLayout: 0, style: 0, layout: 0, paint: 0 };
  for (const e of inTask) {
    const k = KINDS[e.name];
    if (!k) continue;
    const forced = scripts.some((s) => e.ts >= s.ts && e.ts < s.ts + s.dur);
    if (forced) kind.forcedLayout += k === "paint" ? 0 : e.dur / 1000;
    else kind[k] += e.dur / 1000;
  }
  const other = Math.max(0, task.ms - kind.script - kind.style - kind.layout - kind.paint);
  return Object.fromEntries([...Object.entries(kind), ["other", other]].map(([k, v]) => [k, round(v)]));
}

async function paletteFigures(page) {
  const dialog = page.getByRole("dialog", { name: "Command Palette" });
  // Opened and closed once first: what is measured is a later opening, the usual one.
  for (let round_ = 0; round_ < 2; round_++) {
    await page.locator("body").click({ position: { x: 700, y: 5 } }).catch(() => {});
    const waiting = page.evaluate(() => new Promise((resolve) => {
      const check = () => {
        if (document.querySelector('[role="dialog"][aria-label="Command Palette"] [role="option"]')) {
          requestAnimationFrame(() => resolve(performance.now() - window.__keyAt));
        } else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    }));
    await page.keyboard.press("Control+k");
    const openMs = await waiting;
    const listed = await dialog.getByTestId("palette-count").textContent();
    const inDocument = await dialog.getByRole("option").count();
    if (round_ === 1) print({ figure: "palette", openMs: round(openMs), listed, optionsInDocument: inDocument });
    if (round_ === 0) await page.keyboard.press("Escape");
  }
  // Each key typed: from the key to the frame after the list changed.
  const perKey = [];
  const { tasks, events } = await tracedEvents(page, async () => {
    for (const key of "checkout t1") {
      // The listener is in place before the key is pressed.
      await page.evaluate(() => {
        const input = document.querySelector('[role="dialog"][aria-label="Command Palette"] input');
        window.__keyDone = new Promise((resolve) => {
          input.addEventListener("input", () => requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - window.__keyAt), 0)), { once: true });
        });
      });
      await page.keyboard.press(key === " " ? "Space" : key);
      perKey.push(await page.evaluate(() => window.__keyDone));
    }
  });
  const busy = tasks.filter((t) => t.ms > 0);
  const work = workPerKey(tasks, events);
  const kinds = kindsPerKey(events);
  print({
    figure: "palette-filter", keys: perKey.length, worstKeyMs: round(Math.max(...perKey)), medianKeyMs: round(percentile(perKey, 0.5)), perKeyMs: perKey.map(round),
    longestTaskMs: round(Math.max(0, ...busy.map((t) => t.ms))),
    worstKeyWorkMs: round(Math.max(...work)), medianKeyWorkMs: round(percentile(work, 0.5)), perKeyWorkMs: work.map(round),
    listed: await dialog.getByTestId("palette-count").textContent(),
  });
  print({ figure: "palette-filter-kinds", perKey: kinds });
  await page.keyboard.press("Escape");
}

// Like the harness's `traced`, also giving the trace's events (its keydowns, to tell the keys' work apart).
async function tracedEvents(page, run) {
  await bench.browser.startTracing(page, { categories: ["devtools.timeline", "disabled-by-default-devtools.timeline", "v8.execute"] });
  await run();
  const text = (await bench.browser.stopTracing()).toString("utf8");
  if (process.env.TESSORK_TRACE_DIR) writeFileSync(join(process.env.TESSORK_TRACE_DIR, `trace-${Date.now()}.json`), text);
  const trace = JSON.parse(text);
  const events = trace.traceEvents ?? trace;
  return { tasks: mainTasks(events), events };
}

/** The main thread's CPU time for each key: its tasks from the one holding its keydown to the next key's. */
function workPerKey(tasks, events) {
  const main = new Set(events.filter((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`));
  const downs = events.filter((e) => main.has(`${e.pid}:${e.tid}`) && e.name === "EventDispatch" && e.args?.data?.type === "keydown").map((e) => e.ts).sort((a, b) => a - b);
  const starts = downs.map((ts) => tasks.findLast((t) => t.ts <= ts)?.ts ?? ts);
  const work = starts.map(() => 0);
  for (const t of tasks) {
    const k = starts.findLastIndex((s) => s <= t.ts);
    if (k >= 0) work[k] += t.cpuMs;
  }
  return work;
}

// What each key's main-thread time went to, from its keydown to the next key's: the trace's own
// kinds of work, each counted where it is outermost (script inside script counts once; the
// page's script, not the browser's own handling of the events it runs in).
function kindsPerKey(events) {
  const KINDS = {
    script: ["FunctionCall", "FireAnimationFrame", "TimerFire", "RunMicrotasks", "V8.Execute", "v8.callFunction"],
    style: ["UpdateLayoutTree"], layout: ["Layout"], prePaint: ["PrePaint"], paint: ["Paint"], layerize: ["Layerize"], commit: ["Commit"],
    gc: ["MinorGC", "MajorGC"],
  };
  const main = new Set(events.filter((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`));
  const on = events.filter((e) => main.has(`${e.pid}:${e.tid}`) && e.ph === "X" && e.dur !== undefined).sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const downs = on.filter((e) => e.name === "EventDispatch" && e.args?.data?.type === "keydown").map((e) => e.ts);
  const kindOf = new Map(Object.entries(KINDS).flatMap(([kind, names]) => names.map((n) => [n, kind])));
  const out = downs.map(() => ({ ...Object.fromEntries(Object.keys(KINDS).map((k) => [k, 0])), layoutObjects: 0 }));
  // The open events of each kind: one inside another of its kind is already counted.
  const open = new Map();
  for (const e of on) {
    const kind = kindOf.get(e.name);
    if (!kind) continue;
    const k = downs.findLastIndex((d) => d <= e.ts);
    if (k < 0) continue;
    if ((open.get(kind) ?? -1) > e.ts) continue;
    open.set(kind, e.ts + e.dur);
    out[k][kind] += e.dur / 1000;
    if (e.name === "Layout") out[k].layoutObjects += e.args?.beginData?.dirtyObjects ?? 0;
  }
  return out.map((o) => Object.fromEntries(Object.entries(o).map(([k, v]) => [k, round(v)])));
}

async function searchFigure(page) {
  const text = "change 12345";
  const field = page.getByPlaceholder("Filter commits…");
  await field.click();
  await page.evaluate(() => (window.__calls = []));
  await field.pressSequentially(text, { delay: 90 });
  const lastKey = await page.evaluate(() => window.__keyAt);
  await page.getByTestId("match-count").waitFor({ timeout: 120_000 });
  const shownAfter = await page.evaluate((k) => performance.now() - k, lastKey);
  await page.waitForTimeout(1500);
  const calls = await page.evaluate(() => window.__calls.filter((c) => c.name === "search_commits").length);
  const t = process.hrtime.bigint();
  spawnSync("git", ["-C", repo, "log", "--all", "-i", `--grep=${text}`, "--format=%H"], { stdio: "ignore" });
  const gitMs = Number(process.hrtime.bigint() - t) / 1e6;
  print({
    figure: "search", text, keys: text.length, keyIntervalMs: 90, searchesAsked: calls,
    lastKeyToMatchesShownMs: round(shownAfter), matches: await page.getByTestId("match-count").textContent(), gitLogGrepMs: round(gitMs),
  });
}

async function folderFigure() {
  const dir = mkdtempSync(join(tmpdir(), "tessork-folder-"));
  const files = 338;
  try {
    const git = (...a) => execFileSync("git", ["-C", dir, ...a], { env: { ...process.env, HOME: bench.home } });
    git("init", "-q", "-b", "main");
    writeFileSync(join(dir, "top.txt"), "top\n");
    git("add", ".");
    git("commit", "-q", "-m", "one");
    mkdirSync(join(dir, "many"));
    for (let i = 0; i < files; i++) writeFileSync(join(dir, "many", `f${i}.txt`), `file ${i}\n`);

    const page = await bench.newPage();
    await bench.dialogAnswers([dir]);
    await page.getByRole("tab").first().waitFor();
    await page.keyboard.press("Control+o");
    await page.getByRole("tab", { name: /tessork-folder-/ }).waitFor();
    await page.getByRole("button", { name: /Working Tree/ }).first().click();
    const changes = page.getByRole("list", { name: "Changed files" });
    await changes.getByRole("button", { name: "Stage all files in folder many", exact: true }).waitFor({ state: "attached" });
    await page.waitForTimeout(1500);
    const quiet = () =>
      page.waitForFunction(() => {
        const c = window.__calls;
        return c.length > 0 && performance.now() - c[c.length - 1].at > 2000;
      }, undefined, { timeout: 120_000, polling: 100 });
    /** From the click to the status read back after the staging answered. */
    const timed = async (click) => {
      const t0 = await page.evaluate(() => {
        window.__calls = [];
        window.__answers = {};
        return performance.now();
      });
      await click();
      await quiet();
      return page.evaluate((t) => ({ ms: window.__answers.status - t, calls: window.__calls.length }), t0);
    };
    const folder = await timed(() => changes.getByRole("button", { name: "Stage all files in folder many", exact: true }).click({ force: true }));
    git("reset", "-q");
    // The watcher's report of that reset and the refresh it brings are over before the next click.
    await page.waitForTimeout(1500);
    await quiet();
    const all = await timed(() => page.getByRole("button", { name: "Stage All", exact: true }).click());
    git("reset", "-q");
    const t = process.hrtime.bigint();
    git("add", "--", "many");
    const gitMs = Number(process.hrtime.bigint() - t) / 1e6;
    await page.close();
    print({
      figure: "staging-folder", files, folderMs: round(folder.ms), folderCalls: folder.calls, stageAllMs: round(all.ms), stageAllCalls: all.calls,
      gitAddMs: round(gitMs),
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

async function stagingFigure() {
  const dir = mkdtempSync(join(tmpdir(), "tessork-stage-"));
  try {
    const git = (...a) => execFileSync("git", ["-C", dir, ...a], { env: { ...process.env, HOME: bench.home } });
    git("init", "-q", "-b", "main");
    const lines = Array.from({ length: 40 }, (_, i) => `l${i + 1}`);
    writeFileSync(join(dir, "f.txt"), lines.join("\n") + "\n");
    writeFileSync(join(dir, "g.txt"), "g\n");
    git("add", ".");
    git("commit", "-q", "-m", "one");
    const changed = [...lines];
    changed[1] = "two";
    changed[19] = "twenty";
    changed[20] = "twenty-one";
    writeFileSync(join(dir, "f.txt"), changed.join("\n") + "\n");
    writeFileSync(join(dir, "g.txt"), "g changed\n");

    const page = await bench.newPage();
    await bench.dialogAnswers([dir]);
    // The page opens the last repository again as it starts; Ctrl+O then opens this one.
    await page.getByRole("tab").first().waitFor();
    await page.keyboard.press("Control+o");
    await page.getByRole("tab", { name: /tessork-stage-/ }).waitFor();
    await page.getByRole("button", { name: /Working Tree/ }).first().click();
    const changes = page.getByRole("list", { name: "Changed files" });
    await changes.locator('[data-path="f.txt"] button.main').click();
    const hunk = (n) => page.getByTestId("diff-view").locator(".hunk-header").nth(n - 1);
    await hunk(2).waitFor();
    await page.waitForTimeout(1500);

    const actions = [
      { action: "hunk", run: () => hunk(1).getByRole("button", { name: "Stage hunk" }).click() },
      {
        action: "line",
        run: async () => {
          await page.getByTestId("diff-view").locator(".line.addition").filter({ hasText: /twenty-one$/ }).click();
          await page.evaluate(() => (window.__calls = []));
          await hunk(1).getByRole("button", { name: "Stage 1 line" }).click();
        },
      },
      { action: "file", run: () => changes.getByRole("button", { name: "Stage file g.txt" }).click({ force: true }) },
    ];
    for (const { action, run } of actions) {
      await page.evaluate(() => (window.__calls = []));
      await run();
      // Quiet: nothing called for longer than the watcher's window and the refresh after it.
      await page.waitForFunction(() => {
        const c = window.__calls;
        return c.length > 0 && performance.now() - c[c.length - 1].at > 2000;
      }, undefined, { timeout: 30_000, polling: 100 });
      const calls = await page.evaluate(() => window.__calls.map((c) => c.name));
      print({ figure: "staging", action, calls: calls.length, graphBuilds: calls.filter((n) => n === "build_graph").length, lockQueries: calls.filter((n) => n === "lfs_list_locks").length, names: calls });
    }
    await page.close();
    const lfs = join(dir, ".git", "lfs");
    print({ figure: "staging-writes", lfsFolderMade: spawnSync("test", ["-e", lfs]).status === 0 });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
