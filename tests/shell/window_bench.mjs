// What the user waits for in the real window, on a large repository: the same figures as the
// page's browser benchmark (web/bench/page-bench.mjs), taken in the program's own web view
// through its inspector. One JSON line per figure, each timed in the page from the click or
// the key (the page's own keydown, as in the browser):
//   start           the program's start to the page's first paint and to its frame shown
//   open            a click on the repository in the welcome screen's recent list to the
//                   first graph rows painted, and to the sidebar filled; the longest gap
//                   between two frames meanwhile (the page's longest task, roughly)
//   refresh         F5 on the opened repository, with a graph row clicked every 50 ms for the
//                   next 3 s (a refresh of git's history takes 0.2 to 1.5 s): the longest gap between two frames (the
//                   longest task, roughly), each click's time from when it was due to the frame
//                   that shows its row selected (the worst and the median)
//   palette         Ctrl+K to the palette painted with its rows (a later opening, the usual
//                   one); the commands it lists; `git for-each-ref`'s time beside
//   memory          the peak proportional set size (PSS) of the program and every process
//                   below it (its web processes, and git while it runs one), sampled every 50 ms
//                   from its start through the opening, the refresh and 10 s idle after it, with
//                   when it came (seconds from the start, and the phase); beside it
//                   `git rev-list --all --topo-order --parents`'s, sampled the same way
//   palette-filter  each key typed into the palette to the next frame painted; with
//                   --timeline, what the web view did for each key (from its inspector's
//                   timeline: script, style, layout, paint and compositing, summed in ms)
//
//   dbus-run-session -- xvfb-run -a node tests/shell/window_bench.mjs \
//     PATH/TO/tessork REPO [--rounds N] [--timeline]
// The program opens a copy of REPO made of hard links (REPO itself is never written).
// It needs a build whose inspector can open (-DTESSORK_WEB_INSPECTOR=ON).
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { basename, join } from "node:path";
import { Inspector, sleep, startProgram } from "./window_program.mjs";

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  if (at < 0) return fallback;
  const [, value] = args.splice(at, 2);
  return value;
};
const rounds = Number(option("--rounds", 1));
const timeline = args.includes("--timeline");
if (timeline) args.splice(args.indexOf("--timeline"), 1);
const [program, source] = args;
if (!program || !source) {
  console.error("usage: window_bench.mjs PATH/TO/tessork REPO [--rounds N] [--timeline]");
  process.exit(2);
}

// The inspector with the timeline's records kept while it records.
class RecordingInspector extends Inspector {
  records = [];
  receive(msg) {
    if (msg.method === "Timeline.eventRecorded") this.records.push(msg.params.record);
    else super.receive(msg);
  }
}

// What the timeline recorded between each key's mark and the next (the page's console.timeStamp
// at its keydown): how many of each kind of record, each layout's root and each paint's area
// ([x, y, width, height]). This web view's remote inspector gives its records no times, so the
// times are the page's own (see the palette-filter figure).
function perKeyTimeline(records) {
  const flat = [];
  const walk = (r) => {
    flat.push(r);
    for (const c of r.children ?? []) walk(c);
  };
  for (const r of records) walk(r);
  const box = (q) => (Array.isArray(q) && q.length === 8 ? [q[0], q[1], q[2] - q[0], q[5] - q[1]] : q);
  const out = [];
  for (const r of flat) {
    if (r.type === "TimeStamp" && String(r.data?.message ?? "").startsWith("key ")) out.push({ counts: {}, layoutRoots: [], paints: [] });
    const key = out.at(-1);
    if (!key || r.type === "TimeStamp" || r.type === "RenderingFrame") continue;
    key.counts[r.type] = (key.counts[r.type] ?? 0) + 1;
    if (r.type === "Layout") key.layoutRoots.push(box(r.data?.root));
    if (r.type === "Paint") key.paints.push(box(r.data?.clip));
  }
  return out;
}

const round = (v) => Math.round(v * 10) / 10;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
const print = (figure) => console.log(JSON.stringify({ ...figure, load: round(loadavg()[0]) }));

const root = mkdtempSync(join(tmpdir(), "tessork-window-bench-"));
let child = null;
process.on("exit", () => {
  if (child && child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  rmSync(root, { recursive: true, force: true });
});
for (const sig of ["SIGINT", "SIGTERM"]) process.on(sig, () => process.exit(1));

// The program may write into the repository it opens (its index, say): it gets hard links,
// and git replaces a file it writes rather than writing into it.
const repo = join(root, basename(realpathSync(source)));
execFileSync("cp", ["-al", realpathSync(source), repo]);
const home = join(root, "home");
mkdirSync(home, { recursive: true });

const gitMs = (...gitArgs) => {
  const t = process.hrtime.bigint();
  execFileSync("git", gitArgs, { cwd: repo, stdio: ["ignore", "ignore", "inherit"], maxBuffer: 1 << 30 });
  return Number(process.hrtime.bigint() - t) / 1e6;
};

/**
 * The PSS in KiB of `pid` and every process below it (one that has gone counts nothing), and
 * by process name its anonymous, file-backed and shared-memory parts.
 */
function pssKiB(pid) {
  const kinds = {};
  let total = 0;
  const seen = new Set();
  const visit = (p, parentExe) => {
    if (seen.has(p)) return;
    seen.add(p);
    try {
      // A child still running the program's own executable is one being started (posix_spawn
      // shares the program's memory until it runs git): counted once, in the program.
      const exe = readlinkSync(`/proc/${p}/exe`);
      if (exe === parentExe) return;
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(rollup)?.[1] ?? 0);
      const name = readFileSync(`/proc/${p}/comm`, "utf8").trim();
      const kind = (kinds[name] ??= { pss: 0, anon: 0, file: 0, shmem: 0 });
      kind.pss += field("Pss");
      kind.anon += field("Pss_Anon");
      kind.file += field("Pss_File");
      kind.shmem += field("Pss_Shmem");
      total += field("Pss");
      for (const task of readdirSync(`/proc/${p}/task`))
        for (const c of readFileSync(`/proc/${p}/task/${task}/children`, "utf8").split(/\s+/)) if (c) visit(Number(c), exe);
    } catch {}
  };
  visit(pid, null);
  return { total, kinds };
}

/**
 * Samples pssKiB(pid) every 50 ms until stop(), which gives the peak in MiB, when it was
 * (seconds from the first sample), what made it up (MiB by process name) and the samples taken.
 */
function samplePss(pid) {
  let peak = { total: 0, kinds: {} };
  let samples = 0;
  let peakAt = 0;
  const from = Date.now();
  const take = () => {
    const now = pssKiB(pid);
    if (now.total > peak.total) {
      peak = now;
      peakAt = Date.now() - from;
    }
    samples++;
  };
  take();
  const timer = setInterval(take, 50);
  const mib = (kib) => round(kib / 1024);
  return {
    stop() {
      clearInterval(timer);
      take();
      const atPeak = Object.fromEntries(
        Object.entries(peak.kinds).map(([name, k]) => [name, { pss: mib(k.pss), anon: mib(k.anon), file: mib(k.file), shmem: mib(k.shmem) }]),
      );
      return { peakMiB: mib(peak.total), atS: peakAt / 1000, atPeak, samples };
    },
  };
}

/** `git rev-list --all --topo-order --parents` in the repository, its PSS sampled as the program's is. */
function gitRevListPss() {
  return new Promise((resolve, reject) => {
    const t = process.hrtime.bigint();
    const git = spawn("git", ["rev-list", "--all", "--topo-order", "--parents"], { cwd: repo, stdio: ["ignore", "ignore", "inherit"] });
    const sampler = samplePss(git.pid);
    git.on("error", reject);
    git.on("exit", (code) => {
      const { peakMiB, samples } = sampler.stop();
      if (code !== 0) reject(new Error(`git rev-list ended with ${code}`));
      else resolve({ peakMiB, samples, seconds: Number(process.hrtime.bigint() - t) / 1e9 });
    });
  });
}

// Runs in the page: when each key went down, and frames awaited.
const PAGE_HELPER = `(() => {
  if (window.__bench) return true;
  const b = window.__bench = { keyAt: 0 };
  window.addEventListener("keydown", () => (b.keyAt = performance.now()), { capture: true });
  b.frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  b.until = (test, what) => new Promise((resolve, reject) => {
    const end = performance.now() + 120000;
    const check = () => {
      if (test()) resolve();
      else if (performance.now() > end) reject(new Error("never seen: " + (what ?? String(test))));
      else requestAnimationFrame(check);
    };
    check();
  });
  // The longest gap between two frames while run() is busy: a long task shows as a long gap.
  b.gaps = async (run) => {
    let last = performance.now(), longest = 0, on = true;
    const tick = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      if (on) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    const result = await run();
    on = false;
    return { result, longestFrameGapMs: longest };
  };
  b.key = (key, ctrl) => {
    const target = document.activeElement ?? document.body;
    target.dispatchEvent(new KeyboardEvent("keydown", { key, ctrlKey: !!ctrl, bubbles: true, cancelable: true }));
  };
  return true;
})()`;

for (let r = 1; r <= rounds; r++) {
  const recent = JSON.stringify([{ path: repo, name: basename(repo), lastOpened: Math.floor(Date.now() / 1000), pinned: false }]);
  const startedAt = Date.now();
  // The welcome screen lists the repository; nothing opens, fetches or looks for updates by itself.
  const settings = JSON.stringify({ autoOpenLast: false, autoFetch: false, autoCheckUpdates: false });
  // Sampled from the very start (again if the program has to start again on another port).
  let memory = null;
  const started = await startProgram({
    program, root, home, files: { "recent-repos.json": recent, "settings.json": settings },
    onSpawn: (c) => {
      memory?.stop();
      memory = samplePss(c.pid);
    },
  });
  child = started.child;
  const inspector = new RecordingInspector(started.url);
  await inspector.open();
  if (!(await inspector.frameShown())) throw new Error(`the page never showed its frame\n${started.log()}`);
  const frameAt = Date.now();
  const paint = await inspector.evaluate(
    `(() => { const p = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint"); return p ? performance.timeOrigin + p.startTime : null; })()`,
  );
  print({ figure: "start", round: r, firstPaintMs: paint ? round(paint - startedAt) : null, frameShownByMs: frameAt - startedAt });
  await inspector.evaluate(PAGE_HELPER);

  // When each phase began, from the start, for telling in which one the memory peaked.
  const phases = [["start", 0], ["open", Date.now() - startedAt]];
  const open = await inspector.evaluate(`(async () => {
    const b = window.__bench;
    await b.until(() => document.querySelector('[data-testid="recent-entry"]'), "the recent list");
    const entry = document.querySelector('[data-testid="recent-entry"]');
    const t0 = performance.now();
    const { result, longestFrameGapMs } = await b.gaps(async () => {
      entry.click();
      await b.until(() => document.querySelector(".graph .row"), "graph rows");
      await b.frame();
      const rows = performance.now();
      const sidebar = () => document.querySelector('aside[aria-label="Sidebar"]');
      await b.until(() => sidebar()?.getAttribute("aria-busy") === "false" && sidebar().querySelector("[data-ref]"));
      await b.frame();
      return { rowsMs: rows - t0, sidebarMs: performance.now() - t0, refRowsInDocument: sidebar().querySelectorAll("[data-ref]").length };
    });
    return { ...result, longestFrameGapMs };
  })()`);
  print({
    figure: "open", round: r, fromClickToRowsMs: round(open.rowsMs), fromClickToSidebarFilledMs: round(open.sidebarMs),
    longestFrameGapMs: round(open.longestFrameGapMs), refRowsInDocument: open.refRowsInDocument,
  });

  // The refresh: a click is due every 50 ms; one that a busy page holds back counts from when
  // it was due, as a user's click waits from when it was made.
  phases.push(["refresh", Date.now() - startedAt]);
  const refresh = await inspector.evaluate(`(async () => {
    const b = window.__bench;
    await b.frame();
    const clicks = [];
    const t0 = performance.now();
    const { result, longestFrameGapMs } = await b.gaps(async () => {
      b.key("F5");
      let due = performance.now();
      for (let k = 0; performance.now() - t0 < 3000; k++) {
        const index = String(2 + (k % 6));
        document.querySelector('.graph .row[data-index="' + index + '"]')?.click();
        await b.until(() => document.querySelector('.graph .row.selected[data-index="' + index + '"]'), "the clicked row selected");
        await b.frame();
        clicks.push(performance.now() - due);
        due += 50;
        await new Promise((r) => setTimeout(r, Math.max(0, due - performance.now())));
      }
      return {};
    });
    return { ...result, longestFrameGapMs, clicks };
  })()`);
  const clicks = [...refresh.clicks].sort((a, b) => a - b);
  print({
    figure: "refresh", round: r, longestFrameGapMs: round(refresh.longestFrameGapMs),
    clicks: clicks.length, worstClickMs: round(clicks.at(-1) ?? 0), medianClickMs: round(clicks[Math.floor(clicks.length / 2)] ?? 0),
    gitForEachRefMs: round(gitMs("for-each-ref")),
  });

  phases.push(["idle", Date.now() - startedAt]);
  await sleep(10000);
  const peak = memory.stop();
  const peakIn = phases.findLast(([, at]) => at <= peak.atS * 1000)?.[0] ?? "start";
  const git = await gitRevListPss();
  print({
    figure: "memory", round: r, peakPssMiB: peak.peakMiB, peakAtS: peak.atS, peakIn, atPeakMiB: peak.atPeak, samples: peak.samples,
    gitRevListPeakPssMiB: git.peakMiB, gitRevListSamples: git.samples, gitRevListS: Math.round(git.seconds * 1000) / 1000,
  });

  // Opened and closed once first: what is measured is a later opening, the usual one.
  const PALETTE = `[role="dialog"][aria-label="Command Palette"]`;
  let palette = null;
  for (let i = 0; i < 2; i++) {
    palette = await inspector.evaluate(`(async () => {
      const b = window.__bench;
      await b.frame();
      b.key("k", true);
      await b.until(() => document.querySelector('${PALETTE} [role="option"]'));
      await b.frame();
      const openMs = performance.now() - b.keyAt;
      const dialog = document.querySelector('${PALETTE}');
      return { openMs, listed: dialog.querySelector('[data-testid="palette-count"]')?.textContent ?? null,
        optionsInDocument: dialog.querySelectorAll('[role="option"]').length };
    })()`);
    if (i === 0) {
      await inspector.evaluate(`(async () => {
        const b = window.__bench;
        b.key("Escape");
        await b.until(() => !document.querySelector('${PALETTE}'));
        await b.frame();
      })()`);
    }
  }
  print({ figure: "palette", round: r, openMs: round(palette.openMs), listed: palette.listed, optionsInDocument: palette.optionsInDocument, gitForEachRefMs: round(gitMs("for-each-ref")) });

  // Each key typed: the key goes down, the field takes the letter, and the frame after the
  // list changed is what the user sees. The letter goes in by the editing command a key press
  // runs (it fires the same "input" event): setting the focused field's value from script
  // instead makes this web view repaint the whole window on every key, which typing does not.
  if (timeline) {
    await inspector.send("Inspector.enable");
    await inspector.send("Inspector.initialized");
    await inspector.send("Timeline.enable");
    await inspector.send("Timeline.setInstruments", { instruments: ["Timeline"] });
    await inspector.send("Timeline.start", { maxCallStackDepth: 0 });
  }
  const perKey = await inspector.evaluate(`(async () => {
    const b = window.__bench;
    const input = document.querySelector('${PALETTE} input');
    const times = [], scripts = [], frames = [], own = [];
    for (const key of "checkout t1") {
      await b.frame();
      // The page's script is done once the microtasks queued by its input handling have run;
      // the frame starts at its animation frame callbacks, and is painted when they and the
      // rendering after them are over (a task queued from one runs after that).
      let frameAt = 0, ownFrameEnd = 0;
      const done = new Promise((resolve) => {
        input.addEventListener("input", () => setTimeout(() => (ownFrameEnd = performance.now()), 0), { once: true });
        input.addEventListener("input", () => requestAnimationFrame(() => {
          frameAt = performance.now();
          setTimeout(() => resolve(performance.now()), 0);
        }), { once: true });
      });
      ${timeline ? "console.timeStamp('key ' + times.length);" : ""}
      b.key(key);
      if (!document.execCommand("insertText", false, key)) throw new Error("the field took no text");
      const scripted = new Promise((resolve) => queueMicrotask(() => resolve(performance.now())));
      const [scriptEnd, end] = await Promise.all([scripted, done]);
      times.push(end - b.keyAt);
      scripts.push(scriptEnd - b.keyAt);
      frames.push(end - frameAt);
      own.push(ownFrameEnd - b.keyAt);
    }
    if (input.value !== "checkout t1") throw new Error("the field holds " + JSON.stringify(input.value));
    return { times, scripts, frames, own, listed: document.querySelector('${PALETTE} [data-testid="palette-count"]')?.textContent ?? null };
  })()`);
  // Each key's time apart: the key's own script (to its input handling's microtasks done) and
  // the frame (its animation frame callbacks, style, layout and paint).
  print({
    figure: "palette-filter", round: r, keys: perKey.times.length, worstKeyMs: round(Math.max(...perKey.times)),
    medianKeyMs: round(median(perKey.times)), perKeyMs: perKey.times.map(round), perKeyScriptMs: perKey.scripts.map(round),
    perKeyFrameMs: perKey.frames.map(round), perKeyOwnFrameMs: perKey.own.map(round), listed: perKey.listed,
  });
  if (timeline) {
    // The last key's records come in after its frame.
    await sleep(300);
    await inspector.send("Timeline.stop");
    if (process.env.TESSORK_TIMELINE_DUMP) (await import("node:fs")).writeFileSync(process.env.TESSORK_TIMELINE_DUMP, JSON.stringify(inspector.records));
    print({ figure: "palette-filter-timeline", round: r, perKey: perKeyTimeline(inspector.records) });
    inspector.records = [];
  }

  child.kill("SIGTERM");
  await new Promise((resolve) => child.once("exit", resolve));
  child = null;
}
process.exit(0);
