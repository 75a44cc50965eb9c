import { describe, expect, it } from "vitest";
import { joinRepoPath } from "./paths";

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
