// The settings dialog's update check: its phase, the release found and the error text. It lives as
// long as the dialog (`reset()` when it opens); an answer for a closed dialog is dropped.
import { errorText } from "../ipc/ipc";
import { checkForUpdate, type UpdateRelease } from "../ipc/shell";
import type { UpdatePhase } from "./update";

class UpdateCheck {
  #phase = $state<UpdatePhase>("idle");
  #release = $state.raw<UpdateRelease | null>(null);
  #error = $state("");
  #generation = 0;

  get phase(): UpdatePhase {
    return this.#phase;
  }
  get checking(): boolean {
    return this.#phase === "checking";
  }
  get release(): UpdateRelease | null {
    return this.#release;
  }
  get error(): string {
    return this.#error;
  }

  async check(): Promise<void> {
    if (this.#phase === "checking") return;
    const generation = ++this.#generation;
    this.#phase = "checking";
    this.#error = "";
    this.#release = null;
    try {
      const found = await checkForUpdate();
      if (generation !== this.#generation) return;
      this.#release = found;
      this.#phase = found ? "available" : "uptodate";
    } catch (error) {
      if (generation !== this.#generation) return;
      this.#error = errorText(error);
      this.#phase = "error";
    }
  }

  reset(): void {
    this.#generation++;
    this.#phase = "idle";
    this.#release = null;
    this.#error = "";
  }
}

export const updateCheck = new UpdateCheck();

/** The newer version the check at page start found, for the toolbar's pill. */
class UpdateNotice {
  #version = $state<string | null>(null);

  get version(): string | null {
    return this.#version;
  }

  /** Runs once after start-up unless the settings turn it off; a failed or empty check leaves nothing. */
  async checkAtStart(autoCheckUpdates: boolean | undefined): Promise<void> {
    if (autoCheckUpdates === false) return;
    try {
      const found = await checkForUpdate();
      if (found) this.#version = found.version;
    } catch {
      // Nothing to show.
    }
  }

  reset(): void {
    this.#version = null;
  }
}

export const updateNotice = new UpdateNotice();
