// The user's settings as the page keeps them: read once at start, replaced only by a save. A save
// that fails is shown and the page's copy goes back to what the backend last confirmed.
import { errorText, invoke } from "../ipc/ipc";
import type { Settings } from "../ipc/types";
import { errors } from "./errors.svelte";

type ApplyListener = (settings: Settings) => void;

class SettingsState {
  #value = $state.raw<Settings | null>(null);
  /** What the settings file holds as far as the page knows: the last read or confirmed save. */
  #saved: Settings | null = null;
  /** Saves begun so far: a read that was under way while one began is older than it. */
  #saves = 0;
  #listeners = new Set<ApplyListener>();

  get value(): Settings | null {
    return this.#value;
  }
  get loaded(): boolean {
    return this.#value !== null;
  }
  get autoOpenLast(): boolean {
    return this.#value?.autoOpenLast ?? true;
  }
  get autoFetch(): boolean {
    return this.#value?.autoFetch ?? true;
  }
  get editor(): string | null {
    return this.#value?.editor ?? null;
  }

  /** Reads the settings; a failure leaves them unloaded (every rule then uses the defaults). */
  async load(): Promise<void> {
    const saves = this.#saves;
    try {
      const value = await invoke("get_settings");
      // After a save begun meanwhile the read only fills in what the page does not know yet: the
      // file's copy for a save still under way (to go back to if it fails), the settings themselves
      // after a failed save found nothing to go back to.
      const meanwhile = this.#saves !== saves;
      if (!meanwhile || this.#saved === null) this.#saved = value;
      if (meanwhile && this.#value !== null) return;
      this.#value = value;
      this.#apply(value);
    } catch {
      // Defaults apply.
    }
  }

  /** Takes the new settings at once and saves them; resolves false when the save failed. */
  async save(next: Settings): Promise<boolean> {
    return (await this.saveOrError(next)) === null;
  }

  /** `save` for a view that shows the failure itself: resolves with its text, or null on success. */
  async saveOrError(next: Settings): Promise<string | null> {
    this.#saves++;
    this.#value = next;
    this.#apply(next);
    try {
      await invoke("save_settings", { settings: next });
      this.#saved = next;
      return null;
    } catch (error) {
      // Only a copy no later save replaced goes back; a later one has its own outcome.
      if (this.#value === next) {
        this.#value = this.#saved;
        if (this.#saved) this.#apply(this.#saved);
      }
      errors.show(error);
      return errorText(error);
    }
  }

  /** Views with their own use of a setting (the clone form's folder) hear every application. */
  onApply(listener: ApplyListener): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  #apply(settings: Settings): void {
    const size = settings.diffFontSize;
    if (typeof document !== "undefined") {
      document.documentElement.style.setProperty("--diff-font-size", size ? `${size}px` : "");
    }
    for (const l of this.#listeners) l(settings);
  }

  reset(): void {
    this.#value = null;
    this.#saved = null;
    this.#saves = 0;
    this.#listeners.clear();
  }
}

export const settings = new SettingsState();
