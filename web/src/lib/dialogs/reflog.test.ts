import { describe, expect, it } from "vitest";
import type { ReflogEntry } from "../ipc/types";
import {
  actionLook,
  branchDoneText,
  countText,
  filterLabel,
  filterMovements,
  movementAge,
  referenceOptions,
  selectionAfterLoad,
  splitPath,
  stepMovement,
  type ActionFilter,
} from "./reflog";

function entry(id: string, action: string, extra: Partial<ReflogEntry> = {}): ReflogEntry {
  return {
    id: id.padEnd(40, "0"),
    shortId: id.slice(0, 7),
    oldId: null,
    oldShortId: null,
    message: `${action}: moving on`,
    action,
    commitSummary: null,
    authorName: null,
    time: 1_700_000_000,
    ...extra,
  };
}

const log = [
  entry("aaaaaaa1", "commit", { commitSummary: "Add parser", authorName: "Ada" }),
  entry("bbbbbbb2", "reset", { message: "reset: moving to HEAD~1" }),
  entry("ccccccc3", "checkout"),
  entry("ddddddd4", "reset", { message: "reset: moving to main" }),
  entry("aaaaaaa1", "commit", { time: 1_600_000_000 }),
];

describe("action looks", () => {
  it.each([
    ["commit", "Commit", "commit"],
    ["cherry-pick", "Cherry-pick", "git-pull-request"],
    ["stash", "Stash", "stash"],
    ["branch", "Movement", "clock"],
    ["clone", "Movement", "clock"],
    ["toString", "Movement", "clock"],
  ])("%s reads %s with the icon %s", (action, label, icon) => {
    expect(actionLook(action)).toMatchObject({ label, icon });
  });

  it.each<[ActionFilter, string]>([
    ["all", "All Actions"],
    ["reset", "Reset"],
    ["cherry-pick", "Cherry-pick"],
  ])("the chip %s reads %s", (f, label) => expect(filterLabel(f)).toBe(label));
});

describe("filtering movements", () => {
  it.each<[string, ActionFilter, string, number[]]>([
    ["everything", "all", "", [0, 1, 2, 3, 4]],
    ["one action, keeping positions in the loaded list", "reset", "", [1, 3]],
    ["the message, ignoring case", "all", "MOVING TO MAIN", [3]],
    ["the short id", "all", "ccccccc", [2]],
    ["the commit summary and author", "all", "ada", [0]],
    ["the action word", "all", "checkout", [2]],
    ["a blank search", "reset", "   ", [1, 3]],
    ["nothing", "merge", "", []],
  ])("by %s", (_, filter, search, positions) => {
    expect(filterMovements(log, filter, search).map((m) => m.position)).toEqual(positions);
  });
});

describe("arrow keys", () => {
  const all = filterMovements(log, "all", "");
  it.each<[string, string | null, 1 | -1, number | null]>([
    ["down from the first", log[0].id, 1, 1],
    ["up from the second", log[1].id, -1, 0],
    ["up from the top", log[0].id, -1, null],
    ["down from the last", log[3].id, 1, 4],
    ["with nothing selected", null, 1, null],
  ])("%s", (_, id, step, position) => {
    expect(stepMovement(all, id, step)?.position ?? null).toBe(position);
  });

  it("move from the first movement with the selected id when a commit shows twice", () => {
    // The oldest movement shares the newest one's id: ArrowDown goes to position 1, not past the end.
    expect(stepMovement(all, log[4].id, 1)?.position).toBe(1);
  });

  it("do nothing while the selection is filtered out", () => {
    expect(stepMovement(filterMovements(log, "reset", ""), log[0].id, 1)).toBeNull();
  });
});

describe("selection after a reload", () => {
  it.each<[string, string | null, string | null]>([
    ["nothing selected takes the newest", null, log[0].id],
    ["a listed selection stays", log[2].id, null],
    ["a selection no longer listed moves to the newest", "f".repeat(40), log[0].id],
  ])("%s", (_, selected, expected) => {
    expect(selectionAfterLoad(log, selected)?.id ?? null).toBe(expected);
  });

  it("an empty reflog selects nothing", () => expect(selectionAfterLoad([], log[0].id)).toBeNull());
});

describe("movement ages", () => {
  const now = 2_000_000_000;
  const year = new Date((now - 400 * 86400) * 1000).getFullYear().toString();
  it.each([
    [59, "just now"],
    [60, "1m ago"],
    [3599, "59m ago"],
    [3600, "1h ago"],
    [86399, "23h ago"],
    [86400, "1d ago"],
    [604799, "6d ago"],
  ])("%i seconds read %s", (age, text) => expect(movementAge(now - age, now)).toBe(text));

  it("older than a week shows month and day without the year", () => {
    expect(movementAge(now - 30 * 86400, now)).not.toMatch(/\d{4}/);
  });

  it("older than 365 days shows the year", () => {
    expect(movementAge(now - 400 * 86400, now)).toContain(year);
  });
});

describe("texts", () => {
  it.each([
    [0, "0 movements"],
    [1, "1 movement"],
    [2, "2 movements"],
  ])("%i reads %s", (n, text) => expect(countText(n)).toBe(text));

  it.each([
    [true, 'Branch "rescue-abc" created at abc1234 and checked out.'],
    [false, 'Branch "rescue-abc" created at abc1234.'],
  ])("a branch created with switching %s", (switched, text) => {
    expect(branchDoneText("rescue-abc", "abc1234", switched)).toBe(text);
  });

  it.each([
    ["a.txt", "a.txt", ""],
    ["src/lib/a.ts", "a.ts", "src/lib"],
    ["win\\dir\\b.c", "b.c", "win\\dir"],
  ])("%s splits into name and folder", (path, name, folder) => {
    expect(splitPath(path)).toEqual({ name, folder });
  });
});

describe("reference options", () => {
  it.each<[string, string | null, string[], string[]]>([
    ["the current branch first, then the others", "main", ["dev", "main", "topic"], ["HEAD", "main", "dev", "topic"]],
    ["a detached HEAD lists the branches as they are", null, ["dev", "main"], ["HEAD", "dev", "main"]],
    ["a head named HEAD is no branch", "HEAD", ["main"], ["HEAD", "main"]],
  ])("%s", (_, head, branches, values) => {
    expect(referenceOptions(head, branches).map((o) => o.value)).toEqual(values);
  });

  it("labels HEAD and the current branch", () => {
    expect(referenceOptions("main", []).map((o) => o.label)).toEqual(["HEAD (all movements)", "main (current branch)"]);
  });
});
