// The diff view's own controls against real repositories, checked afterwards with the real git:
// the number of context lines (kept across reloads, and what hunk and line actions act on), git's
// mark of a last line without a newline, and the text-only controls left out of an image diff.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { expect, openRepo, test, type Backend } from "./fixtures";

async function openWorktree(page: Page, backend: Backend, repo: string) {
  await openRepo(page, backend, repo, { until: "work-area" });
  await page.keyboard.press("Control+1");
  await expect(page.getByTestId("working-tree")).toBeVisible();
}

const diffView = (page: Page) => page.getByTestId("diff-view");
const changedRow = (page: Page, path: string) => page.getByRole("list", { name: "Changed files" }).locator(`[data-path="${path}"] button.main`);
const contextChoice = (page: Page) => diffView(page).getByLabel("Context lines");
const lines = (words: string) => words.split(" ").join("\n") + "\n";

// Lines 1 to 14 with A put in after 1, 7 replaced by S and B put in after 12: three hunks without
// context, one with three lines or more.
const before = "1 2 3 4 5 6 7 8 9 10 11 12 13 14";
const after = "1 A 2 3 4 5 6 S 8 9 10 11 12 B 13 14";

test.describe("a line staged alone out of the hunks of the context chosen", () => {
  const cases = [
    { context: "0", hunks: 3, hunk: 3 },
    { context: "10", hunks: 1, hunk: 1 },
  ];
  for (const c of cases) {
    test(`${c.context} context lines`, async ({ page, backend, git }) => {
      const repo = git.repo("context", [{ "f.txt": lines(before) }]);
      writeFileSync(join(repo, "f.txt"), lines(after));
      await openWorktree(page, backend, repo);
      await changedRow(page, "f.txt").click();
      await expect(diffView(page).locator(".hunk-header")).toHaveCount(1);
      await contextChoice(page).selectOption(c.context);
      await expect(diffView(page).locator(".hunk-header")).toHaveCount(c.hunks);
      // The line put in after 12 follows the one put in after 1: git places it by its start line.
      await diffView(page).locator(".line.addition").filter({ hasText: /\+B$/ }).click();
      await diffView(page)
        .locator(".hunk-header")
        .nth(c.hunk - 1)
        .getByRole("button", { name: "Stage 1 line" })
        .click();
      await expect.poll(() => git(repo, ["show", ":f.txt"])).toBe(lines("1 2 3 4 5 6 7 8 9 10 11 12 B 13 14"));
      expect(git(repo, ["diff", "--cached", "-U0"])).toContain("@@ -12,0 +13 @@\n+B\n");
      // The choice is the page's, kept across a reload.
      await page.reload();
      await expect(page.getByTestId("work-area")).toBeVisible();
      await page.keyboard.press("Control+1");
      await changedRow(page, "f.txt").click();
      await expect(contextChoice(page)).toHaveValue(c.context);
      await expect(diffView(page).locator(".hunk-header")).toHaveCount(c.hunks === 3 ? 2 : 1);
    });
  }
});

test("by keyboard with no context: the choice, then the lines as one Tab stop, arrows, Space and S", async ({ page, backend, git }) => {
  const repo = git.repo("context-keys", [{ "f.txt": lines(before) }]);
  writeFileSync(join(repo, "f.txt"), lines(after));
  await openWorktree(page, backend, repo);
  await changedRow(page, "f.txt").click();
  await contextChoice(page).focus();
  await page.keyboard.press("Home");
  await expect(diffView(page).locator(".hunk-header")).toHaveCount(3);
  await expect(contextChoice(page)).toBeFocused();
  await expect(contextChoice(page)).toHaveValue("0");
  // The first changed line is the lines' one Tab stop; the arrows go from line to line.
  for (let i = 0; i < 20 && !(await page.evaluate(() => document.activeElement?.matches(".diff-view .pick") ?? false)); i++) await page.keyboard.press("Tab");
  const at = () => page.evaluate(() => document.activeElement?.getAttribute("data-line") ?? null);
  expect(await at()).toBe("0:0");
  await page.keyboard.press("ArrowDown");
  expect(await at()).toBe("1:0");
  await page.keyboard.press("ArrowDown");
  expect(await at()).toBe("1:1");
  await page.keyboard.press("Space");
  await expect(diffView(page).getByRole("button", { name: "Stage 1 line" })).toBeVisible();
  await page.keyboard.press("s");
  await expect.poll(() => git(repo, ["show", ":f.txt"])).toBe(lines("1 2 3 4 5 6 7 S 8 9 10 11 12 13 14"));
});

/** The lines that carry git's mark after them: kind, side-by-side half or not, text and the mark's words. */
const marked = (page: Page) =>
  diffView(page)
    .locator(".eof")
    .evaluateAll((marks) =>
      marks.map((mark) => {
        const line = mark.parentElement!;
        return {
          kind: ["context", "addition", "deletion"].find((k) => line.classList.contains(k)),
          half: line.classList.contains("half"),
          text: line.querySelector(".text")?.textContent,
          words: getComputedStyle(mark, "::after").content,
        };
      }),
    );
const words = '"\\\\ No newline at end of file"';

test("git's mark of a last line without a newline, on the side that has one", async ({ page, backend, git }) => {
  const repo = git.repo("no-newline", [{ "both.txt": "a\nb", "new.txt": "a\nb\n" }]);
  writeFileSync(join(repo, "both.txt"), "a\nc");
  writeFileSync(join(repo, "new.txt"), "a\nb");
  await openWorktree(page, backend, repo);
  await changedRow(page, "both.txt").click();
  await expect(diffView(page).locator(".eof")).toHaveCount(2);
  expect(await marked(page)).toEqual([
    { kind: "deletion", half: false, text: "b", words },
    { kind: "addition", half: false, text: "c", words },
  ]);
  // The mark is not part of a copied line.
  const copied = await diffView(page)
    .locator(".line.addition")
    .evaluate((el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      const selection = window.getSelection()!;
      selection.removeAllRanges();
      selection.addRange(range);
      return selection.toString();
    });
  expect(copied).toContain("c");
  expect(copied).not.toContain("No newline");
  await changedRow(page, "new.txt").click();
  await expect(diffView(page).locator(".line.deletion")).toHaveText(/b$/);
  await expect(diffView(page).locator(".eof")).toHaveCount(1);
  expect(await marked(page)).toEqual([{ kind: "addition", half: false, text: "b", words }]);
  // Side by side, the mark stands on the new side's half only.
  await diffView(page).getByRole("button", { name: "Split" }).click();
  await expect(diffView(page).locator(".half.addition")).toBeVisible();
  expect(await marked(page)).toEqual([{ kind: "addition", half: true, text: "b", words }]);
});

// Two 1×1 pictures, red and clear.
const red = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64");
const clear = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=", "base64");

test("an image diff leaves out the controls of text diffs; a text diff has them", async ({ page, backend, git }) => {
  const repo = git.repo("image", [{ "notes.txt": "one\n" }]);
  writeFileSync(join(repo, "logo.png"), red);
  git(repo, ["add", "logo.png"]);
  git(repo, ["commit", "-q", "-m", "logo"]);
  writeFileSync(join(repo, "logo.png"), clear);
  writeFileSync(join(repo, "notes.txt"), "two\n");
  await openWorktree(page, backend, repo);
  const textOnly = () => [
    diffView(page).getByRole("button", { name: /Ignore Whitespace|^-w$/ }),
    diffView(page).getByRole("button", { name: "Unified" }),
    diffView(page).getByRole("button", { name: "Split" }),
    contextChoice(page),
  ];
  await changedRow(page, "logo.png").click();
  await expect(page.getByTestId("image-diff")).toBeVisible();
  for (const control of textOnly()) await expect(control).toHaveCount(0);
  await expect(diffView(page).getByRole("button", { name: "External Tool" })).toBeVisible();
  await changedRow(page, "notes.txt").click();
  await expect(diffView(page)).toContainText("two");
  for (const control of textOnly()) await expect(control).toBeVisible();
});
