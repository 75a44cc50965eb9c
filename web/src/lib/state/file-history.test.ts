import { describe, expect, it } from "vitest";
import type { HistoryProgress } from "../ipc/events";
import type { CommitInfo } from "../ipc/types";
import { emptyHistory, finishHistory, mergeHistory, type HistoryView } from "./file-history";

const commit = (n: number): CommitInfo => ({
  id: String(n).repeat(40).slice(0, 40),
  shortId: String(n).repeat(7).slice(0, 7),
  summary: `change ${n}`,
  authorName: "A",
  authorEmail: "a@example.com",
  time: 1700000000 + n,
  parentIds: [],
});
const at = { path: "/r", file: "f.txt", ticket: 7 };
const ev = (ids: number[], e: Partial<HistoryProgress> = {}): HistoryProgress => ({ ...at, commits: ids.map(commit), ...e });
type Step = HistoryProgress | { answer: number[] | null; ticket?: number };
const apply = (steps: Step[]): HistoryView =>
  steps.reduce<HistoryView>(
    (v, s) => ("answer" in s ? finishHistory(v, s.ticket ?? at.ticket, s.answer === null ? null : s.answer.map(commit)) : mergeHistory(v, s)),
    emptyHistory(at.path, at.file, at.ticket),
  );
const shown = (v: HistoryView) => v.rows.map((c) => c.summary.slice(7)).join(",");

describe("merging a streamed file history", () => {
  it.each<[string, Step[], string, boolean]>([
    ["rows are appended in the order they come", [ev([1, 2]), ev([3])], "1,2,3", false],
    ["the answer is the whole listing", [ev([1]), { answer: [1, 2, 3] }], "1,2,3", true],
    ["rows after the answer change nothing", [ev([1]), { answer: [1, 2] }, ev([3])], "1,2", true],
    [
      "an older history's rows, or another file's or repository's, change nothing",
      [ev([1]), ev([9], { ticket: 6 }), ev([9], { file: "g.txt" }), ev([9], { path: "/other" })],
      "1",
      false,
    ],
    ["an older history's answer changes nothing", [ev([1]), { answer: [9], ticket: 6 }], "1", false],
    ["a stopped history's answer (null) keeps what came", [ev([1, 2]), { answer: null }], "1,2", false],
    ["an event without rows changes nothing", [ev([]), ev([1])], "1", false],
  ])("%s", (_, steps, rows, done) => {
    const view = apply(steps);
    expect(shown(view)).toBe(rows);
    expect(view.done).toBe(done);
  });

  it("keeps the same object when nothing changes, so nothing is drawn again", () => {
    const view = apply([ev([1])]);
    expect(mergeHistory(view, ev([2], { ticket: 3 }))).toBe(view);
    expect(finishHistory(view, 3, [commit(2)])).toBe(view);
  });
});
