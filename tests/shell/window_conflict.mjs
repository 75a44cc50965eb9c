// The real window on a repository stopped in a merge conflict, at 1200×800 and 900×600, in the
// working tree's simple mode and then in its advanced one (more bars, a larger composer): with
// the activity log's drawer open, the working tree still shows the conflicted file's row, not
// covered by the drawer, the commit composer or the bars above.
//
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node \
//     window_conflict.mjs PATH/TO/tessork
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Inspector, programWindow, settled, startProgram, until } from "./window_program.mjs";

const [program] = process.argv.slice(2);
if (!program) {
  console.error("usage: window_conflict.mjs PATH/TO/tessork");
  process.exit(2);
}

const root = mkdtempSync(join(tmpdir(), "tessork-conflict-"));
let child = null;
process.on("exit", () => {
  if (child && child.exitCode === null) child.kill("SIGTERM");
  rmSync(root, { recursive: true, force: true });
});
const home = join(root, "home");
mkdirSync(home, { recursive: true });
writeFileSync(
  join(home, ".gitconfig"),
  "[user]\n\tname = T\n\temail = t@example.com\n",
);
const env = { ...process.env, HOME: home, GIT_CONFIG_NOSYSTEM: "1" };
const repo = join(root, "conflict");
const git = (...args) =>
  execFileSync("git", ["-C", repo, ...args], {
    env,
    encoding: "utf8",
    stdio: ["ignore", "pipe", "pipe"],
  });
mkdirSync(repo);
git("init", "-q", "-b", "main");
writeFileSync(join(repo, "c.txt"), "top\nA\nend\n");
git("add", "c.txt");
git("commit", "-qm", "start");
git("checkout", "-qb", "other");
writeFileSync(join(repo, "c.txt"), "top\nA-theirs\nend\n");
git("commit", "-qam", "theirs");
git("checkout", "-q", "main");
writeFileSync(join(repo, "c.txt"), "top\nA-ours\nend\n");
git("commit", "-qam", "ours");
try {
  git("merge", "-q", "other");
} catch {
  // The conflict is what the test needs.
}

let done = false;
const started = await startProgram({
  program,
  root,
  home,
  files: { "tabs.json": JSON.stringify({ tabs: [repo], active: repo }) },
  onExit: (code, signal) => {
    if (!done) {
      console.error(
        `FAIL: the program ended (status ${code}, signal ${signal})`,
      );
      process.exit(1);
    }
  },
});
child = started.child;
const inspector = new Inspector(started.url);
await inspector.open();
if (!(await inspector.frameShown()))
  throw new Error(`the page never showed its frame\n${started.log()}`);
const page = (expr) => inspector.evaluate(expr);
await until("the repository", () => page(`document.querySelector('[data-testid="repo-name"]') !== null`));
await page(`([...document.querySelectorAll("button")].find((b) => b.textContent.includes("Working Tree")).click(), null)`);
const ROW = `document.querySelector('[aria-label="Changed files"] [data-path="c.txt"]')`;
await until("the conflicted file's row", () => page(`${ROW} !== null`));

const win = await programWindow(child, inspector);

// What covers the row: nothing when the element drawn at its middle is the row's own. A row
// clipped away by its list, or laid under the drawer, shows something else there.
const rowSeen = `(() => {
  const el = ${ROW};
  if (!el) return "no row";
  const r = el.getBoundingClientRect();
  if (r.height < 12) return "the row is " + Math.round(r.height) + " px high";
  const top = document.elementFromPoint(r.left + Math.min(r.width / 2, 60), r.top + r.height / 2);
  if (!top || !el.contains(top)) return "the row is under " + (top ? top.tagName.toLowerCase() + "." + [...top.classList].join(".") : "nothing");
  return null;
})()`;

// The panel's mode button reads "Simple" or "Advanced"; a click switches to the other.
const modeButton = (text) =>
  `[...document.querySelectorAll('aside.side button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)})`;

let failed = false;
for (const [mode, width, height] of [
  ["simple", 1200, 800],
  ["simple", 900, 600],
  ["advanced", 1200, 800],
  ["advanced", 900, 600],
]) {
  if (mode === "advanced" && (await page(`${modeButton("Simple")} !== undefined`))) {
    await page(`(${modeButton("Simple")}.click(), null)`);
    await until("the advanced mode", () => page(`${modeButton("Advanced")} !== undefined`));
  }
  await win.resize(width, height);
  // The drawer open, as a failed merge run from the page leaves it or the user opens it.
  await page(
    `(document.querySelector('.drawer') || document.querySelector('[title^="Toggle Activity & Git Logs"]').click(), null)`,
  );
  await until("the log drawer", () =>
    page(`document.querySelector('.drawer') !== null`),
  );
  const fault = await settled(() => page(rowSeen), (f) => f === null);
  const figures = await page(`(() => {
    const box = (s) => { const e = document.querySelector(s); return e ? Math.round(e.getBoundingClientRect().height) : null; };
    return { drawerPx: box(".drawer"), listPx: box('[aria-label="Changed files"]'), sidePx: box("aside.side") };
  })()`);
  console.log(
    JSON.stringify({ mode, size: `${width}x${height}`, ...figures, fault }),
  );
  if (fault !== null) {
    failed = true;
    console.error(
      `FAIL at ${width}×${height} in ${mode} mode with the log drawer open: ${fault}`,
    );
  }
}
done = true;
console.log(failed ? "0 passed, 1 failed" : "1 passed, 0 failed");
process.exit(failed ? 1 : 0);
