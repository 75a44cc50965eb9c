// The commit graph's row, multi-selection and drop menus and its badges on real repositories:
// what each menu offers, in its order, and what its entries did, checked with the real git.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Locator, Page } from "@playwright/test";
import { acceptDialogs, actionsIdle, commitFile, dragAndDrop, expect, graphRowOf, openRepo, test, type Backend, type Git } from "./fixtures";
import { scaled } from "./time-factor";

const badge = (page: Page, name: string) => page.locator(".graph .badge").filter({ hasText: new RegExp(`^${name}$`) });
const rev = (git: Git, repo: string, name: string) => git(repo, ["rev-parse", name]).trim();
const rowMenu = (page: Page) => page.getByRole("menu", { name: "Commit actions" });

/** The entries a menu shows, top to bottom, submenus as their own label. */
async function entries(menu: Locator): Promise<string[]> {
  return menu.locator(":scope > button, :scope > .submenu > button").allInnerTexts();
}

/** An entry of a submenu: the submenu opens on hover. */
async function subEntry(page: Page, menu: Locator, sub: string, item: string) {
  await menu.getByRole("menuitem", { name: sub }).hover();
  await menu.getByRole("menuitem", { name: item }).click();
}

test("the row menu: its entries in order, fast-forward, merge states, reset, detach and patch export", async ({ page, backend, git }) => {
  const repo = git.repo("rowmenu", [{ "a.txt": "1\n" }, { "a.txt": "2\n" }]);
  git.bareRemote(repo);
  // "lag" tracks origin/main from one commit behind; "topic" and a tag sit on side commits.
  git(repo, ["branch", "-q", "--track", "lag", "origin/main"]);
  git(repo, ["update-ref", "refs/heads/lag", "main~1"]);
  git(repo, ["checkout", "-q", "-b", "topic", "main~1"]);
  commitFile(git, repo, "t.txt", "topic work\n", "topic work");
  git(repo, ["checkout", "-q", "-b", "tagged", "main~1"]);
  commitFile(git, repo, "v.txt", "tagged work\n", "tagged work");
  git(repo, ["tag", "v-side"]);
  git(repo, ["checkout", "-q", "main"]);
  git(repo, ["branch", "-q", "-D", "tagged"]);
  acceptDialogs(page);
  await openRepo(page, backend, repo);
  const root = rev(git, repo, "main~1");
  const rootShort = root.slice(0, 8);

  await graphRowOf(page, "commit 1").click({ button: "right" });
  const menu = rowMenu(page);
  await expect(menu.getByRole("menuitem", { name: /^Merge/ })).toHaveText('Merge "lag" into "main" (already merged)');
  expect(await entries(menu)).toEqual([
    "Create branch here…",
    "Create tag here…",
    'Fast-forward "lag" to origin/main (1 behind)',
    'Merge "lag" into "main" (already merged)',
    "Cherry-pick onto HEAD",
    "Revert this commit",
    "Checkout commit (detached)",
    "Compare with HEAD",
    "Interactive rebase from here…",
    "Bisect from here (Mark as Bad)…",
    "Bisect: Mark as known Good…",
    'Reset "main" to here',
    "Export Patch…",
    "Copy",
  ]);
  await expect(menu.getByRole("menuitem", { name: /^Merge/ })).toBeDisabled();
  await expect(menu.getByRole("menuitem", { name: /^Merge/ })).toHaveAttribute("title", "Already reachable from HEAD — nothing to merge");
  // The root commit has no parent to rebase onto.
  await expect(menu.getByRole("menuitem", { name: "Interactive rebase from here…" })).toBeDisabled();
  await expect(menu.locator(".heading")).toHaveText(new RegExp(`^${rootShort} · `));
  await menu.getByRole("menuitem", { name: 'Fast-forward "lag" to origin/main (1 behind)' }).click();
  await expect.poll(() => rev(git, repo, "lag")).toBe(rev(git, repo, "main"));

  // The patch of a commit goes to the file the save dialog names.
  const file = join(backend.root, "one.patch");
  await backend.dialogAnswers([file]);
  await graphRowOf(page, "topic work").click({ button: "right" });
  await expect(rowMenu(page).getByRole("menuitem", { name: 'Merge "topic" into "main"' })).toBeEnabled();
  await rowMenu(page).getByRole("menuitem", { name: "Export Patch…" }).click();
  await expect.poll(() => existsSync(file)).toBe(true);
  expect(readFileSync(file, "utf8")).toContain("Subject: [PATCH] topic work");
  expect((await backend.state()).picked).toContain(`save ${file}`);

  // A tag is what a commit without branches merges.
  await graphRowOf(page, "tagged work").click({ button: "right" });
  await rowMenu(page).getByRole("menuitem", { name: 'Merge "v-side" into "main"' }).click();
  await expect.poll(() => git(repo, ["log", "-1", "--format=%s", "main"]).trim()).toMatch(/^Merge (tag|commit) 'v-side'/);
  // The merge's row comes in at the top and moves every row down: the next right-click waits for it.
  await expect(graphRowOf(page, git(repo, ["log", "-1", "--format=%s", "main"]).trim())).toBeVisible();

  // Reset, soft: the branch moves and the changes stay staged.
  const merge = rev(git, repo, "main");
  await graphRowOf(page, "commit 2").click({ button: "right" });
  await subEntry(page, rowMenu(page), 'Reset "main" to here', "Soft — keep changes staged");
  await expect.poll(() => rev(git, repo, "main")).toBe(rev(git, repo, `${merge}~1`));
  expect(git(repo, ["diff", "--cached", "--name-only"]).trim()).toBe("v.txt");
  git(repo, ["commit", "-q", "-m", "again"]);
  await backend.emit("repo-changed", { path: repo, kind: "repository" });

  // While a merge stands stopped, no other merge starts.
  git(repo, ["checkout", "-q", "-b", "clash", "main~1"]);
  writeFileSync(join(repo, "a.txt"), "clash\n");
  git(repo, ["commit", "-q", "-am", "clash work"]);
  git(repo, ["checkout", "-q", "main"]);
  writeFileSync(join(repo, "a.txt"), "mine\n");
  git(repo, ["commit", "-q", "-am", "mine work"]);
  try {
    git(repo, ["merge", "-q", "clash"]);
  } catch {
    // the conflict is the point
  }
  await backend.emit("repo-changed", { path: repo, kind: "repository" });
  await expect(page.getByText("Merge in progress")).toBeVisible();
  // The banner can come before the graph's new rows, which move every row below them down.
  await expect(graphRowOf(page, "mine work")).toBeVisible();
  await graphRowOf(page, "topic work").click({ button: "right" });
  const blocked = rowMenu(page).getByRole("menuitem", { name: 'Merge "topic" into "main"' });
  await expect(blocked).toBeDisabled();
  await expect(blocked).toHaveAttribute("title", "Finish or abort the current merge first");
  await page.keyboard.press("Escape");
  git(repo, ["merge", "--abort"]);
  await backend.emit("repo-changed", { path: repo, kind: "repository" });
  await expect(page.getByText("Merge in progress")).toHaveCount(0);

  await graphRowOf(page, "topic work").click({ button: "right" });
  await rowMenu(page).getByRole("menuitem", { name: "Checkout commit (detached)" }).click();
  await expect.poll(() => git(repo, ["rev-parse", "--abbrev-ref", "HEAD"]).trim()).toBe("HEAD");
  expect(rev(git, repo, "HEAD")).toBe(rev(git, repo, "topic"));
});

test("the patch save dialog starts in the repository's folder", async ({ page, backend, git }) => {
  const repo = git.repo("patchdir", [{ "a.txt": "1\n" }]);
  await openRepo(page, backend, repo);
  const asked = page.waitForRequest((r) => r.url().endsWith("/shell/dialog_save"));
  await graphRowOf(page, "commit 1").click({ button: "right" });
  await rowMenu(page).getByRole("menuitem", { name: "Export Patch…" }).click();
  const { defaultPath } = (await asked).postDataJSON() as { defaultPath: string };
  expect(defaultPath.startsWith(`${repo}/`)).toBe(true);
  expect(defaultPath.endsWith(".patch")).toBe(true);
});

test("the multi-selection menu cherry-picks, reverts and squashes the selected commits", async ({ page, backend, git }) => {
  const repo = git.repo("multimenu", [{ "a.txt": "1\n" }]);
  git(repo, ["checkout", "-q", "-b", "other"]);
  // The originals are older than their picks: git's pick of "other 1" onto its own parent, made
  // in the same second as it, is the very same commit, and main only moves to it.
  for (const n of [1, 2]) {
    writeFileSync(join(repo, `o${n}.txt`), `other ${n}\n`);
    git(repo, ["add", "-A"]);
    execFileSync("git", ["-C", repo, "commit", "-q", "-m", `other ${n}`], { env: { ...git.env, GIT_COMMITTER_DATE: `2020-01-01T00:00:0${n}Z` } });
  }
  git(repo, ["checkout", "-q", "main"]);
  acceptDialogs(page);
  await openRepo(page, backend, repo);
  await graphRowOf(page, "other 1").click();
  await graphRowOf(page, "other 2").click({ modifiers: ["Control"] });
  await graphRowOf(page, "other 2").click({ button: "right" });
  const menu = page.getByRole("menu", { name: "Selected commits" });
  expect(await entries(menu)).toEqual([
    "Cherry-pick 2 commits onto HEAD",
    "Squash into one commit",
    "Revert 2 commits",
    "Compare these two commits",
    "Compare ranges (git range-diff)…",
    "Copy SHAs",
    "Copy summaries",
  ]);
  await menu.getByRole("menuitem", { name: "Cherry-pick 2 commits onto HEAD" }).click();
  await expect.poll(() => git(repo, ["log", "--format=%s", "main"]).trim().split("\n")).toEqual(["other 2", "other 1", "commit 1"]);
  await expect(page.locator(".graph .row")).toHaveCount(5);
  await expect(page.getByTestId("multi-select")).toHaveCount(0);

  const byId = (r: string) => page.locator(`.graph .row[data-id="${rev(git, repo, r)}"]`);
  await byId("main").click();
  await byId("main~1").click({ modifiers: ["Shift"] });
  await byId("main").click({ button: "right" });
  await page.getByRole("menu", { name: "Selected commits" }).getByRole("menuitem", { name: "Squash into one commit" }).click();
  await expect.poll(() => git(repo, ["log", "--format=%s", "main"]).trim().split("\n").length).toBe(2);
  expect(git(repo, ["ls-tree", "--name-only", "main"]).trim().split("\n")).toEqual(["a.txt", "o1.txt", "o2.txt"]);
  // The page has taken the answer (one action runs at a time) once the selection is gone, and
  // has read the graph again once it draws the squashed commit: until then the four rows drawn
  // are the first four from before, and a click aimed at one lands on another commit's row once
  // the new rows take their places.
  await expect(page.locator(".graph .row")).toHaveCount(4);
  await expect(page.getByTestId("multi-select")).toHaveCount(0);
  await expect(byId("main")).toBeVisible();

  await byId("other").click();
  await byId("other~1").click({ modifiers: ["Shift"] });
  await byId("other").click({ button: "right" });
  await page.getByRole("menu", { name: "Selected commits" }).getByRole("menuitem", { name: "Revert 2 commits" }).click();
  await expect.poll(() => git(repo, ["log", "--format=%s", "main"]).trim().split("\n").length).toBe(4);
  expect(git(repo, ["ls-tree", "--name-only", "main"]).trim()).toBe("a.txt");
});

/**
 * Holds the answers to `commands` for `repo` until `release()`. While graph_page is held, a graph
 * read again goes on drawing the rows it had; `asked` resolves once the view asks for new rows.
 */
async function holdAnswers(page: Page, repo: string, commands: string[]) {
  let holding = true;
  const held: (() => void)[] = [];
  let heard = () => {};
  const asked = new Promise<void>((r) => (heard = r));
  for (const command of commands) {
    await page.route(`**/invoke/${command}`, async (route) => {
      if (holding && (route.request().postDataJSON() as { path?: string }).path === repo) {
        if (command === "graph_page") heard();
        await new Promise<void>((r) => held.push(r));
      }
      await route.continue();
    });
  }
  return {
    asked,
    release() {
      holding = false;
      for (const go of held.splice(0)) go();
    },
  };
}

/**
 * Four commits with "commit 3" selected; then another program commits on top and the watcher
 * reports it. The graph is read again with the answers to `held` held back: the view still
 * draws the rows from before, every commit one row higher than it is now.
 */
async function commitLandsWhileSelecting(page: Page, backend: Backend, git: Git, held: string[]) {
  const repo = git.repo("reread", [{ "a.txt": "1\n" }, { "a.txt": "2\n" }, { "a.txt": "3\n" }, { "a.txt": "4\n" }]);
  await openRepo(page, backend, repo);
  await graphRowOf(page, "commit 3").click();
  const hold = await holdAnswers(page, repo, held);
  commitFile(git, repo, "b.txt", "landed\n", "landed");
  await backend.emit("repo-changed", { path: repo, kind: "repository" });
  await hold.asked;
  return hold;
}

test("a Shift-click while the graph is read again selects the commits between, as the graph is now", async ({ page, backend, git }) => {
  const hold = await commitLandsWhileSelecting(page, backend, git, ["graph_page"]);
  await graphRowOf(page, "commit 1").click({ modifiers: ["Shift"] });
  hold.release();
  await expect(graphRowOf(page, "landed")).toBeVisible();
  const panel = page.getByTestId("multi-select");
  await expect(panel).toContainText("3 commits selected");
  await expect(panel.getByRole("listitem")).toHaveText([/ commit 3$/, / commit 2$/, / commit 1$/]);
});

test("a Shift-click's range read late does not replace the click made after it", async ({ page, backend, git }) => {
  const hold = await commitLandsWhileSelecting(page, backend, git, ["graph_page", "graph_row_of"]);
  const late = page.waitForResponse((r) => r.url().endsWith("/invoke/graph_row_of"));
  await graphRowOf(page, "commit 1").click({ modifiers: ["Shift"] });
  await graphRowOf(page, "commit 2").click();
  hold.release();
  await late;
  await expect(graphRowOf(page, "landed")).toBeVisible();
  await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
  await expect(page.getByTestId("multi-select")).toHaveCount(0);
  await expect(graphRowOf(page, "commit 2")).toHaveClass(/selected/);
  await expect(graphRowOf(page, "commit 1")).not.toHaveClass(/selected/);
});

test("drops: merge into a remote branch, fast-forward, the reset submenu, a branch at a dragged row; badges open", async ({ page, backend, git }) => {
  const repo = git.repo("dropmenu", [{ "a.txt": "1\n" }]);
  const bare = git.bareRemote(repo);
  git(repo, ["checkout", "-q", "-b", "side"]);
  commitFile(git, repo, "s.txt", "side work\n", "side work");
  git(repo, ["push", "-q", "origin", "side"]);
  git(repo, ["checkout", "-q", "main"]);
  git(repo, ["branch", "-q", "-D", "side"]);
  git(repo, ["checkout", "-q", "-b", "feat"]);
  commitFile(git, repo, "f.txt", "feat one\n", "feat one");
  commitFile(git, repo, "g.txt", "feat two\n", "feat two");
  git(repo, ["branch", "-q", "lag", "feat~1"]);
  git(repo, ["checkout", "-q", "main"]);
  git(repo, ["tag", "v1", "feat~1"]);
  acceptDialogs(page);
  await openRepo(page, backend, repo);
  const drops = page.getByRole("menu", { name: "Drop actions" });

  // Onto a branch that lags behind it: merge, rebase, fast-forward, the reset submenu, compare.
  await dragAndDrop(page, badge(page, "feat"), graphRowOf(page, "feat one"));
  expect(await entries(drops)).toEqual([
    'Merge "feat" into "lag"',
    'Rebase "feat" onto "lag"',
    'Fast-forward "lag" to "feat"',
    'Reset "feat" to here',
    `Compare "feat" with ${rev(git, repo, "feat~1").slice(0, 8)}`,
  ]);
  await drops.getByRole("menuitem", { name: 'Fast-forward "lag" to "feat"' }).click();
  await expect.poll(() => rev(git, repo, "lag")).toBe(rev(git, repo, "feat"));

  // Onto a row with only a remote branch: the branch is checked out and takes the merge.
  await dragAndDrop(page, badge(page, "feat"), graphRowOf(page, "side work"));
  await drops.getByRole("menuitem", { name: 'Merge "feat" into "origin/side"' }).click();
  // for-each-ref, not log: the poll may look before the branch exists, and log fails then.
  await expect.poll(() => git(repo, ["for-each-ref", "--format=%(contents:subject)", "refs/heads/side"]).trim()).toMatch(/^Merge branch 'feat' into side/);
  expect(git(repo, ["symbolic-ref", "--short", "HEAD"]).trim()).toBe("side");
  expect(git(repo, ["rev-parse", "--abbrev-ref", "side@{upstream}"]).trim()).toBe("origin/side");
  void bare;

  // The reset submenu moves the dragged branch (checked out first), mixed: the changes stay unstaged.
  await expect(page.locator(".graph .row").filter({ hasText: "Merge branch 'feat' into side" })).toBeVisible();
  await dragAndDrop(page, badge(page, "lag"), graphRowOf(page, "commit 1"));
  await subEntry(page, drops, 'Reset "lag" to here', "Mixed — keep changes unstaged");
  await expect.poll(() => rev(git, repo, "lag")).toBe(rev(git, repo, "main"));
  expect(git(repo, ["symbolic-ref", "--short", "HEAD"]).trim()).toBe("lag");
  expect(git(repo, ["status", "--porcelain"]).trim().split("\n").sort()).toEqual(["?? f.txt", "?? g.txt"]);
  for (const f of ["f.txt", "g.txt"]) git(repo, ["clean", "-q", "-f", f]);

  // A row dragged onto another offers a branch at the target.
  await dragAndDrop(page, graphRowOf(page, "feat two"), graphRowOf(page, "side work"));
  await drops.getByRole("menuitem", { name: `Create branch at ${rev(git, repo, "origin/side").slice(0, 8)}…` }).click();
  const dialog = page.getByRole("dialog");
  await expect(dialog).toContainText("side work");
  await page.keyboard.press("Escape");
  await expect(dialog).toHaveCount(0);

  // Double clicks on badges: a local branch, a remote branch (tracked locally), a tag (detached).
  await badge(page, "main").dblclick();
  await expect.poll(() => git(repo, ["symbolic-ref", "--short", "HEAD"]).trim()).toBe("main");
  await actionsIdle(page);
  git(repo, ["branch", "-q", "-D", "side"]);
  await backend.emit("repo-changed", { path: repo, kind: "repository" });
  // The local branch's badge goes once the refresh has landed: a double click during it may
  // fall on a row that is being drawn anew. The watcher's own report of the deleted branch can
  // bring a second refresh after it, so a double click that lands on a row drawn anew is given
  // again (a second one on the branch already checked out changes nothing).
  await expect(badge(page, "side")).toHaveCount(0);
  const head = () => git(repo, ["symbolic-ref", "-q", "--short", "HEAD"]).trim();
  await expect(async () => {
    await expect(badge(page, "origin/side")).toBeVisible();
    if (head() !== "side") await badge(page, "origin/side").dblclick();
    await expect.poll(head, { timeout: scaled(5_000) }).toBe("side");
  }).toPass();
  await actionsIdle(page);
  await expect(badge(page, "side")).toHaveAttribute("title", /checked out/);
  await badge(page, "v1").dblclick();
  await expect.poll(() => git(repo, ["rev-parse", "--abbrev-ref", "HEAD"]).trim()).toBe("HEAD");
  expect(rev(git, repo, "HEAD")).toBe(rev(git, repo, "v1"));
});

test("menus from the keys: the row menu's items and submenus, the view menu's switches, the search drop-downs, a sidebar branch menu", async ({
  page,
  backend,
  git,
}) => {
  const repo = git.repo("menukeys", [{ "a.txt": "1\n" }, { "a.txt": "2\n" }]);
  git(repo, ["branch", "-q", "topic", "main~1"]);
  acceptDialogs(page);
  await openRepo(page, backend, repo);
  const focused = (menu: Locator, name: string) => expect(menu.getByRole("menuitem", { name, exact: true })).toBeFocused();

  // The root commit: focus starts on the first item; the arrows wrap and pass the disabled rebase.
  const root = graphRowOf(page, "commit 1");
  await root.click({ button: "right" });
  const menu = rowMenu(page);
  await focused(menu, "Create branch here…");
  await page.keyboard.press("ArrowUp");
  await focused(menu, "Copy");
  await page.keyboard.press("ArrowDown");
  await focused(menu, "Create branch here…");
  await page.keyboard.press("End");
  await focused(menu, "Copy");
  await page.keyboard.press("Home");
  await focused(menu, "Create branch here…");
  await menu.getByRole("menuitem", { name: "Compare with HEAD" }).focus();
  await expect(menu.getByRole("menuitem", { name: "Interactive rebase from here…" })).toBeDisabled();
  await page.keyboard.press("ArrowDown");
  await focused(menu, "Bisect from here (Mark as Bad)…");
  // The arrows are the menu's: the graph's selection stays where it was.
  await expect(page.locator(".graph .row.selected")).toHaveCount(0);

  // A letter jumps to the next item starting with it, round the end.
  await page.keyboard.press("End");
  await page.keyboard.press("r");
  await focused(menu, "Revert this commit");
  await page.keyboard.press("r");
  await focused(menu, 'Reset "main" to here');

  // Into a submenu and back: ArrowRight and ArrowLeft, Enter and Escape; Escape there closes
  // only the submenu.
  const reset = menu.getByRole("menuitem", { name: 'Reset "main" to here' });
  await page.keyboard.press("ArrowRight");
  await expect(reset).toHaveAttribute("aria-expanded", "true");
  await focused(menu, "Soft — keep changes staged");
  await page.keyboard.press("ArrowUp");
  await focused(menu, "Hard — discard all changes");
  await page.keyboard.press("ArrowLeft");
  await focused(menu, 'Reset "main" to here');
  await expect(reset).toHaveAttribute("aria-expanded", "false");
  await expect(menu.getByRole("menuitem", { name: "Soft — keep changes staged" })).toBeHidden();
  await page.keyboard.press("Enter");
  await focused(menu, "Soft — keep changes staged");
  await page.keyboard.press("Escape");
  await focused(menu, 'Reset "main" to here');
  await expect(menu).toBeVisible();

  // Escape closes the menu and gives focus back to the row it was opened on.
  await page.keyboard.press("Escape");
  await expect(menu).toHaveCount(0);
  await expect(root).toBeFocused();

  // Enter in a submenu runs its item: a mixed reset of main to the root.
  await root.click({ button: "right" });
  await focused(rowMenu(page), "Create branch here…");
  for (const key of ["End", "ArrowUp", "ArrowUp", "ArrowRight", "ArrowDown", "Enter"]) await page.keyboard.press(key);
  await expect.poll(() => rev(git, repo, "main")).toBe(rev(git, repo, "topic"));
  expect(git(repo, ["status", "--porcelain"]).trim()).toBe("M a.txt");
  await expect(rowMenu(page)).toHaveCount(0);

  // Space switches a column off once and leaves the view menu open for the next switch.
  await page.locator(".graph .col-head").click({ button: "right" });
  const view = page.getByRole("menu", { name: "Graph view options" });
  const author = view.getByRole("menuitemcheckbox", { name: "Author" });
  await expect(author).toHaveAttribute("aria-checked", "true");
  await page.keyboard.press("a");
  await expect(author).toBeFocused();
  await page.keyboard.press(" ");
  await expect(author).toHaveAttribute("aria-checked", "false");
  await expect(page.locator(".graph .col-head")).not.toContainText("Author");
  await expect(view).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(view).toHaveCount(0);

  // The search mode drop-down: its items are radios; a letter and Enter pick one.
  await page.getByTitle("Change search mode").click();
  const modes = page.getByRole("menu", { name: "Search mode" });
  await expect(modes.getByRole("menuitemradio", { name: /^Commits/ })).toBeFocused();
  await expect(modes.getByRole("menuitemradio", { name: /^Commits/ })).toHaveAttribute("aria-checked", "true");
  await page.keyboard.press("d");
  await expect(modes.getByRole("menuitemradio", { name: /^Diff Regex/ })).toBeFocused();
  await page.keyboard.press("Enter");
  await expect(modes).toHaveCount(0);
  await expect(page.getByRole("textbox", { name: "Search history" })).toHaveAttribute("placeholder", "Search diff regex (git log -G)…");

  // The jump list: focus starts in its filter, whose letters stay the field's; the arrows lead
  // into the list, Escape in the field closes it.
  const jumpButton = page.getByTitle("Search or jump to branch/tag");
  await jumpButton.click();
  const jump = page.getByRole("menu", { name: "Jump to branch or tag" });
  const filter = jump.getByPlaceholder("Search branches & tags…");
  await expect(filter).toBeFocused();
  await page.keyboard.type("top");
  await expect(filter).toHaveValue("top");
  await expect(jump.getByRole("menuitemradio")).toHaveText(["topic"]);
  await page.keyboard.press("ArrowDown");
  await expect(jump.getByRole("menuitemradio", { name: "topic" })).toBeFocused();
  await page.keyboard.press("Enter");
  await expect(jump).toHaveCount(0);
  await expect(jumpButton).toHaveText("topic");
  await jumpButton.click();
  await expect(jump.getByPlaceholder("Search branches & tags…")).toBeFocused();
  await page.keyboard.press("Escape");
  await expect(jump).toHaveCount(0);
  // Enter in the field takes the first match.
  await jumpButton.click();
  await expect(filter).toBeFocused();
  await filter.fill("mai");
  await expect(jump.getByRole("menuitemradio").first()).toHaveText("main");
  await page.keyboard.press("Enter");
  await expect(jump).toHaveCount(0);
  await expect(jumpButton).toHaveText("main");

  // A sidebar branch menu: the same keys; Enter checks the branch out.
  const topic = page.locator('aside.sidebar [data-ref="refs/heads/topic"]');
  await topic.click({ button: "right" });
  const refs = page.getByTestId("ref-menu");
  await expect(refs).toHaveAccessibleName("Reference actions");
  await focused(refs, "Checkout");
  await page.keyboard.press("ArrowUp");
  await focused(refs, "Delete");
  await page.keyboard.press("ArrowDown");
  await focused(refs, "Checkout");
  await page.keyboard.press("r");
  await focused(refs, "Rename…");
  await page.keyboard.press("Escape");
  await expect(refs).toHaveCount(0);
  await expect(topic).toBeFocused();
  await topic.click({ button: "right" });
  await focused(refs, "Checkout");
  await page.keyboard.press("Enter");
  await expect.poll(() => git(repo, ["symbolic-ref", "--short", "HEAD"]).trim()).toBe("topic");
});
