// The real page in headless Chromium calling repository commands on a real repository through
// the test transport, as the interface will: open, status, stage, commit, graph, watch.
//
//   node tests/e2e/commands.mjs PATH/TO/tessork-testserver
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";
import { eventually, launchBrowser, runMain, startServer } from "./harness.mjs";

const serverPath = process.argv[2];
if (!serverPath) {
  console.error("usage: node tests/e2e/commands.mjs PATH/TO/tessork-testserver");
  process.exit(2);
}

const root = mkdtempSync(join(tmpdir(), "tessork-e2e-"));
const home = join(root, "home");
mkdirSync(home, { recursive: true });
writeFileSync(join(home, ".gitconfig"), "[user]\n\tname = Test User\n\temail = test@example.com\n[commit]\n\tgpgsign = false\n");
// git for the fixture repository, with no configuration of the machine's.
const gitEnv = {
  ...process.env,
  HOME: home,
  GIT_CONFIG_NOSYSTEM: "1",
  GIT_CONFIG_GLOBAL: join(home, ".gitconfig"),
  GIT_AUTHOR_NAME: "Test User",
  GIT_AUTHOR_EMAIL: "test@example.com",
  GIT_COMMITTER_NAME: "Test User",
  GIT_COMMITTER_EMAIL: "test@example.com",
};
/** @param {string} dir @param {string[]} args */
const git = (dir, args) => execFileSync("git", ["-C", dir, ...args], { env: gitEnv, encoding: "utf8" });

/** @type {import("node:child_process").ChildProcess | undefined} */
let server;
/** @type {import("playwright-core").BrowserContext | undefined} */
let browser;

async function main() {
  const repo = join(root, "repo");
  mkdirSync(repo);
  git(repo, ["init", "-q", "-b", "main"]);
  writeFileSync(join(repo, "a.txt"), "one\n");
  git(repo, ["add", "a.txt"]);
  git(repo, ["commit", "-q", "-m", "first"]);

  const started = await startServer(serverPath, root, { HOME: home, GIT_CONFIG_NOSYSTEM: "1", GIT_CONFIG_GLOBAL: join(home, ".gitconfig") });
  server = started.child;
  browser = await launchBrowser(root);
  const page = browser.pages()[0] ?? (await browser.newPage());
  await page.goto(`${started.origin}/`);
  await page.getByTestId("version").getByText("Version 0.2.0").waitFor();

  // Every call below is made by the page itself, through fetch on its own origin.
  /** @param {string} name @param {Record<string, unknown>} args */
  const invoke = (name, args) =>
    page.evaluate(
      async ([n, a]) => {
        const res = await fetch(`/invoke/${n}`, { method: "POST", body: JSON.stringify(a) });
        return { status: res.status, body: await res.json() };
      },
      /** @type {const} */ ([name, args]),
    );

  const opened = await invoke("open_repo", { path: repo });
  assert.equal(opened.status, 200);
  assert.deepEqual(opened.body, {
    path: repo,
    head: "main",
    isDetached: false,
    isEmpty: false,
    isMerging: false,
    mergeMessage: null,
    opInProgress: null,
  });

  // The page listens for repository changes on the event socket.
  await page.evaluate(() => {
    const w = /** @type {any} */ (window);
    w.__changes = [];
    const socket = new WebSocket(`ws://${location.host}/events`);
    socket.onmessage = (m) => {
      const data = JSON.parse(String(m.data));
      if (data.event === "repo-changed") w.__changes.push(data.payload);
    };
    return new Promise((resolve) => (socket.onopen = resolve));
  });
  assert.deepEqual(await invoke("watch_repo", { path: repo }), { status: 200, body: null });

  writeFileSync(join(repo, "a.txt"), "one\ntwo\n");
  await eventually(
    async () =>
      (await page.evaluate(() => /** @type {any} */ (window).__changes)).some(
        (/** @type {any} */ c) => c.path === repo && c.kind === "worktree",
      ),
    "a worktree change event",
  );

  const status = await invoke("status", { path: repo });
  assert.deepEqual(status.body, [
    { path: "a.txt", oldPath: null, staged: null, unstaged: "modified", isConflicted: false, isSubmodule: false },
  ]);
  assert.deepEqual(await invoke("stage_file", { path: repo, file: "a.txt" }), { status: 200, body: null });
  const commit = await invoke("create_commit", { path: repo, message: "second", amend: false });
  assert.equal(commit.status, 200, JSON.stringify(commit.body));
  assert.equal(commit.body, git(repo, ["rev-parse", "HEAD"]).trim());

  assert.deepEqual((await invoke("build_graph", { path: repo })).body, { rowCount: 2, laneCount: 1 });
  const page0 = await invoke("graph_page", { path: repo, start: 0, count: 10 });
  assert.deepEqual(
    page0.body.rows.map((/** @type {any} */ r) => [r.index, r.summary, r.lane, r.parentIndices]),
    [
      [0, "second", 0, [1]],
      [1, "first", 0, []],
    ],
  );

  // Argument errors reach the page as the rejection text.
  assert.deepEqual(await invoke("graph_page", { path: repo, start: -1, count: 1 }), {
    status: 400,
    body: "invalid args `start` for command `graph_page`: invalid value: integer `-1`, expected u32",
  });
  assert.deepEqual(await invoke("unwatch_repo", { path: repo }), { status: 200, body: null });
  console.log("browser command test passed");
}

await runMain(main, async () => {
  await browser?.close().catch(() => {});
  server?.kill("SIGTERM");
  rmSync(root, { recursive: true, force: true });
});
