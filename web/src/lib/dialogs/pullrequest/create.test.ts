import { describe, expect, it } from "vitest";
import { branchOptions, canSubmit, initialSource, initialTarget, SAME_BRANCH, submitStep, type FormValues } from "./create";
import { defaultTargetOf } from "../../state/pullrequests";

describe("the branches the form starts with", () => {
  // currentBranch, defaultTarget, branches -> source, target
  it.each<[string, string, string[], string, string]>([
    ["main", "main", ["main", "feature"], "main", "main"],
    ["feature", "main", ["feature", "main"], "feature", "main"],
    ["feature", "develop", ["feature", "master", "develop"], "feature", "develop"],
    ["feature", "trunk", ["feature", "master"], "feature", "master"],
    ["feature", "trunk", ["feature", "topic"], "feature", "topic"],
    ["", "trunk", ["topic", "other"], "topic", "topic"],
    ["only", "trunk", ["only"], "only", "main"],
    ["", "main", [], "", "main"],
    // A preset source that is not a local branch any more still starts as the source.
    ["gone", "main", ["main"], "gone", "main"],
  ])("current %j, preferred %j, branches %j start as %j -> %j", (current, preferred, branches, source, target) => {
    expect(initialSource(current, branches)).toBe(source);
    expect(initialTarget(preferred, branches, current)).toBe(target);
  });
});

describe("a list's options", () => {
  it.each<[string[], string, string[]]>([
    [["main", "feature"], "feature", ["main", "feature"]],
    [["main"], "gone", ["main", "gone"]],
    [[], "main", ["main"]],
    [["main"], "", ["main"]],
    [[], "", []],
  ])("%j with %j offers %j", (branches, value, options) => expect(branchOptions(branches, value)).toEqual(options));
});

describe("submitting", () => {
  const form = (over: Partial<FormValues> = {}): FormValues => ({ title: "Add x", body: "", source: "feature", target: "main", draft: false, ...over });

  it.each<[string, Partial<FormValues>, boolean]>([
    ["a filled form", {}, false],
    ["an empty title", { title: "" }, true],
    ["a title of blanks", { title: "  \t " }, true],
    ["no source", { source: "" }, true],
    ["no target", { target: "" }, true],
  ])("%s is ignored: %s", (_, over, ignored) => {
    expect(canSubmit(form(over), false)).toBe(!ignored);
    expect(submitStep(form(over), false).kind === "ignore").toBe(ignored);
  });

  it("does nothing while busy", () => {
    expect(canSubmit(form(), true)).toBe(false);
    expect(submitStep(form(), true)).toEqual({ kind: "ignore" });
  });

  it("refuses the same branch on both sides without sending", () => {
    expect(submitStep(form({ source: "main", target: "main" }), false)).toEqual({ kind: "refuse", error: SAME_BRANCH });
    // ...yet the button is enabled, so that pressing it tells why.
    expect(canSubmit(form({ source: "main", target: "main" }), false)).toBe(true);
  });

  it.each<[Partial<FormValues>, Record<string, unknown>]>([
    [
      { title: "  Add x \n", body: "  why\n\nhow  " },
      { title: "Add x", body: "why\n\nhow" },
    ],
    [{ body: " \n\t " }, { body: "" }],
    [{ draft: true }, { draft: true }],
  ])("sends %j as %j", (over, sent) => {
    const step = submitStep(form(over), false);
    expect(step.kind).toBe("send");
    if (step.kind === "send") {
      expect(step.args).toEqual({ title: "Add x", body: "", sourceBranch: "feature", targetBranch: "main", draft: false, ...sent });
      expect(Object.keys(step.args).sort()).toEqual(["body", "draft", "sourceBranch", "targetBranch", "title"]);
    }
  });
});

describe("the target a repository's upstream proposes", () => {
  it("a proposal from an upstream with a slash counts only when that local branch exists", () => {
    const proposed = defaultTargetOf("origin/release/2.0");
    expect(initialTarget(proposed, ["feature", "2.0"], "feature")).toBe("2.0");
    expect(initialTarget(proposed, ["feature", "release/2.0"], "feature")).toBe("release/2.0");
    expect(initialTarget(proposed, ["feature", "master", "release/2.0"], "feature")).toBe("master");
  });
});
