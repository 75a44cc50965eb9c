// The Git LFS dialog against the real git-lfs in real repositories; the locks live on a small
// real locking server of the tests' own (tests/lfs/lock_server.py) on 127.0.0.1.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import type { Locator, Page } from "@playwright/test";
import { expect, openRepo, test, type Backend, type Git } from "./fixtures";

const serverScript = fileURLToPath(new URL("../../../tests/lfs/lock_server.py", import.meta.url));

/** Starts the locking server; `foreign` paths start locked by "Other Person". */
function lockServer(foreign: string[]): Promise<{ url: string; child: ChildProcess }> {
  const child = spawn("python3", [serverScript, ...foreign.flatMap((f) => ["--foreign", f])], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`the lock server ended with ${code}`)));
    createInterface({ input: child.stdout! }).once("line", (line) => {
      const m = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
      if (m) resolve({ url: m[1], child });
      else reject(new Error(`unexpected first line: ${line}`));
    });
  });
}

async function openLfs(page: Page, backend: Backend, repo: string) {
  await openRepo(page, backend, repo, { until: "history" });
  await backend.emit("menu", "lfs");
  const dialog = page.getByTestId("lfs-dialog");
  await expect(dialog).toBeVisible();
  await expect(dialog.getByText("Querying Git LFS...")).toHaveCount(0);
  return dialog;
}

const serverLocks = (git: Git, repo: string) =>
  (JSON.parse(git(repo, ["lfs", "locks", "--json"]) || "[]") as { path: string; owner: { name: string } | null }[]).map((l) => l.path).sort();

test("locks: list, lock, filter and force-unlock against a real locking server", async ({ page, backend, git }) => {
  const server = await lockServer(["art/other.psd"]);
  try {
    const repo = git.repo("lfs-locks");
    git(repo, ["config", "lfs.url", `${server.url}/repo.git/info/lfs`]);
    const dialog = await openLfs(page, backend, repo);
    await expect(dialog.locator(".badge")).toHaveText(/^git-lfs\/\d/);
    const other = dialog.locator('tr[data-lock-path="art/other.psd"]');
    await expect(other).toContainText("Other Person");
    await expect(other).toContainText("2024-05-01 10:20:01");

    await dialog.getByLabel("File path to lock").fill("  art/mine.psd ");
    await dialog.getByLabel("File path to lock").press("Enter");
    await expect(dialog.getByRole("status")).toHaveText("Successfully locked art/mine.psd");
    await expect(dialog.locator('tr[data-lock-path="art/mine.psd"]')).toContainText("Test User");
    await expect.poll(() => serverLocks(git, repo)).toEqual(["art/mine.psd", "art/other.psd"]);
    await expect(dialog.getByRole("tab", { name: /Locks/ })).toContainText("2");

    // Locking it again is the server's refusal, in git-lfs's words.
    await dialog.getByLabel("File path to lock").fill("art/mine.psd");
    await dialog.getByRole("button", { name: "Lock Asset" }).click();
    await expect(dialog.getByRole("alert")).toContainText("Failed to lock file: ");
    await expect(dialog.getByRole("alert")).toContainText("already created lock");

    await dialog.getByLabel("Filter locks").fill(" zzz ");
    await expect(dialog).toContainText('No locks match " zzz ".');
    await dialog.getByLabel("Filter locks").fill("OTHER");
    await expect(dialog.locator("tbody tr")).toHaveCount(1);
    await dialog.getByLabel("Filter locks").fill("");

    // A plain unlock of somebody else's lock is refused; the forced one goes through.
    await other.getByRole("button", { name: "Unlock" }).click();
    await expect(dialog.getByRole("alert")).toContainText("Failed to unlock file: ");
    await other.getByRole("button", { name: "Force" }).click();
    const confirm = page.getByRole("alertdialog");
    await expect(confirm).toContainText("Force Unlock LFS Asset?");
    await expect(confirm).toContainText("removes the server-side lock created by Other Person.");
    await confirm.getByRole("button", { name: "Force Unlock" }).click();
    await expect(confirm).toHaveCount(0);
    await expect(other).toHaveCount(0);
    await expect.poll(() => serverLocks(git, repo)).toEqual(["art/mine.psd"]);

    await dialog.locator('tr[data-lock-path="art/mine.psd"]').getByRole("button", { name: "Unlock" }).click();
    await expect(dialog.getByRole("status")).toHaveText("Unlocked art/mine.psd");
    await expect(dialog).toContainText("No active Git LFS locks found on server.");
    await expect.poll(() => serverLocks(git, repo)).toEqual([]);
  } finally {
    server.child.kill("SIGTERM");
  }
});

test("an empty lock list says when git-lfs has no server to ask, and the question leaves nothing in the repository", async ({ page, backend, git }) => {
  const server = await lockServer([]);
  try {
    const repo = git.repo("lfs-no-server");
    const dialog = await openLfs(page, backend, repo);
    await expect(dialog).toContainText("No Git LFS server is set for this repository.");
    await expect(dialog).not.toContainText("found on server");
    expect(existsSync(join(repo, ".git", "lfs"))).toBe(false);
    // With a server the same empty list is the server's answer.
    git(repo, ["config", "lfs.url", `${server.url}/repo.git/info/lfs`]);
    await dialog.getByRole("button", { name: "Refresh locks" }).click();
    await expect(dialog).toContainText("No active Git LFS locks found on server.");
    await expect(dialog).not.toContainText("No Git LFS server");
  } finally {
    server.child.kill("SIGTERM");
  }
});

test("tracked patterns and the cache: presets, the form, untrack and a dry run", async ({ page, backend, git }) => {
  const repo = git.repo("lfs-tracks");
  const attributes = () => {
    try {
      return readFileSync(join(repo, ".gitattributes"), "utf8");
    } catch {
      return "";
    }
  };
  const dialog = await openLfs(page, backend, repo);
  // Without a server the lock list is git-lfs's error or empty; the other tabs work regardless.
  await dialog.getByRole("tab", { name: /Tracked Patterns/ }).click();
  await expect(dialog).toContainText("No patterns currently tracked by Git LFS.");

  // A chip brings its own lockable flag, whatever the checkbox says.
  await dialog.getByLabel("Lockable").check();
  await dialog.getByRole("button", { name: /^\*\.zip/ }).click();
  await expect(dialog.getByRole("status")).toHaveText("Tracking *.zip");
  await expect.poll(attributes).toMatch(/^\*\.zip filter=lfs diff=lfs merge=lfs -text$/m);

  await dialog.getByLabel("Track pattern").fill(" *.psd ");
  await dialog.getByRole("button", { name: "Track Pattern" }).click();
  await expect(dialog.getByRole("status")).toHaveText("Tracking *.psd [lockable]");
  await expect.poll(attributes).toMatch(/^\*\.psd filter=lfs diff=lfs merge=lfs -text lockable$/m);
  await expect(dialog.getByLabel("Track pattern")).toHaveValue("");
  const chip = dialog.getByRole("button", { name: /^\*\.psd/ });
  await expect(chip).toBeDisabled();
  await expect(chip).toHaveAttribute("title", "*.psd is already tracked");
  await expect(dialog.locator('tr[data-pattern="*.psd"]')).toContainText("lockable");
  await expect(dialog.locator('tr[data-pattern="*.zip"]')).toContainText("standard LFS");

  // Patterns stay inside the working tree.
  await dialog.getByLabel("Track pattern").fill("../*.bin");
  await dialog.getByRole("button", { name: "Track Pattern" }).click();
  await expect(dialog.getByRole("alert")).toHaveText("Failed to track pattern: invalid repository path: ../*.bin");

  await dialog.locator('tr[data-pattern="*.zip"]').getByRole("button", { name: "Untrack" }).click();
  await expect(dialog.getByRole("status")).toHaveText("Untracked *.zip");
  await expect.poll(attributes).not.toContain("*.zip");
  await expect(chip).toBeDisabled();

  await dialog.getByRole("tab", { name: /Cache & Storage/ }).click();
  await dialog.getByRole("button", { name: "Dry Run Report" }).click();
  await expect(dialog.getByTestId("prune-output")).not.toContainText("Running git lfs prune dry run...");
  await expect(dialog.getByTestId("prune-output")).not.toBeEmpty();
  await dialog.getByRole("button", { name: "Prune Cache Now" }).click();
  await expect(page.getByRole("alertdialog")).toContainText("Prune Local Git LFS Cache?");
  await page.getByRole("alertdialog").getByRole("button", { name: "Cancel" }).click();
  await expect(page.getByRole("alertdialog")).toHaveCount(0);

  await dialog.getByRole("button", { name: "Close", exact: true }).first().click();
  await expect(dialog).toHaveCount(0);
});

test("the dialog is dark in both schemes, its backdrop black at 60 %", async ({ page, backend, git }) => {
  await openRepo(page, backend, git.repo("lfs-look"), { until: "history" });
  const look = (card: Locator) =>
    card.evaluate((el) => {
      const c = getComputedStyle(el);
      const b = getComputedStyle(el.parentElement as Element);
      return { card: c.backgroundColor, text: c.color, backdrop: b.backgroundColor };
    });
  for (const scheme of ["light", "dark"] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    await backend.emit("menu", "lfs");
    const lfs = page.getByTestId("lfs-dialog");
    expect(await look(lfs), scheme).toEqual({
      card: "rgb(28, 28, 36)",
      text: "rgb(228, 228, 237)",
      backdrop: "rgba(0, 0, 0, 0.6)",
    });
    await lfs.getByRole("button", { name: "Close" }).last().click();
    await expect(lfs).toHaveCount(0);
  }
});
