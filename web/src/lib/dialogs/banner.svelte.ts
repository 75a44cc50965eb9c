// A success banner that goes by itself: each text shown gets its own timer, which removes the
// banner only while it still shows that text.
export class TimedBanner {
  #text = $state("");
  #timers = new Set<ReturnType<typeof setTimeout>>();
  readonly ms: number;

  constructor(ms: number) {
    this.ms = ms;
  }

  get text() {
    return this.#text;
  }

  show(text: string) {
    this.#text = text;
    const timer = setTimeout(() => {
      this.#timers.delete(timer);
      if (this.#text === text) this.#text = "";
    }, this.ms);
    this.#timers.add(timer);
  }

  /** Stops every timer (the dialog is going away). */
  dispose() {
    for (const t of this.#timers) clearTimeout(t);
    this.#timers.clear();
  }
}
