import { describe, expect, it } from "vitest";
import type { IdentityInfo } from "../../ipc/types";
import {
  applyChip,
  canCommit,
  chipActive,
  counterLevel,
  draftKey,
  draftValue,
  finalMessage,
  isUntouched,
  splitMessage,
  stripComments,
  submitLabel,
  type CommitState,
} from "./message";

describe("drafts", () => {
  it("the key is the prefix and the path exactly as given", () => {
    expect(draftKey("/home/u/repo/")).toBe("commitDraft:/home/u/repo/");
  });

  it.each<[string | null, string, string]>([
    [null, "", ""],
    ["only a subject", "only a subject", ""],
    ["subject\n\n\nbody\n\nmore", "subject", "body\n\nmore"],
    ["subject\nbody", "subject", "body"],
  ])("split %j", (text, subject, body) => expect(splitMessage(text)).toEqual({ subject, body }));

  it.each<[string, string, string | null]>([
    ["subject", "  \n ", "subject"],
    ["subject ", "body ", "subject \n\nbody "],
    ["", "", null],
    ["  ", " ", null],
  ])("store %j %j", (subject, body, value) => expect(draftValue(subject, body)).toBe(value));
});

describe("a merge's message once the merge is gone", () => {
  const filled = { subject: "Merge branch 'x'", body: "" };
  it.each([
    ["as filled", { subject: "Merge branch 'x'", body: "" }, true],
    ["with a blank typed at the end", { subject: "Merge branch 'x' ", body: "\n" }, true],
    ["with the subject edited", { subject: "Merge x for the release", body: "" }, false],
    ["with a body added", { subject: "Merge branch 'x'", body: "because" }, false],
  ])("%s: emptied %s", (_, now, want) => expect(isUntouched(filled, now)).toBe(want));
});

describe("type chips", () => {
  it.each<[string, string, boolean, string]>([
    ["fix(auth)!: token refresh", "fix", true, "token refresh"],
    ["fix(auth)!: token refresh", "feat", false, "feat: token refresh"],
    ["fix: x", "fix", true, "x"],
    ["testing stuff", "test", true, "ing stuff"],
    ["feature!: x", "feat", true, "ure!: x"],
    ["", "docs", false, "docs: "],
    ["plain words", "perf", false, "perf: plain words"],
    ["wip!: half", "chore", false, "chore: half"],
  ])("%j with %s", (subject, type, active, after) => {
    expect(chipActive(subject, type)).toBe(active);
    expect(applyChip(subject, type)).toBe(after);
  });

  it.each<[number, string]>([
    [50, ""],
    [51, "warn"],
    [72, "warn"],
    [73, "danger"],
  ])("counter at %i", (n, level) => {
    expect(counterLevel("x".repeat(n))).toBe(level);
  });
});

describe("committing", () => {
  const id = (source: IdentityInfo["source"], email: string | null = "a@b.c"): IdentityInfo => ({
    name: "Ann",
    email,
    source,
    globalName: null,
    globalEmail: null,
  });
  const base: CommitState = { subject: "x", committing: false, identity: id("global"), stagedCount: 1, amend: false, merging: false };

  it.each<[string, Partial<CommitState>, boolean, string]>([
    ["one staged file", {}, true, "Commit 1 file"],
    ["nothing staged", { stagedCount: 0 }, false, "Commit 0 files"],
    ["nothing staged, amending", { stagedCount: 0, amend: true }, true, "Amend commit"],
    ["nothing staged, merging", { stagedCount: 0, merging: true, amend: true }, true, "Commit merge"],
    ["blank subject", { subject: "  " }, false, "Commit 1 file"],
    ["no identity", { identity: id("none") }, false, "Commit 1 file"],
    ["running", { committing: true }, false, "Committing…"],
    ["two files", { stagedCount: 2 }, true, "Commit 2 files"],
    ["merging with a conflict left", { stagedCount: 1, merging: true, conflicted: 1 }, false, "Commit merge"],
    ["a conflict outside a merge", { conflicted: 2 }, false, "Commit 1 file"],
  ])("%s", (_n, change, can, label) => {
    const s = { ...base, ...change };
    expect(canCommit(s)).toBe(can);
    expect(submitLabel(s)).toBe(label);
  });

  it.each<[string, string, boolean, IdentityInfo | null, string]>([
    [" subject ", " body \n", false, null, "subject\n\nbody"],
    ["s", "  ", false, null, "s"],
    ["s", "", true, id("local"), "s\n\nSigned-off-by: Ann <a@b.c>"],
    ["s", "b", true, id("local"), "s\n\nb\n\nSigned-off-by: Ann <a@b.c>"],
    ["s", "b\n\nSigned-off-by: Ann <a@b.c>", true, id("local"), "s\n\nb\n\nSigned-off-by: Ann <a@b.c>"],
    ["s", "b", true, id("local", null), "s\n\nb"],
  ])("message %j %j sign-off=%s", (subject, body, signOff, identity, message) => {
    expect(finalMessage(subject, body, signOff, identity)).toBe(message);
  });
});

describe("stripComments", () => {
  it.each<[string, string, string]>([
    ["git's merge message with its conflict list", "Merge branch 'topic'\n\n# Conflicts:\n#\ta.txt\n", "Merge branch 'topic'"],
    ["comment lines between paragraphs", "s\n\n# note\nbody  \n\n\n\nmore\n", "s\n\nbody\n\nmore"],
    ["a hash that is not first on its line stays", "s\n\nfixes #12\n  # indented\n", "s\n\nfixes #12\n  # indented"],
    ["only comments", "# a\n# b\n", ""],
    ["blank lines at the start", "\n\n s\n", " s"],
  ])("%s", (_n, text, out) => expect(stripComments(text)).toBe(out));
});
