// The sidebar's references as one keyboard tree: its sections, folders and references in the
// order they are drawn, and what a key does from one of them. One of them is the tree's only Tab
// stop; the arrows move it, as in a file manager's folder tree.

/** A line of the tree as drawn: a section's header, a folder, or a reference. */
export interface TreeLine {
  key: string;
  kind: "section" | "folder" | "ref";
  /** Sections are at 0, their lines below them one deeper per folder. */
  depth: number;
  /** Whether a section or folder shows what is inside it. */
  open: boolean;
}

export type TreeMove = { do: "focus"; key: string } | { do: "toggle"; key: string } | { do: "activate"; key: string } | { do: "menu"; key: string };

/** What `key` (a KeyboardEvent's key, with Shift held or not) does at the line `current`. */
export function treeMove(lines: readonly TreeLine[], current: string, key: string, shift = false): TreeMove | null {
  const at = lines.findIndex((l) => l.key === current);
  if (at < 0) return lines.length > 0 && ["ArrowDown", "ArrowUp", "Home", "End"].includes(key) ? { do: "focus", key: lines[0].key } : null;
  const line = lines[at];
  const focus = (i: number): TreeMove | null => (i >= 0 && i < lines.length && i !== at ? { do: "focus", key: lines[i].key } : null);
  const branch = line.kind !== "ref";
  switch (key) {
    case "ArrowDown":
      return focus(at + 1);
    case "ArrowUp":
      return focus(at - 1);
    case "Home":
      return focus(0);
    case "End":
      return focus(lines.length - 1);
    case "ArrowRight":
      if (!branch) return null;
      if (!line.open) return { do: "toggle", key: line.key };
      return at + 1 < lines.length && lines[at + 1].depth > line.depth ? focus(at + 1) : null;
    case "ArrowLeft": {
      if (branch && line.open) return { do: "toggle", key: line.key };
      for (let i = at - 1; i >= 0; i--) if (lines[i].depth < line.depth) return focus(i);
      return null;
    }
    case "Enter":
      return branch ? { do: "toggle", key: line.key } : { do: "activate", key: line.key };
    case "ContextMenu":
      return branch ? null : { do: "menu", key: line.key };
    case "F10":
      return shift && !branch ? { do: "menu", key: line.key } : null;
  }
  return null;
}
