// The sidebar's references from the keyboard alone: one Tab stop for the tree, arrows, Home and
// End through sections, folders and rows (only the rows near the view are in the page), Right
// and Left to open and close, Enter as a double click, the menu key or Shift+F10 for the menu.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, openRepo, sideRef, test } from "./fixtures";

test("the keyboard alone checks out a branch and opens a tag's menu from the sidebar", async ({ page, backend, git }) => {
  const repo = git.repo("keys", [{ "a.txt": "a\n" }]);
  const head = git(repo, ["rev-parse", "HEAD"]).trim();
  // Hundreds of branches, so that the tags are far below the view and not in the page at first.
  const names = Array.from({ length: 600 }, (_, i) => `refs/heads/b-${String(i).padStart(3, "0")}`)
    .concat(["refs/heads/main", "refs/heads/team/topic", "refs/tags/v1.0"])
    .sort();
  writeFileSync(join(repo, ".git", "packed-refs"), "# pack-refs with: peeled fully-peeled sorted \n" + names.map((n) => `${head} ${n}\n`).join(""));
  await openRepo(page, backend, repo, { until: "work-area", sidebar: true });

  // Tab from the filter reaches the tree at its one stop, the checked-out branch.
  await page.getByPlaceholder("Filter branches, tags…").focus();
  const focusedRef = () => page.evaluate(() => document.activeElement?.getAttribute("data-tree-key") ?? null);
  for (let i = 0; i < 4 && (await focusedRef()) === null; i++) await page.keyboard.press("Tab");
  await expect.poll(focusedRef).toBe("refs/heads/main");
  const sidebar = page.getByRole("complementary", { name: "Sidebar" });
  await expect(sidebar.locator('[data-tree-key][tabindex="0"]')).toHaveCount(1);

  // Up goes to the branch above; Home to the top, the section's header; Down to its folder,
  // which comes before the section's branches.
  await page.keyboard.press("ArrowUp");
  await expect.poll(focusedRef).toBe("refs/heads/b-599");
  await page.keyboard.press("Home");
  await expect.poll(focusedRef).toBe("Branches");
  await page.keyboard.press("ArrowDown");
  await expect.poll(focusedRef).toBe("Branches:team/");
  // Left closes the folder, Right opens it and then enters it; Left from its branch goes back.
  await page.keyboard.press("ArrowLeft");
  await expect(sidebar.locator('[data-tree-key="Branches:team/"]')).toHaveAttribute("aria-expanded", "false");
  await expect(sideRef(page, "refs/heads/team/topic")).toHaveCount(0);
  await page.keyboard.press("ArrowRight");
  await expect(sidebar.locator('[data-tree-key="Branches:team/"]')).toHaveAttribute("aria-expanded", "true");
  await page.keyboard.press("ArrowRight");
  await expect.poll(focusedRef).toBe("refs/heads/team/topic");
  await page.keyboard.press("ArrowLeft");
  await expect.poll(focusedRef).toBe("Branches:team/");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  await expect.poll(focusedRef).toBe("refs/heads/b-000");

  // Enter checks out the focused branch, as its double click does.
  await page.keyboard.press("Enter");
  await expect.poll(() => git(repo, ["symbolic-ref", "--short", "HEAD"]).trim()).toBe("b-000");
  await expect(sideRef(page, "refs/heads/b-000")).toHaveClass(/head/);

  // End goes to the last line, the tag, hundreds of rows down: it is drawn, in view and focused.
  await expect.poll(focusedRef).toBe("refs/heads/b-000");
  await page.keyboard.press("End");
  await expect.poll(focusedRef).toBe("refs/tags/v1.0");
  await expect(sideRef(page, "refs/tags/v1.0")).toBeInViewport();
  await expect(sidebar.locator('[data-tree-key][tabindex="0"]')).toHaveCount(1);
  // Shift+F10 opens the tag's menu; Escape closes it; the menu key opens it again.
  await page.keyboard.press("Shift+F10");
  const menu = page.getByRole("menu", { name: "Reference actions" });
  await expect(menu).toBeVisible();
  await expect(menu.getByRole("menuitem", { name: /tag/i }).first()).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(menu).toHaveCount(0);
  await expect.poll(focusedRef).toBe("refs/tags/v1.0");
  await page.keyboard.press("ContextMenu");
  await expect(menu).toBeVisible();
});
