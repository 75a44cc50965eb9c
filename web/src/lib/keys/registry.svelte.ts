// Everything the user can start without pointing at it: the command palette's commands, the
// window's keys and the native menu's items. Each is one line of its table; a dialog that
// lands later is wired by adding its lines (a palette command, a key, a menu id) here.
//
// The palette list is read through `paletteCommands()` inside a reactive context, so its labels
// and the commands it offers follow the page's state.
import { openIdentityDialog, openReflogExplorer, openRemotesDialog, reflogExplorerShown, toggleReflogExplorer } from "../dialogs/openers";
import { openCreatePullRequest } from "../actions/pullrequest";
import { openSettings } from "../dialogs/settings/open";
import { activityLog } from "../state/activity.svelte";
import { operations } from "../state/operations.svelte";
import { refsActions } from "../actions/refs-actions.svelte";
import { repoActions } from "../actions/repoactions.svelte";
import { settings } from "../state/settings.svelte";
import { repository } from "../state/repository.svelte";
import { selection } from "../state/selection.svelte";
import { tabs } from "../state/tabs.svelte";
import { recentRepos } from "../state/recent.svelte";
import { workspace } from "../state/workspace.svelte";
import { history } from "../views/history/history.svelte";
import { focusFilterBox } from "../views/sidebar/filterkey";
import { DEFAULT_RANGE1, DEFAULT_RANGE2 } from "../views/rangediff/rangediff";
import type { PaletteCommand } from "../views/palette/palette";
import { CommandList, type RefRuns } from "./commandlist";
import { frame } from "./frame.svelte";
import { matchesChord, parseChord, takesText, type Chord } from "./keys";
import { wheelZoomStep, ZOOM_STEP } from "./zoom";

const NAV = "Navigation & Views";
const GIT = "Git Operations";
const REFS = "Branches & References";
const WT = "Worktrees & Patches";
const NAVIGATION = "Navigation";
const REPOS = "Repositories";
const SYS = "Settings & System";

/** Commands of these categories are offered only while a repository is open. */
const NEED_REPO = new Set([NAV, GIT, REFS, WT, NAVIGATION]);

type Line = Omit<PaletteCommand, "run"> & {
  run: () => unknown;
  /** Offered only while a repository is open; by default the category decides. */
  repo?: boolean;
  /** False leaves the command out for now (a bisect command with no bisect running). */
  offered?: boolean;
};

const createBranch = () => refsActions.openBranchDialog({ mode: "create", target: null, targetSummary: null });

/** The palette's commands for the page's state now, in registry order. */
export function paletteCommands(): readonly PaletteCommand[] {
  const repo = repository.repo;
  const s = settings.value;
  const behind = repository.headRef?.behind ?? 0;
  const bisecting = repository.bisectStatus?.active === true;
  const commit = selection.selectedRow;
  const short = commit ? commit.id.slice(0, 8) : "";
  const lines: Line[] = [
    { id: "open-terminal", label: "Open in Terminal", category: NAV, icon: "terminal", run: () => frame.outside("terminal") },
    { id: "open-editor", label: "Open in Editor (VS Code)", category: NAV, icon: "code", run: () => frame.outside("editor") },
    { id: "open-cursor", label: "Open in Cursor", category: NAV, icon: "external-link", run: () => frame.outside("cursor") },
    { id: "open-file-manager", label: "Open in File Explorer", category: NAV, icon: "folder", run: () => frame.outside("fileManager") },
    { id: "view-history", label: "View: History", category: NAV, icon: "clock", run: () => repository.showView("history") },
    { id: "view-changes", label: "View: Changes", category: NAV, icon: "git-compare", run: () => repository.showView("changes") },
    {
      id: "toggle-working-tree-mode",
      label: `Working Tree: ${s?.advancedWorkingTree ? "Switch to Simple Mode" : "Switch to Advanced Mode"}`,
      category: NAV,
      icon: "settings",
      run: () => toggleAdvancedWorkingTree(),
    },
    { id: "scope-all", label: "Graph Scope: Show All Branches", category: NAV, icon: "branch", run: () => history.setGraphScope("all") },
    { id: "scope-current", label: "Graph Scope: Show Current Branch Only (HEAD)", category: NAV, icon: "commit", run: () => history.setGraphScope("current") },
    { id: "scope-local", label: "Graph Scope: Show Local Branches Only", category: NAV, icon: "branch", run: () => history.setGraphScope("local") },
    { id: "help-shortcuts", label: "Help: Keyboard Shortcuts Cheat Sheet", hint: "? / Ctrl+/", category: NAV, icon: "command", run: () => frame.openSheet() },
    { id: "fetch", label: "Fetch", category: GIT, icon: "fetch", run: () => frame.sync("fetch") },
    { id: "pull", label: "Pull (fast-forward only)", category: GIT, icon: "pull", run: () => frame.sync("pull") },
    { id: "pull-rebase", label: "Pull with rebase", category: GIT, icon: "pull", run: () => frame.sync("pull", "rebase") },
    { id: "pull-merge", label: "Pull with merge", category: GIT, icon: "git-merge", run: () => frame.sync("pull", "merge") },
    { id: "push", label: "Push", category: GIT, icon: "push", run: () => frame.sync("push") },
    { id: "branch-new", label: "Create branch at HEAD…", category: REFS, icon: "plus", run: createBranch },
    { id: "tag-new", label: "Create tag at HEAD…", category: REFS, icon: "tag", run: () => refsActions.openTagForm(null) },
    // The selected commit's own actions, as its menu in the graph has them.
    {
      id: "commit-cherry-pick",
      label: `Cherry-pick selected commit (${short}) onto HEAD`,
      category: GIT,
      icon: "git-merge",
      offered: commit !== null,
      run: () => commit && refsActions.runCommitAction("cherry-pick", commit),
    },
    {
      id: "commit-revert",
      label: `Revert selected commit (${short})`,
      category: GIT,
      icon: "undo",
      offered: commit !== null,
      run: () => commit && refsActions.runCommitAction("revert", commit),
    },
    {
      id: "commit-rebase",
      label: `Interactive rebase from selected commit (${short})…`,
      category: GIT,
      icon: "git-merge",
      offered: commit !== null,
      run: () => commit && refsActions.startRebase(commit.id),
    },
    { id: "stage-all", label: "Stage all changes", hint: "Ctrl+Shift+A", category: GIT, icon: "commit", run: () => repoActions.stageAllChanges() },
    { id: "unstage-all", label: "Unstage all changes", hint: "Ctrl+Shift+U", category: GIT, icon: "undo", run: () => repoActions.unstageAllChanges() },
    { id: "stash-all", label: "Stash changes (with options)…", category: GIT, icon: "stash", run: () => repoActions.openStashDialog() },
    {
      id: "create-pull-request",
      label: "Pull Request: Create Pull / Merge Request…",
      category: GIT,
      icon: "git-pull-request",
      run: () => openCreatePullRequest(),
    },
    {
      id: "gitflow-start",
      label: "Git Flow: Start Feature, Release, or Hotfix…",
      category: GIT,
      icon: "git-merge",
      run: () => repoActions.openGitFlowDialog({ initialAction: "start" }),
    },
    {
      id: "gitflow-finish",
      label: "Git Flow: Finish Current Feature / Release / Hotfix…",
      category: GIT,
      icon: "git-merge",
      run: () => repoActions.openGitFlowDialog({ initialAction: "finish" }),
    },
    {
      id: "gitflow-init",
      label: "Git Flow: Configure / Initialize…",
      category: GIT,
      icon: "git-merge",
      run: () => repoActions.openGitFlowDialog({ initialAction: "init" }),
    },
    { id: "git-lfs", label: "Git LFS: Manage Locks, Tracked Patterns, and Cache…", category: GIT, icon: "lock", run: () => repoActions.openLfsDialog() },
    {
      id: "open-reflog",
      label: "Reflog: Open Reflog Explorer (Undo & Disaster Recovery)",
      hint: "Ctrl+Shift+H",
      category: GIT,
      icon: "clock",
      run: () => openReflogExplorer(),
    },
    {
      id: "range-diff",
      label: "Range Diff: Compare commit ranges (before/after rebase)…",
      category: GIT,
      icon: "git-compare",
      run: () => frame.openRangeDiff(DEFAULT_RANGE1, DEFAULT_RANGE2),
    },
    {
      id: "bisect-toggle",
      label: bisecting ? "Git Bisect: Reset / abort session" : "Git Bisect: Start binary search for bug…",
      category: GIT,
      icon: "alert-circle",
      run: () => (repository.bisectStatus?.active === true ? repoActions.resetBisect() : repoActions.runBisectAction("start_bad", { id: "HEAD" })),
    },
    {
      id: "bisect-good",
      label: "Git Bisect: Mark current commit as Good",
      category: GIT,
      icon: "check",
      offered: bisecting,
      run: () => repoActions.runBisectAction("mark_good", { id: "HEAD" }),
    },
    {
      id: "bisect-bad",
      label: "Git Bisect: Mark current commit as Bad",
      category: GIT,
      icon: "close",
      offered: bisecting,
      run: () => repoActions.runBisectAction("mark_bad", { id: "HEAD" }),
    },
    {
      id: "bisect-skip",
      label: "Git Bisect: Skip current commit",
      category: GIT,
      icon: "undo",
      offered: bisecting,
      run: () => repoActions.runBisectAction("skip", { id: "HEAD" }),
    },
    { id: "apply-patch", label: "Apply patch / diff file…", category: WT, icon: "file", run: () => repoActions.applyPatchFile() },
    { id: "export-workdir-patch", label: "Export working tree patch…", category: WT, icon: "file", run: () => repoActions.exportWorkdirPatch() },
    { id: "add-worktree", label: "Add worktree…", category: WT, icon: "worktree", run: () => repoActions.openAddWorktreeDialog() },
    { id: "prune-worktrees", label: "Prune stale worktrees", category: WT, icon: "trash", run: () => repoActions.pruneWorktrees() },
    { id: "incoming-commits", label: `View incoming commits (${behind})…`, category: GIT, icon: "pull", offered: behind > 0, run: () => frame.openIncoming() },
    {
      id: "view-working-tree",
      label: "Switch to Working Tree View (Staging & Local Changes)",
      hint: "Ctrl+1",
      category: NAVIGATION,
      icon: "file",
      run: () => repository.setViewMode("changes"),
    },
    {
      id: "view-standard",
      label: "Switch to Standard View (Commit Graph & History)",
      hint: "Ctrl+2",
      category: NAVIGATION,
      icon: "commit",
      run: () => repository.setViewMode("history"),
    },
    { id: "remotes", label: "Manage remotes…", category: GIT, icon: "remote", run: () => openRemotesDialog() },
    { id: "submodule-add", label: "Add submodule…", category: WT, icon: "submodule", run: () => repoActions.openAddSubmodule() },
    { id: "submodule-update", label: "Update all submodules", category: WT, icon: "refresh", run: () => repoActions.updateSubmodules(null) },
    { id: "identity", label: "Identity & accounts…", category: SYS, icon: "user", repo: true, run: () => openIdentityDialog() },
    { id: "close-repo", label: "Close repository", category: REPOS, icon: "close", repo: true, run: () => workspace.closeRepository() },
    { id: "open-browse", label: "Open repository…", hint: "Ctrl+O", category: REPOS, icon: "folder", run: () => repository.openRepositoryDialog() },
    { id: "clone", label: "Clone repository…", category: REPOS, icon: "copy", run: () => frame.openClone() },
    {
      id: "toggle-autofetch",
      label: `Background auto-fetch: ${settings.autoFetch ? "Enabled (click to disable)" : "Disabled (click to enable)"}`,
      category: SYS,
      icon: "refresh",
      run: () => toggleAutoFetch(),
    },
    { id: "toggle-logs", label: "Toggle Activity & Git Logs", hint: "Ctrl+`", category: SYS, icon: "panel-bottom", run: () => activityLog.toggleDrawer() },
    { id: "clear-logs", label: "Clear Activity Logs", category: SYS, icon: "trash", run: () => activityLog.clearLogs() },
    { id: "settings", label: "Settings…", category: SYS, icon: "settings", run: () => openSettings("general") },
    { id: "accounts", label: "Accounts & identities…", category: SYS, icon: "user", run: () => openSettings("accounts") },
  ];
  const recent: Line[] = [];
  for (const r of recentRepos.list) {
    if (r.path !== repository.activePath)
      recent.push({
        id: `open-${r.path}`,
        label: `Open repository: ${r.name}`,
        hint: r.path,
        category: REPOS,
        icon: "folder",
        run: () => repository.openRepository(r.path),
      });
  }
  const offered = (list: Line[]) =>
    list
      .filter((l) => (l.offered ?? true) && (repo !== null || !(l.repo ?? NEED_REPO.has(l.category))))
      .map(({ id, label, category, icon, hint, run }) => ({ id, label, category, icon, hint, run: () => void run() }));
  return commandList.list(offered(lines), repo !== null ? repository.refs : null, offered(recent), REF_RUNS);
}

// Kept between openings: the same list, and what the palette derived from it, while nothing it
// shows has changed. So every action reads the state it needs when it runs, not when it is listed.
const commandList = new CommandList();
const REF_RUNS: RefRuns = {
  checkout: (name) => operations.runOperation("checkout_branch", { name }),
  jump: (id) => history.jumpToCommit(id),
};

function toggleAdvancedWorkingTree() {
  const s = settings.value;
  return s && settings.save({ ...s, advancedWorkingTree: !s.advancedWorkingTree });
}

function toggleAutoFetch() {
  const s = settings.value;
  return s && settings.save({ ...s, autoFetch: !settings.autoFetch });
}

// ---- the window's keys

interface Binding {
  chords: Chord[];
  run: () => unknown;
  /** Modifiers are not looked at (F5). */
  anyModifiers?: boolean;
  /** The key is left to the focused element when this says so ("?" typed into a field). */
  skip?: (target: EventTarget | null) => boolean;
  /** The key opens a modal: refused while another one is shown. Tells whether its own is open (it then closes it). */
  modal?: () => boolean;
}

/** Whether the page shows a modal dialog: each carries the role "dialog", aria-modal or the class "overlay". */
function modalShown(): boolean {
  return document.querySelector('[role="dialog"], [aria-modal="true"], .overlay') !== null;
}

/** A modal opened over another would stack them: only the one shown may be toggled closed. */
const blockedByModal = (b: Pick<Binding, "modal">) => b.modal !== undefined && !b.modal() && modalShown();

const bind = (keys: string[], run: () => unknown, options: Omit<Binding, "chords" | "run"> = {}): Binding => ({
  chords: keys.map((k) => {
    const chord = parseChord(k);
    if (chord === null) throw new Error(`not a key: ${k}`);
    return chord;
  }),
  run,
  ...options,
});

/** Cycles the tabs from the active one (the first or last when none is active). */
function cycleTab(step: 1 | -1): void {
  const open = tabs.openTabs;
  if (open.length === 0) return;
  const at = repository.activePath === null ? -1 : open.indexOf(repository.activePath);
  const next = open[(at + step + open.length) % open.length];
  if (next !== repository.activePath) void repository.openRepository(next);
}

// In this order; one key press may run several. A key that matches has the web view's own
// default suppressed, also where its action finds nothing to do.
const KEYS: Binding[] = [
  bind(["Ctrl+Backquote"], () => activityLog.toggleDrawer()),
  bind(["Ctrl+K"], () => frame.togglePalette(), { modal: () => frame.paletteOpen }),
  bind(["Ctrl+/"], () => frame.toggleSheet(), { modal: () => frame.sheetOpen }),
  bind(["?"], () => frame.toggleSheet(), { skip: (t) => takesText(t, false), modal: () => frame.sheetOpen }),
  bind(["Ctrl+Shift+H"], () => repository.repo !== null && toggleReflogExplorer(), { modal: reflogExplorerShown }),
  bind(["Ctrl+1"], () => repository.setViewMode("changes")),
  bind(["Ctrl+2"], () => repository.setViewMode("history")),
  bind(["Ctrl+O"], () => repository.openRepositoryDialog()),
  bind(["Ctrl+F"], () => repository.viewMode === "history" && history.focusSearch()),
  bind(["Ctrl+Shift+F"], () => focusFilterBox()),
  bind(["F5"], () => repository.reloadByUser(), { anyModifiers: true }),
  bind(["Control+Tab"], () => cycleTab(1)),
  bind(["Control+Shift+Tab"], () => cycleTab(-1)),
  bind(["Ctrl+W"], () => repository.activePath !== null && workspace.closeTab(repository.activePath)),
  bind(["Ctrl+Plus", "Ctrl+="], () => frame.zoomBy(ZOOM_STEP)),
  bind(["Ctrl+-"], () => frame.zoomBy(-ZOOM_STEP)),
  bind(["Ctrl+0"], () => frame.setZoom(1)),
];

/** The window's key-down: runs every binding the key matches. */
export function onWindowKey(e: KeyboardEvent): void {
  if (e.isComposing) return;
  let matched = false;
  for (const b of KEYS) {
    const hit = b.anyModifiers ? b.chords.some((c) => c.key === e.key) : b.chords.some((c) => matchesChord(c, e));
    if (!hit || b.skip?.(e.target)) continue;
    matched = true;
    if (!blockedByModal(b)) void b.run();
  }
  if (matched) e.preventDefault();
}

/** The mouse wheel with Ctrl or Meta zooms the page instead of scrolling it. */
export function onWindowWheel(e: WheelEvent): void {
  if (!e.ctrlKey && !e.metaKey) return;
  e.preventDefault();
  const step = wheelZoomStep(e.deltaY);
  if (step !== 0) frame.zoomBy(step);
}

// ---- the native menu

const whenRepo = (run: () => unknown) => () => repository.repo !== null && run();

const MENU: Record<string, () => unknown> = {
  open: () => repository.openRepositoryDialog(),
  clone: () => frame.openClone(),
  fetch: () => frame.sync("fetch"),
  pull: () => frame.sync("pull"),
  push: () => frame.sync("push"),
  stash: whenRepo(() => repoActions.openStashDialog()),
  "branch-new": whenRepo(createBranch),
  "tag-new": whenRepo(() => refsActions.openTagForm(null)),
  remotes: whenRepo(() => openRemotesDialog()),
  identity: whenRepo(() => openIdentityDialog()),
  lfs: whenRepo(() => repoActions.openLfsDialog()),
  settings: () => openSettings("general"),
  accounts: () => openSettings("accounts"),
  "close-repo": () => workspace.closeRepository(),
  "view-working-tree": () => repository.setViewMode("changes"),
  "view-standard": () => repository.setViewMode("history"),
  palette: () => frame.togglePalette(),
  "zoom-in": () => frame.zoomBy(ZOOM_STEP),
  "zoom-out": () => frame.zoomBy(-ZOOM_STEP),
  "zoom-reset": () => frame.setZoom(1),
  shortcuts: () => frame.openSheet(),
  about: () => frame.openAbout(),
  // Not in the native menu: sent by tests and by a shell that offers it.
  "apply-patch": () => repoActions.applyPatchFile(),
};

/** The menu items that open a modal of their own; the palette toggles its own. */
const MENU_MODALS: Record<string, () => boolean> = Object.fromEntries(
  ["open", "clone", "stash", "branch-new", "tag-new", "remotes", "identity", "lfs", "settings", "accounts", "shortcuts", "about", "apply-patch"].map((id) => [
    id,
    () => false,
  ]),
);
MENU_MODALS.palette = () => frame.paletteOpen;

/** A "menu" event: the item's action; an id the page does not know is ignored, and one that would open a modal over another is refused. */
export function onMenu(id: string): void {
  if (!Object.hasOwn(MENU, id)) return;
  if (blockedByModal({ modal: MENU_MODALS[id] })) return;
  void MENU[id]();
}
