// The working tree against real repositories: hunks, lines, folders, discards, commits, drafts,
// conflicts, history and blame, each checked afterwards with the real git.
import { mkdirSync, readFileSync, readlinkSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Locator, Page } from "@playwright/test";
import { acceptDialogs, expect, openRepo, test, type Backend, type Git } from "./fixtures";

async function openWorktree(page: Page, backend: Backend, repo: string) {
  await openRepo(page, backend, repo, { until: "work-area" });
  await page
    .getByRole("button", { name: /Working Tree/ })
    .first()
    .click();
  await expect(page.getByTestId("working-tree")).toBeVisible();
}

const changesList = (page: Page) => page.getByRole("list", { name: "Changed files" });
const stagedList = (page: Page) => page.getByRole("list", { name: "Staged files" });
const row = (list: Locator, path: string) => list.locator(`[data-path="${path}"] button.main`);
const diffView = (page: Page) => page.getByTestId("diff-view");
/** The header of hunk n (from 1), where its action buttons are. */
const hunk = (page: Page, n: number) =>
  diffView(page)
    .locator(".hunk-header")
    .nth(n - 1);
const diffLine = (page: Page, kind: "addition" | "deletion", text: string) =>
  diffView(page)
    .locator(`.line.${kind}`)
    .filter({ hasText: new RegExp(`[+\u2212]${text}$`) });
const numbered = (n: number, eol = "\n") => Array.from({ length: n }, (_, i) => `l${i + 1}`).join(eol) + eol;

test("stage one of two hunks", async ({ page, backend, git }) => {
  const repo = git.repo("two-hunks", [{ "f.txt": numbered(20) }]);
  writeFileSync(join(repo, "f.txt"), numbered(20).replace("l2\n", "two\n").replace("l18\n", "eighteen\n"));
  await openWorktree(page, backend, repo);
  await row(changesList(page), "f.txt").click();
  await expect(hunk(page, 2)).toBeVisible();
  await hunk(page, 1).getByRole("button", { name: "Stage hunk" }).click();
  await expect(row(stagedList(page), "f.txt")).toBeVisible();
  const cached = git(repo, ["diff", "--cached"]);
  expect(cached).toContain("+two");
  expect(cached).not.toContain("eighteen");
  const rest = git(repo, ["diff"]);
  expect(rest).toContain("+eighteen");
  expect(rest).not.toContain("+two");
  // The shown diff is the file's remaining unstaged change; Git LFS locks (no such reader yet) show nothing.
  await expect(diffView(page)).toContainText("eighteen");
  await expect(diffView(page)).not.toContainText("two");
  await expect(page.getByText(/Locked by/)).toHaveCount(0);
});

test.describe("stage two single lines out of a hunk", () => {
  // An unchosen deleted line stays as it was, an unchosen added line is left out.
  const cases: { name: string; eol: string; finalNewline: boolean; pick: [string, string]; index: string[] }[] = [
    { name: "LF file", eol: "\n", finalNewline: true, pick: ["l2", "X2"], index: ["l1", "l3", "X2", "l4", "l5"] },
    { name: "CRLF file", eol: "\r\n", finalNewline: true, pick: ["l2", "X2"], index: ["l1", "l3", "X2", "l4", "l5"] },
    { name: "file without a final newline", eol: "\n", finalNewline: false, pick: ["l5", "X5"], index: ["l1", "l2", "l3", "l4", "X5"] },
  ];
  for (const c of cases) {
    test(c.name, async ({ page, backend, git }) => {
      const text = (lines: string[]) => lines.join(c.eol) + (c.finalNewline ? c.eol : "");
      const base = ["l1", "l2", "l3", "l4", "l5"];
      const changed = ["l1", "X2", "X3", "l4", "X5"];
      const repo = git.repo("lines", [{ "f.txt": text(base) }]);
      writeFileSync(join(repo, "f.txt"), text(changed));
      await openWorktree(page, backend, repo);
      await row(changesList(page), "f.txt").click();
      await diffLine(page, "addition", c.pick[1]).click();
      await diffLine(page, "deletion", c.pick[0]).click();
      await hunk(page, 1).getByRole("button", { name: "Stage 2 lines" }).click();
      await expect(row(stagedList(page), "f.txt")).toBeVisible();
      expect(git(repo, ["show", ":f.txt"])).toBe(text(c.index));
      expect(readFileSync(join(repo, "f.txt"), "utf8")).toBe(text(changed));
    });
  }
});

test("a line is picked with Enter or Space as well as a click; a drag that selects its text picks nothing", async ({ page, backend, git }) => {
  const repo = git.repo("line-keys", [{ "f.txt": "a\nb\nc\n" }]);
  writeFileSync(join(repo, "f.txt"), "a\nnew one\nnew two\nb\nc\n");
  await openWorktree(page, backend, repo);
  await row(changesList(page), "f.txt").click();
  const one = diffLine(page, "addition", "new one");
  const stageLines = (n: number) => hunk(page, 1).getByRole("button", { name: `Stage ${n} line${n === 1 ? "" : "s"}` });
  // Dragging over the words selects them for copying and leaves the line unpicked.
  const box = (await one.locator(".text").boundingBox())!;
  await page.mouse.move(box.x + 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width - 2, box.y + box.height / 2, { steps: 4 });
  await page.mouse.up();
  expect(await page.evaluate(() => window.getSelection()?.toString())).toBe("new one");
  await expect(hunk(page, 1).getByRole("button", { name: "Stage hunk" })).toBeVisible();
  await one.focus();
  await page.keyboard.press("Enter");
  await expect(stageLines(1)).toBeVisible();
  await diffLine(page, "addition", "new two").focus();
  await page.keyboard.press(" ");
  await expect(stageLines(2)).toBeVisible();
  await page.keyboard.press(" ");
  await stageLines(1).click();
  await expect(row(stagedList(page), "f.txt")).toBeVisible();
  expect(git(repo, ["show", ":f.txt"])).toBe("a\nnew one\nb\nc\n");
});

test("unstage a line", async ({ page, backend, git }) => {
  const repo = git.repo("unstage-line", [{ "f.txt": "a\nb\nc\n" }]);
  writeFileSync(join(repo, "f.txt"), "a\nn1\nn2\nb\nc\n");
  git(repo, ["add", "f.txt"]);
  await openWorktree(page, backend, repo);
  await row(stagedList(page), "f.txt").click();
  await diffLine(page, "addition", "n2").click();
  await hunk(page, 1).getByRole("button", { name: "Unstage 1 line" }).click();
  await expect(row(changesList(page), "f.txt")).toBeVisible();
  expect(git(repo, ["show", ":f.txt"])).toBe("a\nn1\nb\nc\n");
  expect(readFileSync(join(repo, "f.txt"), "utf8")).toBe("a\nn1\nn2\nb\nc\n");
});

test("discarding a hunk after the file changed outside the page loses nothing unseen", async ({ page, backend, git }) => {
  const repo = git.repo("outside", [{ "f.txt": numbered(6) }]);
  const file = join(repo, "f.txt");
  writeFileSync(file, numbered(6).replace("l2\n", "seen\n"));
  await openWorktree(page, backend, repo);
  await row(changesList(page), "f.txt").click();
  await expect(diffView(page)).toContainText("seen");
  const outside = numbered(6).replace("l2\n", "seen\n").replace("l3\n", "unseen work\n");
  writeFileSync(file, outside);
  await page.waitForTimeout(800);
  acceptDialogs(page);
  await hunk(page, 1).getByRole("button", { name: "Discard hunk" }).click();
  await expect(page.getByTestId("worktree-error")).toContainText("The file changed since its diff was shown; nothing was done.");
  expect(readFileSync(file, "utf8")).toBe(outside);
  // The current diff is shown now; discarding what is shown then works.
  await expect(diffView(page)).toContainText("unseen work");
  await hunk(page, 1).getByRole("button", { name: "Discard hunk" }).click();
  await expect(page.getByText("Working Tree Clean")).toBeVisible();
  expect(git(repo, ["status", "--porcelain"])).toBe("");
});

test("hunk and line actions are withheld while whitespace is ignored", async ({ page, backend, git }) => {
  const repo = git.repo("whitespace", [{ "f.txt": "a\nb\nc\n" }]);
  writeFileSync(join(repo, "f.txt"), "a\nb \nc\nd\n");
  await openWorktree(page, backend, repo);
  await row(changesList(page), "f.txt").click();
  await expect(hunk(page, 1).getByRole("button", { name: "Stage hunk" })).toBeVisible();
  await page.getByRole("button", { name: "Ignore Whitespace" }).click();
  await expect(page.getByText("Hunk and line actions are off while whitespace is ignored.")).toBeVisible();
  await expect(hunk(page, 1)).toBeVisible();
  await expect(hunk(page, 1).getByRole("button")).toHaveCount(0);
  await expect(diffView(page).locator(".line.pick")).toHaveCount(0);
});

test("a discard asks first and a failed discard leaves the file as it was", async ({ page, backend, git }) => {
  const repo = git.repo("discard", [{ "f.txt": "a\n" }]);
  const file = join(repo, "f.txt");
  writeFileSync(file, "edited\n");
  await openWorktree(page, backend, repo);
  await page.getByRole("button", { name: "Simple" }).click();
  const questions: string[] = [];
  page.once("dialog", (d) => (questions.push(d.message()), void d.dismiss()));
  await changesList(page).getByRole("button", { name: "Discard file changes f.txt" }).click({ force: true });
  await expect.poll(() => questions).toEqual(["Discard changes to f.txt? This cannot be undone."]);
  expect(readFileSync(file, "utf8")).toBe("edited\n");

  // A discard the backend refuses (a link that leads nowhere is no file to delete): the text
  // shows and the working tree is as it was.
  symlinkSync("nowhere", join(repo, "link"));
  await expect(changesList(page).locator('[data-path="link"]')).toBeVisible();
  page.once("dialog", (d) => void d.accept());
  await changesList(page).getByRole("button", { name: "Discard file changes link" }).click({ force: true });
  await expect(page.getByTestId("worktree-error")).toHaveText("cannot discard link: not a regular file or folder");
  expect(readlinkSync(join(repo, "link"))).toBe("nowhere");
  expect(readFileSync(file, "utf8")).toBe("edited\n");
  expect(git(repo, ["status", "--porcelain"])).toBe(" M f.txt\n?? link\n");
});

test("a 50,000-line change draws only the lines in view, and a line deep inside it stages alone", async ({ page, backend, git }) => {
  const big = (n: number, tag: string) => Array.from({ length: n }, (_, i) => `row ${i + 1} ${tag}`).join("\n") + "\n";
  const repo = git.repo("big-diff", [{ "lock.txt": big(25_000, "old") }]);
  writeFileSync(join(repo, "lock.txt"), big(25_000, "new"));
  await openWorktree(page, backend, repo);
  await row(changesList(page), "lock.txt").click();
  const view = diffView(page);
  await expect(view.locator(".line").first()).toBeVisible();
  // 50,000 changed lines, a few dozen of them in the document.
  expect(await view.locator(".line").count()).toBeLessThan(400);

  // Scrolled far down (the header, then 25,000 deletions, then the additions), the lines there
  // are drawn, and one of them stages by itself.
  await view.locator(".area").evaluate((el) => {
    const rowHeight = parseFloat(getComputedStyle(el).lineHeight);
    el.scrollTop = (1 + 25_000 + 12_499) * rowHeight - el.clientHeight / 2;
  });
  const target = diffLine(page, "addition", "row 12500 new");
  await expect(target).toBeVisible();
  await target.click();
  await view.locator(".hunk-header").getByRole("button", { name: "Stage 1 line" }).first().click();
  await expect(row(stagedList(page), "lock.txt")).toBeVisible();
  const cached = git(repo, ["diff", "--cached", "-U0"]);
  expect(cached.split("\n").filter((l) => /^[+-]row/.test(l))).toEqual(["+row 12500 new"]);
});

test("stage a folder", async ({ page, backend, git }) => {
  const repo = git.repo("folder", [{ "other.txt": "o\n" }]);
  git(repo, ["rm", "-q", "other.txt"]);
  git(repo, ["commit", "-qm", "gone"]);
  for (const [name, text] of [
    ["src/a.txt", "a\n"],
    ["src/deep/b.txt", "b\n"],
    ["other.txt", "o\n"],
  ]) {
    const path = join(repo, name);
    mkdirSync(join(path, ".."), { recursive: true });
    writeFileSync(path, text);
  }
  await openWorktree(page, backend, repo);
  await changesList(page).getByRole("button", { name: "Stage all files in folder src", exact: true }).click({ force: true });
  await expect(row(stagedList(page), "src/deep/b.txt")).toBeVisible();
  expect(git(repo, ["diff", "--cached", "--name-only"]).trim().split("\n")).toEqual(["src/a.txt", "src/deep/b.txt"]);
  expect(git(repo, ["status", "--porcelain", "other.txt"]).trim()).toBe("?? other.txt");
});

test.describe("staging reads back what it changed and nothing more", () => {
  // The page reads the status (and the shown diff) back after each staging; the watcher must
  // not answer the program's own index write with a refresh of the whole repository.
  const cases: { name: string; before?: string[]; stage: (page: Page) => Promise<void>; shown: (page: Page) => Locator; call: string }[] = [
    {
      name: "a hunk",
      stage: async (page) => {
        await row(changesList(page), "f.txt").click();
        await expect(hunk(page, 2)).toBeVisible();
        await page.waitForTimeout(1500);
        await hunk(page, 1).getByRole("button", { name: "Stage hunk" }).click();
      },
      shown: (page) => row(stagedList(page), "f.txt"),
      call: "stage_hunk",
    },
    {
      name: "a file",
      stage: (page) => changesList(page).getByRole("button", { name: "Stage file f.txt", exact: true }).click({ force: true }),
      shown: (page) => row(stagedList(page), "f.txt"),
      call: "stage_file",
    },
    {
      name: "a folder",
      stage: (page) => changesList(page).getByRole("button", { name: "Stage all files in folder src", exact: true }).click({ force: true }),
      shown: (page) => row(stagedList(page), "src/deep/b.txt"),
      call: "stage_files",
    },
    {
      name: "everything",
      stage: (page) => page.getByRole("button", { name: "Stage All", exact: true }).click(),
      shown: (page) => row(stagedList(page), "src/deep/b.txt"),
      call: "stage_all",
    },
    {
      name: "everything back out",
      before: ["add", "-A"],
      stage: (page) => page.getByRole("button", { name: "Unstage All", exact: true }).click(),
      shown: (page) => row(changesList(page), "f.txt"),
      call: "unstage_all",
    },
  ];
  for (const c of cases) {
    test(c.name, async ({ page, backend, git }) => {
      const repo = git.repo(`own-staging-${c.call}`, [{ "f.txt": numbered(20) }]);
      writeFileSync(join(repo, "f.txt"), numbered(20).replace("l2\n", "two\n").replace("l18\n", "eighteen\n"));
      mkdirSync(join(repo, "src", "deep"), { recursive: true });
      writeFileSync(join(repo, "src", "a.txt"), "a\n");
      writeFileSync(join(repo, "src", "deep", "b.txt"), "b\n");
      if (c.before) git(repo, c.before);
      await openWorktree(page, backend, repo);
      // Whatever the opening itself asked for has come back before the count starts.
      await page.waitForTimeout(1500);
      const calls: string[] = [];
      page.on("request", (request) => {
        const name = /\/invoke\/([a-z_]+)/.exec(request.url())?.[1];
        if (name) calls.push(name);
      });
      await c.stage(page);
      await expect(c.shown(page)).toBeVisible();
      // Longer than the watcher's window, so that a report of the write would have come by now.
      await page.waitForTimeout(2000);
      const after = calls.slice(calls.indexOf(c.call));
      console.log(JSON.stringify({ staging: c.name, calls: after }));
      expect(after.filter((n) => n === c.call)).toHaveLength(1);
      expect(after.length).toBeLessThanOrEqual(4);
      expect(after).not.toContain("build_graph");
    });
  }
});

test("commit with a message, then amend it", async ({ page, backend, git }) => {
  const repo = git.repo("commit");
  writeFileSync(join(repo, "a.txt"), "changed <b>bold</b>\n");
  git(repo, ["add", "a.txt"]);
  await openWorktree(page, backend, repo);
  await page.getByLabel("Commit summary").fill("Change <b>a</b>");
  await page.getByLabel("Commit description").fill("Because it was time.");
  await page.getByRole("button", { name: /^Commit 1 file/ }).click();
  await expect(page.getByText("Working Tree Clean")).toBeVisible();
  expect(git(repo, ["log", "-1", "--format=%B"]).trim()).toBe("Change <b>a</b>\n\nBecause it was time.");
  expect(git(repo, ["rev-list", "--count", "HEAD"]).trim()).toBe("2");
  // The made commit empties the form and its draft.
  await expect(page.getByLabel("Commit summary")).toHaveValue("");
  await expect(page.getByLabel("Commit description")).toHaveValue("");
  expect(await page.evaluate((k) => localStorage.getItem(k), `commitDraft:${repo}`)).toBeNull();

  await page.getByRole("button", { name: "Simple" }).click();
  await page.getByLabel("Amend last commit").check();
  await expect(page.getByLabel("Commit summary")).toHaveValue("Change <b>a</b>");
  await page.getByLabel("Commit summary").fill("Change a, amended");
  await page.getByRole("button", { name: /^Amend commit/ }).click();
  await expect.poll(() => git(repo, ["log", "-1", "--format=%s"]).trim()).toBe("Change a, amended");
  expect(git(repo, ["rev-list", "--count", "HEAD"]).trim()).toBe("2");
  expect(git(repo, ["log", "-1", "--format=%b"]).trim()).toBe("Because it was time.");
});

test("an amend names the commit it shows, and is refused once another commit is HEAD", async ({ page, backend, git }) => {
  const repo = git.repo("amend-moved");
  await openWorktree(page, backend, repo);
  // The activity log lists each amend under the same words: the composer's own button.
  const amendButton = page.getByRole("form", { name: "Commit" }).getByRole("button", { name: /^Amend commit/ });
  await page.getByRole("button", { name: "Simple" }).click();
  await page.getByLabel("Amend last commit").check();
  const shown = git(repo, ["rev-parse", "HEAD"]).trim();
  await expect(page.getByLabel("Commit summary")).toHaveValue(git(repo, ["log", "-1", "--format=%s"]).trim());
  await page.getByLabel("Commit summary").fill("Amended once");
  const first = page.waitForRequest((r) => r.url().endsWith("/invoke/create_commit"));
  await amendButton.click();
  expect((await first).postDataJSON()).toMatchObject({ amend: true, head: shown });
  await expect.poll(() => git(repo, ["log", "-1", "--format=%s"]).trim()).toBe("Amended once");

  // The made amend empties the form; amending again shows, and rewrites, the amended commit.
  await expect(page.getByLabel("Commit summary")).toHaveValue("");
  await expect(page.getByLabel("Amend last commit")).not.toBeChecked();
  const amended = git(repo, ["rev-parse", "HEAD"]).trim();
  await page.getByLabel("Amend last commit").check();
  await expect(page.getByLabel("Commit summary")).toHaveValue("Amended once");
  await page.getByLabel("Commit summary").fill("Amended twice");
  const second = page.waitForRequest((r) => r.url().endsWith("/invoke/create_commit"));
  await amendButton.click();
  expect((await second).postDataJSON()).toMatchObject({ head: amended });
  await expect.poll(() => git(repo, ["log", "-1", "--format=%s"]).trim()).toBe("Amended twice");

  // A terminal commits while the amended commit is shown: that commit is not the one shown,
  // and stays as it is.
  await expect(page.getByLabel("Commit summary")).toHaveValue("");
  await page.getByLabel("Amend last commit").check();
  await expect(page.getByLabel("Commit summary")).toHaveValue("Amended twice");
  git(repo, ["commit", "-q", "--allow-empty", "-m", "From the terminal"]);
  const terminal = git(repo, ["rev-parse", "HEAD"]).trim();
  await page.getByLabel("Commit summary").fill("Amended thrice");
  await amendButton.click();
  await expect(page.getByRole("alert").filter({ hasText: /the branch moved since the commit to amend was shown/ })).toBeVisible();
  expect(git(repo, ["rev-parse", "HEAD"]).trim()).toBe(terminal);
  expect(git(repo, ["log", "-1", "--format=%s"]).trim()).toBe("From the terminal");
});

test("a summary typed while the amended commit's message is on its way is kept", async ({ page, backend, git }) => {
  const repo = git.repo("amend-late");
  await openWorktree(page, backend, repo);
  let typed = false;
  await page.route("**/invoke/commit_details", async (route) => {
    while (!typed) await new Promise((r) => setTimeout(r, 50));
    await route.continue();
  });
  const asked = page.waitForRequest((r) => r.url().includes("/invoke/commit_details"));
  const late = page.waitForResponse((r) => r.url().includes("/invoke/commit_details"));
  await page.getByRole("button", { name: "Simple" }).click();
  await page.getByLabel("Amend last commit").check();
  await asked;
  await page.getByLabel("Commit summary").fill("Typed first");
  typed = true;
  await late;
  await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
  await expect(page.getByLabel("Commit summary")).toHaveValue("Typed first");
});

test("a draft is kept across a reload", async ({ page, backend, git }) => {
  const repo = git.repo("draft");
  writeFileSync(join(repo, "a.txt"), "two\n");
  await openWorktree(page, backend, repo);
  await page.getByLabel("Commit summary").fill("Draft subject");
  await page.getByLabel("Commit description").fill("Draft body");
  expect(await page.evaluate((k) => localStorage.getItem(k), `commitDraft:${repo}`)).toBe("Draft subject\n\nDraft body");
  await page.reload();
  await expect(page.getByTestId("working-tree")).toBeVisible();
  await expect(page.getByLabel("Commit summary")).toHaveValue("Draft subject");
  await expect(page.getByLabel("Commit description")).toHaveValue("Draft body");
  await page.getByLabel("Commit summary").fill("");
  await page.getByLabel("Commit description").fill("");
  expect(await page.evaluate((k) => localStorage.getItem(k), `commitDraft:${repo}`)).toBeNull();
});

function conflictRepo(git: Git): string {
  const repo = git.repo("conflict", [{ "c.txt": "top\nA\nmid1\nmid2\nmid3\nmid4\nB\nend\n" }]);
  git(repo, ["checkout", "-qb", "other"]);
  writeFileSync(join(repo, "c.txt"), "top\nA-theirs\nmid1\nmid2\nmid3\nmid4\nB-theirs\nend\n");
  git(repo, ["commit", "-qam", "theirs"]);
  git(repo, ["checkout", "-q", "main"]);
  writeFileSync(join(repo, "c.txt"), "top\nA-ours\nmid1\nmid2\nmid3\nmid4\nB-ours\nend\n");
  git(repo, ["commit", "-qam", "ours"]);
  try {
    git(repo, ["merge", "-q", "other"]);
  } catch {
    // The conflict is what the test needs.
  }
  return repo;
}

test("a merge conflict resolved by blocks and staged", async ({ page, backend, git }) => {
  const repo = conflictRepo(git);
  // The first answer is held back: until it comes the file is not offered as resolved.
  let release!: () => void;
  const held = new Promise<void>((r) => (release = r));
  await page.route("**/invoke/conflict_segments", async (route) => {
    await held;
    await route.continue();
  });
  await openWorktree(page, backend, repo);
  // git's merge message comes without its "# Conflicts:" list, and no merge commit is offered
  // while a conflict is left.
  await expect(page.getByLabel("Commit summary")).toHaveValue("Merge branch 'other'");
  await expect(page.getByLabel("Commit description")).toHaveValue("");
  const commitMerge = page.getByRole("button", { name: /^Commit merge/ });
  await expect(commitMerge).toBeDisabled();
  await row(changesList(page), "c.txt").click();
  const view = page.getByTestId("conflict-view");
  await expect(view).toBeVisible();
  await page.waitForTimeout(300);
  await expect(view.getByRole("button", { name: "Stage file (mark resolved)" })).toHaveCount(0);
  release();
  await expect(view).toContainText("2 conflicts remaining");
  await view.getByRole("region", { name: "Conflict block 1" }).getByRole("button", { name: "Take theirs" }).click();
  await expect(view).toContainText("1 conflict remaining");
  await view.getByRole("region", { name: "Conflict block 1" }).getByRole("button", { name: "Take ours" }).click();
  await expect(view).toContainText("All conflicts resolved.");
  await view.getByRole("button", { name: "Stage file (mark resolved)" }).click();
  await expect(row(stagedList(page), "c.txt")).toBeVisible();
  expect(git(repo, ["ls-files", "-u"])).toBe("");
  expect(git(repo, ["show", ":c.txt"])).toBe("top\nA-theirs\nmid1\nmid2\nmid3\nmid4\nB-ours\nend\n");
  await commitMerge.click();
  await expect.poll(() => git(repo, ["rev-list", "--count", "--merges", "HEAD"]).trim()).toBe("1");
  expect(git(repo, ["log", "-1", "--format=%B"]).trim()).toBe("Merge branch 'other'");
});

test("a file whose conflicts cannot be read is not offered as resolved", async ({ page, backend, git }) => {
  const repo = conflictRepo(git);
  writeFileSync(join(repo, "c.txt"), "top\n<<<<<<< HEAD\nA-ours\n");
  await openWorktree(page, backend, repo);
  await row(changesList(page), "c.txt").click();
  const view = page.getByTestId("conflict-view");
  await expect(view.getByRole("alert")).toHaveText("unterminated conflict markers in file");
  await expect(view.getByRole("button", { name: "Stage file (mark resolved)" })).toHaveCount(0);
  await expect(view).not.toContainText("All conflicts resolved.");
});

test("a file's history and blame", async ({ page, backend, git }) => {
  const repo = git.repo("insight", [{ "a.txt": "one\n" }, { "a.txt": "one\ntwo\n", "b.txt": "b\n" }, { "a.txt": "one\ntwo\nthree\n" }]);
  writeFileSync(join(repo, "a.txt"), "one\ntwo\nthree\nfour\n");
  await openWorktree(page, backend, repo);
  await row(changesList(page), "a.txt").click({ button: "right" });
  await page.getByRole("menuitem", { name: "View file history…" }).click();
  const dialog = page.getByTestId("file-insight");
  const history = dialog.getByRole("list", { name: "File history" }).getByRole("button");
  await expect(history).toHaveCount(3);
  // Not git's simplified log: the header says whose commits are listed.
  await expect(dialog).toContainText("Every commit that changed this path in any history merged into HEAD");
  const ids = git(repo, ["log", "--format=%h %s", "--", "a.txt"]).trim().split("\n");
  for (const [i, line] of ids.entries()) {
    const [short, ...summary] = line.split(" ");
    await expect(history.nth(i)).toContainText(short);
    await expect(history.nth(i)).toContainText(summary.join(" "));
  }
  await dialog.getByRole("tab", { name: "Blame" }).click();
  const blame = dialog.getByLabel("Blame").getByRole("button");
  await expect(blame).toHaveCount(3);
  const porcelain = git(repo, ["blame", "--line-porcelain", "HEAD", "--", "a.txt"]);
  const lineIds = porcelain
    .split("\n")
    .filter((l) => /^[0-9a-f]{40} /.test(l))
    .map((l) => l.slice(0, 8));
  for (const [i, id] of lineIds.entries()) await expect(blame.nth(i)).toContainText(id);
  await expect(blame.nth(2)).toContainText("three");
  await blame.nth(0).click();
  await expect(dialog).toHaveCount(0);
});

test("a blame shows the file's lines as they come and every line's commit in the end", async ({ page, backend, git }) => {
  // Twelve commits, each changing its own twelfth of 240 lines.
  const version = (upto: number) =>
    Array.from({ length: 240 }, (_, i) => (i % 12 < upto ? `line ${i + 1} of commit ${i % 12}` : `line ${i + 1}`)).join("\n") + "\n";
  const repo = git.repo(
    "streamed",
    Array.from({ length: 12 }, (_, k) => ({ "long.txt": version(k + 1) })),
  );
  writeFileSync(join(repo, "long.txt"), version(12) + "changed\n");
  await openWorktree(page, backend, repo);
  await row(changesList(page), "long.txt").click({ button: "right" });
  await page.getByRole("menuitem", { name: "View file history…" }).click();
  const dialog = page.getByTestId("file-insight");
  await dialog.getByRole("tab", { name: "Blame" }).click();
  const blame = dialog.getByLabel("Blame").getByRole("button");
  await expect(blame).toHaveCount(240);
  // Once the whole blame is in, no line is left open and each shows git's commit.
  await expect(dialog.getByRole("status")).toHaveCount(0);
  const porcelain = git(repo, ["blame", "--line-porcelain", "HEAD", "--", "long.txt"]);
  const expected = porcelain
    .split("\n")
    .filter((l) => /^[0-9a-f]{40} /.test(l))
    .map((l) => l.slice(0, 8));
  expect(new Set(expected).size).toBe(12);
  const shown = await dialog.getByLabel("Blame").locator(".bline .id").allInnerTexts();
  expect(shown).toEqual(expected);
  await expect(blame.nth(239)).toContainText("line 240 of commit 11");
});

test("the status reader keeps one call in flight however many changes arrive", async ({ page, backend, git }) => {
  const repo = git.repo("busy");
  writeFileSync(join(repo, "a.txt"), "changed\n");
  let inFlight = 0;
  let most = 0;
  let calls = 0;
  await page.route("**/invoke/status", async (route) => {
    calls += 1;
    inFlight += 1;
    most = Math.max(most, inFlight);
    await new Promise((r) => setTimeout(r, 300));
    await route.continue();
    inFlight -= 1;
  });
  await openWorktree(page, backend, repo);
  await expect(row(changesList(page), "a.txt")).toBeVisible();
  await expect.poll(() => inFlight).toBe(0);
  const before = calls;
  for (let i = 0; i < 10; i += 1) await backend.emit("repo-changed", { path: repo, kind: "worktree" });
  writeFileSync(join(repo, "b.txt"), "new\n");
  await expect(row(changesList(page), "b.txt")).toBeVisible();
  await expect.poll(() => inFlight).toBe(0);
  // Two readers follow every change, the view's lists and the tab's change count: one call each.
  expect(most).toBeLessThanOrEqual(2);
  expect(calls - before).toBeLessThanOrEqual(8);
});

test("file names, diff lines and commit texts show as their text", async ({ page, backend, git }) => {
  const repo = git.repo("hostile");
  const name = "<img src=x onerror=alert(1)>.txt";
  writeFileSync(join(repo, name), "first\n");
  git(repo, ["add", "-A"]);
  git(repo, ["commit", "-q", "-m", "<i>summary</i> &lt;"]);
  writeFileSync(join(repo, name), "<b>bold</b> &amp; <script>1</script>\n");
  let alerted = false;
  page.on("dialog", (d) => ((alerted = true), void d.dismiss()));
  await openWorktree(page, backend, repo);
  const list = changesList(page);
  await expect(list.locator(`[data-path="${name}"]`)).toContainText(name);
  await row(list, name).click();
  await expect(diffView(page)).toContainText("<b>bold</b> &amp; <script>1</script>");
  await row(list, name).click({ button: "right" });
  await page.getByRole("menuitem", { name: "View file history…" }).click();
  const insight = page.getByTestId("file-insight");
  await expect(insight.getByRole("list", { name: "File history" })).toContainText("<i>summary</i> &lt;");
  await expect(insight.locator("img, b, i, script")).toHaveCount(0);
  await insight.getByRole("button", { name: "Close" }).click();
  await page.getByRole("button", { name: "Simple" }).click();
  await page.getByLabel("Amend last commit").check();
  await expect(page.getByLabel("Commit summary")).toHaveValue("<i>summary</i> &lt;");
  const tree = page.getByTestId("working-tree");
  await expect(tree.locator("img, b, i:not(.icon), script")).toHaveCount(0);
  expect(alerted).toBe(false);
});

test("keys: arrows walk the files, Space stages and unstages (other controls keep their Space), Ctrl+Shift+A stages everything", async ({
  page,
  backend,
  git,
}) => {
  const repo = git.repo("keys", [{ "a.txt": "a\n", "b.txt": "b\n" }]);
  writeFileSync(join(repo, "a.txt"), "a2\n");
  writeFileSync(join(repo, "b.txt"), "b2\n");
  await openWorktree(page, backend, repo);
  await expect(row(changesList(page), "b.txt")).toBeVisible();
  await page.locator("body").click({ position: { x: 5, y: 5 } });
  await page.keyboard.press("ArrowDown");
  await expect(row(changesList(page), "a.txt")).toHaveAttribute("aria-current", "true");
  await page.keyboard.press("ArrowDown");
  await expect(row(changesList(page), "b.txt")).toHaveAttribute("aria-current", "true");
  await page.keyboard.press("Space");
  await expect(row(stagedList(page), "b.txt")).toHaveAttribute("aria-current", "true");
  expect(git(repo, ["diff", "--cached", "--name-only"]).trim()).toBe("b.txt");
  await page.keyboard.press("Space");
  await expect(row(changesList(page), "b.txt")).toHaveAttribute("aria-current", "true");
  expect(git(repo, ["diff", "--cached", "--name-only"]).trim()).toBe("");
  // Space on another focused control presses that control, with a file still chosen.
  await page.getByTitle("Collapse Staged Changes").focus();
  await page.keyboard.press("Space");
  await expect(page.getByTitle("Expand Staged Changes")).toBeVisible();
  expect(git(repo, ["diff", "--cached", "--name-only"]).trim()).toBe("");
  await page.getByTitle("Expand Staged Changes").click();
  // In the filter field the shortcut is the field's own.
  await page.getByLabel("Filter files").click();
  await page.keyboard.press("Control+Shift+A");
  expect(git(repo, ["diff", "--cached", "--name-only"]).trim()).toBe("");
  await page.keyboard.press("Escape");
  await page.locator("body").click({ position: { x: 5, y: 5 } });
  await page.keyboard.press("Control+Shift+A");
  await expect(row(stagedList(page), "a.txt")).toBeVisible();
  expect(git(repo, ["diff", "--cached", "--name-only"]).trim().split("\n")).toEqual(["a.txt", "b.txt"]);
});

test("a menu opened over a file takes the row's tooltip while it is open", async ({ page, backend, git }) => {
  const repo = git.repo("tips", [{ "a.txt": "one\n" }]);
  writeFileSync(join(repo, "a.txt"), "two\n");
  await openWorktree(page, backend, repo);
  const fileRow = changesList(page).locator('[data-path="a.txt"]');
  await expect(fileRow).toHaveAttribute("title", "a.txt");
  await row(changesList(page), "a.txt").hover();
  await row(changesList(page), "a.txt").click({ button: "right" });
  await expect(page.getByRole("menuitem", { name: "View file history…" })).toBeVisible();
  await expect(fileRow).not.toHaveAttribute("title");
  await page.keyboard.press("Escape");
  await expect(page.getByRole("menuitem", { name: "View file history…" })).toHaveCount(0);
  await expect(fileRow).toHaveAttribute("title", "a.txt");
});

test("an action's error line goes when the user reads the file again, not with the watcher's read", async ({ page, backend, git }) => {
  const repo = git.repo("errline", [{ "a.txt": "one\n" }]);
  writeFileSync(join(repo, "a.txt"), "two\n");
  await openWorktree(page, backend, repo);
  await row(changesList(page), "a.txt").click();
  await expect(diffView(page)).toBeVisible();
  // Another program holds the index: staging is refused.
  writeFileSync(join(repo, ".git", "index.lock"), "");
  await changesList(page).locator('[data-path="a.txt"]').getByTitle("Stage file").click();
  const error = page.getByTestId("worktree-error");
  await expect(error).toContainText("the index is locked");
  // A change from outside is read: the refusal's reason stays.
  rmSync(join(repo, ".git", "index.lock"));
  writeFileSync(join(repo, "a.txt"), "three\n");
  const read = page.waitForResponse((r) => r.url().endsWith("/invoke/status"));
  await backend.emit("repo-changed", { path: repo, kind: "worktree" });
  await read;
  await expect(error).toContainText("the index is locked");
  // The user opens the file again: read without fault, the error goes.
  await row(changesList(page), "a.txt").click();
  await expect(diffLine(page, "addition", "three")).toBeVisible();
  await expect(error).toHaveCount(0);
});

test("an untracked nested repository is listed by its folder, and its discard is refused with the reason", async ({ page, backend, git }) => {
  const repo = git.repo("nested", [{ "a.txt": "a\n" }]);
  const nested = join(repo, "tools", "myrepo");
  mkdirSync(nested, { recursive: true });
  git(nested, ["init", "-q"]);
  git(nested, ["commit", "-q", "--allow-empty", "-m", "its own"]);
  writeFileSync(join(nested, "wip.txt"), "wip\n");
  writeFileSync(join(repo, "new.txt"), "new\n");
  await openWorktree(page, backend, repo);
  await page.getByRole("button", { name: "Simple" }).click();
  const nestedRow = changesList(page).locator('[data-path="tools/myrepo/"]');
  await expect(nestedRow).toContainText("myrepo/");
  await expect(nestedRow).toContainText("repository");
  // Untracked rows read U, with the word for it.
  await expect(changesList(page).locator('[data-path="new.txt"]').getByRole("img", { name: "Untracked" })).toHaveText("U");
  const questions: string[] = [];
  page.on("dialog", (d) => (questions.push(d.message()), void d.accept()));
  await changesList(page).getByRole("button", { name: "Discard file changes tools/myrepo/" }).click({ force: true });
  await expect(page.getByTestId("worktree-error")).toHaveText(
    "cannot discard tools/myrepo/: it is a repository with its own history; nothing was deleted (remove it yourself if you mean to)",
  );
  expect(questions).toEqual([]);
  expect(readFileSync(join(nested, "wip.txt"), "utf8")).toBe("wip\n");
  expect(git(nested, ["log", "--format=%s"]).trim()).toBe("its own");
});

test("an amend of a commit its upstream already has asks first", async ({ page, backend, git }) => {
  const repo = git.repo("pushed", [{ "a.txt": "a\n" }]);
  git.bareRemote(repo);
  const pushed = git(repo, ["rev-parse", "HEAD"]).trim();
  await openWorktree(page, backend, repo);
  await page.getByRole("button", { name: "Simple" }).click();
  await page.getByLabel("Amend last commit").check();
  await page.getByLabel("Commit summary").fill("rewritten");
  const questions: string[] = [];
  page.once("dialog", (d) => (questions.push(d.message()), void d.dismiss()));
  await page.getByRole("button", { name: /^Amend commit/ }).click();
  await expect.poll(() => questions.length).toBe(1);
  expect(questions[0]).toContain("The last commit on main is already on origin/main.");
  await expect(page.getByRole("button", { name: /^Amend commit/ })).toBeEnabled();
  expect(git(repo, ["rev-parse", "HEAD"]).trim()).toBe(pushed);

  page.once("dialog", (d) => void d.accept());
  await page.getByRole("button", { name: /^Amend commit/ }).click();
  await expect.poll(() => git(repo, ["log", "-1", "--format=%s"]).trim()).toBe("rewritten");
});
