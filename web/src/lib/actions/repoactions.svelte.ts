// The stash, worktree, submodule, patch and bisect actions of the App. Each runs for the active
// repository through the operation runner's guard, puts a failure into the error bar unchanged
// and, where it logs, completes or fails its activity-log entry.
import type { ComponentProps } from "svelte";
import { invoke, errorText } from "../ipc/ipc";
import { openDialog, openUrl, saveDialog } from "../ipc/shell";
import type { PullRequestInfo, StashInfo, WorktreeInfo } from "../ipc/types";
import { dialogs, lazyComponent } from "../dialogs/dialogs.svelte";
import { activityLog } from "../state/activity.svelte";
import { errors } from "../state/errors.svelte";
import { operations } from "../state/operations.svelte";
import { stopsOnConflict } from "../state/operations";
import {
  APPLY_PATCH_FILTER,
  PATCH_FILTER,
  SYNC_SUBMODULES_LOG,
  applyPatchLog,
  bisectCommand,
  commitPatchSave,
  patchSavePath,
  comparisonPatchSave,
  forceRemoveQuestion,
  lockPromptMessage,
  removeQuestion,
  stashDoneText,
  stashLog,
  submoduleUpdateLog,
  threeWayQuestion,
  workdirPatchSave,
  type BisectAction,
  type StashCommand,
} from "./repoactions";
import { repository } from "../state/repository.svelte";
import { selection } from "../state/selection.svelte";
import { validateBranchName } from "../state/refs";
import { lastComponent } from "../state/paths";
import { suggestedBranchName } from "../state/pullrequests";
import { bisectBar } from "../state/bisect.svelte";
import { bisectLog } from "../state/bisect";
import { workspace } from "../state/workspace.svelte";

const StashDialog = lazyComponent(() => import("../dialogs/StashDialog.svelte"));
const AddWorktreeDialog = lazyComponent(() => import("../dialogs/AddWorktreeDialog.svelte"));
const AddSubmoduleDialog = lazyComponent(() => import("../dialogs/AddSubmoduleDialog.svelte"));
const GitFlowDialog = lazyComponent(() => import("../dialogs/GitFlowDialog.svelte"));
const LfsDialog = lazyComponent(() => import("../dialogs/LfsDialog.svelte"));

class RepoActions {
  /** The web view's own yes-or-no box and alert; replaced in unit tests only. */
  confirm: (question: string) => boolean = (q) => window.confirm(q);
  alert: (text: string) => void = (t) => window.alert(t);

  // ---- stashes

  /**
   * Applies, pops or drops the stash the user chose. Its id goes along with its index: when
   * another stash was made or dropped meanwhile the backend refuses instead of acting on the
   * stash that now has that index.
   */
  runStashOperation(command: StashCommand, stash: StashInfo): Promise<boolean> {
    return operations.runExclusive(async (path) => {
      const entry = activityLog.startCommand({ ...stashLog(command, stash.index), repoPath: path });
      try {
        const result: unknown = await invoke(command, { path, index: stash.index, id: stash.id });
        entry.complete(stashDoneText(command, stash.index, result));
        selection.selectStash(null);
      } catch (error) {
        errors.show(error);
        // An apply that stopped on conflicts wrote the files that hold them: the working tree's
        // list shows them, and the log drawer does not open over it.
        const conflicted = stopsOnConflict(errorText(error));
        entry.fail(error, undefined, conflicted ? false : undefined);
        if (!conflicted) return;
        if (repository.activePath === path) repository.showView("changes");
      }
      await repository.refreshRepository();
    });
  }

  /** Opens the stash dialog (with the files the working tree chose) and stashes what it hands back. */
  async openStashDialog(presetPaths: string[] | null = null): Promise<void> {
    const repo = repository.repo;
    if (repo === null) return;
    const options = await dialogs.open(StashDialog, { headName: repo.isDetached ? null : repo.head, paths: presetPaths });
    if (!options || repository.repo?.path !== repo.path) return;
    await operations.runOperation("stash_save", {
      message: options.message,
      includeUntracked: options.includeUntracked,
      keepIndex: options.keepIndex,
      paths: options.paths ?? presetPaths,
    });
  }

  /** Removes the index lock a git program that stopped left behind; the backend checks again that none holds it. */
  async removeStaleLock(): Promise<void> {
    if (await operations.runOperation("remove_stale_lock", {})) errors.clear();
  }

  // ---- the whole working tree at once (the working-tree view has its own buttons)

  #wholeTree(command: "stage_all" | "unstage_all", title: string, git: string, done: string): Promise<boolean> {
    return operations.runExclusive(async (path) => {
      const entry = activityLog.startCommand({ title, command: git, category: "commit", repoPath: path });
      try {
        await invoke(command, { path });
        entry.complete(done);
      } catch (error) {
        errors.show(error);
        entry.fail(error);
        return;
      }
      if (repository.activePath === path) repository.showView("changes");
      await repository.refreshRepository();
    });
  }

  stageAllChanges(): Promise<boolean> {
    return this.#wholeTree("stage_all", "Stage all changes", "git add -A", "Staged all changes.");
  }

  unstageAllChanges(): Promise<boolean> {
    return this.#wholeTree("unstage_all", "Unstage all changes", "git reset", "Unstaged all changes.");
  }

  // ---- worktrees (no log entries)

  #worktreeAction(action: (path: string) => Promise<void>): Promise<boolean> {
    return operations.runExclusive(async (path) => {
      try {
        await action(path);
      } catch (error) {
        errors.show(error);
      }
    });
  }

  async lockWorktree(wt: WorktreeInfo): Promise<void> {
    if (repository.repo === null || operations.busy) return;
    const reason = await dialogs.prompt({
      title: "Lock Worktree",
      message: lockPromptMessage(wt.path),
      placeholder: "e.g. Maintenance or testing",
      confirmLabel: "Lock",
      required: false,
    });
    if (reason === null) return;
    await this.#worktreeAction(async (path) => {
      await invoke("lock_worktree", { path, worktreePath: wt.path, reason: reason === "" ? null : reason });
      await repository.reloadWorktrees();
    });
  }

  unlockWorktree(wt: WorktreeInfo): Promise<boolean> {
    return this.#worktreeAction(async (path) => {
      await invoke("unlock_worktree", { path, worktreePath: wt.path });
      await repository.reloadWorktrees();
    });
  }

  async removeWorktree(wt: WorktreeInfo): Promise<void> {
    if (wt.isMain || repository.repo === null || operations.busy) return;
    if (!this.confirm(removeQuestion(wt.path))) return;
    await this.#worktreeAction(async (path) => {
      try {
        await invoke("remove_worktree", { path, worktreePath: wt.path, force: false });
      } catch (error) {
        if (!this.confirm(forceRemoveQuestion(errorText(error)))) throw error;
        await invoke("remove_worktree", { path, worktreePath: wt.path, force: true });
      }
      // The worktree's folder is gone with it: so are its tab and its place in the recent list.
      await workspace.forgetRepository(wt.path);
      await repository.reloadWorktrees();
      await repository.refreshRepository();
    });
  }

  pruneWorktrees(): Promise<boolean> {
    return this.#worktreeAction(async (path) => {
      await invoke("prune_worktrees", { path });
      await repository.reloadWorktrees();
    });
  }

  /**
   * The add-worktree dialog; after success the list is read again and the new worktree opens as
   * a tab at the folder the backend made, which is where a relative path was resolved to.
   */
  /** The add-worktree dialog, on an existing branch when one is named. */
  async openAddWorktreeDialog(branch?: string): Promise<void> {
    const repo = repository.repo;
    if (repo === null) return;
    const added = await dialogs.open(AddWorktreeDialog, { repoPath: repo.path, branches: () => repository.localBranchNames, initialBranch: branch });
    if (!added) return;
    await repository.reloadWorktrees();
    await repository.openRepository(added);
  }

  // ---- git-flow and Git LFS: their dialogs run their own commands; a success refreshes

  openGitFlowDialog(start: Pick<ComponentProps<typeof GitFlowDialog>, "initialAction" | "initialKind" | "initialName"> = {}): void {
    const repo = repository.repo;
    if (repo === null) return;
    const currentBranch = repo.isDetached ? null : (repository.headRef?.shortName ?? null);
    void dialogs.open(GitFlowDialog, {
      repoPath: repo.path,
      currentBranch,
      ...start,
      onsuccess: () => void repository.refreshRepository(),
    });
  }

  openLfsDialog(): void {
    const repo = repository.repo;
    if (repo === null) return;
    void dialogs.open(LfsDialog, { repoPath: repo.path, onchanged: () => void repository.refreshRepository() });
  }

  // ---- submodules

  updateSubmodules(submodulePath: string | null = null): Promise<boolean> {
    return operations.runExclusive(async (path) => {
      const entry = activityLog.startCommand({ ...submoduleUpdateLog(submodulePath), repoPath: path });
      try {
        const result = await invoke("update_submodules", { path, submodulePath, init: true, recursive: true });
        entry.complete(result.trim() !== "" ? result : "Submodules updated successfully");
      } catch (error) {
        errors.show(error);
        entry.fail(error);
        return;
      }
      await repository.reloadSubmodules();
      await repository.refreshRepository();
    });
  }

  syncSubmodules(): Promise<boolean> {
    return operations.runExclusive(async (path) => {
      const entry = activityLog.startCommand({ ...SYNC_SUBMODULES_LOG, repoPath: path });
      try {
        const result = await invoke("sync_submodules", { path });
        entry.complete(result.trim() !== "" ? result : "Submodule URLs synced");
      } catch (error) {
        errors.show(error);
        entry.fail(error);
        return;
      }
      await repository.reloadSubmodules();
    });
  }

  async openAddSubmodule(): Promise<void> {
    if (repository.repo === null) return;
    const form = await dialogs.open(AddSubmoduleDialog, {});
    if (!form) return;
    await operations.runOperation("add_submodule", { url: form.url.trim(), submodule: form.path.trim() });
    await repository.reloadSubmodules();
    repository.showView("changes");
  }

  // ---- patches (no log entries for the exports)

  /** The save dialog starts in the repository's folder: a bare name would start it in the program's. */
  async #savePatch(repoPath: string, text: string, save: { title: string; name: string }): Promise<void> {
    const file = await saveDialog({ title: save.title, defaultPath: patchSavePath(repoPath, save.name), filters: PATCH_FILTER });
    if (!file) return;
    await invoke("write_file_text", { path: file, content: text });
  }

  async exportCommitPatch(commitId: string): Promise<void> {
    const path = repository.activePath;
    if (path === null) return;
    try {
      const text = await invoke("format_commit_patch", { path, commitId });
      await this.#savePatch(path, text, commitPatchSave(commitId));
    } catch (error) {
      errors.show(error);
    }
  }

  async exportComparisonPatch(fromId: string, toId: string): Promise<void> {
    const path = repository.activePath;
    if (path === null) return;
    try {
      const text = await invoke("format_comparison_patch", { path, fromId, toId });
      await this.#savePatch(path, text, comparisonPatchSave(fromId, toId));
    } catch (error) {
      errors.show(error);
    }
  }

  async exportWorkdirPatch(stagedOnly = false): Promise<void> {
    const path = repository.activePath;
    if (path === null) return;
    try {
      const text = await invoke("format_workdir_patch", { path, stagedOnly });
      if (text.trim() === "") {
        this.alert("No changes to export.");
        return;
      }
      await this.#savePatch(path, text, workdirPatchSave(stagedOnly));
    } catch (error) {
      errors.show(error);
    }
  }

  async applyPatchFile(): Promise<void> {
    if (repository.repo === null || operations.busy) return;
    const start = repository.repo.path;
    try {
      const chosen = await openDialog({ title: "Select Patch or Diff File to Apply", multiple: false, filters: APPLY_PATCH_FILTER });
      const file = Array.isArray(chosen) ? (chosen[0] ?? null) : chosen;
      if (!file) return;
      const text = await invoke("read_file_text", { path: file });
      if (text.trim() === "") {
        this.alert("Selected patch file is empty.");
        return;
      }
      let threeWay = false;
      try {
        await invoke("check_patch", { path: start, patchContent: text });
      } catch (error) {
        if (!this.confirm(threeWayQuestion(errorText(error)))) return;
        threeWay = true;
      }
      if (repository.activePath !== start) return;
      await operations.runExclusive(async (path) => {
        const entry = activityLog.startCommand({ ...applyPatchLog(lastComponent(file), threeWay), repoPath: path });
        try {
          const result = await invoke("apply_patch", { path, patchContent: text, threeWay });
          entry.complete(result.trim() !== "" ? result : "Patch applied successfully.");
        } catch (error) {
          errors.show(error);
          entry.fail(error);
          return;
        }
        await repository.refreshRepository();
        repository.showView("changes");
      });
    } catch (error) {
      errors.show(error);
    }
  }

  // ---- pull requests

  /** Asks for a local branch name and fetches the pull request's head into it, checked out. */
  async checkoutPullRequest(pr: PullRequestInfo): Promise<void> {
    if (repository.repo === null || operations.busy) return;
    const start = repository.repo.path;
    const name = await dialogs.prompt({
      title: "Checkout Pull Request",
      message: `Checkout PR #${pr.number} to local branch:`,
      initialValue: suggestedBranchName(pr.number, pr.sourceBranch),
      placeholder: "branch name",
      confirmLabel: "Checkout",
      required: true,
      validation: (value) => validateBranchName(value.trim()),
    });
    if (name === null || repository.activePath !== start) return;
    const branchName = name.trim();
    await operations.runExclusive(async (path) => {
      const entry = activityLog.startCommand({
        title: `Checkout PR #${pr.number}`,
        command: `git fetch origin pull/${pr.number}/head:${branchName} && git checkout ${branchName}`,
        category: "branch",
        repoPath: path,
      });
      try {
        const result = await invoke("checkout_pull_request", { path, prNumber: pr.number, branchName });
        entry.complete(result.trim() !== "" ? result : `Checked out ${branchName}`);
      } catch (error) {
        errors.show(error);
        entry.fail(error);
        return;
      }
      await repository.refreshRepository();
    });
  }

  /** Opens a pull request's page; the list's menu says when the desktop could not. */
  async openPullRequestUrl(pr: PullRequestInfo): Promise<void> {
    if (pr.url === "") return;
    try {
      await openUrl(pr.url);
    } catch (error) {
      errors.set(`Could not open URL: ${errorText(error)}`);
    }
  }

  // ---- bisect (no busy guard; each step is in the activity log)

  /** Starts a bisect from a row, or marks the commit under test; then refreshes. */
  async runBisectAction(action: BisectAction, row: { id: string }): Promise<void> {
    const path = repository.activePath;
    if (path === null) return;
    const { command, args } = bisectCommand(action, row.id);
    // A mark goes through the bisect bar, which shows git's message (the next commit to test,
    // the first bad commit, or git's complaint) the way its own buttons do.
    if (command === "bisect_step") {
      await bisectBar.step(path, args.decision, () => repository.refreshRepository(), args.id);
      return;
    }
    const entry = activityLog.startCommand({ ...bisectLog({ kind: "start", ...args }), category: "git", repoPath: path });
    try {
      await invoke(command, { path, ...args });
      entry.complete();
    } catch (error) {
      entry.fail(error, null, false);
      if (repository.activePath === path) errors.show(error);
      return;
    }
    await repository.refreshRepository();
  }

  /** Ends the bisect session and puts HEAD back where it started (the palette's toggle). */
  async resetBisect(): Promise<void> {
    const path = repository.activePath;
    if (path === null) return;
    const entry = activityLog.startCommand({ ...bisectLog({ kind: "reset" }), category: "git", repoPath: path });
    try {
      await invoke("bisect_reset", { path });
      entry.complete();
    } catch (error) {
      entry.fail(error, null, false);
      if (repository.activePath === path) errors.show(error);
      return;
    }
    await repository.refreshRepository();
  }

  reset(): void {
    this.confirm = (q) => window.confirm(q);
    this.alert = (t) => window.alert(t);
  }
}

export const repoActions = new RepoActions();
