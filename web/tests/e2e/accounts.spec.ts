// The Accounts page against the real backend: accounts and custom hosts stored at once in the
// real settings file, the form's checks, and removal after the confirmation box.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { expect, pageReady, test, type Backend } from "./fixtures";
import type { Page } from "@playwright/test";

function storedSettings(backend: Backend): { accounts: Record<string, unknown>[]; customHosts: Record<string, unknown>[] } {
  return JSON.parse(readFileSync(join(backend.configDir, "settings.json"), "utf8")) as ReturnType<typeof storedSettings>;
}

async function openAccounts(page: Page, backend: Backend, stored: Record<string, unknown> = {}) {
  const saved = await backend.post("/invoke/save_settings", { settings: { autoOpenLast: false, ...stored } });
  expect(saved.status).toBe(200);
  await page.goto(`${backend.origin}/`);
  await pageReady(page);
  await expect(page.getByTestId("welcome")).toBeVisible();
  await backend.emit("menu", "accounts");
  const dialog = page.getByTestId("settings-dialog");
  await expect(dialog.getByTestId("settings-accounts")).toBeVisible();
  return dialog;
}

test("a public GitHub account from a user name alone: no host field, no token, stored at once", async ({ page, backend }) => {
  const dialog = await openAccounts(page, backend);
  await dialog.getByRole("button", { name: "Connect GitHub" }).click();
  const form = dialog.getByTestId("account-form");
  await expect(form.getByText("Personal access token requires")).toContainText("repo, read:user and user:email scopes.");
  await expect(form.getByLabel("Host Domain / Server URL")).toHaveCount(0);
  const submit = form.getByRole("button", { name: "Connect & Save" });
  await expect(submit).toBeDisabled();
  await form.getByRole("textbox", { name: /^Username/ }).fill("  octo  ");
  await submit.click();
  await expect(form).toHaveCount(0);

  const card = dialog.getByTestId("account-card");
  await expect(card).toHaveCount(1);
  await expect(card).toContainText("octo");
  await expect(card).toContainText("github.com");
  await expect(card.getByText("No token")).toBeVisible();
  await expect(card.getByText("Verified")).toBeVisible();
  await expect
    .poll(() => storedSettings(backend).accounts)
    .toEqual([{ host: "github.com", username: "octo", displayName: null, email: null, avatarUrl: null }]);
  expect(storedSettings(backend).customHosts).toEqual([]);

  // The token page opens in the desktop's browser (recorded by the test double).
  await dialog.getByRole("button", { name: "Add Account" }).click();
  await form.getByRole("button", { name: "Generate Token on GitHub" }).click();
  await expect
    .poll(async () => (await backend.state()).opened)
    .toContain("open_url https://github.com/settings/tokens/new?scopes=repo,read:user,user:email&description=Tessork");

  // The same user on the same host a second time is refused and changes nothing.
  await form.getByRole("textbox", { name: /^Username/ }).fill("octo");
  await form.getByRole("button", { name: "Connect & Save" }).click();
  await expect(form.getByRole("alert")).toHaveText("Account @octo on github.com is already connected.");
  expect(storedSettings(backend).accounts).toHaveLength(1);
  await form.getByRole("button", { name: "Cancel" }).click();
  await expect(form).toHaveCount(0);
});

test("a custom host is stored bare with its entry; a host differing in case replaces it; removal keeps the entry", async ({ page, backend }) => {
  const dialog = await openAccounts(page, backend, {
    customHosts: [{ host: "Git.Corp.Example", provider: "gitlab", apiBaseUrl: null, trustedApiHost: null, caCertPath: null, acceptInvalidCerts: null }],
  });
  await dialog.getByRole("button", { name: "Custom Host" }).click();
  const form = dialog.getByTestId("account-form");
  await form.getByLabel("Host Domain / Server URL").fill("https://git.corp.example//");
  await form.getByLabel("API Base URL (Optional)").fill(" https://git.corp.example/api/v3 ");
  await form.getByLabel("Allow self-signed / untrusted TLS certificates").check();
  // The certificate comes from the open dialog (its test double answers with a path).
  const certificate = join(backend.root, "corp-ca.pem");
  await backend.dialogAnswers([certificate]);
  await form.getByRole("button", { name: "Browse…" }).click();
  await expect(form.getByLabel("Custom Root CA Certificate (Optional)")).toHaveValue(certificate);
  await form.getByRole("textbox", { name: /^Username/ }).fill("dev");
  await form.getByRole("button", { name: "Connect & Save" }).click();
  await expect(form).toHaveCount(0);

  await expect.poll(() => storedSettings(backend).accounts.map((a) => `${a.host}:${a.username}`)).toEqual(["git.corp.example:dev"]);
  expect(storedSettings(backend).customHosts).toEqual([
    {
      host: "git.corp.example",
      provider: "github",
      apiBaseUrl: "https://git.corp.example/api/v3",
      trustedApiHost: null,
      caCertPath: certificate,
      acceptInvalidCerts: true,
    },
  ]);

  // An API address on another host is refused by the backend's check: the form shows it, nothing is stored.
  await dialog.getByRole("button", { name: "Add Account" }).click();
  await form.getByRole("tab", { name: "Custom Host" }).click();
  await form.getByLabel("Host Domain / Server URL").fill("git2.corp.example");
  await form.getByLabel("API Base URL (Optional)").fill("https://elsewhere.example/api/v3");
  await form.getByRole("textbox", { name: /^Username/ }).fill("dev");
  await form.getByRole("button", { name: "Connect & Save" }).click();
  await expect(form.getByRole("alert")).not.toBeEmpty();
  expect(storedSettings(backend).accounts).toHaveLength(1);
  await expect(dialog.getByTestId("account-card")).toHaveCount(1);
  await form.getByRole("button", { name: "Cancel" }).click();

  page.once("dialog", (d) => {
    expect(d.message()).toBe("Remove account dev @ git.corp.example? Its stored token will be deleted from the OS credential vault.");
    void d.accept();
  });
  await dialog.getByRole("button", { name: "Remove this account" }).click();
  await expect(dialog.getByText("No Git Accounts Connected")).toBeVisible();
  await expect.poll(() => storedSettings(backend).accounts).toEqual([]);
  expect(storedSettings(backend).customHosts.map((h) => h.host)).toEqual(["git.corp.example"]);
});

test("a declined confirmation keeps the account; the form's own checks come before any command", async ({ page, backend }) => {
  // The file may hold an account twice; both are shown.
  const dialog = await openAccounts(page, backend, {
    accounts: [
      { host: "gitlab.com", username: "lab" },
      { host: "gitlab.com", username: "lab" },
    ],
  });
  await expect(dialog.getByTestId("account-card")).toHaveCount(2);
  await expect(dialog.getByTestId("account-card").first()).toContainText("lab");
  page.once("dialog", (d) => void d.dismiss());
  await dialog.getByRole("button", { name: "Remove this account" }).first().click();
  await expect(dialog.getByTestId("account-card")).toHaveCount(2);
  expect(storedSettings(backend).accounts).toHaveLength(2);

  await dialog.getByRole("button", { name: "Add Account" }).click();
  const form = dialog.getByTestId("account-form");
  await form.getByRole("tab", { name: "GitLab" }).click();
  await form.getByLabel("Enterprise / Self-Hosted instance").check();
  // The public host is emptied, so the host field is required before anything can be sent.
  await expect(form.getByLabel("Host Domain / Server URL")).toHaveValue("");
  await form.getByRole("textbox", { name: /^Username/ }).fill("lab");
  await expect(form.getByRole("button", { name: "Connect & Save" })).toBeDisabled();
  await form.getByLabel("Enterprise / Self-Hosted instance").uncheck();
  await form.getByRole("button", { name: "Connect & Save" }).click();
  await expect(form.getByRole("alert")).toHaveText("Account @lab on gitlab.com is already connected.");
});
