import { describe, expect, it } from "vitest";
import type { PullRequestInfo, RefInfo, RepoInfo } from "../ipc/types";
import { currentBranchFor, defaultTargetOf, listAfterRead, suggestedBranchName, withCreated } from "./pullrequests";

describe("what the repository offers the dialog", () => {
  const repo = (head: string, isDetached = false): RepoInfo => ({
    path: "/r",
    head,
    isDetached,
    isEmpty: false,
    isMerging: false,
    mergeMessage: null,
    opInProgress: null,
  });
  const ref = (shortName: string): RefInfo => ({
    name: `refs/heads/${shortName}`,
    shortName,
    kind: "localBranch",
    targetId: "a",
    isHead: true,
    upstream: null,
    ahead: null,
    behind: null,
  });

  it.each<[string | undefined, RepoInfo | null, RefInfo | null, string]>([
    ["topic", repo("main"), ref("main"), "topic"],
    [undefined, repo("main"), ref("main"), "main"],
    ["", repo("main"), ref("main"), "main"],
    [undefined, repo("abc1234", true), null, ""],
    ["topic", repo("abc1234", true), null, "topic"],
    // An unborn branch has no reference yet, but it is the head.
    [undefined, repo("main"), null, "main"],
    [undefined, null, null, ""],
  ])("preset %j with head %j gives %j", (preset, r, head, current) => expect(currentBranchFor(preset, r, head)).toBe(current));

  it.each<[string | null | undefined, string]>([
    ["origin/main", "main"],
    ["origin/release/2.0", "2.0"],
    ["upstream/develop", "develop"],
    ["origin/", "main"],
    [null, "main"],
    [undefined, "main"],
  ])("upstream %j proposes %j", (upstream, target) => expect(defaultTargetOf(upstream)).toBe(target));
});

describe("a created pull request in the list", () => {
  const pr = (number: number, title = `#${number}`): PullRequestInfo => ({
    number,
    title,
    author: "a",
    sourceBranch: "s",
    targetBranch: "t",
    url: "",
    isDraft: false,
    updatedAt: "",
  });
  it.each<[number[], number, number[]]>([
    [[], 7, [7]],
    [[5, 3], 7, [7, 5, 3]],
    [[5, 7, 3], 7, [7, 5, 3]],
    [[7], 7, [7]],
  ])("%j with %i becomes %j", (before, created, after) => {
    const list = withCreated(
      before.map((n) => pr(n)),
      pr(created, "new"),
    );
    expect(list.map((p) => p.number)).toEqual(after);
    expect(list[0].title).toBe("new");
  });

  // A list read that started before a creation and answers after it must not drop it.
  it.each<[number[], number[], number[]]>([
    [[5, 3], [], [5, 3]],
    [[5, 3], [7], [7, 5, 3]],
    [[7, 5, 3], [7], [7, 5, 3]],
    [
      [5, 3],
      [7, 8],
      [8, 7, 5, 3],
    ],
    [[], [7], [7]],
  ])("a list read as %j while %j were created becomes %j", (read, created, after) => {
    expect(
      listAfterRead(
        read.map((n) => pr(n)),
        created.map((n) => pr(n, "new")),
      ).map((p) => p.number),
    ).toEqual(after);
  });
});

describe("branch names", () => {
  it.each<[number, string, string]>([
    [42, "feature/login page", "pr/42-feature_login_page"],
    [3, "fix-1.2_x", "pr/3-fix-1.2_x"],
    [5, "ünïcode", "pr/5-_n_code"],
    [6, "", "pr/6-"],
    [8, "main", "pr/8-main"],
  ])("the list proposes for #%i from %j: %j", (n, source, want) => expect(suggestedBranchName(n, source)).toBe(want));
});
