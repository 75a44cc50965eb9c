// A minute clock for views that show relative times: `now` (Unix seconds) moves every minute
// while at least one view reads it.
import { createSubscriber } from "svelte/reactivity";
import { CLOCK_INTERVAL_MS } from "./time";

class MinuteClock {
  #subscribe = createSubscriber((update) => {
    const timer = setInterval(update, CLOCK_INTERVAL_MS);
    return () => clearInterval(timer);
  });

  get now(): number {
    this.#subscribe();
    return Math.floor(Date.now() / 1000);
  }
}

export const clock = new MinuteClock();
