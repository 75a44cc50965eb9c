// The window at the sizes people use, on a history as wide as a big project's: a few hundred
// lanes and thousands of references. Whatever the window leaves the history, its graph, bars
// and panels stay whole (tests/e2e/layout-faults.mjs tells what that means); the tag form opened
// thousands of rows down comes into view whole.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, graphRow, openRepo, test, type Backend, type Git } from "./fixtures";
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
