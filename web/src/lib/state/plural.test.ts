import { describe, expect, it } from "vitest";
import { counted } from "./plural";

describe("a count with its word", () => {
  it.each([
    [0, "commit", undefined, undefined, "0 commits"],
    [1, "commit", undefined, undefined, "1 commit"],
    [2, "commit", undefined, undefined, "2 commits"],
    [1, "branch", "branches", undefined, "1 branch"],
    [3, "branch", "branches", undefined, "3 branches"],
    [1, "commit", undefined, "1", "1 commit"],
    [12345, "commit", undefined, "12,345", "12,345 commits"],
  ] as const)("%s %s", (n, one, many, shown, want) => expect(counted(n, one, many, shown)).toBe(want));
});
