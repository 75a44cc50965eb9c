import { describe, expect, it } from "vitest";
import { bisectLog, estimateText, gitGivesEstimate, scriptToRun } from "./bisect";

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

describe("whether git's message gives its own estimate, which the bar then shows alone", () => {
  it.each([
    ["Bisecting: 5 revisions left to test after this (roughly 3 steps)\n[abc] c6", true],
    ["Bisecting: 1 revision left to test after this (roughly 1 step)", true],
    ["Bisecting: 0 revisions left to test after this (roughly 0 steps)", true],
    ["abc is the first bad commit", false],
    ["We are not bisecting.", false],
    ["", false],
  ])("%j", (message, gives) => expect(gitGivesEstimate(message)).toBe(gives));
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

describe("the activity log of each bisect step", () => {
  it.each([
    [{ kind: "start", bad: "HEAD", good: "abc123" }, "Start bisect", "git bisect start HEAD abc123"],
    [{ kind: "start", bad: "abc123", good: null }, "Start bisect", "git bisect start abc123"],
    [{ kind: "mark", decision: "good" }, "Bisect: mark good", "git bisect good"],
    [{ kind: "mark", decision: "skip", id: "abc123" }, "Bisect: mark skip", "git bisect skip abc123"],
    [{ kind: "run", script: "make check" }, "Bisect: run script", "git bisect run sh -c 'make check'"],
    [{ kind: "run", script: "test ! -e it's" }, "Bisect: run script", "git bisect run sh -c 'test ! -e it'\\''s'"],
    [{ kind: "run", script: "./check.sh" }, "Bisect: run script", "git bisect run sh -c ./check.sh"],
    [{ kind: "reset" }, "Reset bisect", "git bisect reset"],
  ] as const)("%j", (step, title, command) => expect(bisectLog(step)).toEqual({ title, command }));
});
