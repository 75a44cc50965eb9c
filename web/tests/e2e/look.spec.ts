// The page's look follows the desktop's colour scheme at once, open dialogs and menus included,
// and long outside names end in an ellipsis instead of widening their rows.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { expect, pageReady, test } from "./fixtures";

const background = (el: Element) => getComputedStyle(el).backgroundColor;

test("switching to the dark look restyles an open dialog and menu and keeps them open", async ({ page, backend, git }) => {
  const repo = git.repo("looked-at");
  expect((await backend.post("/invoke/open_repo", { path: repo })).status).toBe(200);
  await page.emulateMedia({ colorScheme: "light" });
  await page.goto(`${backend.origin}/`);
  await pageReady(page);
  await expect(page.getByTestId("repo-tab")).toHaveCount(1);
  expect(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme)).toBe("light");
  expect(await page.locator("body").evaluate(background)).toBe("rgb(247, 247, 249)");

  await page.getByTestId("repo-tab").click({ button: "right" });
  const menu = page.getByRole("menu", { name: "Tab options" });
  await expect(menu).toBeVisible();
  await backend.emit("menu", "clone");
  const dialog = page.getByRole("dialog", { name: "Clone a repository" });
  await expect(dialog).toBeVisible();
  expect(await dialog.evaluate(background)).toBe("rgb(255, 255, 255)");
  expect(await menu.evaluate(background)).toBe("rgb(255, 255, 255)");

  await page.emulateMedia({ colorScheme: "dark" });
  await expect.poll(() => dialog.evaluate(background)).toBe("rgb(30, 30, 38)");
  expect(await menu.evaluate(background)).toBe("rgb(35, 35, 48)");
  expect(await page.locator("body").evaluate(background)).toBe("rgb(23, 23, 28)");
  expect(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme)).toBe("dark");
  await expect(dialog).toBeVisible();
  await expect(menu).toBeVisible();
  // The stacking layers: the dialog's overlay above chrome, the menu under it.
  const layers = await page.evaluate(() => {
    const root = getComputedStyle(document.documentElement);
    return ["--z-chrome", "--z-popover", "--z-modal", "--z-modal-popover"].map((v) => root.getPropertyValue(v).trim());
  });
  expect(layers).toEqual(["10", "100", "200", "300"]);
});

test("a long repository path ends in an ellipsis inside its row", async ({ page, backend, git }) => {
  const deep = join(backend.root, ...Array.from({ length: 12 }, (_, i) => `a-rather-long-folder-name-${i}`));
  mkdirSync(deep, { recursive: true });
  const repo = git.repo(join(deep.slice(backend.root.length + 1), "project"));
  expect((await backend.post("/invoke/open_repo", { path: repo })).status).toBe(200);
  expect((await backend.post("/invoke/save_settings", { settings: { autoOpenLast: false } })).status).toBe(200);
  await page.setViewportSize({ width: 900, height: 600 });
  await page.goto(`${backend.origin}/`);
  await pageReady(page);
  const entry = page.getByTestId("recent-entry");
  await expect(entry).toContainText("project");
  const sizes = await entry.evaluate((button) => {
    const path = button.querySelector(".path") as HTMLElement;
    return {
      row: button.getBoundingClientRect().width,
      column: button.parentElement!.parentElement!.getBoundingClientRect().width,
      clipped: path.scrollWidth > path.clientWidth,
      tooltip: button.getAttribute("title"),
    };
  });
  expect(sizes.clipped).toBe(true);
  expect(sizes.row).toBeLessThanOrEqual(sizes.column);
  expect(sizes.tooltip).toBe(repo);
});

test("a commit's full date and time fits its column in a window 1,440 pixels wide", async ({ page, backend, git }) => {
  const repo = git.repo("dated");
  // The widest digits in the latest month: the column must fit whatever date the locale writes.
  const when = "2019-12-28T22:58:00";
  execFileSync("git", ["-C", repo, "commit", "-q", "--amend", "--no-edit", "--date", when], {
    env: { ...git.env, GIT_COMMITTER_DATE: when },
  });
  expect((await backend.post("/invoke/open_repo", { path: repo })).status).toBe(200);
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(`${backend.origin}/`);
  await pageReady(page);
  const row = page.getByRole("button", { name: /commit 1/ });
  const date = row.locator(".date");
  await expect(date).toBeVisible();
  // With a commit selected its details take their share of the window beside the graph.
  await row.click();
  await expect(page.getByText("Dec 28, 2019").first()).toBeVisible();
  const fit = await date.evaluate((el) => ({ text: el.textContent, clipped: el.scrollWidth > el.clientWidth }));
  expect(fit.text).toMatch(/2019/);
  expect(fit.clipped).toBe(false);
});
