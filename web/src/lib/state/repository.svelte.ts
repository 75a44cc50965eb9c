// The active repository and everything loaded of it. Answers that arrive without being awaited
// are stored only while their opening is still the current one: every opening takes a new token,
// so an opening started later always wins, and a refresh checks its repository is still active
// before each assignment.
import { errorText, invoke } from "../ipc/ipc";
import { openDialog, setTitle } from "../ipc/shell";
import type {
  BisectStatus,
  CredentialMode,
  GraphScope,
  GraphStats,
  IdentityInfo,
  PullRequestInfo,
  RefInfo,
  RemoteInfo,
  RepoInfo,
  StashInfo,
  StatusEntry,
  SubmoduleInfo,
  WorktreeInfo,
} from "../ipc/types";
import { errors } from "./errors.svelte";
import { GRAPH_PAGE_ROWS, firstPageOnceBuilt, provisionalStats, takeFirstPage, type FirstPage } from "./firstpage";
import { errorOutlivesReload, headRefOf, operationEnded, stopsOnConflict } from "./operations";
import { pullRequests } from "./pullrequests.svelte";
import { recentRepos } from "./recent.svelte";
import { kept, keptList } from "./keep";
import { refsByCommit } from "./refs";
import { graphSignature, RefreshCoalescer } from "./refresh";
import { selection } from "./selection.svelte";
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
import { lastComponent } from "./paths";
import { tabs } from "./tabs.svelte";

export const PRODUCT = "Tessork";

const NO_REFS: ReadonlyMap<string, readonly RefInfo[]> = new Map();
const refKey = (r: RefInfo) => r.name;

/** Resolves in a later task: the work before and after it is no one long task. */
const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

class Repository {
  #repo = $state.raw<RepoInfo | null>(null);
  #unavailable = $state.raw<{ path: string; error: string } | null>(null);
  #opening = $state(false);
  #sidebarRead = $state(false);
  #sidebarDue = $state(false);
  #openToken = 0;
  #refs = $state.raw<readonly RefInfo[]>([]);
  #refsByCommit = $state.raw<ReadonlyMap<string, readonly RefInfo[]>>(NO_REFS);
  #graphStats = $state.raw<GraphStats | null>(null);
  #firstPage: FirstPage | null = null;
  #scope = $state<GraphScope>("all");
  #initialScrollTop = $state(0);
  #stashes = $state.raw<readonly StashInfo[]>([]);
  #submodules = $state.raw<readonly SubmoduleInfo[]>([]);
  #worktrees = $state.raw<readonly WorktreeInfo[]>([]);
  #identity = $state.raw<IdentityInfo | null>(null);
  #remotes = $state.raw<readonly RemoteInfo[]>([]);
  #credMode = $state<CredentialMode>("default");
  #bisectStatus = $state.raw<BisectStatus | null>(null);
  #bisectRead = 0;
  #viewMode = $state<ViewMode>("history");
  // graph
  #epoch = $state(0);
  #signature = "";
  #positions: GraphPositions | null = null;
  #refresher = new RefreshCoalescer(() => this.#refresh());
  /** The commit graph view's scroll offset, once that view exists. */
  graphScrollTop: () => number = () => 0;

  get repo() {
    return this.#repo;
  }
  get activePath(): string | null {
    return this.#repo?.path ?? null;
  }
  /** The open tab whose repository could not be opened (its folder gone, most often), with why. */
  get unavailable(): { path: string; error: string } | null {
    return this.#unavailable;
  }
  get opening() {
    return this.#opening;
  }
  /** Whether every list of the sidebar holds the opened repository's answer (or its failure). */
  get sidebarRead() {
    return this.#sidebarRead;
  }
  /**
   * Whether the sidebar is to be drawn. Its first drawing costs more than the graph's first rows
   * (over 100 ms of a cold page at launch): the first repository opened draws it once its rows
   * have been read, which the references are read after; from then on it stays.
   */
  get sidebarDue() {
    return this.#sidebarDue;
  }
  get refs() {
    return this.#refs;
  }
  /** The references grouped by the commit they lead to, each group in the list's order. */
  get refsByCommit() {
    return this.#refsByCommit;
  }
  get headRef(): RefInfo | null {
    return headRefOf(this.#refs);
  }
  /** The short names of the local branches, in the order of the reference list. */
  get localBranchNames(): string[] {
    return this.#refs.filter((r) => r.kind === "localBranch").map((r) => r.shortName);
  }
  get graphStats() {
    return this.#graphStats;
  }
  /** The first page read for the graph the view of `path` opens on, once (null: none read for it). */
  takeFirstPage(path: string): FirstPage | null {
    const held = takeFirstPage(this.#firstPage, path, this.#graphStats);
    this.#firstPage = null;
    return held;
  }
  get scope() {
    return this.#scope;
  }
  get initialScrollTop() {
    return this.#initialScrollTop;
  }
  get stashes() {
    return this.#stashes;
  }
  get submodules() {
    return this.#submodules;
  }
  get worktrees() {
    return this.#worktrees;
  }
  get identity() {
    return this.#identity;
  }
  get remotes() {
    return this.#remotes;
  }
  get credMode() {
    return this.#credMode;
  }
  get bisectStatus() {
    return this.#bisectStatus;
  }
  get viewMode() {
    return this.#viewMode;
  }
  get epoch() {
    return this.#epoch;
  }
  get refreshRunning() {
    return this.#refresher.running;
  }

  #setRefs(refs: readonly RefInfo[]): void {
    this.#refs = refs;
    this.#refsByCommit = refs.length === 0 ? NO_REFS : refsByCommit(refs);
  }

  /** Whether an answer for `path` taken under `token` may still be stored. */
  #current(path: string, token: number): boolean {
    return this.#openToken === token && this.#repo?.path === path;
  }

  // ---- opening and switching

  /** Opens `path` as the active repository; `atLaunch` for the saved tab the window starts on. */
  async openRepository(path: string, { atLaunch = false }: { atLaunch?: boolean } = {}): Promise<void> {
    this.saveGraphPosition();
    const token = ++this.#openToken;
    errors.clear();
    this.#unavailable = null;
    this.#repo = null;
    this.#setRefs([]);
    this.#graphStats = null;
    this.#firstPage = null;
    // Another repository's bisect must not show (and be acted on) under this one.
    this.#bisectStatus = null;
    pullRequests.clear();
    selection.clear();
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
      // The graph is what the user waits for: its build does not wait for the scope or the
      // references (the backend keeps the scope itself). With a commit-graph file the backend
      // has the top rows before the rest is laid out. At launch the backend has laid out the
      // saved tab's graph before the page asks: its rows are asked for ahead of the build, which
      // starts from that graph and offers none. Elsewhere rows kept from an older build would
      // show for a moment, so the build goes first and drops them.
      const wantsEarly = !repo.isEmpty && this.#initialScrollTop === 0;
      const askEarly = () => (wantsEarly ? invoke("graph_first_page", { path: p }).catch(() => null) : null);
      const launchEarly = atLaunch ? askEarly() : null;
      const built = repo.isEmpty ? null : invoke("build_graph", { path: p });
      built?.catch(() => {});
      const early = atLaunch ? launchEarly : askEarly();
      const scoped = invoke("get_graph_scope", { path: p }).catch((): GraphScope => "all");
      // At the top, the first rows are read as soon as the build answers and the references after
      // them: asked together, the references could take the repository first and hold the rows.
      const primed = built !== null && this.#initialScrollTop === 0;
      const listRefs = () => {
        const asked = invoke("list_refs", { path: p });
        asked.catch(() => {});
        return asked;
      };
      let listed = primed ? null : listRefs();
      const scope = await scoped;
      if (!this.#current(p, token)) return;
      this.#scope = scope;
      // The rows show as soon as the graph is there; the sidebar fills in after them.
      let stats: GraphStats | null = null;
      if (built !== null) {
        // The early rows show at once, under figures of their own until the build answers.
        let shownEarly: GraphStats | null = null;
        if (early !== null) {
          const first = await Promise.race([
            early,
            built.then(
              () => null,
              () => null,
            ),
          ]);
          if (!this.#current(p, token)) return;
          if (first !== null) {
            const provisional = provisionalStats(first);
            this.#firstPage = { path: p, start: 0, stats: provisional, page: Promise.resolve(first) };
            this.#graphStats = provisional;
            shownEarly = provisional;
          }
        }
        try {
          stats = await built;
        } catch (error) {
          // A build that failed has no rows to show, early or not.
          if (shownEarly !== null && this.#current(p, token)) {
            this.#graphStats = null;
            this.#firstPage = null;
          }
          throw error;
        }
        if (!this.#current(p, token)) return;
        if (shownEarly !== null) {
          // A view already showing the early rows reads the finished graph's pages itself, the
          // rows on screen staying until they come; one not there yet (its views still loading)
          // finds the finished graph's first page in flight when it mounts.
          const held = firstPageOnceBuilt(this.#firstPage, shownEarly, stats, () => {
            const page = invoke("graph_page", { path: p, start: 0, count: GRAPH_PAGE_ROWS });
            page.catch(() => {});
            return page;
          });
          this.#firstPage = held;
          this.#graphStats = stats;
          // As below: the references are asked for after those rows, not beside them.
          if (held?.stats === stats) {
            await held.page.catch(() => {});
            if (!this.#current(p, token)) return;
          }
        } else if (primed) {
          const page = invoke("graph_page", { path: p, start: 0, count: GRAPH_PAGE_ROWS });
          this.#firstPage = { path: p, start: 0, stats, page };
          this.#graphStats = stats;
          await page.catch(() => {});
          if (!this.#current(p, token)) return;
        } else {
          this.#graphStats = stats;
        }
        if (stored?.selectedId) void this.#restoreSelection(p, token, stored.selectedId);
      }
      listed ??= listRefs();
      const refs = await listed;
      if (!this.#current(p, token)) return;
      // With thousands of references, reading the answer, the graph's signature, the sidebar's
      // lists and the graph's badges are each a task of their own: in one they held the page
      // for over 100 ms.
      await nextTask();
      if (!this.#current(p, token)) return;
      if (stats !== null) this.#signature = graphSignature(this.#scope, stats, refs);
      await nextTask();
      if (!this.#current(p, token)) return;
      this.#refs = refs;
      this.#sidebarDue = true;
      await nextTask();
      if (!this.#current(p, token)) return;
      this.#refsByCommit = refsByCommit(refs);
      await this.#readStashes(p, token);
      if (!this.#current(p, token)) return;
      sideReads = this.#readSideLists(p, token);
      void this.loadPullRequests();
      void setTitle(`${lastComponent(p)} — ${PRODUCT}`).catch(() => {});
      this.#viewMode = parseViewMode(readText(VIEW_KEY_PREFIX + p));
      tabs.add(p);
      await invoke("watch_repo", { path: p });
      if (!this.#current(p, token)) return;
      void tabs.updateTabChangeCount(p);
    } catch (error) {
      if (this.#openToken === token) {
        // A tab stays what the user chose: it shows why it cannot open rather than the welcome screen.
        if (this.#repo === null && tabs.openTabs.includes(path)) this.#unavailable = { path, error: errorText(error) };
        else errors.show(error);
      }
    } finally {
      // A later opening owns the flags and the lists from here.
      if (this.#openToken === token) this.#opening = false;
      this.#sidebarDue = true;
      // The lists come in one by one, each moving the sections below it: the sidebar says it is
      // busy until the last of them is there, and a failed opening reads nothing more.
      const settled = () => this.#openToken === token && (this.#sidebarRead = true);
      if (sideReads === null) settled();
      else void sideReads.then(settled);
      void recentRepos.load();
    }
  }

  async openRepositoryDialog(): Promise<void> {
    let picked: string | string[] | null;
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
      if (row === null || !this.#current(p, token) || selection.selectedRow) return;
      const page = await invoke("graph_page", { path: p, start: row, count: 1 });
      if (this.#current(p, token) && !selection.selectedRow && page.rows[0]) selection.selectRow(page.rows[0]);
    } catch {
      // The selection simply stays empty.
    }
  }

  /** Shows no repository: the welcome screen. */
  goHome(): void {
    this.#openToken++;
    this.#unavailable = null;
    this.#opening = false;
    void setTitle(PRODUCT).catch(() => {});
    this.#repo = null;
    this.#identity = null;
    this.#remotes = [];
    this.#credMode = "default";
    this.#setRefs([]);
    this.#graphStats = null;
    selection.selectRow(null);
    selection.selectStash(null);
    selection.selectPullRequest(null);
    this.#submodules = [];
    this.#worktrees = [];
    this.#bisectStatus = null;
    pullRequests.clear();
    this.#viewMode = "history";
    this.#refresher.cancel();
    errors.clear();
    void recentRepos.load();
  }

  // ---- readers of the active repository

  async #readStashes(p: string, token: number): Promise<void> {
    try {
      const list = await invoke("stashes", { path: p });
      if (!this.#current(p, token)) return;
      this.#stashes = kept(this.#stashes, list);
      selection.followStashes(list);
    } catch {
      if (this.#current(p, token)) this.#stashes = kept(this.#stashes, []);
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
      (list) => this.#current(p, token) && (this.#submodules = kept(this.#submodules, list)),
      () => this.#current(p, token) && (this.#submodules = kept(this.#submodules, [])),
    );
    const worktrees = invoke("list_worktrees", { path: p }).then(
      (list) => this.#current(p, token) && (this.#worktrees = kept(this.#worktrees, list)),
      () => this.#current(p, token) && (this.#worktrees = kept(this.#worktrees, [])),
    );
    const identity = this.#readIdentity(p, token);
    // Reads of two refreshes may answer out of order: only the latest one is stored.
    const read = ++this.#bisectRead;
    const latest = () => this.#current(p, token) && read === this.#bisectRead;
    const bisect = invoke("bisect_status", { path: p }).then(
      (s) => latest() && (this.#bisectStatus = s.active ? kept(this.#bisectStatus, s) : null),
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
      this.#identity = kept(this.#identity, identity);
      this.#remotes = kept(this.#remotes, remotes);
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

  /** Reads the open pull requests of the active repository, stored while it stays the active one. */
  loadPullRequests(): Promise<void> {
    const p = this.activePath;
    if (p === null) return Promise.resolve();
    const token = this.#openToken;
    return pullRequests.load(p, () => this.#current(p, token));
  }

  /** A pull request just created for `path` shows in the list and is selected; once another
   * repository is active it is only dropped. */
  showCreatedPullRequest(path: string, pr: PullRequestInfo): void {
    if (this.activePath === path) pullRequests.showCreated(path, pr);
  }

  // ---- refresh

  /** Reloads what a change may have touched; refreshes never overlap (one more follows 150 ms later). */
  refreshRepository(): Promise<void> {
    if (this.#repo === null) return Promise.resolve();
    return this.#refresher.request();
  }

  #userReloads = new Set<(path: string) => void>();

  /** `heard` is told of each reload the user asks for (views that read lists of their own); returns the stop. */
  onUserReload(heard: (path: string) => void): () => void {
    this.#userReloads.add(heard);
    return () => this.#userReloads.delete(heard);
  }

  /**
   * A status of `path` was read, begun under the error mark `mark`: once it finds no file
   * conflicted, the error of a stop on a conflict shown before it is past. The banner of the
   * merge (or rebase, cherry-pick, revert) stays while the operation is in progress.
   */
  statusRead(path: string, mark: number, entries: readonly StatusEntry[]): void {
    if (path === this.activePath && !entries.some((e) => e.isConflicted)) errors.endConflictStop(mark);
  }

  /**
   * A reload the user asked for (F5, Refresh): once it has read the repository again without a
   * failure of its own, the error shown before it goes unless it is still true.
   */
  async reloadByUser(): Promise<void> {
    const p = this.activePath;
    const shown = errors.text;
    if (p !== null) for (const heard of this.#userReloads) heard(p);
    await this.refreshRepository();
    if (p === null || shown === "" || this.activePath !== p || errors.text !== shown) return;
    if (stopsOnConflict(shown)) {
      const conflicted = await invoke("status", { path: p }).then(
        (entries) => entries.filter((e) => e.isConflicted).length,
        () => 0,
      );
      if (errorOutlivesReload(shown, conflicted)) return;
    }
    if (this.activePath === p && errors.text === shown) errors.clear();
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
      this.#repo = kept(repo, info);
      const refs = await invoke("list_refs", { path: p });
      if (!this.#current(p, token)) return;
      // Most refreshes find the references as they were, or a few of them moved: the shown
      // objects stay for what did not change, and the lists drawn from them are made again only
      // when something did, each in a task of its own (as at the opening).
      await nextTask();
      if (!this.#current(p, token)) return;
      const nextRefs = keptList(this.#refs, refs, refKey);
      if (nextRefs !== this.#refs) {
        this.#refs = nextRefs;
        await nextTask();
        if (!this.#current(p, token)) return;
        this.#refsByCommit = refsByCommit(nextRefs);
      }
      const stats = await invoke("build_graph", { path: p });
      if (!this.#current(p, token)) return;
      this.#graphStats = kept(this.#graphStats, stats);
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

  /**
   * After a background fetch: the repository is read again only when the fetch moved a
   * reference (or its counts against its upstream); a fetch that brought nothing reads nothing more.
   */
  async refreshIfRefsMoved(): Promise<void> {
    const p = this.activePath;
    if (p === null) return;
    const token = this.#openToken;
    try {
      const refs = await invoke("list_refs", { path: p });
      if (!this.#current(p, token) || keptList(this.#refs, refs, refKey) === this.#refs) return;
    } catch {
      // The refresh says what failed.
    }
    if (this.#current(p, token)) await this.refreshRepository();
  }

  // ---- the view and the graph's scope

  /** The scope as shown; the history view sets it before asking the backend and puts it back on failure. */
  setScope(scope: GraphScope): void {
    this.#scope = scope;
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
      selectedId: selection.selectedRow?.id ?? null,
    });
    writeText(GRAPH_POSITIONS_KEY, positionsText(this.#positions));
  }
}

export const repository = new Repository();
// A tab's change count is read from its status, the active tab's too.
tabs.onStatusRead((path, mark, entries) => repository.statusRead(path, mark, entries));
