// The resolver's reading of a conflicted file's segments.
import type { ConflictSegment } from "../../ipc/types";
import { counted } from "../../state/plural";

/** The block number of the segment at `index`: the conflict blocks before it. */
export function blockNumber(segments: readonly ConflictSegment[], index: number): number {
  return segments.slice(0, index).filter((s) => s.isConflict).length;
}

export const remainingConflicts = (segments: readonly ConflictSegment[]) => segments.filter((s) => s.isConflict).length;

export function remainingText(n: number): string {
  return `${counted(n, "conflict")} remaining — pick a side per block, edit a block by hand, or edit the whole file.`;
}

/**
 * Whether the file may be staged as resolved: only after a load that succeeded and found no
 * conflict block, never before the first answer or after a failed one.
 */
export function canMarkResolved(loaded: boolean, segments: readonly ConflictSegment[]): boolean {
  return loaded && remainingConflicts(segments) === 0;
}

/** The text a block edit starts with: ours, then theirs. */
export const blockEditText = (s: ConflictSegment) => [...s.ours, ...s.theirs].join("\n");

export const editRows = (text: string) => Math.max(3, text.split("\n").length + 1);
