import { describe, expect, it } from "vitest";
import type { DiffFile } from "../../ipc/types";
import {
  baseName,
  buildFileTree,
  diffFileItem,
  filesUnder,
  folderPart,
  folderTitle,
  shownOldPath,
  shownOrder,
  statusLetter,
  type FileListItem,
  type FileTreeNode,
} from "./tree";

const items = (...paths: string[]): FileListItem[] => paths.map((path) => ({ path }));
/** A node as [name, path, file count, children]; a file as [name, path, 1]. */
type Shape = [string, string, number, Shape[]?];
const shape = (nodes: FileTreeNode[]): Shape[] =>
  nodes.map((n) => (n.isDir ? [n.name, n.path, n.fileCount, shape(n.children)] : [n.name, n.path, n.fileCount]));

describe("file tree", () => {
  it.each<[string, string[], Shape[]]>([
    [
      "a chain of folders is one row",
      ["src/a/b/x.rs", "src/a/b/y.rs", "README.md"],
      [
        [
          "src/a/b",
          "src/a/b",
          2,
          [
            ["x.rs", "src/a/b/x.rs", 1],
            ["y.rs", "src/a/b/y.rs", 1],
          ],
        ],
        ["README.md", "README.md", 1],
      ],
    ],
    ["a folder with one file stays", ["a/b.txt"], [["a", "a", 1, [["b.txt", "a/b.txt", 1]]]]],
    [
      "folders before files",
      ["a/d.txt", "a/b/c.txt"],
      [
        [
          "a",
          "a",
          2,
          [
            ["b", "a/b", 1, [["c.txt", "a/b/c.txt", 1]]],
            ["d.txt", "a/d.txt", 1],
          ],
        ],
      ],
    ],
    [
      "a chain joins below a folder with files too",
      ["x/f.txt", "x/y/z/g.txt"],
      [
        [
          "x",
          "x",
          2,
          [
            ["y/z", "x/y/z", 1, [["g.txt", "x/y/z/g.txt", 1]]],
            ["f.txt", "x/f.txt", 1],
          ],
        ],
      ],
    ],
    [
      "names sort by locale, not by code point",
      ["b.txt", "B2.txt", "a.txt"],
      [
        ["a.txt", "a.txt", 1],
        ["b.txt", "b.txt", 1],
        ["B2.txt", "B2.txt", 1],
      ],
    ],
    ["backslashes separate, and a file keeps its own path", ["dir\\f.txt"], [["dir", "dir", 1, [["f.txt", "dir\\f.txt", 1]]]]],
    ["no files, no rows", [], []],
    ["a folder's own row (a nested repository) is named with its slash", ["tools/myrepo/"], [["tools", "tools", 1, [["myrepo/", "tools/myrepo/", 1]]]]],
  ])("%s", (_name, paths, expected) => {
    expect(shape(buildFileTree(items(...paths)))).toEqual(expected);
  });

  it("files under a folder, or under the whole tree, come in the order shown", () => {
    const tree = buildFileTree(items("z.txt", "src/a/b/y.rs", "src/a/b/x.rs"));
    expect(filesUnder(tree[0]).map((i) => i.path)).toEqual(["src/a/b/x.rs", "src/a/b/y.rs"]);
    expect(filesUnder(tree).map((i) => i.path)).toEqual(["src/a/b/x.rs", "src/a/b/y.rs", "z.txt"]);
    expect(filesUnder(tree[1]).map((i) => i.path)).toEqual(["z.txt"]);
  });

  it.each([
    ["tree", ["src/a/b/x.rs", "src/a/b/y.rs", "z.txt"]],
    ["flat", ["z.txt", "src/a/b/y.rs", "src/a/b/x.rs"]],
  ])("the %s list's order, whose first row a panel opens", (mode, want) => {
    expect(shownOrder(items("z.txt", "src/a/b/y.rs", "src/a/b/x.rs"), mode).map((i) => i.path)).toEqual(want);
  });

  it("a row's payload comes back untouched", () => {
    const entry = { id: 7 };
    const [file] = buildFileTree([{ path: "a.txt", payload: entry }]);
    expect(file.item?.payload).toBe(entry);
  });
});

describe("rows", () => {
  it.each<[FileListItem, string]>([
    [{ path: "x", status: "typeChange" }, "T"],
    [{ path: "x" }, "M"],
    [{ path: "x", statusLabel: "A", isConflicted: true }, "!"],
    [{ path: "x", statusLabel: "R", status: "added" }, "R"],
    [{ path: "x", status: "added", statusLabel: "A" }, "A"],
  ])("status letter of %o", (item, want) => expect(statusLetter(item)).toBe(want));

  it.each<[FileListItem, string | null]>([
    [{ path: "new", oldPath: "old", status: "renamed" }, "old"],
    [{ path: "new", oldPath: "old", status: "copied" }, "old"],
    // A rename in the index leaves its source on the entry; the unstaged side's row is no rename.
    [{ path: "new", oldPath: "old", status: "modified" }, null],
    [{ path: "new", status: "renamed" }, null],
  ])("old path shown for %o", (item, want) => expect(shownOldPath(item)).toBe(want));

  it.each([
    ["a/b/c.txt", "a/b/", "c.txt"],
    ["c.txt", "", "c.txt"],
    ["a\\c.txt", "a/", "c.txt"],
    ["a/", "a/", ""],
  ])("folder part and name of %s", (p, folder, name) => {
    expect(folderPart(p)).toBe(folder);
    expect(baseName(p)).toBe(name);
  });

  it.each([
    ["src", 1, "src (1 file)"],
    ["src/ui", 3, "src/ui (3 files)"],
  ])("a folder row's tooltip for %s with %i", (path, n, want) => expect(folderTitle(path, n)).toBe(want));

  const lfs: DiffFile = {
    status: "modified",
    path: "big.bin",
    oldPath: null,
    additions: 1,
    deletions: 1,
    isBinary: true,
    isSubmodule: false,
    isLfs: true,
  };
  it("an LFS file is tagged and not binary in a commit, binary in a comparison", () => {
    expect(diffFileItem(lfs, true)).toMatchObject({ tag: "LFS", isBinary: false, statusLabel: "M" });
    expect(diffFileItem(lfs, false)).toMatchObject({ tag: null, isBinary: true });
  });
});
