import { describe, expect, it } from "vitest";
import type { DiffFile } from "../../ipc/types";
import { buildFileTree, diffFileItem, filesUnder, folderPart, statusLetter, type FileTreeNode } from "./tree";

const shape = (nodes: FileTreeNode[]): unknown =>
  nodes.map((n) => (n.isDir ? { [`${n.name} (${n.fileCount}) ${n.path}`]: shape(n.children) } : n.name));
const items = (...paths: string[]) => paths.map((path) => ({ path }));

describe("file tree", () => {
  it.each([
    ["chains join", ["src/a/b/x.rs", "src/a/b/y.rs", "README.md"], [{ "src/a/b (2) src/a/b": ["x.rs", "y.rs"] }, "README.md"]],
    ["a folder with one file stays", ["a/b.txt"], [{ "a (1) a": ["b.txt"] }]],
    ["folders before files", ["a/d.txt", "a/b/c.txt"], [{ "a (2) a": [{ "b (1) a/b": ["c.txt"] }, "d.txt"] }]],
    ["backslashes separate", ["dir\\f.txt"], [{ "dir (1) dir": ["f.txt"] }]],
  ])("%s", (_n, paths, want) => expect(shape(buildFileTree(items(...paths)))).toEqual(want));

  it("a file keeps its own path, backslash and all", () => {
    const [dir] = buildFileTree(items("dir\\f.txt"));
    expect(dir.children[0].path).toBe("dir\\f.txt");
  });

  it("files under a folder come in displayed order", () => {
    const [src] = buildFileTree(items("src/a/b/y.rs", "src/a/b/x.rs"));
    expect(filesUnder(src).map((i) => i.path)).toEqual(["src/a/b/x.rs", "src/a/b/y.rs"]);
  });
});

describe("rows", () => {
  it.each([
    [{ path: "x", status: "typeChange" as const }, "T"],
    [{ path: "x" }, "M"],
    [{ path: "x", statusLabel: "A", isConflicted: true }, "!"],
    [{ path: "x", statusLabel: "R", status: "added" as const }, "R"],
  ])("status letter of %o", (item, want) => expect(statusLetter(item)).toBe(want));
  it.each([["a/b/c.txt", "a/b/"], ["c.txt", ""], ["a\\c", "a/"]])("folder part of %s", (p, f) => expect(folderPart(p)).toBe(f));

  const lfs: DiffFile = {
    status: "modified", path: "big.bin", oldPath: null, additions: 1, deletions: 1, isBinary: true, isSubmodule: false, isLfs: true,
  };
  it("an LFS file is tagged and not binary in a commit, binary in a comparison", () => {
    expect(diffFileItem(lfs, true)).toMatchObject({ tag: "LFS", isBinary: false, statusLabel: "M" });
    expect(diffFileItem(lfs, false)).toMatchObject({ tag: null, isBinary: true });
  });
});
