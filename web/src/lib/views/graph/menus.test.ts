import { describe, expect, it } from "vitest";
import type { RefInfo } from "../../ipc/types";
import { copyText, dropBranch, fastForwardable, mergeSource } from "./menus";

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

describe("copyText", () => {
  const row = { id: "0123456789abcdef0123456789abcdef01234567", summary: "Fix the thing", time: 1700000000 };
  it.each([
    { what: "full", want: "0123456789abcdef0123456789abcdef01234567" },
    { what: "short", want: "01234567" },
    { what: "summary", want: "Fix the thing" },
    // The date is the commit's day in UTC, whatever the machine's zone.
    { what: "reference", want: "01234567 (Fix the thing, 2023-11-14)" },
    { what: "message", want: null },
    { what: "patch", want: null },
  ] as const)("$what", ({ what, want }) => {
    expect(copyText(what, row)).toBe(want);
  });
});
