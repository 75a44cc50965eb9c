import { describe, expect, it } from "vitest";
import { filterSheet, SHEET_ROWS } from "./sheet";

const shown = (text: string) => filterSheet(SHEET_ROWS, text).map((g) => [g.category, g.rows.map((r) => r.description)]);

describe("shortcut sheet filter", () => {
  it("no filter shows all rows under the five headings in order", () => {
    const groups = filterSheet(SHEET_ROWS, "  ");
    expect(groups.map((g) => g.category)).toEqual(["Navigation", "Working Tree", "Commit Graph", "Diff & Inspection", "View & Zoom"]);
    expect(groups.flatMap((g) => g.rows)).toEqual(SHEET_ROWS);
  });

  it("ctrl keeps every row with a Ctrl key cap, grouped, in table order", () => {
    const groups = filterSheet(SHEET_ROWS, "CTRL");
    const rows = groups.flatMap((g) => g.rows);
    expect(rows).toEqual(SHEET_ROWS.filter((r) => r.keys.includes("Ctrl")));
    expect(groups.map((g) => g.category)).toEqual(["Navigation", "Working Tree", "Commit Graph", "View & Zoom"]);
  });

  it.each([
    ["zzz", []],
    ["blame", [["Diff & Inspection", ["Inspect File History / Blame"]]]],
    [
      " ↓ ",
      [
        ["Working Tree", ["Move Between Changed Lines"]],
        ["Commit Graph", ["Navigate Commit Rows"]],
      ],
    ],
    [
      "working tree",
      [
        ["Navigation", ["Working Tree View"]],
        [
          "Working Tree",
          [
            "Commit Staged Changes",
            "Stage All Changes",
            "Unstage All Changes",
            "Stage / Unstage Selected File",
            "Discard Focused File's Changes (Advanced)",
            "Move Between Changed Lines",
            "Mark / Unmark Diff Line",
            "Stage / Unstage Marked Lines (or the Hunk)",
          ],
        ],
      ],
    ],
    [
      "esc",
      [
        ["Commit Graph", ["Clear Selection / Close Details"]],
        ["View & Zoom", ["Close Active Modal / Cancel"]],
      ],
    ],
    ["f5", [["Navigation", ["Refresh Repository & Graph"]]]],
  ] as const)("%j", (text, want) => expect(shown(text)).toEqual(want));
});
