// From the launch to the saved tab's first graph rows on screen, in the real window: the program
// starts with one saved tab (REPO, opened at start as a user's last session is) and each phase
// is timed from the moment the process was started:
//   web_process_s     its web process is there (a child named WebKitWebProcess)
//   window_mapped_s   its window is mapped (the X server's own notice)
//   page_loaded_s     the page's document has loaded (its navigation timing)
//   first_paint_s     the page's first contentful paint
//   startup_calls_s   the page asks the backend for its settings and saved tabs
//   first_rows_s      the graph's first rows are painted (the page's own mark, see main.ts)
// beside `git log --graph --all --oneline | head -50` in the same round (to its 50th line).
// One JSON line per round, with the load average.
//
//   dbus-run-session -- xvfb-run -a node tests/shell/window_launch.mjs \
//     PATH/TO/tessork REPO [--rounds N]
// The program opens a copy of REPO made of hard links (REPO itself is never written). It needs a
// build whose inspector can open (-DTESSORK_WEB_INSPECTOR=ON); the page's times are read
// through it once the rows are there, so the inspector itself is not on the path it times.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { basename, join } from "node:path";
import { Inspector, scaled, sleep, startProgram, until } from "./window_program.mjs";

const args = process.argv.slice(2);
const at = args.indexOf("--rounds");
const rounds = at < 0 ? 1 : Number(args.splice(at, 2)[1]);
const [program, source] = args;
if (!program || !source) {
  console.error("usage: window_launch.mjs PATH/TO/tessork REPO [--rounds N]");
  process.exit(2);
}

const seconds = (ms) => (ms === null ? null : Math.round(ms) / 1000);
const root = mkdtempSync(join(tmpdir(), "tessork-window-launch-"));
let child = null;
let xev = null;
process.on("exit", () => {
  for (const c of [child, xev]) if (c && c.exitCode === null && c.signalCode === null) c.kill("SIGTERM");
  rmSync(root, { recursive: true, force: true });
});
for (const sig of ["SIGINT", "SIGTERM"]) process.on(sig, () => process.exit(1));

const repo = join(root, basename(realpathSync(source)));
execFileSync("cp", ["-al", realpathSync(source), repo]);
const home = join(root, "home");
mkdirSync(home, { recursive: true });

/** Milliseconds until git's 50th line of `log --graph --all --oneline`, as `| head -50` waits. */
function gitFirstLines(lines = 50) {
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    const git = spawn("git", ["log", "--graph", "--all", "--oneline"], { cwd: repo, stdio: ["ignore", "pipe", "ignore"] });
    let seen = 0;
    let done = false;
    git.stdout.on("data", (d) => {
      if (done) return;
      for (const byte of d) if (byte === 10) seen++;
      if (seen >= lines) {
        done = true;
        resolve(performance.now() - t0);
        git.kill("SIGTERM");
      }
    });
    git.on("exit", () => (done ? null : seen > 0 ? resolve(performance.now() - t0) : reject(new Error("git log printed nothing"))));
  });
}

/** Whether one of `pid`'s children runs WebKit's web process (its name cut to 15 characters). */
function webProcessChild(pid) {
  try {
    const children = readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean);
    return children.some((c) => {
      try {
        return readFileSync(`/proc/${c}/comm`, "utf8").startsWith("WebKitWebProces");
      } catch {
        return false;
      }
    });
  } catch {
    return false;
  }
}

// The X server reports each top-level window's creation (with its size) and mapping: the
// program's window is the first large one mapped. Its web process maps small windows of its own.
function watchMaps() {
  const big = new Set();
  const watcher = { mappedAt: null };
  xev = spawn("xev", ["-root", "-event", "substructure"], { stdio: ["ignore", "pipe", "ignore"] });
  let text = "";
  xev.stdout.on("data", (d) => {
    text += d;
    for (let nl = text.indexOf("\n\n"); nl >= 0; nl = text.indexOf("\n\n")) {
      const event = text.slice(0, nl);
      text = text.slice(nl + 2);
      const window = /window (0x[0-9a-f]+)/.exec(event)?.[1];
      const size = /width (\d+), height (\d+)/.exec(event);
      if (event.startsWith("CreateNotify") && size && Number(size[1]) > 200 && Number(size[2]) > 200) big.add(window);
      if (event.startsWith("MapNotify") && big.has(window) && watcher.mappedAt === null) watcher.mappedAt = Date.now();
    }
  });
  return watcher;
}

for (let r = 1; r <= rounds; r++) {
  const maps = watchMaps();
  await sleep(200);
  const settings = JSON.stringify({ autoOpenLast: true, autoFetch: false, autoCheckUpdates: false });
  const tabs = JSON.stringify({ tabs: [repo], active: repo });
  let startedAt = 0;
  let webProcessAt = null;
  let poll = null;
  const started = await startProgram({
    program,
    root,
    home,
    files: { "settings.json": settings, "tabs.json": tabs },
    onSpawn: (c) => {
      startedAt = Date.now();
      clearInterval(poll);
      webProcessAt = null;
      poll = setInterval(() => {
        if (webProcessAt === null && webProcessChild(c.pid)) webProcessAt = Date.now();
      }, 5);
    },
  });
  child = started.child;
  const inspector = new Inspector(started.url);
  await inspector.open();
  const marks = await until(
    "the saved tab's rows to be painted",
    () =>
      inspector.evaluate(
        `(() => {
          const mark = (name) => performance.getEntriesByName(name, "mark")[0]?.startTime ?? null;
          const rows = mark("tessork:first-rows");
          if (rows === null) return null;
          const nav = performance.getEntriesByType("navigation")[0];
          const paint = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint");
          return { origin: performance.timeOrigin, loaded: nav ? nav.loadEventEnd : null, paint: paint?.startTime ?? null,
            startup: mark("tessork:startup"), rows };
        })()`,
      ),
    scaled(120000),
    () => `\n${started.log()}`,
  ).finally(() => clearInterval(poll));
  // The page's times are from its own time origin, on the same clock as this process's.
  const fromStart = (t) => (t === null || t === undefined ? null : marks.origin + t - startedAt);
  const figure = {
    bench: "window_launch",
    round: r,
    repo: basename(repo),
    web_process_s: seconds(webProcessAt === null ? null : webProcessAt - startedAt),
    window_mapped_s: seconds(maps.mappedAt === null ? null : maps.mappedAt - startedAt),
    page_loaded_s: seconds(fromStart(marks.loaded)),
    first_paint_s: seconds(fromStart(marks.paint)),
    startup_calls_s: seconds(fromStart(marks.startup)),
    first_rows_s: seconds(fromStart(marks.rows)),
  };
  child.kill("SIGTERM");
  await new Promise((resolve) => child.once("exit", resolve));
  child = null;
  xev.kill("SIGTERM");
  xev = null;
  figure.git_first_50_lines_s = seconds(await gitFirstLines());
  figure.load = Math.round(loadavg()[0] * 10) / 10;
  console.log(JSON.stringify(figure));
}
process.exit(0);
