import { describe, expect, it } from "vitest";
import type { RefInfo } from "../ipc/types";
import { graphSignature, RefreshCoalescer, type Timers } from "./refresh";

/** Timers that run only when told, with the delay each was given. */
function manualTimers() {
  const queue: { f: () => void; ms: number }[] = [];
  const timers: Timers = {
    setTimeout: (f, ms) => queue.push({ f, ms }),
    clearTimeout: (h) => void queue.splice((h as number) - 1, 1),
  };
  return { timers, queue };
}

/** A task whose runs end only when the test ends them. */
function gatedTask() {
  const ends: (() => void)[] = [];
  let runs = 0;
  const task = () =>
    new Promise<void>((resolve) => {
      runs++;
      ends.push(resolve);
    });
  return { task, ends, runs: () => runs };
}

describe("RefreshCoalescer", () => {
  it("three requests while one runs give one follow-up, 150 ms after the first ends", async () => {
    const { timers, queue } = manualTimers();
    const t = gatedTask();
    const c = new RefreshCoalescer(t.task, timers);
    const first = c.request();
    void c.request();
    void c.request();
    void c.request();
    expect(t.runs()).toBe(1);
    expect(c.pending).toBe(true);
    t.ends[0]();
    await first;
    expect(queue.map((q) => q.ms)).toEqual([150]);
    expect(c.running).toBe(false);
    queue[0].f();
    expect(t.runs()).toBe(2);
    t.ends[1]();
    await Promise.resolve();
    await Promise.resolve();
    expect(queue).toHaveLength(1);
  });

  it("a request after the run ended runs at once, with no follow-up", async () => {
    const { timers, queue } = manualTimers();
    let runs = 0;
    const c = new RefreshCoalescer(async () => void runs++, timers);
    await c.request();
    await c.request();
    expect(runs).toBe(2);
    expect(queue).toEqual([]);
  });

  it("a failing run releases the running mark", async () => {
    const { timers } = manualTimers();
    const c = new RefreshCoalescer(() => Promise.reject(new Error("boom")), timers);
    await c.request();
    expect(c.running).toBe(false);
  });

  it("a request made while one runs resolves only once the follow-up has read again", async () => {
    // An action that awaits a refresh after its own write must see what the write did, not the
    // answer of a refresh that was already reading when the write happened.
    const { timers, queue } = manualTimers();
    const t = gatedTask();
    const c = new RefreshCoalescer(t.task, timers);
    const first = c.request();
    let later = false;
    const second = c.request().then(() => (later = true));
    t.ends[0]();
    await first;
    await Promise.resolve();
    expect(later).toBe(false);
    queue[0].f();
    expect(t.runs()).toBe(2);
    await Promise.resolve();
    expect(later).toBe(false);
    t.ends[1]();
    await second;
    expect(later).toBe(true);
  });

  it("a request while a follow-up waits joins it", async () => {
    const { timers, queue } = manualTimers();
    const t = gatedTask();
    const c = new RefreshCoalescer(t.task, timers);
    const first = c.request();
    void c.request();
    t.ends[0]();
    await first;
    let joined = false;
    const third = c.request().then(() => (joined = true));
    expect(t.runs()).toBe(1);
    queue[0].f();
    expect(t.runs()).toBe(2);
    t.ends[1]();
    await third;
    expect(joined).toBe(true);
  });

  it("cancel forgets the pending follow-up", async () => {
    const { timers, queue } = manualTimers();
    const t = gatedTask();
    const c = new RefreshCoalescer(t.task, timers);
    const first = c.request();
    const waiting = c.request();
    c.cancel();
    t.ends[0]();
    await first;
    await waiting;
    expect(queue).toEqual([]);
  });
});

describe("graphSignature", () => {
  const ref = (name: string, targetId: string): RefInfo => ({
    name,
    shortName: name,
    kind: "localBranch",
    targetId,
    isHead: false,
    upstream: null,
    ahead: null,
    behind: null,
  });
  const base = graphSignature("all", { rowCount: 3, laneCount: 1 }, [ref("refs/heads/main", "aa"), ref("refs/tags/v1", "bb")]);

  it("reads scope, row count and references in order", () => {
    expect(base).toBe("all:3:refs/heads/main@aa,refs/tags/v1@bb");
  });

  it.each([
    ["the scope", graphSignature("local", { rowCount: 3, laneCount: 1 }, [ref("refs/heads/main", "aa"), ref("refs/tags/v1", "bb")])],
    ["the row count", graphSignature("all", { rowCount: 4, laneCount: 1 }, [ref("refs/heads/main", "aa"), ref("refs/tags/v1", "bb")])],
    ["a target", graphSignature("all", { rowCount: 3, laneCount: 1 }, [ref("refs/heads/main", "ab"), ref("refs/tags/v1", "bb")])],
    ["a reference gone", graphSignature("all", { rowCount: 3, laneCount: 1 }, [ref("refs/heads/main", "aa")])],
  ])("changes with %s", (_what, other) => expect(other).not.toBe(base));

  it("ignores the lane count", () => {
    expect(graphSignature("all", { rowCount: 3, laneCount: 5 }, [ref("refs/heads/main", "aa"), ref("refs/tags/v1", "bb")])).toBe(base);
  });
});
