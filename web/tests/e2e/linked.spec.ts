// Linked worktrees, submodules and patches from the page against real repositories; local
// bare repositories are the submodule sources (the test's own git configuration allows the
// file protocol for them: the program never does).
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import type { Page } from "@playwright/test";
import { expect, fileText, openRepo, repoTab, test, type Backend, type Git } from "./fixtures";

const worktreeRow = (page: Page, path: string) => page.getByTestId("worktree-list").locator(`button.row[data-path="${path}"]`);
const submoduleRow = (page: Page, path: string) => page.getByTestId("submodule-list").locator(`button.row[data-path="${path}"]`);
/** The first submodule comes from the command palette: the sidebar shows no empty section. */
async function addSubmodule(page: Page) {
  await page.keyboard.press("Control+k");
  const palette = page.getByRole("dialog", { name: "Command Palette" });
  await palette.getByRole("combobox").fill("Add submodule");
  await expect(palette.locator('[role="option"][aria-selected="true"]')).toContainText("Add submodule…");
  await page.keyboard.press("Enter");
}
const porcelain = (git: Git, repo: string) => git(repo, ["worktree", "list", "--porcelain"]);

test("worktree: add with a relative path, open as a tab, lock, unlock, remove, prune", async ({ page, backend, git }) => {
  const repo = git.repo("wt-main");
  const made = join(backend.root, "wt-rel");
  await openRepo(page, backend, repo, { until: "worktree", sidebar: true });
  await page.getByRole("button", { name: "Add worktree…" }).click();
  const dialog = page.getByTestId("add-worktree-dialog");
  await dialog.getByLabel("Worktree Path").fill("../wt-rel");
  await dialog.getByLabel("New Branch", { exact: true }).check();
  await dialog.getByLabel("New branch name").fill("main");
  await expect(dialog).toContainText("Branch already exists");
  await expect(dialog.getByRole("button", { name: "Add Worktree" })).toBeDisabled();
  await dialog.getByLabel("New branch name").fill(" feature ");
  await dialog.getByRole("button", { name: "Add Worktree" }).click();
  // The relative path names the folder beside the repository, and that folder opens as a tab.
  await expect(repoTab(page, "wt-rel")).toHaveAttribute("aria-selected", "true");
  expect(porcelain(git, repo)).toContain(`worktree ${made}\n`);
  expect(git(made, ["rev-parse", "--abbrev-ref", "HEAD"]).trim()).toBe("feature");

  await repoTab(page, "wt-main").click();
  await worktreeRow(page, made).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Lock Worktree…" }).click();
  await page.getByRole("dialog").getByRole("textbox").fill("testing");
  await page.getByRole("button", { name: "Lock", exact: true }).click();
  await expect(worktreeRow(page, made).getByLabel("testing")).toBeVisible();
  expect(porcelain(git, repo)).toContain("locked testing");

  // Git refuses to remove a locked worktree; declining the forced removal shows git's own error.
  const questions: string[] = [];
  const answers = [true, false];
  page.on("dialog", (d) => {
    questions.push(d.message());
    void ((answers.shift() ?? true) ? d.accept() : d.dismiss());
  });
  await worktreeRow(page, made).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Remove Worktree…" }).click();
  await expect(page.getByTestId("error-bar")).toContainText("locked");
  expect(questions[1]).toMatch(/^Could not remove worktree:\n[^]*locked[^]*\n\nForce remove this worktree\?$/);
  expect(existsSync(made)).toBe(true);

  await worktreeRow(page, made).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Unlock Worktree" }).click();
  await expect(worktreeRow(page, made).getByLabel("testing")).toHaveCount(0);
  expect(porcelain(git, repo)).not.toContain("locked");

  await worktreeRow(page, made).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Remove Worktree…" }).click();
  await expect(worktreeRow(page, made)).toHaveCount(0);
  expect(existsSync(made)).toBe(false);
  expect(questions[2]).toBe(`Are you sure you want to remove worktree "wt-rel"?\nPath: ${made}`);

  // A worktree whose folder was deleted behind git's back goes with Prune.
  const gone = join(backend.root, "wt-gone");
  git(repo, ["worktree", "add", "-q", "-b", "gone", gone]);
  rmSync(gone, { recursive: true, force: true });
  await page.reload();
  await expect(worktreeRow(page, gone)).toBeVisible();
  await page.getByRole("button", { name: "Prune stale worktrees" }).click();
  await expect(worktreeRow(page, gone)).toHaveCount(0);
  expect(porcelain(git, repo)).not.toContain(gone);
});

test("a removed worktree takes its tab and its recent entry along; one gone from outside shows it is gone", async ({ page, backend, git }) => {
  const repo = git.repo("wt-home");
  const removed = join(backend.root, "wt-removed");
  const vanished = join(backend.root, "wt-vanished");
  git(repo, ["worktree", "add", "-q", "-b", "removed", removed]);
  git(repo, ["worktree", "add", "-q", "-b", "vanished", vanished]);
  await openRepo(page, backend, repo, { until: "worktree", sidebar: true, acceptDialogs: true });
  for (const wt of [removed, vanished]) {
    await worktreeRow(page, wt).click();
    await expect(repoTab(page, basename(wt))).toHaveAttribute("aria-selected", "true");
    await repoTab(page, "wt-home").click();
    await expect(worktreeRow(page, wt)).toBeVisible();
  }
  const recent = async () => ((await backend.post("/invoke/list_recent_repos", {})).body as { path: string }[]).map((r) => r.path);
  expect(await recent()).toContain(removed);

  await worktreeRow(page, removed).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Remove Worktree…" }).click();
  await expect(worktreeRow(page, removed)).toHaveCount(0);
  await expect(repoTab(page, "wt-removed")).toHaveCount(0);
  await expect.poll(recent).not.toContain(removed);

  rmSync(vanished, { recursive: true, force: true });
  await repoTab(page, "wt-vanished").click();
  const gone = page.getByTestId("repo-unavailable");
  await expect(gone).toContainText("This repository is not there any more");
  await expect(gone).toContainText(vanished);
  await gone.getByRole("button", { name: "Close Tab and Remove from Recent" }).click();
  await expect(repoTab(page, "wt-vanished")).toHaveCount(0);
  await expect.poll(recent).not.toContain(vanished);
});

test("worktree: an existing branch, and git's refusal shown in the dialog", async ({ page, backend, git }) => {
  const repo = git.repo("wt-branches");
  git(repo, ["branch", "other"]);
  const taken = join(backend.root, "taken");
  writeFileSync(taken, "a file, not a folder\n");
  await openRepo(page, backend, repo, { until: "worktree", sidebar: true });
  await page.getByRole("button", { name: "Add worktree…" }).click();
  const dialog = page.getByTestId("add-worktree-dialog");
  await expect(dialog.getByRole("radio", { name: "Existing Branch" })).toBeChecked();
  await dialog.getByLabel("Existing branch", { exact: true }).selectOption("other");
  await dialog.getByLabel("Worktree Path").fill(taken);
  await dialog.getByRole("button", { name: "Add Worktree" }).click();
  await expect(dialog.getByRole("alert")).toContainText("already exists");
  await dialog.getByLabel("Worktree Path").fill(join(backend.root, "wt-other"));
  await dialog.getByRole("button", { name: "Add Worktree" }).click();
  await expect(repoTab(page, "wt-other")).toHaveAttribute("aria-selected", "true");
  expect(git(join(backend.root, "wt-other"), ["rev-parse", "--abbrev-ref", "HEAD"]).trim()).toBe("other");
});

test.describe("submodules", () => {
  function source(git: Git, backend: Backend, name: string): string {
    const lib = git.repo(`${name}-src`, [{ "lib.txt": "v1\n" }, { "lib.txt": "v2\n" }]);
    const bare = join(backend.root, `${name}.git`);
    git(backend.root, ["clone", "-q", "--bare", lib, bare]);
    git(backend.root, ["config", "--global", "protocol.file.allow", "always"]);
    return bare;
  }

  test("add, a moved commit, update, sync", async ({ page, backend, git }) => {
    const bare = source(git, backend, "lib");
    const other = source(git, backend, "lib-mirror");
    const repo = git.repo("super");
    await openRepo(page, backend, repo, { until: "worktree", sidebar: true });
    await addSubmodule(page);
    const form = page.getByTestId("add-submodule-dialog");
    await form.getByLabel("Repository URL").fill(` ${bare} `);
    await form.getByLabel("Path in this repository").fill("libs/lib");
    await form.getByRole("button", { name: "Add submodule" }).click();
    await expect(submoduleRow(page, "libs/lib")).toBeVisible();
    expect(readFileSync(join(repo, "libs/lib/lib.txt"), "utf8")).toBe("v2\n");
    git(repo, ["commit", "-q", "-m", "add lib"]);
    const recorded = git(repo, ["rev-parse", "HEAD:libs/lib"]).trim();

    // The submodule's checkout moves off the recorded commit.
    git(join(repo, "libs/lib"), ["checkout", "-q", "HEAD~1"]);
    await page.reload();
    await expect(submoduleRow(page, "libs/lib")).toHaveAttribute("data-status", "modified");
    await page.getByRole("button", { name: "Update all submodules" }).click();
    await expect(submoduleRow(page, "libs/lib")).toHaveAttribute("data-status", "clean");
    expect(git(join(repo, "libs/lib"), ["rev-parse", "HEAD"]).trim()).toBe(recorded);

    git(repo, ["config", "-f", ".gitmodules", "submodule.libs/lib.url", other]);
    await submoduleRow(page, "libs/lib").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Sync submodule URLs" }).click();
    await expect.poll(() => git(join(repo, "libs/lib"), ["remote", "get-url", "origin"]).trim()).toBe(other);
  });

  test("a local source without the user's permission is git's refusal, shown unchanged", async ({ page, backend, git }) => {
    const lib = git.repo("plain-src");
    const bare = join(backend.root, "plain.git");
    git(backend.root, ["clone", "-q", "--bare", lib, bare]);
    const repo = git.repo("super");
    await openRepo(page, backend, repo, { until: "worktree", sidebar: true });
    await addSubmodule(page);
    const form = page.getByTestId("add-submodule-dialog");
    await form.getByLabel("Repository URL").fill(bare);
    await form.getByLabel("Path in this repository").fill("libs/lib");
    await form.getByRole("button", { name: "Add submodule" }).click();
    // The bar shows git's first line; its full text is the log entry's.
    await page.getByTestId("error-bar").getByRole("button", { name: "Details" }).click();
    await expect(page.getByText(/transport 'file' not allowed/).first()).toBeVisible();
    expect(existsSync(join(repo, ".gitmodules"))).toBe(false);
  });

  test("update one uninitialized submodule and open it", async ({ page, backend, git }) => {
    const bare = source(git, backend, "lib");
    const repo = git.repo("super");
    git(repo, ["submodule", "add", "-q", bare, "libs/lib"]);
    git(repo, ["commit", "-q", "-m", "add lib"]);
    const clone = join(backend.root, "super-clone");
    git(backend.root, ["clone", "-q", repo, clone]);
    await openRepo(page, backend, clone, { until: "worktree", sidebar: true });
    await expect(submoduleRow(page, "libs/lib")).toHaveAttribute("data-status", "uninitialized");
    await submoduleRow(page, "libs/lib").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Update submodule" }).click();
    await expect(submoduleRow(page, "libs/lib")).toHaveAttribute("data-status", "clean");
    expect(readFileSync(join(clone, "libs/lib/lib.txt"), "utf8")).toBe("v2\n");
    await submoduleRow(page, "libs/lib").click();
    await expect(repoTab(page, "lib")).toHaveAttribute("aria-selected", "true");
  });
});

test("patch: export the working tree, apply it to a clean tree", async ({ page, backend, git }) => {
  const repo = git.repo("patchy", [{ "a.txt": "one\ntwo\n" }]);
  writeFileSync(join(repo, "a.txt"), "one\nTWO\n");
  const expected = git(repo, ["diff"]);
  const file = join(backend.root, "out.patch");
  await openRepo(page, backend, repo, { until: "worktree", sidebar: true });
  await page
    .getByRole("button", { name: /Working Tree/ })
    .first()
    .click();
  await page.getByRole("button", { name: "Simple" }).click();
  await backend.dialogAnswers([file]);
  await page.getByTitle("Export all working tree changes to patch file").click();
  await expect.poll(() => existsSync(file)).toBe(true);
  expect(readFileSync(file, "utf8")).toContain("+TWO");

  git(repo, ["checkout", "--", "a.txt"]);
  await backend.dialogAnswers([file]);
  await backend.emit("menu", "apply-patch");
  await expect.poll(() => fileText(join(repo, "a.txt"))).toBe("one\nTWO\n");
  expect(git(repo, ["diff"])).toBe(expected);
  const picked = (await backend.state()).picked;
  expect(picked.filter((p) => p.endsWith(".patch"))).toEqual([`save ${file}`, `open ${file}`]);
});

test("patch: one that does not apply cleanly is applied only when the three-way merge is accepted", async ({ page, backend, git }) => {
  const lines = (change: Record<number, string>) => Array.from({ length: 10 }, (_, i) => change[i + 1] ?? `l${i + 1}`).join("\n") + "\n";
  const repo = git.repo("threeway", [{ "a.txt": lines({}) }]);
  writeFileSync(join(repo, "a.txt"), lines({ 9: "NINE" }));
  const file = join(backend.root, "fix.patch");
  writeFileSync(file, git(repo, ["diff"]));
  git(repo, ["checkout", "--", "a.txt"]);
  writeFileSync(join(repo, "a.txt"), lines({ 7: "SEVEN" }));
  git(repo, ["commit", "-q", "-am", "seven"]);
  await openRepo(page, backend, repo, { until: "worktree", sidebar: true });
  const questions: string[] = [];
  const answers = [false, true];
  page.on("dialog", (d) => {
    questions.push(d.message());
    void (answers.shift() ? d.accept() : d.dismiss());
  });
  await backend.dialogAnswers([file]);
  await backend.emit("menu", "apply-patch");
  await expect.poll(() => questions.length).toBe(1);
  expect(questions[0]).toMatch(/^Patch does not apply cleanly:\n[^]+\n\nWould you like to try applying with a 3-way merge \(--3way\)\?$/);
  expect(git(repo, ["status", "--porcelain"])).toBe("");

  await backend.dialogAnswers([file]);
  await backend.emit("menu", "apply-patch");
  await expect.poll(() => fileText(join(repo, "a.txt"))).toBe(lines({ 7: "SEVEN", 9: "NINE" }));
  expect(questions).toHaveLength(2);
});
