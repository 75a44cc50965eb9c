// Pull requests from the page against the real backend and the hosting stand-in: the sidebar's
// list in its states, the panel's details, files and diffs, and the actions, each checked in
// what the stand-in received or in what git did to the real repository.
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { ipc, openRepo, type Git } from "./fixtures";
import { expect, json, test, type HostedRepo, type Route } from "./hosting";

const PULLS = "/api/v3/repos/owner/repo/pulls";
const LIST = `${PULLS}?state=open&page=1&per_page=30`;

interface Pull {
  number: number;
  title: string;
  source: string;
  draft?: boolean;
}

const listed = (pulls: Pull[]) =>
  pulls.map((p) => ({
    number: p.number,
    title: p.title,
    user: { login: "ann" },
    head: { ref: p.source },
    base: { ref: "main" },
    html_url: `https://127.0.0.1/owner/repo/pull/${p.number}`,
    draft: p.draft ?? false,
    updated_at: "2026-03-04T05:06:07Z",
  }));

interface DetailsOptions {
  number: number;
  title: string;
  source: string;
  head: string;
  base: string;
  mergeable?: boolean | null;
  state?: string;
  body?: string;
  reviews?: { user: { login: string }; state: string }[];
  checks?: { name: string; status: string; conclusion: string | null }[];
}

/** The three answers the details of one pull request take. */
function detailRoutes(d: DetailsOptions): Route[] {
  return [
    json("GET", `${PULLS}/${d.number}`, {
      title: d.title,
      body: d.body ?? "",
      user: { login: "ann", avatar_url: null },
      state: d.state ?? "open",
      draft: false,
      head: { ref: d.source, sha: d.head },
      base: { ref: "main", sha: d.base },
      mergeable: d.mergeable ?? true,
      mergeable_state: d.mergeable === false ? "dirty" : "clean",
      additions: 2,
      deletions: 1,
      changed_files: 2,
      html_url: `https://127.0.0.1/owner/repo/pull/${d.number}`,
      updated_at: "2026-03-04T05:06:07Z",
      created_at: "2026-03-01T00:00:00Z",
    }),
    json("GET", `${PULLS}/${d.number}/reviews`, d.reviews ?? []),
    json("GET", `/api/v3/repos/owner/repo/commits/${d.head}/check-runs`, { total_count: (d.checks ?? []).length, check_runs: d.checks ?? [] }),
  ];
}

/**
 * A hosted repository whose pull request #7 (branch feature/login) changes a.txt and adds b.txt
 * on top of main; its head is in the project as refs/pull/7/head and nowhere in the working
 * repository's branches.
 */
async function hostedWithPull(hosting: { repo(name: string, o?: object): Promise<HostedRepo> }, git: Git, routes: Route[] = []) {
  const hosted = await hosting.repo("pr-repo", { commits: [{ "a.txt": "one\ntwo\nthree\n" }], routes });
  const base = git(hosted.path, ["rev-parse", "HEAD"]).trim();
  git(hosted.path, ["checkout", "-q", "-b", "feature/login"]);
  writeFileSync(join(hosted.path, "a.txt"), "one\nTWO\nthree\n");
  writeFileSync(join(hosted.path, "b.txt"), "new file\n");
  git(hosted.path, ["add", "-A"]);
  git(hosted.path, ["commit", "-q", "-m", "login"]);
  const head = git(hosted.path, ["rev-parse", "HEAD"]).trim();
  git(hosted.path, ["push", "-q", "origin", "HEAD:refs/pull/7/head"]);
  git(hosted.path, ["checkout", "-q", "main"]);
  git(hosted.path, ["branch", "-q", "-D", "feature/login"]);
  return { hosted, base, head };
}

const section = (page: Page) => page.getByTestId("sidebar-pullrequests");
const row = (page: Page, n: number) => section(page).locator(`button[data-pr="${n}"]`);
const panel = (page: Page) => page.getByTestId("pr-panel");
const received = (hosted: HostedRepo, method: string, path: string) => hosted.service.requests().filter((r) => r.method === method && r.path === path);

test("the section: no provider, a failed load with the way to the accounts, an empty list, then the open pull requests", async ({
  page,
  backend,
  git,
  hosting,
}) => {
  const hosted = await hosting.repo("hosted", { routes: [json("GET", LIST, { message: "Not Found" }, 404)] });
  // A repository without a hosting remote has no section at all.
  const plain = git.repo("plain");
  await openRepo(page, backend, plain, { until: "work-area", sidebar: true });
  await expect(page.getByTestId("sidebar-branches")).toBeVisible();
  await expect(section(page)).toHaveCount(0);

  await openRepo(page, backend, hosted.path, { until: "work-area", sidebar: true });
  const error = section(page).getByText("Repository not found, or access token lacks 'repo' scope permissions for this private repository.");
  await expect(error).toBeVisible();
  await section(page).getByRole("button", { name: "Configure account…" }).click();
  const settingsDialog = page.getByTestId("settings-dialog");
  await expect(settingsDialog.getByTestId("settings-accounts")).toBeVisible();
  await settingsDialog.getByRole("button", { name: "Close" }).first().click();
  await expect(settingsDialog).toHaveCount(0);

  hosted.service.setRoutes([json("GET", LIST, [])]);
  await section(page).getByRole("button", { name: "Refresh pull requests" }).click();
  await expect(section(page).getByText("No open pull requests.")).toBeVisible();
  await expect(section(page).getByText("Pull Requests", { exact: true })).toBeVisible();

  hosted.service.setRoutes([
    json(
      "GET",
      LIST,
      listed([
        { number: 7, title: "Add login", source: "feature/login" },
        { number: 9, title: "Try dark mode", source: "dark", draft: true },
      ]),
    ),
  ]);
  await section(page).getByRole("button", { name: "Refresh pull requests" }).click();
  await expect(row(page, 7)).toHaveText(/^#7\s*Add login\s*$/);
  await expect(row(page, 7)).toHaveAttribute("title", "#7: Add login\nAuthor: ann\nBranch: feature/login → main");
  await expect(row(page, 7).getByText("Draft")).toHaveCount(0);
  await expect(row(page, 9).getByText("Draft")).toBeVisible();
  await expect(section(page)).toContainText("(2)");
  // The list was asked for with the backend's defaults: the first page of 30.
  expect(received(hosted, "GET", LIST).length).toBe(3);
});

test("the panel: checks, reviews and the conflict banner, then the files and one file's diff", async ({ page, backend, git, hosting }) => {
  const setup = await hostedWithPull(hosting, git);
  const { hosted, base, head } = setup;
  hosted.service.setRoutes([
    json("GET", LIST, listed([{ number: 7, title: "Add login", source: "feature/login" }])),
    ...detailRoutes({
      number: 7,
      title: "Add login form",
      source: "feature/login",
      head,
      base,
      mergeable: false,
      body: "Adds the form.\nSecond line.",
      reviews: [
        { user: { login: "bob" }, state: "APPROVED" },
        { user: { login: "cy" }, state: "CHANGES_REQUESTED" },
        { user: { login: "dee" }, state: "COMMENTED" },
      ],
      checks: [
        { name: "build", status: "completed", conclusion: "success" },
        { name: "lint", status: "completed", conclusion: "failure" },
        { name: "e2e", status: "in_progress", conclusion: null },
        { name: "slow", status: "completed", conclusion: "timed_out" },
      ],
    }),
  ]);
  await openRepo(page, backend, hosted.path, { until: "work-area", sidebar: true });
  await row(page, 7).click();
  const p = panel(page);
  await expect(p).toBeVisible();
  await expect(p.getByText("Add login form")).toBeVisible();
  await expect(p.getByTestId("pr-state")).toHaveText("OPEN");
  await expect(p.getByTestId("pr-state")).toHaveClass(/pr-badge state-open/);
  await expect(p.getByTitle("Conflicts with target branch")).toHaveText("Conflicted");
  const conflict = p.getByTestId("pr-conflict");
  await expect(conflict).toContainText("Merge conflicts detected");
  await expect(conflict).toContainText("This pull request cannot be merged automatically into main.");
  await expect(p.getByRole("button", { name: "Merge PR..." })).toBeDisabled();
  await expect(p.getByRole("button", { name: "Merge PR..." })).toHaveAttribute("title", "Cannot merge due to conflicts");

  const status = p.getByTestId("pr-status");
  await expect(status).toContainText("✕ 2 failed");
  await expect(status).toContainText("● 1 running");
  await expect(status).toContainText("✓ 1 passed");
  await expect(status.getByTitle("Approved by bob")).toHaveText("✓ 1 approved");
  await expect(status.getByTitle("Changes requested by cy")).toHaveText("! 1 changes requested");
  await expect(p.getByTestId("pr-checks")).toHaveCount(0);
  await status.getByRole("button", { name: /failed/ }).click();
  const checks = p.getByTestId("pr-checks").locator("li");
  await expect(checks).toHaveText(["✓buildSuccess", "✕lintFailure", "●e2eIn_progress", "○slowTimed_out"]);
  await expect(checks.nth(1)).toHaveClass(/is-fail/);
  await expect(p.getByTestId("pr-body")).toHaveText("Adds the form.\nSecond line.");

  // The files come from comparing the two ends locally, which the details' fetch of the head made possible.
  expect(git(hosted.path, ["rev-parse", "refs/pr/7"]).trim()).toBe(head);
  await expect(p.getByText("Files Changed (2)")).toBeVisible();
  await expect(p.getByText("+2", { exact: true })).toBeVisible();
  await expect(p.getByText("-1", { exact: true })).toBeVisible();
  // The first file opens by itself.
  await expect(p.locator('.file.selected[data-path="a.txt"]')).toBeVisible();
  await expect(p.getByText("TWO", { exact: true })).toBeVisible();
  await p.locator('.file[data-path="b.txt"]').click();
  await expect(p.getByText("new file", { exact: true })).toBeVisible();
  await expect(p.getByText("TWO", { exact: true })).toHaveCount(0);

  // Maximised the diff covers the window; Escape restores it and, pressed again, keeps the panel.
  await p.getByRole("button", { name: "Maximize" }).click();
  await expect(p).toHaveClass(/maximized/);
  await expect(p.getByText("Files Changed (2)")).toHaveCount(0);
  await page.keyboard.press("Escape");
  await expect(p.getByText("Files Changed (2)")).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(p).toBeVisible();

  await p.getByRole("button", { name: "Close panel" }).click();
  await expect(p).toHaveCount(0);
});

test("merge: the dialog's method and texts reach the service; a refusal keeps the dialog, a success closes the panel and reloads the list", async ({
  page,
  backend,
  git,
  hosting,
}) => {
  const { hosted, base, head } = await hostedWithPull(hosting, git);
  const pulls = [
    json("GET", LIST, listed([{ number: 7, title: "Add login", source: "feature/login" }])),
    ...detailRoutes({ number: 7, title: "Add login", source: "feature/login", head, base, body: "Body text" }),
  ];
  hosted.service.setRoutes([...pulls, json("PUT", `${PULLS}/7/merge`, { message: "Pull Request is not mergeable" }, 405)]);
  await openRepo(page, backend, hosted.path, { until: "work-area", sidebar: true });
  await row(page, 7).click();
  const p = panel(page);
  await expect(p.getByTitle("Clean merge possible")).toHaveText("Mergeable");
  await p.getByRole("button", { name: "Merge PR..." }).click();
  const dialog = p.getByTestId("pr-merge-dialog");
  await expect(dialog.getByText("Merge Pull Request #7")).toBeVisible();
  await expect(dialog.getByLabel("Commit Title")).toHaveValue("Add login (#7)");
  await expect(dialog.getByLabel("Commit Message")).toHaveValue("Body text");
  await expect(dialog.getByRole("radio")).toHaveCount(3);
  await dialog.getByText("Squash and merge").click();
  await dialog.getByLabel("Commit Title").fill("  Login form  ");
  await dialog.getByLabel("Commit Message").fill("   ");
  await dialog.getByRole("button", { name: "Confirm Merge" }).click();
  await expect(p.getByTestId("pr-error")).toHaveText(/Failed to merge PR \(405[^)]*\): .*not mergeable/);
  await expect(dialog).toBeVisible();
  const refused = received(hosted, "PUT", `${PULLS}/7/merge`);
  expect(refused).toHaveLength(1);
  expect(JSON.parse(refused[0].body)).toEqual({ merge_method: "squash", commit_title: "Login form" });

  hosted.service.setRoutes([json("GET", LIST, []), json("PUT", `${PULLS}/7/merge`, { merged: true })]);
  await dialog.getByRole("button", { name: "Confirm Merge" }).click();
  await expect(p).toHaveCount(0);
  await expect(section(page).getByText("No open pull requests.")).toBeVisible();
  expect(received(hosted, "PUT", `${PULLS}/7/merge`)).toHaveLength(2);
});

test("approve and close ask first, send their requests and show the outcome", async ({ page, backend, git, hosting }) => {
  const { hosted, base, head } = await hostedWithPull(hosting, git);
  const routes = [
    json("GET", LIST, listed([{ number: 7, title: "Add login", source: "feature/login" }])),
    ...detailRoutes({ number: 7, title: "Add login", source: "feature/login", head, base }),
  ];
  hosted.service.setRoutes([...routes, json("POST", `${PULLS}/7/reviews`, { id: 1 }), json("PATCH", `${PULLS}/7`, { state: "closed" })]);
  await openRepo(page, backend, hosted.path, { until: "work-area", sidebar: true });
  await row(page, 7).click();
  const p = panel(page);
  await expect(p.getByText("Files Changed (2)")).toBeVisible();

  const questions: string[] = [];
  page.on("dialog", (d) => {
    questions.push(d.message());
    // The first question is declined; the rest are accepted.
    void (questions.length === 1 ? d.dismiss() : d.accept());
  });
  await p.getByRole("button", { name: "Approve" }).click();
  await expect.poll(() => questions.length).toBe(1);
  expect(received(hosted, "POST", `${PULLS}/7/reviews`)).toHaveLength(0);

  const detailsBefore = received(hosted, "GET", `${PULLS}/7`).length;
  await p.getByRole("button", { name: "Approve" }).click();
  await expect(p.getByTestId("pr-notice")).toHaveText("Pull request approved!");
  expect(questions[1]).toBe("Approve Pull Request #7 (Add login)?");
  expect(JSON.parse(received(hosted, "POST", `${PULLS}/7/reviews`)[0].body)).toEqual({ event: "APPROVE" });
  // The details are read again, and the notice stays through that load.
  await expect.poll(() => received(hosted, "GET", `${PULLS}/7`).length).toBe(detailsBefore + 1);
  await expect(p.getByText("Files Changed (2)")).toBeVisible();
  await expect(p.getByTestId("pr-notice")).toHaveText("Pull request approved!");

  await p.getByRole("button", { name: "Close", exact: true }).click();
  await expect(p).toHaveCount(0);
  expect(questions[2]).toBe("Are you sure you want to close Pull Request #7?");
  expect(JSON.parse(received(hosted, "PATCH", `${PULLS}/7`)[0].body)).toEqual({ state: "closed" });
});

test("checkout from the list's menu and from the panel makes real branches at the pull request's head", async ({ page, backend, git, hosting }) => {
  const { hosted, base, head } = await hostedWithPull(hosting, git);
  hosted.service.setRoutes([
    json("GET", LIST, listed([{ number: 7, title: "Add login", source: "feature/login page" }])),
    ...detailRoutes({ number: 7, title: "Add login", source: "feature/login", head, base }),
  ]);
  await openRepo(page, backend, hosted.path, { until: "work-area", sidebar: true });
  await row(page, 7).click({ button: "right" });
  await page.getByTestId("pr-menu").getByRole("menuitem", { name: "Checkout as local branch…" }).click();
  const prompt = page.getByTestId("prompt-dialog");
  await expect(prompt.getByText("Checkout PR #7 to local branch:")).toBeVisible();
  const field = prompt.getByRole("textbox");
  await expect(field).toHaveValue("pr/7-feature_login_page");
  await prompt.getByRole("button", { name: "Checkout" }).click();
  await expect(prompt).toHaveCount(0);
  await expect.poll(() => git(hosted.path, ["rev-parse", "--abbrev-ref", "HEAD"]).trim()).toBe("pr/7-feature_login_page");
  expect(git(hosted.path, ["rev-parse", "HEAD"]).trim()).toBe(head);
  await expect(page.getByTestId("sidebar-branches")).toContainText("7-feature_login_page");

  // The panel checks out under the name the list proposes, never the source branch's own:
  // a branch of this repository with that name stays where it is.
  git(hosted.path, ["checkout", "-q", "main"]);
  git(hosted.path, ["branch", "feature/login", base]);
  await row(page, 7).click();
  const p = panel(page);
  await expect(p.getByText("Files Changed (2)")).toBeVisible();
  await p.getByRole("button", { name: "Checkout branch" }).click();
  await expect(p.getByTestId("pr-notice")).toHaveText("Checked out branch 'pr/7-feature_login'");
  expect(git(hosted.path, ["rev-parse", "--abbrev-ref", "HEAD"]).trim()).toBe("pr/7-feature_login");
  expect(git(hosted.path, ["rev-parse", "HEAD"]).trim()).toBe(head);
  expect(git(hosted.path, ["rev-parse", "feature/login"]).trim()).toBe(base);

  // A second check-out into the same name is refused; nothing moves.
  git(hosted.path, ["checkout", "-q", "main"]);
  await p.getByRole("button", { name: "Checkout branch" }).click();
  await expect(p.getByRole("alert")).toContainText("a branch named 'pr/7-feature_login' already exists");
  expect(git(hosted.path, ["rev-parse", "--abbrev-ref", "HEAD"]).trim()).toBe("main");
});

test("the files run from where the pull request forked, not from the base branch's newer tip", async ({ page, backend, git, hosting }) => {
  const { hosted, head } = await hostedWithPull(hosting, git);
  // main moves on after the fork with a file of its own.
  writeFileSync(join(hosted.path, "c.txt"), "main only\n");
  git(hosted.path, ["add", "c.txt"]);
  git(hosted.path, ["commit", "-q", "-m", "main's own"]);
  const tip = git(hosted.path, ["rev-parse", "HEAD"]).trim();
  hosted.service.setRoutes([
    json("GET", LIST, listed([{ number: 7, title: "Add login", source: "feature/login" }])),
    ...detailRoutes({ number: 7, title: "Add login", source: "feature/login", head, base: tip }),
  ]);
  await openRepo(page, backend, hosted.path, { until: "work-area", sidebar: true });
  await row(page, 7).click();
  const p = panel(page);
  await expect(p.getByText("Files Changed (2)")).toBeVisible();
  await expect(p.locator('.file[data-path="a.txt"]')).toBeVisible();
  await expect(p.locator('.file[data-path="b.txt"]')).toBeVisible();
  await expect(p.locator('.file[data-path="c.txt"]')).toHaveCount(0);
  await expect(p.getByText("TWO", { exact: true })).toBeVisible();
});

test("resolve locally checks the pull request out and leaves a real conflicting merge in the working tree", async ({ page, backend, git, hosting }) => {
  const { hosted, base, head } = await hostedWithPull(hosting, git);
  // main moves on with a change to the same line, and the project has it too.
  writeFileSync(join(hosted.path, "a.txt"), "one\nDeux\nthree\n");
  git(hosted.path, ["commit", "-q", "-am", "main's two"]);
  git(hosted.path, ["push", "-q", "origin", "main"]);
  hosted.service.setRoutes([
    json("GET", LIST, listed([{ number: 7, title: "Add login", source: "feature/login" }])),
    ...detailRoutes({ number: 7, title: "Add login", source: "feature/login", head, base, mergeable: false }),
  ]);
  await openRepo(page, backend, hosted.path, { until: "work-area", sidebar: true });
  await row(page, 7).click();
  const p = panel(page);
  await p.getByTestId("pr-conflict").getByRole("button", { name: "Resolve conflicts locally" }).click();
  await expect(p.getByTestId("pr-notice")).toHaveText("Switched to branch. Please resolve conflicts in the Conflict resolver.");
  expect(git(hosted.path, ["rev-parse", "--abbrev-ref", "HEAD"]).trim()).toBe("pr/7-feature_login");
  expect(existsSync(join(hosted.path, ".git", "MERGE_HEAD"))).toBe(true);
  expect(readFileSync(join(hosted.path, "a.txt"), "utf8")).toContain("<<<<<<<");
  // The App reads the repository again: the merge shows in its banner.
  await expect(page.getByTestId("operation-banner").getByRole("button", { name: "Abort merge" })).toBeVisible();
});

test("a details answer that arrives late for the pull request shown before does not replace the newer one", async ({ page, backend, git, hosting }) => {
  const { hosted, base, head } = await hostedWithPull(hosting, git);
  hosted.service.setRoutes([
    json(
      "GET",
      LIST,
      listed([
        { number: 7, title: "Add login", source: "feature/login" },
        { number: 8, title: "Fix typo", source: "typo" },
      ]),
    ),
    ...detailRoutes({ number: 7, title: "Add login form", source: "feature/login", head, base, body: "seven" }),
    ...detailRoutes({ number: 8, title: "Fix the typo", source: "typo", head: base, base, body: "eight" }),
  ]);
  // The page's first details request for #7 is answered only when the test says so.
  let release = () => {};
  const released = new Promise<void>((resolve) => (release = resolve));
  let held: Promise<void> | null = null;
  let heldStarted = () => {};
  const started = new Promise<void>((resolve) => (heldStarted = resolve));
  await page.route("**/invoke/get_pull_request_details", async (route) => {
    const args = route.request().postDataJSON() as { prNumber: number };
    if (args.prNumber !== 7 || held !== null) return route.continue();
    held = (async () => {
      const answer = await route.fetch();
      heldStarted();
      await released;
      await route.fulfill({ response: answer });
    })();
    await held;
  });
  await openRepo(page, backend, hosted.path, { until: "work-area", sidebar: true });
  await row(page, 7).click();
  await started;
  await row(page, 8).click();
  const p = panel(page);
  await expect(p).toHaveAttribute("data-number", "8");
  await expect(p.getByTestId("pr-body")).toHaveText("eight");
  await expect(p.getByText("No changed files found in this pull request.")).toBeVisible();

  const late = page.waitForResponse(
    (r) => r.url().endsWith("/invoke/get_pull_request_details") && (r.request().postDataJSON() as { prNumber: number }).prNumber === 7,
  );
  release();
  await late;
  await held;
  // One more round trip through the page lets it handle the late answer before the checks.
  await ipc(page, "open_repo", { path: hosted.path });
  await expect(p.getByTestId("pr-body")).toHaveText("eight");
  await expect(p.getByText("Fix the typo")).toBeVisible();
  await expect(p.getByText("Add login form")).toHaveCount(0);
  await expect(p.getByText("Files Changed (0)")).toBeVisible();
});

test("the pull requests of the repository shown before are gone while another one's load", async ({ page, backend, hosting }) => {
  const one = await hosting.repo("one", { project: "owner/one" });
  // The second repository's settings name its service for the host: both projects live there.
  const two = await hosting.repo("two", { project: "owner/two" });
  const list = (project: string) => `/api/v3/repos/${project}/pulls?state=open&page=1&per_page=30`;
  two.service.setRoutes([
    json("GET", list("owner/one"), listed([{ number: 7, title: "Add login", source: "feature/login" }])),
    json("GET", list("owner/two"), listed([{ number: 3, title: "Other work", source: "other" }])),
  ]);
  await openRepo(page, backend, one.path, { until: "work-area", sidebar: true });
  await expect(row(page, 7)).toBeVisible();
  await row(page, 7).click();
  await expect(panel(page)).toBeVisible();

  // The second repository's list is answered only when the test says so.
  let release = () => {};
  const released = new Promise<void>((resolve) => (release = resolve));
  let heldStarted = () => {};
  const started = new Promise<void>((resolve) => (heldStarted = resolve));
  await page.route("**/invoke/fetch_pull_requests", async (route) => {
    const args = route.request().postDataJSON() as { path: string };
    if (args.path !== two.path) return route.continue();
    const answer = await route.fetch();
    heldStarted();
    await released;
    await route.fulfill({ response: answer });
  });
  await page.getByRole("button", { name: "Open or clone a repository" }).click();
  await backend.dialogAnswers([two.path]);
  await page.getByRole("menuitem", { name: /Open repository…/ }).click();
  await started;
  await expect(page.getByRole("tab", { name: /two/ })).toHaveAttribute("aria-selected", "true");
  await expect(panel(page)).toHaveCount(0);
  await expect(section(page).getByText("Loading pull requests…")).toBeVisible();
  await expect(row(page, 7)).toHaveCount(0);
  release();
  await expect(row(page, 3)).toBeVisible();
  await expect(row(page, 7)).toHaveCount(0);
});

test("failed loads: the details' error in the panel, the files' error with Retry diff, which loads them once git has the head", async ({
  page,
  backend,
  git,
  hosting,
}) => {
  const { hosted, base } = await hostedWithPull(hosting, git);
  // A head the project keeps under another name: the details' fetch of refs/pull/7/head misses it.
  git(hosted.path, ["checkout", "-q", "-b", "elsewhere"]);
  writeFileSync(join(hosted.path, "c.txt"), "c\n");
  git(hosted.path, ["add", "-A"]);
  git(hosted.path, ["commit", "-q", "-m", "elsewhere"]);
  const head = git(hosted.path, ["rev-parse", "HEAD"]).trim();
  git(hosted.path, ["push", "-q", "origin", "HEAD:refs/hidden/elsewhere"]);
  git(hosted.path, ["checkout", "-q", "main"]);
  git(hosted.path, ["branch", "-q", "-D", "elsewhere"]);
  git(hosted.path, ["reflog", "expire", "--expire=now", "--all"]);
  git(hosted.path, ["gc", "-q", "--prune=now"]);
  expect(() => git(hosted.path, ["cat-file", "-e", head])).toThrow();

  hosted.service.setRoutes([json("GET", LIST, listed([{ number: 7, title: "Add login", source: "feature/login" }]))]);
  await openRepo(page, backend, hosted.path, { until: "work-area", sidebar: true });
  await row(page, 7).click();
  const p = panel(page);
  await expect(p.getByTestId("pr-error")).toContainText("404");
  await expect(p.getByText("Files Changed (0)")).toBeVisible();
  await expect(p.getByText("No changed files found in this pull request.")).toBeVisible();
  await expect(p.getByTestId("pr-status")).toHaveCount(0);

  hosted.service.setRoutes([
    json("GET", LIST, listed([{ number: 7, title: "Add login", source: "feature/login" }])),
    ...detailRoutes({ number: 7, title: "Add login", source: "feature/login", head, base, state: "closed" }),
  ]);
  await p.getByRole("button", { name: "Refresh details" }).click();
  await expect(p.getByText("Files Changed (unavailable)")).toBeVisible();
  await expect(p.getByTestId("pr-error")).toHaveCount(0);
  // A closed pull request offers the check-out alone.
  await expect(p.getByTestId("pr-state")).toHaveText("CLOSED");
  await expect(p.getByTestId("pr-status").getByRole("button")).toHaveText(["Checkout branch"]);

  git(hosted.path, ["fetch", "-q", "origin", "refs/hidden/elsewhere"]);
  await p.getByRole("button", { name: "Retry diff" }).click();
  await expect(p.getByText("Files Changed (1)")).toBeVisible();
  await expect(p.getByText("c", { exact: true })).toBeVisible();
});

test("on GitLab the merge requests read as pull requests, approvals count as reviews and the merge offers no rebase", async ({
  page,
  backend,
  git,
  hosting,
}) => {
  const project = "/api/v4/projects/owner%2Frepo";
  const hosted = await hosting.repo("gl-repo", { provider: "gitlab", commits: [{ "a.txt": "one\n" }] });
  const base = git(hosted.path, ["rev-parse", "HEAD"]).trim();
  writeFileSync(join(hosted.path, "a.txt"), "two\n");
  git(hosted.path, ["commit", "-q", "-am", "two"]);
  const head = git(hosted.path, ["rev-parse", "HEAD"]).trim();
  git(hosted.path, ["reset", "-q", "--hard", base]);
  hosted.service.setRoutes([
    json("GET", `${project}/merge_requests?state=opened&page=1&per_page=30`, [
      {
        iid: 7,
        title: "Add login",
        author: { username: "ann" },
        source_branch: "login",
        target_branch: "main",
        web_url: "https://127.0.0.1/owner/repo/-/merge_requests/7",
        draft: false,
        updated_at: "2026-03-04T05:06:07Z",
      },
    ]),
    json("GET", `${project}/merge_requests/7`, {
      title: "Add login",
      description: "",
      author: { username: "ann" },
      state: "opened",
      source_branch: "login",
      target_branch: "main",
      sha: head,
      diff_refs: { base_sha: base },
      has_conflicts: false,
      changes_count: "1",
      web_url: "https://127.0.0.1/owner/repo/-/merge_requests/7",
      updated_at: "2026-03-04T05:06:07Z",
      created_at: "2026-03-01T00:00:00Z",
    }),
    json("GET", `${project}/merge_requests/7/approvals`, { approved_by: [{ user: { username: "bob" } }] }),
    json("GET", `${project}/pipelines?sha=${head}&per_page=5`, []),
    json("PUT", `${project}/merge_requests/7/merge`, { state: "merged" }),
  ]);
  await openRepo(page, backend, hosted.path, { until: "work-area", sidebar: true });
  await row(page, 7).click();
  const p = panel(page);
  await expect(p.getByTestId("pr-state")).toHaveText("OPEN");
  await expect(p.getByTestId("pr-status").getByTitle("Approved by bob")).toHaveText("✓ 1 approved");
  await expect(p.getByTestId("pr-status")).toContainText("No checks reported");
  await expect(p.getByText("Files Changed (1)")).toBeVisible();
  await p.getByRole("button", { name: "Merge PR..." }).click();
  const dialog = p.getByTestId("pr-merge-dialog");
  await expect(dialog.getByRole("radio")).toHaveCount(2);
  await expect(dialog.getByText("Rebase and merge")).toHaveCount(0);
  await dialog.getByText("Squash and merge").click();
  await dialog.getByRole("button", { name: "Confirm Merge" }).click();
  await expect(p).toHaveCount(0);
  const merged = received(hosted, "PUT", `${project}/merge_requests/7/merge`);
  expect(merged).toHaveLength(1);
  expect(JSON.parse(merged[0].body)).toMatchObject({ squash: true });
});
