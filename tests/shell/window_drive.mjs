// The real program in its real window, used the way users use it: its page is driven through
// the web view's own inspector protocol, and every call goes through the window's bridge. Runs
// fetches, pulls and pushes against a local bare remote (with their progress events reaching
// the page), quick commit selections, stage/unstage round trips, and tabs opened and closed.
// The program must stay up, every call must be answered exactly once, and its memory must not
// keep growing.
//
//   dbus-run-session -- xvfb-run -a node window_drive.mjs PATH/TO/tessork
//
// Sizes can be scaled down for a quick look: --network N --selections N --staging N --tabs N.
// --phases look,network,selections,staging,tabs runs only the phases named (all by default): the
// test suite runs the network phase and the others as two tests side by side.
import { execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Inspector, scaled, sleep, startProgram as startWindow } from "./window_program.mjs";

const argv = process.argv.slice(2);
const program = argv.find((a, i) => !a.startsWith("--") && !/^\d+$/.test(a) && !["--wrap", "--phases"].includes(argv[i - 1]));
if (!program) {
  console.error("usage: window_drive.mjs PATH/TO/tessork [--network N] [--selections N] [--staging N] [--tabs N]");
  process.exit(2);
}
const option = (name, fallback) => {
  const i = argv.indexOf(`--${name}`);
  return i >= 0 ? Number(argv[i + 1]) : fallback;
};
const sizes = {
  network: option("network", 200),
  selections: option("selections", 1000),
  staging: option("staging", 100),
  tabs: option("tabs", 20),
};
// How much more the program may hold at the end than after the warm-up, in KiB. libgit2 1.5.1
// keeps the match data (about 20 KiB) of every failed regular-expression match, and its remote
// and upstream lookups test every configuration entry against patterns: the program reads
// those from the configuration itself, and what a network operation still calls of libgit2's
// is what is left to grow.
const growthAllowance = option("growth-kib", 150 * 1024);
const allPhases = ["look", "network", "selections", "staging", "tabs"];
const phases = argv.includes("--phases") ? argv[argv.indexOf("--phases") + 1].split(",") : allPhases;
for (const p of phases)
  if (!allPhases.includes(p)) {
    console.error(`unknown phase "${p}"; the phases: ${allPhases.join(",")}`);
    process.exit(2);
  }
// A pause between network operations, as a user pressing Fetch now and then leaves.
const pauseMs = option("pause-ms", 0);

const root = mkdtempSync(join(tmpdir(), "tessork-drive-"));
let child = null;
let failed = false;
const fail = (text) => {
  failed = true;
  console.error(`FAIL: ${text}`);
};
const cleanup = () => {
  if (child && child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  rmSync(root, { recursive: true, force: true });
};
process.on("exit", cleanup);
for (const sig of ["SIGINT", "SIGTERM"]) process.on(sig, () => process.exit(1));

// ---- repositories: a bare remote, the user's clone, and a second clone that others push from
const gitEnv = {
  ...process.env,
  // glibc's heap kept grown: git otherwise gives memory back and takes it again thousands of
  // times, and on virtual machines each round flushes every core's TLB (git 15 times slower).
  GLIBC_TUNABLES: "glibc.malloc.trim_threshold=268435456:glibc.malloc.top_pad=67108864",
  HOME: join(root, "home"),
  GIT_CONFIG_NOSYSTEM: "1",
  GIT_AUTHOR_NAME: "T",
  GIT_AUTHOR_EMAIL: "t@example.com",
  GIT_COMMITTER_NAME: "T",
  GIT_COMMITTER_EMAIL: "t@example.com",
};
mkdirSync(gitEnv.HOME, { recursive: true });
const git = (cwd, ...args) => execFileSync("git", args, { cwd, env: gitEnv, stdio: ["ignore", "pipe", "pipe"] }).toString();
const remote = join(root, "remote.git");
const work = join(root, "work");
const peer = join(root, "peer");
const second = join(root, "second");
git(root, "init", "-q", "--bare", "-b", "main", remote);
git(root, "init", "-q", "-b", "main", work);
git(work, "config", "user.name", "T");
git(work, "config", "user.email", "t@example.com");
for (let i = 0; i < 40; i++) {
  writeFileSync(join(work, `f${i % 5}.txt`), `line ${i}\n`.repeat(20 + i));
  git(work, "add", "-A");
  git(work, "commit", "-q", "-m", `commit ${i}`);
}
git(work, "remote", "add", "origin", remote);
git(work, "push", "-q", "-u", "origin", "main");
git(root, "clone", "-q", remote, peer);
git(root, "clone", "-q", remote, second);
// What someone else pushes before each fetch: a line of commits on a branch of their own, made
// at once (one process), each with a file of its own size.
{
  let stream = "";
  for (let i = 0; i <= sizes.network / 3 + 1; i++) {
    const text = `peer ${i}\n`.repeat(200 + i);
    stream += `commit refs/heads/side\ncommitter T <t@example.com> ${1700000000 + i} +0000\ndata 7\npeer ${i % 10}\n`;
    if (i === 0) stream += "from refs/heads/main^0\n";
    stream += `M 644 inline peer.txt\ndata ${Buffer.byteLength(text)}\n${text}\n`;
  }
  execFileSync("git", ["fast-import", "--quiet"], { cwd: peer, input: stream, env: gitEnv });
}
const peerLine = git(peer, "rev-list", "--reverse", "side").trim().split("\n");

// ---- the program, with throwaway user folders and its inspector on a free local port
const rssKiB = (pid) => {
  try {
    const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
};
const webProcesses = (pid) => {
  const out = [];
  const walk = (p) => {
    let kids = [];
    try {
      kids = readFileSync(`/proc/${p}/task/${p}/children`, "utf8").trim().split(/\s+/).filter(Boolean);
    } catch {}
    for (const k of kids) {
      out.push(Number(k));
      walk(k);
    }
  };
  walk(pid);
  return out;
};
const memory = () => {
  const web = webProcesses(child.pid).reduce((sum, p) => sum + rssKiB(p), 0);
  return { program: rssKiB(child.pid), web };
};

async function startProgram() {
  // The user's clone is the open tab the program restores, as after an earlier session.
  // --wrap "CMD|ARG|ARG" runs the program under a tool (a debugger, valgrind) for a closer look.
  const wrap = argv.includes("--wrap") ? argv[argv.indexOf("--wrap") + 1].split("|") : [];
  const started = await startWindow({
    program, root, home: gitEnv.HOME, wrap, startSeconds: option("start-s", scaled(60)),
    files: { "tabs.json": JSON.stringify({ tabs: [work], active: work }) },
    env: { GLIBC_TUNABLES: gitEnv.GLIBC_TUNABLES },
    onExit: (code, signal, output) => {
      if (!finished) {
        fail(`the program ended during the run (status ${code}, signal ${signal})`);
        console.error(output.slice(-100000));
        process.exit(1);
      }
    },
  });
  child = started.child;
  return started;
}

// The page's side: every call goes to the window's bridge and is counted as it is answered.
const PAGE_HELPER = `(() => {
  if (window.__drive) return true;
  const d = window.__drive = { sent: 0, answered: 0, twice: 0, failures: [], events: {} };
  window.addEventListener("tessork:event", (e) => {
    const name = e.detail && e.detail.event;
    d.events[name] = (d.events[name] || 0) + 1;
  });
  window.__call = (cmd, args) => {
    d.sent++;
    let settled = false;
    const settle = (v) => { if (settled) d.twice++; settled = true; d.answered++; return v; };
    return window.webkit.messageHandlers.tessork.postMessage({ cmd, args }).then(
      (raw) => {
        settle(raw);
        let v;
        try { v = typeof raw === "string" ? JSON.parse(raw) : raw; } catch { v = raw; }
        if (!v || typeof v !== "object" || typeof v.ok !== "boolean") d.failures.push(cmd + ": malformed answer " + JSON.stringify(v));
        else if (!v.ok) d.failures.push(cmd + ": " + v.error);
        return v && { ok: v.ok, error: v.error };
      },
      (e) => { settle(null); d.failures.push(cmd + ": rejected: " + e); return null; });
  };
  window.__many = async (calls, parallel) => {
    let next = 0;
    const worker = async () => { while (next < calls.length) { const [c, a] = calls[next++]; await window.__call(c, a); } };
    await Promise.all(Array.from({ length: parallel }, worker));
    return d.answered;
  };
  return true;
})()`;

let finished = false;
const started = Date.now();
const { url, log } = await startProgram();
const inspector = new Inspector(url);
await inspector.open();
// The page's frame is there once its module has run: its home tab is always drawn.
if (!(await inspector.frameShown())) throw new Error(`the page never showed its frame\n${log()}`);
await inspector.evaluate(PAGE_HELPER);
const call = async (cmd, args) => {
  const v = await inspector.evaluate(`window.__call(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);
  return v;
};
const many = (calls, parallel = 8) =>
  inspector.evaluate(`window.__many(${JSON.stringify(calls)}, ${parallel})`);
const status = () => inspector.evaluate(`window.__drive`);

const mustOpen = await call("open_repo", { path: work });
if (!mustOpen?.ok) fail(`open_repo: ${JSON.stringify(mustOpen)}`);
await call("watch_repo", { path: work });
await call("build_graph", { path: work });

// Each phase says what the program holds after it and how much that moved, so that a growth
// can be put down to the kind of work that made it.
const phase = async (kind, name, body) => {
  if (!phases.includes(kind)) return;
  const t = Date.now();
  const before = child ? memory().program : 0;
  await body();
  const after = memory().program;
  console.log(`${name}: ${((Date.now() - t) / 1000).toFixed(1)} s; program ${after} KiB (${after - before >= 0 ? "+" : ""}${after - before})`);
};

// The restored tab as the user first sees it in the window's own size: with a commit and its diff
// open, neither the graph nor the diff may need a horizontal scroll bar (their lines are short).
await phase("look", "the graph and a diff in the window", async () => {
  const look = await inspector.evaluate(`(async () => {
    const until = async (find) => {
      for (let i = 0; i < ${scaled(400)}; i++) { const el = find(); if (el) return el; await new Promise((r) => setTimeout(r, 50)); }
      return null;
    };
    const named = (text) => [...document.querySelectorAll("button, [role=treeitem], [role=option], li, span")]
      .find((el) => el.textContent.trim() === text && el.offsetParent !== null);
    const row = await until(() => document.querySelector('button.row[data-index="0"]'));
    if (!row) return { error: "no graph row was drawn" };
    row.click();
    const file = await until(() => named("f4.txt"));
    if (!file) return { error: "the commit's files were not shown" };
    file.click();
    if (!(await until(() => named("Split")))) return { error: "no diff was shown" };
    await new Promise((r) => setTimeout(r, 300));
    const wide = [...document.querySelectorAll("*")].filter((el) => {
      const s = getComputedStyle(el);
      return (s.overflowX === "auto" || s.overflowX === "scroll") && el.scrollWidth > el.clientWidth + 1;
    }).map((el) => {
      // Name the pane and what sticks out of it furthest, for whoever has to find why.
      const name = (e) => e.tagName.toLowerCase() + "." + [...e.classList].join(".");
      const edge = el.getBoundingClientRect().left + el.clientWidth;
      const out = [...el.querySelectorAll("*")].filter((e) => e.getBoundingClientRect().right > edge + 1)
        .sort((a, b) => b.getBoundingClientRect().right - a.getBoundingClientRect().right).slice(0, 3);
      return name(el) + " " + el.scrollWidth + ">" + el.clientWidth + " (" + out.map(name).join(", ") + ")";
    });
    return { width: innerWidth, height: innerHeight, wide };
  })()`);
  if (look.error) fail(look.error);
  else {
    console.log(`window ${look.width}x${look.height}; horizontally scrolling panes: ${look.wide.length}`);
    if (look.wide.length) fail(`panes that scroll sideways: ${look.wide.join(", ")}`);
  }
});

const atStart = memory();
console.log(`RSS at start: program ${atStart.program} KiB, web process ${atStart.web} KiB`);
let afterWarmUp = null;

// Fetches, pulls and pushes: someone else pushes to the remote before each fetch, and the user
// commits (through the program) before each push, so that both move objects.
const mustCall = async (cmd, args) => {
  const v = await call(cmd, args);
  if (!v?.ok) fail(`${cmd}: ${v?.error}`);
  return v;
};
await phase("network", `${sizes.network} fetches, pulls and pushes`, async () => {
  for (let i = 0; i < sizes.network; i++) {
    const kind = i % 3;
    if (kind === 0) {
      git(peer, "push", "-q", "origin", `${peerLine[i / 3]}:refs/heads/side`);
      await mustCall("fetch_remotes", { path: work });
    } else if (kind === 1) {
      await mustCall("pull", { path: work, mode: "ff-only" });
    } else {
      writeFileSync(join(work, "mine.txt"), `mine ${i}\n`.repeat(100 + i));
      await mustCall("stage_file", { path: work, file: "mine.txt" });
      await mustCall("create_commit", { path: work, message: `mine ${i}`, amend: false });
      await mustCall("push", { path: work });
    }
    if (i === Math.floor(sizes.network / 5)) afterWarmUp = memory();
    if (pauseMs) await sleep(pauseMs);
  }
});
if (phases.includes("network")) {
  const progress = (await status()).events["op-progress"] ?? 0;
  console.log(`progress events seen by the page: ${progress}`);
  if (sizes.network >= 3 && progress === 0) fail("no progress event reached the page");
}

await phase("selections", `${sizes.selections} quick commit selections`, async () => {
  const ids = git(work, "rev-list", "main").trim().split("\n");
  // The calls are made in the page from the ids: one short message to the inspector, whatever
  // their number.
  const select = (from, to) => inspector.evaluate(`(() => {
    const ids = ${JSON.stringify(ids)}, calls = [];
    for (let i = ${from}; i < ${to}; i++) {
      const id = ids[i % ids.length];
      calls.push(["commit_details", { path: ${JSON.stringify(work)}, id }]);
      if (i % 4 === 0) calls.push(["commit_files", { path: ${JSON.stringify(work)}, id }]);
    }
    return window.__many(calls, 6);
  })()`);
  // Without the network phase before it, the first fifth is the warm-up the growth is measured
  // from.
  const fifth = Math.floor(sizes.selections / 5);
  await select(0, fifth);
  if (!afterWarmUp) afterWarmUp = memory();
  await select(fifth, sizes.selections);
});

await phase("staging", `${sizes.staging} stage/unstage round trips`, async () => {
  for (let i = 0; i < sizes.staging; i++) {
    writeFileSync(join(work, "f1.txt"), `changed ${i}\n`.repeat(30));
    await many([["stage_file", { path: work, file: "f1.txt" }], ["status", { path: work }]], 1);
    await many([["unstage_file", { path: work, file: "f1.txt" }], ["status", { path: work }]], 1);
  }
  git(work, "checkout", "--", "f1.txt");
});

await phase("tabs", `${sizes.tabs} tabs opened and closed`, async () => {
  for (let i = 0; i < sizes.tabs; i++) {
    await many([["open_repo", { path: second }], ["watch_repo", { path: second }], ["build_graph", { path: second }],
      ["graph_page", { path: second, start: 0, count: 100 }],
      ["save_open_tabs", { tabs: { tabs: [work, second], active: second } }]], 1);
    await many([["unwatch_repo", { path: second }], ["save_open_tabs", { tabs: { tabs: [work], active: work } }]], 1);
  }
});

const end = await status();
const atEnd = memory();
finished = true;
console.log(`RSS at end: program ${atEnd.program} KiB, web process ${atEnd.web} KiB`);
console.log(`calls: ${end.sent} sent, ${end.answered} answered, ${end.twice} answered twice; events: ${JSON.stringify(end.events)}`);
if (end.sent !== end.answered) fail(`${end.sent - end.answered} calls were never answered`);
if (end.twice !== 0) fail(`${end.twice} calls were answered more than once`);
if (end.failures.length) {
  fail(`${end.failures.length} calls failed, the first ones:\n  ${end.failures.slice(0, 10).join("\n  ")}`);
}
if (afterWarmUp && atEnd.program - afterWarmUp.program > growthAllowance)
  fail(`the program grew by ${atEnd.program - afterWarmUp.program} KiB after the warm-up`);
if (child.exitCode !== null || child.signalCode !== null) fail("the program is not running at the end");
console.log(`total ${((Date.now() - started) / 1000).toFixed(1)} s`);
child.kill("SIGTERM");
await new Promise((r) => child.once("exit", r));
process.exit(failed ? 1 : 0);
