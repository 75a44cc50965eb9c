// The sidebar's filter rules and the texts its lower sections show.
import type { RefInfo, StashInfo, SubmoduleInfo, WorktreeInfo } from "../../ipc/types";
import { lastComponent } from "../../state/paths";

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

/** What the sidebar hands its lower sections: the filter, their matches and their folding. */
export interface LowerSections {
  filter: string;
  filtering: boolean;
  stashes: StashInfo[];
  worktrees: WorktreeInfo[];
  submodules: SubmoduleInfo[];
  collapsed: Record<string, boolean>;
  toggle: (key: string) => void;
}

const needle = (filter: string) => filter.trim().toLowerCase();
const hit = (f: string, ...texts: (string | null)[]) => texts.some((t) => t !== null && t.toLowerCase().includes(f));

/** The stashes whose message, "stash@{n}" label or commit id contains the filter. */
export function matchingStashes(stashes: readonly StashInfo[], filter: string): StashInfo[] {
  const f = needle(filter);
  return f === "" ? [...stashes] : stashes.filter((s) => hit(f, s.message, `stash@{${s.index}}`, s.id));
}

/** The worktrees whose folder name, path or branch contains the filter. */
export function matchingWorktrees(worktrees: readonly WorktreeInfo[], filter: string): WorktreeInfo[] {
  const f = needle(filter);
  return f === "" ? [...worktrees] : worktrees.filter((w) => hit(f, lastComponent(w.path), w.path, w.branch));
}

/** The submodules whose name or path contains the filter. */
export function matchingSubmodules(submodules: readonly SubmoduleInfo[], filter: string): SubmoduleInfo[] {
  const f = needle(filter);
  return f === "" ? [...submodules] : submodules.filter((s) => hit(f, s.name, s.path));
}

/** A worktree row's tooltip: the path, its branch, and whether (and why) it is locked. */
export function worktreeTitle(w: WorktreeInfo): string {
  let t = w.path + (w.branch ? ` (${w.branch})` : "");
  if (w.isLocked) t += `\nLocked${w.lockReason ? `: ${w.lockReason}` : ""}`;
  return t;
}

/** A submodule row's tooltip: the path and status, then the commit and the URL when known. */
export function submoduleTitle(s: SubmoduleInfo): string {
  let t = `${s.path} (${s.status})`;
  if (s.headId) t += `\nCommit: ${s.headId.slice(0, 8)}`;
  if (s.url) t += `\nURL: ${s.url}`;
  return t;
}
