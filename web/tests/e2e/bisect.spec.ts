// Bisect in the real page on real repositories: started from the graph's row menu, judged from
// the bisect bar down to the first bad commit, run with a script, and ended.
import { existsSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { expect, graphRowOf, openRepo, test, type Git } from "./fixtures";

/** Eight commits on main; "bug.txt" comes in with commit 5 and stays. */
function buggyRepo(git: Git, name: string): string {
  const commits: Record<string, string>[] = [];
  for (let i = 1; i <= 8; i++) commits.push(i >= 5 ? { "f.txt": `${i}\n`, "bug.txt": "bug\n" } : { "f.txt": `${i}\n` });
  return git.repo(name, commits);
}

/** Starts the bisect with HEAD bad and the oldest commit good, from that commit's row menu. */
async function startFromOldest(page: Page) {
  await graphRowOf(page, "commit 1").click({ button: "right" });
  await page.getByRole("menuitem", { name: "Bisect: Mark as known Good…" }).click();
  await expect(page.getByTestId("bisect-bar")).toBeVisible();
}

test("marking good and bad in the bar finds the first bad commit; finishing ends the bisect", async ({ page, backend, git }) => {
  const repo = buggyRepo(git, "marks");
  const firstBad = git(repo, ["rev-parse", "HEAD~3"]).trim();
  await openRepo(page, backend, repo);
  await startFromOldest(page);
  const bar = page.getByTestId("bisect-bar");
  // Seven commits after the good one, three steps at most.
  await expect(bar).toContainText("~3 steps left (7 revisions)");
  await expect(bar).toContainText("Testing:");

  // Only the commit under test can be judged from its row.
  await graphRowOf(page, "commit 8").click({ button: "right" });
  await expect(page.getByRole("menuitem", { name: "Bisect: Mark as Good" })).toBeDisabled();
  await page.keyboard.press("Escape");

  const found = bar.getByText("First Bad Commit Found");
  for (let i = 0; i < 6 && !(await found.isVisible()); i++) {
    const head = git(repo, ["rev-parse", "HEAD"]).trim();
    const verdict = existsSync(join(repo, "bug.txt")) ? "Mark Bad" : "Mark Good";
    await bar.getByRole("button", { name: verdict, exact: true }).click();
    // git has moved on (or named the culprit), and the bar has followed.
    await expect
      .poll(
        async () =>
          (await found.isVisible()) ||
          (git(repo, ["rev-parse", "HEAD"]).trim() !== head &&
            (await bar.getByTestId("bisect-current").textContent()) === git(repo, ["rev-parse", "--short", "HEAD"]).trim() &&
            (await bar.getByRole("button", { name: "Mark Good", exact: true }).isEnabled())),
      )
      .toBe(true);
  }
  await expect(found).toBeVisible();
  await expect(bar).toContainText(firstBad.slice(0, 7));
  await expect(bar).toContainText("commit 5");
  await expect(bar).toContainText("by Test User");
  await expect(page.getByTestId("bisect-message")).toContainText("is the first bad commit");
  expect(git(repo, ["rev-parse", "refs/bisect/bad"]).trim()).toBe(firstBad);

  await bar.getByRole("button", { name: "Finish & Reset Bisect" }).click();
  await expect(bar).toHaveCount(0);
  expect(existsSync(join(repo, ".git", "BISECT_START"))).toBe(false);
  expect(git(repo, ["symbolic-ref", "HEAD"]).trim()).toBe("refs/heads/main");
});

test("marks from the row menu and the palette show git's message in the bar", async ({ page, backend, git }) => {
  const repo = buggyRepo(git, "menu-marks");
  await openRepo(page, backend, repo);
  await startFromOldest(page);
  const bar = page.getByTestId("bisect-bar");
  const message = page.getByTestId("bisect-message");
  await expect(message).toHaveCount(0);
  await expect(bar).toContainText("Testing:");
  const testing = git(repo, ["rev-parse", "HEAD"]).trim();
  await page.locator(`.graph .row[data-id="${testing}"]`).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Bisect: Mark as Good" }).click();
  await expect(message).toContainText("Bisecting:");
  await bar.getByRole("button", { name: "Dismiss message" }).click();
  await expect(message).toHaveCount(0);

  await page.keyboard.press("Control+k");
  const palette = page.getByRole("dialog", { name: "Command Palette" });
  await palette.getByRole("combobox").fill("Skip current commit");
  await palette.getByRole("option", { name: "Git Bisect: Skip current commit" }).click();
  await expect(message).toContainText("Bisecting:");
});

test("after a mark the bar says what git says of the revisions left, and no estimate of its own beside it", async ({ page, backend, git }) => {
  const repo = buggyRepo(git, "one-estimate");
  await openRepo(page, backend, repo);
  await startFromOldest(page);
  const bar = page.getByTestId("bisect-bar");
  await expect(bar).toContainText("~3 steps left (7 revisions)");
  await bar.getByRole("button", { name: "Mark Good", exact: true }).click();
  await expect(page.getByTestId("bisect-message")).toContainText(/Bisecting: \d+ revisions? left to test after this \(roughly \d+ steps?\)/);
  await expect(bar).not.toContainText(/~\d+ steps? left/);
});

test("a script run by git bisect finds the first bad commit on its own", async ({ page, backend, git }) => {
  const repo = buggyRepo(git, "script");
  const firstBad = git(repo, ["rev-parse", "HEAD~3"]).trim();
  await openRepo(page, backend, repo);
  await startFromOldest(page);
  const bar = page.getByTestId("bisect-bar");
  // One mark by hand first: git's message about it has no place under the script's result.
  await bar.getByRole("button", { name: existsSync(join(repo, "bug.txt")) ? "Mark Bad" : "Mark Good", exact: true }).click();
  await expect(page.getByTestId("bisect-message")).toContainText("Bisecting:");

  await bar.getByRole("button", { name: "Run Script…" }).click();
  const dialog = page.getByRole("dialog", { name: "Automate Bisect with Script" });
  const field = dialog.getByRole("textbox", { name: "Bisect script" });
  const run = dialog.getByRole("button", { name: "Run Automated Bisect" });
  await expect(field).toHaveValue("");
  await expect(run).toBeDisabled();
  await field.fill("   ");
  await expect(run).toBeDisabled();
  // Typed as a user types it, into the field as it opens.
  await field.fill("");
  await field.pressSequentially("test ! -e bug.txt");
  await run.click();

  await expect(dialog.getByTestId("bisect-console")).toContainText("is the first bad commit");
  await expect(dialog).toBeVisible();
  expect(git(repo, ["rev-parse", "refs/bisect/bad"]).trim()).toBe(firstBad);
  await dialog.getByRole("button", { name: "Close" }).click();
  await expect(dialog).toHaveCount(0);
  await expect(bar.getByText("First Bad Commit Found")).toBeVisible();
  await expect(bar).toContainText("commit 5");
  await expect(page.getByTestId("bisect-message")).toHaveCount(0);

  // "Jump to Commit" selects the culprit in the graph.
  await bar.getByRole("button", { name: "Jump to Commit" }).click();
  await expect(page.getByTestId("commit-details")).toContainText("commit 5");

  await bar.getByRole("button", { name: "Finish & Reset Bisect" }).click();
  await expect(bar).toHaveCount(0);
  expect(existsSync(join(repo, ".git", "BISECT_START"))).toBe(false);
});

test("abort ends a bisect that is under way and puts HEAD back", async ({ page, backend, git }) => {
  const repo = buggyRepo(git, "abort");
  await openRepo(page, backend, repo);
  // From the newest row: only the bad commit is known, so git tests nothing and there is no
  // estimate yet.
  await graphRowOf(page, "commit 8").click({ button: "right" });
  await page.getByRole("menuitem", { name: "Bisect from here (Mark as Bad)…" }).click();
  const bar = page.getByTestId("bisect-bar");
  await expect(bar).toContainText("Bisect session in progress");
  await expect(bar).not.toContainText("Testing:");
  await expect(bar.locator(".estimate")).toHaveCount(0);
  await expect(graphRowOf(page, "commit 8").locator(".bisect")).toHaveText("Bad");
  expect(existsSync(join(repo, ".git", "BISECT_START"))).toBe(true);

  // Until git tests a commit, any row can be marked: an older row marked good makes git test one.
  await graphRowOf(page, "commit 2").click({ button: "right" });
  await page.getByRole("menuitem", { name: "Bisect: Mark as Good" }).click();
  await expect(bar).toContainText("Testing:");
  expect(git(repo, ["for-each-ref", "--format=%(objectname)", "refs/bisect/good-*"]).trim()).toBe(git(repo, ["rev-parse", "main~6"]).trim());
  // Now only the commit under test can be marked, and the other rows' marks look disabled.
  await graphRowOf(page, "commit 1").click({ button: "right" });
  const good = page.getByRole("menuitem", { name: "Bisect: Mark as Good" });
  await expect(good).toBeDisabled();
  await expect(good).toHaveAttribute("title", "Only the commit being tested can be marked");
  expect(await good.evaluate((e) => Number(getComputedStyle(e).opacity))).toBeLessThan(1);
  await page.keyboard.press("Escape");

  // Another repository shows no bar; back on this one, git's state brings it back.
  const other = git.repo("other");
  await backend.dialogAnswers([other]);
  await page.getByRole("button", { name: "Open or clone a repository" }).click();
  await page.getByRole("menuitem", { name: /Open repository…/ }).click();
  await expect(page.getByRole("tab").filter({ has: page.getByRole("button", { name: "other", exact: true }) })).toHaveAttribute("aria-selected", "true");
  await expect(bar).toHaveCount(0);
  await page
    .getByRole("tab")
    .filter({ has: page.getByRole("button", { name: "abort", exact: true }) })
    .click();
  await expect(bar).toContainText("Testing:");

  await bar.getByRole("button", { name: "Abort" }).click();
  await expect(bar).toHaveCount(0);
  expect(existsSync(join(repo, ".git", "BISECT_START"))).toBe(false);
  expect(git(repo, ["symbolic-ref", "HEAD"]).trim()).toBe("refs/heads/main");
});

test("abort stops a script that is still running and ends the bisect", async ({ page, backend, git }) => {
  const repo = buggyRepo(git, "abort-script");
  await openRepo(page, backend, repo);
  await startFromOldest(page);
  const bar = page.getByTestId("bisect-bar");
  await bar.getByRole("button", { name: "Run Script…" }).click();
  const dialog = page.getByRole("dialog", { name: "Automate Bisect with Script" });
  await dialog.getByRole("textbox", { name: "Bisect script" }).fill("sleep 120");
  await dialog.getByRole("button", { name: "Run Automated Bisect" }).click();
  await expect(dialog.getByRole("button", { name: "Running…" })).toBeDisabled();
  await dialog.getByRole("button", { name: "Close" }).click();

  const abort = bar.getByRole("button", { name: "Abort" });
  await expect(abort).toBeEnabled();
  await expect(bar.getByRole("button", { name: "Mark Good", exact: true })).toBeDisabled();
  await abort.click();
  await expect(bar).toHaveCount(0);
  expect(existsSync(join(repo, ".git", "BISECT_START"))).toBe(false);
  expect(git(repo, ["symbolic-ref", "HEAD"]).trim()).toBe("refs/heads/main");
  // The stopped run's late answer brings no bar back.
  await page.waitForTimeout(1000);
  await expect(bar).toHaveCount(0);

  // Each step is in the activity log, with the git command it ran.
  await page.getByRole("button", { name: /^Logs/ }).click();
  const log = page.getByRole("region", { name: "Activity & Git Logs" });
  for (const command of [/\$ git bisect start HEAD [0-9a-f]{40}/, "$ git bisect run sh -c 'sleep 120'", "$ git bisect reset"])
    await expect(log.getByText(command).first()).toBeVisible();
});
