import { describe, expect, it } from "vitest";
import { buildFileTree, filesUnder, folderPart, rowLetter, type FileListItem, type FileTreeNode } from "./tree";

const items = (...paths: string[]): FileListItem[] => paths.map((path) => ({ path }));
type Shape = [string, string, number, Shape[]?];
const shape = (nodes: FileTreeNode[]): Shape[] =>
  nodes.map((n) => (n.isDir ? [n.name, n.path, n.fileCount, shape(n.children)] : [n.name, n.path, 1]));

describe("buildFileTree", () => {
  it.each<[string, string[], Shape[]]>([
    ["a chain of folders is one row", ["src/a/b/x.rs", "src/a/b/y.rs", "README.md"], [
      ["src/a/b", "src/a/b", 2, [["x.rs", "src/a/b/x.rs", 1], ["y.rs", "src/a/b/y.rs", 1]]],
      ["README.md", "README.md", 1],
    ]],
    ["a folder with one file stays", ["a/b.txt"], [["a", "a", 1, [["b.txt", "a/b.txt", 1]]]]],
    ["folders before files", ["a/d.txt", "a/b/c.txt"], [["a", "a", 2, [["b", "a/b", 1, [["c.txt", "a/b/c.txt", 1]]], ["d.txt", "a/d.txt", 1]]]]],
    ["a backslash path keeps its own path", ["dir\\f.txt"], [["dir", "dir", 1, [["f.txt", "dir\\f.txt", 1]]]]],
  ])("%s", (_name, paths, expected) => {
    expect(shape(buildFileTree(items(...paths)))).toEqual(expected);
  });

  it("files under a folder come in the order shown", () => {
    const tree = buildFileTree(items("z.txt", "src/a/b/y.rs", "src/a/b/x.rs"));
    expect(filesUnder(tree[0]).map((i) => i.path)).toEqual(["src/a/b/x.rs", "src/a/b/y.rs"]);
    expect(filesUnder(tree).map((i) => i.path)).toEqual(["src/a/b/x.rs", "src/a/b/y.rs", "z.txt"]);
  });
});

describe("row letters and folder parts", () => {
  it.each<[FileListItem, string]>([
    [{ path: "a", status: "typeChange" }, "T"],
    [{ path: "a" }, "M"],
    [{ path: "a", statusLabel: "A", isConflicted: true }, "!"],
    [{ path: "a", status: "added", statusLabel: "A" }, "A"],
  ])("%o shows %s", (item, letter) => expect(rowLetter(item)).toBe(letter));

  it.each([["a/b/c.txt", "a/b/"], ["c.txt", ""], ["a\\c.txt", "a/"]])("%s", (p, f) => expect(folderPart(p)).toBe(f));
});
