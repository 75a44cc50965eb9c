import { describe, expect, it } from "vitest";
import { cloneName, clonePath } from "./clone";

describe("cloneName", () => {
  it.each([
    ["https://example.com/group/project.git", "project"],
    ["https://example.com/group/project", "project"],
    ["https://example.com/group/project/", "project"],
    ["https://example.com/group/project.git//", "project"],
    ["git@example.com:project", "project"],
    ["git@example.com:group/tool.git", "tool"],
    ["C:\\repos\\tool.git\\", "tool"],
    ["/srv/git/tool.git", "tool"],
    ["///", "repo"],
    ["/\\:", "repo"],
    ["", "repo"],
    [".git", "repo"],
    ["https://example.com/a.git.git", "a.git"],
  ])("%j gives %j", (url, name) => {
    expect(cloneName(url)).toBe(name);
  });
});

describe("clonePath", () => {
  it.each([
    ["https://example.com/group/project.git", "/home/u/src/", "/home/u/src/project"],
    ["https://example.com/group/tool.git", "/home/u/src/", "/home/u/src/tool"],
    ["git@example.com:tool", "/home/u/src", "/home/u/src/tool"],
    ["  https://example.com/g/p.git  ", "  /home/u/src  ", "/home/u/src/p"],
    ["https://example.com/g/p", "C:\\src", "C:\\src\\p"],
    ["https://example.com/g/p", "C:\\src\\", "C:\\src\\p"],
    ["https://example.com/g/p", "/", ""],
    ["", "/home/u/src", ""],
    ["   ", "/home/u/src", ""],
    ["https://example.com/g/p", "", ""],
    ["https://example.com/g/p", "   ", ""],
  ])("%j into %j gives %j", (url, folder, path) => {
    expect(clonePath(url, folder)).toBe(path);
  });
});
