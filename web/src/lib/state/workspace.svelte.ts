// Which repositories are open as tabs, which one is active, and everything loaded of the active
// one. Answers that arrive without being awaited are stored only while their opening is still
// the current one: every opening takes a new token, so an opening started later always wins,
// and a refresh checks its repository is still active before each assignment.
import { errorText, invoke } from "../ipc/ipc";
import { openDialog, setTitle } from "../ipc/shell";
import type {
  BisectStatus,
  CredentialMode,
  GraphRow,
  GraphScope,
  GraphStats,
  IdentityInfo,
  PullRequestInfo,
  RecentRepo,
  RefInfo,
  RemoteInfo,
  RepoInfo,
  StashInfo,
  SubmoduleInfo,
  WorktreeInfo,
} from "../ipc/types";
import { errors } from "./errors.svelte";
import { headRefOf, operationEnded } from "./operations";
import { graphSignature, RefreshCoalescer } from "./refresh";
import { SerialReader } from "./reader";
import { settings } from "./settings.svelte";
import {
  GRAPH_POSITIONS_KEY,
  parsePositions,
  parseViewMode,
  positionsText,
  readText,
  rememberPosition,
  VIEW_KEY_PREFIX,
  writeText,
  type GraphPositions,
  type ViewMode,
} from "./storage";
import { tabFileRecord, tabName, tabsRightOf, withTab } from "./tabs";
import { listAfterRead, withCreated } from "./pullrequests";

export const PRODUCT = "Tessork";

export interface Comparison {
  fromId: string;
  toId: string;
  fromLabel?: string;
  toLabel?: string;
}

class Workspace {
  // tabs
  #openTabs = $state.raw<readonly string[]>([]);
  #tabChanges = $state.raw<Readonly<Record<string, number>>>({});
  #recent = $state.raw<readonly RecentRepo[]>([]);
  #startupDone = $state(false);
  #restoreRan = false;
  // the active repository
  #repo = $state.raw<RepoInfo | null>(null);
  #opening = $state(false);
  #sidebarRead = $state(false);
  #openToken = 0;
  #refs = $state.raw<readonly RefInfo[]>([]);
  #graphStats = $state.raw<GraphStats | null>(null);
  #scope = $state<GraphScope>("all");
  #initialScrollTop = $state(0);
  #stashes = $state.raw<readonly StashInfo[]>([]);
  #submodules = $state.raw<readonly SubmoduleInfo[]>([]);
  #worktrees = $state.raw<readonly WorktreeInfo[]>([]);
  #identity = $state.raw<IdentityInfo | null>(null);
  #remotes = $state.raw<readonly RemoteInfo[]>([]);
  #credMode = $state<CredentialMode>("default");
  #pullRequests = $state.raw<readonly PullRequestInfo[]>([]);
  #pullRequestsLoading = $state(false);
  #pullRequestsError = $state<string | null>(null);
  #pullRequestsLoad = 0;
  // Pull requests created on this page, so that a list read that was under way meanwhile keeps them.
  #created: { path: string; pr: PullRequestInfo }[] = [];
  #bisectStatus = $state.raw<BisectStatus | null>(null);
  #bisectRead = 0;
  #countReaders = new Map<string, SerialReader<number>>();
  #viewMode = $state<ViewMode>("history");
  // selections of the detail panel
  #selectedRow = $state.raw<GraphRow | null>(null);
  #multiSelected = $state.raw<readonly GraphRow[]>([]);
  #selectedStash = $state.raw<StashInfo | null>(null);
  #comparison = $state.raw<Comparison | null>(null);
  #selectedPullRequest = $state.raw<PullRequestInfo | null>(null);
  // graph
  #epoch = $state(0);
  #signature = "";
  #positions: GraphPositions | null = null;
  #lastTabFile = "";
  #refresher = new RefreshCoalescer(() => this.#refresh());
  /** The commit graph view's scroll offset, once that view exists. */
  graphScrollTop: () => number = () => 0;

  get openTabs() { return this.#openTabs; }
  get tabChanges() { return this.#tabChanges; }
  get recent() { return this.#recent; }
  get startupDone() { return this.#startupDone; }
  get repo() { return this.#repo; }
  get activePath(): string | null { return this.#repo?.path ?? null; }
  get opening() { return this.#opening; }
  /** Whether every list of the sidebar holds the opened repository's answer (or its failure). */
  get sidebarRead() { return this.#sidebarRead; }
  get refs() { return this.#refs; }
  get headRef(): RefInfo | null { return headRefOf(this.#refs); }
  /** The short names of the local branches, in the order of the reference list. */
  get localBranchNames(): string[] { return this.#refs.filter((r) => r.kind === "localBranch").map((r) => r.shortName); }
  get graphStats() { return this.#graphStats; }
  get scope() { return this.#scope; }
  get initialScrollTop() { return this.#initialScrollTop; }
  get stashes() { return this.#stashes; }
  get submodules() { return this.#submodules; }
  get worktrees() { return this.#worktrees; }
  get identity() { return this.#identity; }
  get remotes() { return this.#remotes; }
  get credMode() { return this.#credMode; }
  get pullRequests() { return this.#pullRequests; }
  get pullRequestsLoading() { return this.#pullRequestsLoading; }
  get pullRequestsError() { return this.#pullRequestsError; }
  get bisectStatus() { return this.#bisectStatus; }
  get viewMode() { return this.#viewMode; }
  get selectedRow() { return this.#selectedRow; }
  get multiSelected() { return this.#multiSelected; }
  get selectedStash() { return this.#selectedStash; }
  get comparison() { return this.#comparison; }
  get selectedPullRequest() { return this.#selectedPullRequest; }
  get epoch() { return this.#epoch; }
  get refreshRunning() { return this.#refresher.running; }

  /** Whether an answer for `path` taken under `token` may still be stored. */
  #current(path: string, token: number): boolean {
    return this.#openToken === token && this.#repo?.path === path;
  }

  // ---- start-up

  async startup(): Promise<void> {
    await settings.load();
    await this.loadRecentRepos();
    if (!this.#restoreRan && this.#repo === null && !this.#opening && settings.autoOpenLast) {
      this.#restoreRan = true;
      await this.restoreTabs();
    }
    // What the tab file holds now needs no writing: only later changes are saved.
    this.#lastTabFile = JSON.stringify(tabFileRecord(this.#openTabs, this.activePath, true));
    this.#startupDone = true;
  }

  async restoreTabs(): Promise<void> {
    let saved = { tabs: [] as string[], active: null as string | null };
    try {
      saved = await invoke("get_open_tabs");
    } catch {
      // No saved tabs then.
    }
    if (saved.tabs.length === 0) {
      if (this.#recent.length > 0) await this.openRepository(this.#recent[0].path);
      return;
    }
    this.#openTabs = [...saved.tabs];
    const target = saved.active ?? saved.tabs[0];
    for (const path of saved.tabs) {
      if (path === target) continue;
      invoke("watch_repo", { path }).then(
        () => this.updateTabChangeCount(path),
        () => {},
      );
    }
    await this.openRepository(target);
  }

  // ---- opening and switching

  async openRepository(path: string): Promise<void> {
    this.saveGraphPosition();
    const token = ++this.#openToken;
    errors.clear();
    this.#repo = null;
    this.#refs = [];
    this.#graphStats = null;
    // Another repository's bisect must not show (and be acted on) under this one.
    this.#bisectStatus = null;
    // Nor its pull requests: a number chosen from them would be looked up in this repository.
    this.#pullRequests = [];
    this.#pullRequestsError = null;
    this.#pullRequestsLoading = false;
    this.#clearSelections();
    this.#opening = true;
    this.#sidebarRead = false;
    let sideReads: Promise<void> | null = null;
    try {
      const repo = await invoke("open_repo", { path });
      if (this.#openToken !== token) return;
      this.#repo = repo;
      const p = repo.path;
      const stored = this.#graphPositions().get(p);
      this.#initialScrollTop = stored?.scrollTop ?? 0;
      // The graph is what the user waits for: its build is asked for first and does not wait
      // for the scope or the references (the backend keeps the scope itself).
      const built = repo.isEmpty ? null : invoke("build_graph", { path: p });
      built?.catch(() => {});
      const scoped = invoke("get_graph_scope", { path: p }).catch((): GraphScope => "all");
      const listed = invoke("list_refs", { path: p });
      listed.catch(() => {});
      const scope = await scoped;
      if (!this.#current(p, token)) return;
      this.#scope = scope;
      // The rows show as soon as the graph is there; the sidebar fills in after them.
      let stats: GraphStats | null = null;
      if (built !== null) {
        stats = await built;
        if (!this.#current(p, token)) return;
        this.#graphStats = stats;
        if (stored?.selectedId) void this.#restoreSelection(p, token, stored.selectedId);
      }
      const refs = await listed;
      if (!this.#current(p, token)) return;
      this.#refs = refs;
      if (stats !== null) this.#signature = graphSignature(this.#scope, stats, refs);
      await this.#readStashes(p, token);
      if (!this.#current(p, token)) return;
      sideReads = this.#readSideLists(p, token);
      void this.loadPullRequests();
      void setTitle(`${tabName(p)} — ${PRODUCT}`).catch(() => {});
      this.#viewMode = parseViewMode(readText(VIEW_KEY_PREFIX + p));
      this.#openTabs = withTab(this.#openTabs, p);
      await invoke("watch_repo", { path: p });
      if (!this.#current(p, token)) return;
      void this.updateTabChangeCount(p);
    } catch (error) {
      if (this.#openToken === token) errors.show(error);
    } finally {
      // A later opening owns the flags and the lists from here.
      if (this.#openToken === token) this.#opening = false;
      // The lists come in one by one, each moving the sections below it: the sidebar says it is
      // busy until the last of them is there, and a failed opening reads nothing more.
      const settled = () => this.#openToken === token && (this.#sidebarRead = true);
      if (sideReads === null) settled();
      else void sideReads.then(settled);
      void this.loadRecentRepos();
    }
  }

  async openRepositoryDialog(): Promise<void> {
    let picked: string | string[] | null = null;
    try {
      picked = await openDialog({ title: "Open a git repository", directory: true });
    } catch (error) {
      errors.show(error);
      return;
    }
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (path) await this.openRepository(path);
  }

  async #restoreSelection(p: string, token: number, id: string): Promise<void> {
    try {
      const row = await invoke("graph_row_of", { path: p, id });
      if (row === null || !this.#current(p, token) || this.#selectedRow) return;
      const page = await invoke("graph_page", { path: p, start: row, count: 1 });
      if (this.#current(p, token) && !this.#selectedRow && page.rows[0]) this.#selectedRow = page.rows[0];
    } catch {
      // The selection simply stays empty.
    }
  }

  #clearSelections(): void {
    this.#selectedRow = null;
    this.#multiSelected = [];
    this.#comparison = null;
    this.#selectedStash = null;
    this.#selectedPullRequest = null;
  }

  // ---- readers of the active repository

  async #readStashes(p: string, token: number): Promise<void> {
    try {
      const list = await invoke("stashes", { path: p });
      if (!this.#current(p, token)) return;
      this.#stashes = list;
      // The shown stash follows its entry when a new stash shifts the indexes; a gone one closes.
      const shown = this.#selectedStash;
      if (shown !== null) {
        const now = list.find((s) => s.id === shown.id) ?? null;
        if (now === null || now.index !== shown.index) this.#selectedStash = now;
      }
    } catch {
      if (this.#current(p, token)) this.#stashes = [];
    }
  }

  /** Reads the linked worktrees again (after a worktree action). */
  async reloadWorktrees(): Promise<void> {
    const p = this.activePath;
    if (p === null) return;
    const token = this.#openToken;
    try {
      const list = await invoke("list_worktrees", { path: p });
      if (this.#current(p, token)) this.#worktrees = list;
    } catch {
      if (this.#current(p, token)) this.#worktrees = [];
    }
  }

  /** Reads the submodules again (after a submodule action). */
  async reloadSubmodules(): Promise<void> {
    const p = this.activePath;
    if (p === null) return;
    const token = this.#openToken;
    try {
      const list = await invoke("list_submodules", { path: p });
      if (this.#current(p, token)) this.#submodules = list;
    } catch {
      if (this.#current(p, token)) this.#submodules = [];
    }
  }

  /**
   * The readers that run without being awaited; each stores only for the current opening. The
   * result settles once all of them have stored their answers (the bisect bar moves the sidebar).
   */
  #readSideLists(p: string, token: number): Promise<void> {
    const submodules = invoke("list_submodules", { path: p }).then(
      (list) => this.#current(p, token) && (this.#submodules = list),
      () => this.#current(p, token) && (this.#submodules = []),
    );
    const worktrees = invoke("list_worktrees", { path: p }).then(
      (list) => this.#current(p, token) && (this.#worktrees = list),
      () => this.#current(p, token) && (this.#worktrees = []),
    );
    const identity = this.#readIdentity(p, token);
    // Reads of two refreshes may answer out of order: only the latest one is stored.
    const read = ++this.#bisectRead;
    const latest = () => this.#current(p, token) && read === this.#bisectRead;
    const bisect = invoke("bisect_status", { path: p }).then(
      (s) => latest() && (this.#bisectStatus = s.active ? s : null),
      () => latest() && (this.#bisectStatus = null),
    );
    return Promise.all([submodules, worktrees, identity, bisect]).then(() => {});
  }

  async #readIdentity(p: string, token: number): Promise<void> {
    try {
      const [identity, remotes, mode] = await Promise.all([
        invoke("identity", { path: p }),
        invoke("list_remotes", { path: p }),
        invoke("credential_mode", { path: p }),
      ]);
      if (!this.#current(p, token)) return;
      this.#identity = identity;
      this.#remotes = remotes;
      this.#credMode = mode;
    } catch {
      // One failure drops all three answers.
    }
  }

  /** Identity, remotes and credential mode read again (the identity dialog's change). */
  loadIdentityAndRemotes(): Promise<void> {
    const p = this.activePath;
    return p === null ? Promise.resolve() : this.#readIdentity(p, this.#openToken);
  }

  /**
   * Reads the open pull requests. Loads may overlap (the opening's and the one after a merge):
   * only the latest one stores its answer and ends the loading state, so a slow older answer
   * cannot bring back a pull request merged meanwhile.
   */
  async loadPullRequests(): Promise<void> {
    const p = this.activePath;
    if (p === null) return;
    const token = this.#openToken;
    const load = ++this.#pullRequestsLoad;
    const latest = () => this.#current(p, token) && load === this.#pullRequestsLoad;
    const createdBefore = this.#created.length;
    this.#pullRequestsLoading = true;
    this.#pullRequestsError = null;
    try {
      const list = await invoke("fetch_pull_requests", { path: p });
      if (latest()) {
        const meanwhile = this.#created.slice(createdBefore).filter((c) => c.path === p);
        this.#pullRequests = listAfterRead(list, meanwhile.map((c) => c.pr));
      }
    } catch (error) {
      if (latest()) {
        this.#pullRequestsError = errorText(error);
        this.#pullRequests = [];
      }
    } finally {
      if (latest()) this.#pullRequestsLoading = false;
    }
  }

  // ---- refresh

  /** Reloads what a change may have touched; refreshes never overlap (one more follows 150 ms later). */
  refreshRepository(): Promise<void> {
    if (this.#repo === null) return Promise.resolve();
    return this.#refresher.request();
  }

  async #refresh(): Promise<void> {
    const repo = this.#repo;
    if (repo === null) return;
    const p = repo.path;
    const token = this.#openToken;
    try {
      const info = await invoke("open_repo", { path: p });
      if (!this.#current(p, token)) return;
      // The error of a stopped operation goes once the user has finished or aborted it.
      if (operationEnded(repo, info)) errors.clear();
      this.#repo = info;
      const refs = await invoke("list_refs", { path: p });
      if (!this.#current(p, token)) return;
      this.#refs = refs;
      const stats = await invoke("build_graph", { path: p });
      if (!this.#current(p, token)) return;
      this.#graphStats = stats;
      await this.#readStashes(p, token);
      if (!this.#current(p, token)) return;
      void this.#readSideLists(p, token);
      const signature = graphSignature(this.#scope, stats, refs);
      if (signature !== this.#signature) {
        this.#signature = signature;
        this.#epoch++;
      }
    } catch (error) {
      if (this.#current(p, token)) errors.show(error);
    }
  }

  // ---- selections of the history view (its callbacks decide which to clear)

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
  /** A pull request just created for `path` goes first in the list, in place of one with its
   * number, and is selected as a click on it would; the list is not read again. Once another
   * repository is active it is only dropped. */
  showCreatedPullRequest(path: string, pr: PullRequestInfo): void {
    if (this.activePath !== path) return;
    this.#created.push({ path, pr });
    this.#pullRequests = withCreated(this.#pullRequests, pr);
    this.#selectedRow = null;
    this.#selectedStash = null;
    this.#comparison = null;
    this.#selectedPullRequest = pr;
  }
  /** The scope as shown; the history view sets it before asking the backend and puts it back on failure. */
  setScope(scope: GraphScope): void {
    this.#scope = scope;
  }

  // ---- tabs

  /** Reads a tab's change count again; one read per tab at a time, changes meanwhile fold into one more. */
  updateTabChangeCount(path: string): Promise<void> {
    let reader = this.#countReaders.get(path);
    if (!reader) {
      reader = new SerialReader(
        async () => (await invoke("status", { path })).length,
        (count) => {
          if (this.#openTabs.includes(path)) this.#tabChanges = { ...this.#tabChanges, [path]: count };
        },
        // The old count stays.
        () => {},
      );
      this.#countReaders.set(path, reader);
    }
    return reader.request();
  }

  #forget(paths: readonly string[]): void {
    if (paths.length === 0) return;
    const changes = { ...this.#tabChanges };
    for (const path of paths) {
      delete changes[path];
      this.#countReaders.get(path)?.stop();
      this.#countReaders.delete(path);
      invoke("unwatch_repo", { path }).catch(() => {});
    }
    this.#tabChanges = changes;
  }

  async closeTab(path: string): Promise<void> {
    const wasActive = this.activePath === path;
    if (wasActive) this.saveGraphPosition();
    this.#openTabs = this.#openTabs.filter((t) => t !== path);
    this.#forget([path]);
    if (!wasActive) return;
    if (this.#openTabs.length > 0) await this.openRepository(this.#openTabs[0]);
    else this.goHome();
  }

  async closeOtherTabs(path: string): Promise<void> {
    this.#forget(this.#openTabs.filter((t) => t !== path));
    this.#openTabs = [path];
    if (this.activePath !== path) await this.openRepository(path);
  }

  async closeTabsToRight(path: string): Promise<void> {
    const removed = tabsRightOf(this.#openTabs, path);
    if (removed.length === 0) return;
    const active = this.activePath;
    this.#forget(removed);
    this.#openTabs = this.#openTabs.filter((t) => !removed.includes(t));
    if (active !== null && removed.includes(active)) await this.openRepository(path);
  }

  /** Replaces the tab order (a drag on the tab strip); opens nothing. */
  reorderTabs(order: readonly string[]): void {
    const same = order.length === this.#openTabs.length && order.every((t) => this.#openTabs.includes(t));
    if (same) this.#openTabs = [...order];
  }

  goHome(): void {
    this.#openToken++;
    this.#opening = false;
    void setTitle(PRODUCT).catch(() => {});
    this.#repo = null;
    this.#identity = null;
    this.#remotes = [];
    this.#credMode = "default";
    this.#refs = [];
    this.#graphStats = null;
    this.#selectedRow = null;
    this.#selectedStash = null;
    this.#selectedPullRequest = null;
    this.#submodules = [];
    this.#worktrees = [];
    this.#bisectStatus = null;
    this.#pullRequests = [];
    this.#pullRequestsError = null;
    this.#pullRequestsLoading = false;
    this.#viewMode = "history";
    this.#refresher.cancel();
    errors.clear();
    void this.loadRecentRepos();
  }

  async closeRepository(): Promise<void> {
    const p = this.activePath;
    if (p === null) this.goHome();
    else await this.closeTab(p);
  }

  /** Switches the view and stores it for the active repository. */
  setViewMode(mode: ViewMode): void {
    this.#viewMode = mode;
    if (this.#repo) writeText(VIEW_KEY_PREFIX + this.#repo.path, mode);
  }

  /** Switches the view without storing it (after an action that leaves work in the working tree). */
  showView(mode: ViewMode): void {
    this.#viewMode = mode;
  }

  /** Writes the tab file when the tabs or the active repository changed since the last write. */
  saveTabFile(): void {
    const record = tabFileRecord(this.#openTabs, this.activePath, this.#startupDone);
    if (record === null) return;
    const text = JSON.stringify(record);
    if (text === this.#lastTabFile) return;
    this.#lastTabFile = text;
    invoke("save_open_tabs", { tabs: record }).catch(() => {});
  }

  // ---- recent list

  async loadRecentRepos(): Promise<void> {
    try {
      this.#recent = await invoke("list_recent_repos");
    } catch {
      // The old list stays.
    }
  }

  async togglePinRecent(path: string): Promise<void> {
    await invoke("toggle_pin_recent", { path }).catch(() => {});
    await this.loadRecentRepos();
  }

  async removeRecent(path: string): Promise<void> {
    await invoke("remove_recent_repo", { path }).catch(() => {});
    await this.loadRecentRepos();
  }

  // ---- graph positions

  #graphPositions(): GraphPositions {
    this.#positions ??= parsePositions(readText(GRAPH_POSITIONS_KEY));
    return this.#positions;
  }

  saveGraphPosition(): void {
    const repo = this.#repo;
    if (repo === null || repo.isEmpty || this.#graphStats === null) return;
    this.#positions = rememberPosition(this.#graphPositions(), repo.path, {
      scrollTop: this.graphScrollTop(),
      selectedId: this.#selectedRow?.id ?? null,
    });
    writeText(GRAPH_POSITIONS_KEY, positionsText(this.#positions));
  }
}

export const workspace = new Workspace();
