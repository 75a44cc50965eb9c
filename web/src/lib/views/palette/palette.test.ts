import { describe, expect, it } from "vitest";
import {
  countText,
  hintCaps,
  markLabel,
  moveActive,
  PaletteSearch,
  parseRecent,
  scoreCommand,
  shownGroups,
  shownRanges,
  withRecent,
  type PaletteCommand,
} from "./palette";

const GIT = "Git Operations";
const NAV = "Navigation & Views";
const SYS = "Settings & System";
const cmd = (id: string, label: string, category: string, hint?: string): PaletteCommand => ({ id, label, category, icon: "command", hint, run: () => {} });

// A slice of the real registry, in its order.
const registry: PaletteCommand[] = [
  cmd("open-terminal", "Open in Terminal", NAV),
  cmd("scope-all", "Graph Scope: Show All Branches", NAV),
  cmd("help-shortcuts", "Help: Keyboard Shortcuts Cheat Sheet", NAV, "? / Ctrl+/"),
  cmd("fetch", "Fetch", GIT),
  cmd("pull", "Pull (fast-forward only)", GIT),
  cmd("pull-rebase", "Pull with rebase", GIT),
  cmd("pull-merge", "Pull with merge", GIT),
  cmd("push", "Push", GIT),
  cmd("branch-new", "Create branch at HEAD…", "Branches & References"),
  cmd("stage-all", "Stage all changes", GIT, "Ctrl+Shift+A"),
  cmd("create-pull-request", "Pull Request: Create Pull / Merge Request…", GIT),
  cmd("incoming-commits", "View incoming commits (2)…", GIT),
  cmd("view-working-tree", "Switch to Working Tree View (Staging & Local Changes)", "Navigation", "Ctrl+1"),
  cmd("toggle-autofetch", "Background auto-fetch: Enabled (click to disable)", SYS),
  cmd("clear-logs", "Clear Activity Logs", SYS),
  cmd("settings", "Settings…", SYS),
  cmd("jump-refs/heads/main", "Jump to: main", "Branches & References", "a1b2c3d4"),
];
const find = (id: string) => registry.find((c) => c.id === id)!;
const none = new Set<string>();

describe("score of one command", () => {
  it.each([
    ["fetch", "fetch", 1000],
    ["pull", "pull", 800],
    ["settings", "sett", 800],
    ["scope-all", "show", 650], // after ": "
    ["create-pull-request", "merge", 650], // after "/ "
    ["toggle-autofetch", "fetch", 650], // after "-"
    ["open-terminal", "termi", 650],
    ["stage-all", "age", 450 - 2],
    ["scope-all", "gsa", 300 - 5 * (5 + 11)], // g, 5 skipped, s, 11 skipped, a
    ["open-terminal", "oil", 300 - 5 * (4 + 9)],
    ["clear-logs", "cz", 0],
    ["stage-all", "shift", 250], // in the hint only
    ["stage-all", "stage", 800],
    ["view-working-tree", "ctrl+1", 250],
    ["help-shortcuts", "ctrl", 250],
    ["clear-logs", "system", 200], // in the category only
    ["jump-refs/heads/main", "a1b2", 250],
  ] as const)("%s for %j scores %i", (id, q, score) => {
    expect(scoreCommand(find(id), q, none)).toBe(score);
  });

  it("an in-order match far apart still scores 50", () => {
    expect(scoreCommand(cmd("x", `a${"-".repeat(60)}b`, NAV), "ab", none)).toBe(50);
  });

  it("a hint that also holds the text adds 40, a recent command 50 to any score above 0", () => {
    const c = cmd("x", "Shortcuts", NAV, "shortcuts here");
    expect(scoreCommand(c, "short", none)).toBe(840);
    expect(scoreCommand(c, "short", new Set(["x"]))).toBe(890);
    expect(scoreCommand(find("clear-logs"), "system", new Set(["clear-logs"]))).toBe(250);
    expect(scoreCommand(find("clear-logs"), "zzz", new Set(["clear-logs"]))).toBe(0);
  });
});

const ids = (groups: ReturnType<typeof shownGroups>) => groups.map((g) => [g.category, g.rows.map((r) => r.id)]);

describe("shown rows", () => {
  it("query pull: Git Operations first, the four 800s in registry order, then weaker matches", () => {
    const groups = shownGroups(registry, "  PULL ", []);
    expect(groups[0].category).toBe(GIT);
    expect(groups[0].rows.map((r) => r.id).slice(0, 4)).toEqual(["pull", "pull-rebase", "pull-merge", "create-pull-request"]);
    const scores = groups.flatMap((g) => g.rows.map((r) => scoreCommand(r, "pull", none)));
    expect(scores.slice(0, 4)).toEqual([800, 800, 800, 800]);
  });

  it("a recently run command comes before an otherwise equal one", () => {
    const order = shownGroups(registry, "pull", ["pull-merge"])[0].rows.map((r) => r.id);
    expect(order.slice(0, 4)).toEqual(["pull-merge", "pull", "pull-rebase", "create-pull-request"]);
  });

  it("groups are ordered by their best score, ties by the fixed order or else by name", () => {
    const list = [cmd("a", "xa", "Zeta"), cmd("b", "xb", "Alpha"), cmd("c", "xc", SYS), cmd("d", "xd", GIT), cmd("e", "x", "Repositories")];
    expect(ids(shownGroups(list, "x", []))).toEqual([
      ["Repositories", ["e"]], // 1000
      [GIT, ["d"]], // 800, fixed order
      [SYS, ["c"]],
      ["Alpha", ["b"]], // alphabetical beside a fixed one
      ["Zeta", ["a"]],
    ]);
  });

  it("at most 60 rows in all", () => {
    const many = Array.from({ length: 70 }, (_, i) => cmd(`c${i}`, `item ${i}`, i < 40 ? GIT : SYS));
    const groups = shownGroups(many, "item", []);
    expect(groups.map((g) => g.rows.length)).toEqual([40, 20]);
  });

  it("a category's rows are its best even when they come after 60 weaker ones, ties in list order", () => {
    // 65 at 800 first, then five at 1000: the five lead, then the first 55 of the 800s.
    const many = Array.from({ length: 70 }, (_, i) => cmd(`c${i}`, i < 65 ? `item ${i}` : "item", GIT));
    const want = [...[65, 66, 67, 68, 69], ...Array.from({ length: 55 }, (_, i) => i)].map((i) => `c${i}`);
    expect(ids(shownGroups(many, "item", []))).toEqual([[GIT, want]]);
    const search = new PaletteSearch();
    search.groups(many, "ite", []);
    expect(ids(search.groups(many, "item", []))).toEqual([[GIT, want]]);
  });

  it("no query: the recent group (known ids, once, five at most), then every category in the fixed order, others after by name", () => {
    const recent = ["push", "gone", "push", "fetch", "settings", "pull", "clear-logs", "scope-all"];
    const groups = shownGroups(registry, " ", recent);
    expect(ids(groups)).toEqual([
      ["Recently Used", ["push", "fetch", "settings", "pull", "clear-logs"]],
      [GIT, ["fetch", "pull", "pull-rebase", "pull-merge", "push", "stage-all", "create-pull-request", "incoming-commits"]],
      [NAV, ["open-terminal", "scope-all", "help-shortcuts"]],
      ["Branches & References", ["branch-new", "jump-refs/heads/main"]],
      [SYS, ["toggle-autofetch", "clear-logs", "settings"]],
      ["Navigation", ["view-working-tree"]],
    ]);
  });

  it("the same list shown again, with other recent commands each time, shows each time's own", () => {
    // A fresh copy of the list is grouped afresh: what one list's openings keep must match it.
    const fresh = (recent: string[]) => ids(shownGroups([...registry], "", recent));
    for (const recent of [["push"], [], ["settings", "fetch"], ["gone"], ["push"]])
      expect(ids(shownGroups(registry, "", recent)), recent.join()).toEqual(fresh(recent));
  });

  it("no recent group when none of the ids is offered", () => {
    expect(shownGroups(registry, "", ["gone"])[0].category).toBe(GIT);
  });

  it("a query matching nothing shows nothing", () => {
    expect(shownGroups(registry, "zzzq", [])).toEqual([]);
    expect(countText(0)).toBe("0 commands");
    expect(countText(1)).toBe("1 command");
  });
});

describe("marked label", () => {
  const marked = (label: string, q: string) =>
    markLabel(label, q)
      .map((p) => (p.marked ? `[${p.text}]` : p.text))
      .join("");
  it.each([
    ["Pull with rebase", "pull", "[Pull] with rebase"],
    ["Pull Request: Create Pull / Merge Request…", "PULL", "[Pull] Request: Create [Pull] / Merge Request…"],
    ["aaaa", "aa", "[aaaa]"],
    ["Graph Scope: Show All Branches", "gsa", "[G]raph [S]cope: Show [A]ll Branches"],
    ["Open in Terminal", "oin", "[O]pen [in] Terminal"],
    ["Fetch", "fe", "[Fe]tch"],
    ["Stage all changes", "shift", "Stage all changes"],
    ["Fetch", "", "Fetch"],
  ])("%s for %j", (label, q, want) => expect(marked(label, q)).toBe(want));

  it("an in-order match marks runs of neighbouring characters together", () => {
    expect(markLabel("Open in Terminal", "opn")).toEqual([
      { text: "Op", marked: true },
      { text: "e", marked: false },
      { text: "n", marked: true },
      { text: " in Terminal", marked: false },
    ]);
  });
});

describe("hint key caps", () => {
  it.each([
    ["Ctrl+Shift+A", ["Ctrl", "Shift", "A"]],
    ["Ctrl+`", ["Ctrl", "`"]],
    ["? / Ctrl+/", ["? / Ctrl", "/"]],
    ["Ctrl+1", ["Ctrl", "1"]],
    ["Shift", ["Shift"]],
    ["a1b2c3d4", null],
    ["/home/me/repo", null],
  ])("%j", (hint, caps) => expect(hintCaps(hint)).toEqual(caps));
});

describe("active row", () => {
  it.each([
    [0, 5, "ArrowDown", 1],
    [4, 5, "ArrowDown", 0],
    [0, 5, "ArrowUp", 4],
    [2, 20, "PageDown", 8],
    [17, 20, "PageDown", 19],
    [3, 20, "PageUp", 0],
    [10, 20, "PageUp", 4],
    [7, 20, "Home", 0],
    [2, 20, "End", 19],
    [0, 0, "ArrowDown", 0],
    [1, 5, "Enter", null],
    [1, 5, "a", null],
  ])("row %i of %i, %s -> %j", (active, count, key, want) => expect(moveActive(active, count, key)).toBe(want));
});

describe("recent list", () => {
  it.each([
    [null, []],
    ["", []],
    ["{}", []],
    ['"fetch"', []],
    ['[1, "fetch", null, "push"]', ["fetch", "push"]],
    [JSON.stringify(["a", "b", "c", "d", "e", "f", "g", "h", "i"]), ["a", "b", "c", "d", "e", "f", "g", "h"]],
  ])("stored %j reads as %j", (text, want) => expect(parseRecent(text)).toEqual(want));

  it("running a command puts it in front once and keeps eight", () => {
    expect(withRecent(withRecent([], "fetch"), "fetch")).toEqual(["fetch"]);
    expect(withRecent(["a", "fetch", "b"], "fetch")).toEqual(["fetch", "a", "b"]);
    expect(withRecent(["a", "b", "c", "d", "e", "f", "g", "h"], "x")).toEqual(["x", "a", "b", "c", "d", "e", "f", "g"]);
  });
});

describe("the rows shown as the user types", () => {
  // Each step is the field's whole text; the rows must be those of a search from nothing.
  it.each<[string, string[], string[]]>([
    ["typing a word", ["p", "pu", "pul", "pull", "pull ", "pull w"], []],
    ["typing, then taking characters back and typing others", ["st", "sta", "st", "se", "set"], []],
    ["an in-order match that a longer text keeps", ["g", "gs", "gsa"], []],
    ["a text found only in hints, then in labels", ["ctrl", "ctrl+", "ctrl+1"], []],
    ["a text found only in categories", ["sys", "syst", "system"], ["clear-logs"]],
    ["a text that stops matching, then matches again once shortened", ["fe", "fez", "fe", "fet"], []],
    ["capitals and spaces around it", [" F", " FE ", "Fet"], []],
    ["emptied, then typed again", ["pu", "", "u", "un"], ["pull"]],
  ])("%s", (_n, steps, recent) => {
    const search = new PaletteSearch();
    for (const text of steps) expect(ids(search.groups(registry, text, recent))).toEqual(ids(shownGroups(registry, text, recent)));
  });

  it("preparing the list ahead of the first search changes none of the rows it shows", () => {
    const search = new PaletteSearch();
    search.prepare(registry, []);
    for (const text of ["e", "et", "pu"]) expect(ids(search.groups(registry, text, []))).toEqual(ids(shownGroups(registry, text, [])));
  });

  it("another list of commands is searched whole, not through the last list's matches", () => {
    const search = new PaletteSearch();
    search.groups(registry, "pu", []);
    const more = [...registry, cmd("pub", "Publish branch", GIT)];
    expect(ids(search.groups(more, "pub", []))).toEqual(ids(shownGroups(more, "pub", [])));
  });
});

describe("the rows put into the document", () => {
  // 4 pixels above the first group, 24 for each group's head, 30 for each row.
  const geometry = { pad: 4, headHeight: 24, rowHeight: 30 };
  it.each<[string, number[], number, number, [number, number][]]>([
    [
      "at the top: the first group whole, the next one's first rows",
      [3, 100],
      0,
      200,
      [
        [0, 3],
        [0, 4],
      ],
    ],
    [
      "scrolled past the first group: none of it, the rows in view of the next",
      [3, 100],
      1000,
      200,
      [
        [3, 3],
        [26, 38],
      ],
    ],
    [
      "a group below the view has none",
      [10, 5],
      0,
      100,
      [
        [0, 5],
        [0, 0],
      ],
    ],
    [
      "an empty group has none",
      [0, 4],
      0,
      300,
      [
        [0, 0],
        [0, 4],
      ],
    ],
  ])("%s", (_n, counts, top, view, want) => {
    expect(shownRanges(counts, geometry, top, view, 2).map((r) => [r.from, r.to])).toEqual(want);
  });
});

describe("the rows shown as the user types, over many commands", () => {
  // Enough commands that categories hold more than they can show, with labels, hints and
  // category names that the typed texts find as prefixes, after a boundary, inside a word, in
  // order far apart, or not at all.
  let seed = 7;
  const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const pick = <T>(xs: readonly T[]) => xs[Math.floor(random() * xs.length)];
  const words = ["main", "topic", "feature/ab-cd", "fix:crash", "release-1.2", "v1.2.3", "origin/main", "chore", "checks", "bran", "Ref-É", "x"];
  const categories = ["Branches & References", GIT, NAV, SYS, "Alpha", "Navigation"];
  const many: PaletteCommand[] = Array.from({ length: 700 }, (_, i) => {
    const category = i < 500 ? "Branches & References" : pick(categories);
    const label = `${pick(["Checkout", "Jump to", "Open", "Push", "Reset"])}: ${pick(words)}${random() < 0.5 ? ` ${pick(words)}` : ""}`;
    const hint = random() < 0.4 ? pick(["a1b2c3d4", "Ctrl+Shift+B", "? / Ctrl+/", "fix me", "ref"]) : undefined;
    return cmd(`c${i}`, label, category, hint);
  });

  // The rows as `scoreCommand` ranks them, each command on its own: each category's best 60 by
  // score and then by place, the categories by their best score and then in their fixed order or
  // by name, 60 rows in all.
  const FIXED = ["Recently Used", GIT, NAV, "Branches & References", "Worktrees & Patches", "Repositories", SYS];
  const rank = (c: string) => (FIXED.includes(c) ? FIXED.indexOf(c) : FIXED.length);
  function expected(commands: readonly PaletteCommand[], text: string, recent: readonly string[]): [string, string[]][] {
    const q = text.trim().toLowerCase();
    const byCategory = new Map<string, { id: string; score: number; index: number }[]>();
    commands.forEach((c, index) => {
      const score = scoreCommand(c, q, new Set(recent));
      if (score > 0) byCategory.set(c.category, [...(byCategory.get(c.category) ?? []), { id: c.id, score, index }]);
    });
    const groups = [...byCategory].map(([category, rows]) => ({ category, rows: rows.sort((a, b) => b.score - a.score || a.index - b.index).slice(0, 60) }));
    groups.sort(
      (a, b) => b.rows[0].score - a.rows[0].score || rank(a.category) - rank(b.category) || (a.category < b.category ? -1 : a.category > b.category ? 1 : 0),
    );
    const out: [string, string[]][] = [];
    let left = 60;
    for (const g of groups) {
      if (left === 0) break;
      const taken = g.rows.slice(0, left).map((r) => r.id);
      left -= taken.length;
      out.push([g.category, taken]);
    }
    return out;
  }

  const typed = (word: string) => Array.from({ length: word.length }, (_, i) => word.slice(0, i + 1));
  const sequences: [string, string[], string[]][] = [
    ["a category's name typed whole", typed("branches & references"), []],
    ["a label's prefix, then its reference", typed("checkout: feature/ab"), ["c3", "c501"]],
    ["a word after a boundary", typed("main"), []],
    ["characters far apart in order", typed("cfab"), ["c10"]],
    ["a hint's text", typed("ctrl+shift"), []],
    ["a text found nowhere, taken back and typed again", ["ch", "chq", "chqz", "chq", "ch", "che", "chec"], []],
    ["capitals, spaces and a letter beyond ASCII", [" R", " RE ", "Ref-", "ref-é", "ref-éx"], ["c2"]],
    ["emptied and typed again", ["j", "ju", "", "x", "x "], ["c600"]],
  ];
  for (let s = 0; s < 24; s++) {
    const word = pick(words).toLowerCase();
    const steps = typed(`${pick(["", "c", "j", "o"])}${word}`);
    if (random() < 0.5) steps.push(steps.at(-1)!.slice(0, -2), `${steps.at(-1)!.slice(0, -2)}${pick(["a", "e", "-", " "])}`);
    sequences.push([`typed at random: ${steps.join(" | ")}`, steps, random() < 0.5 ? [`c${Math.floor(random() * 700)}`] : []]);
  }

  it.each(sequences)("%s", (_n, steps, recent) => {
    const search = new PaletteSearch();
    search.prepare(many, recent);
    for (const text of steps) {
      const want = text.trim() === "" ? ids(shownGroups(many, text, recent)) : expected(many, text, recent);
      expect(ids(search.groups(many, text, recent)), text).toEqual(want);
      expect(ids(shownGroups(many, text, recent)), text).toEqual(want);
    }
  });
});
