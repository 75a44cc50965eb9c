// The remotes dialog against real bare remotes: tests, fetch, prune, add, edit and remove, each
// checked with the real git.
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { expect, openRepo, test, type Backend, type Git } from "./fixtures";

const dialog = (page: Page) => page.getByRole("dialog", { name: "Manage Remotes" });
const card = (page: Page, name: string) => dialog(page).locator(`article[data-remote="${name}"]`);
const config = (git: Git, repo: string, key: string) => {
  try {
    return git(repo, ["config", "--get", key]).trim();
  } catch {
    return null;
  }
};

/** A second bare repository with the source's history, not yet a remote of it. */
function spareBare(git: Git, backend: Backend, source: string, name: string): string {
  const bare = join(backend.root, `${name}.git`);
  execFileSync("git", ["clone", "-q", "--bare", source, bare], { env: git.env });
  return bare;
}

test("remotes: test, add with a push URL, fetch, edit, remove, and the App refreshed on closing", async ({ page, backend, git }) => {
  const repo = git.repo("remotes", [{ "a.txt": "1\n" }]);
  git.bareRemote(repo);
  const spare = spareBare(git, backend, repo, "spare");
  const other = spareBare(git, backend, repo, "other");
  await openRepo(page, backend, repo);

  await page.getByTitle("Manage remotes").click();
  await expect(card(page, "origin")).toContainText("Default");
  await expect(dialog(page).locator("header")).toContainText("1");
  await expect(dialog(page).getByPlaceholder("Filter remotes by name or URL...")).toBeHidden();

  await card(page, "origin").getByRole("button", { name: "Test", exact: true }).click();
  await expect(card(page, "origin").getByTestId("remote-test-result")).toHaveText(/Reachability verified\. 1 remote branch\. Default: main/);

  // Added with a distinct push URL, the name from a suggestion chip.
  await dialog(page).getByRole("button", { name: "Add Remote" }).click();
  await dialog(page).getByRole("button", { name: "backup", exact: true }).click();
  await dialog(page).getByPlaceholder("https://github.com/owner/repo.git or git@host:owner/repo.git").fill(spare);
  await dialog(page).getByRole("button", { name: "Test Connection" }).click();
  await expect(dialog(page).locator("footer .result")).toHaveText(/Verified reachable! 1 branch found\. \(default: main\)/);
  await dialog(page).getByLabel("Configure distinct push URL").check();
  await dialog(page).locator("footer").getByLabel("Push URL", { exact: true }).fill(other);
  await dialog(page).locator("footer").getByRole("button", { name: "Add Remote" }).click();
  await expect(dialog(page).getByRole("status")).toHaveText(/Added remote 'backup'/);
  expect(config(git, repo, "remote.backup.url")).toBe(spare);
  expect(config(git, repo, "remote.backup.pushurl")).toBe(other);
  await expect(card(page, "backup")).toContainText("Custom");

  // Fetched: its tracking branch appears.
  await card(page, "backup").getByRole("button", { name: "Fetch", exact: true }).click();
  await expect(dialog(page).getByRole("status")).toHaveText(/Fetched remote 'backup'\./);
  expect(git(repo, ["rev-parse", "refs/remotes/backup/main"]).trim()).toBe(git(repo, ["rev-parse", "main"]).trim());

  // Renamed with a new URL and the push URL dropped in one save.
  await card(page, "backup").getByRole("button", { name: "Edit", exact: true }).click();
  await expect(card(page, "backup")).toHaveClass(/is-editing/);
  await expect(card(page, "backup").getByLabel("Distinct Push URL")).toBeChecked();
  await card(page, "backup").getByLabel("Remote Name").fill("mirror");
  await card(page, "backup").getByLabel("Fetch URL", { exact: true }).fill(other);
  await card(page, "backup").getByLabel("Distinct Push URL").uncheck();
  await card(page, "backup").getByRole("button", { name: "Save Changes" }).click();
  await expect(dialog(page).getByRole("status")).toHaveText(/Saved changes for remote 'mirror'/);
  expect(config(git, repo, "remote.mirror.url")).toBe(other);
  expect(config(git, repo, "remote.mirror.pushurl")).toBeNull();
  expect(config(git, repo, "remote.backup.url")).toBeNull();
  await expect(card(page, "mirror")).toContainText("Same as fetch URL");

  // Removed after its confirmation.
  await card(page, "mirror").getByRole("button", { name: "Remove", exact: true }).click();
  await expect(card(page, "mirror")).toContainText("Remove remote 'mirror' and its remote-tracking branches?");
  await card(page, "mirror").getByRole("button", { name: "Confirm Remove" }).click();
  await expect(card(page, "mirror")).toHaveCount(0);
  expect(git(repo, ["remote"]).trim()).toBe("origin");

  // A remote added behind the dialog's back shows in the sidebar only through the App's refresh on closing.
  git(repo, ["remote", "add", "late", spare]);
  git(repo, ["fetch", "-q", "late"]);
  await dialog(page).getByTitle("Close").click();
  await expect(dialog(page)).toBeHidden();
  await expect(page.locator("aside.sidebar [data-ref='refs/remotes/late/main']")).toBeVisible();
});

test("remotes: failures in the banner and the test box, the filter, prune, and the menu opener", async ({ page, backend, git }) => {
  const repo = git.repo("remotes-errors", [{ "a.txt": "1\n" }]);
  const bare = git.bareRemote(repo);
  git(repo, ["remote", "add", "upstream", bare]);
  git(repo, ["remote", "add", "fork", "git@github.com:acme/tool.git"]);
  git(repo, ["push", "-q", "origin", "main:gone"]);
  git(repo, ["fetch", "-q", "origin"]);
  execFileSync("git", ["-C", bare, "branch", "-D", "gone"], { env: git.env });
  await openRepo(page, backend, repo);

  await backend.emit("menu", "remotes");
  await expect(card(page, "fork")).toBeVisible();
  // Asked again while it is open: still one dialog (two would share one state). The view switch
  // sent after it shows when the page has handled both.
  await backend.emit("menu", "remotes");
  await backend.emit("menu", "view-working-tree");
  await expect(page.getByTestId("work-area")).toHaveAttribute("data-view", "changes");
  await expect(page.getByRole("dialog", { name: "Manage Remotes" })).toHaveCount(1);
  // An scp-like GitHub address offers its web page; the local remotes offer none.
  await expect(card(page, "fork").getByRole("button", { name: "Web", exact: true })).toHaveAttribute("title", "Open on Web (https://github.com/acme/tool)");
  await expect(card(page, "origin").getByRole("button", { name: "Web", exact: true })).toHaveCount(0);
  await card(page, "fork").getByRole("button", { name: "Web", exact: true }).click();
  await expect.poll(async () => (await backend.state()).opened).toContain("open_url https://github.com/acme/tool");

  // Three remotes: the filter shows, and matches names and URLs.
  const filter = dialog(page).getByPlaceholder("Filter remotes by name or URL...");
  await filter.fill("acme");
  await expect(dialog(page).locator("article")).toHaveCount(1);
  await filter.fill("nothing here");
  await expect(dialog(page)).toContainText('No remotes match "nothing here".');
  await dialog(page).getByRole("button", { name: "Clear filter" }).click();
  await expect(dialog(page).locator("article")).toHaveCount(3);

  // Pruning drops the tracking branch whose remote branch is gone.
  await card(page, "origin").getByRole("button", { name: "Prune", exact: true }).click();
  await expect(dialog(page).getByRole("status")).toHaveText(/Pruned remote 'origin'\./);
  expect(git(repo, ["for-each-ref", "refs/remotes/origin/gone"]).trim()).toBe("");

  // An unreachable URL fails in the test box, not the banner.
  await dialog(page).getByRole("button", { name: "Add Remote" }).click();
  const url = dialog(page).getByPlaceholder("https://github.com/owner/repo.git or git@host:owner/repo.git");
  await url.fill(join(backend.root, "missing.git"));
  await dialog(page).getByRole("button", { name: "Test Connection" }).click();
  await expect(dialog(page).locator("footer .result")).toHaveClass(/bad/);
  await expect(dialog(page).getByRole("alert")).toHaveCount(0);

  // A name that exists already: the backend's text in the banner, the form kept with its fields.
  await dialog(page).getByPlaceholder("origin", { exact: true }).fill("origin");
  await dialog(page).locator("footer").getByRole("button", { name: "Add Remote" }).click();
  await expect(dialog(page).getByRole("alert")).toContainText(/origin/);
  await expect(url).toHaveValue(join(backend.root, "missing.git"));
  await dialog(page).getByRole("button", { name: "Dismiss error" }).click();
  await expect(dialog(page).getByRole("alert")).toHaveCount(0);
  expect(config(git, repo, "remote.origin.url")).toBe(bare);
  await dialog(page).getByTitle("Close").click();
  await expect(dialog(page)).toBeHidden();

  // Only a connection test: closing reads nothing of the repository again.
  await backend.emit("menu", "remotes");
  await card(page, "origin").getByRole("button", { name: "Test", exact: true }).click();
  await expect(card(page, "origin").getByTestId("remote-test-result")).toBeVisible();
  const reads: string[] = [];
  page.on("request", (r) => {
    if (r.url().includes("/invoke/open_repo")) reads.push(r.url());
  });
  await dialog(page).getByTitle("Close").click();
  await expect(dialog(page)).toBeHidden();
  // Handled after anything the closing could have started.
  await backend.emit("menu", "view-standard");
  await expect(page.getByTestId("work-area")).toHaveAttribute("data-view", "history");
  expect(reads).toEqual([]);
});

test("remotes: while the list is on its way the dialog says it is loading, not that there are none", async ({ page, backend, git }) => {
  const repo = git.repo("remotes-loading", [{ "a.txt": "1\n" }]);
  git.bareRemote(repo);
  await openRepo(page, backend, repo);
  let release = () => {};
  const held = new Promise<void>((resolve) => (release = resolve));
  await page.route("**/invoke/list_remotes", async (route) => {
    await held;
    await route.continue();
  });
  await page.getByTitle("Manage remotes").click();
  await expect(dialog(page)).toContainText("Loading remotes…");
  await expect(dialog(page)).not.toContainText("No remotes configured");
  release();
  await expect(card(page, "origin")).toBeVisible();
  await expect(dialog(page)).not.toContainText("Loading remotes…");
});

test("the add form suggests only names no remote has; the count stands after the title", async ({ page, backend, git }) => {
  const repo = git.repo("remotes-names", [{ "a.txt": "1\n" }]);
  const bare = git.bareRemote(repo);
  git(repo, ["remote", "add", "upstream", bare]);
  await openRepo(page, backend, repo);
  await page.getByTitle("Manage remotes").click();
  await expect(card(page, "upstream")).toBeVisible();

  const title = dialog(page).getByRole("heading", { name: "Manage Remotes" });
  const count = dialog(page).locator("header").getByText("2", { exact: true });
  await expect(count).toBeVisible();
  const [t, c] = [await title.boundingBox(), await count.boundingBox()];
  expect(t && c && c.x >= t.x + t.width && c.x - (t.x + t.width) < 16).toBe(true);

  await dialog(page).getByRole("button", { name: "Add Remote" }).click();
  await expect(dialog(page).getByText("Suggestions:")).toBeVisible();
  for (const [name, offered] of [
    ["origin", false],
    ["upstream", false],
    ["backup", true],
  ] as const) {
    await expect(dialog(page).getByRole("button", { name, exact: true })).toHaveCount(offered ? 1 : 0);
  }
  // The one left fills the name, and is no longer offered once it is taken.
  await dialog(page).getByRole("button", { name: "backup", exact: true }).click();
  await expect(dialog(page).getByRole("textbox", { name: "Name", exact: true })).toHaveValue("backup");
  await dialog(page).getByPlaceholder("https://github.com/owner/repo.git or git@host:owner/repo.git").fill(bare);
  await dialog(page).locator("footer").getByRole("button", { name: "Add Remote" }).click();
  await expect(card(page, "backup")).toBeVisible();
  await expect(dialog(page).locator("header").getByText("3", { exact: true })).toBeVisible();
  await dialog(page).getByRole("button", { name: "Add Remote" }).click();
  await expect(dialog(page).getByRole("textbox", { name: "Name", exact: true })).toBeVisible();
  await expect(dialog(page).getByText("Suggestions:")).toHaveCount(0);
});
