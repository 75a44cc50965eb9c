// The real window at the sizes people use, on a history as wide as a big project's (a few hundred
// lanes, thousands of references): at its default size, 1200×800, and at 900×600, a commit is
// selected the way a user does it (a real click) and its diff opens; nothing may then scroll
// sideways, no graph column be narrower than its least width, the search field keep less than
// 120 px, a file name in the diff toolbar show fewer than 12 characters, or a bar's controls be
// drawn over one another (web/tests/e2e/layout-faults.mjs tells each fault); and there is room to
// read: a summary keeps 20 characters in the graph and in the search results, the diff 12
// lines, the title's branch 6 characters.
//
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node \
//     window_layout.mjs PATH/TO/tessork
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Inspector, programWindow, settled, startProgram, until } from "./window_program.mjs";
import { layoutFaults } from "../../web/tests/e2e/layout-faults.mjs";
import { makeWideHistory, LONG_PATH } from "../../web/tests/e2e/wide-history.mjs";

// A second argument names a repository to look at instead (a copy of a real project's history,
// by hand); the generated one is what the suite checks.
const [program, given] = process.argv.slice(2);
if (!program) {
  console.error("usage: window_layout.mjs PATH/TO/tessork");
  process.exit(2);
}

const root = mkdtempSync(join(tmpdir(), "tessork-layout-"));
let child = null;
process.on("exit", () => {
  if (child && child.exitCode === null) child.kill("SIGTERM");
  rmSync(root, { recursive: true, force: true });
});
const home = join(root, "home");
mkdirSync(home, { recursive: true });
writeFileSync(join(home, ".gitconfig"), "[user]\n\tname = T\n\temail = t@example.com\n");
const env = { ...process.env, HOME: home, GIT_CONFIG_NOSYSTEM: "1", GIT_AUTHOR_NAME: "T", GIT_AUTHOR_EMAIL: "t@example.com", GIT_COMMITTER_NAME: "T", GIT_COMMITTER_EMAIL: "t@example.com" };
const repo = given ?? join(root, "wide");
const refCount = given ? null : makeWideHistory(repo, { env });

const started = await startProgram({
  program, root, home,
  files: { "tabs.json": JSON.stringify({ tabs: [repo], active: repo }) },
  onExit: (code, signal) => {
    if (!done) {
      console.error(`FAIL: the program ended (status ${code}, signal ${signal})`);
      process.exit(1);
    }
  },
});
let done = false;
child = started.child;
const inspector = new Inspector(started.url);
await inspector.open();
if (!(await inspector.frameShown())) throw new Error(`the page never showed its frame\n${started.log()}`);
const page = (expr) => inspector.evaluate(expr);
await until("the graph's first row", () => page(`document.querySelector('.graph .row[data-index="0"]') !== null`));
const lanes = await page(`Number(document.querySelector(".graph canvas.gutter")?.getBoundingClientRect().width ?? 0)`);
console.log(JSON.stringify({ refs: refCount, gutterPx: lanes }));

// The window, for real clicks and for the second size: its size is the page's plus what the
// window draws around it (its menu bar).
const win = await programWindow(child, inspector);
console.log(JSON.stringify({ window: win.size, page: win.page }));

/// The fewest characters any element of `selector` shows (the one under an ellipsis not
/// counted), up to `n`: a text shown whole counts as `n`. Runs in the page.
function readable(selector, n) {
  let least = Infinity;
  for (const el of document.querySelectorAll(selector)) {
    const outer = el.getBoundingClientRect();
    if (outer.height === 0) continue;
    const text = el.textContent ?? "";
    const range = document.createRange();
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    let seen = 0;
    for (let t = walker.nextNode(); t; t = walker.nextNode()) {
      for (let i = 0; i < t.length; i++) {
        range.setStart(t, i);
        range.setEnd(t, i + 1);
        const r = range.getBoundingClientRect();
        if (r.width > 0 && r.right <= outer.right + 0.5 && r.left >= outer.left - 0.5) seen++;
      }
    }
    if (el.scrollWidth > el.clientWidth + 0.5 && seen > 0) seen--;
    // A text shown whole counts as readable however short it is.
    least = Math.min(least, seen >= text.length ? n : Math.min(seen, n));
  }
  return least === Infinity ? 0 : least;
}

let failed = false;
for (const [round, [width, height]] of [[1200, 800], [900, 600]].entries()) {
  // The size asked of a window is that of the window the user sees: its page a little smaller.
  await win.resize(width, height);
  // A click on a row's summary, where the user sees it (page pixels are screen pixels); another
  // row each time, since a click on the selected one clears the selection.
  const at = await until("the row's place", () => page(`(() => { const r = [...document.querySelectorAll('.graph .row')].filter((r) => !/^Merge /.test(r.querySelector('.summary')?.textContent ?? ''))[${round}]?.querySelector('.summary')?.getBoundingClientRect(); return r && r.width > 0 ? [Math.round(r.left + Math.min(r.width / 2, 20)), Math.round(r.top + r.height / 2)] : null; })()`));
  await win.click(at);
  await until("the commit's diff", () => page(`${given ? "true" : `document.querySelector('[data-testid="diff-view"] [title="${LONG_PATH}"]') !== null`} && document.querySelector('[data-testid="diff-view"] .line') !== null`));
  // A moment for the layout to settle (fonts, observers), then the faults, read again until
  // they stay none or the time runs out.
  const faults = await settled(() => page(`(${layoutFaults.toString()})()`), (f) => f.length === 0);
  // Room to read: every summary shows at least 20 of its characters in the graph and in the
  // search results, the diff at least 12 lines, the title's branch at least 6 characters.
  const graphRead = await page(`(${readable.toString()})(".graph .row .summary", 20)`);
  await page(`(() => { const box = document.querySelector('input[aria-label="Search history"]'); box.value = "protocol"; box.dispatchEvent(new Event("input", { bubbles: true })); return null; })()`);
  await until("the search results", () => page(`document.querySelectorAll('[data-testid="search-results"] .row').length > 0`));
  const resultsRead = await page(`(${readable.toString()})('[data-testid="search-results"] .summary', 20)`);
  await page(`(() => { const box = document.querySelector('input[aria-label="Search history"]'); box.value = ""; box.dispatchEvent(new Event("input", { bubbles: true })); return null; })()`);
  const branchRead = await page(`(${readable.toString()})(".title .branch .head-name", 6)`);
  const diffLines = await page(`(() => {
    const body = document.querySelector('[data-testid="diff-view"] .body');
    const line = document.querySelector('[data-testid="diff-view"] .line');
    return body && line ? Math.floor(body.getBoundingClientRect().height / line.getBoundingClientRect().height) : 0;
  })()`);
  const parts = await page(`(() => {
    const h = (s) => { const e = document.querySelector(s); return e ? Math.round(e.getBoundingClientRect().height) : null; };
    return { panelPx: h('[data-testid="commit-details"]'), messagePx: h('[data-testid="commit-details"] .message'), filesPx: h('[data-testid="commit-details"] .files'), diffToolbarPx: h('[data-testid="diff-view"] > .toolbar'), diffBodyPx: h('[data-testid="diff-view"] .body') };
  })()`);
  const figures = { graphSummaryChars: graphRead, resultSummaryChars: resultsRead, branchChars: branchRead, diffLines, ...parts };
  if (graphRead < 20) faults.push(`a graph summary shows ${graphRead} characters, fewer than 20`);
  if (resultsRead < 20) faults.push(`a search result's summary shows ${resultsRead} characters, fewer than 20`);
  if (branchRead < 6) faults.push(`the title's branch shows ${branchRead} characters, fewer than 6`);
  if (diffLines < 12) faults.push(`the diff shows ${diffLines} lines, fewer than 12`);
  console.log(JSON.stringify({ size: `${width}x${height}`, ...figures, faults }));
  if (faults.length > 0) {
    failed = true;
    for (const f of faults) console.error(`FAIL at ${width}×${height}: ${f}`);
  }
}
done = true;
console.log(failed ? "0 passed, 1 failed" : "1 passed, 0 failed");
process.exit(failed ? 1 : 0);
