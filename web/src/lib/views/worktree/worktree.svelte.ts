// The working-tree view's model: the status and lock readers, the two sections and their filter,
// the selection and its diff, the file, folder, hunk and line actions, the commit, the keys and the
// file menu. The view's components only draw it and forward their events here.
import { tick } from "svelte";
import { errorText, invoke, on } from "../../ipc/ipc";
import type { FileDiff, LfsLock, Settings, StatusEntry } from "../../ipc/types";
import { activityLog } from "../../state/activity.svelte";
import { errors } from "../../state/errors.svelte";
import { repository } from "../../state/repository.svelte";
import { counted } from "../../state/plural";
import { SerialReader } from "../../state/reader";
import { copyText } from "../../ui/clipboard";
import { menuAnchor, type MenuAnchor } from "../../ui/menu";
import { joinRepoPath, openRepoFile, revealRepoFile } from "../../ui/paths";
import type { HunkAction } from "../diff/DiffView.svelte";
import { diffContext } from "../diff/diffMode.svelte";
import { DEFAULT_CONTEXT } from "../diff/hunks";
import {
  clampSideWidth,
  DEFAULT_SIDE_W,
  readCollapsed,
  readSideWidth,
  saveCollapsed,
  saveSideWidth,
  STAGED_COLLAPSED_KEY,
  UNSTAGED_COLLAPSED_KEY,
} from "./layout";
import { treeKey } from "./keys";
import { diffCounts, sameHunks, STALE_DIFF } from "./pane";
import {
  changeEntries,
  commitLogEntry,
  filterRows,
  headUpstream,
  heldByOther,
  isNestedRepository,
  lockKey,
  lockQuestion,
  lockTable,
  navigationOrder,
  pushedAmendQuestion,
  sectionRows,
  selectionAfterReload,
  sideAfterFileAction,
  stageAllQuestion,
  stepSelection,
  stagedEntries,
  type Row,
  type Selection,
} from "./status";

/** What the view's owner hands the model: its repository and the settings it writes back. */
export interface WorkingTreeHost {
  repoPath: () => string;
  settings: () => Settings | null;
  ontogglesetting: (key: "advancedWorkingTree", value: boolean) => void;
  oncommitted: (id: string) => void;
}

type FileCommand = "stage_file" | "unstage_file" | "discard_file";
type HunkCommand = "stage_hunk" | "unstage_hunk" | "discard_hunk";

/** Whether a key press belongs to a text field (or a dialog) rather than to the view's shortcuts. */
function keyIsElsewhere(e: KeyboardEvent): boolean {
  const t = e.target as HTMLElement | null;
  if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.tagName === "SELECT" || t.isContentEditable)) return true;
  return document.querySelector('[aria-modal="true"]') !== null;
}

/** Space on a focused control other than a file's own row presses that control, as everywhere else. */
function spaceIsTheControls(e: KeyboardEvent): boolean {
  const t = e.target as HTMLElement | null;
  const control = t?.closest?.('button, a[href], summary, [role="button"], [role="checkbox"], [role="switch"], [role="tab"], [role="menuitem"]');
  return !!control && !control.matches("[data-path] > button.main");
}

export class WorkingTreeModel {
  readonly #host: WorkingTreeHost;
  entries = $state.raw<StatusEntry[]>([]);
  locks = $state.raw<LfsLock[]>([]);
  selection = $state<Selection | null>(null);
  diff = $state.raw<FileDiff | null>(null);
  /** Whether the shown diff was read with whitespace ignored (its indices are not the backend's). */
  diffIgnoresWhitespace = $state(false);
  errorLine = $state("");
  committing = $state(false);
  menu = $state<MenuAnchor | null>(null);
  display = $state<"tree" | "flat">("tree");
  ignoreWhitespace = $state(false);
  filter = $state("");
  stagedCollapsed = $state(readCollapsed(STAGED_COLLAPSED_KEY));
  changesCollapsed = $state(readCollapsed(UNSTAGED_COLLAPSED_KEY));
  sideW = $state(readSideWidth());
  advancedOverride = $state<boolean | null>(null);

  advanced = $derived.by(() => this.advancedOverride ?? this.#host.settings()?.advancedWorkingTree ?? false);
  table = $derived(lockTable(this.locks));
  staged = $derived(stagedEntries(this.entries));
  changes = $derived(changeEntries(this.entries));
  stagedRows = $derived(sectionRows(this.entries, true, this.table));
  changeRows = $derived(sectionRows(this.entries, false, this.table));
  stagedShown = $derived(filterRows(this.stagedRows, this.filter));
  changesShown = $derived(filterRows(this.changeRows, this.filter));
  order = $derived(navigationOrder(this.stagedShown, this.changesShown, { staged: this.stagedCollapsed, changes: this.changesCollapsed }, this.display));
  selectedEntry = $derived(this.selection ? this.entries.find((e) => e.path === this.selection?.path) : undefined);
  isConflict = $derived(!!this.selection && !this.selection.staged && !!this.selectedEntry?.isConflicted);
  isSubmodule = $derived(!!this.selection && !!this.selectedEntry?.isSubmodule);
  counts = $derived(diffCounts(this.diff));
  conflictedCount = $derived(this.entries.filter((e) => e.isConflicted).length);
  selectedLock = $derived(this.selection ? this.table.get(lockKey(this.selection.path)) : undefined);
  hunkActions = $derived.by((): HunkAction[] => {
    if (!this.selection || this.isConflict || this.isSubmodule || this.diffIgnoresWhitespace) return [];
    return this.selection.staged
      ? [{ label: "Unstage hunk", danger: false, apply: (h, l) => void this.hunkAction("unstage_hunk", h, l) }]
      : [
          { label: "Stage hunk", danger: false, apply: (h, l) => void this.hunkAction("stage_hunk", h, l) },
          { label: "Discard hunk", danger: true, apply: (h, l) => void this.hunkAction("discard_hunk", h, l) },
        ];
  });

  #diffToken = 0;
  /** The context lines the shown diff was read with: a hunk action names a hunk of that diff. */
  #shownContext = DEFAULT_CONTEXT;
  #dragStart = 0;
  #sidePanel: HTMLElement | null = null;
  #reader: SerialReader<{ path: string; mark: number; list: StatusEntry[] }>;
  /** What the error line's text came from: the status reader, a diff read, or an action. */
  #errorFrom: "status" | "diff" | "action" = "action";

  #showError(text: string, from: "status" | "diff" | "action" = "action"): void {
    this.#errorFrom = from;
    this.errorLine = text;
  }
  #lockReader: SerialReader<LfsLock[]>;

  constructor(host: WorkingTreeHost) {
    this.#host = host;
    this.#reader = new SerialReader(
      // The error bar's mark is taken before the read: its answer may end only an error shown before it.
      async () => {
        const [path, mark] = [this.#repo, errors.mark];
        return { path, mark, list: await invoke("status", { path }) };
      },
      ({ path, mark, list }) => {
        this.entries = list;
        repository.statusRead(path, mark, list);
        // A read takes away only its own kind of error: an action's error stays until the user
        // acts or reads again, whatever change from outside is read meanwhile (a refused
        // action's own change reaches the watcher in the same moment).
        if (this.#errorFrom === "status") this.errorLine = "";
        const next = selectionAfterReload(this.selection, list);
        if (next.selection === null) {
          this.selection = null;
          this.diff = null;
        } else if (next.refetch) void this.select(next.selection, false);
      },
      (error) => this.#showError(errorText(error), "status"),
    );
    // Locks are the server's: the page's own staging changes none of them, so they are read when
    // the view opens and when the repository changes from outside, not after each action.
    this.#lockReader = new SerialReader(
      () => invoke("lfs_list_locks", { path: this.#repo, remote: null }),
      (list) => {
        this.locks = list;
      },
      // Without Git LFS (or its server) no file carries a lock mark.
      () => {
        this.locks = [];
      },
    );
  }

  get #repo(): string {
    return this.#host.repoPath();
  }

  /** Reads the status and locks now and after every change to this repository; returns the stop. */
  start(): () => void {
    const path = this.#repo;
    void this.#reader.request();
    void this.#lockReader.request();
    const off = on("repo-changed", (change) => {
      if (change.path !== path) return;
      void this.#reader.request();
      void this.#lockReader.request();
    });
    // F5 reads the lists as an action of the user's does: its success ends an earlier error.
    const offReload = repository.onUserReload((p) => p === path && void this.reload());
    return () => {
      off();
      offReload();
      this.#reader.stop();
      this.#lockReader.stop();
    };
  }

  /** The side panel, whose selected row is kept in view. */
  attachSide(el: HTMLElement | null): void {
    this.#sidePanel = el;
  }

  /** The lists read again after an action of the user's: its success ends an earlier error. */
  reload(): Promise<void> {
    this.errorLine = "";
    return this.#reader.request();
  }

  /**
   * Shows a file's diff. A read the user asked for (choosing the file, again or another) that
   * succeeds ends whatever error was shown; a read after a change from outside ends only an
   * error of reading a diff.
   */
  async select(next: Selection, byUser = true, keepShown = false): Promise<void> {
    this.selection = next;
    if (!keepShown) this.diff = null;
    const mine = ++this.#diffToken;
    void tick().then(() => setTimeout(() => this.#sidePanel?.querySelector('[aria-current="true"]')?.scrollIntoView({ block: "nearest" }), 0));
    const ws = this.ignoreWhitespace;
    const context = diffContext.value;
    // A conflicted file on the "Changes" side shows the resolver, which reads the file itself.
    if (!next.staged && this.entries.find((e) => e.path === next.path)?.isConflicted) return;
    try {
      const d = await invoke("workdir_file_diff", { path: this.#repo, file: next.path, staged: next.staged, ignoreWhitespace: ws, contextLines: context });
      if (mine !== this.#diffToken || this.selection?.path !== next.path || this.selection.staged !== next.staged) return;
      this.diff = d;
      this.diffIgnoresWhitespace = ws;
      this.#shownContext = context;
      if (byUser || this.#errorFrom === "diff") this.errorLine = "";
    } catch (error) {
      if (mine === this.#diffToken) this.#showError(errorText(error), "diff");
    }
  }

  clearSelection(): void {
    this.#diffToken += 1;
    this.selection = null;
    this.diff = null;
  }

  // --- file, folder and whole-tree actions

  #mayStage(path: string): boolean {
    const lock = this.table.get(lockKey(path));
    if (!heldByOther(lock)) return true;
    return window.confirm(lockQuestion(path, lock?.owner?.name ?? ""));
  }

  async fileAction(command: FileCommand, path: string): Promise<void> {
    try {
      await invoke(command, { path: this.#repo, file: path });
    } catch (error) {
      this.#showError(errorText(error));
      return;
    }
    await this.reload();
    if (this.selection?.path === path) {
      const next = sideAfterFileAction(path, this.entries);
      if (next) void this.select(next);
    }
  }

  stageFile(path: string, checkLock = true): void {
    if (!checkLock || this.#mayStage(path)) void this.fileAction("stage_file", path);
  }

  unstageFile(path: string): void {
    void this.fileAction("unstage_file", path);
  }

  discardFile(path: string): void {
    // A nested repository is not deleted from this list (the backend says why): there is
    // nothing to confirm.
    const entry = this.entries.find((e) => e.path === path);
    if (entry && isNestedRepository(entry)) {
      void this.fileAction("discard_file", path);
      return;
    }
    if (window.confirm(`Discard changes to ${path}? This cannot be undone.`)) void this.fileAction("discard_file", path);
  }

  /** Stages or unstages a folder's files in one call, logged as running while it runs. */
  async folderAction(command: "stage_file" | "unstage_file", folder: string, items: Row[]): Promise<void> {
    const stage = command === "stage_file";
    const files = items.filter((item) => !stage || this.#mayStage(item.path)).map((item) => item.path);
    if (!files.length) return;
    await this.#logged(
      `${stage ? "Stage" : "Unstage"} all files in ${folder}`,
      stage ? `git add -- ${folder}` : `git restore --staged -- ${folder}`,
      () => invoke(stage ? "stage_files" : "unstage_files", { path: this.#repo, files }),
      `${stage ? "Staged" : "Unstaged"} ${counted(files.length, "file")}.`,
      () => {},
    );
  }

  async #logged(title: string, command: string, run: () => Promise<unknown>, output: string, then: () => void): Promise<void> {
    const entry = activityLog.startCommand({ title, command, category: "commit", repoPath: this.#repo });
    try {
      await run();
    } catch (error) {
      this.#showError(errorText(error));
      entry.fail(error);
      return;
    }
    await this.reload();
    then();
    entry.complete(output);
  }

  stageAll(): void {
    const question = stageAllQuestion(this.changes, this.table);
    if (question !== null && !window.confirm(question)) return;
    void this.#logged(
      "Stage all changes",
      "git add -A",
      () => invoke("stage_all", { path: this.#repo }),
      "Staged all changes.",
      () => {
        if (this.selection) void this.select({ path: this.selection.path, staged: true });
      },
    );
  }

  unstageAll(): void {
    void this.#logged(
      "Unstage all changes",
      "git reset",
      () => invoke("unstage_all", { path: this.#repo }),
      "Unstaged all changes.",
      () => {
        if (this.selection) void this.select({ path: this.selection.path, staged: false });
      },
    );
  }

  async #clearing(run: () => Promise<unknown>): Promise<void> {
    try {
      await run();
    } catch (error) {
      this.#showError(errorText(error));
      return;
    }
    this.clearSelection();
    await this.reload();
  }

  stash(): void {
    void this.#clearing(() => invoke("stash_save", { path: this.#repo, message: null }));
  }

  discardAll(): void {
    if (window.confirm("Discard ALL unstaged changes and delete untracked files? This cannot be undone.")) {
      void this.#clearing(() => invoke("discard_all", { path: this.#repo }));
    }
  }

  async ignore(pattern: string): Promise<void> {
    this.menu = null;
    try {
      await invoke("add_to_gitignore", { path: this.#repo, pattern });
    } catch (error) {
      this.#showError(errorText(error));
      return;
    }
    await this.reload();
  }

  /** The resolver staged its file: the selection goes, the lists are read again. */
  conflictStaged(): void {
    this.clearSelection();
    void this.reload();
  }

  /** Whether the user lets an amend go on: asked when the commit is already on its upstream. */
  async #mayAmend(head: string | null): Promise<boolean> {
    try {
      const found = headUpstream(await invoke("list_refs", { path: this.#repo }));
      if (!found) return true;
      const commit = head ?? found.branch.targetId;
      const base = await invoke("merge_base", { path: this.#repo, from: commit, to: found.upstream.targetId });
      if (base !== commit) return true;
      return window.confirm(pushedAmendQuestion(found.branch.shortName, found.upstream.shortName));
    } catch {
      // An upstream that cannot be read is not known to have the commit.
      return true;
    }
  }

  async commit({ message, amend, head }: { message: string; amend: boolean; head: string | null }): Promise<string | undefined> {
    if (this.committing) return;
    this.committing = true;
    if (amend && !(await this.#mayAmend(head))) {
      this.committing = false;
      return;
    }
    const { title, command } = commitLogEntry(message, amend);
    const entry = activityLog.startCommand({ title, command, category: "commit", repoPath: this.#repo });
    try {
      const id = await invoke("create_commit", { path: this.#repo, message, amend, head });
      entry.complete(`Created commit ${id}\n\n${message.trim()}`);
      this.clearSelection();
      await this.reload();
      this.#host.oncommitted(id);
      return id;
    } catch (error) {
      this.#showError(errorText(error));
      entry.fail(error);
      return undefined;
    } finally {
      this.committing = false;
    }
  }

  // --- hunks and lines

  async hunkAction(command: HunkCommand, hunk: number, lines: number[] | null): Promise<void> {
    const sel = this.selection;
    const shown = this.diff;
    if (!sel || !shown) return;
    if (command === "discard_hunk") {
      const q = lines ? "Discard the selected lines? This cannot be undone." : "Discard this hunk? This cannot be undone.";
      if (!window.confirm(q)) return;
    }
    if (command === "stage_hunk" && !this.#mayStage(sel.path)) return;
    // The backend indexes the diff it reads now: act only when that is still the diff shown.
    const context = this.#shownContext;
    let fresh: FileDiff;
    try {
      fresh = await invoke("workdir_file_diff", { path: this.#repo, file: sel.path, staged: sel.staged, ignoreWhitespace: false, contextLines: context });
    } catch (error) {
      this.#showError(errorText(error));
      return;
    }
    // Another file chosen meanwhile: the action is dropped with it.
    if (this.selection !== sel) return;
    if (this.diff !== shown || this.diffIgnoresWhitespace || !sameHunks(shown, fresh)) {
      this.#showError(STALE_DIFF);
      this.#diffToken += 1;
      this.diff = fresh;
      this.diffIgnoresWhitespace = false;
      this.ignoreWhitespace = false;
      return;
    }
    try {
      await invoke(command, { path: this.#repo, file: sel.path, hunk, lines, contextLines: context });
    } catch (error) {
      this.#showError(errorText(error));
      return;
    }
    await this.reload();
    const entry = this.entries.find((e) => e.path === sel.path);
    if (entry && (sel.staged ? entry.staged !== null : entry.unstaged !== null)) void this.select({ path: sel.path, staged: sel.staged });
    else this.clearSelection();
  }

  setWhitespace(value: boolean): void {
    this.ignoreWhitespace = value;
    if (this.selection) void this.select(this.selection);
  }

  /**
   * The chosen file's diff read again with the context lines now chosen, in the place of the one
   * shown: the diff pane stays, and with it the focus on the choice. A hunk action meanwhile
   * acts on the diff still shown, with the context it was read with.
   */
  contextChanged(): void {
    if (this.selection) void this.select(this.selection, true, true);
  }

  // --- keys and layout

  onKey(e: KeyboardEvent): void {
    if (keyIsElsewhere(e)) return;
    const action = treeKey(e, { hasSelection: this.selection !== null, filter: this.filter });
    switch (action) {
      case "stageAll":
        e.preventDefault();
        if (this.changes.length) this.stageAll();
        break;
      case "unstageAll":
        e.preventDefault();
        if (this.staged.length) this.unstageAll();
        break;
      case "toggleSelected":
        if (spaceIsTheControls(e)) break;
        e.preventDefault();
        if (!this.selection) break;
        if (this.selection.staged) this.unstageFile(this.selection.path);
        else this.stageFile(this.selection.path);
        break;
      case "next":
      case "previous": {
        const next = stepSelection(this.order, this.selection, action === "next");
        if (next) {
          e.preventDefault();
          void this.select(next);
        }
        break;
      }
      case "clearFilter":
        this.filter = "";
        break;
    }
  }

  toggleSection(which: "staged" | "changes"): void {
    if (which === "staged") saveCollapsed(STAGED_COLLAPSED_KEY, (this.stagedCollapsed = !this.stagedCollapsed));
    else saveCollapsed(UNSTAGED_COLLAPSED_KEY, (this.changesCollapsed = !this.changesCollapsed));
  }

  toggleMode(): void {
    const next = !this.advanced;
    this.advancedOverride = next;
    this.#host.ontogglesetting("advancedWorkingTree", next);
  }

  startResize(): void {
    this.#dragStart = this.sideW;
  }

  resize(dx: number): void {
    this.sideW = clampSideWidth(this.#dragStart + dx);
  }

  endResize(): void {
    saveSideWidth(this.sideW);
  }

  resetWidth(): void {
    saveSideWidth((this.sideW = DEFAULT_SIDE_W));
  }

  // --- the file menu and the desktop's own actions

  /** Runs an action of the desktop (open, reveal); its failure shows on the error line. */
  async shell(run: () => Promise<void>): Promise<void> {
    try {
      await run();
    } catch (error) {
      this.#showError(errorText(error));
    }
  }

  openFile(path: string): void {
    void this.shell(() => openRepoFile(this.#repo, path));
  }

  revealFile(path: string): void {
    void this.shell(() => revealRepoFile(this.#repo, path));
  }

  copyPath(path: string, full: boolean): void {
    void copyText(full ? joinRepoPath(this.#repo, path) : path).catch(() => {});
  }

  openMenu(e: MouseEvent, path: string): void {
    e.stopPropagation();
    this.menu = menuAnchor(e, path);
  }

  closeMenu(): void {
    this.menu = null;
  }

  /** Closes the menu, then acts on the path it was opened for (read before it is gone). */
  act(run: (path: string) => void): void {
    const path = this.menu?.path;
    this.menu = null;
    if (path !== undefined) run(path);
  }
}
