// Which tab a key moves to in a tab list.

/**
 * The tab a key press moves the selection to: the arrow keys step to the neighbour (wrapping
 * round), Home and End go to the ends; null for any other key or an empty list.
 */
export function tabAfterKey<T>(ids: readonly T[], current: T, key: string): T | null {
  if (ids.length === 0) return null;
  const at = Math.max(0, ids.indexOf(current));
  if (key === "ArrowRight") return ids[(at + 1) % ids.length];
  if (key === "ArrowLeft") return ids[(at - 1 + ids.length) % ids.length];
  if (key === "Home") return ids[0];
  if (key === "End") return ids[ids.length - 1];
  return null;
}
