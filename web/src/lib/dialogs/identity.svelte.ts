// The identity and accounts dialog's own state: the typed identity, the running save, the error,
// the copied marker and which saved accounts have a token in the credential store.
import { invoke } from "../ipc/ipc";
import type { Account, IdentityInfo } from "../ipc/types";
import { copyText } from "../ui/clipboard";
import { tokenKey } from "./identity";
import { DialogTask } from "./task.svelte";

export const COPIED_MS = 2000;

class IdentityDialogState {
  name = $state("");
  email = $state("");
  /** Its `busy` is the save for the repository; the other changes run beside it. */
  #task = new DialogTask();
  #copied = $state<string | null>(null);
  #tokens = $state.raw<Record<string, boolean>>({});
  #tokenRound = 0;
  #copyTimer: ReturnType<typeof setTimeout> | undefined;

  get saving() {
    return this.#task.busy;
  }
  get error() {
    return this.#task.error;
  }
  get copied() {
    return this.#copied;
  }
  get tokens() {
    return this.#tokens;
  }

  /** Fresh fields from the identity the dialog opens with; later identities do not overwrite them. */
  open(identity: IdentityInfo): void {
    // The token checks are left alone: they may already be on their way for this dialog.
    clearTimeout(this.#copyTimer);
    this.name = identity.name ?? "";
    this.email = identity.email ?? "";
    this.#task.reset();
    this.#copied = null;
  }

  /** Asks the credential store about every saved account; answers of an older round are dropped. */
  async checkTokens(accounts: readonly Account[]): Promise<void> {
    const round = ++this.#tokenRound;
    this.#tokens = {};
    await Promise.all(
      accounts.map(async (a) => {
        try {
          const present = await invoke("has_account_token", { host: a.host, username: a.username });
          if (round === this.#tokenRound) this.#tokens = { ...this.#tokens, [tokenKey(a.host, a.username)]: present };
        } catch {
          // Counts as no token.
        }
      }),
    );
  }

  /** Every change: the error cleared, the command, then `onchanged` or the command's error text. */
  run(call: () => Promise<unknown>, onchanged: () => void): Promise<boolean> {
    return this.#task.attempt(async () => {
      await call();
      onchanged();
    });
  }

  async saveForRepo(path: string, onchanged: () => void): Promise<void> {
    const name = this.name.trim();
    const email = this.email.trim();
    if (name === "" || email === "") return;
    await this.#task.run(async () => {
      await invoke("set_local_identity", { path, name, email });
      onchanged();
    });
  }

  useGlobal(path: string, identity: IdentityInfo, onchanged: () => void): Promise<boolean> {
    const done = this.run(() => invoke("clear_local_identity", { path }), onchanged);
    this.name = identity.globalName ?? "";
    this.email = identity.globalEmail ?? "";
    return done;
  }

  applyPreset(path: string, preset: { name: string; email: string }, onchanged: () => void): Promise<boolean> {
    this.name = preset.name;
    this.email = preset.email;
    return this.run(() => invoke("set_local_identity", { path, name: preset.name, email: preset.email }), onchanged);
  }

  async copy(remote: string, url: string): Promise<void> {
    await copyText(url);
    this.#copied = remote;
    clearTimeout(this.#copyTimer);
    this.#copyTimer = setTimeout(() => {
      if (this.#copied === remote) this.#copied = null;
    }, COPIED_MS);
  }

  reset(): void {
    this.#tokenRound++;
    clearTimeout(this.#copyTimer);
    this.name = "";
    this.email = "";
    this.#task.reset();
    this.#copied = null;
    this.#tokens = {};
  }
}

export const identityDialog = new IdentityDialogState();
