// The references grouped by the commit they lead to, each group in the order of the list.
import type { RefInfo } from "../../ipc/types";

export function refsByCommit(refs: readonly RefInfo[]): Map<string, RefInfo[]> {
  const map = new Map<string, RefInfo[]>();
  for (const r of refs) {
    const list = map.get(r.targetId);
    if (list) list.push(r);
    else map.set(r.targetId, [r]);
  }
  return map;
}
