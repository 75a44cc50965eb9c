// A file's history as the backend's walk reads it: rows arrive as events before the answer,
// and rows of an older history (an earlier file, or an earlier listing of the same file) never
// reach the one shown.
import type { Page } from "@playwright/test";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, openRepo, test } from "./fixtures";

type Progress = { path: string; file: string; ticket: number; commits: { id: string; shortId: string; summary: string }[] };

/** Every "history-progress" event the page receives from now on, in `window.__seenHistory`. */
async function recordHistoryEvents(page: Page) {
  await page.evaluate(() => {
    const w = window as unknown as {
      __seenHistory: Progress[];
      __tessorkIpc: { on(name: string, listener: (payload: Progress) => void): () => void };
    };
    w.__seenHistory = [];
    w.__tessorkIpc.on("history-progress", (payload) => void w.__seenHistory.push(payload));
  });
}
const seenHistory = (page: Page) => page.evaluate(() => (window as unknown as { __seenHistory: Progress[] }).__seenHistory);

test("a file's history comes as the walk reads it, and an older history's rows never replace a newer one's", async ({ page, backend, git }) => {
  // Forty commits, each changing one of two files in turn.
  const commits = Array.from({ length: 40 }, (_, i): Record<string, string> => (i % 2 === 0 ? { "a.txt": `a ${i}\n` } : { "b.txt": `b ${i}\n` }));
  const repo = git.repo("listed", [{ "a.txt": "a\n", "b.txt": "b\n" }, ...commits]);
  writeFileSync(join(repo, "a.txt"), "a changed\n");
  writeFileSync(join(repo, "b.txt"), "b changed\n");
  await openRepo(page, backend, repo, { until: "work-area" });
  await page
    .getByRole("button", { name: /Working Tree/ })
    .first()
    .click();
  await expect(page.getByTestId("working-tree")).toBeVisible();
  await recordHistoryEvents(page);

  const changes = page.getByRole("list", { name: "Changed files" });
  const dialog = page.getByTestId("file-insight");
  const rows = dialog.getByRole("list", { name: "File history" }).getByRole("button");
  const expected = (file: string) => git(repo, ["log", "--format=%h %s", "--", file]).trim().split("\n");
  const shown = async () => {
    const ids = await rows.locator(".id").allInnerTexts();
    const summaries = await rows.locator(".summary").allInnerTexts();
    return ids.map((id, i) => `${id} ${summaries[i]}`);
  };
  const historyOf = async (file: string) => {
    await changes.locator(`[data-path="${file}"] button.main`).click({ button: "right" });
    await page.getByRole("menuitem", { name: "View file history…" }).click();
    await expect(rows).toHaveCount(expected(file).length);
    await expect(dialog.getByRole("status")).toHaveCount(0);
    expect(await shown()).toEqual(expected(file));
  };

  await historyOf("a.txt");
  // The rows came as events, in the listing's order, before the answer.
  const forA = (await seenHistory(page)).filter((e) => e.file === "a.txt");
  expect(forA.flatMap((e) => e.commits.map((c) => `${c.shortId} ${c.summary}`))).toEqual(expected("a.txt"));
  await dialog.getByRole("button", { name: "Close", exact: true }).click();

  await historyOf("b.txt");
  const forB = (await seenHistory(page)).filter((e) => e.file === "b.txt");
  // Late rows: the older history's events again, and one of the same file under the older
  // history's ticket; the page takes each (its own listener sees them all) and shows none.
  const stale: Progress[] = [...forA, { ...forB[0], ticket: forA[0].ticket, commits: [{ ...forA[0].commits[0], summary: "not b's" }] }];
  const before = (await seenHistory(page)).length;
  for (const event of stale) await backend.emit("history-progress", event);
  await expect.poll(async () => (await seenHistory(page)).length).toBe(before + stale.length);
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  expect(await shown()).toEqual(expected("b.txt"));
});
