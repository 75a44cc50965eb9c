// The identity and accounts dialog's rules: the avatar's name, whether the typed identity differs,
// which saved account each remote authenticates as, and what the vault is missing.
import type { IconName } from "../ui/icons";
import type { Account, CredentialMode, IdentityInfo, RemoteInfo, Settings } from "../ipc/types";

/** The Settings pages this dialog sends the user to. */
export type SettingsTab = "accounts" | "identities";

export function avatarName(nameField: string, identity: IdentityInfo, repoName: string): string {
  return nameField.trim() || identity.globalName || repoName || "?";
}

export function isDirty(nameField: string, emailField: string, identity: IdentityInfo): boolean {
  return nameField.trim() !== (identity.name ?? "").trim() || emailField.trim() !== (identity.email ?? "").trim();
}

export interface SourceBadge {
  text: string;
  title: string;
  tint: "blue" | "green" | "amber";
}

export function sourceBadge(source: IdentityInfo["source"]): SourceBadge {
  if (source === "local") return { text: "Repository Override", title: "Configured specifically for this repository in .git/config", tint: "blue" };
  if (source === "global") return { text: "Inherited from Global", title: "Inherited from your global git config (~/.gitconfig)", tint: "green" };
  return { text: "Not Configured", title: "No author identity configured yet", tint: "amber" };
}

/** "Use Global" shows only over a local identity with something global to go back to. */
export function canUseGlobal(identity: IdentityInfo): boolean {
  return identity.source === "local" && Boolean(identity.globalName || identity.globalEmail);
}

export function useGlobalTitle(identity: IdentityInfo): string {
  return `Remove local override and restore ${identity.globalName ?? ""} <${identity.globalEmail ?? ""}>`;
}

export function providerIcon(host: string | null): IconName {
  const h = (host ?? "").toLowerCase();
  if (h.includes("github")) return "github";
  if (h.includes("gitlab")) return "gitlab";
  return "globe";
}

export const tokenKey = (host: string, username: string) => `${host}:${username}`;

/** Saved accounts of the remote's host, matched exactly (letter case counts). */
export function accountsOfHost(accounts: readonly Account[], remote: RemoteInfo): Account[] {
  return remote.host === null ? [] : accounts.filter((a) => a.host === remote.host);
}

export function linkedAccount(accounts: readonly Account[], remote: RemoteInfo): Account | null {
  if (remote.host === null || remote.authUsername === null) return null;
  return accounts.find((a) => a.host === remote.host && a.username === remote.authUsername) ?? null;
}

/** The user name the remote's URL carries that no saved account of its host has. */
export function unsavedUsername(accounts: readonly Account[], remote: RemoteInfo): string | null {
  if (remote.host === null || !remote.authUsername) return null;
  return linkedAccount(accounts, remote) === null ? remote.authUsername : null;
}

export function hasToken(tokens: Readonly<Record<string, boolean>>, remote: RemoteInfo): boolean {
  if (remote.host === null || !remote.authUsername) return false;
  return tokens[tokenKey(remote.host, remote.authUsername)] === true;
}

export interface AccountOption {
  value: string;
  label: string;
}

export function accountOptions(accounts: readonly Account[], remote: RemoteInfo): AccountOption[] {
  const options: AccountOption[] = [{ value: "", label: "No account (host default)" }];
  for (const a of accountsOfHost(accounts, remote)) {
    options.push({ value: a.username, label: a.displayName ? `@${a.username} (${a.displayName})` : `@${a.username}` });
  }
  const unsaved = unsavedUsername(accounts, remote);
  if (unsaved !== null) options.push({ value: unsaved, label: `@${unsaved} (from URL)` });
  return options;
}

const isWeb = (remote: RemoteInfo) => remote.scheme === "https" || remote.scheme === "http";

export function vaultWarnings(mode: CredentialMode, remotes: readonly RemoteInfo[], tokens: Readonly<Record<string, boolean>>): string[] {
  if (mode !== "vault") return [];
  const out: string[] = [];
  for (const r of remotes) {
    if (!isWeb(r)) continue;
    if (r.authUsername) {
      if (!hasToken(tokens, r)) out.push(`${r.authUsername} @ ${r.host ?? ""} (${r.name}) has no stored token.`);
    } else out.push(`${r.name} has no account in its URL — the vault cannot pick one.`);
  }
  return out;
}

/** The settings with the remote's URL user name saved as an account; null when there is none to save. */
export function withSavedAccount(settings: Settings, accounts: readonly Account[], remote: RemoteInfo): Settings | null {
  const username = unsavedUsername(accounts, remote);
  if (remote.host === null || username === null) return null;
  return { ...settings, accounts: [...(settings.accounts ?? []), { host: remote.host, username }] };
}

/** Whether the remote's host has no saved account and its URL names none: the dialog offers to connect one. */
export function offersConnect(accounts: readonly Account[], remote: RemoteInfo): boolean {
  return remote.host !== null && accountsOfHost(accounts, remote).length === 0 && !remote.authUsername;
}
