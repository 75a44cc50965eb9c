// The Accounts page against the real backend: accounts and custom hosts stored at once in the
// real settings file, the form's checks, removal after the confirmation box, and tokens that go
// to the real credential store and nowhere else.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { ipc, startWithSettings, storedSettings, type Backend } from "./fixtures";
import { expect, test } from "./hosting";
import type { Page } from "@playwright/test";

/** What the tests read from the settings file. */
type Stored = { accounts: Record<string, unknown>[]; customHosts: Record<string, unknown>[] };

async function openAccounts(page: Page, backend: Backend, stored: Record<string, unknown> = {}) {
  await startWithSettings(page, backend, stored);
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
    .poll(() => storedSettings<Stored>(backend).accounts)
    .toEqual([{ host: "github.com", username: "octo", displayName: null, email: null, avatarUrl: null }]);
  expect(storedSettings<Stored>(backend).customHosts).toEqual([]);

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
  expect(storedSettings<Stored>(backend).accounts).toHaveLength(1);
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

  await expect.poll(() => storedSettings<Stored>(backend).accounts.map((a) => `${a.host}:${a.username}`)).toEqual(["git.corp.example:dev"]);
  expect(storedSettings<Stored>(backend).customHosts).toEqual([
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
  expect(storedSettings<Stored>(backend).accounts).toHaveLength(1);
  await expect(dialog.getByTestId("account-card")).toHaveCount(1);
  await form.getByRole("button", { name: "Cancel" }).click();

  page.once("dialog", (d) => {
    expect(d.message()).toBe("Remove account dev @ git.corp.example? Its stored token will be deleted from the OS credential vault.");
    void d.accept();
  });
  await dialog.getByRole("button", { name: "Remove this account" }).click();
  await expect(dialog.getByText("No Git Accounts Connected")).toBeVisible();
  await expect.poll(() => storedSettings<Stored>(backend).accounts).toEqual([]);
  expect(storedSettings<Stored>(backend).customHosts.map((h) => h.host)).toEqual(["git.corp.example"]);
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
  expect(storedSettings<Stored>(backend).accounts).toHaveLength(2);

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

// Tokens go to the credential store of the test server's session (the kernel keyring without a
// session bus), which other runs share: every test uses a user name of its own and removes it.
const unique = (prefix: string) => `${prefix}-${Date.now().toString(36)}${Math.random().toString(36).slice(2, 6)}`;

async function hasToken(page: Page, host: string, username: string) {
  const r = await ipc(page, "has_account_token", { host, username });
  expect(r.ok).toBe(true);
  return r.ok ? r.value : null;
}

test("a token for a custom host goes to the credential store once checked, never into the settings file or the page", async ({ page, backend, hosting }) => {
  const user = unique("dev");
  const token = unique("tok-secret");
  const service = await hosting.service();
  service.setRoutes([
    { method: "GET", path: "/api/v3/user", status: 200, headers: { "Content-Type": "application/json" }, body: JSON.stringify({ name: "Dev" }) },
  ]);
  const dialog = await openAccounts(page, backend);
  await dialog.getByRole("button", { name: "Custom Host" }).click();
  const form = dialog.getByTestId("account-form");
  await form.getByLabel("Host Domain / Server URL").fill("https://127.0.0.1/");
  const tokenField = form.getByLabel(/^Personal Access Token/);
  await expect(tokenField).toHaveAttribute("type", "password");
  await tokenField.fill(token);
  // The eye shows the typed text and hides it again.
  await form.getByRole("button", { name: "Show token" }).click();
  await expect(tokenField).toHaveAttribute("type", "text");
  await form.getByRole("button", { name: "Hide token" }).click();
  await expect(tokenField).toHaveAttribute("type", "password");
  await expect(tokenField).toHaveValue(token);
  await form.getByRole("textbox", { name: /^Username/ }).fill(user);

  // Served as GitHub, the host's own API answers nothing here: the failed check stores nothing,
  // even with a user name typed.
  await form.getByRole("button", { name: "Connect & Save" }).click();
  await expect(form.getByRole("alert")).toContainText("Connection error to 127.0.0.1");
  await expect(form.getByRole("button", { name: "Connect & Save" })).toBeEnabled();
  expect(storedSettings<Stored>(backend).accounts).toEqual([]);
  expect(await hasToken(page, "127.0.0.1", user)).toBe(false);

  // With the service's API address and root the check passes, and the token is stored.
  await form.getByLabel("API Base URL (Optional)").fill(`https://127.0.0.1:${service.port}/api/v3`);
  await form.getByLabel("Custom Root CA Certificate (Optional)").fill(service.cert);
  await form.getByRole("button", { name: "Connect & Save" }).click();
  await expect(form).toHaveCount(0);
  const card = dialog.getByTestId("account-card");
  await expect(card.getByText("OS Vault")).toBeVisible();
  await expect(card.getByText("Verified")).toBeVisible();
  expect(await hasToken(page, "127.0.0.1", user)).toBe(true);
  await expect.poll(() => storedSettings<Stored>(backend).accounts.map((a) => a.username)).toEqual([user]);
  expect(service.requests()[0].headers).toContainEqual(["Authorization", `Bearer ${token}`]);
  const file = readFileSync(join(backend.configDir, "settings.json"), "utf8");
  expect(file).not.toContain(token);
  expect(await page.content()).not.toContain(token);

  page.once("dialog", (d) => void d.accept());
  await card.getByRole("button", { name: "Remove this account" }).click();
  await expect(dialog.getByText("No Git Accounts Connected")).toBeVisible();
  await expect.poll(() => hasToken(page, "127.0.0.1", user)).toBe(false);
});

test("an account whose token cannot be deleted stays listed and says why", async ({ page, backend }) => {
  // The credential store cannot even make the entry of a host this long.
  const host = `${"h".repeat(5000)}.example`;
  const dialog = await openAccounts(page, backend, { accounts: [{ host, username: "u" }] });
  const card = dialog.getByTestId("account-card");
  await expect(card).toHaveCount(1);
  page.once("dialog", (d) => void d.accept());
  await card.getByRole("button", { name: "Remove this account" }).click();
  await expect(dialog.getByRole("alert").filter({ hasText: "Attribute 'account' is longer than platform limit of 4096 chars" })).toBeVisible();
  await expect(card).toHaveCount(1);
  expect(storedSettings<Stored>(backend).accounts.map((a) => a.username)).toEqual(["u"]);
});

test("a card's token editor stores a token and tests the account; Escape closes it", async ({ page, backend }) => {
  const user = unique("lab");
  const dialog = await openAccounts(page, backend, { accounts: [{ host: "127.0.0.1", username: user }] });
  const card = dialog.getByTestId("account-card");
  await expect(card.getByText("No token")).toBeVisible();
  await card.getByRole("button", { name: "Set Token" }).click();
  const field = card.getByPlaceholder("Paste new access token…");
  await expect(field).toHaveAttribute("type", "password");
  await field.press("Escape");
  await expect(field).toHaveCount(0);
  await expect(dialog).toBeVisible();

  await card.getByRole("button", { name: "Set Token" }).click();
  await expect(card.getByRole("button", { name: "Save to Vault" })).toBeDisabled();
  await field.fill(unique("tok"));
  await card.getByRole("button", { name: "Save to Vault" }).click();
  await expect(field).toHaveCount(0);
  await expect(card.getByText("OS Vault")).toBeVisible();
  await expect(card.getByRole("button", { name: "Update Token" })).toBeVisible();
  // The save starts a test, which reaches for the GitHub API nothing on 127.0.0.1 answers.
  await expect(card.getByText("Invalid")).toBeVisible();
  await expect(card.getByRole("alert")).toContainText("Connection error to 127.0.0.1");
  expect(await hasToken(page, "127.0.0.1", user)).toBe(true);

  page.once("dialog", (d) => void d.accept());
  await card.getByRole("button", { name: "Remove this account" }).click();
  await expect.poll(() => hasToken(page, "127.0.0.1", user)).toBe(false);
});

test("a token the service check refuses is shown in the form and nothing is stored", async ({ page, backend }) => {
  const dialog = await openAccounts(page, backend);
  await dialog.getByRole("button", { name: "Connect GitHub" }).click();
  const form = dialog.getByTestId("account-form");
  await form.getByLabel("Enterprise / Self-Hosted instance").check();
  await form.getByLabel("Host Domain / Server URL").fill("127.0.0.1");
  await form.getByLabel(/^Personal Access Token/).fill(unique("tok"));
  await form.getByRole("button", { name: "Connect & Save" }).click();
  await expect(form.getByRole("alert")).toContainText("127.0.0.1");
  await expect(form.getByRole("button", { name: "Connect & Save" })).toBeEnabled();
  expect(storedSettings<Stored>(backend).accounts).toEqual([]);
});

test("a token checked at a self-hosted server brings its owner's profile; Test refreshes it", async ({ page, backend, hosting }) => {
  const user = unique("octo");
  const token = unique("ghp-secret");
  const profile = (name: string) => [
    {
      method: "GET",
      path: "/api/v3/user",
      status: 200,
      headers: { "Content-Type": "application/json", "X-OAuth-Scopes": "repo, read:user, user:email, gist, workflow" },
      body: JSON.stringify({ login: user, name, email: "octo@corp.example", avatar_url: null }),
    },
  ];
  const service = await hosting.service();
  service.setRoutes(profile("Octo Cat"));
  const dialog = await openAccounts(page, backend);
  await dialog.getByRole("button", { name: "Connect GitHub" }).click();
  const form = dialog.getByTestId("account-form");
  await form.getByLabel("Enterprise / Self-Hosted instance").check();
  await form.getByLabel("Host Domain / Server URL").fill("127.0.0.1");
  await form.getByLabel("API Base URL (Optional)").fill(`https://127.0.0.1:${service.port}/api/v3`);
  await form.getByLabel("Custom Root CA Certificate (Optional)").fill(service.cert);
  await form.getByLabel(/^Personal Access Token/).fill(token);
  await form.getByRole("button", { name: "Connect & Save" }).click();
  await expect(form).toHaveCount(0);

  const card = dialog.getByTestId("account-card");
  await expect(card).toContainText("Octo Cat");
  await expect(card).toContainText(`@${user}`);
  await expect(card).toContainText("octo@corp.example");
  await expect(card.getByText("OS Vault")).toBeVisible();
  // The badge cuts the message at 32 characters; its tooltip holds all of it.
  const full = "Scopes: repo, read:user, user:email, gist, workflow";
  await expect(card.getByTitle(full)).toHaveText(full.slice(0, 32));
  expect(service.requests().map((r) => r.path)).toEqual(["/api/v3/user"]);
  expect(service.requests()[0].headers).toContainEqual(["Authorization", `Bearer ${token}`]);

  await expect
    .poll(() => storedSettings<Stored>(backend).accounts)
    .toEqual([{ host: "127.0.0.1", username: user, displayName: "Octo Cat", email: "octo@corp.example", avatarUrl: null }]);
  expect(storedSettings<Stored>(backend).customHosts).toEqual([
    {
      host: "127.0.0.1",
      provider: "github",
      apiBaseUrl: `https://127.0.0.1:${service.port}/api/v3`,
      trustedApiHost: null,
      caCertPath: service.cert,
      acceptInvalidCerts: null,
    },
  ]);
  expect(readFileSync(join(backend.configDir, "settings.json"), "utf8")).not.toContain(token);

  // Test reads the stored token and the saved host's options, and takes the new name.
  service.setRoutes(profile("Octo C. Cat"));
  await card.getByRole("button", { name: "Test" }).click();
  // A test names the first four scopes only.
  await expect(card.getByTitle("Scopes: repo, read:user, user:email, gist", { exact: true })).toBeVisible();
  await expect(card).toContainText("Octo C. Cat");
  await expect.poll(() => storedSettings<Stored>(backend).accounts[0].displayName).toBe("Octo C. Cat");
  expect(service.requests()[1].headers).toContainEqual(["Authorization", `Bearer ${token}`]);

  page.once("dialog", (d) => void d.accept());
  await card.getByRole("button", { name: "Remove this account" }).click();
  await expect.poll(() => hasToken(page, "127.0.0.1", user)).toBe(false);
});
