import { describe, expect, it } from "vitest";
import type { Account, IdentityInfo, RemoteInfo } from "../ipc/types";
import {
  accountOptions,
  avatarName,
  canUseGlobal,
  isDirty,
  linkedAccount,
  offersConnect,
  providerIcon,
  unsavedUsername,
  vaultWarnings,
  withSavedAccount,
} from "./identity";

const id = (over: Partial<IdentityInfo> = {}): IdentityInfo => ({
  name: "Ada",
  email: "ada@example.com",
  source: "local",
  globalName: "Global Ada",
  globalEmail: "g@example.com",
  ...over,
});

function remote(name: string, over: Partial<RemoteInfo> = {}): RemoteInfo {
  return { name, url: `https://git.example.com/${name}.git`, pushUrl: null, scheme: "https", host: "git.example.com", authUsername: null, ...over };
}

const accounts: Account[] = [
  { host: "git.example.com", username: "ada", displayName: "Ada L." },
  { host: "git.example.com", username: "bot" },
  { host: "Git.Example.com", username: "upper" },
  { host: "other.example", username: "ada" },
];

describe("the commit identity", () => {
  it.each([
    ["the typed name", " Bea ", id(), "repo", "Bea"],
    ["the global name when the field is empty", "  ", id(), "repo", "Global Ada"],
    ["the repository name without a global name", "", id({ globalName: null }), "repo", "repo"],
    ["a question mark without anything", "", id({ globalName: null }), "", "?"],
  ])("the avatar shows %s", (_, field, identity, repoName, expected) => {
    expect(avatarName(field, identity, repoName)).toBe(expected);
  });

  it.each([
    ["unchanged apart from blanks", " Ada ", "ada@example.com ", id(), false],
    ["a new name", "Bea", "ada@example.com", id(), true],
    ["a new e-mail", "Ada", "b@example.com", id(), true],
    ["missing values count as empty", "", "", id({ name: null, email: null }), false],
  ])("%s is dirty: %s", (_, name, email, identity, dirty) => {
    expect(isDirty(name, email, identity)).toBe(dirty);
  });

  it.each([
    ["a local identity with a global one", id(), true],
    ["a local identity with only a global e-mail", id({ globalName: null }), true],
    ["a local identity with nothing global", id({ globalName: null, globalEmail: null }), false],
    ["a global identity", id({ source: "global" }), false],
  ])("Use Global for %s: %s", (_, identity, shown) => expect(canUseGlobal(identity)).toBe(shown));
});

describe("account linking", () => {
  it.each([
    ["no user name in the URL", remote("o"), ["", "ada", "bot"], null, null],
    ["a saved account", remote("o", { authUsername: "ada" }), ["", "ada", "bot"], "ada", null],
    ["a user name no account of the host has", remote("o", { authUsername: "carl" }), ["", "ada", "bot", "carl"], null, "carl"],
    ["a host only in another letter case", remote("o", { host: "git.example.COM", authUsername: "upper" }), ["", "upper"], null, "upper"],
  ])("%s", (_, r, values, linked, unsaved) => {
    expect(accountOptions(accounts, r).map((o) => o.value)).toEqual(values);
    expect(linkedAccount(accounts, r)?.username ?? null).toBe(linked);
    expect(unsavedUsername(accounts, r)).toBe(unsaved);
  });

  it("labels saved accounts with the display name and the URL's user name as such", () => {
    expect(accountOptions(accounts, remote("o", { authUsername: "carl" })).map((o) => o.label)).toEqual([
      "No account (host default)",
      "@ada (Ada L.)",
      "@bot",
      "@carl (from URL)",
    ]);
  });

  it("saves the URL's user name as one more account, and nothing for a linked one", () => {
    const settings = { autoFetch: false, accounts };
    expect(withSavedAccount(settings, accounts, remote("o", { authUsername: "carl" }))).toEqual({
      autoFetch: false,
      accounts: [...accounts, { host: "git.example.com", username: "carl" }],
    });
    expect(withSavedAccount(settings, accounts, remote("o", { authUsername: "ada" }))).toBeNull();
  });

  it.each([
    ["a host without accounts and no user name", remote("o", { host: "new.example" }), true],
    ["a host without accounts but a user name", remote("o", { host: "new.example", authUsername: "x" }), false],
    ["a host with accounts", remote("o"), false],
  ])("offers to connect an account for %s: %s", (_, r, offered) => expect(offersConnect(accounts, r)).toBe(offered));

  it.each([
    ["github.com", "github"],
    ["GitLab.example.org", "gitlab"],
    ["git.example.com", "globe"],
    [null, "globe"],
  ])("the provider icon of %s is %s", (host, icon) => expect(providerIcon(host)).toBe(icon));
});

describe("vault warnings", () => {
  const list = [
    remote("origin", { authUsername: "ada" }),
    remote("fork", { authUsername: "bot" }),
    remote("anon"),
    remote("ssh", { scheme: "ssh", host: "git.example.com" }),
    remote("local", { scheme: "file", host: null }),
  ];
  it("name each web remote without a stored token or without an account", () => {
    expect(vaultWarnings("vault", list, { "git.example.com:ada": true, "git.example.com:bot": false })).toEqual([
      "bot @ git.example.com (fork) has no stored token.",
      "anon has no account in its URL — the vault cannot pick one.",
    ]);
  });
  it("count an unanswered token check as missing", () => {
    expect(vaultWarnings("vault", [list[0]], {})).toEqual(["ada @ git.example.com (origin) has no stored token."]);
  });
  it("are none in default mode", () => expect(vaultWarnings("default", list, {})).toEqual([]));
});
