// What the page does when the user acts on branches, tags, commits and stopped operations. Each
// action is one runner action (dropped while another runs), writes its activity entry, shows a
// failure's text unchanged and refreshes the repository afterwards.
import type { CommandArgs, CommandName } from "../ipc/commands";
import { errorText, invoke } from "../ipc/ipc";
import type { GraphRow, RefInfo, ResetMode } from "../ipc/types";
import { dialogs, lazyComponent } from "../dialogs/dialogs.svelte";
import { activityLog } from "../state/activity.svelte";
import { errors } from "../state/errors.svelte";
import { keptCommitsNote, type LogCategory } from "../state/operations";
import { operations } from "../state/operations.svelte";
import {
  finishTargetOf,
  forceDeleteQuestion,
  multiCommitIds,
  shownHead,
  splitRemoteBranch,
  unmergedCommitCount,
  type BranchForm,
  type RefMenuItem,
} from "../state/refs";

export type { BranchForm };
import { repository } from "../state/repository.svelte";
import { selection } from "../state/selection.svelte";
import { repoActions } from "./repoactions.svelte";
import { openCreatePullRequest } from "./pullrequest";

const BranchDialog = lazyComponent(() => import("../dialogs/BranchDialog.svelte"));

/** A rebase's answer that says commits made outside it were kept on a branch is shown in the
 *  error bar, where the user looks, as the banner's Continue and Abort show theirs. */
function showKeptCommits(answer: string): void {
  const note = keptCommitsNote(answer);
  if (note !== "") errors.set(note);
}

export type CommitAction = "checkout" | "cherry-pick" | "revert" | "reset-soft" | "reset-mixed" | "reset-hard" | "tag" | "export-patch";
export type MultiAction = "cherry-pick" | "revert" | "squash";
export type DropSource = { type: "ref"; ref: RefInfo } | { type: "commit"; commitId: string };

/** The interactive rebase being planned: from a commit, or (onto) the head's own commits onto a target. */
export interface RebaseStart {
  fromId: string;
  onto: boolean;
}

type Entry = ReturnType<typeof activityLog.startCommand>;

/** Whether a merge, revert, cherry-pick or rebase stands stopped; its text is shown if so. */
function operationStops(): boolean {
  const repo = repository.repo;
  const op = repo?.opInProgress ?? (repo?.isMerging ? "merge" : null);
  if (op) errors.show(`Finish or abort the current ${op} first`);
  return op != null;
}

class RefsActions {
  #tagForm = $state.raw<{ target: string | null } | null>(null);
  #tagName = $state("");
  #tagMessage = $state("");
  #pushTag = $state(true);
  #rebase = $state.raw<RebaseStart | null>(null);
  #tagsOpened = $state(0);

  get tagForm() {
    return this.#tagForm;
  }
  get tagName() {
    return this.#tagName;
  }
  set tagName(v: string) {
    this.#tagName = v;
  }
  get tagMessage() {
    return this.#tagMessage;
  }
  set tagMessage(v: string) {
    this.#tagMessage = v;
  }
  get pushTag() {
    return this.#pushTag;
  }
  set pushTag(v: boolean) {
    this.#pushTag = v;
  }
  get rebase() {
    return this.#rebase;
  }
  /** Raised each time the tag form opens, so the sidebar expands its Tags section. */
  get tagsOpened() {
    return this.#tagsOpened;
  }

  get #head(): string {
    return repository.headRef?.shortName ?? repository.repo?.head ?? "HEAD";
  }

  /** One guarded action with a log entry: the error text and a failed entry on failure. */
  async #logged(
    log: { title: string; command: string; category: LogCategory },
    body: (path: string, entry: Entry) => Promise<void>,
    after: { refresh: "always" | "success"; failView?: boolean } = { refresh: "always" },
  ): Promise<boolean> {
    let ok = false;
    let path = "";
    const ran = await operations.runExclusive(async (p) => {
      path = p;
      const entry = activityLog.startCommand({ ...log, repoPath: p });
      try {
        await body(p, entry);
        ok = true;
      } catch (error) {
        errors.show(error);
        entry.fail(error);
        if (after.failView && repository.activePath === p) repository.showView("changes");
      }
    });
    if (ran && repository.activePath === path && (ok || after.refresh === "always")) await repository.refreshRepository();
    return ran && ok;
  }

  /** Whether git-flow is set up in the open repository (its branch menu offers Finish then). */
  async gitflowSetUp(): Promise<boolean | null> {
    const path = repository.activePath;
    if (path === null) return null;
    try {
      return (await invoke("gitflow_config", { path })).initialized;
    } catch {
      return null;
    }
  }

  run<K extends CommandName>(command: K, args: Omit<CommandArgs<K>, "path">): Promise<boolean> {
    return operations.runOperation(command, args);
  }

  // ---- branches

  /** Resolves once the dialog is closed and what it asked for has run. */
  openBranchDialog(form: BranchForm): Promise<void> {
    const existing = repository.refs.filter((r) => r.kind === "localBranch").map((r) => r.shortName);
    const headName = repository.repo?.isDetached ? null : (repository.headRef?.shortName ?? null);
    return dialogs.open(BranchDialog, { form, headName, existing }).then(async (answer) => {
      if (answer) await this.submitBranchDialog(form, answer.name, answer.checkout);
    });
  }

  async submitBranchDialog(form: BranchForm, name: string, checkout: boolean): Promise<void> {
    if (repository.repo === null) return;
    if (form.mode === "rename") {
      await this.run("rename_branch", { name: form.from, newName: name });
      return;
    }
    if (!checkout) {
      await this.run("create_branch", { name, target: form.target });
      return;
    }
    await this.#logged(
      { title: `Create and checkout branch ${name}`, command: `git checkout -b ${name}${form.target ? ` ${form.target}` : ""}`, category: "branch" },
      async (path, entry) => {
        await invoke("create_branch", { path, name, target: form.target });
        await invoke("checkout_branch", { path, name });
        entry.complete(`Switched to a new branch '${name}'`);
      },
    );
  }

  checkout(ref: RefInfo): Promise<boolean> {
    if (ref.kind === "remoteBranch") return this.run("checkout_remote_branch", { name: ref.shortName });
    return this.run("checkout_branch", { name: ref.shortName });
  }

  /**
   * Deletes a branch as `git branch -d` does; when git's rule refuses it because its commits are
   * on no other branch, the user is asked, and only a yes deletes it by force.
   */
  async deleteBranch(name: string): Promise<void> {
    if (!confirm(`Delete branch ${name}?`)) return;
    let unmerged: number | null = null;
    await this.#logged(
      { title: `Delete branch ${name}`, command: `git branch -d ${name}`, category: "branch" },
      async (path, entry) => {
        try {
          await invoke("delete_branch", { path, name });
          entry.complete(`Deleted branch ${name}`);
        } catch (error) {
          unmerged = unmergedCommitCount(errorText(error));
          if (unmerged === null) throw error;
          entry.fail(error, undefined, false);
        }
      },
      { refresh: "success" },
    );
    if (unmerged !== null && confirm(forceDeleteQuestion(name, unmerged))) await this.run("delete_branch", { name, force: true });
  }

  pushBranch(name: string, force: boolean): void {
    if (force && !confirm(`Force-push ${name} (with lease)? This rewrites remote history.`)) return;
    void this.run("push_branch", { name, force });
  }

  deleteRemoteBranch(shortName: string): void {
    const parts = splitRemoteBranch(shortName);
    if (!parts) return;
    if (confirm(`Delete ${parts.name} on ${parts.remote}? This affects everyone.`)) void this.run("delete_remote_branch", parts);
  }

  mergeRef(name: string): Promise<boolean> {
    const head = this.#head;
    return this.#logged(
      { title: `Merge ${name} into ${head}`, command: `git merge --no-edit ${name}`, category: "merge" },
      async (path, entry) => {
        const out = await invoke("merge_branch", { path, name });
        entry.complete(out || `Merged ${name} into ${head}`);
      },
      { refresh: "always", failView: true },
    );
  }

  /** A merge asked for by a drag: confirmed first. */
  confirmMerge(name: string, shown = name): void {
    if (confirm(`Merge ${shown} into ${this.#head}?`)) void this.mergeRef(name);
  }

  fastForwardBranch(branch: string, target: string | null): Promise<boolean> {
    const label = target ?? "upstream";
    return this.#logged(
      { title: `Fast-forward ${branch} to ${label}`, command: `git fetch . ${label}:${branch}`, category: "branch" },
      async (path, entry) => {
        await invoke("fast_forward_branch", { path, branchName: branch, target });
        entry.complete(`Fast-forwarded ${branch} to ${label}`);
      },
      { refresh: "success" },
    );
  }

  /** An item of a sidebar reference's menu; a rename or a deletion resolves once it has run. */
  async menuAction(item: RefMenuItem["id"], ref: RefInfo, compare: (from: string, to: string, fromLabel: string, toLabel: string) => void): Promise<void> {
    const head = repository.headRef;
    switch (item) {
      case "checkout":
      case "checkout-remote":
        void this.checkout(ref);
        break;
      case "fast-forward":
        void this.fastForwardBranch(ref.shortName, ref.upstream);
        break;
      case "compare":
        if (head) compare(head.targetId, ref.targetId, head.shortName, ref.shortName);
        break;
      case "merge":
        void this.mergeRef(ref.shortName);
        break;
      case "push":
        this.pushBranch(ref.shortName, false);
        break;
      case "force-push":
        this.pushBranch(ref.shortName, true);
        break;
      case "rename":
        await this.openBranchDialog({ mode: "rename", from: ref.shortName });
        break;
      case "delete":
        await this.deleteBranch(ref.shortName);
        break;
      case "delete-remote":
        this.deleteRemoteBranch(ref.shortName);
        break;
      case "delete-tag":
        await this.deleteTag(ref.shortName);
        break;
      case "delete-tag-remote":
        await this.deleteRemoteTag(ref.shortName, false);
        break;
      case "delete-tag-both":
        await this.deleteRemoteTag(ref.shortName, true);
        break;
      case "push-tag":
        void this.run("push_tag", { name: ref.shortName });
        break;
      case "push-tags":
        void this.run("push_tags", {});
        break;
      case "flow": {
        const { kind, name } = finishTargetOf(ref.shortName);
        repoActions.openGitFlowDialog({ initialAction: "finish", initialKind: kind, initialName: name });
        break;
      }
      case "flow-init":
        repoActions.openGitFlowDialog({ initialAction: "init" });
        break;
      case "pull-request":
        openCreatePullRequest(ref.shortName);
        break;
      case "worktree":
        void repoActions.openAddWorktreeDialog(ref.shortName);
        break;
    }
  }

  // ---- tags

  openTagForm(target: string | null): void {
    this.#tagForm = { target };
    this.#tagName = "";
    this.#tagMessage = "";
    this.#tagsOpened++;
  }

  closeTagForm(): void {
    this.#tagForm = null;
    this.#tagName = "";
    this.#tagMessage = "";
  }

  /** Creates the tag, then pushes it when asked, only when the creation succeeded. */
  async submitTag(): Promise<void> {
    const form = this.#tagForm;
    const name = this.#tagName.trim();
    if (!form || name === "") return;
    const push = this.#pushTag;
    const message = this.#tagMessage.trim();
    this.closeTagForm();
    // One refresh for the whole action, after the push.
    const created = await operations.runOperation("create_tag", { name, target: form.target, message: message || null }, { refresh: !push });
    // Pushing after a failed creation would publish whatever tag of that name already exists.
    if (created && push && !(await this.run("push_tag", { name }))) await repository.refreshRepository();
  }

  async deleteTag(name: string): Promise<void> {
    if (confirm(`Delete tag ${name}?`)) await this.run("delete_tag", { name });
  }

  /** The remote a tag is pushed to: "origin", else the first one configured. */
  #tagRemote(): string {
    const remotes = repository.remotes;
    return remotes.find((r) => r.name === "origin")?.name ?? remotes[0]?.name ?? "origin";
  }

  /** Deletes the tag on its remote and, when `here`, then in this repository: the remote first,
   *  so that a refused remote deletion leaves the tag where it was. */
  async deleteRemoteTag(name: string, here: boolean): Promise<void> {
    const remote = this.#tagRemote();
    const question = here ? `Delete tag ${name} here and on ${remote}?` : `Delete tag ${name} on ${remote}? This affects everyone.`;
    if (!confirm(question)) return;
    const gone = await this.run("delete_remote_tag", { remote, name });
    if (gone && here) await this.run("delete_tag", { name });
  }

  // ---- commits

  async runCommitAction(action: CommitAction, row: { id: string }): Promise<void> {
    if (repository.repo === null || operations.busy) return;
    const id = row.id;
    const s = id.slice(0, 8);
    if (action === "tag") return this.openTagForm(id);
    if (action === "export-patch") return repoActions.exportCommitPatch(id);
    let log: { title: string; command: string; category: LogCategory };
    let call: (path: string) => Promise<unknown>;
    let done: string;
    if (action === "checkout") {
      log = { title: `Checkout commit ${s}`, command: `git checkout ${s}`, category: "branch" };
      call = (path) => invoke("checkout_commit", { path, id });
      done = `HEAD is now at ${s}`;
    } else if (action === "cherry-pick") {
      log = { title: `Cherry-pick ${s}`, command: `git cherry-pick ${s}`, category: "merge" };
      call = (path) => invoke("cherry_pick", { path, id });
      done = `Cherry-picked ${s}`;
    } else if (action === "revert") {
      log = { title: `Revert commit ${s}`, command: `git revert --no-edit ${s}`, category: "merge" };
      call = (path) => invoke("revert_commit", { path, id });
      done = `Reverted commit ${s}`;
    } else {
      const mode = action.slice("reset-".length) as ResetMode;
      if (mode === "hard" && !confirm("Hard reset discards ALL uncommitted changes. Reset anyway?")) return;
      log = { title: `Reset (${mode}) to ${s}`, command: `git reset --${mode} ${s}`, category: "git" };
      // The branch and commit the page showed: a checkout or commit by another program since
      // then makes the backend refuse instead of resetting a branch the user did not look at.
      const head = shownHead(repository.headRef);
      call = (path) => invoke("reset_to_commit", { path, id, mode, head });
      done = `Reset to ${s} (${mode})`;
    }
    await this.#logged(
      log,
      async (path, entry) => {
        await call(path);
        entry.complete(done);
      },
      { refresh: "always", failView: true },
    );
  }

  async runMultiCommitAction(action: MultiAction, rows: readonly GraphRow[]): Promise<void> {
    if (repository.repo === null || operations.busy || rows.length < 2) return;
    const n = rows.length;
    if (
      action === "squash" &&
      !confirm(`Squash ${n} commits into one? Their messages are combined; history from the oldest selected commit up to HEAD is rewritten.`)
    )
      return;
    if (action === "revert" && !confirm(`Revert ${n} commits on top of HEAD?`)) return;
    const ids = multiCommitIds(action, rows);
    let path = "";
    const ran = await operations.runExclusive(async (p) => {
      path = p;
      try {
        if (action === "cherry-pick") await invoke("cherry_pick_many", { path: p, ids });
        else if (action === "revert") await invoke("revert_many", { path: p, ids });
        else showKeptCommits(await invoke("squash_commits", { path: p, ids }));
        selection.setMultiSelected([]);
        selection.selectRow(null);
      } catch (error) {
        errors.show(error);
        if (repository.activePath === p) repository.showView("changes");
      }
    });
    if (ran && repository.activePath === path) await repository.refreshRepository();
  }

  // ---- drops in the graph

  /** A badge double-clicked in the graph: its branch checked out, or a tag's commit detached. */
  async openBadge(ref: RefInfo, row: { id: string }): Promise<void> {
    if (ref.isHead) return;
    if (ref.kind === "tag") await this.runCommitAction("checkout", row);
    else await this.checkout(ref);
  }

  async #checkoutQuietly(name: string): Promise<boolean> {
    const repo = repository.repo;
    if (!repo) return false;
    if (repository.headRef?.shortName === name) return true;
    // A remote branch is merged into through its local tracking branch, made when missing.
    const remote =
      !repository.refs.some((r) => r.kind === "localBranch" && r.shortName === name) &&
      repository.refs.some((r) => r.kind === "remoteBranch" && r.shortName === name);
    try {
      if (remote) await invoke("checkout_remote_branch", { path: repo.path, name });
      else await invoke("checkout_branch", { path: repo.path, name });
    } catch {
      return false;
    }
    await repository.refreshRepository();
    return true;
  }

  async runDropAction(action: string, source: DropSource, target: GraphRow, options: { targetBranch?: string } = {}): Promise<void> {
    if (repository.repo === null || operations.busy) return;
    if (action === "merge") {
      if (options.targetBranch && !(await this.#checkoutQuietly(options.targetBranch))) return;
      if (source.type === "ref") await this.mergeRef(source.ref.shortName);
    } else if (action === "rebase") {
      if (source.type !== "ref" || operationStops()) return;
      // Only a branch that is checked out can be rebased: a remote branch or a tag ends here.
      if (!(await this.#checkoutQuietly(source.ref.shortName))) return;
      // The dragged branch's own commits go on top of the target, whatever their common base.
      this.#rebase = { fromId: target.id, onto: true };
    } else if (action === "cherry-pick") {
      if (source.type === "commit") await this.runCommitAction("cherry-pick", { id: source.commitId });
    } else if (action.startsWith("reset-")) {
      if (source.type !== "ref") return;
      if (!(await this.#checkoutQuietly(source.ref.shortName))) return;
      await this.runCommitAction(action as CommitAction, target);
    }
  }

  // ---- rewriting (a stopped operation is continued or aborted by the runner's own banner)

  startRebase(fromId: string): void {
    // git's rebase stashes the working tree first, which a stopped operation's index refuses.
    if (operationStops()) return;
    this.#rebase = { fromId, onto: false };
  }

  /** The dialog closed; `done` when the rebase ran (the selected row goes), with its answer. */
  endRebase(done: boolean, answer = ""): void {
    this.#rebase = null;
    if (done) selection.selectRow(null);
    showKeptCommits(answer);
    void repository.refreshRepository();
  }

  reset(): void {
    this.closeTagForm();
    this.#pushTag = true;
    this.#rebase = null;
  }
}

export const refsActions = new RefsActions();
