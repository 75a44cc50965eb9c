import { describe, expect, it } from "vitest";
import type { DiffFile } from "../../ipc/types";
import { filterFiles } from "./stash";

describe("the stash panel's files", () => {
  it("filters on path or old path in any case", () => {
    const f = (path: string, oldPath: string | null = null): DiffFile => ({
      status: oldPath ? "renamed" : "modified",
      path,
      oldPath,
      additions: 1,
      deletions: 0,
      isBinary: false,
      isSubmodule: false,
      isLfs: false,
    });
    const files = [f("src/a.ts"), f("lib/b.ts", "Src/b.ts"), f("README")];
    expect(filterFiles(files, "SRC").map((d) => d.path)).toEqual(["src/a.ts", "lib/b.ts"]);
    expect(filterFiles(files, "  ")).toBe(files);
  });
});
