// What a dialog's state shows while it talks to the backend: its read under way, the one action
// that runs at a time (or actions side by side, each with a marker of the dialog's own), and the
// error line with the backend's text. An answer to a read that a newer read (or a reset)
// replaced is dropped, error and all.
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
   * A `take` that goes on to further reads (with `part`) keeps `loading` until they are in.
   */
  async load<T>(read: () => Promise<T>, take: (value: T) => unknown, failPrefix = "", onfail?: () => void): Promise<void> {
    const seq = ++this.#seq;
    this.#loading = true;
    this.#error = "";
    try {
      const value = await read();
      if (seq === this.#seq) await take(value);
    } catch (error) {
      if (seq !== this.#seq) return;
      this.#error = failPrefix + errorText(error);
      onfail?.();
    } finally {
      if (seq === this.#seq) this.#loading = false;
    }
  }

  /**
   * One read of several that make up the current load, or a refresh of one of them: dropped,
   * failure and all, once a newer load (or a reset) began. It leaves `loading` alone and the
   * error line to the last part that failed.
   */
  async part<T>(read: () => Promise<T>, take: (value: T) => void, failPrefix = ""): Promise<void> {
    const seq = this.#seq;
    try {
      const value = await read();
      if (seq === this.#seq) take(value);
    } catch (error) {
      if (seq === this.#seq) this.#error = failPrefix + errorText(error);
    }
  }

  /** Runs one action, none while another runs; whether it ran to its end. */
  async run(work: () => Promise<unknown>, failPrefix = ""): Promise<boolean> {
    if (this.#busy) return false;
    this.#busy = true;
    try {
      return await this.attempt(work, failPrefix);
    } finally {
      this.#busy = false;
    }
  }

  /**
   * Runs one action beside any others, for dialogs whose actions each show a marker of their own
   * (the row being fetched) rather than `busy`; whether it ran to its end.
   */
  async attempt(work: () => Promise<unknown>, failPrefix = ""): Promise<boolean> {
    this.#error = "";
    try {
      await work();
      return true;
    } catch (error) {
      this.#error = failPrefix + errorText(error);
      return false;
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
