// The window's keys, the native menu's items (sent as the backend's "menu" events), the zoom of
// the page and the shortcut sheet, on the real page against real repositories.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { expect, ipc, openSaved, openTabs, pageReady, repoTab, test, type Backend, type Git } from "./fixtures";
import { projectVersion } from "./version";

const selected = (page: Page, name: string) => expect(repoTab(page, name)).toHaveAttribute("aria-selected", "true");
/** The web view's zoom as the test server reports it, in percent. */
const zoomPercent = async (backend: Backend) => (await backend.state()).zoom;
const sheet = (page: Page) => page.getByRole("dialog", { name: "Keyboard Shortcuts" });

async function openOne(page: Page, backend: Backend, git: Git, name: string, commits?: Record<string, string>[]) {
  const repo = git.repo(name, commits);
  await openSaved(page, backend, repo);
  return repo;
}

test("Ctrl+Tab and Ctrl+Shift+Tab cycle the tabs and wrap; on the welcome screen Ctrl+Tab opens the first", async ({ page, backend, git }) => {
  const [a, b, c] = ["ka", "kb", "kc"].map((n) => git.repo(n));
  await openTabs(page, backend, [a, b, c], b);
  await selected(page, "kb");
  await page.keyboard.press("Control+Tab");
  await selected(page, "kc");
  await page.keyboard.press("Control+Tab");
  await selected(page, "ka");
  await page.keyboard.press("Control+Shift+Tab");
  await selected(page, "kc");
  await page.keyboard.press("Control+Shift+Tab");
  await selected(page, "kb");

  await page.getByRole("tab", { name: "Home" }).click();
  await expect(page.getByRole("tab", { name: "Home" })).toHaveAttribute("aria-selected", "true");
  await page.keyboard.press("Control+Tab");
  await selected(page, "ka");
  await expect.poll(async () => (await ipc(page, "get_open_tabs")).value).toEqual({ tabs: [a, b, c], active: a });
});

test("Ctrl+W closes the active tab even from a text field; ? in a field types, outside it opens the sheet", async ({ page, backend, git }) => {
  const [a, b] = ["wa", "wb"].map((n) => git.repo(n));
  await openTabs(page, backend, [a, b], b);
  await selected(page, "wb");

  const filter = page.getByPlaceholder("Filter branches, tags…");
  await filter.click();
  await page.keyboard.type("ma?n");
  await expect(filter).toHaveValue("ma?n");
  await expect(sheet(page)).toHaveCount(0);

  await page.keyboard.press("Control+w");
  await selected(page, "wa");
  await expect(repoTab(page, "wb")).toHaveCount(0);
  await expect.poll(async () => (await ipc(page, "get_open_tabs")).value).toEqual({ tabs: [a], active: a });

  await page.getByRole("button", { name: "Fetch" }).focus();
  await page.keyboard.press("Shift+?");
  await expect(sheet(page)).toBeVisible();
  await expect(sheet(page).getByPlaceholder("Filter shortcuts by action, key, or category…")).toBeFocused();
  await page.keyboard.press("Control+/");
  await expect(sheet(page)).toHaveCount(0);
  // Focus goes back to where it was.
  await expect(page.getByRole("button", { name: "Fetch" })).toBeFocused();
});

test("the view keys, the log drawer key and F5 act on the open repository", async ({ page, backend, git }) => {
  const repo = await openOne(page, backend, git, "views", [{ "a.txt": "1\n" }, { "b.txt": "2\n" }]);
  const area = page.getByTestId("work-area");
  await expect(area).toHaveAttribute("data-view", "history");
  await page.keyboard.press("Control+1");
  await expect(area).toHaveAttribute("data-view", "changes");
  expect(await page.evaluate((p) => localStorage.getItem(`tessork:view:${p}`), repo)).toBe("changes");
  await page.keyboard.press("Control+2");
  await expect(area).toHaveAttribute("data-view", "history");
  await page.keyboard.press("Control+Shift+H");
  await expect(page.getByTestId("reflog-explorer")).toBeVisible();
  await page.getByTestId("reflog-explorer").getByRole("button", { name: "Close" }).first().click();
  await expect(page.getByTestId("reflog-explorer")).toHaveCount(0);
  await page.keyboard.press("Control+f");
  await expect(page.getByRole("textbox", { name: "Search history" })).toBeFocused();
  await page.keyboard.press("Escape");

  await page.keyboard.press("Control+Backquote");
  await expect(page.getByRole("separator", { name: "Resize log drawer" })).toBeVisible();
  await page.keyboard.press("Control+Backquote");
  await expect(page.getByRole("separator", { name: "Resize log drawer" })).toHaveCount(0);

  // A commit made behind the page's back shows after F5 (the watcher may beat it; either way the count follows git).
  writeFileSync(join(repo, "c.txt"), "3\n");
  git(repo, ["add", "c.txt"]);
  git(repo, ["commit", "-q", "-m", "third"]);
  await page.keyboard.press("F5");
  await expect(page.getByText("· 3 commits")).toBeVisible();
});

test("matched keys lose the web view's default, also where they find nothing to do; others keep it", async ({ page, backend }) => {
  await page.goto(backend.origin);
  await pageReady(page);
  // Listening after the page's own handler: what it left of each key's default.
  await page.evaluate(() => {
    const w = window as unknown as { seen: string[] };
    w.seen = [];
    window.addEventListener("keydown", (e) => w.seen.push(`${e.key}:${e.defaultPrevented}`));
  });
  await page.keyboard.press("F5");
  await page.keyboard.press("Shift+F5");
  await page.keyboard.press("Control+Tab");
  await page.keyboard.press("Control+w");
  await page.keyboard.press("Control+Shift+K");
  await page.keyboard.press("Alt+1");
  await page.getByRole("button", { name: "Keyboard shortcuts" }).click();
  await page.keyboard.type("?");
  await expect(sheet(page).getByPlaceholder("Filter shortcuts by action, key, or category…")).toHaveValue("?");
  const seen = await page.evaluate(() => (window as unknown as { seen: string[] }).seen.filter((k) => !["Shift", "Control", "Alt"].includes(k.split(":")[0])));
  expect(seen).toEqual(["F5:true", "F5:true", "Tab:true", "w:true", "K:false", "1:false", "?:false"]);
});

test("zoom keys step by a tenth within 0.5 to 2, are stored, and come back after a reload", async ({ page, backend }) => {
  await page.goto(backend.origin);
  await pageReady(page);
  const stored = () => page.evaluate(() => localStorage.getItem("uiZoom"));
  for (let i = 0; i < 11; i++) await page.keyboard.press("Control+=");
  await expect.poll(() => zoomPercent(backend)).toBe(200);
  expect(await stored()).toBe("2");
  await page.keyboard.press("Control+0");
  await expect.poll(() => zoomPercent(backend)).toBe(100);
  await page.keyboard.press("Control+-");
  await page.keyboard.press("Control+-");
  await expect.poll(() => zoomPercent(backend)).toBe(80);
  expect(await stored()).toBe("0.8");
  await page.keyboard.press("Control+Shift++");
  await expect.poll(stored).toBe("0.9");

  // Ctrl with the wheel: up zooms in, down zooms out.
  await page.mouse.move(300, 300);
  await page.keyboard.down("Control");
  await page.mouse.wheel(0, -100);
  await expect.poll(stored).toBe("1");
  // One notch at a time: a busy browser merges wheel events sent together into one.
  await page.mouse.wheel(0, 100);
  await expect.poll(stored).toBe("0.9");
  await page.mouse.wheel(0, 100);
  await page.keyboard.up("Control");
  await expect.poll(stored).toBe("0.8");

  await page.reload();
  await pageReady(page);
  await expect.poll(() => zoomPercent(backend)).toBe(80);
});

test("zoom steps reach the web view in the order of the keys, even when the first is slow", async ({ page, backend }) => {
  await page.goto(backend.origin);
  await pageReady(page);
  let release = () => {};
  const held = new Promise<void>((r) => (release = r));
  let calls = 0;
  let firstAnswered = false;
  await page.route("**/shell/set_zoom", async (route) => {
    if (calls++ > 0) return route.continue();
    await held;
    const response = await route.fetch();
    firstAnswered = true;
    await route.fulfill({ response });
  });
  await page.keyboard.press("Control+=");
  await expect.poll(() => calls).toBe(1);
  await page.keyboard.press("Control+=");
  await page.keyboard.press("Control+=");
  await expect.poll(() => page.evaluate(() => localStorage.getItem("uiZoom"))).toBe("1.3");
  release();
  await expect.poll(() => firstAnswered).toBe(true);
  await expect.poll(() => zoomPercent(backend)).toBe(130);
  // The middle step, replaced before its turn, was never sent.
  expect(calls).toBe(2);
});

test("a stored zoom out of range is clamped at start, one that is no number leaves the zoom alone", async ({ page, backend }) => {
  await page.goto(backend.origin);
  await page.evaluate(() => localStorage.setItem("uiZoom", "7"));
  await page.reload();
  await expect.poll(() => zoomPercent(backend)).toBe(200);
  await expect.poll(() => page.evaluate(() => localStorage.getItem("uiZoom"))).toBe("2");
  await page.evaluate(() => localStorage.setItem("uiZoom", "big"));
  await page.reload();
  await pageReady(page);
  await page.waitForTimeout(300);
  expect(await page.evaluate(() => localStorage.getItem("uiZoom"))).toBe("big");
});

test("menu items act on the page; repository items stand back on the welcome screen; unknown ids are ignored", async ({ page, backend, git }) => {
  await page.goto(backend.origin);
  await pageReady(page);
  await expect(page.getByRole("button", { name: "Open a repository…" })).toBeVisible();
  await backend.emit("menu", "stash");
  await backend.emit("menu", "branch-new");
  await backend.emit("menu", "no-such-item");
  await backend.emit("menu", "zoom-in");
  await expect.poll(() => zoomPercent(backend)).toBe(110);
  await expect(page.getByRole("dialog")).toHaveCount(0);

  await backend.emit("menu", "about");
  await expect(page.getByTestId("about-box")).toContainText(`Version ${projectVersion}`);
  await page.getByTestId("about-box").getByRole("button", { name: "Close" }).click();

  await backend.emit("menu", "shortcuts");
  await expect(sheet(page)).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(sheet(page)).toHaveCount(0);

  await backend.emit("menu", "palette");
  await expect(page.getByRole("dialog", { name: "Command Palette" })).toBeVisible();
  await backend.emit("menu", "palette");
  await expect(page.getByRole("dialog", { name: "Command Palette" })).toHaveCount(0);

  await backend.emit("menu", "clone");
  await expect(page.getByRole("dialog", { name: "Clone a repository" })).toBeVisible();
  await page.keyboard.press("Escape");

  const repo = git.repo("menus");
  await backend.dialogAnswers([repo]);
  await backend.emit("menu", "open");
  await selected(page, "menus");
  await backend.emit("menu", "view-working-tree");
  await expect(page.getByTestId("work-area")).toHaveAttribute("data-view", "changes");
  await backend.emit("menu", "view-standard");
  await expect(page.getByTestId("work-area")).toHaveAttribute("data-view", "history");
  await backend.emit("menu", "stash");
  await expect(page.getByRole("dialog", { name: "Create Stash" })).toBeVisible();
  await page.keyboard.press("Escape");
  await backend.emit("menu", "zoom-reset");
  await expect.poll(() => zoomPercent(backend)).toBe(100);
  await backend.emit("menu", "close-repo");
  await expect(page.getByRole("button", { name: "Open a repository…" })).toBeVisible();
  await expect.poll(async () => (await ipc(page, "get_open_tabs")).value).toEqual({ tabs: [], active: null });
});

test("the shortcut sheet filters by action, key or category and says when nothing matches", async ({ page, backend }) => {
  await page.goto(backend.origin);
  await pageReady(page);
  await page.getByRole("button", { name: "Keyboard shortcuts" }).click();
  const s = sheet(page);
  const field = s.getByPlaceholder("Filter shortcuts by action, key, or category…");
  await expect(field).toBeFocused();
  await expect(s.getByRole("region")).toHaveText([/^Navigation/, /^Working Tree/, /^Commit Graph/, /^Diff & Inspection/, /^View & Zoom/]);

  await field.fill("ctrl");
  await expect(s.getByRole("region")).toHaveText([/^Navigation/, /^Working Tree/, /^Commit Graph/, /^View & Zoom/]);
  await expect(s.getByRole("listitem")).toHaveCount(19);
  await expect(s.getByRole("listitem").filter({ hasText: "Cycle Previous Tab" })).toContainText("Ctrl+Shift+Tab");

  await field.fill("zzz");
  await expect(s.getByText('No keyboard shortcuts matching "zzz"')).toBeVisible();
  await s.getByRole("button", { name: "Clear search" }).click();
  await expect(field).toHaveValue("");
  await expect(field).toBeFocused();
  await expect(s.getByRole("listitem")).toHaveCount(35);

  await s.getByRole("button", { name: "Done" }).click();
  await expect(s).toHaveCount(0);
  // Clicking outside the sheet closes it too.
  await page.keyboard.press("Control+/");
  await expect(sheet(page)).toBeVisible();
  await page.mouse.click(5, 5);
  await expect(sheet(page)).toHaveCount(0);
});
