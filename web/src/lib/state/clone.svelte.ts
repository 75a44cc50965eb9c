// The clone form, shared by the welcome screen and the clone dialog: its two texts outlive both,
// and one clone runs at a time.
import { errorText, invoke, on } from "../ipc/ipc";
import { openDialog } from "../ipc/shell";
import { activityLog } from "./activity.svelte";
import { cloneCommand, clonePath } from "./clone";

/** What a clone needs of the App: its error text and its opening of a repository. */
export interface CloneHooks {
  /** Sets the App's error text (empty clears it); the error bar shows it. */
  onerrortext: (text: string) => void;
  /** The App's `openRepository`. */
  onopen: (path: string) => Promise<unknown> | unknown;
}

class CloneForm {
  #url = $state("");
  #folder = $state("");
  #cloning = $state(false);
  #progressLine = $state("");

  get url(): string {
    return this.#url;
  }
  set url(text: string) {
    this.#url = text;
  }
  get folder(): string {
    return this.#folder;
  }
  set folder(text: string) {
    this.#folder = text;
  }
  /** True while a clone runs; lights the busy bar. */
  get cloning(): boolean {
    return this.#cloning;
  }
  /** git's last progress line of the running clone. */
  get progressLine(): string {
    return this.#progressLine;
  }
  get destination(): string {
    return clonePath(this.#url, this.#folder);
  }
  get canSubmit(): boolean {
    return !this.#cloning && this.#url.trim() !== "" && this.#folder.trim() !== "";
  }

  /** The settings' default folder fills the folder only while it is empty. */
  applyDefaultFolder(defaultCloneDir: string | null | undefined): void {
    if (this.#folder === "" && defaultCloneDir) this.#folder = defaultCloneDir;
  }

  async browse(): Promise<void> {
    const picked = await openDialog({ title: "Choose where to clone", directory: true });
    if (typeof picked === "string") this.#folder = picked;
  }

  /** Clones into the derived destination and opens the result; true when the clone succeeded. */
  async run(hooks: CloneHooks): Promise<boolean> {
    if (!this.canSubmit || this.destination === "") return false;
    this.#cloning = true;
    try {
      return await this.#clone(hooks);
    } finally {
      this.#cloning = false;
      this.#progressLine = "";
    }
  }

  async #clone(hooks: CloneHooks): Promise<boolean> {
    const url = this.#url.trim();
    const dest = this.destination;
    this.#progressLine = "";
    hooks.onerrortext("");
    const entry = activityLog.startCommand({ title: `Clone ${url}`, command: cloneCommand(url, dest), category: "sync" });
    // One clone runs at a time, so every clone line while it runs is this clone's.
    const off = on("op-progress", (p) => {
      if (p.op === "clone") this.#progressLine = p.line;
    });
    try {
      let result: string;
      try {
        result = await invoke("clone_repo", { url, dest });
      } catch (error) {
        hooks.onerrortext(errorText(error));
        entry.fail(error);
        return false;
      }
      entry.complete(typeof result === "string" && result.trim() !== "" ? result : `Cloned into ${dest}`);
      this.#url = "";
      await hooks.onopen(dest);
      return true;
    } finally {
      off();
    }
  }

  reset(): void {
    this.#url = "";
    this.#folder = "";
    this.#cloning = false;
    this.#progressLine = "";
  }
}

export const cloneForm = new CloneForm();
