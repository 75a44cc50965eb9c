// The Accounts page of the settings dialog: which accounts have a token in the credential store,
// the results of their checks, the one open token editor and the add-account form. It lives as
// long as the dialog (`reset()` when the dialog opens); every list change goes through the
// settings state at once. Tokens are held only while typed and are never put into the settings.
import { errorText, invoke } from "../ipc/ipc";
import { openDialog, openUrl } from "../ipc/shell";
import type { Account, AccountProfile, Settings } from "../ipc/types";
import {
  accountKey,
  alreadyConnectedText,
  connectProblem,
  customHostEntry,
  enterpriseToggledHost,
  newAccount,
  normalizeHost,
  providerHost,
  removeAccountQuestion,
  scopesMessage,
  tokenPageUrl,
  verifyArgs,
  withCustomHost,
  withoutAccount,
  withProfile,
  type AccountProvider,
  type Verification,
} from "./accounts";
import { settings } from "./settings.svelte";

class AddAccountForm {
  open = $state(false);
  provider = $state<AccountProvider>("github");
  enterprise = $state(false);
  host = $state(providerHost("github", false));
  token = $state("");
  username = $state("");
  showToken = $state(false);
  apiBaseUrl = $state("");
  trustedApiHost = $state("");
  caCertPath = $state("");
  acceptInvalidCerts = $state(false);
  connecting = $state(false);
  error = $state("");

  get canSubmit(): boolean {
    return !this.connecting && this.host.trim() !== "" && (this.token.trim() !== "" || this.username.trim() !== "");
  }

  choose(provider: AccountProvider): void {
    this.provider = provider;
    this.error = "";
    this.host = providerHost(provider, this.enterprise);
  }

  setEnterprise(checked: boolean): void {
    this.enterprise = checked;
    this.host = enterpriseToggledHost(this.provider, checked, this.host);
  }

  show(provider?: AccountProvider): void {
    this.error = "";
    this.token = "";
    this.username = "";
    this.showToken = false;
    this.trustedApiHost = "";
    this.open = true;
    if (provider) this.choose(provider);
  }

  close(): void {
    this.show();
    this.open = false;
    this.apiBaseUrl = "";
    this.caCertPath = "";
    this.acceptInvalidCerts = false;
  }

  reset(): void {
    this.close();
    this.provider = "github";
    this.enterprise = false;
    this.host = providerHost("github", false);
    this.connecting = false;
  }
}

class TokenEditor {
  key = $state<string | null>(null);
  token = $state("");
  showToken = $state(false);
  saving = $state(false);

  toggle(key: string): void {
    const opening = this.key !== key;
    this.close();
    if (opening) this.key = key;
  }

  close(): void {
    this.key = null;
    this.token = "";
    this.showToken = false;
  }
}

class AccountsTab {
  #hasToken = $state.raw<Record<string, boolean>>({});
  #verified = $state.raw<Record<string, Verification>>({});
  #testing = $state<string | null>(null);
  #dialogError = $state("");
  /** Raised by `reset()`, so that answers for a closed dialog are dropped. */
  #generation = 0;
  readonly form = new AddAccountForm();
  readonly editor = new TokenEditor();

  get dialogError(): string {
    return this.#dialogError;
  }
  get testing(): string | null {
    return this.#testing;
  }
  hasToken(a: Account): boolean {
    return this.#hasToken[accountKey(a)] === true;
  }
  verification(a: Account): Verification | null {
    return this.#verified[accountKey(a)] ?? null;
  }

  #setToken(key: string, present: boolean | undefined): void {
    const next = { ...this.#hasToken };
    if (present === undefined) delete next[key];
    else next[key] = present;
    this.#hasToken = next;
  }

  #setVerified(key: string, v: Verification | undefined): void {
    const next = { ...this.#verified };
    if (v === undefined) delete next[key];
    else next[key] = v;
    this.#verified = next;
  }

  /** Asks the credential store about every account; a failed answer keeps the previous one. */
  refreshTokens(accounts: readonly Account[]): void {
    const generation = this.#generation;
    for (const a of accounts) {
      invoke("has_account_token", { host: a.host, username: a.username }).then(
        (present) => generation === this.#generation && this.#setToken(accountKey(a), present === true),
        () => {},
      );
    }
  }

  async connect(): Promise<void> {
    const f = this.form;
    f.error = "";
    const host = normalizeHost(f.host);
    let username = f.username.trim();
    const token = f.token.trim();
    const problem = connectProblem(host, username, token);
    if (problem) {
      f.error = problem;
      return;
    }
    const generation = this.#generation;
    f.connecting = true;
    try {
      // A token is stored only once the service has accepted it: a failed check, on any tab,
      // ends here with its text and nothing saved.
      let profile: AccountProfile | null = null;
      if (token) {
        profile = await invoke("verify_account_token", verifyArgs(host, username, token, f));
        username = profile.username;
      }
      if (generation !== this.#generation) return;
      if (!username) throw new Error("Could not determine username. Please enter username manually.");
      const current = settings.value ?? {};
      const taken = alreadyConnectedText(current.accounts ?? [], host, username);
      if (taken) throw new Error(taken);
      const key = accountKey({ host, username });
      if (token) {
        await invoke("set_account_token", { host, username, token });
        this.#setToken(key, true);
      }
      const entry = customHostEntry(host, f);
      const latest = settings.value ?? current;
      const next: Settings = {
        ...latest,
        accounts: [...(latest.accounts ?? []), newAccount(host, username, profile)],
        customHosts: entry ? withCustomHost(latest.customHosts ?? [], entry) : (latest.customHosts ?? []),
      };
      const failed = await settings.saveOrError(next);
      if (failed !== null) throw new Error(failed);
      if (generation !== this.#generation) return;
      this.#setVerified(key, { status: "valid", message: scopesMessage(profile, "Verified"), scopes: profile?.scopes ?? [] });
      f.close();
    } catch (error) {
      if (generation === this.#generation) f.error = errorText(error);
    } finally {
      if (generation === this.#generation) f.connecting = false;
    }
  }

  async test(a: Account): Promise<void> {
    const key = accountKey(a);
    const generation = this.#generation;
    this.#testing = key;
    try {
      const profile = await invoke("test_saved_account", { host: a.host, username: a.username });
      if (generation !== this.#generation) return;
      this.#setVerified(key, { status: "valid", message: scopesMessage(profile, "Active & valid", 4), scopes: profile.scopes });
      const current = settings.value;
      const accounts = current && withProfile(current.accounts ?? [], key, profile);
      if (current && accounts) await settings.save({ ...current, accounts });
    } catch (error) {
      if (generation === this.#generation) this.#setVerified(key, { status: "invalid", message: errorText(error), scopes: [] });
    } finally {
      if (generation === this.#generation && this.#testing === key) this.#testing = null;
    }
  }

  async saveToken(a: Account): Promise<void> {
    const token = this.editor.token.trim();
    if (!token || this.editor.saving) return;
    const generation = this.#generation;
    this.editor.saving = true;
    try {
      await invoke("set_account_token", { host: a.host, username: a.username, token });
      if (generation !== this.#generation) return;
      this.#setToken(accountKey(a), true);
      this.editor.close();
      void this.test(a);
    } catch (error) {
      if (generation === this.#generation) this.#dialogError = errorText(error);
    } finally {
      if (generation === this.#generation) this.editor.saving = false;
    }
  }

  async remove(a: Account): Promise<void> {
    if (!confirm(removeAccountQuestion(a))) return;
    const key = accountKey(a);
    const generation = this.#generation;
    this.#dialogError = "";
    try {
      await invoke("delete_account_token", { host: a.host, username: a.username });
    } catch (error) {
      // The account stays listed while its token is still in the store: removing it would
      // leave a secret behind that no card shows any more.
      if (generation === this.#generation) this.#dialogError = errorText(error);
      return;
    }
    if (generation !== this.#generation) return;
    this.#setToken(key, undefined);
    this.#setVerified(key, undefined);
    if (this.editor.key === key) this.editor.close();
    const current = settings.value;
    if (current) await settings.save({ ...current, accounts: withoutAccount(current.accounts ?? [], key) });
  }

  openTokenPage(): void {
    const p = this.form.provider;
    if (p === "custom") return;
    openUrl(tokenPageUrl(p, this.form.host)).catch((error) => console.error(error));
  }

  async browseCertificate(): Promise<void> {
    try {
      const path = await openDialog({
        title: "Select Root CA Certificate (PEM / CRT)",
        directory: false,
        multiple: false,
        filters: [{ name: "Certificates (*.pem, *.crt)", extensions: ["pem", "crt"] }],
      });
      if (typeof path === "string") this.form.caCertPath = path;
    } catch (error) {
      console.error(error);
    }
  }

  reset(): void {
    this.#generation++;
    this.#hasToken = {};
    this.#verified = {};
    this.#testing = null;
    this.#dialogError = "";
    this.form.reset();
    this.editor.close();
    this.editor.saving = false;
  }
}

export const accountsTab = new AccountsTab();
