import { describe, expect, it } from "vitest";
import type { RefInfo } from "../ipc/types";
import {
  branchNameProblem,
  branchNameSubmittable,
  branchNameTaken,
  finishTargetOf,
  forceDeleteQuestion,
  shownHead,
  unmergedCommitCount,
  moveStep,
  multiCommitIds,
  planStartable,
  planToSend,
  squashMessage,
  droppedMergesText,
  refMenuItems,
  refRows,
  refTree,
  splitRemoteBranch,
  validateBranchName,
  withAction,
  withType,
  type PlanStep,
} from "./refs";

const ref = (over: Partial<RefInfo>): RefInfo => ({
  name: "refs/heads/x",
  shortName: "x",
  kind: "localBranch",
  targetId: "b".repeat(40),
  isHead: false,
  upstream: null,
  ahead: null,
  behind: null,
  ...over,
});

describe("branch names", () => {
  it.each([
    ["", "Branch name cannot be empty"],
    ["   ", "Branch name cannot be empty"],
    ["a b", "No spaces or ~ ^ : ? * [ \\ characters"],
    ["a~1", "No spaces or ~ ^ : ? * [ \\ characters"],
    ["a\\b", "No spaces or ~ ^ : ? * [ \\ characters"],
    ["a..b", 'Cannot contain "..", "@{", or "//"'],
    ["a@{b", 'Cannot contain "..", "@{", or "//"'],
    ["a//b", 'Cannot contain "..", "@{", or "//"'],
    ["a/", "Cannot start or end with / or ."],
    [".a", "Cannot start or end with / or ."],
    ["a.", "Cannot start or end with / or ."],
    ["a.lock", 'Cannot end with ".lock"'],
    ["@", 'Cannot be "@"'],
    ["main", "Branch already exists"],
    ["  feature/ui  ", null],
    ["@home", null],
    ["-x", null],
  ])("%j -> %j", (name, message) => {
    expect(validateBranchName(name, ["main"])).toBe(message);
  });

  it("the dialog shows no message for an empty name and refuses the unchanged rename", () => {
    expect(branchNameProblem("")).toBeNull();
    expect(branchNameSubmittable("", null)).toBe(false);
    expect(branchNameSubmittable(" topic ", "topic")).toBe(false);
    expect(branchNameSubmittable("topic2", "topic")).toBe(true);
  });

  // A taken name is said before Create: the dialog stays with what was typed.
  it.each<[string, string | null, string | null]>([
    [" main ", null, "A branch named 'main' already exists."],
    ["main", "topic", "A branch named 'main' already exists."],
    ["topic", "topic", null],
    ["mainline", null, null],
    ["", null, null],
  ])("%j (renaming %s) taken: %s", (name, from, want) => {
    expect(branchNameTaken(name, ["main", "topic"], from)).toBe(want);
    expect(branchNameSubmittable(name, from, ["main", "topic"])).toBe(want === null && name.trim() !== "" && name.trim() !== from);
  });
});

describe("remote branch split", () => {
  it.each([
    ["origin/feature/x", { remote: "origin", name: "feature/x" }],
    ["origin/main", { remote: "origin", name: "main" }],
    ["origin", null],
    ["origin/", null],
  ])("%s", (short, want) => expect(splitRemoteBranch(short)).toEqual(want));
});

describe("reference menus", () => {
  const head = ref({ shortName: "main", isHead: true, targetId: "a".repeat(40) });
  const ids = (r: RefInfo, h: RefInfo | null = head, merging = false, busy = false) =>
    refMenuItems(r, h, merging, busy, true).map((i) => `${i.id}${i.disabled ? "!" : ""}`);
  it.each<[string, RefInfo, RefInfo | null, boolean, string[]]>([
    ["the head", head, head, false, ["checkout!", "merge!", "push", "force-push", "rename", "flow", "pull-request", "delete!"]],
    [
      "a branch behind its upstream",
      ref({ upstream: "origin/x", behind: 2, ahead: 0 }),
      head,
      false,
      ["checkout", "fast-forward", "compare", "merge", "worktree", "push", "force-push", "rename", "flow", "pull-request", "delete"],
    ],
    [
      "a diverged branch during a merge",
      ref({ upstream: "origin/x", behind: 2, ahead: 1 }),
      head,
      true,
      ["checkout", "compare", "merge!", "worktree", "push", "force-push", "rename", "flow", "pull-request", "delete"],
    ],
    [
      "a remote branch at the head's commit",
      ref({ kind: "remoteBranch", shortName: "origin/main", targetId: "a".repeat(40) }),
      head,
      false,
      ["checkout-remote", "delete-remote"],
    ],
    [
      "a tag with a detached head",
      ref({ kind: "tag", shortName: "v1" }),
      null,
      false,
      ["delete-tag", "delete-tag-remote", "delete-tag-both", "push-tag", "push-tags"],
    ],
  ])("%s", (_, r, h, merging, want) => expect(ids(r, h, merging)).toEqual(want));

  // A command chosen while another runs would be dropped: it waits, disabled; dialogs still open.
  it.each<[string, RefInfo, string[]]>([
    [
      "a branch behind its upstream",
      ref({ upstream: "origin/x", behind: 2, ahead: 0 }),
      ["checkout!", "fast-forward!", "compare", "merge!", "worktree", "push!", "force-push!", "rename", "flow", "pull-request", "delete!"],
    ],
    ["a remote branch", ref({ kind: "remoteBranch", shortName: "origin/x" }), ["checkout-remote!", "compare", "delete-remote!"]],
    ["a tag", ref({ kind: "tag", shortName: "v1" }), ["compare", "delete-tag!", "delete-tag-remote!", "delete-tag-both!", "push-tag!", "push-tags!"]],
  ])("%s while a command runs", (_, r, want) => expect(ids(r, head, false, true)).toEqual(want));

  it("labels name the head and the upstream", () => {
    const items = refMenuItems(ref({ upstream: "origin/x", behind: 3, ahead: 0 }), head, false);
    expect(items.map((i) => i.label)).toContain("Fast-forward to origin/x (3 behind)");
    expect(items.map((i) => i.label)).toContain("Merge into main");
    expect(items.map((i) => i.label)).toContain("Compare with main");
  });
});

describe("reference folder tree", () => {
  it("nests folders in order of first appearance with keyed paths", () => {
    const t = refTree("Branches", [ref({ shortName: "feature/ui/a" }), ref({ shortName: "main" }), ref({ shortName: "feature/b" })]);
    expect(t.refs.map((r) => r.label)).toEqual(["main"]);
    expect(t.folders.map((f) => f.key)).toEqual(["Branches:feature/"]);
    expect(t.folders[0].folders[0].key).toBe("Branches:feature/ui/");
    expect(t.folders[0].refs.map((r) => r.label)).toEqual(["b"]);
  });

  it("is shown as lines, sub-folders first, shut folders hiding what they hold unless filtering", () => {
    const t = refTree("Remotes", [
      ref({ name: "refs/remotes/origin/z", shortName: "origin/z" }),
      ref({ name: "refs/remotes/origin/a/x", shortName: "origin/a/x" }),
      ref({ name: "refs/remotes/up/y", shortName: "up/y" }),
    ]);
    const text = (collapsed: Record<string, boolean>, filtering: boolean) =>
      refRows(t, collapsed, filtering).map((r) => `${r.depth}:${r.type === "folder" ? `${r.name}/${r.shut ? " (shut)" : ""}` : r.label}`);
    expect(text({}, false)).toEqual(["0:origin/", "1:a/", "2:x", "1:z", "0:up/", "1:y"]);
    expect(text({ "Remotes:origin/": true }, false)).toEqual(["0:origin/ (shut)", "0:up/", "1:y"]);
    expect(text({ "Remotes:origin/a/": true }, false)).toEqual(["0:origin/", "1:a/ (shut)", "1:z", "0:up/", "1:y"]);
    expect(text({ "Remotes:origin/": true }, true)).toEqual(["0:origin/", "1:a/", "2:x", "1:z", "0:up/", "1:y"]);
    // Keys are unique across folders and references, for the rows' identity.
    const keys = refRows(t, {}, false).map((r) => r.key);
    expect(new Set(keys).size).toBe(keys.length);
  });

  it.each([
    // A folder met again after another one: its references still gather in it.
    [
      ["a/x", "b/y", "a/z"],
      ["0:a/", "1:x", "1:z", "0:b/", "1:y"],
    ],
    // The same folder names at other depths are other folders.
    [
      ["a/b/c", "b/c", "a/b"],
      ["0:a/", "1:b/", "2:c", "1:b", "0:b/", "1:c"],
    ],
    // A reference with no folder between two of the same folder.
    [
      ["p/q/r", "top", "p/q/s", "p/t"],
      ["0:p/", "1:q/", "2:r", "2:s", "1:t", "0:top"],
    ],
    [
      ["x/y/z/w", "x/y/v", "x/u"],
      ["0:x/", "1:y/", "2:z/", "3:w", "2:v", "1:u"],
    ],
  ])("%j lays out as its folders", (names, lines) => {
    const rows = refRows(
      refTree(
        "Tags",
        names.map((n) => ref({ name: `refs/tags/${n}`, shortName: n })),
      ),
      {},
      false,
    );
    expect(rows.map((r) => `${r.depth}:${r.type === "folder" ? `${r.name}/` : r.label}`)).toEqual(lines);
    const keys = rows.map((r) => r.key);
    expect(new Set(keys).size).toBe(keys.length);
  });

  it("keeps the order of the listing within each folder", () => {
    const names = Array.from({ length: 3000 }, (_, i) => `origin/r${(i * 7919) % 3000}`);
    const rows = refRows(
      refTree(
        "Remotes",
        names.map((n) => ref({ name: `refs/remotes/${n}`, shortName: n })),
      ),
      {},
      false,
    );
    expect(rows.slice(1).map((r) => (r.type === "ref" ? `origin/${r.label}` : ""))).toEqual(names);
  });
});

const step = (id: string, over: Partial<PlanStep> = {}): PlanStep => ({
  action: "pick",
  id,
  shortId: id.slice(0, 7),
  summary: `s ${id}`,
  message: "",
  expanded: false,
  ...over,
});

describe("rebase plan", () => {
  it.each([
    [1, 4, ["a", "c", "d", "b", "e"]], // the second row dropped below the fourth's middle
    [1, 2, ["a", "b", "c", "d", "e"]], // onto its own lower half
    [1, 1, ["a", "b", "c", "d", "e"]],
    [3, 0, ["d", "a", "b", "c", "e"]],
    [0, 5, ["b", "c", "d", "e", "a"]],
  ])("move %i to gap %i", (from, drop, want) => {
    expect(moveStep(["a", "b", "c", "d", "e"], from, drop)).toEqual(want);
  });

  it.each<[PlanStep["action"], boolean, boolean]>([
    ["reword", false, true],
    ["squash", false, true],
    ["edit", true, false],
    ["fixup", true, false],
    ["drop", true, false],
    ["pick", true, true],
    ["pick", false, false],
  ])("choosing %s with the editor %s leaves it %s", (action, open, want) => {
    expect(withAction(step("a", { expanded: open }), action).expanded).toBe(want);
  });

  it("sends messages only for reword and for open, non-blank pick or squash editors", () => {
    const sent = planToSend([
      step("a", { action: "reword", message: "new" }),
      step("b", { expanded: true, message: "  " }),
      step("c", { expanded: false, message: "typed then closed" }),
      step("d", { action: "squash", expanded: true, message: "both" }),
      step("e", { action: "drop", message: "x" }),
    ]);
    expect(sent.map((s) => s.message)).toEqual(["new", null, null, "both", null]);
    expect(sent.map((s) => s.action)).toEqual(["reword", "pick", "pick", "squash", "drop"]);
  });

  // Each commit's own message is "m <id>"; the squash asked for is the last step.
  it.each<[string, PlanStep[], string]>([
    ["into the pick above", [step("a"), step("b", { action: "squash" })], "m a\n\nm b"],
    ["into a reworded commit", [step("a", { action: "reword", message: "new a" }), step("b", { action: "squash" })], "new a\n\nm b"],
    ["past a dropped commit", [step("a"), step("x", { action: "drop" }), step("b", { action: "squash" })], "m a\n\nm b"],
    ["after a fixup, which adds nothing", [step("a"), step("f", { action: "fixup" }), step("b", { action: "squash" })], "m a\n\nm b"],
    ["after another squash, all three in order", [step("a"), step("b", { action: "squash" }), step("c", { action: "squash" })], "m a\n\nm b\n\nm c"],
    [
      "after a squash whose message was edited",
      [step("a"), step("b", { action: "squash", expanded: true, message: "ab" }), step("c", { action: "squash" })],
      "ab\n\nm c",
    ],
    ["into an edit step, whose message is its own", [step("a", { action: "edit", message: "typed" }), step("b", { action: "squash" })], "m a\n\nm b"],
    ["with nothing above it", [step("x", { action: "drop" }), step("b", { action: "squash" })], "m b"],
  ])("a squash's editor starts with both messages: %s", (_, steps, want) => {
    expect(squashMessage(steps, steps.length - 1, (id) => `m ${id}\n`)).toBe(want);
  });

  it("refuses to start with no steps or a blank reword", () => {
    expect(planStartable([])).toBe(false);
    expect(planStartable([step("a", { action: "reword", message: " \n" })])).toBe(false);
    expect(planStartable([step("a")])).toBe(true);
  });

  it.each([
    ["feat(ui)!: x", "fix: x"],
    ["plain subject", "fix: plain subject"],
    ["fixed the thing", "fix: ed the thing"],
    ["Chore: tidy", "fix: tidy"],
    ["wip(core)!: y", "fix: y"],
  ])("type chip on %j", (subject, want) => expect(withType(subject, "fix")).toBe(want));
});

describe("merges a rebase plan drops", () => {
  const m = (n: number) => ({ shortId: `m${n}`, summary: `merge ${n}` });
  it.each<[number, string]>([
    [1, "The merge commit m1 “merge 1” will be dropped: the rebase replays the commits of every side one after another, without it,"],
    [2, "The 2 merge commits m1 “merge 1”, m2 “merge 2” will be dropped:"],
    [5, "The 5 merge commits m1 “merge 1”, m2 “merge 2”, m3 “merge 3” and 2 more will be dropped:"],
  ])("%i", (n, start) => expect(droppedMergesText(Array.from({ length: n }, (_, i) => m(i + 1)))).toContain(start));
});

describe("multi-commit ids", () => {
  const rows = [
    { id: "r7", index: 7 },
    { id: "r3", index: 3 },
    { id: "r12", index: 12 },
  ];
  it.each<["cherry-pick" | "revert" | "squash", string[]]>([
    ["cherry-pick", ["r12", "r7", "r3"]],
    ["revert", ["r3", "r7", "r12"]],
    ["squash", ["r3", "r7", "r12"]],
  ])("%s", (action, want) => expect(multiCommitIds(action, rows)).toEqual(want));
});

describe("git-flow finishing from a branch's menu", () => {
  it.each([
    ["release/1.2.0", { kind: "release", name: "1.2.0" }],
    ["hotfix/x", { kind: "hotfix", name: "x" }],
    ["feature/login", { kind: "feature", name: "login" }],
    ["topic", { kind: "feature", name: "topic" }],
    ["release", { kind: "feature", name: "release" }],
  ])("finishes %s from the sidebar as", (short, expected) => {
    expect(finishTargetOf(short)).toEqual(expected);
  });
});

describe("deleting a branch whose commits are on no other branch", () => {
  const refusal = (name: string, tail: string) =>
    `error: The branch '${name}' is not fully merged.\nIf you are sure you want to delete it, run 'git branch -D ${name}'.\n${tail}`;
  it.each([
    [refusal("lonely", "'lonely' has 2 commits that are on no other branch."), 2],
    [refusal("a'b", "'a'b' has 1 commit that is on no other branch."), 1],
    [refusal("lonely", ""), null],
    ["cannot delete the current branch", null],
    ["'x' has 3 commits that are on no other branch.", null],
  ])("%j → %j", (error, count) => {
    expect(unmergedCommitCount(error)).toBe(count);
  });
  it("asks with the count", () => {
    expect(forceDeleteQuestion("lonely", 2)).toBe("'lonely' has 2 commits that are on no other branch. Delete it anyway?");
    expect(forceDeleteQuestion("lonely", 1)).toBe("'lonely' has 1 commit that is on no other branch. Delete it anyway?");
  });
});

describe("the head a reset was chosen on", () => {
  const ref = (kind: RefInfo["kind"], shortName: string): RefInfo => ({
    name: kind === "localBranch" ? `refs/heads/${shortName}` : shortName,
    shortName,
    kind,
    targetId: "a".repeat(40),
    isHead: true,
    upstream: null,
    ahead: null,
    behind: null,
  });
  it.each([
    [ref("localBranch", "main"), { branch: "main", commit: "a".repeat(40) }],
    [ref("remoteBranch", "origin/main"), null],
    [null, null],
  ])("%#", (head, shown) => {
    expect(shownHead(head)).toEqual(shown);
  });
});

describe("the branch menu's git-flow item", () => {
  it.each([
    [true, "flow", "Git Flow: Finish branch…", false],
    [false, "flow-init", "Git Flow: Set up…", false],
    [null, "flow", "Git Flow: Finish branch…", true],
  ] as const)("set up: %s", (setUp, id, label, disabled) => {
    const item = refMenuItems(ref({}), null, false, false, setUp).find((i) => i.id.startsWith("flow"));
    expect({ id: item?.id, label: item?.label, disabled: item?.disabled ?? false }).toEqual({ id, label, disabled });
  });
});
