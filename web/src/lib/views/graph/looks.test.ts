import { describe, expect, it } from "vitest";
import type { BisectStatus, GraphRow } from "../../ipc/types";
import { avatarColor, initials } from "../../ui/avatar";
import { formatDateTime } from "../../ui/time";
import { bisectMarks, pickedIds, rowLook } from "./looks";

const status = (s: Partial<BisectStatus>): BisectStatus => ({
  active: true,
  currentCommit: null,
  badCommit: null,
  goodCommits: [],
  stepsRemaining: null,
  commitsRemaining: null,
  log: [],
  firstBadCommit: null,
  ...s,
});
const commit = (id: string) => ({ id, shortId: id, summary: "", authorName: "", authorEmail: "", time: 0, parentIds: [] });

describe("bisect marks", () => {
  it.each([
    { name: "no bisect", s: null, want: {} },
    { name: "an ended bisect", s: status({ active: false, badCommit: "b" }), want: {} },
    { name: "a bad commit alone: HEAD is not yet under test", s: status({ badCommit: "b", currentCommit: commit("b") }), want: { b: "Bad" } },
    { name: "good commits alone", s: status({ goodCommits: ["g1", "g2"], currentCommit: commit("g1") }), want: { g1: "Good", g2: "Good" } },
    {
      name: "the commit under test",
      s: status({ badCommit: "b", goodCommits: ["g"], currentCommit: commit("t") }),
      want: { b: "Bad", g: "Good", t: "Testing" },
    },
    {
      name: "testing wins over a mark on the same commit",
      s: status({ badCommit: "b", goodCommits: ["b", "g"], currentCommit: commit("g") }),
      want: { b: "Bad", g: "Testing" },
    },
  ])("$name", ({ s, want }) => {
    expect(Object.fromEntries([...bisectMarks(s)].map(([id, m]) => [id, m.text]))).toEqual(want);
  });
});

describe("the ids a row is selected by", () => {
  it.each([
    { one: null, many: [], want: [] },
    { one: "a", many: [], want: ["a"] },
    { one: "a", many: ["b", "c"], want: ["a", "b", "c"] },
  ])("$one and $many", ({ one, many, want }) => {
    const picked = pickedIds(one, many);
    expect(Object.keys(picked).sort()).toEqual(want);
    // A record with no prototype: a commit id never meets an inherited field.
    expect(picked["constructor"]).toBeUndefined();
  });
});

describe("a row's texts", () => {
  const row: GraphRow = {
    index: 0,
    id: "0123456789abcdef",
    summary: "",
    authorName: "Ada Lovelace",
    time: 1_700_000_000,
    lane: 0,
    parentIndices: [],
    parentLanes: [],
    isSigned: false,
  };
  it("are the kit's, made once per row", () => {
    expect(rowLook(row)).toEqual({
      sha: "01234567",
      initials: initials("Ada Lovelace"),
      color: avatarColor("Ada Lovelace"),
      date: formatDateTime(1_700_000_000),
    });
    expect(rowLook(row)).toBe(rowLook(row));
    expect(rowLook({ ...row })).not.toBe(rowLook(row));
  });
});
