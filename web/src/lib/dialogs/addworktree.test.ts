import { describe, expect, it } from "vitest";
import { newBranchNameError } from "./addworktree";

describe("new branch name for a worktree", () => {
  const branches = ["main", "dev"];
  it.each([
    ["", null],
    ["  feature/x  ", null],
    ["a b", "No spaces or ~ ^ : ? * [ \\ characters"],
    ["a~1", "No spaces or ~ ^ : ? * [ \\ characters"],
    ["a\\b", "No spaces or ~ ^ : ? * [ \\ characters"],
    ["a..b", 'Cannot contain "..", "@{", or "//"'],
    ["a@{b", 'Cannot contain "..", "@{", or "//"'],
    ["a//b", 'Cannot contain "..", "@{", or "//"'],
    ["/a", "Cannot start or end with / or ."],
    [".a", "Cannot start or end with / or ."],
    ["a/", "Cannot start or end with / or ."],
    ["a.lock", 'Cannot end with ".lock"'],
    ["@", 'Cannot be "@"'],
    [" dev ", "Branch already exists"],
  ])("%j", (name, want) => expect(newBranchNameError(name, branches)).toBe(want));
});
