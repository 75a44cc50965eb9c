// The window at the sizes people use, on a history as wide as a big project's: a few hundred
// lanes and thousands of references. Whatever the window leaves the history, its graph, bars
// and panels stay whole (tests/e2e/layout-faults.mjs tells what that means); the tag form opened
// thousands of rows down comes into view whole.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { divergeOn, expect, graphRow, openRepo, test, type Backend, type Git } from "./fixtures";
import { layoutFaults } from "./layout-faults.mjs";
import { LONG_PATH, makeWideHistory } from "./wide-history.mjs";

function wideRepo(backend: Backend, git: Git): string {
  const repo = join(backend.root, "wide");
  makeWideHistory(repo, { env: git.env });
  return repo;
}

for (const [width, height] of [
  [1200, 800],
  [900, 600],
] as const) {
  test(`the history at ${width}×${height} keeps its columns, fields and toolbars whole with a commit's diff open`, async ({ page, backend, git }) => {
    const repo = wideRepo(backend, git);
    await page.setViewportSize({ width, height });
    await openRepo(page, backend, repo, { sidebar: true });
    await graphRow(page, 0).click();
    const diff = page.getByTestId("diff-view");
    await expect(diff.locator(`[title="${LONG_PATH}"]`)).toHaveCount(1);
    await expect(diff.locator(".line").first()).toBeVisible();
    await expect.poll(() => page.evaluate(layoutFaults)).toEqual([]);
    // The graph still shows its lanes and descriptions, and as many columns as fit.
    await expect(page.locator(".graph .col-head")).toContainText("Description");
    if (width === 1200) await expect(page.locator(".graph .col-head")).toContainText("Author");
  });
}

test("the working tree at 1200×800 in advanced mode keeps its buttons inside the panel and its file names readable", async ({ page, backend, git }) => {
  const repo = wideRepo(backend, git);
  writeFileSync(join(repo, LONG_PATH), "changed\n");
  writeFileSync(join(repo, "Makefile"), "changed\n");
  writeFileSync(join(repo, "configuration-of-the-release-pipeline.yaml"), "new\n");
  await page.setViewportSize({ width: 1200, height: 800 });
  await openRepo(page, backend, repo, { until: "work-area", settings: { autoOpenLast: false, advancedWorkingTree: true } });
  await page
    .getByRole("button", { name: /Working Tree/ })
    .first()
    .click();
  await expect(page.getByRole("button", { name: "Discard All" })).toBeVisible();
  await page.getByRole("complementary", { name: "Changes panel" }).getByText("long-running-process-protocol.txt").click();
  const diff = page.getByTestId("diff-view");
  await expect(diff.getByRole("button", { name: "Blame" })).toBeVisible();
  await expect.poll(() => page.evaluate(layoutFaults)).toEqual([]);
  // "Discard All" is whole inside the side panel, so a click on its middle reaches it.
  const panel = await page.getByRole("complementary", { name: "Changes panel" }).boundingBox();
  const discard = await page.getByRole("button", { name: "Discard All" }).boundingBox();
  expect(discard && panel && discard.x + discard.width <= panel.x + panel.width).toBe(true);
});

/** A merge stopped on `conflicted.txt`, with eleven more files changed beside it. */
function mergeStopped(git: Git): { repo: string; files: string[] } {
  const files = Array.from({ length: 11 }, (_, i) => `file-${String(i + 1).padStart(2, "0")}.txt`);
  const repo = git.repo("merging", [Object.fromEntries(["conflicted.txt", ...files].map((f) => [f, "base\n"]))]);
  divergeOn(git, repo, "conflicted.txt");
  try {
    git(repo, ["merge", "-q", "other"]);
  } catch {
    // The stop is what the test needs.
  }
  for (const f of files) writeFileSync(join(repo, f), "changed\n");
  return { repo, files: ["conflicted.txt", ...files] };
}

/**
 * The files of `names` whose rows are drawn whole where they lie: the row's own element is what
 * shows at its top, middle and bottom (a row under the composer, or clipped by its list, shows
 * something else there). Runs in the page.
 */
function wholeRows(names: string[]): string[] {
  const list = document.querySelector('[role="list"][aria-label="Changed files"]');
  if (!list) return [];
  return names.filter((name) => {
    const row = list.querySelector(`[data-path="${name}"]`);
    if (!row) return false;
    const r = row.getBoundingClientRect();
    const x = r.left + Math.min(r.width / 2, 60);
    return [r.top + 2, r.top + r.height / 2, r.bottom - 2].every((y) => {
      const hit = document.elementFromPoint(x, y);
      return hit !== null && row.contains(hit);
    });
  });
}

// The side panel gives the lists the room first: in a short window the composer folds its
// chips, description and options behind one button, and the sections' buttons keep one line.
for (const c of [
  { mode: "advanced", width: 1200, height: 800, folds: false },
  { mode: "advanced", width: 900, height: 600, folds: true },
  { mode: "simple", width: 1200, height: 800, folds: false },
  { mode: "simple", width: 900, height: 600, folds: false },
] as const) {
  test(`a merge stopped on a conflict at ${c.width}×${c.height} in ${c.mode} mode shows six whole file rows, the conflicted one among them`, async ({
    page,
    backend,
    git,
  }) => {
    const { repo, files } = mergeStopped(git);
    await page.setViewportSize({ width: c.width, height: c.height });
    await openRepo(page, backend, repo, { until: "work-area", settings: { autoOpenLast: false, advancedWorkingTree: c.mode === "advanced" } });
    await page
      .getByRole("button", { name: /Working Tree/ })
      .first()
      .click();
    const panel = page.getByRole("complementary", { name: "Changes panel" });
    await expect(panel.getByText("conflicted.txt")).toBeVisible();
    await expect(panel.getByLabel("Commit summary")).toHaveValue("Merge branch 'other'");
    await expect(panel.getByRole("button", { name: /^Commit merge/ })).toBeInViewport({ ratio: 1 });
    await expect(panel.getByLabel("Commit summary")).toBeInViewport({ ratio: 1 });
    await expect.poll(() => page.evaluate(layoutFaults)).toEqual([]);

    const seen = await page.evaluate(wholeRows, files);
    expect(seen).toContain("conflicted.txt");
    expect(seen.length).toBeGreaterThanOrEqual(6);
    // Each section's buttons on one line with its title: there is a height they all cross.
    for (const name of ["Staged Changes", "Changes"]) {
      const oneLine = await panel
        .getByRole("region", { name, exact: true })
        .locator("header")
        .getByRole("button")
        .evaluateAll((buttons) => {
          const boxes = buttons.map((b) => b.getBoundingClientRect());
          return Math.max(...boxes.map((r) => r.top)) < Math.min(...boxes.map((r) => r.bottom));
        });
      expect(oneLine, `the buttons of "${name}" lie on one line`).toBe(true);
    }

    const fold = panel.getByRole("button", { name: c.mode === "advanced" ? "Description and options" : "Description", exact: true });
    const description = panel.getByLabel("Commit description");
    if (!c.folds) {
      await expect(fold).toBeHidden();
      await expect(description).toBeVisible();
      return;
    }
    await expect(fold).toHaveAttribute("aria-expanded", "false");
    await expect(description).toBeHidden();
    await expect(panel.getByRole("toolbar", { name: "Conventional commit types" })).toBeHidden();
    // Enter in the summary goes on to the description, which opens for it; the options with it.
    await panel.getByLabel("Commit summary").press("Enter");
    await expect(description).toBeFocused();
    await expect(fold).toHaveAttribute("aria-expanded", "true");
    await expect(panel.getByLabel("Amend last commit")).toBeVisible();
    // Open, the form scrolls in what the lists leave it; the conflicted row stays whole.
    expect(await page.evaluate(wholeRows, ["conflicted.txt"])).toEqual(["conflicted.txt"]);
    await fold.click();
    await expect(description).toBeHidden();
  });
}

test("a tag created from a graph row below 3,000 remote branches shows its whole form, push box included, before Enter", async ({ page, backend, git }) => {
  const repo = wideRepo(backend, git);
  await page.setViewportSize({ width: 1200, height: 800 });
  await openRepo(page, backend, repo, { sidebar: true });
  await graphRow(page, 3).click({ button: "right" });
  const target = (await page.locator(".graph .row.menu-target").getAttribute("data-id")) ?? "";
  await page.getByRole("menuitem", { name: "Create tag here…" }).click();
  const form = page.getByTestId("tag-form");
  const push = form.getByLabel("Push to remote & trigger release");
  await expect(push).toBeChecked();
  await expect(push).toBeInViewport({ ratio: 1 });
  await expect(form.getByRole("button", { name: "Create tag" })).toBeInViewport({ ratio: 1 });
  await expect(form.getByPlaceholder("new tag name…")).toBeFocused();
  await expect(form.getByPlaceholder("new tag name…")).toBeInViewport({ ratio: 1 });
  // Seen, the box is unticked (the repository has no remote to push to), and Enter creates it.
  await push.uncheck();
  await form.getByPlaceholder("new tag name…").fill("rc-from-the-graph");
  await form.getByPlaceholder("new tag name…").press("Enter");
  await expect.poll(() => git(repo, ["tag", "--list", "rc-from-the-graph"]).trim()).toBe("rc-from-the-graph");
  expect(git(repo, ["rev-parse", "rc-from-the-graph^{commit}"]).trim()).toBe(target);
});
