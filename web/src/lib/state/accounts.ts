// The rules of the accounts, custom hosts and identity presets the settings dialog edits. Every
// change returns a new list; the dialog stores the whole settings at once.
import type { Account, AccountProfile, CustomHost, IdentityPreset } from "../ipc/types";

export type AccountProvider = "github" | "gitlab" | "custom";

export const PUBLIC_HOSTS = { github: "github.com", gitlab: "gitlab.com" } as const;

/** An account is one host and user name, compared exactly. */
export function accountKey(a: { host: string; username: string }): string {
  return `${a.host}:${a.username}`;
}

/** The host as typed, without a web scheme and trailing slashes. */
export function normalizeHost(text: string): string {
  return text
    .trim()
    .replace(/^https?:\/\//, "")
    .replace(/\/+$/, "");
}

/** The host text a provider tab starts with. */
export function providerHost(provider: AccountProvider, enterprise: boolean): string {
  return provider === "custom" || enterprise ? "" : PUBLIC_HOSTS[provider];
}

/** The host text after the enterprise box was toggled. */
export function enterpriseToggledHost(provider: AccountProvider, checked: boolean, host: string): string {
  if (provider === "custom") return host;
  if (checked) return host === PUBLIC_HOSTS.github || host === PUBLIC_HOSTS.gitlab ? "" : host;
  return PUBLIC_HOSTS[provider];
}

/** Where the provider's page for a new token lives. */
export function tokenPageUrl(provider: "github" | "gitlab", hostText: string): string {
  const host = hostText.trim() || PUBLIC_HOSTS[provider];
  return provider === "github"
    ? `https://${host}/settings/tokens/new?scopes=repo,read:user,user:email&description=Tessork`
    : `https://${host}/-/user_settings/personal_access_tokens?name=Tessork&scopes=read_api,read_user,write_repository`;
}

export const TOKEN_SCOPES = {
  github: ["repo", "read:user", "user:email"],
  gitlab: ["read_api", "read_user", "write_repository"],
} as const;

/** What the add form holds besides the token. */
export interface ServerFields {
  provider: AccountProvider;
  enterprise: boolean;
  apiBaseUrl: string;
  trustedApiHost: string;
  caCertPath: string;
  acceptInvalidCerts: boolean;
}

function textOrNull(text: string): string | null {
  const t = text.trim();
  return t === "" ? null : t;
}

/** Why the form cannot be sent as it is, or null. */
export function connectProblem(host: string, username: string, token: string): string | null {
  if (!host) return "Host URL or domain is required.";
  if (!token && !username) return "Please provide a token or username.";
  return null;
}

export function alreadyConnectedText(accounts: readonly Account[], host: string, username: string): string | null {
  return accounts.some((a) => a.host === host && a.username === username) ? `Account @${username} on ${host} is already connected.` : null;
}

/** Whether the form shows its server fields: on the Custom Host tab or for a self-hosted instance. */
export function serverFieldsShown(f: Pick<ServerFields, "provider" | "enterprise">): boolean {
  return f.provider === "custom" || f.enterprise;
}

/**
 * The server fields as the check and the custom host take them: trimmed texts or null, true or
 * null. Fields the form hides count as blank, so an API address typed on the Custom Host tab
 * never reaches a token for the public host.
 */
function shownServerFields(f: ServerFields) {
  const shown = serverFieldsShown(f);
  return {
    apiBaseUrl: shown ? textOrNull(f.apiBaseUrl) : null,
    trustedApiHost: shown ? textOrNull(f.trustedApiHost) : null,
    caCertPath: shown ? textOrNull(f.caCertPath) : null,
    acceptInvalidCerts: shown && f.acceptInvalidCerts ? true : null,
  };
}

/** The custom-host entry the form asks for, or null when it asks for none. */
export function customHostEntry(host: string, f: ServerFields): CustomHost | null {
  if (!serverFieldsShown(f)) return null;
  return { host, provider: f.provider === "gitlab" ? "gitlab" : "github", ...shownServerFields(f) };
}

/** The list with the entry in place of one for the same host (any letter case), or appended. */
export function withCustomHost(list: readonly CustomHost[], entry: CustomHost): CustomHost[] {
  const host = entry.host.toLowerCase();
  const at = list.findIndex((h) => h.host.toLowerCase() === host);
  if (at < 0) return [...list, entry];
  return list.map((h, i) => (i === at ? entry : h));
}

/** The verification arguments the backend takes for a token typed into the form. */
export function verifyArgs(host: string, username: string, token: string, f: ServerFields) {
  return {
    host,
    token,
    username: username || null,
    provider: f.provider,
    ...shownServerFields(f),
  };
}

export function newAccount(host: string, username: string, profile: AccountProfile | null): Account {
  return {
    host,
    username,
    displayName: profile?.displayName ?? null,
    email: profile?.email ?? null,
    avatarUrl: profile?.avatarUrl ?? null,
  };
}

export interface Verification {
  status: "valid" | "invalid";
  message: string;
  scopes: string[];
}

/** "Scopes: a, b" from a profile (at most `limit` of them), or the fallback without any. */
export function scopesMessage(profile: AccountProfile | null, fallback: string, limit = Infinity): string {
  const scopes = profile?.scopes ?? [];
  return scopes.length > 0 ? `Scopes: ${scopes.slice(0, limit).join(", ")}` : fallback;
}

/** The verification badge's text and tooltip. */
export function verificationBadge(v: Verification): { text: string; title: string } {
  if (v.status === "valid") {
    return { text: v.message ? [...v.message].slice(0, 32).join("") : "Verified", title: v.message || "Connected & verified" };
  }
  return { text: "Invalid", title: v.message || "Token verification failed" };
}

/** Accounts with one account's profile fields taken from a fresh profile; null when nothing changed. */
export function withProfile(accounts: readonly Account[], key: string, profile: AccountProfile): Account[] | null {
  const at = accounts.findIndex((a) => accountKey(a) === key);
  if (at < 0) return null;
  const old = accounts[at];
  const changed = (mine: string | null | undefined, theirs: string | null | undefined) => !!theirs && theirs !== (mine ?? null);
  if (!changed(old.displayName, profile.displayName) && !changed(old.avatarUrl, profile.avatarUrl) && !changed(old.email, profile.email)) {
    return null;
  }
  const next: Account = {
    ...old,
    displayName: profile.displayName || old.displayName || null,
    email: profile.email || old.email || null,
    avatarUrl: profile.avatarUrl || old.avatarUrl || null,
  };
  return accounts.map((a, i) => (i === at ? next : a));
}

export function withoutAccount(accounts: readonly Account[], key: string): Account[] {
  return accounts.filter((a) => accountKey(a) !== key);
}

export function removeAccountQuestion(a: Account): string {
  return `Remove account ${a.username} @ ${a.host}? Its stored token will be deleted from the OS credential vault.`;
}

/** The provider icon a card shows for a host. */
export function hostIcon(host: string): "github" | "gitlab" | "globe" {
  const h = host.toLowerCase();
  return h.includes("github") ? "github" : h.includes("gitlab") ? "gitlab" : "globe";
}

/** The presets with a new one at the end in place of any of the same label; null when a text is blank. */
export function withPreset(list: readonly IdentityPreset[], label: string, name: string, email: string): IdentityPreset[] | null {
  const p = { label: label.trim(), name: name.trim(), email: email.trim() };
  if (!p.label || !p.name || !p.email) return null;
  return [...list.filter((x) => x.label !== p.label), p];
}

export function withoutPreset(list: readonly IdentityPreset[], label: string): IdentityPreset[] {
  return list.filter((x) => x.label !== label);
}
