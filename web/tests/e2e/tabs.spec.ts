// Start-up, opening and the repository tabs of the real page against real repositories.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { dragAndDrop, expect, ipc, openTabs, pageReady, repoTab, test } from "./fixtures";
import type { Page } from "@playwright/test";

const repoTabs = (page: Page) => page.getByTestId("repo-tab");

test("first start with no settings shows the welcome screen", async ({ page, backend }) => {
  const commands: string[] = [];
  page.on("request", (r) => {
    const m = /\/invoke\/(\w+)$/.exec(r.url());
    if (m) commands.push(m[1]);
  });
  await page.goto(backend.origin);
  await expect(page.getByRole("button", { name: "Open a repository…" })).toBeVisible();
  await expect(page.getByText("No repositories yet — open or clone one to get started.")).toBeVisible();
  await expect(repoTabs(page)).toHaveCount(0);
  await expect(page.getByRole("tab", { name: "Home" })).toHaveAttribute("aria-selected", "true");
  // Nothing is written and nothing else is asked for.
  await page.waitForTimeout(500);
  expect(commands.sort()).toEqual(["get_open_tabs", "get_settings", "list_recent_repos"]);
});

test("open through the folder dialog, go home, reopen from the recent list, reload and get the tab back", async ({ page, backend, git }) => {
  const repo = git.repo("alpha", [{ "a.txt": "1\n" }, { "b.txt": "2\n" }]);
  await page.goto(backend.origin);
  await backend.dialogAnswers([repo]);
  await page.getByRole("button", { name: "Open a repository…" }).click();
  await expect(repoTab(page, "alpha")).toHaveAttribute("aria-selected", "true");
  await expect(page.getByText("· 2 commits")).toBeVisible();
  await expect.poll(async () => (await backend.state()).title).toBe("alpha — Tessork");
  // The readers whose commands the backend does not have yet fail quietly.
  await expect(page.getByRole("alert")).toHaveCount(0);

  await page.getByRole("tab", { name: "Home" }).click();
  await expect(page.getByRole("button", { name: "Open a repository…" })).toBeVisible();
  await expect(repoTab(page, "alpha")).toHaveAttribute("aria-selected", "false");
  await page.getByTestId("recent-entry").filter({ hasText: "alpha" }).click();
  await expect(repoTab(page, "alpha")).toHaveAttribute("aria-selected", "true");

  await expect.poll(async () => (await ipc(page, "get_open_tabs")).value).toEqual({ tabs: [repo], active: repo });
  await page.reload();
  await expect(repoTab(page, "alpha")).toHaveAttribute("aria-selected", "true");
  await expect(repoTabs(page)).toHaveCount(1);
});

test("a second tab is opened, reordered by dragging and closed", async ({ page, backend, git }) => {
  const a = git.repo("repo-a");
  const b = git.repo("repo-b");
  await page.goto(backend.origin);
  await pageReady(page);
  await backend.dialogAnswers([a]);
  await page.getByRole("button", { name: "Open a repository…" }).click();
  await expect(repoTab(page, "repo-a")).toHaveAttribute("aria-selected", "true");

  await backend.dialogAnswers([b]);
  await page.getByRole("button", { name: "Open or clone a repository" }).click();
  await page.getByRole("menuitem", { name: /Open repository…/ }).click();
  await expect(repoTab(page, "repo-b")).toHaveAttribute("aria-selected", "true");
  await expect(repoTabs(page)).toHaveText([/repo-a/, /repo-b/]);

  // repo-b dropped on the left half of repo-a goes before it; the active tab stays.
  const target = await repoTab(page, "repo-a").boundingBox();
  await dragAndDrop(page, repoTab(page, "repo-b"), repoTab(page, "repo-a"), { x: 4, y: (target?.height ?? 20) / 2 });
  await expect(repoTabs(page)).toHaveText([/repo-b/, /repo-a/]);
  await expect(repoTab(page, "repo-b")).toHaveAttribute("aria-selected", "true");
  await expect.poll(async () => (await ipc(page, "get_open_tabs")).value).toEqual({ tabs: [b, a], active: b });

  await page.getByRole("button", { name: "Close tab repo-b" }).click();
  await expect(repoTabs(page)).toHaveText([/repo-a/]);
  await expect(repoTab(page, "repo-a")).toHaveAttribute("aria-selected", "true");
  await expect.poll(async () => (await ipc(page, "get_open_tabs")).value).toEqual({ tabs: [a], active: a });

  await page.getByRole("button", { name: "Close tab repo-a" }).click();
  await expect(page.getByRole("button", { name: "Open a repository…" })).toBeVisible();
  await expect.poll(async () => (await ipc(page, "get_open_tabs")).value).toEqual({ tabs: [], active: null });
});

test("a drag that did not start on a tab moves nothing", async ({ page, backend, git }) => {
  const a = git.repo("one");
  const b = git.repo("two");
  await page.goto(backend.origin);
  await pageReady(page);
  await backend.dialogAnswers([a]);
  await page.getByRole("button", { name: "Open a repository…" }).click();
  await expect(repoTab(page, "one")).toBeVisible();
  await backend.dialogAnswers([b]);
  await page.getByRole("button", { name: "Open or clone a repository" }).click();
  await page.getByRole("menuitem", { name: /Open repository…/ }).click();
  await expect(repoTabs(page)).toHaveText([/one/, /two/]);

  // Text carrying a tab's path dropped from outside the strip, as another page would send it.
  await page.evaluate(() => {
    const tabs = [...document.querySelectorAll('[data-testid="repo-tab"]')] as HTMLElement[];
    const [first, second] = tabs;
    const data = new DataTransfer();
    data.setData("text/plain", second.title);
    const r = first.getBoundingClientRect();
    const at = { clientX: r.left + 2, clientY: r.top + r.height / 2, bubbles: true, cancelable: true, dataTransfer: data };
    first.dispatchEvent(new DragEvent("dragenter", at));
    first.dispatchEvent(new DragEvent("dragover", at));
    first.dispatchEvent(new DragEvent("drop", at));
  });
  await expect(repoTabs(page)).toHaveText([/one/, /two/]);
});

test("a failed opening shows the backend's text in the error bar", async ({ page, backend }) => {
  const plain = join(backend.root, "not-a-repo");
  mkdirSync(plain);
  await page.goto(backend.origin);
  await backend.dialogAnswers([plain]);
  await page.getByRole("button", { name: "Open a repository…" }).click();
  const bar = page.getByRole("alert");
  await expect(bar).toContainText("not a git repository");
  await expect(bar).toContainText(plain);
  await page.getByRole("button", { name: "Dismiss" }).click();
  await expect(bar).toHaveCount(0);
});

test("the tab menu closes the tabs to the right, and offers nothing it cannot do", async ({ page, backend, git }) => {
  const paths = ["t1", "t2", "t3"].map((n) => git.repo(n));
  await page.goto(backend.origin);
  await backend.dialogAnswers([paths[0]]);
  await page.getByRole("button", { name: "Open a repository…" }).click();
  await expect(repoTabs(page)).toHaveCount(1);
  for (const p of paths.slice(1)) {
    await backend.dialogAnswers([p]);
    await page.getByRole("button", { name: "Open or clone a repository" }).click();
    await page.getByRole("menuitem", { name: /Open repository…/ }).click();
    await expect(repoTabs(page)).toHaveCount(paths.indexOf(p) + 1);
  }
  await expect(repoTab(page, "t3")).toHaveAttribute("aria-selected", "true");

  await repoTab(page, "t3").click({ button: "right" });
  await expect(page.getByRole("menuitem", { name: "Close Tabs to the Right" })).toBeDisabled();
  await page.keyboard.press("Escape");
  await page.mouse.click(5, 300);
  await repoTab(page, "t1").click({ button: "right" });
  await page.getByRole("menuitem", { name: "Close Tabs to the Right" }).click();
  await expect(repoTabs(page)).toHaveText([/t1/]);
  await expect(repoTab(page, "t1")).toHaveAttribute("aria-selected", "true");
  await repoTab(page, "t1").click({ button: "right" });
  await expect(page.getByRole("menuitem", { name: "Close Other Tabs" })).toBeDisabled();
});

test("saved tabs come back in their order with the saved one active, the others watched", async ({ page, backend, git }) => {
  const [a, b, c] = ["ra", "rb", "rc"].map((n) => git.repo(n));
  await openTabs(page, backend, [a, b, c], b);
  await expect(repoTabs(page)).toHaveText([/ra/, /rb/, /rc/]);
  await expect(repoTab(page, "rb")).toHaveAttribute("aria-selected", "true");

  // An inactive tab's watcher reports a change: its tab shows the change dot.
  writeFileSync(join(c, "new.txt"), "x\n");
  await expect(repoTab(page, "rc").getByTitle("1 changed")).toBeVisible();
  await expect(repoTab(page, "ra").getByTitle(/changed/)).toHaveCount(0);
});

test("a saved tab whose views load after its build takes the built graph's first page, asked for once", async ({ page, backend, git }) => {
  // With a commit-graph file the backend offers the first rows before the build answers.
  const repo = git.repo("late-views", [{ "a.txt": "1\n" }, { "a.txt": "2\n" }, { "a.txt": "3\n" }]);
  git(repo, ["commit-graph", "write", "--reachable"]);
  await page.goto(backend.origin);
  await pageReady(page);
  expect(await ipc(page, "save_open_tabs", { tabs: { tabs: [repo], active: repo } })).toEqual({ ok: true, value: null });

  const pages: string[] = [];
  page.on("request", (r) => {
    if (new URL(r.url()).pathname === "/invoke/graph_page") pages.push(r.postData() ?? "");
  });
  let release = () => {};
  const held = new Promise<void>((r) => (release = r));
  await page.route("**/assets/workarea-*.js", async (route) => {
    await held;
    await route.continue();
  });
  await page.reload();

  // The views are not there when the build answers: the finished graph's first page is asked
  // for then, not once they mount.
  await expect.poll(() => pages.length).toBe(1);
  release();
  await expect(page.locator(".graph .row")).toHaveCount(3);
  await expect(page.locator(".graph .row").first()).toContainText("commit 3");
  expect(pages).toHaveLength(1);
});
