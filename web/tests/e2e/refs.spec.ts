// Branches, tags, merges and history rewriting through the real page on real repositories and
// local bare remotes, each result checked with the real git.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { dragAndDrop, expect, graphRow, openRepo, sideRef, test, type Backend, type Git } from "./fixtures";
import { scaled } from "./time-factor";

/** Tells the page that git changed the repository behind its back. */
async function changed(backend: Backend, repo: string) {
  await backend.emit("repo-changed", { path: repo, kind: "repository" });
}

const refMenu = async (page: Page, name: string, item: string) => {
  await sideRef(page, name).click({ button: "right" });
  await page.getByTestId("ref-menu").getByRole("menuitem", { name: item, exact: true }).click();
};
const heads = (git: Git, repo: string) => git(repo, ["for-each-ref", "--format=%(refname:short)", "refs/heads"]).trim().split("\n");
const subjects = (git: Git, repo: string, range = "HEAD") => git(repo, ["log", "--format=%s", range]).trim().split("\n");

test("branches: create with and without checkout, rename, check out, merge, push, delete on the remote and locally", async ({ page, backend, git }) => {
  const repo = git.repo("branches", [{ "a.txt": "1\n" }, { "a.txt": "2\n" }]);
  const bare = git.bareRemote(repo);
  await openRepo(page, backend, repo, { acceptDialogs: true });

  // Created at HEAD without checking out.
  await page.getByTitle("Create branch at HEAD").click();
  const dialog = page.getByTestId("branch-dialog");
  await dialog.getByLabel("Name").fill("bad name");
  await expect(dialog.getByRole("alert")).toHaveText("No spaces or ~ ^ : ? * [ \\ characters");
  await expect(dialog.getByRole("button", { name: "Create" })).toBeDisabled();
  // A name a branch has is said in the dialog, which stays open with what was typed.
  await dialog.getByLabel("Name").fill("main");
  await expect(dialog.getByRole("alert")).toHaveText("A branch named 'main' already exists.");
  await expect(dialog.getByRole("button", { name: "Create" })).toBeDisabled();
  await dialog.getByLabel("Name").press("Enter");
  await expect(dialog.getByLabel("Name")).toHaveValue("main");
  await dialog.getByLabel("Name").fill("  side  ");
  await dialog.getByLabel("Check out after creating").uncheck();
  await dialog.getByRole("button", { name: "Create" }).click();
  await expect(sideRef(page, "refs/heads/side")).toBeVisible();
  expect(git(repo, ["symbolic-ref", "--short", "HEAD"]).trim()).toBe("main");

  // Created with checkout, at an older commit from the graph.
  await graphRow(page, 1).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Create branch here…" }).click();
  await expect(dialog).toContainText("At: " + git(repo, ["rev-parse", "HEAD~1"]).trim().slice(0, 8));
  await dialog.getByLabel("Name").fill("feature/old");
  await dialog.getByLabel("Name").press("Enter");
  await expect(sideRef(page, "refs/heads/feature/old")).toHaveClass(/head/);
  expect(git(repo, ["symbolic-ref", "--short", "HEAD"]).trim()).toBe("feature/old");
  expect(git(repo, ["rev-parse", "HEAD"])).toBe(git(repo, ["rev-parse", "main~1"]));

  // Renamed, then main checked out again by a double click.
  await refMenu(page, "refs/heads/side", "Rename…");
  await expect(dialog.getByRole("button", { name: "Rename" })).toBeDisabled();
  await dialog.getByLabel("Name").fill("topic");
  await dialog.getByRole("button", { name: "Rename" }).click();
  await expect(sideRef(page, "refs/heads/topic")).toBeVisible();
  expect(heads(git, repo).sort()).toEqual(["feature/old", "main", "topic"]);
  // The watcher's own report of the rename can redraw the row between the two clicks of a
  // double click; it is given again only while nothing was checked out.
  const head = () => git(repo, ["symbolic-ref", "--short", "HEAD"]).trim();
  await expect(async () => {
    if (head() !== "main") await sideRef(page, "refs/heads/main").dblclick();
    await expect.poll(head, { timeout: scaled(5_000) }).toBe("main");
  }).toPass();
  await expect(sideRef(page, "refs/heads/main")).toHaveClass(/head/);

  // A commit on topic merged into main from its menu (no question for the menu's merge).
  git(repo, ["checkout", "-q", "topic"]);
  writeFileSync(join(repo, "t.txt"), "topic\n");
  git(repo, ["add", "t.txt"]);
  git(repo, ["commit", "-q", "-m", "topic work"]);
  git(repo, ["checkout", "-q", "main"]);
  await changed(backend, repo);
  await expect(page.locator(".graph .row").filter({ hasText: "topic work" })).toBeVisible();
  await expect(sideRef(page, "refs/heads/main")).toHaveClass(/head/);
  await sideRef(page, "refs/heads/topic").click({ button: "right" });
  await expect(page.getByTestId("ref-menu").getByRole("menuitem", { name: "Compare with main" })).toBeVisible();
  await page.getByTestId("ref-menu").getByRole("menuitem", { name: "Merge into main" }).click();
  // main had nothing of its own: the merge fast-forwards it.
  await expect.poll(() => git(repo, ["rev-parse", "main"])).toBe(git(repo, ["rev-parse", "topic"]));

  // Pushed, then deleted on the remote from the remote branch's menu, then locally.
  await refMenu(page, "refs/heads/topic", "Push this branch");
  await expect(sideRef(page, "refs/remotes/origin/topic")).toBeVisible();
  expect(git(bare, ["rev-parse", "topic"])).toBe(git(repo, ["rev-parse", "topic"]));
  await refMenu(page, "refs/remotes/origin/topic", "Delete on remote");
  await expect(sideRef(page, "refs/remotes/origin/topic")).toHaveCount(0);
  expect(git(bare, ["for-each-ref", "refs/heads/topic"])).toBe("");
  await refMenu(page, "refs/heads/topic", "Delete");
  await expect(sideRef(page, "refs/heads/topic")).toHaveCount(0);
  expect(heads(git, repo).sort()).toEqual(["feature/old", "main"]);
});

test("tags: created and pushed; a failed creation pushes nothing", async ({ page, backend, git }) => {
  const repo = git.repo("tags", [{ "a.txt": "1\n" }, { "a.txt": "2\n" }]);
  const bare = git.bareRemote(repo);
  await openRepo(page, backend, repo, { acceptDialogs: true });

  // With no tags yet the Tags section is away: the graph's menu opens the form.
  await graphRow(page, 0).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Create tag here…" }).click();
  const form = page.getByTestId("tag-form");
  await form.getByPlaceholder("new tag name…").fill("v1.0");
  await form.getByPlaceholder("message (annotated, optional)…").fill("first release");
  await form.getByRole("button", { name: "Create tag" }).click();
  await expect(sideRef(page, "refs/tags/v1.0")).toBeVisible();
  expect(git(repo, ["cat-file", "-t", "v1.0"]).trim()).toBe("tag");
  await expect.poll(() => git(bare, ["for-each-ref", "--format=%(refname)", "refs/tags"]).trim()).toBe("refs/tags/v1.0");

  // The same name again at an older commit, where a tag v2 exists only locally at HEAD~1: the
  // creation fails and the existing local tag is not pushed.
  git(repo, ["tag", "v2", "HEAD~1"]);
  await changed(backend, repo);
  await expect(sideRef(page, "refs/tags/v2")).toBeVisible();
  await page.getByTitle("Create tag at HEAD").click();
  await form.getByPlaceholder("new tag name…").fill("v2");
  await form.getByPlaceholder("new tag name…").press("Enter");
  await expect(page.getByTestId("error-bar")).toBeVisible();
  await page.waitForTimeout(500);
  expect(git(bare, ["for-each-ref", "--format=%(refname)", "refs/tags"]).trim()).toBe("refs/tags/v1.0");
  expect(git(repo, ["rev-parse", "v2"])).toBe(git(repo, ["rev-parse", "HEAD~1"]));
});

function linearRepo(git: Git, name: string, n: number) {
  return git.repo(
    name,
    Array.from({ length: n }, (_, i) => ({ [`f${i + 1}.txt`]: `${i + 1}\n` })),
  );
}

async function openRebase(page: Page, index: number) {
  await graphRow(page, index).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Interactive rebase from here…" }).click();
  const d = page.getByTestId("rebase-dialog");
  await expect(d.getByTestId("rebase-step").first()).toBeVisible();
  return d;
}

test("interactive rebase: reorder, squash, reword and drop", async ({ page, backend, git }) => {
  const repo = linearRepo(git, "rebase", 5);
  await openRepo(page, backend, repo, { acceptDialogs: true });
  // Rows: 0 commit 5 … 4 commit 1. From commit 2: the plan is commit 2, 3, 4, 5.
  const d = await openRebase(page, 3);
  const steps = d.getByTestId("rebase-step");
  await expect(steps).toHaveCount(4);
  await expect(steps.nth(0)).toContainText("commit 2");
  await expect(d.getByRole("note")).toHaveCount(0);
  // commit 5 moved to the top; commit 3 squashed into its new neighbour above; commit 4 dropped; commit 2 reworded.
  await steps.nth(3).getByRole("button", { name: "Move up" }).click();
  await steps.nth(2).getByRole("button", { name: "Move up" }).click();
  await steps.nth(1).getByRole("button", { name: "Move up" }).click();
  await expect(steps.nth(0)).toContainText("commit 5");
  // Plan now: 5, 2, 3, 4.
  await steps.nth(1).getByRole("combobox").selectOption("reword");
  const subject = steps.nth(1).getByPlaceholder("Commit subject line (e.g. feat: add authentication)");
  await expect(subject).toHaveValue("commit 2");
  await expect(d.getByRole("button", { name: "Start rebase" })).toBeEnabled();
  await subject.fill("");
  await expect(d.getByRole("button", { name: "Start rebase" })).toBeDisabled();
  await subject.fill("second, reworded");
  await steps.nth(2).getByRole("combobox").selectOption("fixup");
  await steps.nth(3).getByRole("combobox").selectOption("drop");
  await d.getByRole("button", { name: "Start rebase" }).click();
  await expect(d).toHaveCount(0);
  expect(subjects(git, repo)).toEqual(["second, reworded", "commit 5", "commit 1"]);
  // The fixup kept commit 3's file; the dropped commit's file is gone.
  expect(git(repo, ["ls-tree", "--name-only", "HEAD"]).trim().split("\n").sort()).toEqual(["f1.txt", "f2.txt", "f3.txt", "f5.txt"]);
});

test("a commit another program makes as the rebase moves the branch is kept; the error bar names its branch", async ({ page, backend, git }) => {
  const repo = linearRepo(git, "window", 3);
  // git moves the branch and then points HEAD back at it: the hook commits on the detached HEAD
  // in between, the moment the branch has moved.
  writeFileSync(
    join(repo, ".git", "hooks", "reference-transaction"),
    [
      "#!/bin/sh",
      `[ "$1" = committed ] && grep -q ' refs/heads/main$' || exit 0`,
      "git symbolic-ref -q HEAD >/dev/null || [ -e .git/outside ] && exit 0",
      `made=$(git commit-tree -p HEAD -m outside 'HEAD^{tree}') && git update-ref HEAD "$made" && echo "$made" > .git/outside`,
      "",
    ].join("\n"),
    { mode: 0o755 },
  );
  await openRepo(page, backend, repo, { acceptDialogs: true });
  const d = await openRebase(page, 1);
  await d.getByTestId("rebase-step").nth(0).getByRole("combobox").selectOption("drop");
  await d.getByRole("button", { name: "Start rebase" }).click();
  await expect(d).toHaveCount(0);
  const outside = git(repo, ["rev-parse", "main-kept-1"]).trim();
  expect(readFileSync(join(repo, ".git", "outside"), "utf8").trim()).toBe(outside);
  await expect(page.getByTestId("error-bar")).toContainText(`Kept a commit made on HEAD while git ran (${outside.slice(0, 8)}) on the branch main-kept-1`);
  expect(subjects(git, repo)).toEqual(["commit 3", "commit 1"]);
});

test("a squash melds both messages in order, as git does; the editor starts with them", async ({ page, backend, git }) => {
  const repo = linearRepo(git, "squash", 2);
  writeFileSync(join(repo, "f3.txt"), "3\n");
  git(repo, ["add", "-A"]);
  git(repo, ["commit", "-q", "-m", "commit 3", "-m", "why three"]);
  await openRepo(page, backend, repo, { acceptDialogs: true });
  // Rows: 0 commit 3, 1 commit 2, 2 commit 1. From commit 2: the plan is commit 2, commit 3.
  const d = await openRebase(page, 1);
  const steps = d.getByTestId("rebase-step");
  await steps.nth(1).getByRole("combobox").selectOption("squash");
  await expect(steps.nth(1).getByPlaceholder("Commit subject line (e.g. feat: add authentication)")).toHaveValue("commit 2");
  await expect(steps.nth(1).getByRole("textbox", { name: /^Body for/ })).toHaveValue("commit 3\n\nwhy three");
  await d.getByRole("button", { name: "Start rebase" }).click();
  await expect(d).toHaveCount(0);
  expect(git(repo, ["log", "-1", "--format=%B"]).trim()).toBe("commit 2\n\ncommit 3\n\nwhy three");
  expect(subjects(git, repo)).toEqual(["commit 2", "commit 1"]);
});

test("interactive rebase below a merge commit at HEAD starts: the plan goes with HEAD's own id", async ({ page, backend, git }) => {
  const repo = linearRepo(git, "merged", 3);
  git(repo, ["checkout", "-q", "-b", "side"]);
  writeFileSync(join(repo, "side.txt"), "side\n");
  git(repo, ["add", "side.txt"]);
  git(repo, ["commit", "-q", "-m", "side work"]);
  git(repo, ["checkout", "-q", "main"]);
  git(repo, ["merge", "-q", "--no-ff", "-m", "merge side", "side"]);
  await openRepo(page, backend, repo, { acceptDialogs: true });
  await page.locator(".graph .row", { hasText: "commit 2" }).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Interactive rebase from here…" }).click();
  const d = page.getByTestId("rebase-dialog");
  // The merge itself is not in the plan, and the dialog says that it is dropped.
  await expect(d.getByTestId("rebase-step")).toHaveCount(3);
  await expect(d.getByRole("note")).toContainText("“merge side” will be dropped");
  await d.getByRole("button", { name: "Start rebase" }).click();
  await expect(d).toHaveCount(0);
  expect(subjects(git, repo)).toEqual(["side work", "commit 3", "commit 2", "commit 1"]);
});

test("a plan read before the branch moved is refused and loses nothing", async ({ page, backend, git }) => {
  const repo = linearRepo(git, "moved", 3);
  await openRepo(page, backend, repo, { acceptDialogs: true });
  const d = await openRebase(page, 1);
  await d.getByTestId("rebase-step").nth(0).getByRole("combobox").selectOption("drop");
  // A commit arrives behind the dialog's back.
  writeFileSync(join(repo, "late.txt"), "late\n");
  git(repo, ["add", "late.txt"]);
  git(repo, ["commit", "-q", "-m", "late commit"]);
  // The page refreshes meanwhile: the plan being edited stays as it was.
  await changed(backend, repo);
  await expect(graphRow(page, 0)).toContainText("late commit");
  await expect(d.getByTestId("rebase-step").nth(0).getByRole("combobox")).toHaveValue("drop");
  await d.getByRole("button", { name: "Start rebase" }).click();
  await expect(d.getByRole("alert")).not.toBeEmpty();
  await expect(d).toBeVisible();
  expect(subjects(git, repo)).toEqual(["late commit", "commit 3", "commit 2", "commit 1"]);
});

test("a rebase stopped by a conflict is continued, another is aborted", async ({ page, backend, git }) => {
  const repo = git.repo("conflict", [{ "a.txt": "base\n" }, { "a.txt": "one\n" }, { "a.txt": "two\n" }]);
  await openRepo(page, backend, repo, { acceptDialogs: true });
  // Dropping the first of two commits that change the same line stops on a conflict.
  let d = await openRebase(page, 1);
  await d.getByTestId("rebase-step").nth(0).getByRole("combobox").selectOption("drop");
  await d.getByRole("button", { name: "Start rebase" }).click();
  await expect(d.getByRole("alert")).not.toBeEmpty();
  // The stopped rebase is ended in the banner, not started again from here.
  await expect(d.getByRole("button", { name: "Start rebase" })).toBeDisabled();
  await expect(d).toContainText("An operation is in progress: continue or abort it in the banner.");
  await d.getByRole("button", { name: "Cancel" }).click();
  const banner = page.getByTestId("operation-banner");
  await expect(banner).toBeVisible();
  writeFileSync(join(repo, "a.txt"), "resolved\n");
  git(repo, ["add", "a.txt"]);
  await banner.getByRole("button", { name: "Continue" }).click();
  await expect(banner).toHaveCount(0);
  expect(existsSync(join(repo, ".git", "rebase-merge"))).toBe(false);
  expect(subjects(git, repo)).toEqual(["commit 3", "commit 1"]);
  expect(git(repo, ["show", "HEAD:a.txt"])).toBe("resolved\n");

  // Again, aborted this time: the branch is back where it was.
  writeFileSync(join(repo, "a.txt"), "three\n");
  git(repo, ["commit", "-q", "-am", "commit 4"]);
  await changed(backend, repo);
  await expect(graphRow(page, 0)).toContainText("commit 4");
  const before = git(repo, ["rev-parse", "HEAD"]);
  d = await openRebase(page, 1);
  await d.getByTestId("rebase-step").nth(0).getByRole("combobox").selectOption("drop");
  await d.getByRole("button", { name: "Start rebase" }).click();
  await expect(d.getByRole("alert")).not.toBeEmpty();
  await d.getByRole("button", { name: "Cancel" }).click();
  await page.getByTestId("operation-banner").getByRole("button", { name: "Abort" }).click();
  await expect(page.getByTestId("operation-banner")).toHaveCount(0);
  expect(git(repo, ["rev-parse", "HEAD"])).toBe(before);
});

test("several commits cherry-picked oldest first", async ({ page, backend, git }) => {
  const repo = git.repo("picks", [{ "a.txt": "1\n" }]);
  git(repo, ["checkout", "-q", "-b", "other"]);
  // The originals are older than their picks: rows in the same second may be drawn in either
  // order, and the picks are then selected as rows.
  for (const n of [1, 2, 3]) {
    writeFileSync(join(repo, `o${n}.txt`), `${n}\n`);
    git(repo, ["add", "-A"]);
    execFileSync("git", ["-C", repo, "commit", "-q", "-m", `other ${n}`], { env: { ...git.env, GIT_COMMITTER_DATE: `2020-01-01T00:00:0${n}Z` } });
  }
  git(repo, ["checkout", "-q", "main"]);
  await openRepo(page, backend, repo, { acceptDialogs: true });
  const r1 = page.locator(".graph .row").filter({ hasText: "other 1" });
  const r3 = page.locator(".graph .row").filter({ hasText: "other 3" });
  await r1.click();
  await r3.click({ modifiers: ["Shift"] });
  const panel = page.getByTestId("multi-select");
  await expect(panel).toContainText("3 commits selected");
  await panel.getByRole("button", { name: "Cherry-pick 3 onto HEAD" }).click();
  await expect.poll(() => subjects(git, repo, "main")).toEqual(["other 3", "other 2", "other 1", "commit 1"]);

  // The two newest picked commits reverted, then the three picks squashed into one. The picks
  // carry the subjects of the originals, so the rows are found by their commits, once the graph
  // has drawn them.
  const byId = (rev: string) => page.locator(`.graph .row[data-id="${git(repo, ["rev-parse", rev]).trim()}"]`);
  await expect(panel).toHaveCount(0);
  await byId("main").click();
  await byId("main~1").click({ modifiers: ["Shift"] });
  await panel.getByRole("button", { name: "Revert 2 commits" }).click();
  await expect.poll(() => subjects(git, repo, "main").length).toBe(6);
  expect(git(repo, ["ls-tree", "--name-only", "main"]).trim().split("\n").sort()).toEqual(["a.txt", "o1.txt"]);
  // The reset is another program's, made once the page shows the reverts, as a user would make
  // it: git refuses it while the page's revert still holds the index lock, and before the reverts
  // are drawn the graph's first row is already the commit the reset goes back to.
  await expect(panel).toHaveCount(0);
  await expect(page.locator(".graph .row").first()).toHaveAttribute("data-id", git(repo, ["rev-parse", "main"]).trim());
  git(repo, ["reset", "-q", "--hard", "HEAD~2"]);
  await changed(backend, repo);
  // The first row's text alone would match the revert of "other 3" still shown before the refresh.
  await expect(page.locator(".graph .row").first()).toHaveAttribute("data-id", git(repo, ["rev-parse", "main"]).trim());
  await byId("main").click();
  await byId("main~2").click({ modifiers: ["Shift"] });
  await expect(panel).toContainText("3 commits selected");
  await panel.getByRole("button", { name: "Squash into one commit" }).click();
  await expect.poll(() => subjects(git, repo, "main").length).toBe(2);
  expect(git(repo, ["log", "-1", "--format=%B", "main"])).toContain("other 1");
  expect(git(repo, ["ls-tree", "--name-only", "main"]).trim().split("\n").sort()).toEqual(["a.txt", "o1.txt", "o2.txt", "o3.txt"]);
});

test("a branch dragged in the graph: merged into another, and rebased onto another", async ({ page, backend, git }) => {
  const repo = git.repo("drops", [{ "a.txt": "1\n" }]);
  git(repo, ["checkout", "-q", "-b", "feat"]);
  writeFileSync(join(repo, "f.txt"), "feat\n");
  git(repo, ["add", "-A"]);
  git(repo, ["commit", "-q", "-m", "feat work"]);
  git(repo, ["checkout", "-q", "-b", "side", "main"]);
  writeFileSync(join(repo, "s.txt"), "side\n");
  git(repo, ["add", "-A"]);
  git(repo, ["commit", "-q", "-m", "side work"]);
  git(repo, ["checkout", "-q", "main"]);
  writeFileSync(join(repo, "m.txt"), "main\n");
  git(repo, ["add", "-A"]);
  git(repo, ["commit", "-q", "-m", "main work"]);
  await openRepo(page, backend, repo, { acceptDialogs: true });

  const badge = (name: string) => page.locator(".graph .badge").filter({ hasText: new RegExp(`^${name}$`) });
  const rowOf = (summary: string) => page.locator(".graph .row").filter({ hasText: summary });

  // "feat" onto the row of "main": merged into main.
  await dragAndDrop(page, badge("feat"), rowOf("main work"));
  await page.getByRole("menuitem", { name: 'Merge "feat" into "main"' }).click();
  await expect.poll(() => git(repo, ["log", "-1", "--format=%P", "main"]).trim().split(" ").length).toBe(2);
  expect(git(repo, ["merge-base", "--is-ancestor", "feat", "main"])).toBe("");

  // "side" onto main's row: rebased, its own commit now on top of main.
  await expect(rowOf("Merge branch")).toBeVisible();
  await dragAndDrop(page, badge("side"), rowOf("Merge branch"));
  await page.getByRole("menuitem", { name: 'Rebase "side" onto "main"' }).click();
  const d = page.getByTestId("rebase-dialog");
  await expect(d.getByTestId("rebase-step")).toHaveCount(1);
  await expect(d.getByTestId("rebase-step")).toContainText("side work");
  await d.getByRole("button", { name: "Start rebase" }).click();
  await expect(d).toHaveCount(0);
  expect(git(repo, ["symbolic-ref", "--short", "HEAD"]).trim()).toBe("side");
  expect(git(repo, ["rev-parse", "side~1"])).toBe(git(repo, ["rev-parse", "main"]));
  expect(subjects(git, repo, "side").slice(0, 1)).toEqual(["side work"]);
});

test("a branch dragged onto the head in the sidebar is merged after the question", async ({ page, backend, git }) => {
  const repo = git.repo("sidedrag", [{ "a.txt": "1\n" }]);
  git(repo, ["checkout", "-q", "-b", "topic"]);
  writeFileSync(join(repo, "t.txt"), "t\n");
  git(repo, ["add", "-A"]);
  git(repo, ["commit", "-q", "-m", "topic work"]);
  git(repo, ["checkout", "-q", "main"]);
  writeFileSync(join(repo, "m.txt"), "m\n");
  git(repo, ["add", "-A"]);
  git(repo, ["commit", "-q", "-m", "main work"]);
  await openRepo(page, backend, repo, { acceptDialogs: true });
  await dragAndDrop(page, sideRef(page, "refs/heads/topic"), sideRef(page, "refs/heads/main"));
  await expect.poll(() => git(repo, ["log", "-1", "--format=%s", "main"]).trim()).toMatch(/^Merge branch 'topic'/);
});

test("incoming commits after a fetch: listed, and pulled from the list", async ({ page, backend, git }) => {
  const repo = git.repo("incoming", [{ "a.txt": "1\n" }]);
  const bare = git.bareRemote(repo);
  const other = join(backend.root, "other");
  git(backend.root, ["clone", "-q", bare, other]);
  for (const n of [1, 2]) {
    writeFileSync(join(other, `u${n}.txt`), `${n}\n`);
    git(other, ["add", "-A"]);
    git(other, ["commit", "-q", "-m", `upstream ${n}`]);
  }
  git(other, ["push", "-q", "origin", "main"]);
  await openRepo(page, backend, repo, { acceptDialogs: true });
  await page.getByRole("button", { name: "Fetch" }).click();
  await page.getByTestId("incoming-banner").getByRole("button", { name: "View commits" }).click();
  const d = page.getByTestId("incoming-dialog");
  await expect(d).toContainText("↓ 2");
  await expect(d.getByTitle("Click to view in commit graph")).toHaveCount(2);
  await expect(d.getByTitle("Click to view in commit graph").first()).toContainText("upstream 2");
  await d.getByRole("button", { name: "Pull (2)" }).click();
  await expect(d).toHaveCount(0);
  await expect.poll(() => git(repo, ["rev-parse", "main"])).toBe(git(repo, ["rev-parse", "origin/main"]));
  expect(subjects(git, repo)).toEqual(["upstream 2", "upstream 1", "commit 1"]);
});

test("fast-forward, tag push and delete, a declined hard reset, and names shown as their text", async ({ page, backend, git }) => {
  const repo = git.repo("more", [{ "a.txt": "1\n" }, { "a.txt": "2\n" }]);
  const bare = git.bareRemote(repo);
  git(repo, ["branch", "-q", "--track", "behind", "origin/main"]);
  git(repo, ["update-ref", "refs/heads/behind", "HEAD~1"]);
  git(repo, ["tag", "<b>v&amp;1</b>"]);
  git(repo, ["tag", "plain"]);
  let answer = true;
  page.on("dialog", (d) => void (answer ? d.accept() : d.dismiss()));
  await openRepo(page, backend, repo);

  // Outside names are text: the tag's markup shows as typed (its "/" makes a folder).
  const tags = page.getByTestId("sidebar-tags");
  await expect(tags).toContainText("<b>v&amp;1<");
  await expect(tags.locator("b")).toHaveCount(0);

  await refMenu(page, "refs/heads/behind", "Fast-forward to origin/main (1 behind)");
  await expect.poll(() => git(repo, ["rev-parse", "behind"])).toBe(git(repo, ["rev-parse", "main"]));

  await refMenu(page, "refs/tags/plain", "Push tag 'plain' to remote");
  await expect.poll(() => git(bare, ["tag", "--list"]).trim()).toBe("plain");
  await refMenu(page, "refs/tags/plain", "Delete tag");
  await expect(sideRef(page, "refs/tags/plain")).toHaveCount(0);
  expect(git(repo, ["tag", "--list", "plain"])).toBe("");

  // A hard reset asked and declined runs nothing; asked and accepted, it moves the branch.
  writeFileSync(join(repo, "a.txt"), "dirty\n");
  const head = git(repo, ["rev-parse", "HEAD"]);
  const parent = git(repo, ["rev-parse", "HEAD~1"]);
  answer = false;
  await graphRow(page, 1).click({ button: "right" });
  await page.getByRole("menuitem", { name: 'Reset "main" to here' }).hover();
  await page.getByRole("menuitem", { name: "Hard — discard all changes" }).click();
  await page.waitForTimeout(300);
  expect(git(repo, ["rev-parse", "HEAD"])).toBe(head);
  expect(git(repo, ["show", ":a.txt"])).toBe("2\n");
  answer = true;
  await graphRow(page, 1).click({ button: "right" });
  await page.getByRole("menuitem", { name: 'Reset "main" to here' }).hover();
  await page.getByRole("menuitem", { name: "Hard — discard all changes" }).click();
  await expect.poll(() => git(repo, ["rev-parse", "HEAD"])).toBe(parent);
  expect(git(repo, ["status", "--porcelain"])).toBe("");
});

test("a tag is deleted on the remote, then here and on the remote, and the next fetch brings neither back", async ({ page, backend, git }) => {
  const repo = git.repo("tag-remote", [{ "a.txt": "1\n" }]);
  const bare = git.bareRemote(repo);
  git(repo, ["tag", "v1"]);
  git(repo, ["tag", "v2"]);
  git(repo, ["push", "-q", "origin", "v1", "v2"]);
  await openRepo(page, backend, repo, { acceptDialogs: true });

  await refMenu(page, "refs/tags/v1", "Delete tag on remote");
  await expect.poll(() => git(bare, ["tag", "--list"]).trim()).toBe("v2");
  // Only the remote's copy: the tag is still here.
  await expect(sideRef(page, "refs/tags/v1")).toBeVisible();

  await refMenu(page, "refs/tags/v2", "Delete here and on the remote");
  await expect(sideRef(page, "refs/tags/v2")).toHaveCount(0);
  expect(git(bare, ["tag", "--list"])).toBe("");
  expect(git(repo, ["tag", "--list"]).trim()).toBe("v1");
  git(repo, ["fetch", "-q", "--tags", "origin"]);
  expect(git(repo, ["tag", "--list"]).trim()).toBe("v1");
});

test("the reference menu's commands wait, disabled, while another command runs", async ({ page, backend, git }) => {
  const repo = git.repo("waiting");
  const bare = git.bareRemote(repo);
  git(repo, ["tag", "v1"]);
  await openRepo(page, backend, repo, { acceptDialogs: true });
  let release = () => {};
  const held = new Promise<void>((r) => (release = r));
  await page.route("**/invoke/push_tag", async (route) => {
    await held;
    await route.continue();
  });
  await refMenu(page, "refs/tags/v1", "Push tag 'v1' to remote");
  await sideRef(page, "refs/tags/v1").click({ button: "right" });
  const item = (name: string) => page.getByTestId("ref-menu").getByRole("menuitem", { name, exact: true });
  await expect(item("Delete tag")).toBeDisabled();
  await expect(item("Push all tags")).toBeDisabled();
  release();
  await item("Delete tag").click();
  await expect(sideRef(page, "refs/tags/v1")).toHaveCount(0);
  expect(git(repo, ["tag", "--list"])).toBe("");
  expect(git(bare, ["tag", "--list"]).trim()).toBe("v1");
});

test("a revert resolved to no change is skipped; no rebase is offered while it stands", async ({ page, backend, git }) => {
  const repo = git.repo("skip", [{ "a.txt": "1\n" }, { "a.txt": "2\n" }, { "a.txt": "3\n" }]);
  await openRepo(page, backend, repo, { acceptDialogs: true });
  const before = git(repo, ["rev-parse", "HEAD"]);
  // Reverting commit 2 conflicts with commit 3, which changed the same line again.
  await graphRow(page, 1).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Revert this commit" }).click();
  const banner = page.getByTestId("operation-banner");
  await expect(banner).toContainText("revert paused");

  // git's rebase would refuse to stash over the stopped revert: the menu does not offer it.
  await page.getByTitle("Standard View (Ctrl+2) — Commit Graph & History").first().click();
  await graphRow(page, 1).click({ button: "right" });
  const rebase = page.getByRole("menuitem", { name: "Interactive rebase from here…" });
  await expect(rebase).toBeDisabled();
  await expect(rebase).toHaveAttribute("title", "Finish or abort the current revert first");
  await page.keyboard.press("Escape");

  // Resolved to HEAD's own text, there is nothing to commit: Continue fails, Skip ends it.
  git(repo, ["checkout", "HEAD", "--", "a.txt"]);
  await banner.getByRole("button", { name: "Continue" }).click();
  await expect(page.getByTestId("error-bar")).toContainText("nothing to commit");
  await expect(banner).toBeVisible();
  await banner.getByRole("button", { name: "Skip" }).click();
  await expect(banner).toHaveCount(0);
  expect(git(repo, ["rev-parse", "HEAD"])).toBe(before);
  expect(git(repo, ["status", "--porcelain"]).trim()).toBe("");
  expect(existsSync(join(repo, ".git", "REVERT_HEAD"))).toBe(false);
});

test("aborting a merge empties the composer of the merge's message, and keeps a message the user wrote", async ({ page, backend, git }) => {
  const repo = git.repo("abort-merge", [{ "a.txt": "1\n" }]);
  git(repo, ["checkout", "-q", "-b", "side"]);
  writeFileSync(join(repo, "a.txt"), "side\n");
  git(repo, ["commit", "-q", "-am", "side work"]);
  git(repo, ["checkout", "-q", "main"]);
  writeFileSync(join(repo, "a.txt"), "main\n");
  git(repo, ["commit", "-q", "-am", "main work"]);
  await openRepo(page, backend, repo, { acceptDialogs: true });
  const banner = page.getByTestId("operation-banner");
  const subject = page.getByPlaceholder("Summary (50 chars or less)…");
  for (const typed of [null, "my own words"]) {
    try {
      git(repo, ["merge", "-q", "side"]);
    } catch {
      // the conflict is the point
    }
    await changed(backend, repo);
    await expect(banner).toContainText("Merge in progress");
    await page
      .getByRole("button", { name: /Working Tree/ })
      .first()
      .click();
    await expect(subject).toHaveValue("Merge branch 'side'");
    if (typed !== null) await subject.fill(typed);
    await banner.getByRole("button", { name: "Abort merge" }).click();
    await expect(banner).toHaveCount(0);
    await expect(subject).toHaveValue(typed ?? "");
    if (typed !== null) await subject.fill("");
  }
});

test("a branch whose commits are on no other branch is deleted only after the question; a merged one at once", async ({ page, backend, git }) => {
  const repo = git.repo("unmerged", [{ "a.txt": "a\n" }]);
  git(repo, ["branch", "merged"]);
  git(repo, ["checkout", "-q", "-b", "lonely"]);
  for (const n of ["1", "2"]) {
    writeFileSync(join(repo, `l${n}.txt`), n);
    git(repo, ["add", "."]);
    git(repo, ["commit", "-q", "-m", `lonely ${n}`]);
  }
  git(repo, ["checkout", "-q", "main"]);
  await openRepo(page, backend, repo, { sidebar: true });
  const questions: string[] = [];
  let answer = true;
  page.on("dialog", (d) => {
    questions.push(d.message());
    void (answer || questions.length === 1 ? d.accept() : d.dismiss());
  });
  await refMenu(page, "refs/heads/merged", "Delete");
  await expect(sideRef(page, "refs/heads/merged")).toHaveCount(0);
  expect(questions).toEqual(["Delete branch merged?"]);

  // Declined: the branch stays.
  answer = false;
  questions.length = 0;
  await refMenu(page, "refs/heads/lonely", "Delete");
  await expect.poll(() => questions).toEqual(["Delete branch lonely?", "'lonely' has 2 commits that are on no other branch. Delete it anyway?"]);
  expect(heads(git, repo).sort()).toEqual(["lonely", "main"]);
  await expect(sideRef(page, "refs/heads/lonely")).toHaveCount(1);

  answer = true;
  questions.length = 0;
  await refMenu(page, "refs/heads/lonely", "Delete");
  await expect(sideRef(page, "refs/heads/lonely")).toHaveCount(0);
  expect(questions).toEqual(["Delete branch lonely?", "'lonely' has 2 commits that are on no other branch. Delete it anyway?"]);
  expect(heads(git, repo)).toEqual(["main"]);
});
