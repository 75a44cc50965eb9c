import { describe, expect, it } from "vitest";
import type { PullRequestCheck, PullRequestDetails, PullRequestInfo } from "../../ipc/types";
import {
  checkIcon,
  checkSummary,
  checkWord,
  effectiveMethod,
  filesHeight,
  isConflicted,
  mergeBadge,
  mergeDefaults,
  mergeMethods,
  mergeTexts,
  panelProvider,
  resolveOutcome,
  reviewSummary,
  stateBadge,
} from "./pullrequest";

const entry: PullRequestInfo = {
  number: 7,
  title: "Add login",
  author: "ann",
  sourceBranch: "feature/login",
  targetBranch: "main",
  url: "https://github.com/o/r/pull/7",
  isDraft: false,
  updatedAt: "2026-01-02T03:04:05Z",
};

function details(over: Partial<PullRequestDetails> = {}): PullRequestDetails {
  return {
    number: 7,
    title: "Add login",
    body: "",
    author: "ann",
    authorAvatar: null,
    state: "open",
    isDraft: false,
    sourceBranch: "feature/login",
    targetBranch: "main",
    headSha: "h",
    baseSha: "b",
    mergeable: null,
    mergeableState: null,
    reviews: [],
    checks: [],
    reviewsError: null,
    checksError: null,
    additions: 0,
    deletions: 0,
    changedFiles: 0,
    url: entry.url,
    updatedAt: entry.updatedAt,
    createdAt: entry.updatedAt,
    ...over,
  };
}

const check = (status: string, conclusion: string | null, name = "ci"): PullRequestCheck => ({ name, status, conclusion });

describe("state and merge badges", () => {
  it.each<[string, PullRequestDetails | null, boolean, string, string[]]>([
    ["before the details", null, false, "OPEN", ["state-open"]],
    ["a draft entry before the details", null, true, "Draft", ["state-open", "draft"]],
    ["merged", details({ state: "merged" }), false, "MERGED", ["state-merged"]],
    ["a closed draft reads Draft", details({ state: "closed", isDraft: true }), false, "Draft", ["state-closed", "draft"]],
    ["the details' draft flag wins over the entry's", details({ isDraft: false }), true, "OPEN", ["state-open"]],
  ])("%s", (_name, d, entryDraft, label, classes) => {
    expect(stateBadge(d, { ...entry, isDraft: entryDraft })).toEqual({ label, classes });
  });

  it.each<[string, Partial<PullRequestDetails>, boolean, string | null]>([
    ["not mergeable", { mergeable: false }, true, "conflicted"],
    ["dirty although mergeable", { mergeable: true, mergeableState: "dirty" }, true, "conflicted"],
    ["mergeable", { mergeable: true, mergeableState: "clean" }, false, "mergeable"],
    ["undecided and not dirty", { mergeable: null, mergeableState: "unknown" }, false, null],
    ["undecided and dirty", { mergeable: null, mergeableState: "dirty" }, true, "conflicted"],
  ])("%s", (_name, over, conflicted, badge) => {
    expect(isConflicted(details(over))).toBe(conflicted);
    expect(mergeBadge(details(over))).toBe(badge);
  });

  it("no details: neither conflicted nor badged", () => {
    expect(isConflicted(null)).toBe(false);
    expect(mergeBadge(null)).toBeNull();
  });
});

describe("checks", () => {
  it("counts failed outcomes, runs that have not completed and successes", () => {
    const checks = [
      check("completed", "success"),
      check("completed", "failure"),
      check("completed", "timed_out"),
      check("completed", "action_required"),
      check("in_progress", null),
      check("queued", null),
      check("completed", "neutral"),
      check("completed", "skipped"),
    ];
    expect(checkSummary(checks)).toEqual({ failed: 3, running: 2, passed: 1 });
  });

  it.each<[PullRequestCheck, string, string]>([
    [check("completed", "success"), "✓", "Success"],
    [check("completed", "failure"), "✕", "Failure"],
    [check("completed", "timed_out"), "○", "Timed_out"],
    [check("completed", "action_required"), "○", "Action_required"],
    [check("in_progress", null), "●", "In_progress"],
    [check("completed", null), "○", "Completed"],
    [check("completed", ""), "○", "Completed"],
  ])("%o shows %s %s", (c, glyph, word) => {
    expect(checkIcon(c).glyph).toBe(glyph);
    expect(checkWord(c)).toBe(word);
  });
});

describe("reviews", () => {
  it("names approvers and change requesters; other states count for neither", () => {
    const summary = reviewSummary([
      { user: "ann", state: "APPROVED" },
      { user: "bob", state: "COMMENTED" },
      { user: "cy", state: "CHANGES_REQUESTED" },
      { user: "dee", state: "APPROVED" },
      { user: "eve", state: "DISMISSED" },
    ]);
    expect(summary).toEqual({ approvedBy: ["ann", "dee"], changesRequestedBy: ["cy"] });
    expect(reviewSummary([{ user: "bob", state: "COMMENTED" }])).toEqual({ approvedBy: [], changesRequestedBy: [] });
  });
});

describe("merge dialog", () => {
  it("GitLab offers no rebase, and a rebase chosen earlier becomes a merge commit", () => {
    expect(mergeMethods("gitlab").map((m) => m.method)).toEqual(["merge", "squash"]);
    expect(mergeMethods("github").map((m) => m.method)).toEqual(["merge", "squash", "rebase"]);
    expect(mergeMethods(null).map((m) => m.method)).toEqual(["merge", "squash", "rebase"]);
    expect(effectiveMethod("rebase", "gitlab")).toBe("merge");
    expect(effectiveMethod("squash", "gitlab")).toBe("squash");
    expect(effectiveMethod("rebase", "github")).toBe("rebase");
  });

  it("prefills the title with the number and the message with the body's first 300 characters", () => {
    const body = "x".repeat(299) + "yz";
    expect(mergeDefaults(details({ body }))).toEqual({ title: "Add login (#7)", message: "x".repeat(299) + "y" });
    expect(mergeDefaults(details({ body: "" })).message).toBe("");
  });

  it.each<[string, string, object]>([
    ["  T  ", "  M \n", { commitTitle: "T", commitMessage: "M" }],
    ["   ", "M", { commitMessage: "M" }],
    ["T", "\n\t", { commitTitle: "T" }],
    ["", "", {}],
  ])("title %j and message %j are sent as %o", (title, message, want) => {
    expect(mergeTexts(title, message)).toEqual(want);
  });
});

describe("provider", () => {
  const hosts = [{ host: "code.corp.example", provider: "gitlab" }];
  it.each<[string, "github" | "gitlab" | null | undefined, string, "github" | "gitlab" | null]>([
    ["the App's detection wins", "github", "https://gitlab.com/g/p/-/merge_requests/1", "github"],
    ["the App's null holds too", null, "https://gitlab.com/g/p/-/merge_requests/1", null],
    ["else the web address's host", undefined, "https://gitlab.com/g/p/-/merge_requests/1", "gitlab"],
    ["a custom host", undefined, "https://code.corp.example/g/p/-/merge_requests/1", "gitlab"],
    ["an unknown host", undefined, "https://example.org/x", null],
  ])("%s", (_name, given, url, want) => expect(panelProvider(given, url, hosts)).toBe(want));
});

describe("local conflict resolution", () => {
  it.each<[boolean, string | null, string, string]>([
    [true, null, "conflicts", "Switched to branch. Please resolve conflicts in the Conflict resolver."],
    // A failed first attempt followed by a conflicting second one is still judged by the merge state.
    [true, "CONFLICT (content)", "conflicts", "Switched to branch. Please resolve conflicts in the Conflict resolver."],
    [false, "not something we can merge", "failed", "Merge failed without entering conflict resolution: not something we can merge"],
    [false, null, "clean", "Merged with main cleanly. No conflicts detected."],
  ])("merging %s with error %j ends %s", (merging, error, kind, text) => {
    const out = resolveOutcome(merging, error, "main");
    expect(out.kind).toBe(kind);
    expect("notice" in out ? out.notice : out.error).toBe(text);
  });
});

it("the files area keeps between 60 and 450 px", () => {
  expect([filesHeight(140, -200), filesHeight(140, 50), filesHeight(140, 400)]).toEqual([60, 190, 450]);
});
