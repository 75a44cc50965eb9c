import { describe, expect, it } from "vitest";
import { tokenizeWords, wordHighlights } from "./words";

const r = (...pairs: number[]) => {
  const out = [];
  for (let k = 0; k < pairs.length; k += 2) out.push({ start: pairs[k], end: pairs[k + 1] });
  return out;
};

describe("word tokens", () => {
  it("cuts runs of blanks, runs of ASCII word characters and single other characters", () =>
    expect(tokenizeWords("ab  c_1(é)").map((t) => t.text)).toEqual(["ab", "  ", "c_1", "(", "é", ")"]));
});

describe("word highlights", () => {
  it.each([
    ["one changed word", "foo(bar)", "foo(baz)", r(4, 7), r(4, 7)],
    ["swapped, merged ranges", "x,y", "y,x", r(1, 3), r(0, 2)],
    ["nothing in common", "alpha", "beta", r(0, 5), r(0, 4)],
    ["empty old line", "", "x", [], r(0, 1)],
    ["both empty", "", "", [], []],
    ["blanks keep ranges apart", "a b c d e", "a x y z w", r(2, 3, 4, 5, 6, 7, 8, 9), r(2, 3, 4, 5, 6, 7, 8, 9)],
    ["similarity exactly 0.2 is not whole", "a+b+c", "a-d-e", r(1, 5), r(1, 5)],
  ])("%s", (_n, o, n, wo, wn) => expect(wordHighlights(o, n)).toEqual({ old: wo, new: wn }));

  it("above the cell bound both lines are marked whole", () => {
    const long = Array.from({ length: 2000 }, (_, k) => `v${k}`).join(",");
    const other = long.replace("v7,", "w7,");
    expect(wordHighlights(long, other)).toEqual({ old: r(0, long.length), new: r(0, other.length) });
    // Below the bound the same pair is compared word by word.
    expect(wordHighlights("v1,v7,v9", "v1,w7,v9", 1000)).toEqual({ old: r(3, 5), new: r(3, 5) });
  });
});
