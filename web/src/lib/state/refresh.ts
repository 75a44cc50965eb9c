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

  /** Runs the task now, or marks one to follow when it runs already; resolves when this call's part is done. */
  async request(): Promise<void> {
    if (this.#running) {
      this.#pending = true;
      return;
    }
    this.#running = true;
    try {
      await this.task();
    } catch {
      // The task reports its own failures; a throw must not leave the marks set.
    } finally {
      this.#running = false;
      if (this.#pending) {
        this.#pending = false;
        this.#followUp = this.timers.setTimeout(() => {
          this.#followUp = null;
          void this.request();
        }, this.delayMs);
      }
    }
  }

  /** Forgets a pending follow-up (the page went home or is going away). */
  cancel(): void {
    this.#pending = false;
    if (this.#followUp !== null) this.timers.clearTimeout(this.#followUp);
    this.#followUp = null;
  }
}

/** What the graph shows: when it is unchanged after a refresh, the graph keeps its cached pages. */
export function graphSignature(scope: GraphScope, stats: GraphStats | null, refs: readonly RefInfo[]): string {
  const refText = refs.map((r) => `${r.name}@${r.targetId}`).join(",");
  return `${scope}:${stats?.rowCount ?? 0}:${refText}`;
}
