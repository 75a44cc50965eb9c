import { describe, expect, it } from "vitest";
import {
  applyPatchLog,
  bisectCommand,
  commitPatchSave,
  comparisonPatchSave,
  lockPromptMessage,
  patchSavePath,
  removeQuestion,
  stashDoneText,
  stashLog,
  submoduleUpdateLog,
  workdirPatchSave,
} from "./repoactions";

describe("stash texts", () => {
  it.each([
    ["stash_apply", 0, "Stash apply stash@{0}", "git stash apply stash@{0}", "stash@{0} applied successfully"],
    ["stash_pop", 2, "Stash pop stash@{2}", "git stash pop stash@{2}", "stash@{2} popped successfully"],
    ["stash_drop", 1, "Stash drop stash@{1}", "git stash drop stash@{1}", "stash@{1} dropped successfully"],
  ] as const)("%s %i", (command, index, title, text, done) => {
    expect(stashLog(command, index)).toEqual({ title, command: text, category: "stash" });
    expect(stashDoneText(command, index, null)).toBe(done);
    expect(stashDoneText(command, index, "git said")).toBe("git said");
  });
});

describe("patch and worktree texts", () => {
  it.each([
    ["/home/u/repo", "a.patch", "/home/u/repo/a.patch"],
    ["/home/u/repo/", "a.patch", "/home/u/repo/a.patch"],
    ["C:\\work\\repo", "a.patch", "C:\\work\\repo\\a.patch"],
  ])("the save dialog starts in %s", (repo, name, want) => expect(patchSavePath(repo, name)).toBe(want));

  it("names the saved patches", () => {
    expect(commitPatchSave("0123456789abcdef")).toEqual({ title: "Export Commit Patch", name: "01234567.patch" });
    expect(comparisonPatchSave("aaaaaaaaaa", "bbbbbbbbbb")).toEqual({ title: "Export Comparison Patch", name: "diff-aaaaaaa..bbbbbbb.patch" });
    expect(workdirPatchSave(true)).toEqual({ title: "Export Staged Patch", name: "staged.patch" });
    expect(workdirPatchSave(false)).toEqual({ title: "Export Working Tree Patch", name: "workdir.patch" });
  });

  it.each([
    [false, "git apply fix.patch"],
    [true, "git apply --3way fix.patch"],
  ])("apply log with three-way %j", (threeWay, command) => {
    expect(applyPatchLog("fix.patch", threeWay)).toEqual({ title: "Apply patch: fix.patch", command, category: "git" });
  });

  it("asks with the worktree's folder name", () => {
    expect(lockPromptMessage("/r/wt-one")).toBe('Enter lock reason for "wt-one" (optional):');
    expect(removeQuestion("/r/wt-one")).toBe('Are you sure you want to remove worktree "wt-one"?\nPath: /r/wt-one');
  });

  it.each([
    [null, "Update all submodules", "git submodule update --init --recursive"],
    ["libs/x", "Update submodule libs/x", "git submodule update --init --recursive libs/x"],
  ])("submodule update log for %j", (path, title, command) => {
    expect(submoduleUpdateLog(path)).toEqual({ title, command, category: "sync" });
  });
});

describe("bisect actions of the row menu", () => {
  it.each([
    ["start_bad", { command: "bisect_start", args: { bad: "abc", good: null } }],
    ["start_good", { command: "bisect_start", args: { bad: "HEAD", good: "abc" } }],
    ["mark_good", { command: "bisect_step", args: { decision: "good", id: "abc" } }],
    ["mark_bad", { command: "bisect_step", args: { decision: "bad", id: "abc" } }],
    ["skip", { command: "bisect_step", args: { decision: "skip", id: "abc" } }],
  ] as const)("%s", (action, expected) => {
    expect(bisectCommand(action, "abc")).toEqual(expected);
  });

  it("a mark of the checked-out commit names no id", () => {
    expect(bisectCommand("mark_good", "HEAD")).toEqual({ command: "bisect_step", args: { decision: "good" } });
  });
});
