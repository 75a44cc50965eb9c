import { describe, expect, it } from "vitest";
import type { Account, AccountProfile, CustomHost } from "../ipc/types";
import {
  alreadyConnectedText,
  connectProblem,
  customHostEntry,
  enterpriseToggledHost,
  hostIcon,
  normalizeHost,
  providerHost,
  scopesMessage,
  tokenPageUrl,
  verificationBadge,
  verifyArgs,
  withCustomHost,
  withPreset,
  withProfile,
  withoutAccount,
  withoutPreset,
  type ServerFields,
} from "./accounts";

describe("normalizeHost", () => {
  it.each([
    ["https://git.corp.example//", "git.corp.example"],
    ["  http://git.corp.example/  ", "git.corp.example"],
    ["git.corp.example:8443", "git.corp.example:8443"],
    ["HTTPS://git.corp", "HTTPS://git.corp"],
    ["", ""],
  ])("%j → %j", (text, host) => expect(normalizeHost(text)).toBe(host));
});

describe("provider tab host and the enterprise box", () => {
  it.each([
    ["github", false, "github.com"],
    ["gitlab", false, "gitlab.com"],
    ["gitlab", true, ""],
    ["custom", false, ""],
  ] as const)("%s (enterprise %s) starts with %j", (p, e, host) => expect(providerHost(p, e)).toBe(host));

  it.each([
    ["github", true, "github.com", ""],
    ["github", true, "gitlab.com", ""],
    ["github", true, "ghe.corp", "ghe.corp"],
    ["gitlab", false, "git.corp", "gitlab.com"],
    ["github", false, "", "github.com"],
  ] as const)("%s, box now %s, host %j → %j", (p, checked, host, out) => expect(enterpriseToggledHost(p, checked, host)).toBe(out));
});

describe("tokenPageUrl", () => {
  it.each([
    ["github", "  ", "https://github.com/settings/tokens/new?scopes=repo,read:user,user:email&description=Tessork"],
    ["gitlab", "", "https://gitlab.com/-/user_settings/personal_access_tokens?name=Tessork&scopes=read_api,read_user,write_repository"],
    ["github", " ghe.corp ", "https://ghe.corp/settings/tokens/new?scopes=repo,read:user,user:email&description=Tessork"],
  ] as const)("%s with host %j", (p, host, url) => expect(tokenPageUrl(p, host)).toBe(url));
});

describe("connect checks", () => {
  it.each([
    ["", "", "tok", "Host URL or domain is required."],
    ["github.com", "", "", "Please provide a token or username."],
    ["github.com", "octo", "", null],
    ["github.com", "", "tok", null],
  ])("host %j user %j token %j", (host, user, token, problem) => expect(connectProblem(host, user, token)).toBe(problem));

  const accounts: Account[] = [{ host: "github.com", username: "octo" }];
  it.each([
    ["github.com", "octo", "Account @octo on github.com is already connected."],
    ["gitlab.com", "octo", null],
    ["github.com", "Octo", null],
  ])("%s / %s", (host, user, text) => expect(alreadyConnectedText(accounts, host, user)).toBe(text));
});

describe("custom-host entries", () => {
  const plain: ServerFields = { provider: "github", enterprise: false, apiBaseUrl: "", trustedApiHost: "", caCertPath: "", acceptInvalidCerts: false };

  it.each<[string, Partial<ServerFields>, CustomHost | null]>([
    ["public GitHub asks for none", {}, null],
    ["blank server texts ask for none", { apiBaseUrl: "  ", caCertPath: " " }, null],
    [
      "enterprise GitLab",
      { provider: "gitlab", enterprise: true },
      { host: "h", provider: "gitlab", apiBaseUrl: null, trustedApiHost: null, caCertPath: null, acceptInvalidCerts: null },
    ],
    [
      "the custom tab is served as GitHub",
      { provider: "custom" },
      { host: "h", provider: "github", apiBaseUrl: null, trustedApiHost: null, caCertPath: null, acceptInvalidCerts: null },
    ],
    ["an API address kept after leaving the custom tab asks for none: it is hidden", { apiBaseUrl: " https://h/api/v3 ", acceptInvalidCerts: true }, null],
    [
      "the server fields of a self-hosted instance",
      { enterprise: true, apiBaseUrl: " https://h/api/v3 ", caCertPath: " /c.pem ", acceptInvalidCerts: true },
      { host: "h", provider: "github", apiBaseUrl: "https://h/api/v3", trustedApiHost: null, caCertPath: "/c.pem", acceptInvalidCerts: true },
    ],
  ])("%s", (_, over, entry) => expect(customHostEntry("h", { ...plain, ...over })).toEqual(entry));

  it("replaces the entry of a host that differs only in case, in place", () => {
    const list: CustomHost[] = [
      { host: "Git.Corp", provider: "github", apiBaseUrl: "https://Git.Corp/api/v3" },
      { host: "other", provider: "gitlab" },
    ];
    const entry: CustomHost = { host: "git.corp", provider: "gitlab" };
    expect(withCustomHost(list, entry)).toEqual([entry, list[1]]);
    expect(withCustomHost(list, { host: "third", provider: "github" }).map((h) => h.host)).toEqual(["Git.Corp", "other", "third"]);
  });

  it("checks a token with the shown server fields only", () => {
    const typed = { apiBaseUrl: "https://evil.example/api", trustedApiHost: "evil.example", caCertPath: "/c.pem", acceptInvalidCerts: true };
    expect(verifyArgs("github.com", "", "t", { ...plain, ...typed })).toEqual({
      host: "github.com",
      token: "t",
      username: null,
      provider: "github",
      apiBaseUrl: null,
      trustedApiHost: null,
      caCertPath: null,
      acceptInvalidCerts: null,
    });
    expect(verifyArgs("h", "", "t", { ...plain, provider: "custom", ...typed })).toMatchObject({ provider: "custom", ...typed });
  });

  it("sends blank server texts and an unchecked box as null", () => {
    expect(verifyArgs("h", "", "t", { ...plain, enterprise: true, trustedApiHost: " api.h " })).toEqual({
      host: "h",
      token: "t",
      username: null,
      provider: "github",
      apiBaseUrl: null,
      trustedApiHost: "api.h",
      caCertPath: null,
      acceptInvalidCerts: null,
    });
  });
});

const profile = (over: Partial<AccountProfile>): AccountProfile => ({
  host: "github.com",
  username: "octo",
  displayName: null,
  email: null,
  avatarUrl: null,
  scopes: [],
  ...over,
});

describe("verification texts", () => {
  it.each([
    [profile({ scopes: ["repo", "read:user", "user:email", "gist", "workflow"] }), Infinity, "Scopes: repo, read:user, user:email, gist, workflow"],
    [profile({ scopes: ["repo", "read:user", "user:email", "gist", "workflow"] }), 4, "Scopes: repo, read:user, user:email, gist"],
    [profile({}), Infinity, "Verified"],
    [null, Infinity, "Verified"],
  ])("%#", (p, limit, text) => expect(scopesMessage(p, "Verified", limit)).toBe(text));

  const long = "Scopes: repo, read:user, user:email, gist";
  it.each([
    [
      { status: "valid", message: long, scopes: [] },
      { text: long.slice(0, 32), title: long },
    ],
    [
      { status: "valid", message: "", scopes: [] },
      { text: "Verified", title: "Connected & verified" },
    ],
    [
      { status: "invalid", message: "HTTP 401", scopes: [] },
      { text: "Invalid", title: "HTTP 401" },
    ],
    [
      { status: "invalid", message: "", scopes: [] },
      { text: "Invalid", title: "Token verification failed" },
    ],
  ] as const)("badge %#", (v, badge) => expect(verificationBadge({ ...v, scopes: [] })).toEqual(badge));
});

describe("accounts after a test", () => {
  const accounts: Account[] = [
    { host: "github.com", username: "octo", displayName: "Octo", email: null, avatarUrl: null },
    { host: "gitlab.com", username: "octo", displayName: null, email: "o@x", avatarUrl: null },
  ];

  it.each<[string, Partial<AccountProfile>, Account | null]>([
    ["same name, nothing else: no change", { displayName: "Octo" }, null],
    ["absent values never clear stored ones", { displayName: null, email: null }, null],
    ["a new e-mail", { displayName: "Octo", email: "octo@x" }, { host: "github.com", username: "octo", displayName: "Octo", email: "octo@x", avatarUrl: null }],
    [
      "a new name and avatar",
      { displayName: "The Octo", avatarUrl: "https://a/1" },
      { host: "github.com", username: "octo", displayName: "The Octo", email: null, avatarUrl: "https://a/1" },
    ],
  ])("%s", (_, over, updated) => {
    const next = withProfile(accounts, "github.com:octo", profile(over));
    if (updated === null) expect(next).toBeNull();
    else expect(next).toEqual([updated, accounts[1]]);
  });

  it("removes only the account with that key", () => {
    expect(withoutAccount(accounts, "gitlab.com:octo")).toEqual([accounts[0]]);
  });
});

describe("hostIcon", () => {
  it.each([
    ["github.com", "github"],
    ["GitHub.corp.example", "github"],
    ["gitlab.example", "gitlab"],
    ["git.corp", "globe"],
  ])("%s → %s", (host, icon) => expect(hostIcon(host)).toBe(icon));
});

describe("identity presets", () => {
  const list = [
    { label: "work", name: "W", email: "w@corp" },
    { label: "home", name: "H", email: "h@home" },
  ];

  it("replaces a preset of the same label and moves it to the end", () => {
    expect(withPreset(list, " work ", " Worker ", " w2@corp ")).toEqual([list[1], { label: "work", name: "Worker", email: "w2@corp" }]);
  });

  it.each([
    ["", "n", "e"],
    ["l", "  ", "e"],
    ["l", "n", ""],
  ])("a blank text adds nothing (%j, %j, %j)", (l, n, e) => expect(withPreset(list, l, n, e)).toBeNull());

  it("removes every preset of a label", () => {
    expect(withoutPreset([...list, { label: "work", name: "X", email: "x" }], "work")).toEqual([list[1]]);
  });
});
