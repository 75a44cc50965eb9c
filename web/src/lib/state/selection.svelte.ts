// What the detail panel shows of the active repository: one commit, several, a stash, a
// comparison or a pull request. The history view's callbacks decide which of them to clear.
import type { GraphRow, PullRequestInfo, StashInfo } from "../ipc/types";

export interface Comparison {
  fromId: string;
  toId: string;
  fromLabel?: string;
  toLabel?: string;
}

class Selection {
  #selectedRow = $state.raw<GraphRow | null>(null);
  #multiSelected = $state.raw<readonly GraphRow[]>([]);
  #selectedStash = $state.raw<StashInfo | null>(null);
  #comparison = $state.raw<Comparison | null>(null);
  #selectedPullRequest = $state.raw<PullRequestInfo | null>(null);

  get selectedRow() {
    return this.#selectedRow;
  }
  get multiSelected() {
    return this.#multiSelected;
  }
  get selectedStash() {
    return this.#selectedStash;
  }
  get comparison() {
    return this.#comparison;
  }
  get selectedPullRequest() {
    return this.#selectedPullRequest;
  }

  selectRow(row: GraphRow | null): void {
    this.#selectedRow = row;
  }
  setMultiSelected(rows: readonly GraphRow[]): void {
    this.#multiSelected = rows;
  }
  setComparison(comparison: Comparison | null): void {
    this.#comparison = comparison;
  }
  selectStash(stash: StashInfo | null): void {
    this.#selectedStash = stash;
  }
  selectPullRequest(pr: PullRequestInfo | null): void {
    this.#selectedPullRequest = pr;
  }

  /** Another repository is being opened: nothing of the last one stays selected. */
  clear(): void {
    this.#selectedRow = null;
    this.#multiSelected = [];
    this.#comparison = null;
    this.#selectedStash = null;
    this.#selectedPullRequest = null;
  }

  /** The shown stash follows its entry when a new stash shifts the indexes; a gone one closes. */
  followStashes(list: readonly StashInfo[]): void {
    const shown = this.#selectedStash;
    if (shown === null) return;
    const now = list.find((s) => s.id === shown.id) ?? null;
    if (now === null || now.index !== shown.index) this.#selectedStash = now;
  }

  /** A pull request shown as a click on it in the list would show it. */
  showPullRequest(pr: PullRequestInfo): void {
    this.#selectedRow = null;
    this.#selectedStash = null;
    this.#comparison = null;
    this.#selectedPullRequest = pr;
  }
}

export const selection = new Selection();
