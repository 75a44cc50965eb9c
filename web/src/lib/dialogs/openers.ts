// One call per dialog that the keys, the palette, the menu and the buttons open, each for the
// active repository and at most once at a time.
import type { Component } from "svelte";
import { dialogs } from "./dialogs.svelte";
import ReflogExplorer from "./ReflogExplorer.svelte";
import RemotesDialog from "./RemotesDialog.svelte";
import { workspace } from "../state/workspace.svelte";
import { history } from "../views/history/history.svelte";

const shown = new Set<Component<never>>();

// eslint-disable-next-line @typescript-eslint/no-explicit-any
async function openOnce<P extends { onclose: (r?: any) => void }>(component: Component<P>, props: Omit<P, "onclose">): Promise<void> {
  const key = component as unknown as Component<never>;
  if (shown.has(key)) return;
  shown.add(key);
  try {
    await dialogs.open(component, props);
  } finally {
    shown.delete(key);
  }
}

/** The reflog explorer for the active repository. */
export function openReflogExplorer(): void {
  const repo = workspace.repo;
  if (repo === null) return;
  const path = repo.path;
  void openOnce(ReflogExplorer, {
    repoPath: path,
    headBranch: repo.isDetached ? null : repo.head,
    branches: workspace.refs.filter((r) => r.kind === "localBranch").map((r) => r.shortName),
    onrefresh: () => (workspace.activePath === path ? workspace.refreshRepository() : Promise.resolve()),
    onjump: (id: string) => void history.jumpToCommit(id),
  });
}

/** The remotes dialog; a change made in it refreshes the repository once it closes. */
export function openRemotesDialog(): void {
  const path = workspace.activePath;
  if (path === null) return;
  void openOnce(RemotesDialog, {
    repoPath: path,
    onchanged: () => void (workspace.activePath === path && workspace.refreshRepository()),
  });
}
