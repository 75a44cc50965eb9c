import { describe, expect, it } from "vitest";
import type { DiffHunk, DiffLineKind } from "../../ipc/types";
import {
  actionText,
  buildSplitRows,
  diffToolArgs,
  formatByteSize,
  isImageDiff,
  lineNumberDigits,
  lineNumberText,
  lineWords,
  noNewlineLines,
  parseContextLines,
  parseDiffMode,
  parseHunkHeader,
  rulerTicks,
} from "./hunks";
import type { HighlightRange } from "./words";

const hunk = (...lines: [DiffLineKind, string][]): DiffHunk => ({
  header: "@@ -1 +1 @@",
  lines: lines.map(([kind, content]) => ({ kind, content, oldLineno: null, newLineno: null })),
});

describe("hunk headers", () => {
  it.each([
    ["@@ -3,0 +4 @@", "Line 4", ""],
    ["@@ -10,7 +12,9 @@ fn main()", "Lines 12\u201320", "fn main()"],
    ["@@ -1 +1,1 @@", "Line 1", ""],
    ["@@ -5,2 +5,0 @@", "Line 5", ""],
    ["not a header", "not a header", ""],
  ])("%s", (h, label, context) => expect(parseHunkHeader(h)).toEqual({ label, context }));
});

describe("split rows", () => {
  it.each([
    [
      "deletion, deletion, addition",
      hunk(["deletion", "a1"], ["deletion", "b"], ["addition", "a2"]),
      [
        [0, 2],
        [1, null],
      ],
      [0, 2],
    ],
    [
      "addition before deletion stays alone",
      hunk(["addition", "x"], ["deletion", "y"]),
      [
        [null, 0],
        [1, null],
      ],
      [],
    ],
    [
      "context on both sides",
      hunk(["context", "c"], ["addition", "n"]),
      [
        [0, 0],
        [null, 1],
      ],
      [],
    ],
    [
      "one deletion, two additions",
      hunk(["deletion", "k = 1"], ["addition", "k = 2"], ["addition", "z"]),
      [
        [0, 1],
        [null, 2],
      ],
      [0, 1],
    ],
  ])("%s", (_n, h, rows, marked) => {
    const s = buildSplitRows(h);
    expect(s.rows.map((r) => [r.left, r.right])).toEqual(rows);
    const cache = new Map<number, HighlightRange[] | null>();
    const words = h.lines.map((_, l) => lineWords(h.lines, s.partner, l, cache));
    expect(words.flatMap((w, l) => (w ? [l] : []))).toEqual(marked);
  });

  it("a pair is compared once, on the first request of either line", () => {
    const h = hunk(["deletion", "a = 1"], ["addition", "a = 2"]);
    const s = buildSplitRows(h);
    const cache = new Map<number, HighlightRange[] | null>();
    const added = lineWords(h.lines, s.partner, 1, cache);
    expect(added).toEqual([{ start: 4, end: 5 }]);
    expect([...cache.keys()].sort()).toEqual([0, 1]);
    expect(lineWords(h.lines, s.partner, 0, cache)).toBe(cache.get(0));
  });
});

describe("line-number columns", () => {
  const numbered = (...lines: [DiffLineKind, number | null, number | null][]): DiffHunk => ({
    header: "@@ -1 +1 @@",
    lines: lines.map(([kind, oldLineno, newLineno]) => ({ kind, content: "x", oldLineno, newLineno })),
  });
  it.each<[string, DiffHunk[], number]>([
    ["no hunks", [], 4],
    ["small numbers keep four digits", [numbered(["context", 7, 9])], 4],
    ["the new side is the wider", [numbered(["context", 9_998, 99_998]), numbered(["addition", null, 100_000])], 6],
    // The last hunk ends in deletions: the new side's highest number is further up.
    ["the old side ends the diff", [numbered(["context", 99_995, 100_005], ["deletion", 99_996, null], ["deletion", 99_997, null])], 6],
    ["a deleted file", [numbered(["deletion", 25_000, null])], 5],
  ])("%s", (_n, hunks, digits) => expect(lineNumberDigits(hunks)).toBe(digits));
  it.each<[number | null, string]>([
    [12, "  12"],
    [null, "    "],
    [12345, "12345"],
  ])("%s", (n, text) => expect(lineNumberText(n, 4)).toBe(text));
});

describe("ruler", () => {
  it("a context-only hunk gets its hunk tick alone", () => expect(rulerTicks([hunk(["context", "a"], ["context", "b"])])).toEqual([{ kind: "hunk", top: 0 }]));
  it("ticks stand at their line's share", () =>
    expect(rulerTicks([hunk(["addition", "a"]), hunk(["deletion", "b"])])).toEqual([
      { kind: "hunk", top: 0 },
      { kind: "addition", top: 25 },
      { kind: "hunk", top: 50 },
      { kind: "deletion", top: 75 },
    ]));
  it("no hunks, no ticks", () => expect(rulerTicks([])).toEqual([]));
  it("a long change draws a bounded number of ticks, each kind kept", () => {
    const long = hunk(...Array.from({ length: 50_000 }, (_, i): [DiffLineKind, string] => [i % 2 ? "addition" : "deletion", `${i}`]));
    const ticks = rulerTicks([long]);
    expect(ticks.length).toBeLessThanOrEqual(1 + 2 * (100 / 0.25) + 2);
    expect(new Set(ticks.map((t) => t.kind))).toEqual(new Set(["hunk", "addition", "deletion"]));
    expect(ticks.at(-1)!.top).toBeGreaterThan(99.5);
  });
});

describe("sizes, images, modes, tool arguments", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [123456789, "118 MB"],
    [2 ** 50, "1024 TB"],
  ])("%i bytes", (n, t) => expect(formatByteSize(n)).toBe(t));
  it.each([
    ["logo.PNG", true, true],
    ["a/b.svg", true, true],
    ["data.bin", true, false],
    ["logo.png", false, false],
    ["png", true, false],
  ])("%s binary %s is an image: %s", (path, isBinary, want) => expect(isImageDiff({ path, isBinary })).toBe(want));
  it.each([
    ["split", "split"],
    ["unified", "unified"],
    ["x", "unified"],
    [null, "unified"],
  ])("mode %s", (t, m) => expect(parseDiffMode(t)).toBe(m));
  it.each<[string | null, number]>([
    ["0", 0],
    ["10", 10],
    ["100", 100],
    [null, 3],
    ["", 3],
    ["7", 3],
    ["-1", 3],
    ["1e1", 3],
    [" 5", 3],
    ["5x", 3],
  ])("context lines stored as %j", (t, n) => expect(parseContextLines(t)).toBe(n));
  it.each([
    ["unstaged", "INDEX", null, { cached: false, oldCommit: null, newCommit: null }],
    ["staged", "HEAD", "INDEX", { cached: true, oldCommit: null, newCommit: null }],
    ["stash", "stash@{2}^1", "stash@{2}", { cached: false, oldCommit: "stash@{2}^1", newCommit: "stash@{2}" }],
    ["root commit", null, "abc", { cached: false, oldCommit: null, newCommit: "abc" }],
  ])("%s diff", (_n, o, n, want) => expect(diffToolArgs("/r", "f", o, n)).toEqual({ path: "/r", file: "f", ...want }));
  it.each([
    ["Stage hunk", 0, "Stage hunk"],
    ["Stage hunk", 3, "Stage 3 lines"],
    ["Discard hunk", 1, "Discard 1 line"],
  ])("%s with %i lines", (l, k, t) => expect(actionText(l, k)).toBe(t));
});

describe("the end-of-file marks", () => {
  const hunks = [hunk(["context", "a"], ["deletion", "b"]), hunk(["context", "x"], ["deletion", "y"], ["addition", "z"])];
  it.each<[string, boolean, boolean, string | null, string | null]>([
    ["neither side", false, false, null, null],
    ["the old side: its last deletion", true, false, "1:1", null],
    ["the new side: its last addition", false, true, null, "1:2"],
    ["both", true, true, "1:1", "1:2"],
  ])("%s", (_n, oldNoNewline, newNoNewline, old, now) => expect(noNewlineLines({ hunks, oldNoNewline, newNoNewline })).toEqual({ old, new: now }));

  it("puts both on a last context line", () => {
    const h = [hunk(["deletion", "a"], ["addition", "A"], ["context", "b"])];
    expect(noNewlineLines({ hunks: h, oldNoNewline: true, newNoNewline: true })).toEqual({ old: "0:2", new: "0:2" });
  });
});
