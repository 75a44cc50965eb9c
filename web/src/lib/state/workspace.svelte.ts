// The window's repositories as a whole: start-up brings back the tabs of the last session, and
// closing a tab switches to another one or to the welcome screen.
import { invoke } from "../ipc/ipc";
import type { OpenTabs } from "../ipc/types";
import { recentRepos } from "./recent.svelte";
import { repository } from "./repository.svelte";
import { settings } from "./settings.svelte";
import { tabs } from "./tabs.svelte";

/** The tab file's tabs; none when it cannot be read. */
const savedTabs = (): Promise<OpenTabs> => invoke("get_open_tabs").catch((): OpenTabs => ({ tabs: [], active: null }));

/** A folder's path compared without its trailing separators. */
const samePath = (p: string) => p.replace(/(?<=.)[/\\]+$/, "");

class Workspace {
  #restoreRan = false;

  /** Brings back the last session's tabs; `willOpen` is called as soon as a saved tab is known,
   *  for what the open repository will need to start loading beside the remaining calls. */
  async startup({ willOpen }: { willOpen?: () => void } = {}): Promise<void> {
    // The saved tabs are asked for together with the settings and the recent list: each answer
    // is a round trip of its own, and the saved tab's opening waits for all of them. Unused when
    // the settings say the last session is not brought back.
    const saved = this.#restoreRan ? null : savedTabs();
    void saved?.then((t) => {
      if (t.tabs.length > 0) willOpen?.();
    });
    await Promise.all([settings.load(), recentRepos.load()]);
    if (saved !== null && repository.repo === null && !repository.opening && settings.autoOpenLast) {
      this.#restoreRan = true;
      await this.restoreTabs(saved);
    }
    tabs.started(repository.activePath);
  }

  async restoreTabs(asked: Promise<OpenTabs> = savedTabs()): Promise<void> {
    const saved = await asked;
    if (saved.tabs.length === 0) {
      if (recentRepos.list.length > 0) await repository.openRepository(recentRepos.list[0].path);
      return;
    }
    tabs.restore(saved.tabs);
    const target = saved.active ?? saved.tabs[0];
    for (const path of saved.tabs) {
      if (path === target) continue;
      invoke("watch_repo", { path }).then(
        () => tabs.updateTabChangeCount(path),
        () => {},
      );
    }
    await repository.openRepository(target, { atLaunch: true });
  }

  async closeTab(path: string): Promise<void> {
    if (repository.activePath === path) repository.saveGraphPosition();
    const wasActive = repository.activePath === path || repository.unavailable?.path === path;
    tabs.remove(path);
    if (!wasActive) return;
    if (tabs.openTabs.length > 0) await repository.openRepository(tabs.openTabs[0]);
    else repository.goHome();
  }

  /** A repository that is gone: its tab closes and it leaves the recent list. */
  async forgetRepository(path: string): Promise<void> {
    const key = samePath(path);
    const tab = tabs.openTabs.find((t) => samePath(t) === key);
    if (tab !== undefined) await this.closeTab(tab);
    else if (repository.unavailable && samePath(repository.unavailable.path) === key) repository.goHome();
    const recent = recentRepos.list.find((r) => samePath(r.path) === key);
    if (recent) await recentRepos.remove(recent.path);
  }

  async closeOtherTabs(path: string): Promise<void> {
    tabs.keepOnly(path);
    if (repository.activePath !== path) await repository.openRepository(path);
  }

  async closeTabsToRight(path: string): Promise<void> {
    const active = repository.activePath;
    const removed = tabs.removeRightOf(path);
    if (active !== null && removed.includes(active)) await repository.openRepository(path);
  }

  async closeRepository(): Promise<void> {
    const p = repository.activePath;
    if (p === null) repository.goHome();
    else await this.closeTab(p);
  }
}

export const workspace = new Workspace();
