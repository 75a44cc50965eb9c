// The keyboard shortcut sheet: its rows, and the filter that groups what it shows. Every row
// names a key the page handles; the diff views' whitespace option and hunk moves have no keys.

export interface SheetRow {
  description: string;
  keys: readonly string[];
  category: string;
}

export const SHEET_CATEGORIES = ["Navigation", "Working Tree", "Commit Graph", "Diff & Inspection", "View & Zoom"] as const;

const row = (description: string, keys: readonly string[], category: (typeof SHEET_CATEGORIES)[number]): SheetRow => ({ description, keys, category });

export const SHEET_ROWS: readonly SheetRow[] = [
  row("Working Tree View", ["Ctrl", "1"], "Navigation"),
  row("Standard View (Log)", ["Ctrl", "2"], "Navigation"),
  row("Command Palette", ["Ctrl", "K"], "Navigation"),
  row("Open Repository", ["Ctrl", "O"], "Navigation"),
  row("Close Active Tab", ["Ctrl", "W"], "Navigation"),
  row("Cycle Next Tab", ["Ctrl", "Tab"], "Navigation"),
  row("Cycle Previous Tab", ["Ctrl", "Shift", "Tab"], "Navigation"),
  row("Toggle Activity Logs Drawer", ["Ctrl", "`"], "Navigation"),
  row("Refresh Repository & Graph", ["F5"], "Navigation"),
  row("Keyboard Shortcuts Cheat Sheet", ["?"], "Navigation"),
  row("Keyboard Shortcuts Cheat Sheet (Alt)", ["Ctrl", "/"], "Navigation"),
  row("Filter Branches & Tags", ["Ctrl", "Shift", "F"], "Navigation"),
  row("Commit Staged Changes", ["Ctrl", "Enter"], "Working Tree"),
  row("Stage All Changes", ["Ctrl", "Shift", "A"], "Working Tree"),
  row("Unstage All Changes", ["Ctrl", "Shift", "U"], "Working Tree"),
  row("Stage / Unstage Selected File", ["Space"], "Working Tree"),
  row("Discard Focused File's Changes (Advanced)", ["Delete"], "Working Tree"),
  row("Move Between Changed Lines", ["↑", "↓"], "Working Tree"),
  row("Mark / Unmark Diff Line", ["Space"], "Working Tree"),
  row("Stage / Unstage Marked Lines (or the Hunk)", ["S"], "Working Tree"),
  row("Dedicated Reflog Explorer", ["Ctrl", "Shift", "H"], "Commit Graph"),
  row("Navigate Commit Rows", ["↑", "↓"], "Commit Graph"),
  row("First / Last Commit", ["Home", "End"], "Commit Graph"),
  row("Page Through Commits", ["PgUp", "PgDn"], "Commit Graph"),
  row("Commit Menu", ["Shift", "F10"], "Commit Graph"),
  row("Multi-Select Commits", ["Ctrl", "Click"], "Commit Graph"),
  row("Range Select Commits", ["Shift", "Click"], "Commit Graph"),
  row("Search Commits Bar", ["Ctrl", "F"], "Commit Graph"),
  row("Checkout Branch / Tag Badge", ["Double Click"], "Commit Graph"),
  row("Clear Selection / Close Details", ["Esc"], "Commit Graph"),
  row("Inspect File History / Blame", ["Right Click"], "Diff & Inspection"),
  row("Zoom In", ["Ctrl", "+"], "View & Zoom"),
  row("Zoom Out", ["Ctrl", "-"], "View & Zoom"),
  row("Reset Zoom (100%)", ["Ctrl", "0"], "View & Zoom"),
  row("Close Active Modal / Cancel", ["Esc"], "View & Zoom"),
];

export interface SheetGroup {
  category: string;
  rows: SheetRow[];
}

/** The rows the filter text keeps, under their headings in the fixed order; empty groups left out. */
export function filterSheet(rows: readonly SheetRow[], text: string): SheetGroup[] {
  const f = text.trim().toLowerCase();
  const keep = (r: SheetRow) =>
    f === "" || r.description.toLowerCase().includes(f) || r.category.toLowerCase().includes(f) || r.keys.some((k) => k.toLowerCase().includes(f));
  return SHEET_CATEGORIES.map((category) => ({ category, rows: rows.filter((r) => r.category === category && keep(r)) })).filter((g) => g.rows.length > 0);
}
