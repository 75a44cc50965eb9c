// One pull-request panel's loads and actions. Every details load takes a new number; the
// answers of a load (details, files, a file's diff) are kept only while that number is still
// the newest, so a slow answer for the pull request shown before never lands on the one shown
// now. The actions share one busy slot and never overlap.
import { errorText, invoke } from "../../ipc/ipc";
import type { DiffFile, FileDiff, PullRequestDetails, PullRequestInfo } from "../../ipc/types";
import { mergeDefaults, mergeTexts, resolveOutcome, type MergeMethod } from "./pullrequest";
import { suggestedBranchName } from "../../state/pullrequests";
import { diffContext } from "../diff/diffMode.svelte";

export type PanelAction = "checkout" | "resolve" | "approve" | "merge" | "close";

export interface PanelTarget {
  repoPath: string;
  pr: PullRequestInfo;
}

export interface PanelCallbacks {
  onmerged: (number: number) => void;
  onclosed: (number: number) => void;
  onresolvelocally: () => void;
  /** The web view's yes-or-no box. */
  confirm: (question: string) => boolean;
}

export class PullRequestPanelState {
  #details = $state.raw<PullRequestDetails | null>(null);
  #loading = $state(true);
  #filesLoading = $state(false);
  #filesError = $state("");
  #error = $state("");
  #notice = $state("");
  #files = $state.raw<readonly DiffFile[]>([]);
  #selectedPath = $state("");
  #diff = $state.raw<FileDiff | null>(null);
  /** Where the comparison starts: the fork point of head and base once known, else the base. */
  #from = $state("");
  #busy = $state<PanelAction | null>(null);
  #load = 0;
  #diffAsk = 0;
  #noticeTimer: ReturnType<typeof setTimeout> | null = null;
  #target: PanelTarget;
  #callbacks: PanelCallbacks;

  mergeOpen = $state(false);
  method = $state<MergeMethod>("merge");
  commitTitle = $state("");
  commitMessage = $state("");
  ignoreWhitespace = $state(false);

  constructor(target: PanelTarget, callbacks: PanelCallbacks) {
    this.#target = target;
    this.#callbacks = callbacks;
  }

  get details() {
    return this.#details;
  }
  get loading() {
    return this.#loading;
  }
  get filesLoading() {
    return this.#filesLoading;
  }
  get filesError() {
    return this.#filesError;
  }
  get error() {
    return this.#error;
  }
  get notice() {
    return this.#notice;
  }
  get files() {
    return this.#files;
  }
  get selectedPath() {
    return this.#selectedPath;
  }
  get diff() {
    return this.#diff;
  }
  get from() {
    return this.#from;
  }
  get busy() {
    return this.#busy;
  }

  clearError(): void {
    this.#error = "";
  }

  clearNotice(): void {
    this.#notice = "";
  }

  /** Shows the notice for a while; the timer clears whatever notice is shown when it fires. */
  #showNotice(text: string, ms: number): void {
    this.#notice = text;
    if (this.#noticeTimer !== null) clearTimeout(this.#noticeTimer);
    this.#noticeTimer = setTimeout(() => {
      this.#noticeTimer = null;
      this.#notice = "";
    }, ms);
  }

  /** Points the panel at another pull request (or repository) and loads it. */
  retarget(target: PanelTarget): void {
    this.#target = target;
    void this.loadDetails();
  }

  async loadDetails(keepNotice = false): Promise<void> {
    const load = ++this.#load;
    const { repoPath, pr } = this.#target;
    this.#loading = true;
    this.#error = "";
    if (!keepNotice) this.#notice = "";
    this.#filesError = "";
    this.#details = null;
    this.#files = [];
    this.#selectedPath = "";
    this.#diff = null;
    this.#from = "";
    try {
      const details = await invoke("get_pull_request_details", { path: repoPath, prNumber: pr.number });
      if (load !== this.#load) return;
      this.#details = details;
      const defaults = mergeDefaults(details);
      this.commitTitle = defaults.title;
      this.commitMessage = defaults.message;
      // Loading ends with the details; the files follow with their own flag.
      this.#loading = false;
      await this.#loadFiles(load);
    } catch (error) {
      if (load === this.#load) this.#error = errorText(error);
    } finally {
      if (load === this.#load) this.#loading = false;
    }
  }

  /** Loads the changed files again (the diff area's retry). */
  retryFiles(): Promise<void> {
    return this.#loadFiles(this.#load);
  }

  async #loadFiles(load: number): Promise<void> {
    const details = this.#details;
    if (details === null || details.baseSha === "" || details.headSha === "") return;
    const { repoPath } = this.#target;
    this.#filesLoading = true;
    this.#filesError = "";
    try {
      // The base branch's tip would show what the base changed since the fork as reversed
      // changes of the pull request: compare from where the two met. Without a common commit
      // here (the base not fetched, unrelated histories) the tip is all there is.
      const from = await invoke("merge_base", { path: repoPath, from: details.baseSha, to: details.headSha }).catch(() => details.baseSha);
      if (load !== this.#load) return;
      this.#from = from;
      const files = await invoke("compare_commits_files", { path: repoPath, from, to: details.headSha });
      if (load !== this.#load) return;
      this.#files = files ?? [];
      if (this.#files.length > 0 && this.#selectedPath === "") void this.selectFile(this.#files[0].path);
    } catch (error) {
      if (load === this.#load) this.#filesError = errorText(error);
    } finally {
      if (load === this.#load) this.#filesLoading = false;
    }
  }

  /** Shows a file's diff; `keepShown` leaves the one shown in place until the new one is in. */
  async selectFile(path: string, keepShown = false): Promise<void> {
    const load = this.#load;
    // The same file asked again (with the other whitespace choice) must not take the older answer.
    const ask = ++this.#diffAsk;
    this.#selectedPath = path;
    if (!keepShown) this.#diff = null;
    const details = this.#details;
    if (details === null || this.#from === "" || details.headSha === "") return;
    try {
      const diff = await invoke("compare_commits_file_diff", {
        path: this.#target.repoPath,
        from: this.#from,
        to: details.headSha,
        file: path,
        ignoreWhitespace: this.ignoreWhitespace,
        contextLines: diffContext.value,
      });
      if (load === this.#load && ask === this.#diffAsk) this.#diff = diff;
    } catch (error) {
      if (load === this.#load && ask === this.#diffAsk) this.#error = errorText(error);
    }
  }

  setIgnoreWhitespace(flag: boolean): void {
    this.ignoreWhitespace = flag;
    if (this.#selectedPath !== "") void this.selectFile(this.#selectedPath);
  }

  /** The shown file's diff read again with the context lines now chosen, in the old one's place. */
  rereadDiff(): void {
    if (this.#selectedPath !== "") void this.selectFile(this.#selectedPath, true);
  }

  /**
   * Runs one action in the busy slot. Its outcome is shown only while the panel still shows the
   * pull request the action was started for.
   */
  async #run(action: PanelAction, body: (target: PanelTarget, same: () => boolean) => Promise<void>): Promise<void> {
    if (this.#busy !== null) return;
    const target = this.#target;
    const same = () => this.#target.repoPath === target.repoPath && this.#target.pr.number === target.pr.number;
    this.#busy = action;
    this.#error = "";
    try {
      await body(target, same);
    } catch (error) {
      if (same()) this.#error = errorText(error);
    } finally {
      this.#busy = null;
    }
  }

  #branchName(target: PanelTarget): string {
    return suggestedBranchName(target.pr.number, this.#details?.sourceBranch ?? target.pr.sourceBranch);
  }

  checkout(): Promise<void> {
    return this.#run("checkout", async (target, same) => {
      const branchName = this.#branchName(target);
      await invoke("checkout_pull_request", { path: target.repoPath, prNumber: target.pr.number, branchName });
      if (same()) this.#showNotice(`Checked out branch '${branchName}'`, 4000);
      this.#callbacks.onresolvelocally();
    });
  }

  resolveLocally(): Promise<void> {
    const targetBranch = this.#details?.targetBranch ?? this.#target.pr.targetBranch;
    return this.#run("resolve", async (target, same) => {
      const path = target.repoPath;
      let merging: boolean;
      let mergeError: string | null = null;
      try {
        await invoke("checkout_pull_request", { path, prNumber: target.pr.number, branchName: this.#branchName(target) });
        try {
          await invoke("merge_branch", { path, name: `origin/${targetBranch}` });
        } catch (first) {
          try {
            await invoke("merge_branch", { path, name: targetBranch });
          } catch (second) {
            mergeError = errorText(second) || errorText(first);
          }
        }
        const info = await invoke("open_repo", { path });
        merging = info.isMerging || info.opInProgress === "merge";
      } catch (error) {
        if (same()) this.#error = `Failed to prepare conflict resolution: ${errorText(error)}`;
        return;
      }
      const outcome = resolveOutcome(merging, mergeError, targetBranch);
      if (outcome.kind === "failed") {
        if (same()) this.#error = outcome.error;
        return;
      }
      if (same()) this.#showNotice(outcome.notice, 5000);
      this.#callbacks.onresolvelocally();
    });
  }

  approve(): Promise<void> {
    const { pr } = this.#target;
    const title = this.#details?.title ?? pr.title;
    if (!this.#callbacks.confirm(`Approve Pull Request #${pr.number} (${title})?`)) return Promise.resolve();
    return this.#run("approve", async (target, same) => {
      await invoke("approve_pull_request", { path: target.repoPath, prNumber: target.pr.number });
      if (!same()) return;
      this.#showNotice("Pull request approved!", 4000);
      void this.loadDetails(true);
    });
  }

  merge(): Promise<void> {
    return this.#run("merge", async (target, same) => {
      await invoke("merge_pull_request", {
        path: target.repoPath,
        prNumber: target.pr.number,
        mergeMethod: this.method,
        ...mergeTexts(this.commitTitle, this.commitMessage),
      });
      if (same()) {
        this.mergeOpen = false;
        this.#showNotice("Pull request merged successfully!", 4000);
      }
      this.#callbacks.onmerged(target.pr.number);
    });
  }

  close(): Promise<void> {
    const { pr } = this.#target;
    if (!this.#callbacks.confirm(`Are you sure you want to close Pull Request #${pr.number}?`)) return Promise.resolve();
    return this.#run("close", async (target, same) => {
      await invoke("close_pull_request", { path: target.repoPath, prNumber: target.pr.number });
      if (same()) this.#showNotice("Pull request closed.", 4000);
      this.#callbacks.onclosed(target.pr.number);
    });
  }

  dispose(): void {
    this.#load++;
    if (this.#noticeTimer !== null) clearTimeout(this.#noticeTimer);
    this.#noticeTimer = null;
  }
}
