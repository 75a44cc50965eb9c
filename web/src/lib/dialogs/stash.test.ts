import { describe, expect, it } from "vitest";
import { stashOptions, stashPlaceholder } from "./stash";

describe("the stash dialog", () => {
  it.each([
    [["a.txt", "b.txt"], "  ", { message: null, includeUntracked: true, keepIndex: false, paths: ["a.txt", "b.txt"] }],
    [null, " wip ", { message: "wip", includeUntracked: true, keepIndex: false, paths: null }],
    [[], "", { message: null, includeUntracked: true, keepIndex: false, paths: null }],
  ])("dialog values for paths %j and message %j", (paths, message, want) => {
    expect(stashOptions(message, true, false, paths)).toEqual(want);
  });

  it.each([
    ["main", "WIP on main…"],
    [null, "WIP on HEAD…"],
  ])("placeholder for head %j", (head, want) => expect(stashPlaceholder(head)).toBe(want));
});
