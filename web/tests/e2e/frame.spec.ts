// The page's state against the real backend: late answers never overwrite the active
// repository's state, changes made outside refresh the page, and a failed settings save shows.
import { basename } from "node:path";
import type { Page } from "@playwright/test";
import { expect, ipc, pageReady, repoTab, test, type Backend } from "./fixtures";

async function openByDialog(page: Page, backend: Backend, path: string, first: boolean) {
  await backend.dialogAnswers([path]);
  if (first) {
    await page.getByRole("button", { name: "Open a repository…" }).click();
  } else {
    await page.getByRole("button", { name: "Open or clone a repository" }).click();
    await page.getByRole("menuitem", { name: /Open repository…/ }).click();
  }
  await expect(repoTab(page, basename(path))).toHaveAttribute("aria-selected", "true");
}

/** Holds back the backend's answers to one command for one repository while `hold` says so. */
async function delayAnswers(page: Page, command: string, path: string, ms: number, hold: () => boolean) {
  await page.route(`**/invoke/${command}`, async (route) => {
    const args = route.request().postDataJSON() as { path?: string };
    if (args.path === path && hold()) await new Promise((r) => setTimeout(r, ms));
    await route.continue();
  });
}

test("an opening started later wins over an earlier one that answers late", async ({ page, backend, git }) => {
  const slow = git.repo("slow", [{ "a.txt": "1\n" }, { "a.txt": "2\n" }, { "a.txt": "3\n" }]);
  const quick = git.repo("quick");
  await page.goto(backend.origin);
  await openByDialog(page, backend, slow, true);
  await expect(repoTab(page, "slow")).toHaveAttribute("aria-selected", "true");
  await openByDialog(page, backend, quick, false);
  await expect(repoTab(page, "quick")).toHaveAttribute("aria-selected", "true");

  let holding = true;
  await delayAnswers(page, "open_repo", slow, 1500, () => holding);
  await repoTab(page, "slow").getByRole("button", { name: "slow" }).click();
  await repoTab(page, "quick").getByRole("button", { name: "quick" }).click();
  await expect(repoTab(page, "quick")).toHaveAttribute("aria-selected", "true");
  await page.waitForTimeout(2000);
  holding = false;
  await expect(repoTab(page, "quick")).toHaveAttribute("aria-selected", "true");
  await expect(page.getByText("· 1 commit", { exact: true })).toBeVisible();
  expect((await backend.state()).title).toBe("quick — Tessork");
});

test("a refresh whose repository stopped being active assigns nothing", async ({ page, backend, git }) => {
  const a = git.repo("first", [{ "a.txt": "1\n" }, { "a.txt": "2\n" }]);
  git(a, ["branch", "-q", "-m", "main", "first-branch"]);
  const b = git.repo("second");
  await page.goto(backend.origin);
  await openByDialog(page, backend, b, true);
  await openByDialog(page, backend, a, false);
  await expect(page.getByText("· 2 commits")).toBeVisible();

  // A commit made outside the page: the watcher's change refreshes the active repository.
  let holding = true;
  await delayAnswers(page, "list_refs", a, 1500, () => holding);
  git(a, ["commit", "-q", "--allow-empty", "-m", "outside"]);
  await page.waitForRequest((r) => r.url().endsWith("/invoke/list_refs"));
  await repoTab(page, "second").getByRole("button", { name: "second" }).click();
  await expect(repoTab(page, "second")).toHaveAttribute("aria-selected", "true");
  await page.waitForTimeout(2000);
  holding = false;
  await expect(page.getByText("· 1 commit", { exact: true })).toBeVisible();
  await expect(page.locator("footer").getByTitle("Current branch")).toHaveText("main");
});

test('a commit made outside the page shows after the watcher\'s refresh; the count reads "1 commit", then "2 commits"', async ({ page, backend, git }) => {
  const repo = git.repo("watched");
  await page.goto(backend.origin);
  await openByDialog(page, backend, repo, true);
  await expect(page.getByText("· 1 commit", { exact: true })).toBeVisible();
  git(repo, ["commit", "-q", "--allow-empty", "-m", "second"]);
  await expect(page.getByText("· 2 commits")).toBeVisible();
});

test("a failed settings save is shown and the page's copy goes back to what was saved", async ({ page, backend }) => {
  await page.goto(backend.origin);
  await pageReady(page);
  type State = { settings: { value: unknown; save(s: unknown): Promise<boolean> } };
  const good = { autoFetch: false, autoFetchIntervalMinutes: 5 };
  const bad = { autoFetch: true, customHosts: [{ host: "git.example.com", provider: "gitlab", apiBaseUrl: "http://git.example.com/api/v4" }] };
  const saved = await page.evaluate(
    async ([g, b]) => {
      const s = (window as unknown as { __tessorkState: State }).__tessorkState.settings;
      const first = await s.save(g);
      const second = await s.save(b);
      return { first, second, value: s.value };
    },
    [good, bad] as const,
  );
  expect(saved.first).toBe(true);
  expect(saved.second).toBe(false);
  expect(saved.value).toEqual(good);
  await expect(page.getByRole("alert")).toContainText("Insecure API base URL scheme 'http': HTTPS is required");
  expect((await ipc(page, "get_settings")).value).toMatchObject(good);
});

test("the start-up read of the settings, answered after a save, leaves the saved settings", async ({ page, backend }) => {
  // The backend answers the read at once; the page gets the answer only once the save is done.
  let release = () => {};
  const held = new Promise<void>((r) => (release = r));
  let asked = false;
  await page.route("**/invoke/get_settings", async (route) => {
    const response = await route.fetch();
    asked = true;
    await held;
    await route.fulfill({ response });
  });
  await page.goto(backend.origin);
  await pageReady(page);
  await expect.poll(() => asked).toBe(true);
  type State = { settings: { value: unknown; save(s: unknown): Promise<boolean> }; tabs: { startupDone: boolean } };
  const good = { autoFetch: false, autoFetchIntervalMinutes: 5 };
  const saved = await page.evaluate((g) => (window as unknown as { __tessorkState: State }).__tessorkState.settings.save(g), good);
  expect(saved).toBe(true);
  release();
  await expect.poll(() => page.evaluate(() => (window as unknown as { __tessorkState: State }).__tessorkState.tabs.startupDone)).toBe(true);
  expect(await page.evaluate(() => (window as unknown as { __tessorkState: State }).__tessorkState.settings.value)).toEqual(good);
});

test("a failing runner command shows its text in the error bar and the log, and releases busy", async ({ page, backend, git }) => {
  const repo = git.repo("runner");
  await page.goto(backend.origin);
  await openByDialog(page, backend, repo, true);
  await expect(page.getByText("· 1 commit", { exact: true })).toBeVisible();
  type Ops = { runOperation(c: string, a: unknown): Promise<boolean>; busy: boolean };
  const run = (command: string, args: unknown) =>
    page.evaluate(([c, a]) => (window as unknown as { __tessorkState: { operations: Ops } }).__tessorkState.operations.runOperation(c, a), [
      command,
      args,
    ] as const);

  expect(await run("checkout_branch", { name: "no-such-branch" })).toBe(false);
  const bar = page.getByRole("alert");
  await expect(bar).toContainText("no-such-branch");
  const failure = await page.evaluate(() => (window as unknown as { __tessorkState: { errors: { text: string } } }).__tessorkState.errors.text);
  expect(failure).toContain("no-such-branch");
  // The drawer opened at the failed entry, which holds the same text.
  const drawer = page.getByRole("region", { name: "Activity & Git Logs" });
  await expect(drawer).toBeVisible();
  await expect(drawer.getByText("$ git checkout no-such-branch").first()).toBeVisible();
  await expect(drawer.getByText(failure, { exact: true })).toBeVisible();

  // busy was released: the next action runs, and its refresh shows the new branch's commit.
  expect(await page.evaluate(() => (window as unknown as { __tessorkState: { operations: Ops } }).__tessorkState.operations.busy)).toBe(false);
  expect(await run("create_branch", { name: "made-here" })).toBe(true);
  expect(git(repo, ["branch", "--list", "made-here"]).trim()).toBe("made-here");
  await expect(drawer.getByText("$ git branch made-here").first()).toBeVisible();
});

test("the progress row shows the last op-progress line as text while a sync runs", async ({ page, backend, git }) => {
  const repo = git.repo("progress");
  await page.goto(backend.origin);
  await openByDialog(page, backend, repo, true);
  let hold = true;
  await page.route("**/invoke/fetch_remotes", async (route) => {
    while (hold) await new Promise((r) => setTimeout(r, 50));
    await route.continue();
  });
  await page.getByRole("button", { name: "Fetch", exact: true }).click();
  const line = '<img src=x onerror="window.__ran=1"> Receiving objects:  50% (1/2)';
  await backend.emit("op-progress", { path: repo, op: "fetch", line: "Counting objects: 1" });
  await backend.emit("op-progress", { path: repo, op: "fetch", line });
  await expect(page.getByTestId("progress-line")).toHaveText(line);
  expect(await page.evaluate(() => "__ran" in window)).toBe(false);
  hold = false;
  await expect(page.getByTestId("progress-line")).toHaveCount(0);
});

test("a sidebar width dragged or moved from the keyboard is kept across a reload", async ({ page, backend, git }) => {
  const repo = git.repo("layout");
  await page.goto(backend.origin);
  await openByDialog(page, backend, repo, true);
  const sidebar = page.getByRole("complementary", { name: "Sidebar" });
  expect((await sidebar.boundingBox())?.width).toBeCloseTo(240, 0);
  const splitter = page.getByRole("separator", { name: "Resize sidebar" });
  const box = (await splitter.boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + 50);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 + 400, box.y + 50, { steps: 4 });
  await page.mouse.up();
  // Clamped to 500 px.
  expect((await sidebar.boundingBox())?.width).toBeCloseTo(500, 0);
  await page.reload();
  await expect(sidebar).toBeVisible();
  expect((await sidebar.boundingBox())?.width).toBeCloseTo(500, 0);
  await splitter.dblclick();
  expect((await sidebar.boundingBox())?.width).toBeCloseTo(240, 0);

  // From the keyboard: a step per arrow, a larger one with Shift, kept like a drag.
  await splitter.focus();
  await page.keyboard.press("ArrowRight");
  await expect.poll(async () => (await sidebar.boundingBox())?.width).toBeCloseTo(256, 0);
  await page.keyboard.press("Shift+ArrowLeft");
  await expect.poll(async () => (await sidebar.boundingBox())?.width).toBeCloseTo(192, 0);
  await page.reload();
  await expect(sidebar).toBeVisible();
  expect((await sidebar.boundingBox())?.width).toBeCloseTo(192, 0);
});

test("the view chosen for a repository comes back when it is opened again", async ({ page, backend, git }) => {
  const a = git.repo("viewed");
  const b = git.repo("other-view");
  await page.goto(backend.origin);
  await openByDialog(page, backend, a, true);
  const area = page.getByTestId("work-area");
  await expect(area).toHaveAttribute("data-view", "history");
  await page
    .getByRole("group", { name: "Perspective View Mode" })
    .getByRole("button", { name: /Working Tree/ })
    .click();
  await expect(area).toHaveAttribute("data-view", "changes");
  expect(await page.evaluate((p) => localStorage.getItem(`tessork:view:${p}`), a)).toBe("changes");

  await openByDialog(page, backend, b, false);
  await expect(area).toHaveAttribute("data-view", "history");
  await repoTab(page, "viewed").getByRole("button", { name: "viewed" }).click();
  await expect(area).toHaveAttribute("data-view", "changes");
});
