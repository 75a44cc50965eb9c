// The page calling repository commands on a real repository through its own ipc module, as the
// interface does: open, watch, status, stage, commit, graph.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, ipc, pageReady, test } from "./fixtures";

test("open, watch, stage, commit and page the graph of a real repository", async ({ page, backend, git }) => {
  const repo = git.repo("repo");
  await page.goto(`${backend.origin}/`);
  await pageReady(page);

  expect(await ipc(page, "open_repo", { path: repo })).toEqual({
    ok: true,
    value: { path: repo, head: "main", isDetached: false, isEmpty: false, isMerging: false, mergeMessage: null, opInProgress: null },
  });

  // The page's module hears the watcher's change events.
  await page.evaluate(() => {
    const w = window as unknown as { __changes: unknown[]; __tessorkIpc: { on(e: string, h: (p: unknown) => void): void } };
    w.__changes = [];
    w.__tessorkIpc.on("repo-changed", (p) => w.__changes.push(p));
  });
  expect(await ipc(page, "watch_repo", { path: repo })).toEqual({ ok: true, value: null });
  writeFileSync(join(repo, "a.txt"), "one\ntwo\n");
  await expect.poll(() => page.evaluate(() => (window as unknown as { __changes: unknown[] }).__changes)).toContainEqual({ path: repo, kind: "worktree" });

  expect(await ipc(page, "status", { path: repo })).toEqual({
    ok: true,
    value: [{ path: "a.txt", oldPath: null, staged: null, unstaged: "modified", isConflicted: false, isSubmodule: false }],
  });
  expect(await ipc(page, "stage_file", { path: repo, file: "a.txt" })).toEqual({ ok: true, value: null });
  const commit = await ipc(page, "create_commit", { path: repo, message: "second", amend: false });
  expect(commit).toEqual({ ok: true, value: git(repo, ["rev-parse", "HEAD"]).trim() });

  expect(await ipc(page, "build_graph", { path: repo })).toEqual({ ok: true, value: { rowCount: 2, laneCount: 1 } });
  const page0 = await ipc(page, "graph_page", { path: repo, start: 0, count: 10 });
  const rows = (page0 as { value: { rows: { index: number; summary: string; lane: number; parentIndices: number[] }[] } }).value.rows;
  expect(rows.map((r) => [r.index, r.summary, r.lane, r.parentIndices])).toEqual([
    [0, "second", 0, [1]],
    [1, "commit 1", 0, []],
  ]);

  // Argument errors reach the page as the rejection text.
  expect(await ipc(page, "graph_page", { path: repo, start: -1, count: 1 })).toEqual({
    ok: false,
    error: "invalid args `start` for command `graph_page`: invalid value: integer `-1`, expected u32",
  });
  expect(await ipc(page, "unwatch_repo", { path: repo })).toEqual({ ok: true, value: null });
});
