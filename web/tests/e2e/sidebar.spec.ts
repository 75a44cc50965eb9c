// The sidebar's lower sections against real repositories: the filter over stashes, worktrees and
// submodules, their folding and counts, their rows and menus, and the sections around them.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Locator, Page } from "@playwright/test";
import { expect, ipc, openRepo, repoTab, sidebarRead, test, type Backend, type Git } from "./fixtures";

const sidebar = (page: Page) => page.getByRole("complementary", { name: "Sidebar" });
const section = (page: Page, name: string) => sidebar(page).getByRole("region", { name, exact: true });
const menuItems = (menu: Locator) => menu.getByRole("menuitem").allInnerTexts();

/** A repository with one stash, a linked worktree on "blue" and a submodule named "zedlib". */
function busyRepo(git: Git, backend: Backend): { repo: string; linked: string } {
  const lib = git.repo("zed-src");
  git(backend.root, ["config", "--global", "protocol.file.allow", "always"]);
  const repo = git.repo("lower");
  git(repo, ["submodule", "add", "-q", "--name", "zedlib", lib, "libs/zed"]);
  git(repo, ["commit", "-q", "-m", "add zed"]);
  const linked = join(backend.root, "wt-blue");
  git(repo, ["worktree", "add", "-q", "-b", "blue", linked]);
  writeFileSync(join(repo, "a.txt"), "changed\n");
  git(repo, ["stash", "push", "-q", "-m", "on the shelf"]);
  return { repo, linked };
}

test("the filter narrows stashes, worktrees and submodules, which fold and count like the others", async ({ page, backend, git }) => {
  const { repo } = busyRepo(git, backend);
  await openRepo(page, backend, repo, { until: "worktree", sidebar: true });
  const filter = sidebar(page).getByPlaceholder("Filter branches, tags…");
  for (const [name, count] of [
    ["Stashes", 1],
    ["Worktrees", 2],
    ["Submodules", 1],
  ] as const) {
    await expect(section(page, name).getByRole("button", { name: `${name} (${count})` })).toBeVisible();
  }
  // Each filter leaves only the sections with a match; the note counts the lower ones too.
  const cases = [
    { text: "SHELF", shown: ["Stashes"] },
    { text: "stash@{0}", shown: ["Stashes"] },
    { text: "wt-blue", shown: ["Worktrees"] },
    { text: "zedlib", shown: ["Submodules"] },
    { text: "libs/", shown: ["Submodules"] },
    { text: "blue", shown: ["Branches", "Worktrees"] },
    { text: "qqq", shown: [] },
  ];
  for (const c of cases) {
    await filter.fill(c.text);
    for (const name of ["Branches", "Remotes", "Tags", "Stashes", "Worktrees", "Submodules"]) {
      await expect(section(page, name), `${c.text}: ${name}`).toHaveCount(c.shown.includes(name) ? 1 : 0);
    }
    await expect(sidebar(page).getByText("No matching references")).toHaveCount(c.shown.length === 0 ? 1 : 0);
  }
  // The note stands above the identity at the foot, not below it.
  const below = await sidebar(page)
    .getByText("No matching references")
    .evaluate((note) => {
      const identity = document.querySelector('[data-testid="identity-section"]');
      return identity !== null && (note.compareDocumentPosition(identity) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
    });
  expect(below).toBe(true);
  await sidebar(page).getByRole("button", { name: "Clear filter", exact: true }).first().click();
  await expect(filter).toHaveValue("");

  // Folded, a section keeps its header and count; a filter shows its matches all the same.
  await section(page, "Stashes").getByRole("button", { name: "Stashes (1)" }).click();
  await expect(section(page, "Stashes").getByRole("button", { name: "on the shelf" })).toHaveCount(0);
  await filter.fill("shelf");
  await expect(section(page, "Stashes").getByRole("button", { name: "on the shelf" })).toBeVisible();
  await filter.press("Escape");
  await expect(section(page, "Stashes").getByRole("button", { name: "on the shelf" })).toHaveCount(0);
  await section(page, "Stashes").getByRole("button", { name: "Stashes (1)" }).click();
  await expect(section(page, "Stashes").getByRole("button", { name: "on the shelf" })).toBeVisible();
  await expect(section(page, "Stashes").getByRole("button", { name: "Create new stash…" })).toBeVisible();

  // Without stashes or submodules their sections are gone; the worktrees stay.
  const plain = git.repo("plain");
  await backend.dialogAnswers([plain]);
  await page.keyboard.press("Control+o");
  await expect(repoTab(page, "plain")).toHaveAttribute("aria-selected", "true");
  await sidebarRead(page);
  await expect(section(page, "Worktrees").getByRole("button", { name: "Worktrees (1)" })).toBeVisible();
  await expect(section(page, "Stashes")).toHaveCount(0);
  await expect(section(page, "Submodules")).toHaveCount(0);
});

test("worktree and submodule rows: names, badges, menus in order, and a click opens them", async ({ page, backend, git }) => {
  const { repo, linked } = busyRepo(git, backend);
  git(repo, ["worktree", "lock", "--reason", "on a stick", linked]);
  await openRepo(page, backend, repo, { until: "worktree", sidebar: true });
  const trees = section(page, "Worktrees");
  const main = trees.locator(`button.row[data-path="${repo}"]`);
  const blue = trees.locator(`button.row[data-path="${linked}"]`);
  await expect(main).toContainText("lower");
  await expect(main).toContainText("root");
  await expect(blue).toContainText("wt-blue");
  await expect(blue).toContainText("blue");
  await expect(blue.getByLabel("on a stick")).toBeVisible();
  await expect(blue).toHaveAttribute("title", `${linked} (blue)\nLocked: on a stick`);
  await expect(trees.getByRole("button", { name: "Prune stale worktrees" })).toBeEnabled();

  await blue.click({ button: "right" });
  const wtMenu = page.getByRole("menu", { name: "Worktree options" });
  expect(await menuItems(wtMenu)).toEqual([
    "Open in new tab",
    "Open in File Explorer",
    "Open in Terminal",
    "Open in VS Code",
    "Open in Cursor",
    "Copy Path",
    "Unlock Worktree",
    "Remove Worktree…",
    "Prune Stale Worktrees",
  ]);
  await wtMenu.getByRole("menuitem", { name: "Unlock Worktree" }).click();
  await expect(blue.getByLabel("on a stick")).toHaveCount(0);
  expect(git(repo, ["worktree", "list", "--porcelain"])).not.toContain("locked");
  await main.click({ button: "right" });
  expect(await menuItems(wtMenu)).toEqual([
    "Open in new tab",
    "Open in File Explorer",
    "Open in Terminal",
    "Open in VS Code",
    "Open in Cursor",
    "Copy Path",
    "Lock Worktree…",
    "Prune Stale Worktrees",
  ]);
  await page.keyboard.press("Escape");

  const sub = section(page, "Submodules").locator('button.row[data-path="libs/zed"]');
  await expect(sub).toContainText("zedlib");
  await expect(sub).toContainText("clean");
  await expect(sub).toHaveAttribute("title", /^libs\/zed \(clean\)\nCommit: [0-9a-f]{8}\nURL: /);
  await sub.click({ button: "right" });
  expect(await menuItems(page.getByRole("menu", { name: "Submodule options" }))).toEqual(["Open in new tab", "Update submodule", "Sync submodule URLs"]);
  await page.keyboard.press("Escape");

  // One click opens a submodule or a worktree as a tab; the open repository's own row does not.
  await sub.click();
  await expect(repoTab(page, "zed")).toHaveAttribute("aria-selected", "true");
  await repoTab(page, "lower").getByRole("button", { name: "lower", exact: true }).click();
  await sidebarRead(page);
  await expect(main).toHaveClass(/current/);
  await main.click();
  // Home, the repository and its submodule: no second tab of the open repository.
  await expect(page.getByRole("tab")).toHaveCount(3);
  await blue.click();
  await expect(repoTab(page, "wt-blue")).toHaveAttribute("aria-selected", "true");
});

test("a branch opened in a new worktree, the vault line, and the head row brought into view", async ({ page, backend, git }) => {
  const repo = git.repo("side-misc");
  // Sixty branches sort before "main": the head row starts below the sidebar's fold.
  for (let i = 0; i < 60; i++) git(repo, ["branch", `b${String(i).padStart(2, "0")}`]);
  await openRepo(page, backend, repo, { until: "worktree", sidebar: true });
  const head = sidebar(page).locator('[data-ref="refs/heads/main"]');
  await expect(head).toBeInViewport();

  // Far above the head row, b07 is out of the list's drawn rows: the filter brings it.
  await sidebar(page).getByPlaceholder("Filter branches, tags…").fill("b07");
  await sidebar(page).locator('[data-ref="refs/heads/b07"]').click({ button: "right" });
  await page.getByTestId("ref-menu").getByRole("menuitem", { name: "Open in new worktree…" }).click();
  const dialog = page.getByTestId("add-worktree-dialog");
  await expect(dialog.getByRole("radio", { name: "Existing Branch" })).toBeChecked();
  await expect(dialog.getByLabel("Existing branch", { exact: true })).toHaveValue("b07");
  const made = join(backend.root, "wt-b07");
  await dialog.getByLabel("Worktree Path").fill(made);
  await dialog.getByRole("button", { name: "Add Worktree" }).click();
  await expect(repoTab(page, "wt-b07")).toHaveAttribute("aria-selected", "true");
  expect(git(made, ["rev-parse", "--abbrev-ref", "HEAD"]).trim()).toBe("b07");

  const identity = page.getByTestId("identity-section");
  await expect(identity).not.toContainText("Tessork vault");
  expect((await ipc(page, "set_credential_mode", { path: made, vault: true })).ok).toBe(true);
  await page.reload();
  await expect(page.getByTestId("identity-section")).toContainText("Tessork vault");
});
