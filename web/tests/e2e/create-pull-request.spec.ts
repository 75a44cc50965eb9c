// Creating a pull request on the real page against the hosting stand-in: where the dialog starts,
// what it refuses before sending, what the service receives, how a refusal is shown, and where
// the created pull request goes.
import { readFileSync } from "node:fs";
import { createServer, type Server } from "node:https";
import { dirname, join } from "node:path";
import type { Page } from "@playwright/test";
import { openRepo, type Backend } from "./fixtures";
import { expect, json, test, type FakeService, type HostedRepo } from "./hosting";

interface Pr {
  number: number;
  title: string;
}
interface Shown {
  pullRequests: Pr[];
  selected: Pr | null;
}

const LIST = "/api/v3/repos/owner/repo/pulls?state=open&page=1&per_page=30";
const CREATE = "/api/v3/repos/owner/repo/pulls";

const pull = (number: number, title: string, head: string, draft = false) => ({
  number,
  title,
  user: { login: "me" },
  head: { ref: head },
  base: { ref: "main" },
  html_url: `https://127.0.0.1/owner/repo/pull/${number}`,
  draft,
  updated_at: "2026-01-01T00:00:00Z",
});

const dialog = (page: Page) => page.getByTestId("create-pull-request-dialog");
const submit = (page: Page) => dialog(page).getByRole("button", { name: "Create Pull Request" });
const creations = (service: FakeService) => service.requests().filter((r) => r.method === "POST");

/** The active repository's pull-request list and selection as the page holds them. */
function shown(page: Page): Promise<Shown> {
  return page.evaluate(() => {
    type State = { pullRequests: { list: Pr[] }; selection: { selectedPullRequest: Pr | null } };
    const state = (window as unknown as { __tessorkState: State }).__tessorkState;
    const selected = state.selection.selectedPullRequest;
    return {
      pullRequests: state.pullRequests.list.map((p) => ({ number: p.number, title: p.title })),
      selected: selected && { number: selected.number, title: selected.title },
    };
  });
}

/** A repository on the stand-in with "main" tracking origin/main and a local "feature", opened
 * once its open pull requests have been read. */
async function openHosted(page: Page, backend: Backend, hosted: HostedRepo, git: (dir: string, args: string[]) => string) {
  git(hosted.path, ["branch", "feature"]);
  await openRepo(page, backend, hosted.path, { until: "history" });
  await expect(page.locator('aside.sidebar [data-ref="refs/heads/feature"]')).toBeVisible();
  await expect.poll(async () => (await shown(page)).pullRequests.map((p) => p.number)).toEqual([12, 3]);
}

test("from the palette: main against main is refused unsent; the form sent trimmed goes first in the list, selected", async ({
  page,
  backend,
  git,
  hosting,
}) => {
  const hosted = await hosting.repo("pr-palette", {
    routes: [json("GET", LIST, [pull(12, "Old twelve", "old"), pull(3, "Three", "three")])],
  });
  await openHosted(page, backend, hosted, git);

  await page.keyboard.press("Control+k");
  await page.keyboard.type("create pull");
  await page.getByRole("dialog", { name: "Command Palette" }).getByRole("option", { name: "Pull Request: Create Pull / Merge Request…" }).click();
  const d = dialog(page);
  await expect(d.getByRole("heading")).toHaveText("Create Pull Request");
  // The head "main" tracks origin/main: both lists start on it.
  await expect(d.getByLabel("Source branch")).toHaveValue("main");
  await expect(d.getByLabel("Target branch")).toHaveValue("main");
  await expect(d.getByLabel("Source branch").locator("option")).toHaveText(["feature", "main"]);
  const title = d.getByLabel("Title", { exact: true });
  await expect(title).toBeFocused();

  // Blanks are no title: the button stays disabled and Enter does nothing.
  await title.fill("   ");
  await expect(submit(page)).toBeDisabled();
  await title.press("Enter");
  await expect(d).toBeVisible();
  await expect(d.getByRole("alert")).toHaveCount(0);

  await title.fill("  Add the feature  ");
  await submit(page).click();
  await expect(d.getByRole("alert")).toHaveText("Source and target branch cannot be the same.");
  expect(creations(hosted.service)).toEqual([]);

  hosted.service.setRoutes([
    json("GET", LIST, [pull(12, "Old twelve", "old"), pull(3, "Three", "three")]),
    json("POST", CREATE, pull(12, "Add the feature", "feature", true), 201),
  ]);
  await d.getByLabel("Source branch").selectOption("feature");
  await d.getByLabel("Description (optional)").fill("  \n\t  ");
  await d.getByLabel("Create as draft (WIP)").check();
  // Ctrl+Enter sends from anywhere in the dialog, here the description.
  await d.getByLabel("Description (optional)").press("Control+Enter");
  await expect(d).toHaveCount(0);

  const sent = creations(hosted.service);
  expect(sent).toHaveLength(1);
  expect(sent[0].path).toBe(CREATE);
  expect(JSON.parse(sent[0].body)).toEqual({ base: "main", body: "", draft: true, head: "feature", title: "Add the feature" });
  // The created #12 replaces the listed one at the head of the list and is selected; the list is
  // not read again.
  expect(await shown(page)).toEqual({
    pullRequests: [
      { number: 12, title: "Add the feature" },
      { number: 3, title: "Three" },
    ],
    selected: { number: 12, title: "Add the feature" },
  });
  const rows = page.getByTestId("sidebar-pullrequests").locator("[data-pr]");
  await expect(rows).toHaveText([/#12\s*Add the feature/, /#3\s*Three/]);
  await expect(rows.first()).toHaveClass(/selected/);
  await expect(page.getByTestId("pr-panel")).toHaveAttribute("data-number", "12");
  expect(hosted.service.requests().filter((r) => r.path === LIST)).toHaveLength(1);
});

test("from a branch's menu: that branch as the source; a refusal is shown as it came with every field kept; Escape closes", async ({
  page,
  backend,
  git,
  hosting,
}) => {
  const refusal = JSON.stringify({ message: "Validation Failed", errors: [{ message: "No commits between main and feature" }] });
  const hosted = await hosting.repo("pr-menu", {
    routes: [
      json("GET", LIST, [pull(12, "Twelve", "twelve"), pull(3, "Three", "three")]),
      { method: "POST", path: CREATE, status: 422, headers: { "Content-Type": "application/json" }, body: refusal },
    ],
  });
  await openHosted(page, backend, hosted, git);

  await page.locator('aside.sidebar [data-ref="refs/heads/feature"]').click({ button: "right" });
  await page.getByTestId("ref-menu").getByRole("menuitem", { name: "Create Pull Request…", exact: true }).click();
  const d = dialog(page);
  await expect(d.getByLabel("Source branch")).toHaveValue("feature");
  await expect(d.getByLabel("Target branch")).toHaveValue("main");

  await d.getByLabel("Title", { exact: true }).fill("Feature <b>work</b>");
  await d.getByLabel("Description (optional)").fill("Why:\n  it helps");
  await submit(page).click();
  await expect(d.getByRole("alert")).toHaveText(`GitHub API error (422 Unprocessable Entity): ${refusal}`);
  await expect(d.getByLabel("Title", { exact: true })).toHaveValue("Feature <b>work</b>");
  await expect(d.getByLabel("Description (optional)")).toHaveValue("Why:\n  it helps");
  await expect(d.getByLabel("Source branch")).toHaveValue("feature");
  await expect(d.getByLabel("Target branch")).toHaveValue("main");
  await expect(submit(page)).toBeEnabled();
  const sent = creations(hosted.service);
  expect(sent).toHaveLength(1);
  expect(JSON.parse(sent[0].body)).toEqual({ base: "main", body: "Why:\n  it helps", draft: false, head: "feature", title: "Feature <b>work</b>" });
  expect((await shown(page)).pullRequests.map((p) => p.number)).toEqual([12, 3]);

  await d.getByLabel("Description (optional)").press("Escape");
  await expect(d).toHaveCount(0);
  expect((await shown(page)).selected).toBeNull();
  // Opened again, it starts afresh from the head branch.
  await page.keyboard.press("Control+k");
  await page.keyboard.type("create pull");
  await page.getByRole("dialog", { name: "Command Palette" }).getByRole("option", { name: "Pull Request: Create Pull / Merge Request…" }).click();
  await expect(d.getByLabel("Source branch")).toHaveValue("main");
  await expect(d.getByLabel("Title", { exact: true })).toHaveValue("");
  await expect(d.getByRole("alert")).toHaveCount(0);
  // No palette opens over it (modals do not stack), and Escape still closes the dialog.
  await page.keyboard.press("Control+k");
  await page.waitForTimeout(200);
  await expect(page.getByRole("dialog", { name: "Command Palette" })).toHaveCount(0);
  await expect(d).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(d).toHaveCount(0);
});

/** A service of the test's own that answers the list at once and holds each creation until the
 * test answers it, with the stand-in's certificate. */
async function holdingService(service: FakeService) {
  const held: ((status: number, body: string) => void)[] = [];
  const server: Server = createServer({ cert: readFileSync(service.cert), key: readFileSync(join(dirname(service.cert), "key.pem")) }, (req, res) => {
    req.resume();
    req.on("end", () => {
      const send = (status: number, body: string) => {
        res.writeHead(status, { "Content-Type": "application/json", Connection: "close" });
        res.end(body);
      };
      if (req.method === "GET") send(200, "[]");
      else held.push(send);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = (server.address() as { port: number }).port;
  return {
    origin: `https://127.0.0.1:${port}`,
    held,
    stop: () => {
      server.closeAllConnections();
      server.close();
    },
  };
}

test("while sending every control waits; Escape still closes; the late answer goes into the list, not into a dialog opened since", async ({
  page,
  backend,
  git,
  hosting,
}) => {
  const hosted = await hosting.repo("pr-busy");
  const slow = await holdingService(hosted.service);
  try {
    const saved = await backend.post("/invoke/save_settings", {
      settings: {
        autoOpenLast: false,
        customHosts: [{ host: "127.0.0.1", provider: "github", apiBaseUrl: `${slow.origin}/api/v3`, caCertPath: hosted.service.cert }],
      },
    });
    expect(saved.status).toBe(200);
    git(hosted.path, ["branch", "feature"]);
    await openRepo(page, backend, hosted.path, { until: "history" });
    await page.locator('aside.sidebar [data-ref="refs/heads/feature"]').click({ button: "right" });
    await page.getByTestId("ref-menu").getByRole("menuitem", { name: "Create Pull Request…", exact: true }).click();
    const d = dialog(page);
    await d.getByLabel("Title", { exact: true }).fill("Slow one");
    await submit(page).click();
    await expect.poll(() => slow.held.length).toBe(1);
    await expect(d.getByRole("button", { name: "Creating…" })).toBeDisabled();
    for (const control of [
      d.getByLabel("Source branch"),
      d.getByLabel("Target branch"),
      d.getByLabel("Title", { exact: true }),
      d.getByLabel("Description (optional)"),
      d.getByLabel("Create as draft (WIP)"),
      d.getByRole("button", { name: "Cancel" }),
      d.getByRole("button", { name: "Close" }),
    ])
      await expect(control).toBeDisabled();

    await page.keyboard.press("Escape");
    await expect(d).toHaveCount(0);
    await page.keyboard.press("Control+k");
    await page.keyboard.type("create pull");
    await page.getByRole("dialog", { name: "Command Palette" }).getByRole("option", { name: "Pull Request: Create Pull / Merge Request…" }).click();
    await expect(d.getByLabel("Source branch")).toHaveValue("main");

    slow.held[0](201, JSON.stringify(pull(7, "Slow one", "feature")));
    await expect.poll(async () => (await shown(page)).selected).toEqual({ number: 7, title: "Slow one" });
    expect((await shown(page)).pullRequests).toEqual([{ number: 7, title: "Slow one" }]);
    await expect(d).toBeVisible();
    await expect(d.getByRole("button", { name: "Create Pull Request" })).toBeDisabled();
  } finally {
    slow.stop();
  }
});
