import { describe, expect, it } from "vitest";
import { treeMove, type TreeLine } from "./treekeys";

// Branches (open) > main, feature/ (open) > feature/a; Remotes (shut); Tags (open) > v1.
const lines: TreeLine[] = [
  { key: "Branches", kind: "section", depth: 0, open: true },
  { key: "Branches:feature/", kind: "folder", depth: 1, open: true },
  { key: "refs/heads/feature/a", kind: "ref", depth: 2, open: false },
  { key: "refs/heads/main", kind: "ref", depth: 1, open: false },
  { key: "Remotes", kind: "section", depth: 0, open: false },
  { key: "Tags", kind: "section", depth: 0, open: true },
  { key: "refs/tags/v1", kind: "ref", depth: 1, open: false },
];

describe("the sidebar's keyboard tree", () => {
  it.each<[string, string, string, boolean, ReturnType<typeof treeMove>]>([
    ["Down moves to the next line", "refs/heads/main", "ArrowDown", false, { do: "focus", key: "Remotes" }],
    ["Up moves to the line above", "Remotes", "ArrowUp", false, { do: "focus", key: "refs/heads/main" }],
    ["Down on the last line stays", "refs/tags/v1", "ArrowDown", false, null],
    ["Up on the first line stays", "Branches", "ArrowUp", false, null],
    ["Home goes to the first line", "refs/tags/v1", "Home", false, { do: "focus", key: "Branches" }],
    ["End goes to the last line", "Branches", "End", false, { do: "focus", key: "refs/tags/v1" }],
    ["Right opens a shut section", "Remotes", "ArrowRight", false, { do: "toggle", key: "Remotes" }],
    ["Right on an open folder goes to its first line", "Branches:feature/", "ArrowRight", false, { do: "focus", key: "refs/heads/feature/a" }],
    ["Right on a reference does nothing", "refs/heads/main", "ArrowRight", false, null],
    ["Left closes an open folder", "Branches:feature/", "ArrowLeft", false, { do: "toggle", key: "Branches:feature/" }],
    ["Left on a reference goes to its folder", "refs/heads/feature/a", "ArrowLeft", false, { do: "focus", key: "Branches:feature/" }],
    ["Left on a top reference goes to its section", "refs/heads/main", "ArrowLeft", false, { do: "focus", key: "Branches" }],
    ["Left on a shut section stays", "Remotes", "ArrowLeft", false, null],
    ["Enter on a reference acts as its double click", "refs/heads/main", "Enter", false, { do: "activate", key: "refs/heads/main" }],
    ["Enter on a section folds it", "Tags", "Enter", false, { do: "toggle", key: "Tags" }],
    ["the menu key opens a reference's menu", "refs/tags/v1", "ContextMenu", false, { do: "menu", key: "refs/tags/v1" }],
    ["Shift+F10 opens it too", "refs/tags/v1", "F10", true, { do: "menu", key: "refs/tags/v1" }],
    ["F10 alone does not", "refs/tags/v1", "F10", false, null],
    ["a line gone from the tree: the arrows start at the top", "refs/heads/gone", "ArrowDown", false, { do: "focus", key: "Branches" }],
    ["a line gone from the tree: Enter does nothing", "refs/heads/gone", "Enter", false, null],
  ])("%s", (_n, current, key, shift, want) => expect(treeMove(lines, current, key, shift)).toEqual(want));
});
