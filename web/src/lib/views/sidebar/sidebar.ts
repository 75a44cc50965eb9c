// The sidebar's filter rule.
import type { RefInfo } from "../../ipc/types";

/** The refs whose short name contains the trimmed filter, ignoring case. */
export function matchingRefs(refs: readonly RefInfo[], filter: string): RefInfo[] {
  const f = filter.trim().toLowerCase();
  return f === "" ? [...refs] : refs.filter((r) => r.shortName.toLowerCase().includes(f));
}
