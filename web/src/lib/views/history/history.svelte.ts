// The history view's own state and actions: the search with its timer, the code-search files of
// the selected commit, jumping to a commit, the graph scope, the selection callbacks and the
// handle of the graph view. Answers are kept only for what is still asked: a search for its
// repository, mode and text; a jump for its repository; a scope change that fails is put back.
import { errorText, invoke } from "../../ipc/ipc";
import type { GraphRow, GraphScope, RefInfo } from "../../ipc/types";
import { errors } from "../../state/errors.svelte";
import { repository } from "../../state/repository.svelte";
import { selection } from "../../state/selection.svelte";
import { sameSearch, SEARCH_LIMIT, searchDelay, type SearchKey, type SearchMode } from "./search";

export interface GraphHandle {
  scrollToRow(index: number): void;
  getScrollTop(): number;
}

class HistoryState {
  #text = $state("");
  #mode = $state<SearchMode>("commits");
  #results = $state.raw<readonly GraphRow[] | null>(null);
  /** git's words when the search's run failed; the results are what it found before. */
  #searchError = $state<string | null>(null);
  /** Whether a search asked for is still running. */
  #searching = $state(false);
  #codeFiles = $state.raw<readonly string[] | null>(null);
  #timer: ReturnType<typeof setTimeout> | null = null;
  /** The search whose answer may still be shown. */
  #asked: SearchKey | null = null;
  #codeToken = 0;
  #jumpToken = 0;
  #graph: GraphHandle | null = null;
  #searchField: HTMLInputElement | null = null;
  #lastScrollTop = 0;
  /** A row to bring into view once the graph exists (a jump from another view). */
  #pendingRow: number | null = null;
  // the jump menu's text and choice survive closing it and switching repositories
  #jumpText = $state("");
  #chosenRef = $state.raw<RefInfo | null>(null);

  get text() {
    return this.#text;
  }
  get mode() {
    return this.#mode;
  }
  get results() {
    return this.#results;
  }
  get searchError() {
    return this.#searchError;
  }
  get searching() {
    return this.#searching;
  }
  get codeFiles() {
    return this.#codeFiles;
  }
  get jumpText() {
    return this.#jumpText;
  }
  get chosenRef() {
    return this.#chosenRef;
  }

  set jumpText(t: string) {
    this.#jumpText = t;
  }
  set chosenRef(r: RefInfo | null) {
    this.#chosenRef = r;
  }

  // ---- the graph view's handle

  attachGraph(handle: GraphHandle | null): void {
    if (this.#graph && !handle) this.#lastScrollTop = this.#graph.getScrollTop();
    this.#graph = handle;
    repository.graphScrollTop = () => this.#graph?.getScrollTop() ?? this.#lastScrollTop;
    if (handle && this.#pendingRow !== null) {
      const row = this.#pendingRow;
      this.#pendingRow = null;
      // The graph reads its stored offset as it starts; the jump comes after it.
      queueMicrotask(() => this.#graph?.scrollToRow(row));
    }
  }

  /** The history bar's search field, while the history view shows (Ctrl+F focuses it). */
  attachSearchField(field: HTMLInputElement | null): void {
    this.#searchField = field;
  }

  focusSearch(): void {
    this.#searchField?.focus();
    this.#searchField?.select();
  }

  scrollToRow(index: number): void {
    if (this.#graph) this.#graph.scrollToRow(index);
    else this.#pendingRow = index;
  }

  // ---- search

  setText(text: string): void {
    this.#text = text;
    this.#schedule();
  }

  setMode(mode: SearchMode): void {
    this.#mode = mode;
    if (this.#text !== "") this.#schedule();
  }

  #cancel(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }

  #schedule(): void {
    this.#cancel();
    const delay = searchDelay(this.#text, this.#mode);
    if (delay === null) {
      this.#asked = null;
      this.#results = null;
      this.#searchError = null;
      this.#searching = false;
      return;
    }
    this.#timer = setTimeout(() => void this.#search(), delay);
  }

  async #search(): Promise<void> {
    this.#timer = null;
    const repo = repository.activePath;
    const query = this.#text.trim();
    if (repo === null || query.length < 2) return;
    const key: SearchKey = { repo, mode: this.#mode, query };
    this.#asked = key;
    this.#searching = true;
    const still = () => sameSearch(key, this.#current()) && sameSearch(key, this.#asked);
    try {
      const found =
        key.mode === "commits"
          ? { rows: await invoke("search_commits", { path: repo, query, limit: SEARCH_LIMIT }), error: null }
          : await invoke("search_code", { path: repo, mode: key.mode, query, limit: SEARCH_LIMIT });
      if (still()) {
        this.#results = found.rows;
        this.#searchError = found.error;
      }
    } catch (error) {
      if (sameSearch(key, this.#current())) errors.show(error);
    } finally {
      if (still()) this.#searching = false;
    }
  }

  /** What the box asks for now. */
  #current(): SearchKey | null {
    const repo = repository.activePath;
    return repo === null ? null : { repo, mode: this.#mode, query: this.#text.trim() };
  }

  clearSearch(): void {
    this.#cancel();
    this.#asked = null;
    this.#text = "";
    this.#results = null;
    this.#searchError = null;
    this.#searching = false;
    this.#codeFiles = null;
    const row = selection.selectedRow;
    if (row) this.scrollToRow(row.index);
  }

  /** The files of the selected commit that match a code or regex search. */
  async loadCodeFiles(): Promise<void> {
    const token = ++this.#codeToken;
    const repo = repository.activePath;
    const row = selection.selectedRow;
    const query = this.#text.trim();
    const mode = this.#mode;
    if (repo === null || row === null || (mode !== "code" && mode !== "regex") || query.length < 2) {
      this.#codeFiles = null;
      return;
    }
    try {
      const files = await invoke("code_search_files", { path: repo, commitId: row.id, query });
      if (token === this.#codeToken && selection.selectedRow?.id === row.id && (this.#mode === "code" || this.#mode === "regex")) {
        this.#codeFiles = files;
      }
    } catch {
      if (token === this.#codeToken) this.#codeFiles = null;
    }
  }

  // ---- jump and scope

  async jumpToCommit(id: string): Promise<void> {
    const repo = repository.activePath;
    if (repo === null) return;
    const token = ++this.#jumpToken;
    repository.showView("history");
    selection.selectStash(null);
    try {
      const index = await invoke("graph_row_of", { path: repo, id });
      if (index === null || token !== this.#jumpToken || repository.activePath !== repo) return;
      const page = await invoke("graph_page", { path: repo, start: index, count: 1 });
      if (token !== this.#jumpToken || repository.activePath !== repo) return;
      selection.selectRow(page.rows[0] ?? null);
      this.scrollToRow(index);
    } catch (error) {
      if (token === this.#jumpToken && repository.activePath === repo) errors.show(error);
    }
  }

  async setGraphScope(scope: GraphScope): Promise<void> {
    const repo = repository.activePath;
    if (repo === null || repository.scope === scope) return;
    const before = repository.scope;
    repository.setScope(scope);
    try {
      await invoke("set_graph_scope", { path: repo, scope });
    } catch (error) {
      // The graph was not rebuilt: the page shows the scope it still has, and the backend is
      // asked to keep it too (it records a scope even when its graph then fails to build).
      if (repository.activePath === repo && repository.scope === scope) {
        repository.setScope(before);
        invoke("set_graph_scope", { path: repo, scope: before }).catch(() => {});
      }
      errors.show(errorText(error));
      return;
    }
    if (repository.activePath === repo) await repository.refreshRepository();
  }

  // ---- the graph's and the result list's selection callbacks

  select(row: GraphRow): void {
    selection.selectStash(null);
    selection.setComparison(null);
    selection.selectPullRequest(null);
    selection.setMultiSelected([]);
    selection.selectRow(selection.selectedRow?.id === row.id ? null : row);
  }

  multiSelect(rows: GraphRow[]): void {
    selection.selectStash(null);
    selection.setComparison(null);
    const sorted = [...rows].sort((a, b) => a.index - b.index);
    selection.setMultiSelected(sorted);
    if (sorted.length === 1) selection.selectRow(sorted[0]);
  }

  clearSelection(): void {
    selection.selectRow(null);
    selection.setMultiSelected([]);
    selection.setComparison(null);
  }

  compare(from: string, to: string, fromLabel?: string, toLabel?: string): void {
    selection.selectStash(null);
    selection.selectRow(null);
    selection.selectPullRequest(null);
    selection.setMultiSelected([]);
    selection.setComparison({ fromId: from, toId: to, fromLabel, toLabel });
  }

  /** A result list row: selected or toggled off; "Show in graph" selects it and clears the search. */
  selectResult(row: GraphRow, locate: boolean): void {
    selection.selectStash(null);
    selection.setComparison(null);
    selection.selectPullRequest(null);
    if (locate) {
      selection.selectRow(row);
      this.clearSearch();
    } else selection.selectRow(selection.selectedRow?.id === row.id ? null : row);
  }

  reset(): void {
    this.#cancel();
    this.#asked = null;
    this.#text = "";
    this.#mode = "commits";
    this.#results = null;
    this.#searchError = null;
    this.#searching = false;
    this.#codeFiles = null;
    this.#graph = null;
    this.#pendingRow = null;
    this.#jumpText = "";
    this.#chosenRef = null;
  }
}

export const history = new HistoryState();
