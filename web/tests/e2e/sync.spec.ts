// Fetch, pull (fast-forward and the diverged question) and push against real bare remotes.
import { execFileSync, spawnSync } from "node:child_process";
import { cpSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { expect, graphRow, graphRowOf, openRepo, sideRef, sidebarRead, test, type Git } from "./fixtures";

// A toolbar button's name carries its count badge ("Pull 2").
const button = (page: Page, name: string) => page.getByRole("button", { name: new RegExp(`^${name}( \\d+)?$`) });

/** A repository with an "origin" bare remote, and a second clone that publishes to it. */
function withRemote(git: Git, name: string) {
  const repo = git.repo(name, [{ "a.txt": "1\n" }]);
  const bare = git.bareRemote(repo);
  const other = join(bare, "..", `${name}-other`);
  execFileSync("git", ["clone", "-q", bare, other], { env: git.env });
  const publish = (file: string, message: string) => {
    writeFileSync(join(other, file), `${message}\n`);
    git(other, ["add", "-A"]);
    git(other, ["commit", "-q", "-m", message]);
    git(other, ["push", "-q", "origin", "main"]);
  };
  const commitLocally = (file: string, message: string) => {
    writeFileSync(join(repo, file), `${message}\n`);
    git(repo, ["add", "-A"]);
    git(repo, ["commit", "-q", "-m", message]);
  };
  return { repo, bare, publish, commitLocally };
}

async function recordProgress(page: Page) {
  await page.evaluate(() => {
    const w = window as unknown as {
      __progress: { op: string; line: string }[];
      __tessorkIpc: { on(e: string, h: (p: { op: string; line: string }) => void): void };
    };
    w.__progress = [];
    w.__tessorkIpc.on("op-progress", (p) => w.__progress.push(p));
  });
  return () => page.evaluate(() => (window as unknown as { __progress: { op: string; line: string }[] }).__progress);
}

const drawer = (page: Page) => page.getByRole("region", { name: "Activity & Git Logs" });

async function showLog(page: Page) {
  if (!(await drawer(page).isVisible())) await page.getByRole("button", { name: /^Logs/ }).click();
  return drawer(page);
}

test("fetch brings the remote's new commit as incoming, with its progress lines; pull fast-forwards", async ({ page, backend, git }) => {
  const r = withRemote(git, "fetching");
  await openRepo(page, backend, r.repo, { until: "tab" });
  r.publish("b.txt", "from elsewhere");
  const progress = await recordProgress(page);

  await button(page, "Fetch").click();
  await expect(page.getByTestId("incoming-banner")).toContainText("1 incoming commit");
  await expect(page.getByTestId("incoming-banner")).toContainText("origin/main");
  expect((await progress()).some((p) => p.op === "fetch" && p.line !== "")).toBe(true);
  const log = await showLog(page);
  await expect(log.getByText("$ git fetch --all --prune").first()).toBeVisible();

  await button(page, "Pull").click();
  await expect(page.getByText("· 2 commits")).toBeVisible();
  await expect(page.getByTestId("incoming-banner")).toHaveCount(0);
  expect(git(r.repo, ["log", "-1", "--format=%s"]).trim()).toBe("from elsewhere");
  await expect(log.getByText("$ git pull --ff-only").first()).toBeVisible();
});

test("one Fetch ends in one refresh of the repository, with a few progress lines", async ({ page, backend, git }) => {
  const r = withRemote(git, "one-refresh");
  // A second remote, a commit big enough for git to redraw its meters many times, and many new
  // branches: git writes a line for each, none of them a meter.
  const upstream = git.bareRemote(r.repo, "upstream");
  git(r.repo, ["branch", "-q", "--set-upstream-to", "origin/main", "main"]);
  const other = join(r.bare, "..", "one-refresh-other");
  writeFileSync(join(other, "big.bin"), Buffer.from(Array.from({ length: 3_000_000 }, (_, i) => (i * 2654435761) >>> 24)));
  git(other, ["add", "-A"]);
  git(other, ["commit", "-q", "-m", "big"]);
  const head = git(other, ["rev-parse", "HEAD"]).trim();
  const letter = (n: number) => String.fromCharCode(97 + (n % 26));
  const branches = Array.from({ length: 150 }, (_, i) => `refs/heads/topic-${letter(i)}${letter(Math.floor(i / 26))}`);
  execFileSync("git", ["-C", other, "update-ref", "--stdin"], { input: branches.map((b) => `create ${b} ${head}\n`).join(""), env: git.env });
  git(other, ["push", "-q", "origin", "--all"]);
  git(other, ["push", "-q", upstream, "--all"]);
  // The same fetch in a copy, by git alone: the lines it writes, as the program reads them.
  const twin = join(r.bare, "..", "one-refresh-twin");
  cpSync(r.repo, twin, { recursive: true });
  await openRepo(page, backend, r.repo, { until: "tab" });
  await sidebarRead(page);
  // Whatever the opening itself asked for has come back before the count starts.
  await page.waitForTimeout(1500);
  const calls: string[] = [];
  page.on("request", (request) => {
    const name = /\/invoke\/([a-z_]+)/.exec(request.url())?.[1];
    if (name) calls.push(name);
  });
  const progress = await recordProgress(page);

  const started = Date.now();
  await button(page, "Fetch").click();
  await expect(page.getByTestId("incoming-banner")).toContainText("1 incoming commit");
  await expect
    .poll(() => page.evaluate(() => (window as unknown as { __tessorkState: { operations: { syncOp: string } } }).__tessorkState.operations.syncOp))
    .toBe("");
  const took = Date.now() - started;
  // Longer than the watcher's window, so that a report of the fetch would have come by now.
  await page.waitForTimeout(2000);

  const count = (name: string) => calls.filter((c) => c === name).length;
  const lines = (await progress()).filter((p) => p.op === "fetch");
  const written = ["origin", "upstream"].flatMap((remote) =>
    spawnSync("git", ["-C", twin, "fetch", "--prune", "--progress", "--end-of-options", remote], { env: git.env, encoding: "utf8" })
      .stderr.split(/[\r\n]/)
      .map((l) => l.trim())
      .filter((l) => l !== ""),
  );
  // The figures, for the record: every call after the click and the progress events.
  console.log(
    JSON.stringify({
      calls: calls.length,
      byName: Object.fromEntries([...new Set(calls)].map((n) => [n, count(n)])),
      progressEvents: lines.length,
      gitLines: written.length,
      ms: took,
    }),
  );
  expect({ fetch: count("fetch_remotes"), build_graph: count("build_graph"), list_refs: count("list_refs"), status: count("status") }).toEqual({
    fetch: 1,
    build_graph: 1,
    list_refs: 1,
    status: expect.any(Number),
  });
  expect(count("status")).toBeLessThanOrEqual(1);
  // A few a second (the page shows only the last) of the hundreds of lines git wrote, however
  // fast or slow the machine, and the last line git wrote.
  expect(written.length).toBeGreaterThan(2 * branches.length);
  expect(lines.length).toBeGreaterThan(0);
  expect(lines.length).toBeLessThanOrEqual(written.length / 10);
  expect(lines.at(-1)?.line).toBe(written.at(-1));
});

/** Every command the page calls from here on, by name. */
function countCalls(page: Page) {
  const calls: string[] = [];
  page.on("request", (request) => {
    const name = /\/invoke\/([a-z_]+)/.exec(request.url())?.[1];
    if (name) calls.push(name);
  });
  return (name: string) => calls.filter((c) => c === name).length;
}

// Each action reads the repository once: the watcher's report of what the program itself wrote
// in the git folder does not read it again, and a background fetch that brought nothing reads
// nothing more than the references it compares.
for (const { action, refreshes, run } of [
  {
    action: "a checkout",
    refreshes: 1,
    run: async (page: Page) => {
      await sideRef(page, "refs/heads/side").dblclick();
      await expect(sideRef(page, "refs/heads/side")).toHaveClass(/head/);
    },
  },
  {
    action: "a new tag pushed",
    refreshes: 1,
    run: async (page: Page) => {
      await graphRow(page, 0).click({ button: "right" });
      await page.getByRole("menuitem", { name: "Create tag here…" }).click();
      const form = page.getByTestId("tag-form");
      await form.getByPlaceholder("new tag name…").fill("v1.0");
      await form.getByRole("button", { name: "Create tag" }).click();
      await expect(sideRef(page, "refs/tags/v1.0")).toBeVisible();
    },
  },
  {
    action: "a merge",
    refreshes: 1,
    run: async (page: Page) => {
      await sideRef(page, "refs/heads/side").click({ button: "right" });
      await page.getByTestId("ref-menu").getByRole("menuitem", { name: "Merge into main" }).click();
      await expect(graphRowOf(page, "Merge branch 'side'")).toBeVisible();
    },
  },
  {
    action: "a cherry-pick",
    refreshes: 1,
    run: async (page: Page) => {
      await graphRowOf(page, "side work").click({ button: "right" });
      await page.getByRole("menu", { name: "Commit actions" }).getByRole("menuitem", { name: "Cherry-pick onto HEAD" }).click();
      await expect(graphRowOf(page, "side work")).toHaveCount(2);
    },
  },
  {
    action: "a background fetch that brings nothing",
    refreshes: 0,
    run: (page: Page) =>
      page.evaluate(() =>
        (window as unknown as { __tessorkState: { operations: { backgroundFetch(): Promise<void> } } }).__tessorkState.operations.backgroundFetch(),
      ),
  },
]) {
  test(`${action} reads the repository ${refreshes === 1 ? "once" : "no more"}`, async ({ page, git, backend }) => {
    const r = withRemote(git, "counted");
    // A branch and main with a commit each, so that a merge makes a merge commit.
    git(r.repo, ["checkout", "-q", "-b", "side"]);
    r.commitLocally("side.txt", "side work");
    git(r.repo, ["checkout", "-q", "main"]);
    r.commitLocally("main.txt", "main work");
    await openRepo(page, backend, r.repo, { until: "tab" });
    await sidebarRead(page);
    // Whatever the opening itself asked for has come back before the count starts.
    await page.waitForTimeout(1500);
    const count = countCalls(page);
    await run(page);
    await expect
      .poll(() => page.evaluate(() => (window as unknown as { __tessorkState: { operations: { busy: boolean } } }).__tessorkState.operations.busy))
      .toBe(false);
    // Longer than the watcher's window, so that its report of the action would have come by now.
    await page.waitForTimeout(2000);
    expect({ open_repo: count("open_repo"), build_graph: count("build_graph") }).toEqual({ open_repo: refreshes, build_graph: refreshes });
  });
}

for (const [choice, mode] of [
  ["Merge upstream", "merge"],
  ["Rebase local commits", "rebase"],
] as const) {
  test(`a diverged fast-forward pull asks how to join, then pulls with ${mode}`, async ({ page, backend, git }) => {
    const r = withRemote(git, `diverged-${mode}`);
    r.publish("theirs.txt", "theirs");
    r.commitLocally("ours.txt", "ours");
    await openRepo(page, backend, r.repo, { until: "tab" });
    // The refused pull's refresh is held until the question is answered: the answer must wait
    // for it, not be dropped as a second sync.
    let hold = true;
    await page.route("**/invoke/list_refs", async (route) => {
      while (hold) await new Promise((res) => setTimeout(res, 50));
      await route.continue();
    });

    await button(page, "Pull").click();
    const dialog = page.getByRole("dialog", { name: "Branch has diverged" });
    await expect(dialog).toBeVisible();
    await expect(page.getByRole("alert")).toHaveCount(0);

    await dialog.getByRole("button", { name: choice }).click();
    hold = false;
    await expect(dialog).toHaveCount(0);
    const log = await showLog(page);
    await expect(log.getByText(mode === "merge" ? "$ git pull --no-rebase" : "$ git pull --rebase").first()).toBeVisible();
    // The refused fast-forward pull is a completed entry that says what to do.
    const refused = log.getByRole("button", { name: /\$ git pull --ff-only/ });
    await expect(refused).not.toContainText("FAILED");
    await refused.click();
    await expect(log.getByText("Fetched; the branch has diverged — choose rebase or merge")).toBeVisible();
    await expect
      .poll(() => git(r.repo, ["log", "--format=%s"]).trim().split("\n").slice(0, 3))
      .toEqual(mode === "merge" ? [expect.stringMatching(/^Merge branch/), "ours", "theirs"] : ["ours", "theirs", "commit 1"]);
    await expect(page.getByText(mode === "merge" ? "· 4 commits" : "· 3 commits")).toBeVisible();
  });
}

test("the pull menu runs a pull with rebase", async ({ page, backend, git }) => {
  const r = withRemote(git, "menu-rebase");
  r.publish("theirs.txt", "theirs");
  r.commitLocally("ours.txt", "ours");
  await openRepo(page, backend, r.repo, { until: "tab" });
  await button(page, "Pull options").click();
  await page.getByRole("menuitem", { name: /Pull with rebase/ }).click();
  await expect.poll(() => git(r.repo, ["log", "--format=%s"]).trim().split("\n")).toEqual(["ours", "theirs", "commit 1"]);
  await expect(page.getByRole("dialog")).toHaveCount(0);
});

test("push publishes the branch's commits; a branch without upstream is pushed to origin with one", async ({ page, backend, git }) => {
  const r = withRemote(git, "pushing");
  r.commitLocally("c.txt", "to publish");
  await openRepo(page, backend, r.repo, { until: "tab" });
  await button(page, "Push").click();
  await expect.poll(() => git(r.bare, ["log", "-1", "--format=%s", "main"]).trim()).toBe("to publish");
  const log = await showLog(page);
  await expect(log.getByText("$ git push").first()).toBeVisible();

  git(r.repo, ["checkout", "-q", "-b", "feature"]);
  await expect(page.locator("footer").getByTitle("Current branch")).toHaveText("feature");
  await expect(button(page, "Pull")).toBeDisabled();
  await button(page, "Push").click();
  await expect(log.getByText("$ git push -u origin feature").first()).toBeVisible();
  const upstream = () => {
    try {
      return git(r.repo, ["rev-parse", "--abbrev-ref", "feature@{upstream}"]).trim();
    } catch {
      return "";
    }
  };
  await expect.poll(upstream).toBe("origin/feature");
  await expect(button(page, "Pull")).toBeEnabled();
});

test("a failing push shows git's text in the error bar and in the log", async ({ page, backend, git }) => {
  const repo = git.repo("no-remote");
  await openRepo(page, backend, repo, { until: "tab" });
  await button(page, "Push").click();
  const bar = page.getByRole("alert");
  await expect(bar).toContainText("origin");
  const text = await page.evaluate(() => (window as unknown as { __tessorkState: { errors: { text: string } } }).__tessorkState.errors.text);
  const log = drawer(page);
  await expect(log).toBeVisible();
  await expect(log.getByText(text, { exact: true })).toBeVisible();
  // The sync guard was released: Push can run again.
  await expect(button(page, "Push")).toBeEnabled();
});

test("the window regaining focus fetches in the background", async ({ page, backend, git }) => {
  const r = withRemote(git, "background");
  await openRepo(page, backend, r.repo, { until: "tab" });
  // The remotes are read when the repository opens; the focus then fetches at once.
  await expect
    .poll(() => page.evaluate(() => (window as unknown as { __tessorkState: { repository: { remotes: unknown[] } } }).__tessorkState.repository.remotes.length))
    .toBe(1);
  r.publish("d.txt", "background");
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await expect(page.getByTestId("incoming-banner")).toContainText("1 incoming commit");
  // A background fetch writes no log entry.
  await expect(page.getByTestId("activity-ticker")).toHaveCount(0);
});

test("while a pull runs no runner action starts, and no pull starts while a runner action runs", async ({ page, backend, git }) => {
  const r = withRemote(git, "guarded");
  r.publish("e.txt", "incoming");
  await openRepo(page, backend, r.repo, { until: "tab" });
  type Ops = { runOperation(c: string, a: unknown): Promise<boolean>; syncOp: string; busy: boolean };
  const ops = `(window.__tessorkState.operations)`;
  let hold = true;
  for (const command of ["pull", "create_branch"]) {
    await page.route(`**/invoke/${command}`, async (route) => {
      while (hold) await new Promise((res) => setTimeout(res, 50));
      await route.continue();
    });
  }

  // A pull held in flight: a runner action is dropped.
  await button(page, "Pull").click();
  await expect.poll(() => page.evaluate(`${ops}.syncOp`)).toBe("pull");
  expect(
    await page.evaluate(() =>
      (window as unknown as { __tessorkState: { operations: Ops } }).__tessorkState.operations.runOperation("create_branch", { name: "during-pull" }),
    ),
  ).toBe(false);
  hold = false;
  await expect.poll(() => page.evaluate(`${ops}.syncOp`)).toBe("");
  expect(git(r.repo, ["branch", "--list", "during-pull"]).trim()).toBe("");

  // A runner action held in flight: a pull is dropped, while fetch may still run.
  hold = true;
  const running = page.evaluate(() =>
    (window as unknown as { __tessorkState: { operations: Ops } }).__tessorkState.operations.runOperation("create_branch", { name: "held" }),
  );
  await expect.poll(() => page.evaluate(`${ops}.busy`)).toBe(true);
  r.publish("f.txt", "more");
  await button(page, "Fetch").click();
  await expect(page.getByTestId("incoming-banner")).toContainText("1 incoming commit");
  await button(page, "Pull").click();
  expect(await page.evaluate(`${ops}.syncOp`)).toBe("");
  hold = false;
  expect(await running).toBe(true);
  expect(git(r.repo, ["log", "-1", "--format=%s"]).trim()).toBe("incoming");
});

test("a pull with merge that stops on a conflict fails its entry, shows the working tree, its conflicted file and the merge banner; abort ends it", async ({
  page,
  backend,
  git,
}) => {
  const r = withRemote(git, "conflicting");
  r.publish("a.txt", "theirs");
  r.commitLocally("a.txt", "ours");
  await openRepo(page, backend, r.repo, { until: "tab" });
  await button(page, "Pull options").click();
  await page.getByRole("menuitem", { name: /Pull with merge/ }).click();

  await expect(page.getByRole("alert")).toBeVisible();
  await expect(page.getByTestId("work-area")).toHaveAttribute("data-view", "changes");
  const banner = page.getByTestId("operation-banner");
  await expect(banner).toContainText("Merge in progress — resolve any conflicts in Changes, then commit.");
  // The drawer stays shut over the conflicted file: the failed entry waits behind the Logs button.
  await expect(page.getByRole("list", { name: "Changed files" }).locator('[data-path="a.txt"]')).toBeVisible();
  const log = drawer(page);
  await expect(log).toHaveCount(0);
  await page.getByTitle("Toggle Activity & Git Logs (Ctrl+`)").click();
  await expect(log.getByRole("button", { name: /\$ git pull --no-rebase/ })).toContainText("FAILED");

  await banner.getByRole("button", { name: "Abort merge" }).click();
  await expect(banner).toHaveCount(0);
  await expect(log.getByText("$ git merge --abort").first()).toBeVisible();
  expect(git(r.repo, ["status", "--porcelain"]).trim()).toBe("");
  expect(git(r.repo, ["log", "-1", "--format=%s"]).trim()).toBe("ours");
});

test("the background fetch runs on its interval once the repository has a remote", async ({ page, backend, git }) => {
  const r = withRemote(git, "interval");
  await page.clock.install();
  await openRepo(page, backend, r.repo, { until: "tab" });
  await expect
    .poll(() => page.evaluate(() => (window as unknown as { __tessorkState: { repository: { remotes: unknown[] } } }).__tessorkState.repository.remotes.length))
    .toBe(1);
  r.publish("g.txt", "on the interval");
  const fetches: string[] = [];
  page.on("request", (q) => q.url().endsWith("/invoke/fetch_remotes") && fetches.push(q.url()));
  // Three minutes unless set otherwise: nothing after two, a fetch after three.
  await page.clock.fastForward("02:00");
  await page.waitForTimeout(300);
  expect(fetches).toHaveLength(0);
  await page.clock.fastForward("01:05");
  await expect(page.getByTestId("incoming-banner")).toContainText("1 incoming commit");
  expect(fetches).toHaveLength(1);

  // Switched off in the settings: no more background fetches.
  await page.evaluate(() =>
    (window as unknown as { __tessorkState: { settings: { save(s: unknown): Promise<boolean> } } }).__tessorkState.settings.save({ autoFetch: false }),
  );
  await page.clock.fastForward("10:00");
  await page.waitForTimeout(300);
  expect(fetches).toHaveLength(1);
});
