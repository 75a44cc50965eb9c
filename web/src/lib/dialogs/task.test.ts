import { describe, expect, it } from "vitest";
import { DialogTask } from "./task.svelte";

/** A read whose answer the test gives when it wants. */
function pending<T>() {
  let settle!: { resolve: (v: T) => void; reject: (e: unknown) => void };
  const promise = new Promise<T>((resolve, reject) => (settle = { resolve, reject }));
  return { promise, ...settle };
}

describe("a dialog's reads", () => {
  it.each([
    { name: "the answer is taken", fails: false, want: { taken: ["a"], error: "", cleared: 0 } },
    { name: "a failure shows the prefix and the backend's text", fails: true, want: { taken: [], error: "Failed to list: fatal: no remote", cleared: 1 } },
  ])("$name", async ({ fails, want }) => {
    const task = new DialogTask(true);
    const taken: string[] = [];
    let cleared = 0;
    const read = task.load(
      () => (fails ? Promise.reject("fatal: no remote") : Promise.resolve("a")),
      (v) => taken.push(v),
      "Failed to list: ",
      () => cleared++,
    );
    expect(task.loading).toBe(true);
    await read;
    expect({ taken, error: task.error, cleared }).toEqual(want);
    expect(task.loading).toBe(false);
  });

  it.each([
    { name: "an older answer after a newer read", older: "resolve" },
    { name: "an older failure after a newer read", older: "reject" },
    { name: "an answer after a reset", older: "reset" },
  ] as const)("drops $name", async ({ older }) => {
    const task = new DialogTask();
    const first = pending<string>();
    const taken: string[] = [];
    const one = task.load(
      () => first.promise,
      (v) => taken.push(v),
    );
    if (older === "reset") task.reset(true);
    else
      await task.load(
        () => Promise.resolve("new"),
        (v) => taken.push(v),
      );
    if (older === "reject") first.reject("old failure");
    else first.resolve("old");
    await one;
    expect(taken).toEqual(older === "reset" ? [] : ["new"]);
    expect(task.error).toBe("");
    expect(task.loading).toBe(older === "reset");
  });
});

describe("a dialog's actions", () => {
  it("runs one at a time and shows a failure with its prefix", async () => {
    const task = new DialogTask();
    const first = pending<void>();
    const one = task.run(() => first.promise, "Failed to lock file: ");
    expect(task.busy).toBe(true);
    expect(await task.run(async () => {})).toBe(false);
    first.reject(new Error("lock held by ann"));
    expect(await one).toBe(false);
    expect({ busy: task.busy, error: task.error }).toEqual({ busy: false, error: "Failed to lock file: lock held by ann" });
    expect(await task.run(async () => {})).toBe(true);
    expect(task.error).toBe("");
  });
});

describe("a load made of several reads", () => {
  it("stays loading until its parts are in and keeps the error of the part that failed", async () => {
    const task = new DialogTask(true);
    const locks = pending<string[]>();
    const tracks = pending<string[]>();
    const taken: string[] = [];
    const load = task.load(
      () => Promise.resolve("git-lfs/3.3.0"),
      (version) => {
        taken.push(version);
        return Promise.all([
          task.part(
            () => locks.promise,
            () => taken.push("locks"),
            "Failed to list LFS locks: ",
          ),
          task.part(
            () => tracks.promise,
            () => taken.push("tracks"),
          ),
        ]);
      },
    );
    await Promise.resolve();
    locks.reject("no lock API");
    await Promise.resolve();
    expect(task.loading).toBe(true);
    tracks.resolve([]);
    await load;
    expect({ taken, loading: task.loading, error: task.error }).toEqual({
      taken: ["git-lfs/3.3.0", "tracks"],
      loading: false,
      error: "Failed to list LFS locks: no lock API",
    });
  });

  it.each([
    { name: "an answer", fails: false },
    { name: "a failure", fails: true },
  ])("drops $name of a part that an older load began", async ({ fails }) => {
    const task = new DialogTask();
    const old = pending<string>();
    const begun = pending<void>();
    const taken: string[] = [];
    const older = task.load(
      () => Promise.resolve(""),
      () => {
        const part = task.part(
          () => old.promise,
          (v) => taken.push(v),
          "Failed: ",
        );
        begun.resolve();
        return part;
      },
    );
    await begun.promise;
    await task.load(
      () => Promise.resolve("new"),
      (v) => taken.push(v),
    );
    if (fails) old.reject("stale");
    else old.resolve("stale");
    await older;
    expect({ taken, error: task.error, loading: task.loading }).toEqual({ taken: ["new"], error: "", loading: false });
  });
});

describe("actions side by side", () => {
  it("runs while another runs and leaves busy alone", async () => {
    const task = new DialogTask();
    const saving = pending<void>();
    const save = task.run(() => saving.promise);
    expect(await task.attempt(() => Promise.reject("fatal: remote gone"), "Failed to fetch: ")).toBe(false);
    expect({ busy: task.busy, error: task.error }).toEqual({ busy: true, error: "Failed to fetch: fatal: remote gone" });
    saving.resolve();
    expect(await save).toBe(true);
    expect({ busy: task.busy, error: task.error }).toEqual({ busy: false, error: "Failed to fetch: fatal: remote gone" });
  });
});
