// The view's own records in local storage: the side panel's width and the collapsed sections.
import { readText, writeText } from "../../state/storage";

export const LAYOUT_KEY = "worktreeLayout";
export const STAGED_COLLAPSED_KEY = "tessork:worktree:stagedCollapsed";
export const UNSTAGED_COLLAPSED_KEY = "tessork:worktree:unstagedCollapsed";
export const DEFAULT_SIDE_W = 320;
export const MIN_SIDE_W = 240;
export const MAX_SIDE_W = 650;

/** A stored width is used as read; only a missing or unreadable one gives the default. */
export function parseSideWidth(text: string | null): number {
  if (text === null) return DEFAULT_SIDE_W;
  try {
    const v = JSON.parse(text) as { sideW?: unknown } | null;
    return typeof v?.sideW === "number" && Number.isFinite(v.sideW) ? v.sideW : DEFAULT_SIDE_W;
  } catch {
    return DEFAULT_SIDE_W;
  }
}

export const clampSideWidth = (w: number) => Math.min(MAX_SIDE_W, Math.max(MIN_SIDE_W, w));

export const readSideWidth = () => parseSideWidth(readText(LAYOUT_KEY));
export const saveSideWidth = (w: number) => writeText(LAYOUT_KEY, JSON.stringify({ sideW: w }));
export const readCollapsed = (key: string) => readText(key) === "true";
export const saveCollapsed = (key: string, value: boolean) => writeText(key, String(value));
