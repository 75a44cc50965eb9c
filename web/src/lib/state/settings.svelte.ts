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
    try {
      const value = await invoke("get_settings");
      this.#saved = value;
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
    this.#listeners.clear();
  }
}

export const settings = new SettingsState();
