// The reflog explorer's state while it is open: the movements of one reference, the selected
// movement's commit with its files and one file's diff, and the recoveries. Every reader carries a
// token, so an answer for a reference, movement or file the user has left is dropped.
import { errorText, invoke } from "../ipc/ipc";
import { DialogTask } from "./task.svelte";
import { repository } from "../state/repository.svelte";
import { shownHead } from "../state/refs";
import { diffContext } from "../views/diff/diffMode.svelte";
import type { CommitDetails, DiffFile, FileDiff, ReflogEntry, ResetMode } from "../ipc/types";
import {
  REFLOG_LIMIT,
  branchDoneText,
  cherryPickDoneText,
  filterMovements,
  hardResetQuestion,
  resetDoneText,
  selectionAfterLoad,
  stepMovement,
  type ActionFilter,
} from "./reflog";

export interface Banner {
  kind: "success" | "error";
  text: string;
}

class ReflogExplorerState {
  #repoPath = "";
  #onrefresh: () => Promise<void> = async () => {};

  #movements = $state.raw<ReflogEntry[]>([]);
  #task = new DialogTask(true);
  #reference = $state("HEAD");
  search = $state("");
  filter = $state<ActionFilter>("all");
  #selected = $state.raw<ReflogEntry | null>(null);
  #details = $state.raw<CommitDetails | null>(null);
  #files = $state.raw<DiffFile[]>([]);
  #filesLoading = $state(false);
  #selectedFile = $state<string | null>(null);
  #diff = $state.raw<FileDiff | null>(null);
  #diffLoading = $state(false);
  #ignoreWhitespace = $state(false);
  #busy = $state(false);
  banner = $state.raw<Banner | null>(null);
  branchFormOpen = $state(false);
  branchName = $state("");
  switchAfterCreate = $state(true);
  resetMenuOpen = $state(false);

  #detailsToken = 0;
  #diffToken = 0;

  /** The web view's own yes-or-no box; replaced in unit tests only. */
  confirm: (question: string) => boolean = (q) => window.confirm(q);

  get movements() {
    return this.#movements;
  }
  get loading() {
    return this.#task.loading;
  }
  get error() {
    return this.#task.error;
  }
  get reference() {
    return this.#reference;
  }
  get selected() {
    return this.#selected;
  }
  get details() {
    return this.#details;
  }
  get files() {
    return this.#files;
  }
  get filesLoading() {
    return this.#filesLoading;
  }
  get selectedFile() {
    return this.#selectedFile;
  }
  get diff() {
    return this.#diff;
  }
  get diffLoading() {
    return this.#diffLoading;
  }
  get ignoreWhitespace() {
    return this.#ignoreWhitespace;
  }
  get busy() {
    return this.#busy;
  }
  get filtered() {
    return filterMovements(this.#movements, this.filter, this.search);
  }

  /** Starts afresh for one repository and loads HEAD's reflog. */
  open(repoPath: string, onrefresh: () => Promise<void>): Promise<void> {
    this.reset();
    this.#repoPath = repoPath;
    this.#onrefresh = onrefresh;
    return this.load();
  }

  async load(): Promise<void> {
    const reference = this.#reference === "HEAD" ? null : this.#reference;
    await this.#task.load(
      () => invoke("reflog", { path: this.#repoPath, reference, limit: REFLOG_LIMIT }),
      (list) => {
        this.#movements = list;
        if (list.length === 0) this.#clearSelection();
        else {
          const next = selectionAfterLoad(list, this.#selected?.id ?? null);
          if (next) void this.select(next);
        }
      },
      "",
      () => (this.#movements = []),
    );
  }

  setReference(reference: string): void {
    this.#reference = reference;
    void this.load();
  }

  clearFilters(): void {
    this.search = "";
    this.filter = "all";
  }

  #clearSelection(): void {
    this.#detailsToken++;
    this.#diffToken++;
    this.#selected = null;
    this.#details = null;
    this.#files = [];
    this.#selectedFile = null;
    this.#diff = null;
    this.#filesLoading = false;
    this.#diffLoading = false;
  }

  async select(entry: ReflogEntry): Promise<void> {
    this.#selected = entry;
    this.branchFormOpen = false;
    this.resetMenuOpen = false;
    this.branchName = `rescue-${entry.shortId}`;
    const token = ++this.#detailsToken;
    this.#diffToken++;
    this.#filesLoading = true;
    this.#details = null;
    this.#files = [];
    this.#diff = null;
    this.#diffLoading = false;
    this.#selectedFile = null;
    try {
      const [details, files] = await Promise.all([
        invoke("commit_details", { path: this.#repoPath, id: entry.id }),
        invoke("commit_files", { path: this.#repoPath, id: entry.id }),
      ]);
      if (token !== this.#detailsToken) return;
      this.#details = details;
      this.#files = files;
      if (files.length > 0) void this.selectFile(files[0].path);
    } catch {
      if (token !== this.#detailsToken) return;
      this.#details = null;
      this.#files = [];
    }
    this.#filesLoading = false;
  }

  /** The arrow keys: true when the selection moved (the key's default is then suppressed). */
  step(direction: 1 | -1): boolean {
    const next = stepMovement(this.filtered, this.#selected?.id ?? null, direction);
    if (next === null) return false;
    void this.select(next.entry);
    return true;
  }

  /** Shows a file's diff; `keepShown` leaves the one shown in place until the new one is in. */
  async selectFile(file: string, keepShown = false): Promise<void> {
    const token = ++this.#diffToken;
    this.#selectedFile = file;
    if (!keepShown) this.#diff = null;
    const id = this.#selected?.id;
    if (!id) {
      this.#diff = null;
      this.#diffLoading = false;
      return;
    }
    this.#diffLoading = !keepShown;
    try {
      const diff = await invoke("file_diff", { path: this.#repoPath, id, file, ignoreWhitespace: this.#ignoreWhitespace, contextLines: diffContext.value });
      if (token === this.#diffToken) this.#diff = diff;
    } catch {
      // No diff is shown.
    }
    if (token === this.#diffToken) this.#diffLoading = false;
  }

  setIgnoreWhitespace(flag: boolean): void {
    this.#ignoreWhitespace = flag;
    if (this.#selectedFile !== null) void this.selectFile(this.#selectedFile);
  }

  /** The shown file's diff read again with the context lines now chosen, in the old one's place. */
  rereadDiff(): void {
    if (this.#selectedFile !== null) void this.selectFile(this.#selectedFile, true);
  }

  toggleBranchForm(): void {
    this.branchFormOpen = !this.branchFormOpen;
    this.resetMenuOpen = false;
  }

  /** One recovery: busy meanwhile; on success the banner, the App's refresh, then a reload. */
  async #recover(run: () => Promise<string>, failPrefix: string): Promise<boolean> {
    this.#busy = true;
    this.banner = null;
    let ok = false;
    try {
      const text = await run();
      this.banner = { kind: "success", text };
      ok = true;
    } catch (error) {
      this.banner = { kind: "error", text: failPrefix + errorText(error) };
    }
    if (ok) {
      await this.#onrefresh();
      await this.load();
    }
    this.#busy = false;
    return ok;
  }

  async resetHead(mode: ResetMode): Promise<void> {
    this.resetMenuOpen = false;
    const entry = this.#selected;
    if (!entry || this.#busy) return;
    if (mode === "hard" && !this.confirm(hardResetQuestion(entry.shortId))) return;
    await this.#recover(async () => {
      // The branch the page shows HEAD on: the backend refuses when another program moved it.
      const head = repository.activePath === this.#repoPath ? shownHead(repository.headRef) : null;
      await invoke("reset_to_commit", { path: this.#repoPath, id: entry.id, mode, head });
      return resetDoneText(entry.shortId, mode);
    }, "Failed to reset: ");
  }

  async createBranch(): Promise<void> {
    const entry = this.#selected;
    const name = this.branchName.trim();
    if (!entry || name === "" || this.#busy) return;
    const switching = this.switchAfterCreate;
    await this.#recover(async () => {
      await invoke("create_branch", { path: this.#repoPath, name, target: entry.id });
      if (switching) await invoke("checkout_branch", { path: this.#repoPath, name });
      this.branchFormOpen = false;
      return branchDoneText(name, entry.shortId, switching);
    }, "Failed to create branch: ");
  }

  async cherryPick(): Promise<void> {
    const entry = this.#selected;
    if (!entry || this.#busy) return;
    await this.#recover(async () => {
      await invoke("cherry_pick", { path: this.#repoPath, id: entry.id });
      return cherryPickDoneText(entry.shortId);
    }, "Cherry-pick failed: ");
  }

  reset(): void {
    this.#task.reset(true);
    this.#clearSelection();
    this.#repoPath = "";
    this.#onrefresh = async () => {};
    this.#movements = [];
    this.#reference = "HEAD";
    this.search = "";
    this.filter = "all";
    this.#ignoreWhitespace = false;
    this.#busy = false;
    this.banner = null;
    this.branchFormOpen = false;
    this.branchName = "";
    this.switchAfterCreate = true;
    this.resetMenuOpen = false;
    this.confirm = (q) => window.confirm(q);
  }
}

export const reflogExplorer = new ReflogExplorerState();
