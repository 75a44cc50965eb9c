// The welcome screen of a page with no repository open: the recent list with pins and removal,
// opening a folder through the dialog double, and cloning a real bare repository with git's
// progress lines shown as they arrive.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { expect, pageReady, test, type Backend } from "./fixtures";

/** Settings written before the page starts, so start-up reopens nothing. */
async function noAutoOpen(backend: Backend) {
  const saved = await backend.post("/invoke/save_settings", { settings: { autoOpenLast: false } });
  expect(saved.status).toBe(200);
}

test("first start with no settings shows the welcome screen and derives the clone folder", async ({ page, backend }) => {
  await page.goto(`${backend.origin}/`);
  await pageReady(page);
  const welcome = page.getByTestId("welcome");
  await expect(welcome).toBeVisible();
  await expect(welcome.getByRole("heading", { name: "Recent repositories" })).toBeVisible();
  await expect(welcome.getByText("No repositories yet — open or clone one to get started.")).toBeVisible();
  await expect(welcome.getByRole("heading", { name: "Clone a repository" })).toBeVisible();
  await expect(welcome.getByRole("button", { name: "Open a repository…" })).toBeEnabled();

  const submit = page.getByTestId("clone-submit");
  await expect(submit).toHaveText("Clone");
  await expect(submit).toBeDisabled();
  await page.getByTestId("clone-url").fill("  https://example.com/group/project.git  ");
  await expect(submit).toBeDisabled();
  await page.getByTestId("clone-dest").fill("/home/u/src/");
  await expect(page.getByTestId("clone-target")).toHaveText("Will clone into /home/u/src/project");
  await expect(submit).toBeEnabled();
  await page.getByTestId("clone-url").fill("git@example.com:team/tool");
  await expect(page.getByTestId("clone-target")).toHaveText("Will clone into /home/u/src/tool");
});

test("recent repositories are listed, pinned, removed and opened", async ({ page, backend, git }) => {
  const older = git.repo("older");
  const newer = git.repo("newer");
  for (const path of [older, newer]) expect((await backend.post("/invoke/open_repo", { path })).status).toBe(200);
  await noAutoOpen(backend);

  await page.goto(`${backend.origin}/`);
  await pageReady(page);
  const rows = page.getByTestId("recent-list").locator("li");
  await expect(rows).toHaveCount(2);
  await expect(rows.nth(0)).toContainText("newer");
  await expect(rows.nth(0)).toContainText(newer);
  await expect(rows.nth(0)).toContainText("today");

  // The row's buttons hide until hovered, but show as soon as the keyboard reaches them.
  const pin = rows.nth(1).getByRole("button", { name: "Pin to top" });
  await expect(pin).toHaveCSS("opacity", "0");
  await pin.focus();
  await expect(pin).toHaveCSS("opacity", "1");

  // Pinning moves the older entry to the top, its star now offers "Unpin".
  await rows.nth(1).hover();
  await rows.nth(1).getByRole("button", { name: "Pin to top" }).click();
  await expect(rows.nth(0)).toContainText("older");
  await expect(rows.nth(0).getByRole("button", { name: "Unpin" })).toBeVisible();

  await rows.nth(1).hover();
  await rows.nth(1).getByRole("button", { name: "Remove from list" }).click();
  await expect(rows).toHaveCount(1);
  expect((await backend.post("/invoke/list_recent_repos", {})).body).toMatchObject([{ path: older, pinned: true }]);

  // A click on the entry opens it: the welcome screen makes way for the repository.
  await rows.nth(0).getByTestId("recent-entry").click();
  await expect(page.getByTestId("welcome")).toHaveCount(0);
});

test("the open button opens the folder the dialog picks; a cancelled dialog changes nothing", async ({ page, backend, git }) => {
  const repo = git.repo("picked");
  await page.goto(`${backend.origin}/`);
  await pageReady(page);
  await backend.dialogAnswers([null, repo]);
  const open = page.getByRole("button", { name: "Open a repository…" });
  await open.click();
  await expect.poll(async () => (await backend.state()).picked.length).toBe(0);
  await expect(page.getByTestId("welcome")).toBeVisible();
  await open.click();
  await expect(page.getByTestId("welcome")).toHaveCount(0);
  await expect.poll(async () => (await backend.post("/invoke/list_recent_repos", {})).body).toMatchObject([{ path: repo }]);
});

test("cloning a local bare repository shows git's progress lines and opens the clone", async ({ page, backend, git }) => {
  // Enough content that the transfer reports its objects.
  const files: Record<string, string> = {};
  for (let i = 0; i < 300; i++) files[`f${i}.txt`] = `${"line of text ".repeat(200)}${i}\n`;
  const source = git.repo("source", [files, { "a.txt": "two\n" }]);
  const bare = git.bareRemote(source);
  const into = join(backend.root, "clones");
  mkdirSync(into);

  await page.goto(`${backend.origin}/`);
  await pageReady(page);
  await expect(page.getByTestId("welcome")).toBeVisible();
  // Every text the progress line shows while the clone runs, however briefly.
  await page.evaluate(() => {
    const w = window as unknown as {
      __progress: string[];
      __row: string[];
      __clone: string[];
      __tessorkIpc: { on(e: string, h: (p: { op: string; line: string }) => void): void };
    };
    w.__progress = [];
    w.__row = [];
    w.__clone = [];
    w.__tessorkIpc.on("op-progress", (p) => {
      if (p.op === "clone") w.__clone.push(p.line);
    });
    new MutationObserver(() => {
      const el = document.querySelector('[data-testid="clone-progress"]');
      if (el?.textContent) w.__progress.push(el.textContent);
      const row = document.querySelector('[data-testid="progress-line"]');
      if (row?.textContent) w.__row.push(row.textContent);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });

  const url = `file://${bare}`;
  await page.getByTestId("clone-url").fill(url);
  await page.getByTestId("clone-dest").fill(`${into}/`);
  await expect(page.getByTestId("clone-target")).toHaveText(
    `Will clone into ${into}/${bare
      .split("/")
      .pop()!
      .replace(/\.git$/, "")}`,
  );
  // Submitted twice at once (Enter in a field submits even while the button is disabled): the
  // second submit finds the clone running and starts nothing.
  await page.getByTestId("clone-form").evaluate((form) => {
    (form as HTMLFormElement).requestSubmit();
    (form as HTMLFormElement).requestSubmit();
  });

  const dest = join(
    into,
    bare
      .split("/")
      .pop()!
      .replace(/\.git$/, ""),
  );
  await expect(page.getByTestId("welcome")).toHaveCount(0, { timeout: 30_000 });
  expect(git(dest, ["log", "--format=%s", "-1"]).trim()).toBe("commit 2");
  const delivered = await page.evaluate(() => (window as unknown as { __clone: string[] }).__clone);
  // Progress is thinned by time, so a quick clone may deliver only its first and last lines;
  // the last is always git's own last meter, complete.
  expect(delivered.length).toBeGreaterThan(0);
  expect(delivered.at(-1)).toMatch(/(objects|deltas|files): +100% \(\d+\/\d+\), done\./);
  const shown = await page.evaluate(() => (window as unknown as { __progress: string[] }).__progress);
  expect(shown.length).toBeGreaterThan(0);
  for (const line of shown) expect(delivered).toContain(line);
  // The window's progress row under the toolbar shows the same lines.
  const row = await page.evaluate(() => (window as unknown as { __row: string[] }).__row);
  expect(row.length).toBeGreaterThan(0);
  for (const line of row) expect(delivered).toContain(line);
  await expect.poll(async () => (await backend.post("/invoke/list_recent_repos", {})).body).toMatchObject([{ path: dest }]);
  await page.getByRole("button", { name: "Logs", exact: true }).click();
  const entries = page.getByTestId("log-panel").locator("[data-entry-id]");
  await expect(entries).toHaveCount(1);
  await expect(entries.first()).toContainText(`$ git clone ${url} ${dest}`);
});

test("a clone into a taken folder keeps the form filled and shows git's text", async ({ page, backend }) => {
  const into = join(backend.root, "clones");
  const dest = join(into, "taken");
  mkdirSync(dest, { recursive: true });
  const url = `file://${join(backend.root, "taken.git")}`;
  await page.goto(`${backend.origin}/`);
  await pageReady(page);
  await page.getByTestId("clone-url").fill(url);
  await page.getByTestId("clone-dest").fill(into);
  await page.getByTestId("clone-submit").click();
  const message = `destination already exists: ${dest}`;
  await expect(page.getByTestId("error-bar")).toContainText(message);
  // The failed entry opens the log drawer at itself, with the command that was run.
  const log = page.getByTestId("log-panel");
  await expect(log.getByTestId("log-detail")).toContainText(`Clone ${url}`);
  await expect(log.getByTestId("log-command")).toHaveText(`$ git clone ${url} ${dest}`);
  await expect(log.getByTestId("log-error")).toHaveText(message);
  await expect(page.getByTestId("clone-url")).toHaveValue(url);
  await expect(page.getByTestId("clone-dest")).toHaveValue(into);
  await expect(page.getByTestId("clone-submit")).toHaveText("Clone");
});

test("the clone dialog over an open repository keeps its texts, stays open on failure and closes after a clone", async ({ page, backend, git }) => {
  const current = git.repo("current");
  const bare = git.bareRemote(git.repo("upstream"));
  expect((await backend.post("/invoke/open_repo", { path: current })).status).toBe(200);
  const into = join(backend.root, "clones");
  mkdirSync(join(into, "upstream"), { recursive: true });

  await page.goto(`${backend.origin}/`);
  await pageReady(page);
  await expect(page.getByTestId("repo-tab")).toHaveCount(1);
  const openDialog = async () => {
    await page.getByRole("button", { name: "Open or clone a repository" }).click();
    await page.getByRole("menuitem", { name: "Clone repository…" }).click();
    const dialog = page.getByRole("dialog", { name: "Clone a repository" });
    await expect(dialog).toBeVisible();
    await expect(dialog).toHaveAttribute("aria-modal", "true");
    await expect(dialog.getByTestId("clone-url")).toBeFocused();
    return dialog;
  };

  let dialog = await openDialog();
  const url = `file://${join(backend.root, "upstream.git")}`;
  await dialog.getByTestId("clone-url").fill(url);
  await dialog.getByTestId("clone-dest").fill(into);
  // A click on the overlay outside the box closes it; what was typed stays.
  await page.mouse.click(5, 5);
  await expect(dialog).toHaveCount(0);
  dialog = await openDialog();
  await expect(dialog.getByTestId("clone-url")).toHaveValue(url);

  // The folder is taken: the dialog stays, the error bar shows git's text.
  await dialog.getByTestId("clone-submit").click();
  await expect(page.getByTestId("error-bar")).toContainText(`destination already exists: ${join(into, "upstream")}`);
  await expect(dialog).toBeVisible();

  // Into a free folder the clone succeeds, the dialog closes and the clone opens in a second tab.
  const free = join(backend.root, "free");
  mkdirSync(free);
  await dialog.getByTestId("clone-url").fill(`file://${bare}`);
  await dialog.getByTestId("clone-dest").fill(free);
  await dialog.getByTestId("clone-submit").click();
  await expect(dialog).toHaveCount(0, { timeout: 30_000 });
  await expect(page.getByTestId("repo-tab")).toHaveCount(2);
  await expect(page.getByTestId("error-bar")).toHaveCount(0);
});
