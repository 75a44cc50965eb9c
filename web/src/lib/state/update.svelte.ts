// The settings dialog's update flow: check, download and install, restart. Its phase, the
// release found, the download's progress and the error text live as long as the dialog
// (`reset()` when it opens); an answer or event for a closed dialog is dropped.
import { errorText, invoke, on } from "../ipc/ipc";
import { checkForUpdate, downloadAndInstallUpdate, type UpdateRelease } from "../ipc/shell";
import { applyProgress, NO_PROGRESS, type DownloadProgress, type UpdatePhase } from "./update";

class UpdateCheck {
  #phase = $state<UpdatePhase>("idle");
  #release = $state.raw<UpdateRelease | null>(null);
  #error = $state("");
  #progress = $state.raw<DownloadProgress>(NO_PROGRESS);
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
  get downloading(): boolean {
    return this.#phase === "downloading";
  }
  get progress(): DownloadProgress {
    return this.#progress;
  }

  async check(): Promise<void> {
    if (this.#phase === "checking" || this.#phase === "downloading") return;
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

  /** "Download & Install": only while a found release is shown. */
  async downloadAndInstall(): Promise<void> {
    if (this.#phase !== "available" || !this.#release) return;
    const generation = ++this.#generation;
    this.#phase = "downloading";
    this.#error = "";
    this.#progress = NO_PROGRESS;
    const stop = on("update-progress", (e) => {
      if (generation === this.#generation && this.#phase === "downloading") this.#progress = applyProgress(this.#progress, e);
    });
    try {
      await downloadAndInstallUpdate();
      if (generation !== this.#generation) return;
      this.#phase = "installed";
    } catch (error) {
      if (generation !== this.#generation) return;
      this.#error = errorText(error);
      this.#phase = "error";
    } finally {
      stop();
    }
  }

  /** "Restart Tessork": a restart that works never answers; one that fails shows its text. */
  async restart(): Promise<void> {
    const generation = this.#generation;
    try {
      await invoke("restart_app");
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
    this.#progress = NO_PROGRESS;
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
