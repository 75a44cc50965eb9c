// Stashes from the page against real repositories: the dialog's options, the sidebar's stash
// section and the stash panel, each checked afterwards with the real git.
import { existsSync, readFileSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { acceptDialogs, expect, fileText, openRepo, test, type Git } from "./fixtures";

const stashRow = (page: Page, n: number) => page.getByTestId("stash-list").locator("button.row").nth(n);
function stashList(git: Git, repo: string): string[] {
  try {
    return git(repo, ["stash", "list", "--format=%gs"])
      .trim()
      .split("\n")
      .filter((l) => l !== "");
  } catch (error) {
    // git looks for refs/stash first and reads its log after: when the backend drops the last
    // stash in between, the ref is gone by the time of the read, so there is no stash.
    if (String(error).includes("bad revision 'refs/stash'")) return [];
    throw error;
  }
}

test.describe("stash from the dialog", () => {
  // a.txt tracked and changed (staged "staged\n", then "worktree\n" on top), u.txt untracked.
  const cases = [
    {
      name: "all changes with untracked files and a message",
      message: "my work",
      untracked: true,
      keepIndex: false,
      staged: "",
      rest: ["u.txt gone", "a.txt clean"],
    },
    { name: "without untracked files", message: "", untracked: false, keepIndex: false, staged: "", rest: ["u.txt kept", "a.txt clean"] },
    { name: "keeping the index", message: "", untracked: true, keepIndex: true, staged: "staged", rest: ["u.txt gone"] },
  ];
  for (const c of cases) {
    test(c.name, async ({ page, backend, git }) => {
      const repo = git.repo("stash-opts");
      writeFileSync(join(repo, "a.txt"), "staged\n");
      git(repo, ["add", "a.txt"]);
      writeFileSync(join(repo, "a.txt"), "worktree\n");
      writeFileSync(join(repo, "u.txt"), "new\n");
      await openRepo(page, backend, repo, { until: "worktree", sidebar: true });
      const dialog = page.getByTestId("stash-dialog");
      await page.getByTitle("Stash changes…").click();
      await expect(dialog).toBeVisible();
      await expect(dialog.getByLabel("Message (optional)")).toHaveAttribute("placeholder", "WIP on main…");
      if (c.message) await dialog.getByLabel("Message (optional)").fill(c.message);
      await dialog.getByLabel(/Include untracked files/).setChecked(c.untracked);
      await dialog.getByLabel(/Keep staged changes/).setChecked(c.keepIndex);
      await dialog.getByRole("button", { name: "Create Stash" }).click();
      await expect(stashRow(page, 0)).toBeVisible();
      const list = stashList(git, repo);
      expect(list).toHaveLength(1);
      if (c.message) expect(list[0]).toContain(c.message);
      expect(existsSync(join(repo, "u.txt"))).toBe(!c.untracked);
      if (c.keepIndex) expect(git(repo, ["diff", "--cached", "--name-only"]).trim()).toBe("a.txt");
      else expect(git(repo, ["status", "--porcelain", "--untracked-files=no"]).trim()).toBe("");
      // The stash holds the worktree text either way.
      expect(git(repo, ["show", "stash@{0}:a.txt"])).toBe("worktree\n");
    });
  }

  test("only the files the working tree chose", async ({ page, backend, git }) => {
    const repo = git.repo("stash-paths", [{ "a.txt": "one\n", "b.txt": "two\n" }]);
    writeFileSync(join(repo, "a.txt"), "A\n");
    writeFileSync(join(repo, "b.txt"), "B\n");
    await openRepo(page, backend, repo, { until: "worktree", sidebar: true });
    await page
      .getByRole("button", { name: /Working Tree/ })
      .first()
      .click();
    await page.getByRole("list", { name: "Changed files" }).locator('[data-path="a.txt"] button.main').click({ button: "right" });
    await page.getByRole("menuitem", { name: "Stash file…" }).click();
    const dialog = page.getByTestId("stash-dialog");
    await expect(dialog).toContainText("Files to stash (1)");
    await dialog.getByLabel("Message (optional)").press("Enter");
    await expect(dialog).toHaveCount(0);
    await expect.poll(() => stashList(git, repo).length).toBe(1);
    // git lists the new entry before it has put the stashed file back: wait for the file too.
    await expect.poll(() => fileText(join(repo, "a.txt"))).toBe("one\n");
    expect(readFileSync(join(repo, "b.txt"), "utf8")).toBe("B\n");
  });
});

test.describe("apply, pop and drop", () => {
  function twoStashes(git: Git) {
    const repo = git.repo("stashes");
    writeFileSync(join(repo, "a.txt"), "first\n");
    git(repo, ["stash", "push", "-m", "first"]);
    writeFileSync(join(repo, "a.txt"), "second\n");
    git(repo, ["stash", "push", "-m", "second"]);
    return repo;
  }

  test("from the stash panel: files, diff, apply, pop, drop", async ({ page, backend, git }) => {
    const repo = twoStashes(git);
    await openRepo(page, backend, repo, { until: "worktree", sidebar: true });
    await stashRow(page, 1).click();
    const panel = page.getByTestId("stash-details");
    await expect(panel).toHaveAttribute("data-index", "1");
    await expect(panel.getByTestId("diff-view")).toContainText("first");
    await panel.getByRole("button", { name: "Apply" }).click();
    await expect.poll(() => fileText(join(repo, "a.txt"))).toBe("first\n");
    expect(stashList(git, repo)).toHaveLength(2);
    await expect(panel).toHaveCount(0);
    git(repo, ["checkout", "--", "a.txt"]);

    await stashRow(page, 0).click();
    await panel.getByRole("button", { name: "Pop" }).click();
    await expect.poll(() => fileText(join(repo, "a.txt"))).toBe("second\n");
    // A pop puts the file back before it drops the entry.
    await expect.poll(() => stashList(git, repo)).toEqual(["On main: first"]);
    git(repo, ["checkout", "--", "a.txt"]);

    await expect(page.getByTestId("stash-list").locator("button.row")).toHaveCount(1);
    await stashRow(page, 0).click();
    const drop = panel.getByRole("button", { name: "Drop" });
    await drop.click();
    // Leaving the armed button disarms it: nothing is dropped.
    await page.mouse.move(0, 0);
    await expect(panel.getByRole("button", { name: "Drop" })).toBeVisible();
    await panel.getByRole("button", { name: "Drop" }).click();
    await panel.getByRole("button", { name: "Confirm Drop?" }).click();
    await expect.poll(() => stashList(git, repo)).toEqual([]);
  });

  test("a pop that conflicts keeps its entry and shows the conflicted file", async ({ page, backend, git }) => {
    const repo = git.repo("stash-conflict", [{ "n.txt": "one\n" }]);
    writeFileSync(join(repo, "n.txt"), "stashed\n");
    git(repo, ["stash", "push", "-m", "mine"]);
    writeFileSync(join(repo, "n.txt"), "committed\n");
    git(repo, ["commit", "-q", "-am", "conflicting"]);
    await openRepo(page, backend, repo, { until: "worktree", sidebar: true });
    await stashRow(page, 0).click();
    await page.getByTestId("stash-details").getByRole("button", { name: "Pop" }).click();
    await expect(page.getByTestId("error-bar")).toContainText("CONFLICT (content): Merge conflict in n.txt");
    expect(stashList(git, repo)).toEqual(["On main: mine"]);
    expect(git(repo, ["diff", "--name-only", "--diff-filter=U"]).trim()).toBe("n.txt");
    // The working tree lists the file, and choosing it opens the conflict resolver.
    const row = page.getByRole("list", { name: "Changed files" }).locator('[data-path="n.txt"] button.main');
    await row.click();
    await expect(page.getByTestId("conflict-view")).toBeVisible();
    await expect(page.getByTestId("stash-list").locator("button.row")).toHaveCount(1);
  });

  test("the panel's actions wait, disabled, while another stash command runs", async ({ page, backend, git }) => {
    const repo = twoStashes(git);
    await openRepo(page, backend, repo, { until: "worktree", sidebar: true });
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    await page.route("**/invoke/stash_apply", async (route) => {
      await held;
      await route.continue();
    });
    await stashRow(page, 1).click();
    const panel = page.getByTestId("stash-details");
    await panel.getByRole("button", { name: "Apply" }).click();
    for (const name of ["Apply", "Pop", "Drop"]) await expect(panel.getByRole("button", { name, exact: true })).toBeDisabled();
    release();
    await expect.poll(() => fileText(join(repo, "a.txt"))).toBe("first\n");
    git(repo, ["checkout", "--", "a.txt"]);
    // The next action chosen as soon as the panel is back runs once the first has ended.
    await stashRow(page, 0).click();
    await panel.getByRole("button", { name: "Pop" }).click();
    await expect.poll(() => stashList(git, repo)).toEqual(["On main: first"]);
    expect(fileText(join(repo, "a.txt"))).toBe("second\n");
  });

  test("from the stash menu, drop asks first", async ({ page, backend, git }) => {
    const repo = twoStashes(git);
    await openRepo(page, backend, repo, { until: "worktree", sidebar: true });
    const questions: string[] = [];
    page.on("dialog", (d) => {
      questions.push(d.message());
      void d.accept();
    });
    await stashRow(page, 0).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Drop" }).click();
    await expect.poll(() => stashList(git, repo)).toEqual(["On main: first"]);
    expect(questions).toEqual(['Drop stash "On main: second"?']);
    // The page acts on the list it shows: wait until it shows the list git has now.
    await expect(stashRow(page, 0)).toContainText("first");
    await stashRow(page, 0).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Pop" }).click();
    await expect.poll(() => stashList(git, repo)).toEqual([]);
    expect(readFileSync(join(repo, "a.txt"), "utf8")).toBe("first\n");
  });

  test("a drop after another stash was made from the page drops the chosen one", async ({ page, backend, git }) => {
    const repo = twoStashes(git);
    await openRepo(page, backend, repo, { until: "worktree", sidebar: true });
    await stashRow(page, 0).click();
    const panel = page.getByTestId("stash-details");
    await expect(panel).toHaveAttribute("data-index", "0");
    writeFileSync(join(repo, "a.txt"), "third\n");
    await page.getByTitle("Stash changes…").click();
    await page.getByTestId("stash-dialog").getByLabel("Message (optional)").fill("third");
    await page.getByTestId("stash-dialog").getByRole("button", { name: "Create Stash" }).click();
    // The panel follows "second" to its new index.
    await expect(panel).toHaveAttribute("data-index", "1");
    await panel.getByRole("button", { name: "Drop" }).click();
    await panel.getByRole("button", { name: "Confirm Drop?" }).click();
    await expect.poll(() => stashList(git, repo)).toEqual(["On main: third", "On main: first"]);
  });

  test("a stash chosen before the list moved is refused, not another dropped", async ({ page, backend, git }) => {
    const repo = twoStashes(git);
    await openRepo(page, backend, repo, { until: "worktree", sidebar: true });
    acceptDialogs(page);
    await stashRow(page, 0).click({ button: "right" });
    // Another stash is made outside while the menu for "second" (index 0) is open.
    writeFileSync(join(repo, "a.txt"), "outside\n");
    git(repo, ["stash", "push", "-m", "outside"]);
    await page.getByRole("menuitem", { name: "Drop" }).click();
    await expect(page.getByTestId("error-bar")).toContainText("stash@{0} is no longer the stash entry you chose");
    expect(stashList(git, repo)).toEqual(["On main: outside", "On main: second", "On main: first"]);
  });
});

test("a stash message is shown as text", async ({ page, backend, git }) => {
  const repo = git.repo("markup");
  writeFileSync(join(repo, "a.txt"), "changed\n");
  git(repo, ["stash", "push", "-m", '<img src=x onerror="document.title=1"><b>bold</b>']);
  await openRepo(page, backend, repo, { until: "worktree", sidebar: true });
  await expect(stashRow(page, 0)).toContainText('<img src=x onerror="document.title=1"><b>bold</b>');
  await stashRow(page, 0).click();
  await expect(page.getByTestId("stash-details")).toContainText("<b>bold</b>");
  await expect(page.locator("[data-testid=stash-list] b, [data-testid=stash-details] img")).toHaveCount(0);
});

test("a lock a stopped git left behind is named, and removed from the error bar", async ({ page, backend, git }) => {
  const repo = git.repo("stale-lock");
  writeFileSync(join(repo, "a.txt"), "changed\n");
  const lock = join(repo, ".git", "index.lock");
  writeFileSync(lock, "");
  const old = new Date(Date.now() - 60_000);
  utimesSync(lock, old, old);
  await openRepo(page, backend, repo, { until: "worktree", sidebar: true });
  await page.getByTitle("Stash changes…").click();
  const dialog = page.getByTestId("stash-dialog");
  await dialog.getByRole("button", { name: "Create Stash" }).click();
  const bar = page.getByTestId("error-bar");
  await expect(bar).toContainText(`the index is locked: ${lock} was left behind by a git program that stopped`);
  expect(stashList(git, repo)).toEqual([]);
  await bar.getByRole("button", { name: "Remove the stale lock" }).click();
  await expect(bar).toHaveCount(0);
  expect(existsSync(lock)).toBe(false);
  expect(readFileSync(join(repo, "a.txt"), "utf8")).toBe("changed\n");
});
