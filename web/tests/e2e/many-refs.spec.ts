// A repository with over a thousand references: the sidebar and the palette put only the rows
// near the view into the page, and still show, in the listing's order, whatever is scrolled to.
// So long a list reaching a sidebar just opened is taken in a frame after the graph's badges.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, openRepo, sideRef, test, type Git } from "./fixtures";

/** A repository of one commit with 800 more branches ("b-000"…) and 400 tags ("t-000"…). */
function manyRefs(git: Git): string {
  const repo = git.repo("many", [{ "a.txt": "a\n" }]);
  const head = git(repo, ["rev-parse", "HEAD"]).trim();
  const names = Array.from({ length: 800 }, (_, i) => `refs/heads/b-${String(i).padStart(3, "0")}`)
    .concat(Array.from({ length: 400 }, (_, i) => `refs/tags/t-${String(i).padStart(3, "0")}`))
    .concat(["refs/heads/main"])
    .sort();
  writeFileSync(join(repo, ".git", "packed-refs"), "# pack-refs with: peeled fully-peeled sorted \n" + names.map((n) => `${head} ${n}\n`).join(""));
  return repo;
}

test("the sidebar and the palette render the rows in view of 800 branches and 400 tags", async ({ page, backend, git }) => {
  const repo = manyRefs(git);

  await openRepo(page, backend, repo, { until: "work-area", sidebar: true });
  const sidebar = page.locator("aside.sidebar");
  const branches = page.getByTestId("sidebar-branches");
  // The opened repository's head row is brought into view, far below the first branches.
  await expect(branches.locator('[data-ref="refs/heads/main"]')).toBeInViewport();
  await sidebar.evaluate((el) => (el.scrollTop = 0));
  await expect(branches.locator('[data-ref="refs/heads/b-000"]')).toBeVisible();
  // The section counts all of them while few are in the page.
  await expect(branches).toContainText("801");
  expect(await sidebar.locator("[data-ref]").count()).toBeLessThan(120);
  await expect(branches.locator('[data-ref="refs/heads/b-799"]')).toHaveCount(0);

  // Scrolled to the end, the last tag is there and the first branch has gone.
  await sidebar.evaluate((el) => (el.scrollTop = el.scrollHeight));
  await expect(page.getByTestId("sidebar-tags").locator('[data-ref="refs/tags/t-399"]')).toBeVisible();
  await expect(branches.locator('[data-ref="refs/heads/b-000"]')).toHaveCount(0);
  // Scrolled to the middle of the branches, the rows there follow the listing's order.
  await sidebar.evaluate((el) => (el.scrollTop = 0));
  const top = await branches.locator('[role="tree"]').evaluate((el) => el.getBoundingClientRect().top);
  await sidebar.evaluate((el, y) => (el.scrollTop = y + 200 * 26 - el.getBoundingClientRect().top), top);
  const shown = await branches.locator("[data-ref]").evaluateAll((els) => els.map((e) => e.getAttribute("data-ref")));
  expect(shown.length).toBeGreaterThan(10);
  expect(shown).toEqual([...shown].sort());
  await expect(branches.locator('[data-ref="refs/heads/b-199"]')).toBeVisible();

  // The filter finds a branch far down.
  await sidebar.evaluate((el) => (el.scrollTop = 0));
  await page.getByPlaceholder("Filter branches, tags…").fill("b-377");
  await expect(branches.locator("[data-ref]")).toHaveCount(1);
  await expect(branches.getByText("b-377")).toBeVisible();
  await page.getByPlaceholder("Filter branches, tags…").fill("");

  // A branch made outside shows in the list in its place once the watcher reports it.
  git(repo, ["branch", "a-new"]);
  await expect(branches.locator('[data-ref="refs/heads/a-new"]')).toBeVisible();

  // The palette lists every reference's commands, renders a few, and End brings the last one.
  await page.keyboard.press("Control+k");
  const palette = page.getByRole("dialog", { name: "Command Palette" });
  await expect(palette.getByRole("option").first()).toBeVisible();
  const listed = Number((await palette.getByTestId("palette-count").textContent())?.split(" ")[0]);
  expect(listed).toBeGreaterThan(1000);
  expect(await palette.getByRole("option").count()).toBeLessThan(200);
  await page.keyboard.press("End");
  const active = palette.locator('[role="option"][aria-selected="true"]');
  await expect(active).toBeInViewport();
  await page.keyboard.press("Home");
  await expect(active).toBeInViewport();
  await page.keyboard.type("t-150");
  await expect(palette.getByRole("option", { name: "Jump to: t-150" })).toBeVisible();
});

test("opening and refreshing a repository with many references raises no error on the page", async ({ page, backend, git }) => {
  // The sections report their drawn rows to the sidebar from their effects: a report that ran
  // them again looped until the page gave up with an error on every opening.
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(e.message));
  // A command the backend refuses shows as a failed request, which the page handles itself.
  page.on("console", (m) => {
    if (m.type() === "error" && !m.text().startsWith("Failed to load resource")) errors.push(m.text());
  });
  const repo = manyRefs(git);
  await openRepo(page, backend, repo, { until: "work-area", sidebar: true });
  await expect(sideRef(page, "refs/heads/main")).toBeInViewport();
  git(repo, ["tag", "a-new"]);
  await expect(page.getByTestId("sidebar-tags")).toContainText("401");
  await page.keyboard.press("F5");
  await page.waitForTimeout(500);
  expect(errors).toEqual([]);
});
