// The working tree's own keys: what a key press asks of the view, read before anything is done.

export type TreeKey = "stageAll" | "unstageAll" | "toggleSelected" | "next" | "previous" | "clearFilter";

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

/** The view's action for a key press; none for keys the view leaves to the page. */
export function treeKey(e: KeyPress, view: { hasSelection: boolean; filter: string }): TreeKey | null {
  const mod = e.ctrlKey || e.metaKey;
  const k = e.key.toLowerCase();
  if (mod && e.shiftKey && k === "a") return "stageAll";
  if (mod && e.shiftKey && k === "u") return "unstageAll";
  if (e.key === " " && view.hasSelection && !mod) return "toggleSelected";
  if (e.key === "ArrowDown" && !mod) return "next";
  if (e.key === "ArrowUp" && !mod) return "previous";
  if (e.key === "Escape" && view.filter) return "clearFilter";
  return null;
}
