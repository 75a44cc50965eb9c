// The remotes dialog's state while it is open: the list, the forms, the connection tests and what
// runs. Actions run side by side; only the list read that started last may replace the list.
import { errorText, invoke } from "../ipc/ipc";
import { openUrl } from "../ipc/shell";
import type { RemoteConnectionTest, RemoteInfo } from "../ipc/types";
import { copyText } from "../ui/clipboard";
import { editFormOf, failedTest, filterRemotes, noticeText, saveSteps, type EditForm, type RemoteNotice } from "./remotes";
import { DialogTask } from "./task.svelte";

export const NOTICE_MS = 3500;
export const COPIED_MS = 1200;
export const NEW_REMOTE_KEY = "new-remote";
export const editKey = (name: string) => `edit-${name}`;

const EMPTY_ADD = { name: "", url: "", distinct: false, pushUrl: "" };

class RemotesDialogState {
  #path = "";
  #remotes = $state.raw<RemoteInfo[]>([]);
  /** Whether the list has been read once since the dialog opened (an empty one says so only then). */
  #loaded = $state(false);
  filter = $state("");
  #editing = $state.raw<RemoteInfo | null>(null);
  edit = $state<EditForm>({ name: "", url: "", distinct: false, pushUrl: "" });
  addOpen = $state(false);
  add = $state<EditForm>({ ...EMPTY_ADD });
  #tests = $state.raw<Record<string, RemoteConnectionTest>>({});
  #testing = $state<string | null>(null);
  #fetching = $state<string | null>(null);
  #pruning = $state<string | null>(null);
  #fetchingAll = $state(false);
  confirmRemove = $state<string | null>(null);
  #copied = $state<string | null>(null);
  #task = new DialogTask();
  notice = $state("");
  #changed = false;

  #noticeTimer: ReturnType<typeof setTimeout> | undefined;
  #copyTimer: ReturnType<typeof setTimeout> | undefined;

  get remotes() {
    return this.#remotes;
  }
  get loaded() {
    return this.#loaded;
  }
  get shown() {
    return filterRemotes(this.#remotes, this.filter);
  }
  get editing() {
    return this.#editing;
  }
  get tests() {
    return this.#tests;
  }
  get testing() {
    return this.#testing;
  }
  get fetching() {
    return this.#fetching;
  }
  get pruning() {
    return this.#pruning;
  }
  get fetchingAll() {
    return this.#fetchingAll;
  }
  get copied() {
    return this.#copied;
  }
  get error() {
    return this.#task.error;
  }
  /** Whether anything the repository view shows may have changed since the dialog opened. */
  get changed() {
    return this.#changed;
  }

  open(path: string): Promise<void> {
    this.reset();
    this.#path = path;
    return this.load();
  }

  load(): Promise<void> {
    return this.#task.load(
      () => invoke("list_remotes", { path: this.#path }),
      (list) => {
        this.#remotes = list;
        this.#loaded = true;
      },
      "",
      () => (this.#loaded = true),
    );
  }

  dismissError(): void {
    this.#task.setError("");
  }

  #notify(kind: RemoteNotice, name: string, output = ""): void {
    this.notice = noticeText(kind, name, output);
    clearTimeout(this.#noticeTimer);
    this.#noticeTimer = setTimeout(() => (this.notice = ""), NOTICE_MS);
  }

  /** One action: the error cleared first; on success the changed flag, the notice and a reload. */
  async #act(body: () => Promise<[RemoteNotice, string, string?]>): Promise<boolean> {
    const done = await this.#task.attempt(async () => {
      const [kind, name, output] = await body();
      this.#changed = true;
      this.#notify(kind, name, output);
    });
    if (done) await this.load();
    return done;
  }

  async test(key: string, nameOrUrl: string): Promise<void> {
    const target = nameOrUrl.trim();
    if (target === "") return;
    this.#task.setError("");
    this.#testing = key;
    let result: RemoteConnectionTest;
    try {
      result = await invoke("test_remote_connection", { path: this.#path, nameOrUrl: target });
    } catch (error) {
      result = failedTest(errorText(error));
    }
    this.#tests = { ...this.#tests, [key]: result };
    this.#testing = null;
  }

  dismissTest(key: string): void {
    const { [key]: _, ...rest } = this.#tests;
    void _;
    this.#tests = rest;
  }

  async fetch(name: string): Promise<void> {
    this.#fetching = name;
    await this.#act(async () => ["fetched", name, await invoke("fetch_remote", { path: this.#path, name, prune: false })]);
    this.#fetching = null;
  }

  async prune(name: string): Promise<void> {
    this.#pruning = name;
    await this.#act(async () => ["pruned", name, await invoke("prune_remote", { path: this.#path, name })]);
    this.#pruning = null;
  }

  async fetchAll(): Promise<void> {
    this.#fetchingAll = true;
    await this.#act(async () => ["fetched-all", "", await invoke("fetch_remotes", { path: this.#path })]);
    this.#fetchingAll = false;
  }

  startEdit(remote: RemoteInfo): void {
    this.#editing = remote;
    this.edit = editFormOf(remote);
    this.dismissTest(editKey(remote.name));
  }

  cancelEdit(): void {
    this.#editing = null;
  }

  async saveEdit(): Promise<void> {
    const remote = this.#editing;
    if (!remote) return;
    const steps = saveSteps(remote, this.edit);
    if (steps === null) return;
    const name = this.edit.name.trim();
    await this.#steps(
      steps.map((step) => () => invoke(step.command, { path: this.#path, ...step.args } as never)),
      () => {
        this.#editing = null;
        return ["saved", name];
      },
    );
  }

  async addRemote(): Promise<void> {
    const name = this.add.name.trim();
    const url = this.add.url.trim();
    if (name === "" || url === "") return;
    const push = this.add.distinct ? this.add.pushUrl.trim() : "";
    const calls = [() => invoke("add_remote", { path: this.#path, name, url })];
    if (push !== "") calls.push(() => invoke("set_remote_push_url", { path: this.#path, name, pushUrl: push }));
    await this.#steps(calls, () => {
      this.addOpen = false;
      this.add = { ...EMPTY_ADD };
      return ["added", name];
    });
  }

  /**
   * Commands in order, stopping at the first failure. The ones before it stay done, so the
   * repository view is still refreshed on closing although the action as a whole failed.
   */
  async #steps(calls: (() => Promise<unknown>)[], done: () => [RemoteNotice, string]): Promise<void> {
    const ran = await this.#task.attempt(async () => {
      for (const call of calls) {
        await call();
        this.#changed = true;
      }
      this.#changed = true;
      const [kind, name] = done();
      this.#notify(kind, name);
    });
    if (ran) await this.load();
  }

  async remove(name: string): Promise<void> {
    this.confirmRemove = null;
    await this.#act(async () => {
      await invoke("remove_remote", { path: this.#path, name });
      if (this.#editing?.name === name) this.#editing = null;
      return ["removed", name];
    });
  }

  async openWeb(address: string): Promise<void> {
    await this.#task.attempt(() => openUrl(address), "Failed to open browser: ");
  }

  async copy(marker: string, text: string): Promise<void> {
    await copyText(text);
    this.#copied = marker;
    clearTimeout(this.#copyTimer);
    this.#copyTimer = setTimeout(() => (this.#copied = null), COPIED_MS);
  }

  reset(): void {
    this.#task.reset();
    clearTimeout(this.#noticeTimer);
    clearTimeout(this.#copyTimer);
    this.#path = "";
    this.#remotes = [];
    this.#loaded = false;
    this.filter = "";
    this.#editing = null;
    this.addOpen = false;
    this.add = { ...EMPTY_ADD };
    this.#tests = {};
    this.#testing = null;
    this.#fetching = null;
    this.#pruning = null;
    this.#fetchingAll = false;
    this.confirmRemove = null;
    this.#copied = null;
    this.notice = "";
    this.#changed = false;
  }
}

export const remotesDialog = new RemotesDialogState();
