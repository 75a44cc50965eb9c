// A reader that runs on every change (a view's status, a tab's change count): at most one call
// in flight, and none while the previous answer is still being applied. Requests that arrive
// meanwhile fold into one more run.

export class SerialReader<T> {
  #running = false;
  #again = false;
  #stopped = false;
  readonly #read: () => Promise<T>;
  readonly #apply: (value: T) => void | Promise<void>;
  readonly #failed: (error: unknown) => void;

  constructor(read: () => Promise<T>, apply: (value: T) => void | Promise<void>, failed: (error: unknown) => void = () => {}) {
    this.#read = read;
    this.#apply = apply;
    this.#failed = failed;
  }

  get running(): boolean {
    return this.#running;
  }

  /** Runs the reader now, or once more after the running call and its answer are done. */
  async request(): Promise<void> {
    if (this.#running) {
      this.#again = true;
      return this.#idle();
    }
    this.#running = true;
    try {
      do {
        this.#again = false;
        if (this.#stopped) break;
        try {
          const value = await this.#read();
          if (!this.#stopped) await this.#apply(value);
        } catch (error) {
          if (!this.#stopped) this.#failed(error);
        }
      } while (this.#again);
    } finally {
      this.#running = false;
      for (const done of this.#waiters.splice(0)) done();
    }
  }

  #waiters: (() => void)[] = [];
  #idle(): Promise<void> {
    return new Promise((resolve) => this.#waiters.push(resolve));
  }

  /** No answer is applied any more (the view went away). */
  stop(): void {
    this.#stopped = true;
  }
}
