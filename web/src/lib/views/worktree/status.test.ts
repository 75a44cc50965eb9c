import { describe, expect, it } from "vitest";
import type { LfsLock, RefInfo, StatusEntry } from "../../ipc/types";
import {
  commitLogEntry,
  countBadge,
  filterRows,
  lockTable,
  lockText,
  navigationOrder,
  headUpstream,
  sectionRows,
  selectionAfterReload,
  sideAfterFileAction,
  stageAllQuestion,
  statusBadge,
  stepSelection,
  type Selection,
} from "./status";

const entry = (path: string, staged: StatusEntry["staged"], unstaged: StatusEntry["unstaged"], more: Partial<StatusEntry> = {}): StatusEntry => ({
  path,
  oldPath: null,
  staged,
  unstaged,
  isConflicted: false,
  isSubmodule: false,
  ...more,
});
const lock = (path: string, owner: string | null): LfsLock => ({ id: "7", path, locked_at: "", owner: owner === null ? null : { name: owner } });

describe("sections and rows", () => {
  const entries = [
    entry("both.txt", "modified", "modified"),
    entry("c.txt", null, null, { isConflicted: true }),
    entry("new.txt", null, "added"),
    entry("sub", "modified", null, { isSubmodule: true }),
  ];
  it("a file with both changes is in both sections, a conflict always under Changes", () => {
    const locks = lockTable([]);
    expect(sectionRows(entries, true, locks).map((r) => [r.path, r.statusLabel, r.tag])).toEqual([
      ["both.txt", "M", null],
      ["sub", "M", "submodule"],
    ]);
    expect(sectionRows(entries, false, locks).map((r) => [r.path, r.statusLabel, r.isConflicted])).toEqual([
      ["both.txt", "M", false],
      ["c.txt", null, true],
      ["new.txt", "U", false],
    ]);
  });

  it("untracked files read U, a staged new file A, and a nested repository is its folder, marked", () => {
    const rows = sectionRows(
      [entry("new.txt", null, "added"), entry("tools/myrepo/", null, "added"), entry("staged.txt", "added", "modified")],
      false,
      lockTable([]),
    );
    expect(rows.map((r) => [r.path, r.statusLabel, r.statusName, r.tag])).toEqual([
      ["new.txt", "U", "Untracked", null],
      ["tools/myrepo/", "U", "Untracked", "repository"],
      ["staged.txt", "M", null, null],
    ]);
    expect(sectionRows([entry("staged.txt", "added", null)], true, lockTable([]))[0].statusLabel).toBe("A");
  });

  it.each<[LfsLock | undefined, string | null]>([
    [undefined, null],
    [lock("a", null), "🔒 Locked by you"],
    [lock("a", "YOU"), "🔒 Locked by you"],
    [lock("a", "ann"), "⚠️ Locked by ann"],
  ])("lock text %#", (l, text) => expect(lockText(l)).toBe(text));

  it("locks are matched with backslashes turned into slashes", () => {
    const rows = sectionRows([entry("d/x.bin", null, "modified")], false, lockTable([lock("d\\x.bin", "ann")]));
    expect(rows[0].tag).toBe("⚠️ Locked by ann");
  });

  it("the filter ignores case and the badge shows shown / all", () => {
    const rows = sectionRows(
      ["SRC/a.ts", "b.ts", "c.ts", "d.ts"].map((p) => entry(p, "added", null)),
      true,
      lockTable([]),
    );
    const shown = filterRows(rows, " src ");
    expect(shown.map((r) => r.path)).toEqual(["SRC/a.ts"]);
    expect(countBadge(shown.length, rows.length, "src")).toBe("1 / 4");
    expect(countBadge(4, 4, "")).toBe("4");
  });
});

describe("navigation", () => {
  const rows = (staged: boolean, ...paths: string[]) =>
    sectionRows(
      paths.map((p) => entry(p, staged ? "modified" : null, staged ? null : "modified")),
      staged,
      lockTable([]),
    );
  const staged = rows(true, "z.txt", "a/b.txt");
  const changes = rows(false, "m.txt");

  it.each<[string, boolean, boolean, "tree" | "flat", string[]]>([
    ["tree order puts folders first", false, false, "tree", ["S a/b.txt", "S z.txt", "C m.txt"]],
    ["flat order is status order", false, false, "flat", ["S z.txt", "S a/b.txt", "C m.txt"]],
    ["a collapsed section is skipped", true, false, "tree", ["C m.txt"]],
  ])("%s", (_n, collapsedStaged, collapsedChanges, display, expected) => {
    const order = navigationOrder(staged, changes, { staged: collapsedStaged, changes: collapsedChanges }, display);
    expect(order.map((s) => `${s.staged ? "S" : "C"} ${s.path}`)).toEqual(expected);
  });

  const order: Selection[] = [
    { path: "a", staged: true },
    { path: "b", staged: false },
  ];
  it.each<[Selection | null, boolean, string | null]>([
    [null, true, "a"],
    [null, false, "b"],
    [{ path: "a", staged: true }, true, "b"],
    [{ path: "b", staged: false }, true, "b"],
    [{ path: "a", staged: true }, false, "a"],
    [{ path: "a", staged: false }, false, "b"],
  ])("from %o down=%s", (current, down, expected) => expect(stepSelection(order, current, down)?.path ?? null).toBe(expected));

  it("nothing to walk through selects nothing", () => expect(stepSelection([], null, true)).toBeNull());
});

describe("selection after a reload and after file actions", () => {
  it.each<[string, StatusEntry[], Selection | null, boolean]>([
    ["still changed on its side: kept, not fetched again", [entry("f", null, "modified")], { path: "f", staged: false }, false],
    ["only the other side left: moved there", [entry("f", "modified", null)], { path: "f", staged: true }, true],
    ["gone: cleared", [], null, false],
    ["a conflict counts on the Changes side", [entry("f", null, null, { isConflicted: true })], { path: "f", staged: false }, false],
  ])("%s", (_n, entries, selection, refetch) => {
    expect(selectionAfterReload({ path: "f", staged: false }, entries)).toEqual({ selection, refetch });
  });

  it.each<[StatusEntry[], boolean | null]>([
    [[entry("f", "modified", null)], true],
    [[entry("f", "modified", "modified")], false],
    [[entry("f", null, "modified")], false],
    [[], null],
  ])("after a file action %#", (entries, staged) => expect(sideAfterFileAction("f", entries)?.staged ?? null).toBe(staged));
});

describe("lock questions, badges and the commit's log entry", () => {
  it("lists five locked files and counts the rest", () => {
    const entries = Array.from({ length: 7 }, (_, i) => entry(`f${i}`, null, "modified"));
    const locks = lockTable([...entries.map((e) => lock(e.path, "ann")), lock("mine", "you")]);
    const text = stageAllQuestion(entries, locks) ?? "";
    expect(text.split("\n").filter((l) => l.startsWith("• "))).toHaveLength(5);
    expect(text).toContain("• f0 (locked by ann)\n");
    expect(text).toContain("\n...and 2 more\n\nStaging these files may cause your push to be rejected. Proceed?");
    expect(stageAllQuestion([entry("mine", null, "modified")], locks)).toBeNull();
  });

  it.each<[StatusEntry | undefined, boolean, string, string]>([
    [undefined, false, "M", "MODIFIED"],
    [entry("f", "modified", null, { isConflicted: true }), true, "!", "CONFLICT"],
    [entry("f", "added", "deleted"), true, "A", "ADDED"],
    [entry("f", "added", "deleted"), false, "D", "DELETED"],
    [entry("f", null, "typeChange"), false, "T", "TYPE CHANGE"],
    [entry("f", null, null), false, "U", "UNTRACKED"],
    [entry("f", null, "added"), false, "U", "UNTRACKED"],
    [entry("f", "added", null), true, "A", "ADDED"],
    [entry("f", null, "modified"), true, "M", "MODIFIED"],
  ])("badge %#", (e, staged, code, label) => expect(statusBadge(e, staged)).toMatchObject({ code, label }));

  it.each<[string, boolean, string, string]>([
    ['  fix "quotes"\n\nbody', false, 'Commit: fix "quotes"', 'git commit -m "fix \\"quotes\\""'],
    ["   ", false, "Commit: (empty message)", 'git commit -m "(empty message)"'],
    ["amended", true, "Amend commit", 'git commit --amend -m "amended"'],
  ])("log entry of %j", (message, amend, title, command) => expect(commitLogEntry(message, amend)).toEqual({ title, command }));
});

describe("the upstream an amend checks", () => {
  const ref = (shortName: string, kind: RefInfo["kind"], more: Partial<RefInfo> = {}): RefInfo => ({
    name: shortName,
    shortName,
    kind,
    targetId: shortName + "-id",
    isHead: false,
    upstream: null,
    ahead: null,
    behind: null,
    ...more,
  });
  it.each<[string, RefInfo[], string | null]>([
    ["the head branch's upstream", [ref("main", "localBranch", { isHead: true, upstream: "origin/main" }), ref("origin/main", "remoteBranch")], "origin/main"],
    ["none without an upstream", [ref("main", "localBranch", { isHead: true }), ref("origin/main", "remoteBranch")], null],
    ["none when the upstream is gone", [ref("main", "localBranch", { isHead: true, upstream: "origin/main" })], null],
    ["a tag of the same name is no upstream", [ref("main", "localBranch", { isHead: true, upstream: "v1" }), ref("v1", "tag")], null],
    ["none on a detached HEAD", [ref("main", "localBranch", { upstream: "origin/main" }), ref("origin/main", "remoteBranch")], null],
  ])("%s", (_n, refs, want) => expect(headUpstream(refs)?.upstream.shortName ?? null).toBe(want));
});
