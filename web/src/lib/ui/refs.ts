// One badge per reference on a commit: a remote branch that a local branch there tracks folds
// into the local branch's badge.

export interface RefLike {
  name: string;
  shortName: string;
  kind: "localBranch" | "remoteBranch" | "tag";
  upstream: string | null;
  ahead: number | null;
  behind: number | null;
}

export interface KeptRef<R extends RefLike = RefLike> {
  ref: R;
  inSync: boolean;
}

/** The refs of one commit, remote branches tracked by a local branch of the same commit folded in. */
export function foldTrackedRemotes<R extends RefLike>(refs: readonly R[]): KeptRef<R>[] {
  const remotes = new Set(refs.filter((r) => r.kind === "remoteBranch").map((r) => r.shortName));
  const tracked = new Set<string>();
  for (const r of refs) if (r.kind === "localBranch" && r.upstream !== null && remotes.has(r.upstream)) tracked.add(r.upstream);
  return refs
    .filter((r) => !(r.kind === "remoteBranch" && tracked.has(r.shortName)))
    .map((ref) => ({ ref, inSync: ref.kind === "localBranch" && ref.upstream !== null && tracked.has(ref.upstream) }));
}

export function refBadgeTitle({ ref, inSync }: KeptRef): string {
  if (ref.kind !== "localBranch" || !ref.upstream) return ref.name;
  let title = `${ref.shortName} — tracks ${ref.upstream}`;
  if (inSync) return `${title}, in sync`;
  if (ref.ahead) title += `, ${ref.ahead} ahead`;
  if (ref.behind) title += `, ${ref.behind} behind`;
  return title;
}
