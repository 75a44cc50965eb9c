// The General page of the settings dialog: its fields as the user types them, and the settings a
// save makes of them. Out-of-range numbers fall back to the defaults without a word.
import type { Settings } from "../ipc/types";

export type SettingsTab = "general" | "accounts" | "identities";

export const SETTINGS_TABS: readonly { id: SettingsTab; label: string }[] = [
  { id: "general", label: "General" },
  { id: "accounts", label: "Accounts" },
  { id: "identities", label: "Identities" },
];

export interface GeneralFields {
  cloneDir: string;
  diffFontSize: string;
  editor: string;
  autoOpenLast: boolean;
  autoFetch: boolean;
  fetchInterval: string;
  advancedWorkingTree: boolean;
  autoCheckUpdates: boolean;
}

export const DEFAULT_FETCH_INTERVAL = 3;

/** The fields as the dialog first shows them: the stored values, or the defaults where absent. */
export function generalFields(s: Settings): GeneralFields {
  return {
    cloneDir: s.defaultCloneDir ?? "",
    diffFontSize: s.diffFontSize == null ? "" : String(s.diffFontSize),
    editor: s.editor ?? "",
    autoOpenLast: s.autoOpenLast ?? true,
    autoFetch: s.autoFetch ?? true,
    fetchInterval: s.autoFetchIntervalMinutes == null ? String(DEFAULT_FETCH_INTERVAL) : String(s.autoFetchIntervalMinutes),
    advancedWorkingTree: s.advancedWorkingTree ?? false,
    autoCheckUpdates: s.autoCheckUpdates ?? true,
  };
}

/** The whole number a text starts with (after blanks, with an optional sign), or null. */
export function leadingWholeNumber(text: string): number | null {
  const m = /^\s*([+-]?\d+)/.exec(text);
  if (!m) return null;
  const n = Number(m[1]);
  return Number.isSafeInteger(n) ? n : null;
}

function within(n: number | null, low: number, high: number): n is number {
  return n !== null && n >= low && n <= high;
}

function textOrNull(text: string): string | null {
  const t = text.trim();
  return t === "" ? null : t;
}

/** The settings a save stores: the current ones (lists included) with the General fields applied. */
export function applyGeneral(current: Settings, f: GeneralFields): Settings {
  const size = leadingWholeNumber(f.diffFontSize);
  const interval = leadingWholeNumber(f.fetchInterval);
  return {
    ...current,
    defaultCloneDir: textOrNull(f.cloneDir),
    diffFontSize: within(size, 8, 32) ? size : null,
    autoOpenLast: f.autoOpenLast,
    autoFetch: f.autoFetch,
    autoFetchIntervalMinutes: within(interval, 1, 60) ? interval : DEFAULT_FETCH_INTERVAL,
    editor: textOrNull(f.editor),
    advancedWorkingTree: f.advancedWorkingTree,
    autoCheckUpdates: f.autoCheckUpdates,
  };
}
