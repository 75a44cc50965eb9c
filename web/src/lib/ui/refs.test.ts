import { describe, expect, it } from "vitest";
import { foldTrackedRemotes, refBadgeTitle, type RefLike } from "./refs";

const local = (short: string, upstream: string | null = null, ahead: number | null = null, behind: number | null = null): RefLike => ({
  name: `refs/heads/${short}`,
  shortName: short,
  kind: "localBranch",
  upstream,
  ahead,
  behind,
});
const remote = (short: string): RefLike => ({
  name: `refs/remotes/${short}`,
  shortName: short,
  kind: "remoteBranch",
  upstream: null,
  ahead: null,
  behind: null,
});
const tag = (short: string): RefLike => ({ name: `refs/tags/${short}`, shortName: short, kind: "tag", upstream: null, ahead: null, behind: null });

describe("foldTrackedRemotes", () => {
  it.each<[string, RefLike[], [string, boolean][]]>([
    [
      "folds the tracked remote into its local branch",
      [local("main", "origin/main", 0, 0), remote("origin/main"), tag("v1")],
      [
        ["refs/heads/main", true],
        ["refs/tags/v1", false],
      ],
    ],
    [
      "keeps a remote tracked from elsewhere",
      [local("main", "origin/main", 2, 0), remote("origin/dev")],
      [
        ["refs/heads/main", false],
        ["refs/remotes/origin/dev", false],
      ],
    ],
    [
      "keeps remotes no branch tracks, in order",
      [remote("origin/x"), local("x"), remote("up/x")],
      [
        ["refs/remotes/origin/x", false],
        ["refs/heads/x", false],
        ["refs/remotes/up/x", false],
      ],
    ],
    [
      "folds one remote under two local branches",
      [local("a", "origin/a"), local("b", "origin/a"), remote("origin/a")],
      [
        ["refs/heads/a", true],
        ["refs/heads/b", true],
      ],
    ],
    ["empty", [], []],
  ])("%s", (_, refs, expected) => {
    expect(foldTrackedRemotes(refs).map((k) => [k.ref.name, k.inSync])).toEqual(expected);
  });
});

describe("refBadgeTitle", () => {
  it.each<[string, RefLike, boolean, string]>([
    ["in sync", local("main", "origin/main", 0, 0), true, "main — tracks origin/main, in sync"],
    ["ahead", local("main", "origin/main", 2, 0), false, "main — tracks origin/main, 2 ahead"],
    ["behind", local("main", "origin/main", 0, 3), false, "main — tracks origin/main, 3 behind"],
    ["diverged", local("main", "origin/main", 2, 3), false, "main — tracks origin/main, 2 ahead, 3 behind"],
    ["upstream elsewhere, even", local("main", "origin/main", 0, 0), false, "main — tracks origin/main"],
    ["no upstream", local("topic"), false, "refs/heads/topic"],
    ["remote branch", remote("origin/x"), false, "refs/remotes/origin/x"],
    ["tag", tag("v1"), false, "refs/tags/v1"],
  ])("%s", (_, ref, inSync, title) => {
    expect(refBadgeTitle({ ref, inSync })).toBe(title);
  });
});
