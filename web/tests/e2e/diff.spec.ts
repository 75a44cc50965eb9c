// The diff view's own parts against real repositories: git's mark of a last line without a
// newline.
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
