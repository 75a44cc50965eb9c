// Error lines and a reload the user asks for (F5): a reload that reads the repository again
// without a failure of its own ends the errors it shows are past; a stop on a conflict ends once
// a status finds its files resolved.
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { divergeOn, expect, openRepo, sideRef, test } from "./fixtures";

test("F5 ends a locked index's error, a refused checkout's and after the cause is gone", async ({ page, backend, git }) => {
  const repo = git.repo("reload-errors", [{ "a.txt": "one\n" }]);
  divergeOn(git, repo, "a.txt");
  await openRepo(page, backend, repo, { sidebar: true });
  const bar = page.getByTestId("error-bar");
  const reload = async () => {
    const read = page.waitForResponse((r) => r.url().endsWith("/invoke/open_repo"));
    await page.keyboard.press("F5");
    await read;
  };

  // Another program holds the index: the checkout is refused; once it has let go, F5 ends it.
  writeFileSync(join(repo, ".git", "index.lock"), "");
  await sideRef(page, "refs/heads/other").dblclick();
  await expect(bar).toContainText("index.lock");
  rmSync(join(repo, ".git", "index.lock"));
  await reload();
  await expect(bar).toHaveCount(0);

  // A local change in the way of the checkout; discarded outside, F5 ends the refusal.
  writeFileSync(join(repo, "a.txt"), "local\n");
  await sideRef(page, "refs/heads/other").dblclick();
  await expect(bar).toContainText("1 conflict prevents checkout");
  git(repo, ["checkout", "--", "a.txt"]);
  await reload();
  await expect(bar).toHaveCount(0);

  // The working tree's own error line: staging refused while the index is held, F5 once it is free.
  writeFileSync(join(repo, "a.txt"), "changed\n");
  await page.getByRole("button", { name: "Working Tree" }).first().click();
  const changes = page.getByRole("list", { name: "Changed files" });
  await changes.locator('[data-path="a.txt"]').hover();
  writeFileSync(join(repo, ".git", "index.lock"), "");
  await changes.locator('[data-path="a.txt"]').getByTitle("Stage file").click();
  const line = page.getByTestId("worktree-error");
  await expect(line).toContainText("the index is locked");
  rmSync(join(repo, ".git", "index.lock"));
  await page.keyboard.press("F5");
  await expect(line).toHaveCount(0);
});

// A merge run from the page that stops on a conflict shows git's CONFLICT text; once a status of
// the repository finds no file conflicted any more, that text is past, while the banner says the
// merge still runs until it is committed.
for (const resolved of ["in the conflict view", "by git add, the history shown"] as const) {
  test(`a merge's conflict error goes once its file is resolved ${resolved}; the banner stays`, async ({ page, backend, git }) => {
    const repo = git.repo("merge-stop", [{ "a.txt": "one\n" }]);
    divergeOn(git, repo, "a.txt");
    await openRepo(page, backend, repo, { sidebar: true });
    const bar = page.getByTestId("error-bar");
    const banner = page.getByTestId("operation-banner");

    await sideRef(page, "refs/heads/other").click({ button: "right" });
    await page.getByTestId("ref-menu").getByRole("menuitem", { name: "Merge into main" }).click();
    await expect(bar).toContainText("CONFLICT (content): Merge conflict in a.txt");
    await expect(banner).toContainText("Merge in progress");
    const changes = page.getByRole("list", { name: "Changed files" });
    await expect(changes.getByText("a.txt")).toBeVisible();

    if (resolved === "in the conflict view") {
      await changes.getByText("a.txt").click();
      const view = page.getByTestId("conflict-view");
      await view.getByRole("region", { name: "Conflict block 1" }).getByRole("button", { name: "Take theirs" }).click();
      await expect(view).toContainText("All conflicts resolved.");
      await view.getByRole("button", { name: "Stage file (mark resolved)" }).click();
      await expect(page.getByRole("list", { name: "Staged files" }).getByText("a.txt")).toBeVisible();
    } else {
      await page.getByTitle("Standard View (Ctrl+2) — Commit Graph & History").first().click();
      await expect(page.getByTestId("history-view")).toBeVisible();
      await expect(bar).toContainText("CONFLICT");
      git(repo, ["add", "a.txt"]);
      await backend.emit("repo-changed", { path: repo, kind: "worktree" });
    }
    await expect(bar).toHaveCount(0);
    await expect(banner).toContainText("Merge in progress");
    expect(git(repo, ["ls-files", "-u"])).toBe("");
  });
}
