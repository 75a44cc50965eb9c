// The identity and accounts dialog on a real repository: the commit identity, the account in a
// remote's URL and the credential mode, each checked in git's own configuration.
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { expect, ipc, openRepo, pageReady, test, type Backend, type Git } from "./fixtures";

const dialog = (page: Page) => page.getByRole("dialog", { name: "Identity & Accounts" });
const card = (page: Page, name: string) => dialog(page).locator(`article[data-remote="${name}"]`);
const local = (git: Git, repo: string, key: string) => {
  try {
    return git(repo, ["config", "--local", "--get-all", key]).trim();
  } catch {
    return null;
  }
};

async function openDialog(page: Page, backend: Backend) {
  // The menu item waits for the repository's identity, which the page reads after opening it.
  await expect(async () => {
    await backend.emit("menu", "identity");
    await expect(dialog(page)).toBeVisible({ timeout: 1000 });
  }).toPass();
}

test("identity: save for the repository, a preset, and back to the global identity", async ({ page, backend, git }) => {
  const repo = git.repo("identity");
  await openRepo(page, backend, repo, { settings: { identities: [{ label: "Work", name: "Wendy Work", email: "wendy@work.example" }] } });
  await openDialog(page, backend);

  const badge = dialog(page).getByLabel("Commit Identity").locator(".pill");
  await expect(badge).toHaveText("Inherited from Global");
  const save = dialog(page).getByRole("button", { name: "Save for Repo" });
  await expect(save).toBeDisabled();
  await expect(dialog(page).getByRole("button", { name: "Use Global" })).toHaveCount(0);

  await dialog(page).getByLabel("Author Name").fill("  Repo Person ");
  await dialog(page).getByLabel("Email Address").fill("repo@example.com");
  await expect(dialog(page).locator(".avatar")).toHaveText("RP");
  await save.click();
  await expect(badge).toHaveText("Repository Override");
  expect(local(git, repo, "user.name")).toBe("Repo Person");
  expect(local(git, repo, "user.email")).toBe("repo@example.com");
  // The reloaded identity equals the fields: nothing left to save.
  await expect(save).toBeDisabled();

  await dialog(page)
    .getByRole("button", { name: /^Work \(Wendy Work\)/ })
    .click();
  await expect.poll(() => local(git, repo, "user.name")).toBe("Wendy Work");
  await expect(dialog(page).getByLabel("Author Name")).toHaveValue("Wendy Work");

  await dialog(page).getByRole("button", { name: "Use Global" }).click();
  await expect(badge).toHaveText("Inherited from Global");
  expect(local(git, repo, "user.name")).toBeNull();
  await expect(dialog(page).getByLabel("Author Name")).toHaveValue("Test User");
  await expect(dialog(page).getByLabel("Email Address")).toHaveValue("test@example.com");

  // A configuration git cannot write: the error in the banner, the fields kept as typed.
  writeFileSync(join(repo, ".git", "config.lock"), "");
  await dialog(page).getByLabel("Author Name").fill("Locked Out");
  await save.click();
  await expect(dialog(page).getByRole("alert")).toContainText(/lock/i);
  await expect(dialog(page).getByLabel("Author Name")).toHaveValue("Locked Out");
  rmSync(join(repo, ".git", "config.lock"));
  expect(local(git, repo, "user.name")).toBeNull();

  await dialog(page).getByRole("button", { name: "Done" }).click();
  await expect(dialog(page)).toBeHidden();
});

test("identity: the account in a remote's URL, saving it to the accounts, and the credential mode", async ({ page, backend, git }) => {
  const repo = git.repo("accounts");
  git(repo, ["remote", "add", "origin", "https://carl@git.example.com/team/repo.git"]);
  git(repo, ["remote", "add", "anon", "https://git.example.com/team/other.git"]);
  git(repo, ["remote", "add", "ssh", "git@git.example.com:team/repo.git"]);
  git(repo, ["remote", "add", "disk", "/srv/git/repo.git"]);
  await openRepo(page, backend, repo, { settings: { accounts: [{ host: "git.example.com", username: "ada", displayName: "Ada L." }] } });
  // The sidebar's section names each remote's account and opens the dialog from a remote's row.
  const section = page.getByTestId("identity-section");
  await expect(section).toContainText("carl @ git.example.com");
  await expect(section).toContainText("git.example.com · no account");
  await expect(section).toContainText("SSH · git.example.com");
  await section.getByTitle("https://carl@git.example.com/team/repo.git").click();
  await expect(dialog(page)).toBeVisible();

  // A user name no saved account has: chosen as "(from URL)", with the offer to save it.
  const select = card(page, "origin").getByRole("combobox");
  await expect(select.locator("option:checked")).toHaveText("@carl (from URL)");
  await expect(card(page, "origin")).toContainText("is embedded in the URL but not saved in your accounts library.");
  await expect(card(page, "origin").getByText("No Token Stored")).toHaveCount(0);
  await card(page, "origin").getByRole("button", { name: "Save to Accounts" }).click();
  await expect(select.locator("option:checked")).toHaveText("@carl");
  // No token is stored here: the badge says so.
  await expect(card(page, "origin").getByText("No Token Stored")).toBeVisible();
  const saved = await ipc(page, "get_settings");
  expect(saved.ok && (saved.value as { accounts: unknown[] }).accounts).toEqual([
    expect.objectContaining({ host: "git.example.com", username: "ada", displayName: "Ada L." }),
    expect.objectContaining({ host: "git.example.com", username: "carl" }),
  ]);

  // Another account written into the URL, then none.
  await card(page, "anon").getByRole("combobox").selectOption("ada");
  await expect.poll(() => local(git, repo, "remote.anon.url")).toBe("https://ada@git.example.com/team/other.git");
  await card(page, "origin").getByRole("combobox").selectOption("");
  await expect.poll(() => local(git, repo, "remote.origin.url")).toBe("https://git.example.com/team/repo.git");

  await expect(card(page, "ssh")).toContainText("SSH Remote — Authentication is handled via your local SSH keys and agent.");
  await expect(card(page, "disk")).toContainText(/(FILE|OTHER) remote protocol\./);

  // The vault: git asks this program, and remotes it cannot serve are listed.
  await dialog(page).getByText("Tessork vault", { exact: true }).click();
  await expect.poll(() => local(git, repo, "credential.helper") ?? "").toContain("credential-helper");
  const warnings = dialog(page).getByTestId("vault-warnings");
  await expect(warnings).toContainText("origin has no account in its URL — the vault cannot pick one.");
  await expect(warnings).toContainText("ada @ git.example.com (anon) has no stored token.");
  await expect(warnings.locator("li")).toHaveCount(2);
  await dialog(page).getByText("System default", { exact: true }).click();
  await expect.poll(() => local(git, repo, "credential.helper")).toBeNull();
  await expect(warnings).toBeHidden();

  // Refused changes: the error shown, the controls back at what the repository has.
  writeFileSync(join(repo, ".git", "config.lock"), "");
  await dialog(page).getByText("Tessork vault", { exact: true }).click();
  await expect(dialog(page).getByRole("alert")).toBeVisible();
  await expect(dialog(page).getByRole("radio", { name: /System default/ })).toBeChecked();
  await card(page, "origin").getByRole("combobox").selectOption("ada");
  await expect(dialog(page).getByRole("alert")).toBeVisible();
  await expect(card(page, "origin").getByRole("combobox")).toHaveValue("");
  rmSync(join(repo, ".git", "config.lock"));
  expect(local(git, repo, "credential.helper")).toBeNull();

  // The cards follow the remotes the App reads again after a change behind its back.
  git(repo, ["remote", "set-url", "anon", "git@git.example.com:team/other.git"]);
  await backend.emit("repo-changed", { path: repo, kind: "repository" });
  await expect(card(page, "anon")).toContainText("SSH Remote");
});

test("identity: an account whose token is in the credential store shows it, and the vault has nothing to warn of", async ({ page, backend, git }) => {
  // The credential store may be shared between runs: a host of this run only.
  const host = `tok${process.pid}x${Date.now()}.example`;
  const repo = git.repo("tokens");
  git(repo, ["remote", "add", "origin", `https://ada@${host}/team/repo.git`]);
  await page.goto(backend.origin);
  await pageReady(page);
  expect((await ipc(page, "set_account_token", { host, username: "ada", token: "t0ken" })).ok).toBe(true);
  try {
    await openRepo(page, backend, repo, { settings: { accounts: [{ host, username: "ada" }] } });
    await openDialog(page, backend);
    await expect(card(page, "origin").getByText("OS Vault Token")).toBeVisible();
    await dialog(page).getByText("Tessork vault", { exact: true }).click();
    await expect(dialog(page).getByRole("radio", { name: /Tessork vault/ })).toBeChecked();
    await expect.poll(() => local(git, repo, "credential.helper") ?? "").toContain("credential-helper");
    await expect(dialog(page).getByTestId("vault-warnings")).toHaveCount(0);
  } finally {
    await ipc(page, "delete_account_token", { host, username: "ada" });
  }
});
