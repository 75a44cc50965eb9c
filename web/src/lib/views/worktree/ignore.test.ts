import { describe, expect, it } from "vitest";
import { ignorePatterns } from "./ignore";

describe("ignore-pattern suggestions", () => {
  it.each<[string, [string, string][]]>([
    [
      "build.v2/Makefile",
      [
        ["Ignore /Makefile", "/build.v2/Makefile"],
        ["Ignore /build.v2/", "/build.v2/"],
      ],
    ],
    [
      "readme.md",
      [
        ["Ignore /readme.md", "/readme.md"],
        ["Ignore *.md", "*.md"],
      ],
    ],
    [
      "src/app/main.test.ts",
      [
        ["Ignore /main.test.ts", "/src/app/main.test.ts"],
        ["Ignore *.ts", "*.ts"],
        ["Ignore /src/app/", "/src/app/"],
      ],
    ],
    [
      ".env",
      [
        ["Ignore /.env", "/.env"],
        ["Ignore *.env", "*.env"],
      ],
    ],
  ])("%s", (path, rows) => {
    expect(ignorePatterns(path).map((r) => [r.label, r.pattern])).toEqual(rows);
  });
});
