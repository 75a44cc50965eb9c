// The page's look follows the desktop's colour scheme at once, open dialogs and menus included,
// and long outside names end in an ellipsis instead of widening their rows.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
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

test("at 1,440 pixels with twenty lanes and a commit's details open, nothing in the graph or its diff is cut", async ({ page, backend, git }) => {
  const repo = git.repo("lanes");
  // The widest digits in the latest month: the column must fit whatever date the locale writes.
  const dated = (when: string, args: string[]) =>
    execFileSync("git", ["-C", repo, ...args], { env: { ...git.env, GIT_AUTHOR_DATE: when, GIT_COMMITTER_DATE: when } });
  dated("2019-12-28T22:58:00", ["commit", "-q", "--amend", "--no-edit"]);
  for (let i = 1; i <= 20; i++) {
    git(repo, ["checkout", "-q", "-b", `line-${i}`, "main"]);
    writeFileSync(join(repo, `line-${i}.txt`), `${i}\n`);
    git(repo, ["add", "-A"]);
    dated(`2020-01-${String(i).padStart(2, "0")}T12:00:00`, ["commit", "-q", "-m", `line ${i}`]);
  }
  git(repo, ["checkout", "-q", "main"]);
  expect((await backend.post("/invoke/open_repo", { path: repo })).status).toBe(200);
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(`${backend.origin}/`);
  await pageReady(page);
  const root = page.getByRole("button", { name: /commit 1/ });
  await root.click();
  await expect(page.getByText("Dec 28, 2019").first()).toBeVisible();
  await page.getByText("a.txt", { exact: true }).first().click();
  const split = page.getByRole("button", { name: "Split" });
  await expect(split).toBeVisible();

  const cut = (el: Element) => {
    const box = el.getBoundingClientRect();
    let parent = el.parentElement;
    while (parent && getComputedStyle(parent).overflowX === "visible") parent = parent.parentElement;
    const room = parent ? parent.getBoundingClientRect() : box;
    return el.scrollWidth > el.clientWidth + 1 || box.right > room.right + 1 || box.width < 1;
  };
  const date = root.locator(".date");
  expect(await date.textContent()).toMatch(/2019/);
  expect(await date.evaluate(cut)).toBe(false);
  expect(await page.getByRole("button", { name: "Local", exact: true }).evaluate(cut)).toBe(false);
  expect(await split.evaluate(cut)).toBe(false);
  expect(await root.locator(".desc").evaluate((el) => el.getBoundingClientRect().width)).toBeGreaterThan(120);
});
