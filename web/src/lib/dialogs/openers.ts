// One call per dialog that the keys, the palette, the menu and the buttons open, each for the
// active repository and at most once at a time.
import type { Component } from "svelte";
import { dialogs, lazyComponent } from "./dialogs.svelte";
import { openSettings } from "./settings/open";
import { settings } from "../state/settings.svelte";
import { lastComponent } from "../state/paths";
import { repository } from "../state/repository.svelte";
import { history } from "../views/history/history.svelte";

const ReflogExplorer = lazyComponent(() => import("./ReflogExplorer.svelte"));
const RemotesDialog = lazyComponent(() => import("./RemotesDialog.svelte"));
const IdentityAccountsDialog = lazyComponent(() => import("./IdentityAccountsDialog.svelte"));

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

/** Whether the reflog explorer is open. */
export function reflogExplorerShown(): boolean {
  return shown.has(ReflogExplorer as unknown as Component<never>);
}

/** The reflog explorer's key: it opens the explorer, or closes the one that is open. */
export function toggleReflogExplorer(): void {
  const key = ReflogExplorer as unknown as Component<never>;
  if (shown.has(key)) dialogs.close(key);
  else openReflogExplorer();
}

/** The reflog explorer for the active repository. */
export function openReflogExplorer(): void {
  const repo = repository.repo;
  if (repo === null) return;
  const path = repo.path;
  void openOnce(ReflogExplorer, {
    repoPath: path,
    headBranch: repo.isDetached ? null : repo.head,
    branches: repository.localBranchNames,
    onrefresh: () => (repository.activePath === path ? repository.refreshRepository() : Promise.resolve()),
    onjump: (id: string) => void history.jumpToCommit(id),
  });
}

/** The remotes dialog; a change made in it refreshes the repository once it closes. */
export function openRemotesDialog(): void {
  const path = repository.activePath;
  if (path === null) return;
  void openOnce(RemotesDialog, {
    repoPath: path,
    onchanged: () => void (repository.activePath === path && repository.refreshRepository()),
  });
}

/** The identity and accounts dialog, once the settings and the repository's identity are known. */
export function openIdentityDialog(): void {
  const path = repository.activePath;
  if (path === null || settings.value === null || repository.identity === null) return;
  // Live while its repository is the active one; should another become active meanwhile, the
  // dialog keeps what its own repository last had rather than show the other one's.
  const own = { identity: repository.identity, remotes: repository.remotes, credMode: repository.credMode };
  const follow = () => {
    if (repository.activePath !== path || repository.identity === null) return own;
    own.identity = repository.identity;
    own.remotes = repository.remotes;
    own.credMode = repository.credMode;
    return own;
  };
  void openOnce(IdentityAccountsDialog, {
    repoPath: path,
    repoName: lastComponent(path),
    get settings() {
      return settings.value ?? {};
    },
    get identity() {
      return follow().identity;
    },
    get remotes() {
      return follow().remotes;
    },
    get credMode() {
      return follow().credMode;
    },
    onchanged: () => void (repository.activePath === path && repository.loadIdentityAndRemotes()),
    onsavesettings: (next) => void settings.save(next),
    onmanage: (tab) => openSettings(tab),
  });
}
