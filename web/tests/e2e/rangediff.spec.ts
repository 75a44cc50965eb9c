// The range-diff dialog in the real page on a real repository: opened from the graph's
// multi-selection menu, comparing typed ranges pair by pair, git's refusal, and the jump.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { expect, openRepo, test, type Git } from "./fixtures";

const lines = (change?: string) => Array.from({ length: 30 }, (_, i) => (i + 1 === 15 && change ? change : `${i + 1}`)).join("\n") + "\n";

/** main with one commit; v1 = add a, add b, add c; v2 = add a, add b (one line changed), add d. */
function twoVersions(git: Git): string {
  const repo = git.repo("ranges", [{ "base.txt": "base\n" }]);
  const commit = (file: string, content: string, message: string) => {
    writeFileSync(join(repo, file), content);
    git(repo, ["add", "-A"]);
    git(repo, ["commit", "-q", "-m", message]);
  };
  git(repo, ["checkout", "-q", "-b", "v1"]);
  commit("a.txt", "a\n", "add a");
  commit("b.txt", lines(), "add b");
  commit("c.txt", "c\n", "add c");
  git(repo, ["checkout", "-q", "-b", "v2", "main"]);
  commit("a.txt", "a\n", "add a");
  commit("b.txt", lines("fifteen"), "add b");
  commit("d.txt", "d\n", "add d");
  return repo;
}

const rowById = (page: Page, id: string) => page.locator(`.graph .row[data-id="${id}"]`);

test("two selected commits compare as ranges; typed ranges list every pair; a pair jumps to the graph", async ({ page, backend, git }) => {
  const repo = twoVersions(git);
  const oldB = git(repo, ["rev-parse", "v1~1"]).trim();
  const newB = git(repo, ["rev-parse", "v2~1"]).trim();
  const newD = git(repo, ["rev-parse", "v2"]).trim();
  await openRepo(page, backend, repo);

  await rowById(page, oldB).click();
  await rowById(page, newB).click({ modifiers: ["Control"] });
  await rowById(page, newB).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Compare ranges (git range-diff)…" }).click();

  const dialog = page.getByRole("dialog", { name: "Range Diff" });
  const range1 = dialog.getByRole("textbox", { name: "Range 1 (Base / Before)" });
  const range2 = dialog.getByRole("textbox", { name: "Range 2 (Target / After)" });
  // The older commit first, each range one commit; compared at once.
  const [first, second] = (await range1.inputValue()).startsWith(oldB) ? [oldB, newB] : [newB, oldB];
  await expect(range1).toHaveValue(`${first}^..${first}`);
  await expect(range2).toHaveValue(`${second}^..${second}`);
  const detail = dialog.getByTestId("range-diff-detail");
  await expect(dialog.getByText("Commits (1)")).toBeVisible();
  await expect(dialog.getByText("1 modified")).toBeVisible();
  await expect(detail.locator(".line.add-strong, .line.del-strong").first()).toBeVisible();
  await expect(detail).toContainText("fifteen");

  await range1.fill("main..v1");
  await range2.fill("main..v2");
  await range2.press("Enter");
  await expect(dialog.getByText("Commits (4)")).toBeVisible();
  for (const badge of ["1 equal", "1 modified", "1 removed", "1 added"]) await expect(dialog.getByText(badge, { exact: true })).toBeVisible();
  // The modified pair is shown first.
  await expect(detail.getByRole("heading", { name: "add b" })).toBeVisible();
  await dialog.getByRole("button", { name: /add a/ }).click();
  await expect(detail).toContainText("Commits are completely identical across both ranges.");

  const added = dialog.getByRole("button", { name: /add d/ });
  await expect(added).toContainText("------- →");
  await expect(added.locator(".marker")).toHaveText(">");
  await added.click();
  await expect(detail).not.toContainText("Old:");
  await detail.getByRole("button", { name: "Jump to new commit in graph" }).click();
  await expect(dialog).toHaveCount(0);
  await expect(rowById(page, newD)).toHaveClass(/selected/);
});

test("a range git cannot read shows git's message; a blank range disables Compare; Escape closes", async ({ page, backend, git }) => {
  const repo = twoVersions(git);
  const oldB = git(repo, ["rev-parse", "v1~1"]).trim();
  const newB = git(repo, ["rev-parse", "v2~1"]).trim();
  await openRepo(page, backend, repo);
  await rowById(page, oldB).click();
  await rowById(page, newB).click({ modifiers: ["Control"] });
  await rowById(page, newB).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Compare ranges (git range-diff)…" }).click();
  const dialog = page.getByRole("dialog", { name: "Range Diff" });
  await expect(dialog.getByText("Commits (1)")).toBeVisible();

  const range1 = dialog.getByRole("textbox", { name: "Range 1 (Base / Before)" });
  const range2 = dialog.getByRole("textbox", { name: "Range 2 (Target / After)" });
  await range1.fill("no-such-branch..v1");
  await dialog.getByRole("button", { name: "Compare", exact: true }).click();
  await expect(dialog.getByRole("alert")).toContainText("git range-diff failed");

  // A pair git does not take at all answers its whole usage text: one line shows, the rest is
  // behind "Details".
  await range1.fill("v1");
  await dialog.getByRole("button", { name: "Compare", exact: true }).click();
  const alert = dialog.getByRole("alert");
  await expect(alert.locator(".error-line")).toHaveText("git range-diff failed: fatal: need two commit ranges");
  await expect(alert.locator("pre")).toBeHidden();
  await alert.getByText("Details").click();
  await expect(alert.locator("pre")).toContainText("usage: git range-diff");
  await expect(dialog.getByText("Specify two ranges and click Compare to inspect differences.")).toBeVisible();

  await range2.fill("  ");
  await expect(dialog.getByRole("button", { name: "Compare", exact: true })).toBeDisabled();
  await range1.press("Escape");
  await expect(dialog).toHaveCount(0);
});

test("the pair shown first is scrolled into view below forty equal pairs", async ({ page, backend, git }) => {
  const repo = git.repo("many-pairs", [{ "base.txt": "base\n" }]);
  git(repo, ["checkout", "-q", "-b", "v1"]);
  for (let i = 1; i <= 40; i++) {
    writeFileSync(join(repo, `f${i}.txt`), `${i}\n`);
    git(repo, ["add", "-A"]);
    git(repo, ["commit", "-q", "-m", `add f${i}`]);
  }
  // Both versions share the forty commits; only their last one differs.
  git(repo, ["checkout", "-q", "-b", "v2"]);
  writeFileSync(join(repo, "b.txt"), lines("fifteen"));
  git(repo, ["add", "-A"]);
  git(repo, ["commit", "-q", "-m", "add b"]);
  git(repo, ["checkout", "-q", "v1"]);
  writeFileSync(join(repo, "b.txt"), lines());
  git(repo, ["add", "-A"]);
  git(repo, ["commit", "-q", "-m", "add b"]);
  const tips = [git(repo, ["rev-parse", "v1"]).trim(), git(repo, ["rev-parse", "v2"]).trim()];
  await page.setViewportSize({ width: 1200, height: 800 });
  await openRepo(page, backend, repo);
  await rowById(page, tips[0]).click();
  await rowById(page, tips[1]).click({ modifiers: ["Control"] });
  await rowById(page, tips[1]).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Compare ranges (git range-diff)…" }).click();

  const dialog = page.getByRole("dialog", { name: "Range Diff" });
  await dialog.getByRole("textbox", { name: "Range 1 (Base / Before)" }).fill("main..v1");
  await dialog.getByRole("textbox", { name: "Range 2 (Target / After)" }).fill("main..v2");
  await dialog.getByRole("button", { name: "Compare", exact: true }).click();
  await expect(dialog.getByText("Commits (41)")).toBeVisible();
  await expect(dialog.getByText("40 equal", { exact: true })).toBeVisible();
  await expect(dialog.getByTestId("range-diff-detail").getByRole("heading", { name: "add b" })).toBeVisible();
  // In view in its list (nearly whole: the list scrolls it no further than to its edge).
  await expect(dialog.getByRole("button", { name: /add b/ })).toBeInViewport({ ratio: 0.9 });
});
