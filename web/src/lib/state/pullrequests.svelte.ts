// The open pull requests of the active repository, as the sidebar lists them. Loads may overlap
// (the opening's and the one after a merge): only the latest one stores its answer and ends the
// loading state, so a slow older answer cannot bring back a pull request merged meanwhile.
import { errorText, invoke } from "../ipc/ipc";
import type { PullRequestInfo } from "../ipc/types";
import { listAfterRead, withCreated } from "./pullrequests";
import { selection } from "./selection.svelte";

class PullRequests {
  #list = $state.raw<readonly PullRequestInfo[]>([]);
  #loading = $state(false);
  #error = $state<string | null>(null);
  #load = 0;
  // Pull requests created on this page, so that a list read that was under way meanwhile keeps them.
  #created: { path: string; pr: PullRequestInfo }[] = [];

  get list() {
    return this.#list;
  }
  get loading() {
    return this.#loading;
  }
  get error() {
    return this.#error;
  }

  /** Another repository's list must not show: a number chosen from it would be looked up here. */
  clear(): void {
    this.#list = [];
    this.#error = null;
    this.#loading = false;
  }

  /** Reads the list of `path`; `current` says whether its opening is still the shown one. */
  async load(path: string, current: () => boolean): Promise<void> {
    const load = ++this.#load;
    const latest = () => current() && load === this.#load;
    const createdBefore = this.#created.length;
    this.#loading = true;
    this.#error = null;
    try {
      const list = await invoke("fetch_pull_requests", { path });
      if (latest()) {
        const meanwhile = this.#created.slice(createdBefore).filter((c) => c.path === path);
        this.#list = listAfterRead(
          list,
          meanwhile.map((c) => c.pr),
        );
      }
    } catch (error) {
      if (latest()) {
        this.#error = errorText(error);
        this.#list = [];
      }
    } finally {
      if (latest()) this.#loading = false;
    }
  }

  /** A pull request just created for the shown repository `path` goes first in the list, in
   * place of one with its number, and is selected as a click on it would; the list is not read
   * again. */
  showCreated(path: string, pr: PullRequestInfo): void {
    this.#created.push({ path, pr });
    this.#list = withCreated(this.#list, pr);
    selection.showPullRequest(pr);
  }
}

export const pullRequests = new PullRequests();
