import { describe, expect, it } from "vitest";
import { estimateText, scriptToRun, withoutRoughEstimate } from "./bisect";

describe("the bisect estimate", () => {
  it.each([
    [1, 2, "~1 step left (2 revisions)"],
    [2, 4, "~2 steps left (4 revisions)"],
    [0, 1, "~0 steps left (1 revisions)"],
    [3, null, "~3 steps left "],
    [null, 5, null],
    [null, null, null],
  ] as const)("%s steps of %s commits", (stepsRemaining, commitsRemaining, text) => {
    expect(estimateText({ stepsRemaining, commitsRemaining })).toBe(text);
  });
});

describe("git's message beside the bar's estimate", () => {
  it.each([
    ["Bisecting: 5 revisions left to test after this (roughly 3 steps)\n[abc] c6", "Bisecting: 5 revisions left to test after this\n[abc] c6"],
    ["Bisecting: 0 revisions left to test after this (roughly 1 step)", "Bisecting: 0 revisions left to test after this"],
    ["abc is the first bad commit", "abc is the first bad commit"],
    ["(roughly) as the commit says", "(roughly) as the commit says"],
  ])("%j", (message, shown) => expect(withoutRoughEstimate(message)).toBe(shown));
});

describe("the script to run", () => {
  it.each([
    ["npm test", "npm test"],
    ["  make check \n", "make check"],
    ["   ", null],
    ["", null],
  ])("%j", (text, script) => {
    expect(scriptToRun(text)).toBe(script);
  });
});
