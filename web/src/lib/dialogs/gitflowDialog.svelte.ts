// The git-flow dialog's state: the repository's settings, the three forms and their commands.
// One instance per open dialog; an answer for an older load is dropped.
import { errorText, invoke } from "../ipc/ipc";
import type { GitFlowConfig, GitFlowKind } from "../ipc/types";
import { branchPreview, configToSave, FIELD_DEFAULTS, fieldsFrom, kindOfBranch, tagMessageToSend, type FlowFields, type GitFlowAction } from "./gitflow";

export interface GitFlowStart {
  currentBranch: string | null;
  initialAction: GitFlowAction;
  initialKind: GitFlowKind;
  initialName: string;
}

export class GitFlowDialogState {
  #config = $state<GitFlowConfig | null>(null);
  #loading = $state(true);
  #busy = $state(false);
  #error = $state("");
  #action = $state<GitFlowAction>("start");
  #loadSeq = 0;
  kind = $state<GitFlowKind>("feature");
  name = $state("");
  tagMessage = $state("");
  keepBranch = $state(false);
  fields = $state<FlowFields>({ ...FIELD_DEFAULTS });

  constructor(start: GitFlowStart) {
    this.#action = start.initialAction;
    this.kind = start.initialKind;
    this.name = start.initialName;
  }

  get config() {
    return this.#config;
  }
  get loading() {
    return this.#loading;
  }
  get busy() {
    return this.#busy;
  }
  get error() {
    return this.#error;
  }
  get action() {
    return this.#action;
  }
  get initialized() {
    return this.#config?.initialized ?? false;
  }
  get preview() {
    return branchPreview(this.#config, this.kind, this.name);
  }
  get canSubmitBranch() {
    return !this.#busy && this.name.trim() !== "";
  }

  setAction(action: GitFlowAction) {
    this.#action = action;
    this.#error = "";
  }

  async load(repoPath: string, currentBranch: string | null) {
    const seq = ++this.#loadSeq;
    this.#loading = true;
    try {
      const config = await invoke("gitflow_config", { path: repoPath });
      if (seq !== this.#loadSeq) return;
      this.#config = config;
      if (config.initialized) {
        const found = currentBranch && this.name === "" ? kindOfBranch(config, currentBranch) : null;
        if (found) {
          this.kind = found.kind;
          this.name = found.name;
        }
      } else {
        this.#action = "init";
      }
      // The settings form shows what the repository has, so that saving keeps what was set.
      this.fields = fieldsFrom(config);
    } catch (e) {
      if (seq !== this.#loadSeq) return;
      this.#error = errorText(e);
      this.#config = null;
    } finally {
      if (seq === this.#loadSeq) this.#loading = false;
    }
  }

  async saveSettings(repoPath: string, onsuccess: (message?: string) => void) {
    if (this.#busy) return;
    this.#busy = true;
    this.#error = "";
    const config = configToSave(this.fields);
    try {
      await invoke("gitflow_init", { path: repoPath, config });
      this.#config = config;
      this.fields = fieldsFrom(config);
      this.#action = "start";
      onsuccess("Initialized Git Flow configuration.");
    } catch (e) {
      this.#error = errorText(e);
    } finally {
      this.#busy = false;
    }
  }

  async start(repoPath: string, onsuccess: (message?: string) => void, onclose: () => void) {
    if (!this.canSubmitBranch) return;
    await this.#run(async () => {
      const made = await invoke("gitflow_start", { path: repoPath, kind: this.kind, name: this.name.trim() });
      onsuccess(made);
      onclose();
    });
  }

  async finish(repoPath: string, onsuccess: (message?: string) => void, onclose: () => void) {
    if (!this.canSubmitBranch) return;
    await this.#run(async () => {
      await invoke("gitflow_finish", {
        path: repoPath,
        kind: this.kind,
        name: this.name.trim(),
        tagMessage: this.kind === "feature" ? null : tagMessageToSend(this.tagMessage),
        keepBranch: this.keepBranch,
      });
      onsuccess();
      onclose();
    });
  }

  async #run(work: () => Promise<void>) {
    this.#busy = true;
    this.#error = "";
    try {
      await work();
    } catch (e) {
      this.#error = errorText(e);
    } finally {
      this.#busy = false;
    }
  }
}
