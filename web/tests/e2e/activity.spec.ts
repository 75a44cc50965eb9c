// The activity log drawer on real clones: a failure opens it at its entry, a started operation
// undoes a filter that would hide it, filters, search, copying and clearing.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { expect, pageReady, test } from "./fixtures";

test("the log drawer shows, filters, searches, copies and clears what the page ran", async ({ page, context, backend, git }) => {
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  const bare = git.bareRemote(git.repo("project"));
  const name = bare
    .split("/")
    .pop()!
    .replace(/\.git$/, "");
  const taken = join(backend.root, "taken");
  mkdirSync(join(taken, name), { recursive: true });
  const free = join(backend.root, "free");
  mkdirSync(free);

  await page.goto(`${backend.origin}/`);
  await pageReady(page);
  await expect(page.getByTestId("log-panel")).toHaveCount(0);

  // A failing clone opens the drawer at its entry.
  const url = `file://${bare}`;
  await page.getByTestId("clone-url").fill(url);
  await page.getByTestId("clone-dest").fill(taken);
  await page.getByTestId("clone-submit").click();
  const log = page.getByRole("region", { name: "Activity & Git Logs" });
  await expect(log).toBeVisible();
  const rows = log.locator("[data-entry-id]");
  await expect(rows).toHaveCount(1);
  await expect(rows.first()).toContainText("FAILED");
  await expect(log.getByTestId("log-error")).toHaveText(`destination already exists: ${join(taken, name)}`);
  const errorsPill = log.getByRole("button", { name: /^Errors/ });
  await expect(errorsPill).toContainText("1");

  // Under the "Errors" filter a newly started operation still shows: the filter returns to "All".
  await errorsPill.click();
  await expect(errorsPill).toHaveAttribute("aria-pressed", "true");
  await page.getByTestId("clone-dest").fill(free);
  await page.getByTestId("clone-submit").click();
  await expect(log.getByRole("button", { name: "All", exact: true })).toHaveAttribute("aria-pressed", "true");
  await expect(rows).toHaveCount(2);
  await expect(log.getByTestId("log-detail")).toContainText("COMPLETED", { timeout: 30_000 });
  await expect(log.getByTestId("log-output")).toBeVisible();

  // The user's own filter shows the failed entry alone and copies only it.
  await errorsPill.click();
  await expect(rows).toHaveCount(1);
  await expect(log.getByTestId("log-detail")).toContainText("FAILED");
  await log.getByRole("button", { name: "Copy all" }).click();
  await expect(log.getByRole("button", { name: "Copied!" })).toBeVisible();
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  expect(copied).toContain("[FAILED] Clone ");
  expect(copied).toContain(`Command: git clone ${url} ${join(taken, name)}`);
  expect(copied).toContain("Error:\ndestination already exists");
  expect(copied).not.toContain("[COMPLETED]");

  // Search finds text in commands in any letter case; nothing matching shows the filter notice.
  await log.getByRole("button", { name: "All", exact: true }).click();
  const search = log.getByPlaceholder("Filter logs…");
  await search.fill(free.toUpperCase());
  await expect(rows).toHaveCount(1);
  await expect(rows.first()).not.toContainText("FAILED");
  await search.fill("no entry says this");
  await expect(log.getByText("No logs match the current filter.")).toBeVisible();
  await log.getByRole("button", { name: "Clear search" }).click();
  await expect(rows).toHaveCount(2);

  // One section's copy button confirms for a moment.
  const copyCommand = log.getByRole("button", { name: "Copy", exact: true }).first();
  await copyCommand.click();
  await expect(log.getByRole("button", { name: "Copied", exact: true })).toBeVisible();
  expect(await page.evaluate(() => navigator.clipboard.readText())).toMatch(/^git clone /);

  await log.getByRole("button", { name: "Clear", exact: true }).click();
  await expect(log.getByText("No activity logged yet.")).toBeVisible();
  await expect(log.getByRole("button", { name: "Clear", exact: true })).toBeDisabled();
  await log.getByRole("button", { name: "Close log view" }).click();
  await expect(log).toHaveCount(0);
});
