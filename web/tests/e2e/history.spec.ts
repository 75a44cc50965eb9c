// The history view of the real page on real repositories: the graph, selection, search, scope,
// jumps, the commit panel's diffs and images, and the comparison.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import type { Page } from "@playwright/test";
import { dragAndDrop, expect, graphRow, ipc, openRepo, test, type Backend, type Git } from "./fixtures";

/** A repository of `n` commits on main ("commit 1" … "commit n"), each changing "f.txt", made in one go. */
function bigRepo(git: Git, backend: Backend, name: string, n: number): string {
  const dir = join(backend.root, name);
  mkdirSync(dir, { recursive: true });
  git(dir, ["init", "-q", "-b", "main"]);
  let stream = "";
  for (let i = 1; i <= n; i++) {
    const data = `line ${i}\n`;
    const msg = `commit ${i}\n`;
    stream += `commit refs/heads/main\nmark :${i}\ncommitter Test User <test@example.com> ${1700000000 + i} +0000\n`;
    stream += `data ${Buffer.byteLength(msg)}\n${msg}`;
    if (i > 1) stream += `from :${i - 1}\n`;
    stream += `M 100644 inline f.txt\ndata ${Buffer.byteLength(data)}\n${data}\n`;
  }
  execFileSync("git", ["-C", dir, "fast-import", "--quiet"], { input: stream, env: git.env });
  git(dir, ["reset", "-q", "--hard"]);
  return dir;
}

/** A w×1 PNG of opaque red pixels. */
function png(w: number): Buffer {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (b: Buffer) => {
    let c = 0xffffffff;
    for (const x of b) c = crcTable[(c ^ x) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type: string, data: Buffer) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(1, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const raw = Buffer.concat([Buffer.from([0]), Buffer.alloc(w * 4, 0xff)]);
  return Buffer.concat([Buffer.from("89504e470d0a1a0a", "hex"), chunk("IHDR", ihdr), chunk("IDAT", deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
}

const details = (page: Page) => page.getByTestId("commit-details");

test("scrolling to a far row and selecting it; arrows move the selection; a parent is a jump away", async ({ page, backend, git }) => {
  const repo = bigRepo(git, backend, "far", 3000);
  await openRepo(page, backend, repo);
  await expect(page.getByTestId("graph")).toHaveAttribute("data-row-count", "3000");
  // Only the rows in view exist.
  expect(await page.locator(".graph .row").count()).toBeLessThan(60);

  await page.getByTestId("graph-scroller").evaluate((el) => (el.scrollTop = el.scrollHeight));
  await expect(graphRow(page, 2999)).toBeVisible();
  await expect(graphRow(page, 2999)).toContainText("commit 1");
  await graphRow(page, 2999).click();
  await expect(graphRow(page, 2999)).toHaveClass(/selected/);
  await expect(details(page)).toContainText("commit 1");
  await expect(details(page)).not.toContainText("parent");

  await page.keyboard.press("ArrowUp");
  await expect(graphRow(page, 2998)).toHaveClass(/selected/);
  await expect(details(page).locator(".summary")).toHaveText("commit 2");
  const parent = details(page).locator(".parent");
  await expect(parent).toHaveCount(1);
  await parent.click();
  await expect(graphRow(page, 2999)).toHaveClass(/selected/);
  await expect(details(page).locator(".summary")).toHaveText("commit 1");

  // Escape clears the selection and closes the panel.
  await page.locator("body").click({ position: { x: 1, y: 1 } });
  await page.keyboard.press("Escape");
  await expect(details(page)).toHaveCount(0);
});

test("a range with Shift, more with Ctrl, a range over the limit refused", async ({ page, backend, git }) => {
  const repo = bigRepo(git, backend, "multi", 1500);
  await openRepo(page, backend, repo);
  await graphRow(page, 2).click();
  await graphRow(page, 5).click({ modifiers: ["Shift"] });
  const panel = page.getByTestId("multi-select");
  await expect(panel).toContainText("4 commits selected");
  for (const i of [2, 3, 4, 5]) await expect(graphRow(page, i)).toHaveClass(/selected/);
  await graphRow(page, 9).click({ modifiers: ["Control"] });
  await expect(panel).toContainText("5 commits selected");
  await expect(panel).toContainText("Not a contiguous range");
  await graphRow(page, 9).click({ modifiers: ["Control"] });
  await expect(panel).toContainText("4 commits selected");
  await expect(panel).not.toContainText("Not a contiguous range");

  // From row 0 to the last row is 1500 rows: refused, the selection stays.
  await graphRow(page, 0).click();
  await page.getByTestId("graph-scroller").evaluate((el) => (el.scrollTop = el.scrollHeight));
  await graphRow(page, 1499).click({ modifiers: ["Shift"] });
  await expect(page.locator(".page-error")).toHaveText("Range selection is limited to 1000 commits.");
  await expect(details(page).locator(".summary")).toHaveText("commit 1500");
});

test("search by summary and by id prefix, and show a result in the graph", async ({ page, backend, git }) => {
  const repo = bigRepo(git, backend, "search", 400);
  await openRepo(page, backend, repo);
  const box = page.getByRole("textbox", { name: "Search history" });
  await box.fill("c");
  await expect(page.getByTestId("search-results")).toHaveCount(0);
  await box.fill("commit 12");
  const results = page.getByTestId("search-results");
  await expect(results.locator(".row")).toHaveCount(11); // 12, 120..129
  await expect(page.getByTestId("match-count")).toHaveText("11 matches");

  const id = git(repo, ["rev-parse", "HEAD~300"]).trim(); // "commit 100"
  await box.fill(id.slice(0, 9));
  await expect(page.getByTestId("match-count")).toHaveText("1 match");
  await expect(results.locator(".row")).toHaveText([/commit 100/]);

  await results.locator(".row").first().click({ button: "right" });
  await page.getByRole("menuitem", { name: "Show in graph" }).click();
  await expect(results).toHaveCount(0);
  await expect(box).toHaveValue("");
  await expect(graphRow(page, 300)).toHaveClass(/selected/);
  await expect(graphRow(page, 300)).toBeInViewport();
});

test("a failed search shows git's words and what it found first, and a running search says so", async ({ page, backend, git }) => {
  const repo = git.repo("failing-search", [
    { "main.c": "int main() {}\n" },
    { "main.c": "int main() { needle(); }\n" },
    { README: "docs\n" },
    { "main.c": "int main() { return 0; }\n" },
  ]);
  await openRepo(page, backend, repo);
  // Every text the count beside the box shows, however briefly.
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { countTexts: string[] }).countTexts = seen;
    new MutationObserver(() => {
      const t = document.querySelector('[data-testid="match-count"]')?.textContent ?? "";
      if (t && seen.at(-1) !== t) seen.push(t);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  const mode = async (title: string) => {
    await page.getByTitle("Change search mode").click();
    await page.getByRole("menuitemradio", { name: title }).click();
  };
  const box = page.getByRole("textbox", { name: "Search history" });
  const results = page.getByTestId("search-results");

  await mode("Diff Regex");
  await box.fill("foo([");
  await expect(page.getByTestId("search-error")).toContainText("fatal: invalid regex");
  await expect(page.getByTestId("match-count")).toHaveText("Search failed");
  await expect(results.getByText("No commits match.")).toHaveCount(0);

  // The first version of the file is gone: git finds the newest change, then stops.
  const blob = git(repo, ["rev-parse", "HEAD~3:main.c"]).trim();
  rmSync(join(repo, ".git", "objects", blob.slice(0, 2), blob.slice(2)));
  await box.fill("");
  await mode("Code Changes");
  await box.fill("needle");
  await expect(page.getByTestId("search-error")).toHaveText(`fatal: unable to read ${blob}`);
  await expect(results.locator(".row")).toHaveCount(1);
  await expect(page.getByTestId("match-count")).toHaveText("1 match before git stopped");

  const texts = await page.evaluate(() => (window as unknown as { countTexts: string[] }).countTexts);
  expect(texts).toEqual(["Searching…", "Search failed", "Searching…", "1 match before git stopped"]);
});

test("the graph scope: local hides a commit only on a remote branch; a failed change is not shown as applied", async ({ page, backend, git }) => {
  const repo = git.repo("scoped", [{ "a.txt": "1\n" }, { "b.txt": "2\n" }]);
  git.bareRemote(repo);
  git(repo, ["checkout", "-q", "-b", "side"]);
  writeFileSync(join(repo, "c.txt"), "3\n");
  git(repo, ["add", "-A"]);
  git(repo, ["commit", "-q", "-m", "remote only"]);
  git(repo, ["push", "-q", "origin", "side"]);
  git(repo, ["checkout", "-q", "main"]);
  git(repo, ["branch", "-q", "-D", "side"]);
  await openRepo(page, backend, repo);
  const graph = page.getByTestId("graph");
  const scope = page.getByRole("group", { name: "Graph scope" });
  await expect(graph).toHaveAttribute("data-row-count", "3");
  await expect(page.locator(".graph .row").filter({ hasText: "remote only" })).toHaveCount(1);

  await scope.getByRole("button", { name: "Local" }).click();
  await expect(graph).toHaveAttribute("data-row-count", "2");
  await expect(page.locator(".graph .row").filter({ hasText: "remote only" })).toHaveCount(0);
  await expect(scope.getByRole("button", { name: "Local" })).toHaveAttribute("aria-pressed", "true");
  // The file below is broken only once no refresh can read it: the repository is no longer
  // watched, and the refresh that follows the change (maybe two) has ended, the page having asked
  // nothing of the backend for a while.
  await ipc(page, "unwatch_repo", { path: repo });
  let lastCall = Date.now();
  page.on("request", (r) => {
    if (r.url().includes("/invoke/")) lastCall = Date.now();
  });
  await scope.getByRole("button", { name: "All" }).click();
  await expect(graph).toHaveAttribute("data-row-count", "3");
  await expect.poll(() => Date.now() - lastCall, { intervals: [100] }).toBeGreaterThan(750);

  // A packed-references file that cannot be read: HEAD still resolves through its loose
  // reference, but the references cannot be listed, so the backend refuses "Local" and the
  // switch stays on "All".
  writeFileSync(join(repo, ".git", "packed-refs"), "# pack-refs with: peeled fully-peeled sorted \nnot a reference line\n");
  await scope.getByRole("button", { name: "Local" }).click();
  await expect(page.getByTestId("error-bar")).toBeVisible();
  await expect(scope.getByRole("button", { name: "All" })).toHaveAttribute("aria-pressed", "true");
  await expect(scope.getByRole("button", { name: "Local" })).toHaveAttribute("aria-pressed", "false");
});

test("a commit's file in unified and split layout, kept across a reload; outside text stays text", async ({ page, backend, git }) => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  const repo = git.repo("diffs", [{ "main.rs": "fn main() {\n    let x = foo(bar);\n}\n" }]);
  writeFileSync(join(repo, "main.rs"), `fn main() {\n    let x = foo(baz);\n}\n// ${evil}\n`);
  writeFileSync(join(repo, '<b id="evil-path">p<b>.txt'), "x\n");
  git(repo, ["add", "-A"]);
  git(repo, ["commit", "-qm", evil, "--author", 'Eve &amp; "Q" <eve@example.com>']);
  await openRepo(page, backend, repo);
  await expect(graphRow(page, 0).locator(".summary")).toHaveText(evil);
  await graphRow(page, 0).click();
  await details(page).getByTestId("file-list").locator('[data-path="main.rs"]').click();
  const diff = page.getByTestId("diff-view");
  await expect(diff).toBeVisible();
  await expect(diff.locator(".hunk-header .label")).toHaveText("Lines 1\u20134");
  // The changed word is marked on both lines; the keyword keeps its syntax colour class.
  await expect(diff.locator(".line.deletion .word")).toHaveText("bar");
  await expect(diff.locator(".line.addition .word")).toHaveText(["baz"]);
  await expect(diff.locator(".line.addition").last()).toContainText(`+// ${evil}`);
  await expect(diff.locator(".line .token.keyword").first()).toHaveText("fn");
  await expect(details(page).getByTestId("file-list")).toContainText('<b id="evil-path">p<b>.txt');
  await expect(graphRow(page, 0).locator(".author")).toContainText('Eve &amp; "Q');
  expect(await page.evaluate(() => document.querySelectorAll("img[src='x'], #evil-path").length)).toBe(0);
  expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();

  await diff.getByRole("button", { name: "Split" }).click();
  await expect(diff.locator(".split-row")).toHaveCount(4);
  await expect(diff.locator(".split-row").nth(1).locator(".half")).toHaveText([/foo\(bar\)/, /foo\(baz\)/]);
  await expect(diff.locator(".split-row").nth(3).locator(".filler")).toHaveCount(1);

  await page.reload();
  await expect(page.locator(".row").first()).toBeVisible();
  // The selection may come back with the tab: going through the other row selects row 0 either way.
  await graphRow(page, 1).click();
  await graphRow(page, 0).click();
  await details(page).getByTestId("file-list").locator('[data-path="main.rs"]').click();
  await expect(page.getByTestId("diff-view")).toHaveAttribute("data-mode", "split");
  await page.getByTestId("diff-view").getByRole("button", { name: "Unified" }).click();
  await expect(page.getByTestId("diff-view").locator(".line")).toHaveCount(5);
});

test("image diffs: an added image alone, a changed one in both panes, an SVG only inside <img>", async ({ page, backend, git }) => {
  const repo = git.repo("images", [{ ".gitattributes": "*.svg binary\n" }]);
  writeFileSync(join(repo, "logo.png"), png(1));
  writeFileSync(join(repo, "pic.svg"), '<svg xmlns="http://www.w3.org/2000/svg" id="from-repo" width="4" height="4"><script>window.__svg=1</script></svg>');
  git(repo, ["add", "-A"]);
  git(repo, ["commit", "-qm", "images"]);
  writeFileSync(join(repo, "logo.png"), png(2));
  git(repo, ["commit", "-qam", "wider logo"]);
  await openRepo(page, backend, repo);

  await graphRow(page, 1).click();
  const files = details(page).getByTestId("file-list");
  await files.locator('[data-path="logo.png"]').click();
  const image = page.getByTestId("image-diff");
  await expect(image.locator(".tag")).toHaveText("Added");
  await expect(image.locator("img")).toHaveCount(1);
  await expect(image.locator("img")).toHaveAttribute("src", /^data:image\/png;base64,/);
  await expect(image).toContainText("1 × 1 px");

  await files.locator('[data-path="pic.svg"]').click();
  await expect(image.locator("img")).toHaveAttribute("src", /^data:image\/svg/);
  expect(await page.evaluate(() => document.getElementById("from-repo"))).toBeNull();
  expect(await page.evaluate(() => (window as unknown as { __svg?: number }).__svg)).toBeUndefined();

  await graphRow(page, 0).click();
  await expect(image.locator(".tag")).toHaveText("Modified");
  await expect(image.locator(".pane-head")).toHaveText([/Before\s+1 × 1 px/, /After\s+2 × 1 px/]);
  await image.getByRole("button", { name: "Onion Skin" }).click();
  await expect(image.getByRole("slider")).toHaveValue("50");
});

test("a comparison from the row menu, swapped while loading, shows the direction last asked for", async ({ page, backend, git }) => {
  const repo = git.repo("compare", [{ "a.txt": "1\n" }, { "b.txt": "2\n" }]);
  const [newer, older] = git(repo, ["log", "--format=%H"]).trim().split("\n");
  await openRepo(page, backend, repo);
  await graphRow(page, 1).click();
  await graphRow(page, 0).click({ button: "right" });
  await page.getByRole("menuitem", { name: `Compare with selected (${older.slice(0, 8)})` }).click();
  const panel = page.getByTestId("compare-panel");
  await expect(panel.getByTestId("compare-from")).toHaveText(older.slice(0, 8));
  await expect(panel.getByTestId("compare-to")).toHaveText(newer.slice(0, 8));
  await expect(panel.locator('[data-path="b.txt"] .status-letter')).toHaveText("A");

  // Three swaps at once end swapped: the files are the reversed comparison's, not an earlier answer's.
  await panel.getByTitle("Swap compare direction").evaluate((b: HTMLElement) => {
    b.click();
    b.click();
    b.click();
  });
  await expect(panel).toHaveAttribute("data-pair", `${newer}..${older}`);
  await expect(panel.locator('[data-path="b.txt"] .status-letter')).toHaveText("D");
  await expect(panel.getByTestId("compare-from")).toHaveText(newer.slice(0, 8));
});

test("the external diff tool gets the commit's two sides of the file", async ({ page, backend, git }) => {
  const repo = git.repo("tool", [{ "f.txt": "old text\n" }, { "f.txt": "new text\n" }]);
  const record = join(backend.root, "tool-record.txt");
  const script = join(backend.root, "record-tool.sh");
  writeFileSync(script, `#!/bin/sh\n{ echo "merged=$3"; echo "local=$(cat "$1")"; echo "remote=$(cat "$2")"; } > "${record}"\n`, { mode: 0o755 });
  git(repo, ["config", "diff.tool", "rec"]);
  git(repo, ["config", "difftool.rec.cmd", `${script} "$LOCAL" "$REMOTE" "$MERGED"`]);
  await openRepo(page, backend, repo);
  await graphRow(page, 0).click();
  await page.getByTestId("diff-view").getByRole("button", { name: "External Tool" }).click();
  await expect.poll(() => (existsSync(record) ? readFileSync(record, "utf8") : "")).toBe("merged=f.txt\nlocal=old text\nremote=new text\n");

  // The file's history opens from the same toolbar.
  await page.getByTestId("diff-view").getByRole("button", { name: "History" }).click();
  await expect(page.getByTestId("file-insight")).toBeVisible();
});

test("a commit dragged onto another row offers the comparison; a maximized diff gives way to Escape first", async ({ page, backend, git }) => {
  const repo = git.repo("drag", [{ "a.txt": "1\n" }, { "a.txt": "2\n" }, { "b.txt": "3\n" }]);
  const [top, , root] = git(repo, ["log", "--format=%H"]).trim().split("\n");
  await openRepo(page, backend, repo);
  // A commit dropped on its own row opens nothing.
  await dragAndDrop(page, graphRow(page, 0), graphRow(page, 0));
  await expect(page.getByRole("menu", { name: "Drop actions" })).toHaveCount(0);
  await dragAndDrop(page, graphRow(page, 0), graphRow(page, 2));
  const menu = page.getByRole("menu", { name: "Drop actions" });
  await expect(menu).toContainText(`Commit: ${top.slice(0, 8)} → ${root.slice(0, 8)}`);
  await menu.getByRole("menuitem", { name: `Compare ${top.slice(0, 8)} with ${root.slice(0, 8)}` }).click();
  const panel = page.getByTestId("compare-panel");
  await expect(panel).toHaveAttribute("data-pair", `${top}..${root}`);
  await panel.getByTitle("Close compare panel").click();

  await graphRow(page, 1).click();
  const maximize = details(page).getByRole("button", { name: "Maximize" });
  await maximize.click();
  await expect(details(page).getByTestId("file-list")).toHaveCount(0);
  await page.keyboard.press("Escape");
  await expect(details(page).getByTestId("file-list")).toBeVisible();
  await expect(graphRow(page, 1)).toHaveClass(/selected/);
  await page.keyboard.press("Escape");
  await expect(details(page)).toHaveCount(0);
});

test("a commit's panel opens the first file its tree shows, a folder's before a top-level one", async ({ page, backend, git }) => {
  // git lists a.txt before src/b.txt; the tree puts the folder src/ first.
  const repo = git.repo("first-row", [{ "a.txt": "1\n" }]);
  mkdirSync(join(repo, "src"));
  writeFileSync(join(repo, "src", "b.txt"), "b\n");
  writeFileSync(join(repo, "a.txt"), "2\n");
  git(repo, ["add", "-A"]);
  git(repo, ["commit", "-q", "-m", "both"]);
  await openRepo(page, backend, repo);
  await graphRow(page, 0).click();
  const list = details(page).getByTestId("file-list");
  await expect(list.locator('[data-path="src/b.txt"] button.main')).toHaveAttribute("aria-current", "true");
  await expect(list.locator('[data-path="a.txt"] button.main')).not.toHaveAttribute("aria-current", "true");
});
