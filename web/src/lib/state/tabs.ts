// The tab strip's rules: order after a drag, which tabs a close removes, and the tab file.
import type { OpenTabs } from "../ipc/types";

export type DropSide = "before" | "after";

/** Which side of a tab a drop lands on: "after" right of its horizontal middle. */
export function dropSide(pointerX: number, left: number, width: number): DropSide {
  return pointerX > left + width / 2 ? "after" : "before";
}

/**
 * The tab order after dropping `dragged` before or after `target`. A drop on the dragged tab
 * itself, or of a path that is not a tab, leaves the order as it was (the same list).
 */
export function moveTab(tabs: readonly string[], dragged: string, target: string, side: DropSide): readonly string[] {
  if (dragged === target || !tabs.includes(dragged) || !tabs.includes(target)) return tabs;
  const rest = tabs.filter((t) => t !== dragged);
  const at = rest.indexOf(target) + (side === "after" ? 1 : 0);
  return [...rest.slice(0, at), dragged, ...rest.slice(at)];
}

/** The tabs after `path` in order; none when it is not a tab. */
export function tabsRightOf(tabs: readonly string[], path: string): string[] {
  const i = tabs.indexOf(path);
  return i < 0 ? [] : tabs.slice(i + 1);
}

/** The tab list with `path` appended unless it is already there. */
export function withTab(tabs: readonly string[], path: string): readonly string[] {
  return tabs.includes(path) ? tabs : [...tabs, path];
}

/**
 * What to write to the tab file for this state, or null when nothing is written: before start-up
 * finished, and while no repository is active but tabs remain (an opening, or home with tabs).
 */
export function tabFileRecord(tabs: readonly string[], active: string | null, startupDone: boolean): OpenTabs | null {
  if (!startupDone) return null;
  if (active === null && tabs.length > 0) return null;
  return { tabs: [...tabs], active };
}

/**
 * A recent entry's path shortened for a menu hint: whole with at most 3 components, else "…",
 * the path's separator and its last two components.
 */
export function shortenPath(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, "");
  const sep = trimmed.includes("\\") ? "\\" : "/";
  const parts = trimmed.split(/[/\\]/).filter((p) => p !== "");
  if (parts.length <= 3) return trimmed;
  return `…${sep}${parts.slice(-2).join(sep)}`;
}
