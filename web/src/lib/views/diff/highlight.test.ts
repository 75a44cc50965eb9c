import { describe, expect, it } from "vitest";
import { languageForPath, renderLinePieces } from "./highlight";

describe("language for a path", () => {
  it.each([
    ["src/main.RS", "rust"],
    ["a.mts", "typescript"],
    ["App.svelte", "markup"],
    ["x.yml", "yaml"],
    ["run.zsh", "bash"],
    ["k.hpp", "cpp"],
    ["k.h", "c"],
    ["Makefile", null],
    ["notes.TXT", null],
    ["dir.v2/file", null],
    ["constructor", null],
  ])("%s", (p, g) => expect(languageForPath(p)).toBe(g));
});

describe("line pieces", () => {
  it("an empty line has no pieces", () => expect(renderLinePieces("", "rust")).toEqual([]));
  it("without a grammar the line is one plain piece", () => expect(renderLinePieces("fn x", null)).toEqual([{ text: "fn x", kind: null, changed: false }]));
  it("an unknown grammar is plain too", () => expect(renderLinePieces("a", "cobol")).toEqual([{ text: "a", kind: null, changed: false }]));
  it.each(["rust", "typescript", "javascript", "markup", "css", "python", "go", "json", "yaml", "toml", "bash", "markdown", "sql", "c", "cpp", "clike"])(
    "%s tokenizes into pieces that rebuild the line",
    (g) => {
      const line = 'let x = "<b>" + 42; // note';
      const pieces = renderLinePieces(line, g);
      expect(pieces.map((p) => p.text).join("")).toBe(line);
    },
  );
  it("a keyword holding the start of a changed range is split, both pieces keep its kind", () => {
    const pieces = renderLinePieces("return x;", "javascript", [{ start: 3, end: 8 }]);
    expect(pieces.slice(0, 2)).toEqual([
      { text: "ret", kind: "keyword", changed: false },
      { text: "urn", kind: "keyword", changed: true },
    ]);
    expect(
      pieces
        .filter((p) => p.changed)
        .map((p) => p.text)
        .join(""),
    ).toBe("urn x");
  });
  it("nested tokens take the innermost kind", () => {
    const pieces = renderLinePieces('<a href="x">', "markup");
    expect(pieces.find((p) => p.text === "href")?.kind).toBe("attr-name");
    expect(pieces.find((p) => p.text === "x")?.kind).toBe("attr-value");
  });
});
