// The page's own records in the web view's local storage. Every read and write is wrapped: a
// storage that fails or is missing changes nothing for the user.

/** The storage the page writes to, when it has one. */
export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

function defaultStore(): KeyValueStore | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export function readText(key: string, store: KeyValueStore | null = defaultStore()): string | null {
  try {
    return store?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeText(key: string, value: string, store: KeyValueStore | null = defaultStore()): void {
  try {
    store?.setItem(key, value);
  } catch {
    // A full or refused storage keeps the values in memory only.
  }
}

function parseObject(text: string | null): Record<string, unknown> {
  if (text === null) return {};
  try {
    const v: unknown = JSON.parse(text);
    return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

// --- view mode per repository

export type ViewMode = "history" | "changes";
export const VIEW_KEY_PREFIX = "tessork:view:";

export function parseViewMode(text: string | null): ViewMode {
  return text === "changes" ? "changes" : "history";
}

// --- graph positions

export const GRAPH_POSITIONS_KEY = "graphPositions";
export const GRAPH_POSITIONS_LIMIT = 40;

export interface GraphPosition {
  scrollTop: number;
  selectedId: string | null;
}

export type GraphPositions = Map<string, GraphPosition>;

/** The stored positions, oldest first; unreadable entries are left out. */
export function parsePositions(text: string | null): GraphPositions {
  const out: GraphPositions = new Map();
  for (const [path, v] of Object.entries(parseObject(text))) {
    if (typeof v !== "object" || v === null) continue;
    const e = v as Record<string, unknown>;
    const scrollTop = typeof e.scrollTop === "number" && Number.isFinite(e.scrollTop) ? e.scrollTop : 0;
    const selectedId = typeof e.selectedId === "string" ? e.selectedId : null;
    out.set(path, { scrollTop, selectedId });
  }
  return out;
}

/** The positions with `path`'s entry made the newest, at most `limit` kept (the oldest go). */
export function rememberPosition(positions: GraphPositions, path: string, entry: GraphPosition, limit = GRAPH_POSITIONS_LIMIT): GraphPositions {
  const next = new Map(positions);
  next.delete(path);
  next.set(path, entry);
  for (const key of next.keys()) {
    if (next.size <= limit) break;
    next.delete(key);
  }
  return next;
}

export function positionsText(positions: GraphPositions): string {
  return JSON.stringify(Object.fromEntries(positions));
}

// --- window layout

export const LAYOUT_KEY = "layout";
export const LAYOUT_DEFAULTS = { sidebarW: 240, panelW: 500, logDrawerH: 220 } as const;
export type Layout = { sidebarW: number; panelW: number; logDrawerH: number };

/** The stored sizes, each missing or unusable one at its default; stored values are not clamped. */
export function parseLayout(text: string | null): Layout {
  const o = parseObject(text);
  const pick = (k: keyof Layout) => (typeof o[k] === "number" && Number.isFinite(o[k]) ? (o[k] as number) : LAYOUT_DEFAULTS[k]);
  return { sidebarW: pick("sidebarW"), panelW: pick("panelW"), logDrawerH: pick("logDrawerH") };
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Splitter drags: the new size from the size at the press and the pointer's movement. */
export function sidebarWidth(start: number, dx: number): number {
  return clamp(start + dx, 170, 500);
}

export function panelWidth(start: number, dx: number, windowW: number, sidebarW: number): number {
  return clamp(start - dx, 300, Math.max(300, windowW - sidebarW - 350));
}

export function drawerHeight(start: number, dyUp: number, windowH: number): number {
  return clamp(start + dyUp, 120, Math.max(0.7 * windowH, 180));
}
