// The recent repositories the welcome screen and the palette offer, as the backend keeps them.
import { invoke } from "../ipc/ipc";
import type { RecentRepo } from "../ipc/types";

class RecentRepos {
  #list = $state.raw<readonly RecentRepo[]>([]);

  get list() {
    return this.#list;
  }

  async load(): Promise<void> {
    try {
      this.#list = await invoke("list_recent_repos");
    } catch {
      // The old list stays.
    }
  }

  async togglePin(path: string): Promise<void> {
    await invoke("toggle_pin_recent", { path }).catch(() => {});
    await this.load();
  }

  async remove(path: string): Promise<void> {
    await invoke("remove_recent_repo", { path }).catch(() => {});
    await this.load();
  }
}

export const recentRepos = new RecentRepos();
