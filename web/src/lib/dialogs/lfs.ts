// The Git LFS dialog's rules: lock filtering and dates, the version badge, the quick-add
// presets and the banner texts.
import type { LfsLock, LfsTrackRule } from "../ipc/types";

export type LfsTab = "locks" | "tracks" | "cache";

export interface LfsPreset {
  pattern: string;
  label: string;
  lockable: boolean;
}

export const PRESETS: readonly LfsPreset[] = [
  { pattern: "*.psd", label: "Photoshop (*.psd)", lockable: true },
  { pattern: "*.blend", label: "Blender (*.blend)", lockable: true },
  { pattern: "*.fbx", label: "3D Asset (*.fbx)", lockable: true },
  { pattern: "*.zip", label: "Archive (*.zip)", lockable: false },
  { pattern: "*.mp4", label: "Video (*.mp4)", lockable: false },
  { pattern: "*.wav", label: "Audio (*.wav)", lockable: false },
  { pattern: "*.onnx", label: "ML Model (*.onnx)", lockable: false },
  { pattern: "*.bin", label: "Binary (*.bin)", lockable: false },
];

/** Locks whose path, owner or id contains the filter (trimmed, any case); all for a blank one. */
export function filterLocks(locks: readonly LfsLock[], filter: string): LfsLock[] {
  const f = filter.trim().toLowerCase();
  if (f === "") return [...locks];
  return locks.filter((l) => [l.path, l.owner?.name ?? "", l.id].some((s) => s.toLowerCase().includes(f)));
}

/** 2024-05-01T10:20:30Z shows as 2024-05-01 10:20:30. */
export function lockDate(lockedAt: string): string {
  return lockedAt.replace("T", " ").replace("Z", "").slice(0, 19);
}

/** The badge: the version text's first word ("git-lfs/3.3.0"). */
export function versionBadge(version: string): string {
  return version.trim().split(/\s+/)[0] ?? "";
}

export function isTracked(rules: readonly LfsTrackRule[], pattern: string): boolean {
  return rules.some((r) => r.pattern === pattern);
}

/**
 * What an empty lock list says: git-lfs lists no locks, without a word, when it has no server
 * to ask (`known` false); null while that is not known yet.
 */
export function noLocksText(known: boolean | null): { text: string; hint: string } {
  if (known === false)
    return { text: "No Git LFS server is set for this repository.", hint: "git-lfs finds its server from a remote of the repository or from lfs.url." };
  return { text: "No active Git LFS locks found on server.", hint: "Locking binary assets prevents merge conflicts with teammates." };
}

export function noMatchText(filter: string): string {
  return `No locks match "${filter}".`;
}

export function trackedText(pattern: string, lockable: boolean): string {
  return "Tracking " + pattern + (lockable ? " [lockable]" : "");
}

/** The prune panel once git answered: its text, or a note when it printed nothing. */
export function pruneOutput(result: string): string {
  const t = result.trim();
  return t === "" ? "(No unreferenced LFS objects were pruned)" : t;
}
