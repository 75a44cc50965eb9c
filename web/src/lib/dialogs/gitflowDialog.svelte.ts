// The git-flow dialog's state: the repository's settings, the three forms and their commands.
// One instance per open dialog; an answer for an older load is dropped.
import { invoke } from "../ipc/ipc";
import type { GitFlowConfig, GitFlowKind } from "../ipc/types";
import { activityLog } from "../state/activity.svelte";
import { DialogTask } from "./task.svelte";
import {
  branchPreview,
  configToSave,
  FIELD_DEFAULTS,
  fieldsFrom,
  flowLogTitle,
  kindOfBranch,
  tagMessageToSend,
  type FlowFields,
  type GitFlowAction,
} from "./gitflow";

/** Runs one git-flow step with its entry in the activity log; the dialog shows its error. */
async function logged<T>(repoPath: string, title: string, step: () => Promise<T>): Promise<T> {
  const entry = activityLog.startCommand({ title, category: "branch", repoPath });
  try {
    const done = await step();
    entry.complete(typeof done === "string" ? done : null);
    return done;
  } catch (error) {
    entry.fail(error, null, false);
    throw error;
  }
}

export interface GitFlowStart {
  currentBranch: string | null;
  initialAction: GitFlowAction;
  initialKind: GitFlowKind;
  initialName: string;
}

export class GitFlowDialogState {
  #config = $state<GitFlowConfig | null>(null);
  #task = new DialogTask(true);
  #action = $state<GitFlowAction>("start");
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
    return this.#task.loading;
  }
  get busy() {
    return this.#task.busy;
  }
  get error() {
    return this.#task.error;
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
    return !this.#task.busy && this.name.trim() !== "";
  }

  setAction(action: GitFlowAction) {
    this.#action = action;
    this.#task.setError("");
  }

  async load(repoPath: string, currentBranch: string | null) {
    await this.#task.load(
      () => invoke("gitflow_config", { path: repoPath }),
      (config) => this.#takeConfig(config, currentBranch),
      "",
      () => (this.#config = null),
    );
  }

  #takeConfig(config: GitFlowConfig, currentBranch: string | null) {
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
  }

  async saveSettings(repoPath: string, onsuccess: (message?: string) => void) {
    const config = configToSave(this.fields);
    await this.#task.run(async () => {
      await logged(repoPath, flowLogTitle({ action: "init" }), () => invoke("gitflow_init", { path: repoPath, config }));
      this.#config = config;
      this.fields = fieldsFrom(config);
      this.#action = "start";
      onsuccess("Initialized Git Flow configuration.");
    });
  }

  async start(repoPath: string, onsuccess: (message?: string) => void, onclose: () => void) {
    if (!this.canSubmitBranch) return;
    await this.#task.run(async () => {
      const name = this.name.trim();
      const made = await logged(repoPath, flowLogTitle({ action: "start", kind: this.kind, name }), () =>
        invoke("gitflow_start", { path: repoPath, kind: this.kind, name }),
      );
      onsuccess(made);
      onclose();
    });
  }

  async finish(repoPath: string, onsuccess: (message?: string) => void, onclose: () => void) {
    if (!this.canSubmitBranch) return;
    await this.#task.run(async () => {
      const name = this.name.trim();
      await logged(repoPath, flowLogTitle({ action: "finish", kind: this.kind, name }), () =>
        invoke("gitflow_finish", {
          path: repoPath,
          kind: this.kind,
          name,
          tagMessage: this.kind === "feature" ? null : tagMessageToSend(this.tagMessage),
          keepBranch: this.keepBranch,
        }),
      );
      onsuccess();
      onclose();
    });
  }
}
