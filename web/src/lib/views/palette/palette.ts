// The command palette's rules: scoring a command against the typed text, the shown groups and
// rows, the marked characters of a label, the hint's key caps, the active row's moves and the
// list of recently run commands.
import type { IconName } from "../../ui/icons";
import { visibleRows, type RowRange } from "../../ui/virtual";
import { counted } from "../../state/plural";

export interface PaletteCommand {
  id: string;
  label: string;
  category: string;
  icon: IconName;
  hint?: string;
  run: () => void;
}

export const RECENT_KEY = "tessork:recent_commands";
export const RECENT_LIMIT = 8;
export const RECENT_SHOWN = 5;
export const ROW_LIMIT = 60;
export const PAGE_STEP = 6;

export const RECENTLY_USED = "Recently Used";
export const CATEGORY_ORDER = [
  RECENTLY_USED,
  "Git Operations",
  "Navigation & Views",
  "Branches & References",
  "Worktrees & Patches",
  "Repositories",
  "Settings & System",
] as const;

const CATEGORY_ICONS: Record<string, IconName> = {
  [RECENTLY_USED]: "clock",
  "Git Operations": "commit",
  "Navigation & Views": "folder",
  "Branches & References": "branch",
  "Worktrees & Patches": "worktree",
  Repositories: "folder",
  "Settings & System": "settings",
};

export function categoryIcon(category: string): IconName {
  return CATEGORY_ICONS[category] ?? "command";
}

export interface PaletteGroup {
  category: string;
  rows: PaletteCommand[];
}

// ---- scoring

/** Where each character of `q` sits in `l`, each at its first possible place; null when one is missing. */
function inOrderPositions(l: string, q: string): number[] | null {
  const at: number[] = [];
  let from = 0;
  for (const ch of q) {
    const i = l.indexOf(ch, from);
    if (i < 0) return null;
    at.push(i);
    from = i + ch.length;
  }
  return at;
}

/** Whether `q` stands in `l` right after a word's boundary, looking from its occurrence at `from` on. */
function containsAfterBoundary(l: string, q: string, from: number): boolean {
  for (let i = from; i > 0; i = l.indexOf(q, i + 1)) {
    if (" /:-".includes(l[i - 1])) return true;
  }
  return false;
}

/** The characters skipped between the in-order places of `q`'s characters in `l`; -1 when one is missing. */
function inOrderGap(l: string, q: string): number {
  let gap = 0;
  let from = 0;
  let last = -1;
  for (const ch of q) {
    const i = l.indexOf(ch, from);
    if (i < 0) return -1;
    if (last >= 0) gap += i - last - 1;
    last = i;
    from = i + ch.length;
  }
  return gap;
}

// Every command is scored on every key typed, thousands with many references: one search for
// the text tells a prefix, a contained text and none apart.
function labelScore(l: string, q: string): number {
  const first = l.indexOf(q);
  if (first === 0) return l.length === q.length ? 1000 : 800;
  if (first > 0) return containsAfterBoundary(l, q, first) ? 650 : 450 - first;
  // One character not in the text is not in it in order either: the first key typed, thousands
  // of commands without it.
  if (q.length === 1) return 0;
  const gap = inOrderGap(l, q);
  return gap < 0 ? 0 : Math.max(50, 300 - 5 * gap);
}

interface Lowered {
  label: string;
  hint: string;
  category: string;
}

// Each command's texts lower-cased once, not once per key typed (thousands with many references).
const LOWERED = new WeakMap<PaletteCommand, Lowered>();
function lowered(command: PaletteCommand): Lowered {
  let l = LOWERED.get(command);
  if (!l) {
    l = { label: command.label.toLowerCase(), hint: command.hint?.toLowerCase() ?? "", category: command.category.toLowerCase() };
    LOWERED.set(command, l);
  }
  return l;
}

/** The command's score for the trimmed, lower-cased query `q`; 0 leaves it out. */
export function scoreCommand(command: PaletteCommand, q: string, recent: ReadonlySet<string>): number {
  return scoreLowered(command, lowered(command), q, recent);
}

function scoreLowered(command: PaletteCommand, l: Lowered, q: string, recent: ReadonlySet<string>): number {
  return scoreTexts(command, l, q, recent, l.category.includes(q));
}

// `inCategory` comes from the caller: the commands of one category share its text, so a search
// through thousands asks once per category rather than once per command.
function scoreTexts(command: PaletteCommand, l: Lowered, q: string, recent: ReadonlySet<string>, inCategory: boolean): number {
  const inHint = l.hint.includes(q);
  let score = labelScore(l.label, q);
  if (score === 0) score = inHint ? 250 : inCategory ? 200 : 0;
  else if (inHint) score += 40;
  if (score > 0 && recent.has(command.id)) score += 50;
  return score;
}

// ---- groups

function fixedRank(category: string): number {
  return (CATEGORY_ORDER as readonly string[]).indexOf(category);
}

/** Fixed-order categories first in that order, then the others alphabetically. */
function compareCategories(a: string, b: string): number {
  const ra = fixedRank(a);
  const rb = fixedRank(b);
  if (ra >= 0 && rb >= 0) return ra - rb;
  if (ra >= 0) return -1;
  if (rb >= 0) return 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

function groupBy(commands: readonly PaletteCommand[]): Map<string, PaletteCommand[]> {
  const groups = new Map<string, PaletteCommand[]>();
  for (const c of commands) {
    const list = groups.get(c.category);
    if (list) list.push(c);
    else groups.set(c.category, [c]);
  }
  return groups;
}

/** The groups shown for the query, in order; `recentIds` most recent first. */
export function shownGroups(commands: readonly PaletteCommand[], query: string, recentIds: readonly string[]): PaletteGroup[] {
  const q = query.trim().toLowerCase();
  return q === "" ? browseGroups(commands, recentIds) : searchGroups(commands, q, new Set(recentIds));
}

// What the list shows with no query, once per list of commands: the palette keeps its list
// between openings, and grouping thousands of them is most of an opening's work.
const BROWSED = new WeakMap<readonly PaletteCommand[], PaletteGroup[]>();

function browseGroups(commands: readonly PaletteCommand[], recentIds: readonly string[]): PaletteGroup[] {
  let browsed = BROWSED.get(commands);
  if (!browsed) {
    browsed = [...groupBy(commands)].sort(([a], [b]) => compareCategories(a, b)).map(([category, rows]) => ({ category, rows }));
    BROWSED.set(commands, browsed);
  }
  const recent = recentCommands(commands, recentIds);
  return recent.length > 0 ? [{ category: RECENTLY_USED, rows: recent }, ...browsed] : [...browsed];
}

/**
 * The listed commands of `recentIds`, in that order, each once, at most RECENT_SHOWN. Found by
 * going through the list at each opening rather than through a table by id kept with it: such a
 * table of thousands of commands, made at the first opening, was still young when the first keys
 * were typed, and the collector's copying it went into them.
 */
function recentCommands(commands: readonly PaletteCommand[], recentIds: readonly string[]): PaletteCommand[] {
  if (recentIds.length === 0) return [];
  const wanted = new Map<string, PaletteCommand | null>();
  for (const id of recentIds) wanted.set(id, null);
  let left = wanted.size;
  // From the end: of two commands with one id, the later one is shown, as a table by id would.
  for (let i = commands.length - 1; i >= 0 && left > 0; i--) {
    const c = commands[i];
    if (wanted.get(c.id) === null) {
      wanted.set(c.id, c);
      left--;
    }
  }
  const recent: PaletteCommand[] = [];
  for (const c of wanted.values()) {
    if (c) recent.push(c);
    if (recent.length === RECENT_SHOWN) break;
  }
  return recent;
}

function searchGroups(commands: readonly PaletteCommand[], q: string, recent: ReadonlySet<string>): PaletteGroup[] {
  return groupKept(scoreAmong(commands, q, recent, null));
}

type Scored = { command: PaletteCommand; index: number; score: number };

/** What one search found: every match's index, in order, and each category's best rows so far. */
interface Found {
  matched: number[];
  kept: Map<string, Scored[]>;
}

/**
 * The commands (of `among`, the indexes of those to try, or all) that score for `q`. Each
 * category keeps only its best ROW_LIMIT, by score and then by place in the list: no more of
 * one category can be shown, and with thousands of references most commands match the first
 * keys typed (their category's text holds them), so sorting them all would be most of a key's work.
 *
 * The scoring is that of `scoreCommand`, on the list's lowered texts joined into one: each
 * search for the query or one of its characters goes on from where the last command's ended,
 * so a key goes through the labels about once whatever it finds.
 */
// The most a command scores when its label does not start with the query: the query after a
// word's boundary, also in its hint, and recently run.
const UNPREFIXED_MOST = 650 + 40 + 50;

function scoreAmong(commands: readonly PaletteCommand[], q: string, recent: ReadonlySet<string>, among: readonly number[] | null): Found {
  const matched: number[] = [];
  const kept = new Map<string, Scored[]>();
  const { labels, labelAt, hints, hintAt, categoryOf, categories, loweredCategories } = loweredList(commands);
  const n = among ? among.length : commands.length;
  const anyRecent = recent.size > 0;
  const qn = q.length;
  const chars = [...q];
  // For each character of the query: the place its last search started from and what it found
  // there (-1: none after it), still the answer for any later start up to that place.
  const charFrom = new Int32Array(chars.length).fill(-1);
  const charAt = new Int32Array(chars.length);
  // The query's next place in the labels and in the hints at or after the last start asked.
  let labelNext = -2;
  let hintNext = -2;
  // The commands of a category stand together in the list: its text and its rows are looked up
  // again only where the category changes (told by its number: a command's own text may be made
  // each time it is read).
  let category = -1;
  let inCategory = false;
  let rows: Scored[] = [];
  for (let k = 0; k < n; k++) {
    const index = among ? among[k] : k;
    if (categoryOf[index] !== category) {
      category = categoryOf[index];
      inCategory = loweredCategories[category].includes(q);
      const name = categories[category];
      let found = kept.get(name);
      if (!found) kept.set(name, (found = []));
      rows = found;
    }
    const s = labelAt[index];
    // A command of a category that holds the query is shown with any score, and one whose label
    // does not start with it scores at most UNPREFIXED_MOST: once its category's rows are full
    // of better ones, nothing more about it is needed (every command of the references' category
    // in the first keys typed, checkouts filling its rows at 800).
    if (inCategory && rows.length === ROW_LIMIT && rows[ROW_LIMIT - 1].score >= UNPREFIXED_MOST && !labels.startsWith(q, s)) {
      matched.push(index);
      continue;
    }
    const hs = hintAt[index];
    const he = hintAt[index + 1] - 1;
    if (hintNext !== -1 && hintNext < hs) hintNext = hints.indexOf(q, hs);
    const inHint = hintNext >= 0 && hintNext + qn <= he;

    const e = labelAt[index + 1] - 1;
    if (labelNext !== -1 && labelNext < s) labelNext = labels.indexOf(q, s);
    let score = 0;
    if (labelNext >= 0 && labelNext + qn <= e) {
      const first = labelNext - s;
      if (first === 0) score = e - s === qn ? 1000 : 800;
      else {
        // After a word's boundary, at this place or a later one in the label.
        score = 450 - first;
        for (let i = labelNext; i >= 0 && i + qn <= e; i = labels.indexOf(q, i + 1)) {
          if (" /:-".includes(labels[i - 1])) {
            score = 650;
            break;
          }
        }
      }
    } else if (qn > 1) {
      // The query's characters in order, each at its first place after the one before.
      let gap = 0;
      let from = s;
      let last = -1;
      for (let c = 0; c < chars.length; c++) {
        let i: number;
        if (charFrom[c] >= 0 && charFrom[c] <= from && (charAt[c] === -1 || charAt[c] >= from)) i = charAt[c];
        else {
          i = labels.indexOf(chars[c], from);
          charFrom[c] = from;
          charAt[c] = i;
        }
        if (i < 0 || i + chars[c].length > e) {
          gap = -1;
          break;
        }
        if (last >= 0) gap += i - last - 1;
        last = i;
        from = i + chars[c].length;
      }
      if (gap >= 0) score = Math.max(50, 300 - 5 * gap);
    }
    if (score === 0) score = inHint ? 250 : inCategory ? 200 : 0;
    else if (inHint) score += 40;
    if (score === 0) continue;
    const command = commands[index];
    if (anyRecent && recent.has(command.id)) score += 50;
    matched.push(index);
    keep(rows, command, index, score);
  }
  for (const [c, r] of kept) if (r.length === 0) kept.delete(c);
  return { matched, kept };
}

/** Adds a match to a category's best rows, kept in order; later indexes come in, so a tie stays behind. */
function keep(rows: Scored[], command: PaletteCommand, index: number, score: number): void {
  if (rows.length === ROW_LIMIT) {
    if (rows[ROW_LIMIT - 1].score >= score) return;
    rows.pop();
  }
  let at = rows.length;
  while (at > 0 && rows[at - 1].score < score) at--;
  rows.splice(at, 0, { command, index, score });
}

// The lowered texts of a whole list at once: one lookup per key typed instead of one per command.
// Made at the list's first search, without the one-command table: entering thousands of
// commands in a weak table costs more than lowering their texts, and again in each collection.
// The labels and the hints are each one text, every command's own between two places: they are
// made at the first opening and still young while the first keys are typed, when the collector
// copies what is young, and one large text is not copied where thousands of small ones are.
interface LoweredList {
  /** The lowered labels one after another, each followed by a line break. */
  labels: string;
  /** Where each command's label starts in `labels`; the last place is the text's end, so a label ends one place before the next starts. */
  labelAt: Int32Array;
  hints: string;
  hintAt: Int32Array;
  /** Each command's category, as its place in `categories`. */
  categoryOf: Int32Array;
  categories: string[];
  loweredCategories: string[];
}

const LOWERED_LISTS = new WeakMap<readonly PaletteCommand[], LoweredList>();
function loweredList(commands: readonly PaletteCommand[]): LoweredList {
  let list = LOWERED_LISTS.get(commands);
  if (!list) {
    const n = commands.length;
    const labels: string[] = [];
    const hints: string[] = [];
    const labelAt = new Int32Array(n + 1);
    const hintAt = new Int32Array(n + 1);
    const categoryOf = new Int32Array(n);
    const categories: string[] = [];
    const loweredCategories: string[] = [];
    // A few categories, shared by thousands of commands.
    const numbers = new Map<string, number>();
    let labelEnd = 0;
    let hintEnd = 0;
    for (let i = 0; i < n; i++) {
      const c = commands[i];
      let number = numbers.get(c.category);
      if (number === undefined) {
        numbers.set(c.category, (number = categories.length));
        categories.push(c.category);
        loweredCategories.push(c.category.toLowerCase());
      }
      categoryOf[i] = number;
      const label = c.label.toLowerCase();
      const hint = c.hint?.toLowerCase() ?? "";
      labels.push(label);
      hints.push(hint);
      labelAt[i] = labelEnd;
      hintAt[i] = hintEnd;
      labelEnd += label.length + 1;
      hintEnd += hint.length + 1;
    }
    labelAt[n] = labelEnd;
    hintAt[n] = hintEnd;
    list = { labels: labels.join("\n") + "\n", labelAt, hints: hints.join("\n") + "\n", hintAt, categoryOf, categories, loweredCategories };
    LOWERED_LISTS.set(commands, list);
  }
  return list;
}

/**
 * The shown groups as the user types: a query that only adds to the last one can match only
 * commands the last one matched (every way of scoring asks for the query's characters in order,
 * or for the query itself, in a text), so only those are scored again.
 */
export class PaletteSearch {
  #commands: readonly PaletteCommand[] | null = null;
  #q = "";
  #matched: number[] = [];

  /**
   * Lowers the list's texts ahead of its first search (they are kept with the list) and runs a
   * few searches, the results dropped: the first pass of the scoring through thousands of
   * commands otherwise runs in the script engine's slowest tier, inside the first key typed. The
   * searches take each way a key's search goes (a query narrowed or not, found through the
   * category or in order, the recent commands asked about or not): a way first taken in a key
   * would drop the engine's compiled search there and finish that key in the slow tier.
   */
  prepare(commands: readonly PaletteCommand[], recentIds: readonly string[]): void {
    loweredList(commands);
    // "e" is in most labels and in the references' category; "et" is in few but in order in
    // many; "c" is in that category and starts every checkout, whose rows fill the category's.
    // The rows' labels are marked too: the first key marks them all, in the slowest tier otherwise.
    for (const steps of [
      ["e", "et"],
      ["c", "ch"],
    ]) {
      this.#commands = null;
      for (const text of steps) for (const g of this.groups(commands, text, recentIds)) for (const c of g.rows) markLabel(c.label, text);
    }
    this.#commands = null;
  }

  groups(commands: readonly PaletteCommand[], query: string, recentIds: readonly string[]): PaletteGroup[] {
    const q = query.trim().toLowerCase();
    if (q === "") {
      this.#commands = null;
      return browseGroups(commands, recentIds);
    }
    const narrower = this.#commands === commands && this.#q !== "" && q.startsWith(this.#q);
    const found = scoreAmong(commands, q, new Set(recentIds), narrower ? this.#matched : null);
    this.#commands = commands;
    this.#q = q;
    this.#matched = found.matched;
    return groupKept(found);
  }
}

/** Categories by their best score, then in their fixed order; ROW_LIMIT rows in all. */
function groupKept({ kept }: Found): PaletteGroup[] {
  const groups = [...kept].sort(([a, ra], [b, rb]) => rb[0].score - ra[0].score || compareCategories(a, b));
  const out: PaletteGroup[] = [];
  let left = ROW_LIMIT;
  for (const [category, rows] of groups) {
    if (left === 0) break;
    const taken = rows.slice(0, left).map((s) => s.command);
    left -= taken.length;
    out.push({ category, rows: taken });
  }
  return out;
}

// ---- the rows in the document

/** How the list is laid out: its padding above the first group, each group's head and each row, in pixels. */
export interface ListGeometry {
  pad: number;
  headHeight: number;
  rowHeight: number;
}

/**
 * Each group's rows to put into the document when the list is scrolled `top` pixels and shows
 * at most `view` pixels: those in view and `overscan` more on either side. Every height is
 * fixed, so this needs nothing measured: a key typed changes the rows without reading the page.
 */
export function shownRanges(counts: readonly number[], { pad, headHeight, rowHeight }: ListGeometry, top: number, view: number, overscan: number): RowRange[] {
  let y = pad;
  return counts.map((n) => {
    const rowsTop = y + headHeight;
    y = rowsTop + n * rowHeight;
    return visibleRows(n, rowHeight, rowsTop - top, view, overscan);
  });
}

// ---- marks

export interface LabelPiece {
  text: string;
  marked: boolean;
}

/** The label in pieces, the characters that match the query marked. */
export function markLabel(label: string, query: string): LabelPiece[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [{ text: label, marked: false }];
  const l = label.toLowerCase();
  const marked = new Array<boolean>(label.length).fill(false);
  if (l.includes(q)) {
    for (let i = l.indexOf(q); i >= 0; i = l.indexOf(q, i + q.length)) marked.fill(true, i, i + q.length);
  } else {
    const at = inOrderPositions(l, q);
    if (at === null) return [{ text: label, marked: false }];
    for (const i of at) marked[i] = true;
  }
  const pieces: LabelPiece[] = [];
  for (let i = 0; i < label.length; i++) {
    const last = pieces.at(-1);
    if (last && last.marked === marked[i]) last.text += label[i];
    else pieces.push({ text: label[i], marked: marked[i] });
  }
  return pieces;
}

// ---- hints

/** A hint that reads as keys ("Ctrl+Shift+A") as its key caps; null for one shown as a pill. */
export function hintCaps(hint: string): string[] | null {
  if (!hint.includes("+") && !/^(Ctrl|Alt|Shift)/.test(hint)) return null;
  return hint.split("+").map((part) => part.trim());
}

/** The footer's count: "1 command", "7 commands". */
export function countText(n: number): string {
  return counted(n, "command");
}

// ---- the active row

/** The active row after a navigation key, or null when the key is no navigation key. */
export function moveActive(active: number, count: number, key: string): number | null {
  if (count === 0) return key === "ArrowDown" || key === "ArrowUp" || key === "PageDown" || key === "PageUp" || key === "Home" || key === "End" ? 0 : null;
  switch (key) {
    case "ArrowDown":
      return (active + 1) % count;
    case "ArrowUp":
      return (active - 1 + count) % count;
    case "PageDown":
      return Math.min(active + PAGE_STEP, count - 1);
    case "PageUp":
      return Math.max(active - PAGE_STEP, 0);
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}

// ---- recently run

/** The stored recent ids: anything but an array is none, entries that are no text are dropped. */
export function parseRecent(text: string | null): string[] {
  if (text === null) return [];
  try {
    const v: unknown = JSON.parse(text);
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string").slice(0, RECENT_LIMIT) : [];
  } catch {
    return [];
  }
}

/** The recent ids after running `id`: it goes to the front once, at most eight kept. */
export function withRecent(ids: readonly string[], id: string): string[] {
  return [id, ...ids.filter((x) => x !== id)].slice(0, RECENT_LIMIT);
}
