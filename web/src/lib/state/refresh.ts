// Refreshes never overlap: one asked for while another runs is remembered (once) and starts a
// short while after the running one ends, so a burst of changes costs at most two refreshes.
import type { GraphScope, GraphStats, RefInfo } from "../ipc/types";

export const FOLLOW_UP_DELAY_MS = 150;

export interface Timers {
  setTimeout(f: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const windowTimers: Timers = {
  setTimeout: (f, ms) => globalThis.setTimeout(f, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

export class RefreshCoalescer {
  #running = false;
  #pending = false;
  #followUp: unknown = null;
  /** Callers waiting for the next run: each asked after the running one had started reading. */
  #next: (() => void)[] = [];

  constructor(
    private readonly task: () => Promise<void>,
    private readonly timers: Timers = windowTimers,
    private readonly delayMs = FOLLOW_UP_DELAY_MS,
  ) {}

  get running(): boolean {
    return this.#running;
  }

  get pending(): boolean {
    return this.#pending;
  }

  /**
   * Runs the task now, or marks one to follow when it runs already. Resolves once a run that
   * started after this call has ended: a caller that awaits it after its own write then sees
   * what the write did, never the answer of a run that was reading before it.
   */
  request(): Promise<void> {
    if (this.#running || this.#followUp !== null) {
      if (this.#running) this.#pending = true;
      return new Promise<void>((resolve) => this.#next.push(resolve));
    }
    return this.#run();
  }

  async #run(): Promise<void> {
    const served = this.#next;
    this.#next = [];
    this.#running = true;
    try {
      await this.task();
    } catch {
      // The task reports its own failures; a throw must not leave the marks set.
    } finally {
      this.#running = false;
      for (const resolve of served) resolve();
      if (this.#pending) {
        this.#pending = false;
        this.#followUp = this.timers.setTimeout(() => {
          this.#followUp = null;
          void this.#run();
        }, this.delayMs);
      }
    }
  }

  /** Forgets a pending follow-up (the page went home or is going away); no one waits for it. */
  cancel(): void {
    this.#pending = false;
    if (this.#followUp !== null) this.timers.clearTimeout(this.#followUp);
    this.#followUp = null;
    const waiting = this.#next;
    this.#next = [];
    for (const resolve of waiting) resolve();
  }
}

/** What the graph shows: when it is unchanged after a refresh, the graph keeps its cached pages. */
export function graphSignature(scope: GraphScope, stats: GraphStats | null, refs: readonly RefInfo[]): string {
  const refText = refs.map((r) => `${r.name}@${r.targetId}`).join(",");
  return `${scope}:${stats?.rowCount ?? 0}:${refText}`;
}
