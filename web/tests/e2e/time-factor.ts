// How many times slower than on an idle machine this run goes: scripts/test measures it
// (scripts/time-factor) and exports it as TESSORK_TIME_FACTOR. The suite's time limits and the
// waits for its own helpers grow by it, so that a busy machine makes the specs slower, not
// failed; what a spec checks stays the same. 1 when unset or not a number above 1.
const measured = Number(process.env.TESSORK_TIME_FACTOR);
export const timeFactor = Number.isFinite(measured) && measured > 1 ? measured : 1;

/** `ms` grown by the run's factor. */
export const scaled = (ms: number): number => Math.ceil(ms * timeFactor);
