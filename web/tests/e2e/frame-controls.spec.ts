// The window frame's controls on real repositories: the toolbar's stash, branch and incoming
// count, the status bar's incoming pill, the error bar's stash offer, the stash panel's branch
// and splitters, the add-submodule box and the reflog explorer's key.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { commitFile, expect, openRepo, test } from "./fixtures";

test("incoming commits open from the pull count (by keyboard too) and the status bar, without pulling", async ({ page, backend, git }) => {
  const repo = git.repo("incoming-frame");
  const bare = git.bareRemote(repo);
  const other = join(backend.root, "other");
  git(backend.root, ["clone", "-q", bare, other]);
  commitFile(git, other, "u1.txt", "1\n", "upstream 1");
  commitFile(git, other, "u2.txt", "2\n", "upstream 2");
  git(other, ["push", "-q", "origin", "main"]);
  await openRepo(page, backend, repo, { acceptDialogs: true, sidebar: true });
  const before = git(repo, ["rev-parse", "HEAD"]);
  await page.getByRole("button", { name: "Fetch", exact: true }).click();

  const count = page.getByRole("button", { name: "View incoming commits" });
  await expect(count).toHaveText("2");
  const dialog = page.getByTestId("incoming-dialog");
  // Reached with Tab from Pull, and opened with Enter.
  await page.getByRole("button", { name: "Pull", exact: true }).focus();
  await page.keyboard.press("Tab");
  await expect(count).toBeFocused();
  await page.keyboard.press("Enter");
  await expect(dialog).toContainText("↓ 2");
  await dialog.getByText("Close", { exact: true }).click();
  await expect(dialog).toHaveCount(0);
  await count.click();
  await expect(dialog).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(dialog).toHaveCount(0);

  const pill = page.getByRole("contentinfo").getByRole("button", { name: "2 incoming" });
  await expect(pill).toHaveAttribute("title", "2 unpulled commits from origin/main — click to view");
  await pill.click();
  await expect(dialog.getByTitle("Click to view in commit graph")).toHaveCount(2);
  await page.keyboard.press("Escape");
  await page.getByTestId("incoming-banner").getByRole("button", { name: "View commits", exact: true }).click();
  await expect(dialog).toBeVisible();
  await page.keyboard.press("Escape");
  expect(git(repo, ["rev-parse", "HEAD"])).toBe(before);
});

test("stash and branch from the toolbar and the error bar; a stash's branch; the panel's splitters", async ({ page, backend, git }) => {
  const repo = git.repo("frame-stash", [{ "a.txt": "1\n" }]);
  git(repo, ["checkout", "-q", "-b", "topic"]);
  commitFile(git, repo, "a.txt", "topic\n", "topic work");
  git(repo, ["checkout", "-q", "main"]);
  await openRepo(page, backend, repo, { acceptDialogs: true, sidebar: true });

  await page.getByRole("button", { name: "Branch", exact: true }).click();
  const branchDialog = page.getByTestId("branch-dialog");
  await expect(branchDialog).toContainText("Create branch");
  await page.keyboard.press("Escape");
  await expect(branchDialog).toHaveCount(0);

  // git refuses a merge over local changes and says to stash them: the bar offers the stash.
  writeFileSync(join(repo, "a.txt"), "local\n");
  await page.locator('aside.sidebar [data-ref="refs/heads/topic"]').click({ button: "right" });
  await page.getByTestId("ref-menu").getByRole("menuitem", { name: "Merge into main" }).click();
  const bar = page.getByTestId("error-bar");
  await expect(bar).toContainText(/local changes|stash/i);
  await bar.getByRole("button", { name: "Stash…" }).click();
  const stashDialog = page.getByTestId("stash-dialog");
  await stashDialog.getByRole("button", { name: "Create Stash" }).click();
  await expect.poll(() => git(repo, ["stash", "list"]).trim().split("\n").length).toBe(1);
  await expect(stashDialog).toHaveCount(0);

  // The toolbar's Stash opens the same dialog.
  await page.getByRole("button", { name: "Stash", exact: true }).click();
  await expect(stashDialog).toBeVisible();
  await page.keyboard.press("Escape");

  // The stash panel: a splitter before it, a files list up to 600 px, and a branch at the stash.
  await page.getByTestId("stash-list").locator("button.row").first().click();
  const panel = page.getByTestId("stash-details");
  await expect(panel).toBeVisible();
  await expect(page.getByRole("separator", { name: "Resize details panel" })).toBeVisible();
  const grip = panel.getByTitle("Drag to resize files list (double-click to reset)");
  await expect(grip).toBeVisible();
  const box = (await grip.boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2, box.y + 1000, { steps: 4 });
  await page.mouse.up();
  await expect.poll(() => panel.locator(".files").evaluate((el) => (el as HTMLElement).style.height)).toBe("600px");

  await panel.getByRole("button", { name: "Branch…" }).click();
  await expect(branchDialog).toContainText("stash@{0}: ");
  await branchDialog.getByRole("textbox").fill("from-stash");
  await branchDialog.getByRole("textbox").press("Enter");
  await expect.poll(() => git(repo, ["branch", "--list", "from-stash"]).trim()).not.toBe("");
  expect(git(repo, ["rev-parse", "from-stash"])).toBe(git(repo, ["rev-parse", "stash@{0}"]));
});

test("the add-submodule box's texts, and Ctrl+Shift+H opening and closing the reflog explorer", async ({ page, backend, git }) => {
  const repo = git.repo("frame-misc");
  await openRepo(page, backend, repo, { acceptDialogs: true, sidebar: true });
  await page.keyboard.press("Control+k");
  const palette = page.getByRole("dialog", { name: "Command Palette" });
  await palette.getByRole("combobox").fill("Add submodule");
  await expect(palette.locator('[role="option"][aria-selected="true"]')).toContainText("Add submodule…");
  await page.keyboard.press("Enter");
  const box = page.getByTestId("add-submodule-dialog");
  await expect(box.getByRole("heading", { name: "Add submodule" })).toBeVisible();
  await expect(box.getByLabel("Repository URL")).toHaveAttribute("placeholder", "https://…");
  await expect(box.getByLabel("Path in this repository")).toHaveAttribute("placeholder", "vendor/lib");
  await expect(box).toContainText("The submodule is cloned and staged; commit to record it.");
  const add = box.getByRole("button", { name: "Add submodule" });
  await expect(add).toBeDisabled();
  await box.getByLabel("Repository URL").fill("https://127.0.0.1/x.git");
  await expect(add).toBeDisabled();
  await box.getByLabel("Path in this repository").fill("vendor/x");
  await expect(add).toBeEnabled();
  await box.getByRole("button", { name: "Cancel" }).click();
  await expect(box).toHaveCount(0);

  const explorer = page.getByTestId("reflog-explorer");
  await page.keyboard.press("Control+Shift+H");
  await expect(explorer).toBeVisible();
  await page.keyboard.press("Control+Shift+H");
  await expect(explorer).toHaveCount(0);
  await page.keyboard.press("Control+Shift+H");
  await expect(explorer).toBeVisible();
});
