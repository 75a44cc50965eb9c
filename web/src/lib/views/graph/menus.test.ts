import { describe, expect, it } from "vitest";
import type { RefInfo } from "../../ipc/types";
import { dropBranch, fastForwardable, mergeSource } from "./menus";

const ref = (shortName: string, kind: RefInfo["kind"], extra: Partial<RefInfo> = {}): RefInfo => ({
  name: `${kind === "tag" ? "refs/tags/" : kind === "remoteBranch" ? "refs/remotes/" : "refs/heads/"}${shortName}`,
  shortName,
  kind,
  targetId: "c",
  isHead: false,
  upstream: null,
  ahead: null,
  behind: null,
  ...extra,
});

describe("mergeSource", () => {
  it.each([
    { refs: [], want: null },
    { refs: [ref("v1", "tag"), ref("origin/x", "remoteBranch"), ref("x", "localBranch")], want: "x" },
    { refs: [ref("v1", "tag"), ref("origin/x", "remoteBranch")], want: "origin/x" },
    { refs: [ref("v1", "tag")], want: "v1" },
    { refs: [ref("main", "localBranch", { isHead: true }), ref("v1", "tag")], want: "v1" },
    { refs: [ref("main", "localBranch", { isHead: true })], want: null },
  ])("$want", ({ refs, want }) => {
    expect(mergeSource(refs)?.shortName ?? null).toBe(want);
  });
});

describe("fastForwardable", () => {
  it.each([
    { r: ref("b", "localBranch", { upstream: "origin/b", behind: 2, ahead: 0 }), want: true },
    { r: ref("b", "localBranch", { upstream: "origin/b", behind: 2, ahead: 1 }), want: false },
    { r: ref("b", "localBranch", { upstream: "origin/b", behind: 0, ahead: 0 }), want: false },
    { r: ref("b", "localBranch", { upstream: null, behind: 2, ahead: 0 }), want: false },
    { r: ref("b", "localBranch", { upstream: "origin/b", behind: 2, ahead: 0, isHead: true }), want: false },
    { r: ref("origin/b", "remoteBranch", { upstream: "x", behind: 2, ahead: 0 }), want: false },
  ])("$r.shortName behind $r.behind ahead $r.ahead head $r.isHead: $want", ({ r, want }) => {
    expect(fastForwardable([r]).length === 1).toBe(want);
  });
});

describe("dropBranch", () => {
  it.each([
    { refs: [ref("v1", "tag")], want: null },
    { refs: [ref("v1", "tag"), ref("origin/x", "remoteBranch"), ref("x", "localBranch")], want: "origin/x" },
    { refs: [ref("x", "localBranch"), ref("origin/x", "remoteBranch")], want: "x" },
  ])("$want", ({ refs, want }) => {
    expect(dropBranch(refs)?.shortName ?? null).toBe(want);
  });
});
