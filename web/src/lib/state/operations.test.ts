import { describe, expect, it } from "vitest";
import type { RefInfo, RepoInfo } from "../ipc/types";
import {
  canPull,
  describeOperation,
  errorHasDetails,
  errorHeadline,
  errorOffersLockRemoval,
  errorOffersStash,
  errorOutlivesReload,
  operationEnded,
  fetchIntervalMs,
  isDivergedRefusal,
  nothingToPullText,
  operationBannerText,
  resumeDescription,
  keptCommitsNote,
  stopsOnConflict,
  pullTooltip,
  syncDescription,
  syncOutput,
} from "./operations";

describe("describeOperation", () => {
  it.each([
    ["checkout_branch", { name: "dev" }, "Checkout branch dev", "git checkout dev", "branch"],
    ["checkout_remote_branch", { name: "origin/dev" }, "Checkout remote branch origin/dev", "git checkout --track origin/dev", "branch"],
    ["create_branch", { name: "x" }, "Create branch x", "git branch x", "branch"],
    ["create_branch", { name: "x", target: "abc" }, "Create branch x", "git branch x abc", "branch"],
    ["delete_branch", { name: "x" }, "Delete branch x", "git branch -d x", "branch"],
    ["delete_branch", { name: "x", force: true }, "Delete branch x", "git branch -D x", "branch"],
    ["remove_stale_lock", {}, "Remove the stale lock", "rm .git/index.lock", "git"],
    ["rename_branch", { name: "a", newName: "b" }, "Rename branch a to b", "git branch -m a b", "branch"],
    ["push_branch", { name: "a", force: true }, "Force push branch a", "git push --force-with-lease a", "sync"],
    ["push_branch", { name: "a", force: false }, "Push branch a", "git push a", "sync"],
    ["push_tags", {}, "Push tags", "git push --tags", "sync"],
    ["push_tag", { name: "v1" }, "Push tag v1", "git push origin v1", "sync"],
    ["delete_remote_branch", { remote: "origin", name: "x" }, "Delete remote branch origin/x", "git push origin --delete x", "branch"],
    ["delete_remote_tag", { remote: "origin", name: "v1" }, "Delete tag v1 on origin", "git push origin --delete refs/tags/v1", "sync"],
    ["stash_save", { message: 'wip "1"' }, 'Stash: wip "1"', 'git stash push -u -m "wip \\"1\\""', "stash"],
    [
      "stash_save",
      { paths: ["a b.txt", "c"], includeUntracked: false, keepIndex: true },
      "Stash 2 files",
      'git stash push --keep-index -- "a b.txt" c',
      "stash",
    ],
    ["stash_save", { paths: ["c"] }, "Stash 1 file", "git stash push -u -- c", "stash"],
    ["stash_save", { paths: [""] }, "Stash changes", "git stash push -u", "stash"],
    ["create_tag", { name: "v1" }, "Create tag v1", "git tag v1", "branch"],
    ["delete_tag", { name: "v1" }, "Delete tag v1", "git tag -d v1", "branch"],
    [
      "add_submodule",
      { url: "https://h.example/lib.git", submodule: "vendor/lib" },
      "Add submodule vendor/lib",
      "git submodule add -- https://h.example/lib.git vendor/lib",
      "git",
    ],
    ["cherry_pick_many", { ids: [] }, "cherry pick many", "git cherry-pick-many", "git"],
  ])("%s %j", (command, args, title, text, category) => {
    expect(describeOperation(command, args)).toEqual({ title, command: text, category });
  });
});

const repo = (over: Partial<RepoInfo> = {}): RepoInfo => ({
  path: "/r",
  head: "main",
  isDetached: false,
  isEmpty: false,
  isMerging: false,
  mergeMessage: null,
  opInProgress: null,
  ...over,
});
const head = (over: Partial<RefInfo> = {}): RefInfo => ({
  name: "refs/heads/main",
  shortName: "main",
  kind: "localBranch",
  targetId: "a",
  isHead: true,
  upstream: "origin/main",
  ahead: 0,
  behind: 0,
  ...over,
});

describe("pulling", () => {
  it.each([
    [null, null, false],
    [repo(), head(), true],
    [repo(), head({ upstream: null }), false],
    [repo({ isDetached: true }), head(), false],
    [repo(), null, false],
  ])("can pull with %j and %j: %j", (r, h, can) => expect(canPull(r, h)).toBe(can));

  it.each([
    [repo({ isDetached: true, head: "abc1234" }), "Nothing to pull: HEAD is detached. Check out a branch first."],
    [repo({ head: "feat" }), 'Nothing to pull: "feat" has no upstream branch yet — push it to publish it and set the upstream.'],
  ])("the refusal for %j", (r, text) => expect(nothingToPullText(r)).toBe(text));

  it.each([
    ["ff-only", "fatal: Not possible to fast-forward, aborting.", true],
    ["ff-only", "hint: You have DIVERGENT branches", true],
    ["ff-only", "fatal: could not read from remote", false],
    ["rebase", "Not possible to fast-forward", false],
    ["merge", "diverged", false],
  ] as const)("%s refusal %j: %j", (mode, error, diverged) => expect(isDivergedRefusal(mode, error)).toBe(diverged));

  it.each([
    [repo({ isDetached: true }), head(), "Nothing to pull: HEAD is detached"],
    [repo({ head: "feat" }), head({ upstream: null }), '"feat" has no upstream branch — push to publish it first'],
    [repo(), head({ behind: 1 }), "1 incoming commit — Pull or click badge to inspect; ▾ for rebase/merge"],
    [repo(), head({ behind: 3 }), "3 incoming commits — Pull or click badge to inspect; ▾ for rebase/merge"],
    [repo(), head(), "Pull (fast-forward only) — right-click or use ▾ for rebase/merge"],
  ])("tooltip for %j %j", (r, h, text) => expect(pullTooltip(r, h)).toBe(text));
});

describe("sync entries", () => {
  it.each([
    ["fetch", "ff-only", true, "Fetch all remotes", "git fetch --all --prune"],
    ["pull", "ff-only", true, "Pull into main", "git pull --ff-only"],
    ["pull", "rebase", true, "Pull into main", "git pull --rebase"],
    ["pull", "merge", true, "Pull into main", "git pull --no-rebase"],
    ["push", "ff-only", true, "Push main", "git push"],
    ["push", "ff-only", false, "Push main", "git push -u origin main"],
  ] as const)("%s %s upstream %j", (op, mode, upstream, title, command) => {
    expect(syncDescription(op, mode, "main", upstream)).toEqual({ title, command, category: "sync" });
  });

  it.each([
    ["fetch", "", "Fetched all remotes"],
    ["pull", "  \n", "Already up to date"],
    ["push", "", "Pushed successfully"],
    ["push", "To /r.git\n   a..b  main -> main", "To /r.git\n   a..b  main -> main"],
  ] as const)("%s output %j", (op, result, text) => expect(syncOutput(op, result)).toBe(text));
});

describe("background fetch interval", () => {
  it.each([
    [null, 180_000],
    [{}, 180_000],
    [{ autoFetchIntervalMinutes: null }, 180_000],
    [{ autoFetchIntervalMinutes: 0 }, 60_000],
    [{ autoFetchIntervalMinutes: 10 }, 600_000],
  ])("%j → %i ms", (settings, ms) => expect(fetchIntervalMs(settings)).toBe(ms));
});

describe("operationEnded", () => {
  const info = (isMerging: boolean, opInProgress: string | null) => ({ isMerging, opInProgress });
  it.each<[string, ReturnType<typeof info>, ReturnType<typeof info>, boolean]>([
    ["a merge committed", info(true, "merge"), info(false, null), true],
    ["a rebase finished", info(false, "rebase"), info(false, null), true],
    ["still merging", info(true, "merge"), info(true, "merge"), false],
    ["a merge that just stopped", info(false, null), info(true, "merge"), false],
    ["nothing under way", info(false, null), info(false, null), false],
  ])("%s", (_n, before, after, ended) => expect(operationEnded(before, after)).toBe(ended));
});

describe("the error bar's reading", () => {
  it.each([
    ["one line", "one line", false, false],
    ["\n  first  \n\nlast\n", "last", true, false],
    [
      "Auto-merging a.txt\nCONFLICT (content): Merge conflict in a.txt\nAutomatic merge failed; fix conflicts and then commit the result.",
      "CONFLICT (content): Merge conflict in a.txt",
      true,
      false,
    ],
    ["Cloning into 'x'...\nfatal: repository '/nowhere' does not exist", "fatal: repository '/nowhere' does not exist", true, false],
    [
      "To /r.git\n ! [rejected] main -> main (fetch first)\nerror: failed to push some refs to '/r.git'\nhint: Updates were rejected",
      "error: failed to push some refs to '/r.git'",
      true,
      false,
    ],
    ["error: could not apply 1a2b\nfatal: the real cause", "fatal: the real cause", true, false],
    ["git range-diff failed: fatal: bad revision 'x'\nmore", "git range-diff failed: fatal: bad revision 'x'", true, false],
    [
      "git range-diff failed: usage: git range-diff [<options>] <old-base>..<old-tip> <new-base>..<new-tip>\n\n    --creation-factor <n>",
      "git range-diff failed: usage: git range-diff [<options>] <old-base>..<old-tip> <new-base>..<new-tip>",
      true,
      false,
    ],
    [
      "error: Your local changes would be overwritten.\nPlease commit your changes or stash them before you switch branches.",
      "error: Your local changes would be overwritten.",
      true,
      true,
    ],
    ["cannot pull with rebase: You have Unstaged Changes.", "cannot pull with rebase: You have Unstaged Changes.", false, true],
  ])("%j", (error, headline, details, stash) => {
    expect([errorHeadline(error), errorHasDetails(error), errorOffersStash(error)]).toEqual([headline, details, stash]);
  });
});

describe("the offer to remove a stale index lock", () => {
  it.each([
    ["the index is locked: /r/.git/index.lock was left behind by a git program that stopped (none is running in this repository); nothing was changed", true],
    ["the index is locked: another git program is working in this repository (or one that crashed left /r/.git/index.lock behind); nothing was changed", false],
    ["fatal: Unable to create '/r/.git/index.lock': File exists.", false],
  ])("%j", (error, offered) => {
    expect(errorOffersLockRemoval(error)).toBe(offered);
  });
});

describe("operations in progress", () => {
  it.each([
    ["merge", "Merge in progress — resolve any conflicts in Changes, then commit."],
    ["rebase", "rebase paused — resolve any conflicts in Changes and stage the files (or, at an edit stop, amend the commit), then Continue."],
    ["cherry-pick", "cherry-pick paused — resolve any conflicts in Changes and stage the files, then Continue."],
  ])("banner of %s", (op, text) => expect(operationBannerText(op)).toBe(text));

  it.each([
    ["continue", "rebase", { title: "Continue rebase", command: "git rebase --continue", category: "merge" }],
    ["abort", "merge", { title: "Abort merge", command: "git merge --abort", category: "merge" }],
    ["abort", null, { title: "Abort operation", command: "git operation --abort", category: "merge" }],
    ["skip", "revert", { title: "Skip a commit of revert", command: "git revert --skip", category: "merge" }],
    ["skip", "cherry-pick", { title: "Skip a commit of cherry-pick", command: "git cherry-pick --skip", category: "merge" }],
  ] as const)("%s of %s", (action, op, d) => expect(resumeDescription(action, op)).toEqual(d));
});

describe("a failure that stops on a conflict", () => {
  it.each([
    ["Auto-merging f\nCONFLICT (content): Merge conflict in f\nAutomatic merge failed; fix conflicts and then commit the result.", true],
    ["error: could not apply ec76f4d... 2\nhint: After resolving the conflicts, mark them with", true],
    ["error: could not revert 02e7753... two", true],
    ["Rebasing (1/1)\nerror: could not apply d27ecd6... 3\nhint: Resolve all conflicts manually, mark them as resolved with", true],
    ["CONFLICT (modify/delete): f deleted in HEAD and modified in x.", true],
    ["rejected: non-fast-forward", false],
    ["fatal: Unable to create '.git/index.lock': File exists.", false],
    ["error: Your local changes to the following files would be overwritten by merge:\n\tf\nPlease commit your changes or stash them before you merge.", false],
  ])("%j", (text, want) => expect(stopsOnConflict(text)).toBe(want));
});

describe("commits kept beside a rebase", () => {
  it.each([
    ["Successfully rebased and updated refs/heads/main.\n", ""],
    [
      "Kept 1 commit made outside the rebase (on the rebase's HEAD) on the branch main-kept-1\nSuccessfully rebased",
      "Kept 1 commit made outside the rebase (on the rebase's HEAD) on the branch main-kept-1",
    ],
    [
      "Kept 2 commits made outside the rebase (on the rebase's HEAD) on the branch main-kept-2\nKept 1 commit made outside the rebase (on main) on the branch main-kept-3\n",
      "Kept 2 commits made outside the rebase (on the rebase's HEAD) on the branch main-kept-2\nKept 1 commit made outside the rebase (on main) on the branch main-kept-3",
    ],
    [
      "Kept a commit made on HEAD while git ran (1234abcd) on the branch main-kept-1\nSuccessfully rebased and updated refs/heads/main.\n",
      "Kept a commit made on HEAD while git ran (1234abcd) on the branch main-kept-1",
    ],
    ["Kept a commit\n", ""],
  ])("%j", (answer, note) => expect(keptCommitsNote(answer)).toBe(note));
});

describe("an error after a reload the user asked for", () => {
  const conflict = "CONFLICT (content): Merge conflict in f\nAutomatic merge failed; fix conflicts and then commit the result.";
  it.each([
    ["a conflict stop with its file still conflicted", conflict, 1, true],
    ["a conflict stop once its file is resolved", conflict, 0, false],
    ["a locked index", "fatal: Unable to create '.git/index.lock': File exists.", 0, false],
    ["a checkout refused over a conflict", "1 conflict prevents checkout", 1, false],
  ])("%s", (_n, text, conflicted, kept) => expect(errorOutlivesReload(text, conflicted)).toBe(kept));
});
