// The command palette on the real page: what it offers, how the keyboard drives it, what its
// commands do to real repositories, and the list of recently run commands.
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { expect, ipc, openSaved, pageReady, repoTab, test } from "./fixtures";

const palette = (page: Page) => page.getByRole("dialog", { name: "Command Palette" });
const query = (page: Page) => palette(page).getByRole("combobox");
const options = (page: Page) => palette(page).getByRole("option");
const activeOption = (page: Page) => palette(page).locator('[role="option"][aria-selected="true"]');
const groupNames = (page: Page) =>
  palette(page)
    .getByRole("group")
    .evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")));

test("Ctrl+K opens it focused; pull ranks the pull commands first; arrows, Escape and the focus", async ({ page, backend, git }) => {
  const repo = git.repo("pal");
  await openSaved(page, backend, repo);
  const fetch = page.getByRole("button", { name: "Fetch" });
  await fetch.focus();
  await page.keyboard.press("Control+k");
  await expect(palette(page)).toBeVisible();
  await expect(query(page)).toBeFocused();
  await expect(palette(page).getByRole("group").first()).toHaveAttribute("aria-label", "Git Operations");

  await page.keyboard.type("pull");
  const first = palette(page).getByRole("group").first();
  await expect(first).toHaveAttribute("aria-label", "Git Operations");
  await expect(first.getByRole("option")).toHaveText([
    "Pull (fast-forward only)",
    "Pull with rebase",
    "Pull with merge",
    "Pull Request: Create Pull / Merge Request…",
  ]);
  await expect(activeOption(page)).toHaveText("Pull (fast-forward only)");
  await expect(first.getByRole("option").first().locator("mark")).toHaveText("Pull");

  await page.keyboard.press("ArrowDown");
  await expect(activeOption(page)).toHaveText("Pull with rebase");
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("ArrowUp");
  await expect(activeOption(page)).toHaveText(await options(page).last().innerText());
  await page.keyboard.press("Home");
  await expect(activeOption(page)).toHaveText("Pull (fast-forward only)");
  await page.keyboard.press("End");
  await expect(activeOption(page)).toHaveText(await options(page).last().innerText());
  // Typing starts again at the first row.
  await page.keyboard.type(" ");
  await expect(activeOption(page)).toHaveText("Pull (fast-forward only)");

  await page.keyboard.press("Escape");
  await expect(palette(page)).toHaveCount(0);
  await expect(fetch).toBeFocused();
  // The graph's own Escape stood back: nothing else happened, and Ctrl+K toggles it again.
  await page.keyboard.press("Control+k");
  await expect(query(page)).toHaveValue("");
  await page.keyboard.press("Control+k");
  await expect(palette(page)).toHaveCount(0);
});

test("a row's marks follow the text key by key, as many or as few as it needs, its label unchanged", async ({ page, backend, git }) => {
  await openSaved(page, backend, git.repo("marks"));
  await page.keyboard.press("Control+k");
  const row = options(page).filter({ hasText: "Graph Scope: Show All Branches" });
  const marks = () => row.locator("mark");
  for (const [keys, want] of [
    ["show", ["Show"]],
    [" a", ["Show A"]],
    ["Backspace Backspace", ["Show"]],
    ["a", ["S", "how", "A"]], // no longer one run: each character at its first place in order
    ["Backspace", ["Show"]],
  ] as const) {
    for (const key of keys.startsWith("Backspace") ? keys.split(" ") : [...keys]) await page.keyboard.press(key === " " ? "Space" : key);
    await expect(marks()).toHaveText([...want]);
    await expect(row).toHaveText("Graph Scope: Show All Branches");
  }
});

test("with no repository only the always-offered commands and the recent repositories are listed", async ({ page, backend, git }) => {
  const repo = git.repo("been-here");
  await openSaved(page, backend, repo);
  await page.getByRole("button", { name: "Close tab been-here" }).click();
  await expect(page.getByRole("button", { name: "Open a repository…" })).toBeVisible();

  await page.getByRole("button", { name: "Command palette", exact: true }).click();
  await expect(query(page)).toBeFocused();
  await expect.poll(() => groupNames(page)).toEqual(["Repositories", "Settings & System"]);
  await expect(palette(page).getByRole("group", { name: "Repositories" }).getByRole("option")).toHaveText([
    /Open repository…\s*Ctrl\+O/,
    "Clone repository…",
    `Open repository: been-here ${repo}`,
  ]);
  await expect(palette(page).getByRole("group", { name: "Settings & System" }).getByRole("option")).toHaveText([
    "Background auto-fetch: Enabled (click to disable)",
    /Toggle Activity & Git Logs/,
    "Clear Activity Logs",
    "Settings…",
    "Accounts & identities…",
  ]);

  // The recent repository opens from it.
  await query(page).fill("been");
  await page.keyboard.press("Enter");
  await expect(palette(page)).toHaveCount(0);
  await expect(repoTab(page, "been-here")).toHaveAttribute("aria-selected", "true");
});

test("no match shows the empty state; a suggested word fills the query; the backdrop and the Esc badge close it", async ({ page, backend }) => {
  await page.goto(backend.origin);
  await pageReady(page);
  await page.keyboard.press("Control+k");
  await query(page).fill("qqqzzz");
  await expect(palette(page).getByText("No matching commands")).toBeVisible();
  await expect(palette(page).getByText("No actions found for “qqqzzz”")).toBeVisible();
  await expect(palette(page).getByTestId("palette-count")).toHaveText("0 commands");
  await palette(page).getByRole("button", { name: "settings" }).click();
  await expect(query(page)).toHaveValue("settings");
  await expect(query(page)).toBeFocused();
  await palette(page).getByRole("button", { name: "Clear search" }).click();
  await expect(query(page)).toHaveValue("");
  await expect(query(page)).toBeFocused();

  await page.mouse.click(5, 5);
  await expect(palette(page)).toHaveCount(0);
  await page.getByRole("button", { name: "Ctrl+K" }).click();
  await expect(palette(page)).toBeVisible();
  await palette(page).getByRole("button", { name: "Close palette" }).click();
  await expect(palette(page)).toHaveCount(0);
});

test("commands act on the real repository: checkout, stage all, graph scope; a clicked row runs", async ({ page, backend, git }) => {
  const repo = git.repo("acts", [{ "a.txt": "1\n" }, { "a.txt": "2\n" }]);
  git(repo, ["branch", "-q", "feature", "HEAD~1"]);
  await openSaved(page, backend, repo);

  await page.keyboard.press("Control+k");
  await query(page).fill("checkout: feat");
  await expect(activeOption(page)).toHaveText("Checkout: feature");
  await page.keyboard.press("Enter");
  await expect.poll(() => git(repo, ["symbolic-ref", "--short", "HEAD"]).trim()).toBe("feature");
  await expect(page.getByRole("contentinfo").getByTitle("Current branch")).toHaveText("feature");

  // The head is no checkout target any more, main is.
  await page.keyboard.press("Control+k");
  await query(page).fill("checkout:");
  await expect(options(page)).toHaveText(["Checkout: main"]);
  await page.keyboard.press("Escape");

  writeFileSync(join(repo, "new.txt"), "n\n");
  writeFileSync(join(repo, "a.txt"), "changed\n");
  await page.keyboard.press("Control+k");
  await query(page).fill("stage all");
  await palette(page)
    .getByRole("option", { name: /Stage all changes/ })
    .click();
  await expect.poll(() => git(repo, ["diff", "--cached", "--name-only"]).trim().split("\n").sort()).toEqual(["a.txt", "new.txt"]);
  await expect(page.getByTestId("work-area")).toHaveAttribute("data-view", "changes");

  // A command that opens a dialog: the dialog takes the focus, and gives it back to where it was before the palette.
  await page.getByRole("button", { name: "Fetch" }).focus();
  await page.keyboard.press("Control+k");
  await query(page).fill("stash changes");
  await page.keyboard.press("Enter");
  const stash = page.getByRole("dialog", { name: "Create Stash" });
  await expect(stash.getByRole("textbox").first()).toBeFocused();
  await page.keyboard.press("Escape");
  await expect(stash).toHaveCount(0);
  await expect(page.getByRole("button", { name: "Fetch" })).toBeFocused();

  await page.keyboard.press("Control+k");
  await query(page).fill("show local");
  await expect(activeOption(page)).toHaveText("Graph Scope: Show Local Branches Only");
  await page.keyboard.press("Enter");
  await expect.poll(async () => (await ipc(page, "get_graph_scope", { path: repo })).value).toBe("local");
});

test("a run command moves to the front of the stored recent list once and shows under Recently Used", async ({ page, backend, git }) => {
  const repo = git.repo("recent");
  await openSaved(page, backend, repo);
  const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem("tessork:recent_commands") ?? "null") as unknown);

  for (const text of ["clear activity", "toggle activity", "clear activity"]) {
    await page.keyboard.press("Control+k");
    await query(page).fill(text);
    await page.keyboard.press("Enter");
    await expect(palette(page)).toHaveCount(0);
  }
  expect(await stored()).toEqual(["clear-logs", "toggle-logs"]);
  await page.keyboard.press("Control+k");
  const recent = palette(page).getByRole("group", { name: "Recently Used" });
  await expect(palette(page).getByRole("group").first()).toHaveAttribute("aria-label", "Recently Used");
  await expect(recent.getByRole("option")).toHaveText(["Clear Activity Logs", /Toggle Activity & Git Logs/]);
  await page.keyboard.press("Escape");

  // The auto-fetch toggle's label follows the saved settings.
  await page.keyboard.press("Control+k");
  await query(page).fill("auto-fetch");
  await expect(activeOption(page)).toHaveText("Background auto-fetch: Enabled (click to disable)");
  await page.keyboard.press("Enter");
  await expect.poll(async () => ((await ipc(page, "get_settings")).value as { autoFetch?: boolean }).autoFetch).toBe(false);
  await page.keyboard.press("Control+k");
  await query(page).fill("auto-fetch");
  await expect(activeOption(page)).toHaveText("Background auto-fetch: Disabled (click to enable)");

  // A stored list that is no list is no recent commands.
  await page.keyboard.press("Escape");
  await page.evaluate(() => localStorage.setItem("tessork:recent_commands", '{"a":1}'));
  await page.keyboard.press("Control+k");
  await expect(palette(page).getByRole("group", { name: "Recently Used" })).toHaveCount(0);
});

test("bisect from the palette: start, mark, reset; the range diff opens with the last rebase's ranges", async ({ page, backend, git }) => {
  const repo = git.repo("bis", [{ "a.txt": "1\n" }, { "a.txt": "2\n" }, { "a.txt": "3\n" }, { "a.txt": "4\n" }]);
  const first = git(repo, ["rev-list", "--max-parents=0", "HEAD"]).trim();
  await openSaved(page, backend, repo);
  const bisectLog = () => (existsSync(join(repo, ".git", "BISECT_LOG")) ? readFileSync(join(repo, ".git", "BISECT_LOG"), "utf8") : "");
  const run = async (text: string, label: string) => {
    await page.keyboard.press("Control+k");
    await query(page).fill(text);
    await expect(activeOption(page)).toHaveText(label);
    await page.keyboard.press("Enter");
    await expect(palette(page)).toHaveCount(0);
  };

  await page.keyboard.press("Control+k");
  await query(page).fill("git bisect");
  await expect(options(page)).toHaveText(["Git Bisect: Start binary search for bug…"]);
  await page.keyboard.press("Escape");
  await run("bisect start", "Git Bisect: Start binary search for bug…");
  await expect.poll(() => existsSync(join(repo, ".git", "BISECT_START"))).toBe(true);

  // Marking the root good makes git check out a commit between.
  git(repo, ["bisect", "good", first]);
  await page.keyboard.press("F5");
  await page.keyboard.press("Control+k");
  await query(page).fill("git bisect");
  await expect(options(page)).toHaveText([
    "Git Bisect: Reset / abort session",
    "Git Bisect: Mark current commit as Good",
    "Git Bisect: Mark current commit as Bad",
    "Git Bisect: Skip current commit",
  ]);
  await page.keyboard.press("Escape");
  const before = git(repo, ["rev-parse", "HEAD"]).trim();
  await run("mark current commit as bad", "Git Bisect: Mark current commit as Bad");
  await expect.poll(() => bisectLog().includes(`# bad: [${before}]`)).toBe(true);

  await run("bisect reset", "Git Bisect: Reset / abort session");
  await expect.poll(() => readFileSync(join(repo, ".git", "HEAD"), "utf8").trim()).toBe("ref: refs/heads/main");
  // git moves HEAD back before it removes its bisect files.
  await expect.poll(() => existsSync(join(repo, ".git", "BISECT_START"))).toBe(false);
  await page.keyboard.press("Control+k");
  await query(page).fill("git bisect");
  await expect(options(page)).toHaveText(["Git Bisect: Start binary search for bug…"]);
  await page.keyboard.press("Escape");

  await run("range diff", "Range Diff: Compare commit ranges (before/after rebase)…");
  const dialog = page.getByRole("dialog", { name: "Range Diff" });
  await expect(dialog.getByLabel("Range 1 (Base / Before)")).toHaveValue("HEAD..HEAD@{1}");
  await expect(dialog.getByLabel("Range 2 (Target / After)")).toHaveValue("HEAD@{1}..HEAD");
  // git takes the default pair: the comparison it ran at once ends without an error.
  await expect(dialog.getByRole("button", { name: "Compare", exact: true })).toBeEnabled();
  await expect(dialog.getByRole("alert")).toHaveCount(0);
});

test("the git-flow commands open its dialog at their own tab, the Git LFS command its dialog", async ({ page, backend, git }) => {
  const repo = git.repo("flows");
  await openSaved(page, backend, repo);
  await page.keyboard.press("Control+k");
  await query(page).fill("git flow");
  await expect(options(page)).toHaveText([
    "Git Flow: Start Feature, Release, or Hotfix…",
    "Git Flow: Finish Current Feature / Release / Hotfix…",
    "Git Flow: Configure / Initialize…",
  ]);
  await page.keyboard.press("End");
  await page.keyboard.press("Enter");
  const flow = page.getByTestId("gitflow-dialog");
  await expect(flow.getByRole("tab", { name: "Initialize" })).toHaveAttribute("aria-selected", "true");
  await flow.getByRole("button", { name: "Close" }).click();
  await expect(flow).toHaveCount(0);

  await page.keyboard.press("Control+k");
  await query(page).fill("lfs");
  await expect(activeOption(page)).toHaveText("Git LFS: Manage Locks, Tracked Patterns, and Cache…");
  await page.keyboard.press("Enter");
  await expect(page.getByRole("dialog", { name: "Git LFS Management" })).toBeVisible();
});
