import { describe, expect, it } from "vitest";
import type { SubmoduleInfo, WorktreeInfo } from "../../ipc/types";
import { matchingStashes, matchingSubmodules, matchingWorktrees, remoteAccountLabel, submoduleTitle, worktreeTitle } from "./sidebar";

describe("a remote's account in the Identity section", () => {
  it.each([
    ["https", "git.example.com", "ada", "ada @ git.example.com", false],
    ["http", "git.example.com", null, "git.example.com · no account", true],
    ["ssh", "git.example.com", null, "SSH · git.example.com", false],
    ["file", null, null, "file", false],
  ])("%s on %s as %s reads %j", (scheme, host, authUsername, text, warn) => {
    expect(remoteAccountLabel({ scheme, host, authUsername })).toEqual({ text, warn });
  });
});

const wt = (path: string, branch: string | null, extra: Partial<WorktreeInfo> = {}): WorktreeInfo => ({
  name: path,
  path,
  branch,
  headId: null,
  isDetached: branch === null,
  isMain: false,
  isCurrent: false,
  isLocked: false,
  lockReason: null,
  isPrunable: false,
  ...extra,
});

describe("the lower sections follow the filter", () => {
  const stashes = [
    { index: 0, message: "WIP on main: fix", id: "abc123" },
    { index: 1, message: "other", id: "def456" },
  ];
  it.each([
    ["", [0, 1]],
    ["FIX", [0]],
    ["stash@{1}", [1]],
    ["def4", [1]],
    ["  wip ", [0]],
    ["none", []],
  ])("stashes by %j", (filter, want) => {
    expect(matchingStashes(stashes, filter).map((s) => s.index)).toEqual(want);
  });

  const trees = [wt("/work/repo", "main", { isMain: true }), wt("/work/linked-ui", "feature/ui"), wt("/elsewhere/detached", null)];
  it.each([
    ["", 3],
    ["LINKED", 1],
    ["/work", 2],
    ["feature", 1],
    ["zzz", 0],
  ])("worktrees by %j", (filter, want) => {
    expect(matchingWorktrees(trees, filter)).toHaveLength(want);
  });

  const subs: SubmoduleInfo[] = [{ name: "libfoo", path: "vendor/foo", url: null, headId: null, workdirId: null, status: "clean" }];
  it.each([
    ["foo", 1],
    ["VENDOR", 1],
    ["bar", 0],
  ])("submodules by %j", (filter, want) => {
    expect(matchingSubmodules(subs, filter)).toHaveLength(want);
  });
});

describe("lower rows' tooltips", () => {
  it.each([
    [wt("/w/a", "main"), "/w/a (main)"],
    [wt("/w/a", null, { isLocked: true }), "/w/a\nLocked"],
    [wt("/w/a", "x", { isLocked: true, lockReason: "on usb" }), "/w/a (x)\nLocked: on usb"],
  ])("worktree %#", (w, want) => expect(worktreeTitle(w)).toBe(want));
  it.each([
    [{ name: "n", path: "p", url: null, headId: null, workdirId: null, status: "uninitialized" } as SubmoduleInfo, "p (uninitialized)"],
    [
      { name: "n", path: "p", url: "https://h/x.git", headId: "0123456789ab", workdirId: null, status: "clean" } as SubmoduleInfo,
      "p (clean)\nCommit: 01234567\nURL: https://h/x.git",
    ],
  ])("submodule %#", (s, want) => expect(submoduleTitle(s)).toBe(want));
});
