// The sidebar's filter rule.
import type { RefInfo } from "../../ipc/types";

/** The refs whose short name contains the trimmed filter, ignoring case. */
export function matchingRefs(refs: readonly RefInfo[], filter: string): RefInfo[] {
  const f = filter.trim().toLowerCase();
  return f === "" ? [...refs] : refs.filter((r) => r.shortName.toLowerCase().includes(f));
}

/** What the Identity section shows at the right of a remote's row: its account, or why there is none. */
export function remoteAccountLabel(remote: { scheme: string; host: string | null; authUsername: string | null }): { text: string; warn: boolean } {
  const host = remote.host ?? "";
  if (remote.scheme === "https" || remote.scheme === "http") {
    return remote.authUsername ? { text: `${remote.authUsername} @ ${host}`, warn: false } : { text: `${host} · no account`, warn: true };
  }
  if (remote.scheme === "ssh") return { text: `SSH · ${host}`, warn: false };
  return { text: remote.scheme, warn: false };
}
