// The reflog explorer on a real repository whose history was reset away from a commit: browsing,
// filtering and the keys, then each recovery checked with the real git.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { expect, openRepo, test, type Git } from "./fixtures";

/**
 * main: commit 1 - commit 2 - commit 4, with "commit 3" (adding b.txt) reset away in between, so
 * HEAD's reflog reads, newest first: commit 4, the reset, commit 3, commit 2, commit 1.
 */
function resetAwayRepo(git: Git): { repo: string; lost: string; two: string } {
  const repo = git.repo("reflog", [{ "a.txt": "1\n" }, { "a.txt": "2\n" }, { "b.txt": "lost\n" }]);
  const lost = git(repo, ["rev-parse", "HEAD"]).trim();
  git(repo, ["reset", "-q", "--hard", "HEAD~1"]);
  const two = git(repo, ["rev-parse", "HEAD"]).trim();
  writeFileSync(join(repo, "a.txt"), "4\n");
  git(repo, ["commit", "-q", "-am", "commit 4"]);
  return { repo, lost, two };
}

const explorer = (page: Page) => page.getByRole("dialog", { name: "Reflog Explorer" });
const rows = (page: Page) => explorer(page).getByRole("region", { name: "Reflog Movements List" }).locator(".movement");
const details = (page: Page) => explorer(page).getByRole("region", { name: "Commit Details & Recovery" });
const banner = (page: Page) => explorer(page).locator(".banner-text");

async function openExplorer(page: Page) {
  await page.getByRole("button", { name: "Undo" }).click();
  await expect(rows(page)).toHaveCount(5);
}

test("reflog: movements, filters, selection by keys and the commit's files and diff", async ({ page, backend, git }) => {
  const { repo } = resetAwayRepo(git);
  git(repo, ["branch", "side", "HEAD~1"]);
  await openRepo(page, backend, repo, { acceptDialogs: true });
  await openExplorer(page);
  const dlg = explorer(page);
  await expect(dlg.getByText("5 movements")).toBeVisible();

  // The newest movement is selected and its commit's file and diff are shown.
  await expect(details(page).locator("h3")).toHaveText("commit 4");
  await expect(details(page).locator(".file")).toHaveCount(1);
  await expect(details(page).locator(".file.selected")).toContainText("a.txt");
  await expect(details(page).getByText("Loading diff preview…")).toBeHidden();
  await expect(details(page).getByText("Select a file above to inspect its diff preview")).toBeHidden();

  // The reset chip keeps the movement's place in the whole reflog in its selector.
  await dlg.getByRole("button", { name: "Reset", exact: true }).click();
  await expect(rows(page)).toHaveCount(1);
  await expect(rows(page).first()).toContainText("HEAD@{1}");
  await expect(rows(page).first()).toContainText("RESET");
  await expect(dlg.getByText("1 movement", { exact: true })).toBeVisible();

  // A search with no match offers to clear the filters.
  const search = dlg.getByPlaceholder("Search by action, message, commit summary, author, or SHA…");
  await search.fill("no such movement");
  await expect(dlg.getByText("No reflog movements match your filter.")).toBeVisible();
  await dlg.getByRole("button", { name: "Clear Filters" }).click();
  await expect(rows(page)).toHaveCount(5);
  await search.fill("COMMIT 3");
  await expect(rows(page)).toHaveCount(1);
  await search.fill("");

  // ArrowDown in the search box moves the selection and closes the branch form.
  await details(page).getByRole("button", { name: "Create Branch Here…" }).click();
  await expect(details(page).getByPlaceholder("e.g. rescued-feature")).toBeVisible();
  await search.focus();
  await search.press("ArrowDown");
  await expect(rows(page).nth(1)).toHaveClass(/selected/);
  await expect(details(page).getByPlaceholder("e.g. rescued-feature")).toBeHidden();
  await expect(details(page).locator("h3")).toHaveText("commit 2");
  await search.press("ArrowUp");
  await expect(rows(page).nth(0)).toHaveClass(/selected/);

  // Another branch's reflog loads on choosing it.
  await rows(page).nth(4).click();
  await expect(details(page).locator("h3")).toHaveText("commit 1");
  await dlg.getByRole("combobox", { name: /^Ref/ }).selectOption("side");
  await expect(rows(page)).toHaveCount(1);
  await expect(rows(page).first()).toContainText("side@{0}");
  await expect(details(page).locator("h3")).toHaveText("commit 2");
  await page.keyboard.press("Escape");
  await expect(dlg).toBeHidden();
});

test("reflog: cherry-pick, hard reset and a branch rescued from a reset-away commit", async ({ page, backend, git }) => {
  const { repo, lost, two } = resetAwayRepo(git);
  await openRepo(page, backend, repo, { acceptDialogs: true });
  await openExplorer(page);

  // Cherry-pick the lost commit onto HEAD.
  await rows(page).filter({ hasText: "commit: commit 3" }).click();
  await expect(details(page).locator("h3")).toHaveText("commit 3");
  await details(page).getByRole("button", { name: "Cherry-pick" }).click();
  await expect(banner(page)).toHaveText(/Successfully cherry-picked \w+ onto HEAD\./);
  expect(git(repo, ["log", "-1", "--format=%s"]).trim()).toBe("commit 3");
  await expect(rows(page).first()).toContainText("CHERRY-PICK");

  // Hard reset to commit 2 (the web view's question is answered yes).
  await rows(page).filter({ hasText: "commit: commit 2" }).click();
  await details(page).getByRole("button", { name: "Restore HEAD…" }).click();
  await details(page)
    .getByRole("menuitem", { name: /Hard Reset \(Dangerous\)/ })
    .click();
  await expect(banner(page)).toHaveText(/Successfully reset HEAD to \w+ \(hard mode\)\./);
  expect(git(repo, ["rev-parse", "HEAD"]).trim()).toBe(two);
  await expect(rows(page).first()).toContainText("RESET");

  // A branch at the lost commit, checked out.
  await rows(page).filter({ hasText: "commit: commit 3" }).click();
  await details(page).getByRole("button", { name: "Create Branch Here…" }).click();
  const name = details(page).getByPlaceholder("e.g. rescued-feature");
  await expect(name).toHaveValue(/^rescue-\w+$/);
  await name.fill("rescued");
  await details(page).getByRole("button", { name: "Create Branch", exact: true }).click();
  await expect(banner(page)).toHaveText(/Branch "rescued" created at \w+ and checked out\./);
  expect(git(repo, ["symbolic-ref", "--short", "HEAD"]).trim()).toBe("rescued");
  expect(git(repo, ["rev-parse", "rescued"]).trim()).toBe(lost);
  await expect(page.locator("aside.sidebar [data-ref='refs/heads/rescued']")).toBeVisible();
});

test("reflog: a branch whose checkout fails stays created and the banner says why", async ({ page, backend, git }) => {
  const { repo } = resetAwayRepo(git);
  await openRepo(page, backend, repo, { acceptDialogs: true });
  await openExplorer(page);
  // Local changes to a.txt, which commit 1 has differently: the checkout must refuse.
  writeFileSync(join(repo, "a.txt"), "local edit\n");
  await rows(page).filter({ hasText: "commit (initial): commit 1" }).click();
  await details(page).getByRole("button", { name: "Create Branch Here…" }).click();
  await details(page).getByPlaceholder("e.g. rescued-feature").fill("at-one");
  await details(page).getByPlaceholder("e.g. rescued-feature").press("Enter");
  await expect(banner(page)).toHaveText(/^Failed to create branch: .+/);
  await expect(explorer(page).getByRole("alert")).toBeVisible();
  expect(git(repo, ["branch", "--list", "at-one"]).trim()).toBe("at-one");
  expect(git(repo, ["symbolic-ref", "--short", "HEAD"]).trim()).toBe("main");
  // The form stays open with its name for another try.
  await expect(details(page).getByPlaceholder("e.g. rescued-feature")).toHaveValue("at-one");
});

test("reflog: a late answer for a movement left behind does not replace the one chosen since", async ({ page, backend, git }) => {
  const { repo } = resetAwayRepo(git);
  const newest = git(repo, ["rev-parse", "HEAD"]).trim();
  await openRepo(page, backend, repo, { acceptDialogs: true });
  // The newest movement's commit answers only after the user has chosen another movement.
  let chosen = false;
  await page.route("**/invoke/commit_details", async (route) => {
    const args = route.request().postDataJSON() as { id?: string };
    while (args.id === newest && !chosen) await new Promise((r) => setTimeout(r, 50));
    await route.continue();
  });
  const late = page.waitForResponse((r) => r.url().includes("/invoke/commit_details") && (r.request().postDataJSON() as { id: string }).id === newest);
  await page.getByRole("button", { name: "Undo" }).click();
  await expect(rows(page)).toHaveCount(5);
  await rows(page).filter({ hasText: "commit: commit 2" }).click();
  await expect(details(page).locator("h3")).toHaveText("commit 2");
  chosen = true;
  await late;
  await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
  await expect(details(page).locator("h3")).toHaveText("commit 2");
  await expect(rows(page).filter({ hasText: "commit: commit 2" })).toHaveClass(/selected/);
});
