// The page by keyboard alone, against real repositories checked afterwards with git: lines of a
// diff staged, the graph's keys and its menu key, the palette's commit actions, the sidebar's
// filter key and where the focus goes after a branch's rename or deletion.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { acceptDialogs, commitFile, expect, graphRow, openRepo, sidebarRead, sideRef, test } from "./fixtures";

/** Presses Tab until the focus is on an element matching `selector`; fails after `most` presses. */
async function tabTo(page: Page, selector: string, most = 40) {
  for (let i = 0; i < most; i++) {
    if (await page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector)) return;
    await page.keyboard.press("Tab");
  }
  throw new Error(`Tab never reached ${selector}`);
}

const focused = (page: Page) => page.evaluate(() => document.activeElement?.getAttribute("data-line") ?? document.activeElement?.tagName ?? null);

test("two lines of a diff are staged by keyboard: Tab to the diff, arrows, Space, S", async ({ page, backend, git }) => {
  const repo = git.repo("keys-lines", [{ "f.txt": "l1\nl2\nl3\nl4\nl5\n" }]);
  writeFileSync(join(repo, "f.txt"), "l1\nX2\nl3\nX4\nl5\n");
  await openRepo(page, backend, repo, { until: "work-area" });
  await page.keyboard.press("Control+1");
  await expect(page.getByTestId("working-tree")).toBeVisible();
  // The file row is one Tab stop; Tab goes on from it to the diff, whose first changed line is its stop.
  await tabTo(page, '[data-path="f.txt"] > button.main');
  await page.keyboard.press("Enter");
  await expect(page.getByTestId("diff-view")).toContainText("X4");
  await tabTo(page, ".diff-view .pick");
  expect(await focused(page)).toBe("0:1");
  // The deletion of l2 and the addition of X2 are marked; X4 is stepped over.
  await page.keyboard.press("Space");
  await page.keyboard.press("ArrowDown");
  expect(await focused(page)).toBe("0:2");
  await page.keyboard.press("Space");
  await expect(page.getByTestId("diff-view").getByRole("button", { name: "Stage 2 lines" })).toBeVisible();
  await page.keyboard.press("s");
  await expect.poll(() => git(repo, ["diff", "--cached"])).toContain("+X2");
  const cached = git(repo, ["diff", "--cached"]);
  expect(cached).toContain("-l2");
  expect(cached).not.toContain("X4");
  expect(git(repo, ["diff"])).toContain("+X4");
  // The arrows were the diff's: the file list kept its selection, and the focus stays in the diff.
  await expect(page.locator(".diff-view .pick:focus")).toHaveCount(1);
});

test("the graph by keyboard: arrows, Home, End and PageDown move the selection; Shift+F10 opens the commit's menu", async ({ page, backend, git }) => {
  const repo = git.repo(
    "keys-graph",
    Array.from({ length: 60 }, (_, i) => ({ [`f${i}.txt`]: `${i}\n` })),
  );
  await openRepo(page, backend, repo);
  const selected = page.locator(".graph .row.selected");
  await page.keyboard.press("ArrowDown");
  await expect(selected).toHaveAttribute("data-index", "0");
  await page.keyboard.press("End");
  await expect(selected).toHaveAttribute("data-index", "59");
  await expect(graphRow(page, 59)).toBeFocused();
  await page.keyboard.press("Home");
  await expect(selected).toHaveAttribute("data-index", "0");
  await page.keyboard.press("PageDown");
  const afterPage = Number(await selected.getAttribute("data-index"));
  expect(afterPage).toBeGreaterThan(1);
  await expect(graphRow(page, afterPage)).toBeFocused();
  await page.keyboard.press("Shift+F10");
  const menu = page.getByRole("menu", { name: "Commit actions" });
  await expect(menu).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(menu).toHaveCount(0);
  await page.keyboard.press("ContextMenu");
  await expect(menu).toBeVisible();
});

test("the palette offers the selected commit's cherry-pick, revert and rebase, and runs the cherry-pick", async ({ page, backend, git }) => {
  const repo = git.repo("keys-palette", [{ "a.txt": "a\n" }]);
  git(repo, ["checkout", "-q", "-b", "side"]);
  commitFile(git, repo, "side.txt", "side\n", "side work");
  git(repo, ["checkout", "-q", "main"]);
  commitFile(git, repo, "main.txt", "main\n", "main work");
  await openRepo(page, backend, repo);
  const selectedSummary = page.locator(".graph .row.selected .summary");
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press("ArrowDown");
    await expect(page.locator(".graph .row.selected")).toHaveCount(1);
    if ((await selectedSummary.textContent()) === "side work") break;
  }
  await expect(selectedSummary).toHaveText("side work");
  await page.keyboard.press("Control+k");
  const input = page.getByPlaceholder("Type a command or search…");
  await expect(input).toBeFocused();
  await page.keyboard.type("selected commit");
  for (const label of [/Cherry-pick selected commit/, /Revert selected commit/, /Interactive rebase from selected commit/])
    await expect(page.getByRole("option", { name: label })).toBeVisible();
  await page.keyboard.press("Control+a");
  await page.keyboard.type("cherry-pick selected");
  await expect(page.getByRole("listbox", { name: "Commands" }).getByRole("option").first()).toContainText("Cherry-pick selected commit");
  await page.keyboard.press("Enter");
  await expect.poll(() => git(repo, ["log", "-1", "--format=%s", "main"]).trim()).toBe("side work");
  expect(git(repo, ["show", "HEAD:side.txt"])).toBe("side\n");
});

test("Ctrl+Shift+F brings the sidebar's filter back into view and focus; the filter stays at the top as the list scrolls", async ({ page, backend, git }) => {
  const repo = git.repo("keys-filter", [{ "a.txt": "a\n" }]);
  for (let i = 0; i < 80; i++) git(repo, ["branch", `b${String(i).padStart(2, "0")}`]);
  await openRepo(page, backend, repo, { sidebar: true });
  const filter = page.getByRole("textbox", { name: "Filter branches, tags" });
  const sidebar = page.locator("aside.sidebar");
  await sidebar.evaluate((el) => (el.scrollTop = el.scrollHeight));
  await expect(filter).toBeInViewport();
  const [box, side] = [await filter.boundingBox(), await sidebar.boundingBox()];
  expect(box && side && box.y >= side.y && box.y < side.y + 40).toBe(true);
  await page.keyboard.press("Control+Shift+F");
  await expect(filter).toBeFocused();
  await page.keyboard.type("b07");
  await expect(sideRef(page, "refs/heads/b07")).toBeVisible();
  await expect(sideRef(page, "refs/heads/b08")).toHaveCount(0);
});

test("after a branch is renamed or deleted from its menu the focus is on the renamed row, then on the row in the deleted one's place", async ({
  page,
  backend,
  git,
}) => {
  acceptDialogs(page);
  const repo = git.repo("keys-rename", [{ "a.txt": "a\n" }]);
  git(repo, ["branch", "old"]);
  git(repo, ["branch", "zed"]);
  await openRepo(page, backend, repo, { sidebar: true });
  await sidebarRead(page);
  await sideRef(page, "refs/heads/old").focus();
  await page.keyboard.press("Shift+F10");
  await page.getByRole("menuitem", { name: "Rename…" }).click();
  const name = page.getByRole("dialog").getByLabel("Name");
  await name.fill("renamed");
  await page.keyboard.press("Enter");
  await expect(sideRef(page, "refs/heads/renamed")).toBeFocused();
  expect(git(repo, ["branch", "--list", "renamed"]).trim()).toBe("renamed");

  await page.keyboard.press("Shift+F10");
  await page.getByRole("menuitem", { name: "Delete", exact: true }).click();
  await expect(sideRef(page, "refs/heads/renamed")).toHaveCount(0);
  await expect(sideRef(page, "refs/heads/zed")).toBeFocused();
});

test("choosing a search mode puts the focus in the search field; the jump menu's last query is selected when it opens", async ({ page, backend, git }) => {
  const repo = git.repo("keys-search", [{ "a.txt": "a\n" }]);
  await openRepo(page, backend, repo);
  await page.getByTitle("Change search mode").focus();
  await page.keyboard.press("Enter");
  await page.getByRole("menuitemradio").nth(1).click();
  await expect(page.getByRole("textbox", { name: "Search history" })).toBeFocused();

  await page.getByTitle("Search or jump to branch/tag").click();
  const jump = page.getByRole("textbox", { name: "Search branches & tags" });
  await jump.fill("mai");
  await page.keyboard.press("Escape");
  await page.getByTitle("Search or jump to branch/tag").click();
  await expect(jump).toBeFocused();
  await page.keyboard.type("main");
  await expect(jump).toHaveValue("main");
});
