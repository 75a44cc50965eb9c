// A repository opened the way users open one, in the real window: File › Open Repository… by
// real clicks, GTK's folder chooser answered by keys (Ctrl+L, the path typed, Enter) and then by
// a click on Open, and the Working Tree view of a working tree with hundreds of changes clicked
// open. The page must show the repository and its changes, the program must stay up, and GTK
// must log no warning or critical meanwhile.
//
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node window_chooser.mjs PATH/TO/tessork
//
// --repo PATH drives a repository of one's own (a copy of a large project with its files
// changed) instead of the generated one; --rounds N repeats the openings and views N times.
// scripts/asan-window --chooser runs it against a build with AddressSanitizer.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, unlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Inspector, clickAt, geometry, programWindow, scaled, sleep, startProgram, until as untilDone, xdo } from "./window_program.mjs";

const argv = process.argv.slice(2);
const option = (name) => {
  const i = argv.indexOf(`--${name}`);
  return i >= 0 ? argv[i + 1] : undefined;
};
const program = argv.find((a, i) => !a.startsWith("--") && !argv[i - 1]?.startsWith("--"));
if (!program) {
  console.error("usage: window_chooser.mjs PATH/TO/tessork [--repo PATH] [--rounds N] [--start-s S]");
  process.exit(2);
}
const rounds = Number(option("rounds") ?? 1);

const root = mkdtempSync(join(tmpdir(), "tessork-chooser-"));
let child = null;
let done = false;
process.on("exit", () => {
  if (child && child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  rmSync(root, { recursive: true, force: true });
});
for (const sig of ["SIGINT", "SIGTERM"]) process.on(sig, () => process.exit(1));
const home = join(root, "home");
mkdirSync(home, { recursive: true });
const env = { ...process.env, HOME: home, GIT_CONFIG_NOSYSTEM: "1", GIT_AUTHOR_NAME: "T", GIT_AUTHOR_EMAIL: "t@example.com", GIT_COMMITTER_NAME: "T", GIT_COMMITTER_EMAIL: "t@example.com" };
const git = (cwd, ...args) => execFileSync("git", args, { cwd, env, stdio: ["ignore", "pipe", "pipe"] }).toString();

// The generated repository: 400 files in 40 folders, then 320 of them changed, 10 deleted and 8
// new ones, the 338 changes of the working tree the fault was seen on.
const repo = option("repo") ?? join(root, "changed");
if (!option("repo")) {
  git(root, "init", "-q", "-b", "main", repo);
  for (let i = 0; i < 400; i++) {
    mkdirSync(join(repo, `dir${i % 40}`), { recursive: true });
    writeFileSync(join(repo, `dir${i % 40}`, `file${i}.c`), `int f${i}(void) { return ${i}; }\n`);
  }
  git(repo, "add", "-A");
  git(repo, "commit", "-q", "-m", "files");
  for (let i = 0; i < 320; i++) writeFileSync(join(repo, `dir${i % 40}`, `file${i}.c`), `int f${i}(void) { return ${i + 1}; }\n`);
  for (let i = 320; i < 330; i++) unlinkSync(join(repo, `dir${i % 40}`, `file${i}.c`));
  for (let i = 0; i < 8; i++) writeFileSync(join(repo, `new${i}.txt`), `new ${i}\n`);
}
const changes = git(repo, "status", "--porcelain").trim().split("\n").filter(Boolean).length;
console.log(JSON.stringify({ repo, changes }));

const started = await startProgram({
  program, root, home,
  startSeconds: Number(option("start-s") ?? scaled(60)),
  onExit: (code, signal, output) => {
    if (!done) {
      console.error(`FAIL: the program ended (status ${code}, signal ${signal})\n${output.slice(-100000)}`);
      process.exit(1);
    }
  },
});
child = started.child;
const inspector = new Inspector(started.url);
await inspector.open();
if (!(await inspector.frameShown())) throw new Error(`the page never showed its frame\n${started.log()}`);
const page = (expr) => inspector.evaluate(expr);

// A wait that fails with the end of what the program printed, where GTK says what went wrong.
const until = (what, test, ms) => untilDone(what, test, ms, () => `\n${started.log().slice(-20000)}`);
const visibleWindows = () => {
  try {
    return xdo("search", "--onlyvisible", "--pid", String(child.pid)).trim().split("\n").filter(Boolean);
  } catch {
    return [];
  }
};

const win = await programWindow(child, inspector);

// GTK's complaints are counted from here: what the program printed before is not the question.
const complaintsFrom = started.log().length;
const complaints = () =>
  started.log().slice(complaintsFrom).split("\n").filter((l) => /(Gtk|Gdk|GLib-GObject|GLib)-(CRITICAL|WARNING)/.test(l));

/// File › Open Repository…: the menu's title, then its first item, clicked; gives the chooser.
async function openChooser() {
  const before = new Set(visibleWindows());
  // The menu's title, in the menu bar above the page.
  const place = win.geometry();
  await clickAt(place.x + 18, place.y + Math.floor(win.frame.height / 2), 150);
  const menu = await until("the File menu", async () => visibleWindows().find((w) => !before.has(w)), scaled(10000));
  const m = geometry(menu);
  await clickAt(m.x + 40, m.y + 15, 150);
  const id = await until("the folder chooser", async () => {
    try {
      return xdo("search", "--onlyvisible", "--name", "^Open a git repository$").trim().split("\n")[0];
    } catch {
      return null;
    }
  });
  const g = geometry(id);
  await sleep(300);
  return { id, ...g };
}

/// Keys pressed as a person presses them: held a moment, and the next one after a moment.
const keys = async (...names) => {
  for (const name of names) {
    xdo("keydown", name);
    await sleep(40);
    xdo("keyup", name);
    await sleep(40);
  }
};
async function typeLocation(chooser) {
  xdo("mousemove", "--sync", String(chooser.x + Math.floor(chooser.width / 2)), String(chooser.y + Math.floor(chooser.height / 2)));
  await keys("ctrl+l");
  await sleep(200);
  xdo("type", "--delay", "40", repo);
  await sleep(400);
}
const answers = {
  // The path typed into the location field, and Enter.
  typed: async (chooser) => {
    await typeLocation(chooser);
    await keys("Return");
  },
  // The path typed, and a click on Open (at the dialog's lower right corner).
  click: async (chooser) => {
    await typeLocation(chooser);
    await clickAt(chooser.x + chooser.width - 45, chooser.y + chooser.height - 24, 150);
  },
};

const repoShown = () =>
  until("the repository in the page", () => page(`(() => {
    const b = [...document.querySelectorAll('button[title^="Working Tree View"]')].find((e) => e.offsetParent !== null);
    return b && b.textContent.includes("Working Tree") ? true : null;
  })()`));

/// A click on the sidebar's Working Tree, after a hover (its tooltip shows), then the view with
/// every change.
async function openWorkingTree() {
  const at = await page(`(() => {
    const b = [...document.querySelectorAll('button[title^="Working Tree View"]')].filter((e) => e.offsetParent !== null).pop();
    const r = b.getBoundingClientRect();
    return [Math.round(r.left + 30), Math.round(r.top + r.height / 2)];
  })()`);
  await win.click(at, 1200);
  await until(`the working tree with ${changes} changes`, () =>
    page(`(() => { const v = document.querySelector('[data-testid="working-tree"]'); return v && v.innerText.includes("${changes}") ? true : null; })()`));
  // Back to the history, so that the next round clicks the Working Tree again.
  await page(`(() => { [...document.querySelectorAll('button')].find((e) => e.offsetParent !== null && e.textContent.trim() === "Standard")?.click(); return null; })()`);
  await sleep(500);
}

let failed = false;
const t0 = Date.now();
for (let round = 0; round < rounds; round++) {
  for (const [name, answer] of Object.entries(answers)) {
    const chooser = await openChooser();
    await answer(chooser);
    await until("the chooser to close", async () => {
      try {
        xdo("search", "--onlyvisible", "--name", "^Open a git repository$");
        return null;
      } catch {
        return true;
      }
    }, scaled(15000));
    await repoShown();
    await openWorkingTree();
    const seen = complaints();
    console.log(JSON.stringify({ round, answer: name, seconds: (Date.now() - t0) / 1000, complaints: seen.length }));
    if (seen.length) {
      failed = true;
      console.error(`FAIL: GTK complained while the chooser was answered (${name}):\n  ${seen.slice(0, 10).join("\n  ")}`);
    }
  }
}
if (child.exitCode !== null || child.signalCode !== null) failed = true;
done = true;
child.kill("SIGTERM");
await new Promise((r) => child.once("exit", r));
console.log(failed ? "0 passed, 1 failed" : "1 passed, 0 failed");
process.exit(failed ? 1 : 0);
