import { describe, expect, it } from "vitest";
import { lastComponent } from "./paths";

describe("lastComponent", () => {
  it.each([
    ["/home/u/src/repo", "repo"],
    ["/home/u/src/repo/", "repo"],
    ["C:\\src\\proj\\\\", "proj"],
    ["/home/u/fix.patch", "fix.patch"],
    ["C:\\work\\fix.diff", "fix.diff"],
    ["/home/u/wt/", "wt"],
    ["a//b", "b"],
    ["repo", "repo"],
    ["/", "/"],
    ["", ""],
  ])("%j → %j", (path, name) => expect(lastComponent(path)).toBe(name));
});
