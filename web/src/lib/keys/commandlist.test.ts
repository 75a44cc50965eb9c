import { describe, expect, it } from "vitest";
import type { RefInfo } from "../ipc/types";
import type { PaletteCommand } from "../views/palette/palette";
import { CommandList, refCommands, type RefRuns } from "./commandlist";

const ref = (name: string, kind: RefInfo["kind"], targetId: string, isHead = false): RefInfo => ({
  name,
  shortName: name.replace(/^refs\/(heads|tags|remotes)\//, ""),
  kind,
  targetId,
  isHead,
  upstream: null,
  ahead: null,
  behind: null,
});
const cmd = (id: string, label: string, hint?: string): PaletteCommand => ({ id, label, category: "Git Operations", icon: "commit", hint, run: () => {} });

const ran: string[] = [];
const runs: RefRuns = { checkout: (name) => ran.push(`checkout ${name}`), jump: (id) => ran.push(`jump ${id}`) };
const shown = (list: readonly PaletteCommand[]) => list.map((c) => [c.id, c.label, c.category, c.icon, c.hint ?? null]);

const main = ref("refs/heads/main", "localBranch", "1111111111aaaa", true);
const topic = ref("refs/heads/topic", "localBranch", "2222222222bbbb");
const tag = ref("refs/tags/v1", "tag", "3333333333cccc");
const remote = ref("refs/remotes/origin/main", "remoteBranch", "1111111111aaaa");
const refsA = [main, topic, tag, remote];
const refsB = [main, { ...topic, targetId: "4444444444dddd" }, tag, remote];

describe("the references' commands", () => {
  it("a checkout for each local branch but HEAD's, a jump for each, in the references' order", () => {
    expect(shown(refCommands(refsA, runs))).toEqual([
      ["jump-refs/heads/main", "Jump to: main", "Branches & References", "branch", "11111111"],
      ["checkout-refs/heads/topic", "Checkout: topic", "Branches & References", "branch", null],
      ["jump-refs/heads/topic", "Jump to: topic", "Branches & References", "branch", "22222222"],
      ["jump-refs/tags/v1", "Jump to: v1", "Branches & References", "tag", "33333333"],
      ["jump-refs/remotes/origin/main", "Jump to: origin/main", "Branches & References", "branch", "11111111"],
    ]);
  });

  it("each runs on its own reference", () => {
    ran.length = 0;
    for (const c of refCommands(refsA, runs)) c.run();
    expect(ran).toEqual(["jump 1111111111aaaa", "checkout topic", "jump 2222222222bbbb", "jump 3333333333cccc", "jump 1111111111aaaa"]);
  });
});

type Step = { head: PaletteCommand[]; refs: readonly RefInfo[] | null; tail: PaletteCommand[]; kept: boolean; why: string };

describe("the list kept between openings", () => {
  const fetch = cmd("fetch", "Fetch");
  const bisect = cmd("bisect-toggle", "Git Bisect: Start binary search for bug…");
  const bisecting = cmd("bisect-toggle", "Git Bisect: Reset / abort session");
  const recent = cmd("open-/r/a", "Open repository: a", "/r/a");
  const steps: Step[] = [
    { head: [fetch, bisect], refs: refsA, tail: [recent], kept: false, why: "the first list" },
    {
      head: [cmd("fetch", "Fetch"), cmd("bisect-toggle", "Git Bisect: Start binary search for bug…")],
      refs: refsA,
      tail: [cmd("open-/r/a", "Open repository: a", "/r/a")],
      kept: true,
      why: "rebuilt at the next opening with nothing changed",
    },
    { head: [fetch, bisecting], refs: refsA, tail: [recent], kept: false, why: "a label changed" },
    { head: [fetch, bisecting], refs: refsB, tail: [recent], kept: false, why: "a reload brought new references" },
    { head: [fetch, bisecting], refs: refsB, tail: [recent], kept: true, why: "the same references again" },
    { head: [fetch, bisecting], refs: refsB, tail: [], kept: false, why: "a recent repository went" },
    { head: [fetch], refs: refsB, tail: [], kept: false, why: "a command is no longer offered" },
    { head: [fetch], refs: null, tail: [], kept: false, why: "the repository closed" },
    { head: [fetch], refs: null, tail: [], kept: true, why: "still none open" },
    { head: [fetch], refs: refsB, tail: [], kept: false, why: "opened again with the same references" },
    { head: [fetch], refs: [], tail: [], kept: false, why: "a repository with no references" },
  ];

  it("equals a list built afresh at every step, and is the same array only when nothing shown changed", () => {
    const list = new CommandList();
    let before: readonly PaletteCommand[] | null = null;
    for (const step of steps) {
      const now = list.list(step.head, step.refs, step.tail, runs);
      const fresh = [...step.head, ...(step.refs === null ? [] : refCommands(step.refs, runs)), ...step.tail];
      expect(shown(now), step.why).toEqual(shown(fresh));
      expect(now === before, step.why).toBe(step.kept);
      before = now;
    }
  });

  it("a reference that moved is jumped to where it is now", () => {
    const list = new CommandList();
    list.list([], refsA, [], runs);
    ran.length = 0;
    list
      .list([], refsB, [], runs)
      .find((c) => c.id === "jump-refs/heads/topic")!
      .run();
    expect(ran).toEqual(["jump 4444444444dddd"]);
  });
});
