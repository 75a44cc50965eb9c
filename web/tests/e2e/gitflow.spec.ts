// The git-flow dialog on real repositories: initialise, start and finish branches from the
// sidebar's branch menu; every result is checked with the real git.
import type { Page } from "@playwright/test";
import { expect, openRepo, sideRef, test, type Git } from "./fixtures";

async function finishFromMenu(page: Page, ref: string) {
  await sideRef(page, ref).click({ button: "right" });
  await page.getByTestId("ref-menu").getByRole("menuitem", { name: "Git Flow: Finish branch…", exact: true }).click();
  const dialog = page.getByTestId("gitflow-dialog");
  await expect(dialog).toBeVisible();
  await expect(dialog.getByText("Loading Git Flow configuration…")).toHaveCount(0);
  return dialog;
}
const current = (git: Git, repo: string) => git(repo, ["rev-parse", "--abbrev-ref", "HEAD"]).trim();
const exists = (git: Git, repo: string, ref: string) => {
  try {
    git(repo, ["rev-parse", "--verify", "-q", ref]);
    return true;
  } catch {
    return false;
  }
};

test("initialise, start a feature and finish it", async ({ page, backend, git }) => {
  const repo = git.repo("flow");
  await openRepo(page, backend, repo, { until: "history" });
  // Before git-flow is set up, a branch's menu offers to set it up, not to finish a branch.
  await sideRef(page, "refs/heads/main").click({ button: "right" });
  const menu = page.getByTestId("ref-menu");
  await expect(menu.getByRole("menuitem", { name: "Git Flow: Set up…", exact: true })).toBeVisible();
  await expect(menu.getByRole("menuitem", { name: "Git Flow: Finish branch…" })).toHaveCount(0);
  await menu.getByRole("menuitem", { name: "Git Flow: Set up…", exact: true }).click();
  let dialog = page.getByTestId("gitflow-dialog");
  await expect(dialog).toBeVisible();
  await expect(dialog.getByText("Loading Git Flow configuration…")).toHaveCount(0);
  // Not set up yet: only the settings form, filled with the repository's defaults.
  await expect(dialog.getByRole("tab")).toHaveText(["Initialize"]);
  await expect(dialog.getByLabel("Production branch")).toHaveValue("main");
  await expect(dialog.getByLabel("Development branch")).toHaveValue("develop");
  await dialog.getByLabel("Feature prefix").fill(" feat/ ");
  await dialog.getByRole("button", { name: "Initialize Git Flow" }).click();
  await expect(dialog.getByRole("tab")).toHaveText(["Start Branch", "Finish Branch", "Settings"]);
  expect(git(repo, ["config", "gitflow.prefix.feature"]).trim()).toBe("feat/");
  expect(exists(git, repo, "refs/heads/develop")).toBe(true);

  // The form below the tabs is the panel the chosen one names.
  await expect(dialog.getByRole("tabpanel", { name: "Start Branch" }).getByLabel("Branch identifier / name")).toBeVisible();
  // The start form uses the prefix just written.
  await dialog.getByLabel("Branch identifier / name").fill(" login ");
  await expect(dialog).toContainText("Creates: feat/login");
  await dialog.getByRole("button", { name: "Start Feature" }).click();
  await expect(dialog).toHaveCount(0);
  await expect.poll(() => current(git, repo)).toBe("feat/login");
  await expect(sideRef(page, "refs/heads/feat/login")).toBeVisible();

  git(repo, ["commit", "-q", "--allow-empty", "-m", "login work"]);
  // The branch's menu names it; the backend takes its configured prefix off once.
  dialog = await finishFromMenu(page, "refs/heads/feat/login");
  await expect(dialog.getByLabel("Branch identifier to finish")).toHaveValue("feat/login");
  await expect(dialog.getByRole("button", { name: "Feature", exact: true })).toHaveAttribute("aria-pressed", "true");
  await expect(dialog.getByLabel("Release tag message (optional)")).toHaveCount(0);
  await dialog.getByRole("button", { name: "Finish Feature" }).click();
  await expect(dialog).toHaveCount(0);
  await expect.poll(() => exists(git, repo, "refs/heads/feat/login")).toBe(false);
  expect(current(git, repo)).toBe("develop");
  expect(git(repo, ["log", "-1", "--format=%s", "develop"]).trim()).toBe("Merge branch 'feat/login' into develop");

  // Each step is in the activity log.
  await page.getByRole("button", { name: /^Logs/ }).click();
  const log = page.getByRole("region", { name: "Activity & Git Logs" });
  for (const title of ["Git Flow: initialize", "Git Flow: start feature 'login'", "Git Flow: finish feature 'feat/login'"])
    await expect(log.getByText(title, { exact: true }).first()).toBeVisible();
});

test("a release is tagged and kept on request; failures show git's words; Escape closes", async ({ page, backend, git }) => {
  const repo = git.repo("flow-release");
  git(repo, ["branch", "develop"]);
  git(repo, ["checkout", "-q", "-b", "release/1.2.0", "develop"]);
  git(repo, ["commit", "-q", "--allow-empty", "-m", "release work"]);
  await openRepo(page, backend, repo, { until: "history" });

  const dialog = await finishFromMenu(page, "refs/heads/release/1.2.0");
  await expect(dialog.getByLabel("Branch identifier to finish")).toHaveValue("1.2.0");
  await expect(dialog.getByRole("button", { name: "Release", exact: true })).toHaveAttribute("aria-pressed", "true");
  await expect(dialog.getByLabel("Release tag message (optional)")).toHaveAttribute("placeholder", "Release 1.2.0");
  await dialog.getByLabel("Keep branch after merging (do not delete)").check();
  await dialog.getByRole("button", { name: "Finish Release" }).click();
  await expect(dialog).toHaveCount(0);
  await expect.poll(() => exists(git, repo, "refs/tags/v1.2.0")).toBe(true);
  expect(git(repo, ["tag", "-l", "--format=%(contents:subject)", "v1.2.0"]).trim()).toBe("Release v1.2.0");
  expect(git(repo, ["log", "-1", "--format=%s", "main"]).trim()).toBe("Merge branch 'release/1.2.0' into main");
  expect(exists(git, repo, "refs/heads/release/1.2.0")).toBe(true);

  // Finishing it again fails at the tag, which exists; the error is git's, the dialog stays.
  const again = await finishFromMenu(page, "refs/heads/release/1.2.0");
  await again.getByRole("button", { name: "Finish Release" }).click();
  await expect(again.getByRole("alert")).toContainText("already exists");
  await again.getByRole("tab", { name: "Start Branch" }).click();
  await expect(again.getByRole("alert")).toHaveCount(0);
  await again.getByRole("button", { name: "Hotfix", exact: true }).click();
  await expect(again).toContainText("Starts a critical fix branch off production main.");
  await again.getByLabel("Branch identifier / name").fill("   ");
  await expect(again.getByRole("button", { name: "Start Hotfix" })).toBeDisabled();
  await page.keyboard.press("Escape");
  await expect(again).toHaveCount(0);
});
