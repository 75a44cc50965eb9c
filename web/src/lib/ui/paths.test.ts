import { describe, expect, it } from "vitest";
import { joinRepoPath, pathLabelParts } from "./paths";

describe("joinRepoPath", () => {
  it.each([
    ["/home/u/repo/", "src/a.rs", "/home/u/repo/src/a.rs"],
    ["/home/u/repo", "src/a.rs", "/home/u/repo/src/a.rs"],
    ["/home/u/repo//", "a", "/home/u/repo/a"],
    ["C:\\work\\repo", "src/lib/a.rs", "C:\\work\\repo\\src\\lib\\a.rs"],
    ["C:\\work\\repo\\/", "a/b", "C:\\work\\repo\\a\\b"],
    ["/repo", "vendor/lib", "/repo/vendor/lib"],
  ])("%s + %s", (base, rel, expected) => {
    expect(joinRepoPath(base, rel)).toBe(expected);
  });
});

describe("pathLabelParts", () => {
  it.each([
    ["a short name stays whole", "Makefile", { folder: "", head: "Makefile", middle: "", tail: "" }],
    ["twelve characters stay whole", "src/abcdefghijkl", { folder: "src/", head: "abcdefghijkl", middle: "", tail: "" }],
    [
      "a long name keeps its first eight and last four",
      "Documentation/technical/long-running-process-protocol.txt",
      { folder: "Documentation/technical/", head: "long-run", middle: "ning-process-protocol", tail: ".txt" },
    ],
    ["a middle of one character stays in the name", "fast-import.c", { folder: "", head: "fast-import.c", middle: "", tail: "" }],
    ["a middle of two characters stays in the name", "builtin/rerere-apply.c", { folder: "builtin/", head: "rerere-apply.c", middle: "", tail: "" }],
    ["a middle of three characters can give way", "abcdefghXYZ.txt", { folder: "", head: "abcdefgh", middle: "XYZ", tail: ".txt" }],
    ["backslashes count as folders", "a\\b\\c.txt", { folder: "a/b/", head: "c.txt", middle: "", tail: "" }],
    ["a folder's own path keeps its slash in its name", "tools/myrepo/", { folder: "tools/", head: "myrepo/", middle: "", tail: "" }],
    [
      "characters beyond one code unit are not split",
      "d/" + "😀".repeat(15),
      { folder: "d/", head: "😀".repeat(8), middle: "😀".repeat(3), tail: "😀".repeat(4) },
    ],
  ])("%s", (_n, path, want) => expect(pathLabelParts(path)).toEqual(want));
});
