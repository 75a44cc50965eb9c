// What a dialog's state shows while it talks to the backend: its read under way, the one action
// that runs at a time, and the error line with the backend's text. An answer to a read that a
// newer read (or a reset) replaced is dropped, error and all.
import { errorText } from "../ipc/errors";

export class DialogTask {
  #loading = $state(false);
  #busy = $state(false);
  #error = $state("");
  #seq = 0;

  constructor(loading = false) {
    this.#loading = loading;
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

  /** Shows a text of the dialog's own; an empty one clears the line. */
  setError(text: string): void {
    this.#error = text;
  }

  /**
   * Reads with `read` and hands the answer to `take`, unless a newer read began meanwhile. A
   * failure shows `failPrefix` and the backend's text; `onfail` then clears what the read left.
   */
  async load<T>(read: () => Promise<T>, take: (value: T) => void, failPrefix = "", onfail?: () => void): Promise<void> {
    const seq = ++this.#seq;
    this.#loading = true;
    this.#error = "";
    try {
      const value = await read();
      if (seq === this.#seq) take(value);
    } catch (error) {
      if (seq !== this.#seq) return;
      this.#error = failPrefix + errorText(error);
      onfail?.();
    } finally {
      if (seq === this.#seq) this.#loading = false;
    }
  }

  /** Runs one action, none while another runs; whether it ran to its end. */
  async run(work: () => Promise<void>, failPrefix = ""): Promise<boolean> {
    if (this.#busy) return false;
    this.#busy = true;
    this.#error = "";
    try {
      await work();
      return true;
    } catch (error) {
      this.#error = failPrefix + errorText(error);
      return false;
    } finally {
      this.#busy = false;
    }
  }

  /** Drops the answers of reads under way and starts over, `loading` as a new dialog has it. */
  reset(loading = false): void {
    this.#seq++;
    this.#loading = loading;
    this.#busy = false;
    this.#error = "";
  }
}
