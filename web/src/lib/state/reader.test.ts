import { describe, expect, it } from "vitest";
import { SerialReader } from "./reader";

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe("a reader on every change", () => {
  it("keeps one call in flight and folds requests made meanwhile into one more run", async () => {
    const answers: ReturnType<typeof deferred<number>>[] = [];
    let inFlight = 0;
    let most = 0;
    const applied: number[] = [];
    const reader = new SerialReader(
      () => {
        inFlight += 1;
        most = Math.max(most, inFlight);
        const d = deferred<number>();
        answers.push(d);
        return d.promise.finally(() => (inFlight -= 1));
      },
      (v) => void applied.push(v),
    );
    const first = reader.request();
    const second = reader.request();
    const third = reader.request();
    expect(answers).toHaveLength(1);
    answers[0].resolve(1);
    await new Promise((r) => setTimeout(r, 0));
    expect(answers).toHaveLength(2);
    answers[1].resolve(2);
    await Promise.all([first, second, third]);
    expect(applied).toEqual([1, 2]);
    expect(most).toBe(1);
  });

  it("starts no call while the previous answer is still being applied", async () => {
    let reads = 0;
    const applying = deferred<void>();
    let readsDuringApply = -1;
    const reader = new SerialReader(
      async () => ++reads,
      async (v) => {
        if (v === 1) {
          void reader.request();
          await applying.promise;
          readsDuringApply = reads;
        }
      },
    );
    const run = reader.request();
    await new Promise((r) => setTimeout(r, 0));
    applying.resolve();
    await run;
    expect(readsDuringApply).toBe(1);
    expect(reads).toBe(2);
  });

  it("a failed read is reported and the next request runs again", async () => {
    const errors: unknown[] = [];
    let n = 0;
    const reader = new SerialReader(
      async () => {
        n += 1;
        if (n === 1) throw new Error("unknown command: lfs_list_locks");
        return n;
      },
      () => {},
      (e) => errors.push(e),
    );
    await reader.request();
    await reader.request();
    expect(errors).toHaveLength(1);
    expect(n).toBe(2);
  });

  it("applies nothing once stopped", async () => {
    const d = deferred<number>();
    const applied: number[] = [];
    const reader = new SerialReader(
      () => d.promise,
      (v) => void applied.push(v),
    );
    const run = reader.request();
    reader.stop();
    d.resolve(1);
    await run;
    expect(applied).toEqual([]);
  });
});
