// Every backend command by name, with its arguments object and its answer, so that a call is
// typed by the command's name alone. `CommandMap` holds exactly the commands the backend's
// table has (commands.test.ts reads the table to check).
import type {
  AccountProfile,
  BisectDecision,
  BisectStatus,
  BisectStepResult,
  BlameLine,
  CodeSearchResult,
  CommitDetails,
  CommitInfo,
  ConflictChoice,
  ConflictSegment,
  CreatePullRequestArgs,
  CredentialMode,
  DiffFile,
  FileDiff,
  GitFlowConfig,
  GitFlowKind,
  GraphPage,
  GraphRow,
  GraphScope,
  GraphStats,
  IdentityInfo,
  LfsLock,
  LfsTrackRule,
  OpenTabs,
  PullMode,
  PullRequestDetails,
  PullRequestInfo,
  RecentRepo,
  ReflogEntry,
  RefInfo,
  RemoteConnectionTest,
  RemoteInfo,
  RepoInfo,
  ResetMode,
  ShownHead,
  Settings,
  SignatureInfo,
  StashInfo,
  StatusEntry,
  SubmoduleInfo,
  WorktreeInfo,
} from "./types";

/** The repository every repository command works on. */
type P = { path: string };
/** An optional argument may be absent or null. */
type Opt<T> = T | null | undefined;
type None = Record<string, never>;
/** How a text diff is read: white space ignored or not, and its lines of context (git's 3 when
 *  not given). A hunk action names a hunk of the diff read with the same context. */
type DiffShape = { ignoreWhitespace?: Opt<boolean>; contextLines?: Opt<number> };
type HunkArgs = P & { file: string; hunk: number; lines?: Opt<number[]>; contextLines?: Opt<number> };
/** Two commit ranges compared pair by pair. */
export type RangeDiffResult = {
  range1: string;
  range2: string;
  entries: {
    status: "equal" | "modified" | "deleted" | "added";
    oldNum: number | null;
    oldId: string | null;
    oldShortId: string | null;
    newNum: number | null;
    newId: string | null;
    newShortId: string | null;
    summary: string;
    diffLines: string[];
  }[];
};
/** One step of an interactive-rebase plan, oldest commit first. */
export type RebaseStep = {
  action: "pick" | "reword" | "edit" | "squash" | "fixup" | "drop";
  id: string;
  message?: Opt<string>;
};

export interface CommandMap {
  // repositories and watching
  open_repo: { args: P; result: RepoInfo };
  watch_repo: { args: P; result: null };
  unwatch_repo: { args: P; result: null };
  clone_repo: { args: { url: string; dest: string }; result: string };
  // persisted records
  list_recent_repos: { args: None; result: RecentRepo[] };
  remove_recent_repo: { args: P; result: null };
  toggle_pin_recent: { args: P; result: null };
  get_settings: { args: None; result: Settings };
  save_settings: { args: { settings: Settings }; result: null };
  get_open_tabs: { args: None; result: OpenTabs };
  save_open_tabs: { args: { tabs: OpenTabs }; result: null };
  // graph and search
  build_graph: { args: P; result: GraphStats };
  set_graph_scope: { args: P & { scope: GraphScope }; result: GraphStats };
  get_graph_scope: { args: P; result: GraphScope };
  graph_first_page: { args: P; result: GraphPage | null };
  graph_page: { args: P & { start: number; count: number }; result: GraphPage };
  graph_row_of: { args: P & { id: string }; result: number | null };
  search_commits: { args: P & { query: string; limit: number }; result: GraphRow[] };
  /** Stops the repository's running commit search (a newer search stops it as well). */
  cancel_search: { args: P; result: null };
  search_code: { args: P & { mode?: Opt<string>; query: string; limit: number }; result: CodeSearchResult };
  code_search_files: { args: P & { commitId: string; query: string }; result: string[] };
  // commits
  commit_details: { args: P & { id: string }; result: CommitDetails };
  commit_signature: { args: P & { id: string }; result: SignatureInfo };
  commit_files: { args: P & { id: string }; result: DiffFile[] };
  create_commit: { args: P & { message: string; amend: boolean; head?: string | null }; result: string };
  is_merged_into_head: { args: P & { id: string }; result: boolean };
  // history
  recent_commits: { args: P & { limit: number }; result: CommitInfo[] };
  reflog: { args: P & { reference?: Opt<string>; limit?: Opt<number> }; result: ReflogEntry[] };
  file_history: { args: P & { file: string; limit: number }; result: CommitInfo[] };
  blame_file: { args: P & { file: string }; result: BlameLine[] };
  /// The same blame as its lines are found: "blame-progress" events carry them, the answer the
  /// number of lines blamed (null when a newer blame or a cancel stopped it).
  blame_file_stream: { args: P & { file: string; ticket: number }; result: number | null };
  cancel_blame: { args: P; result: null };
  /// The same history as its rows are read: "history-progress" events carry them, the answer
  /// the whole listing (null when a newer history or a cancel stopped it).
  file_history_stream: { args: P & { file: string; limit: number; ticket: number }; result: CommitInfo[] | null };
  cancel_file_history: { args: P; result: null };
  // diffs
  file_diff: { args: P & DiffShape & { id: string; file: string }; result: FileDiff };
  compare_commits_files: { args: P & { from: string; to: string }; result: DiffFile[] };
  merge_base: { args: P & { from: string; to: string }; result: string };
  compare_commits_file_diff: {
    args: P & DiffShape & { from: string; to: string; file: string };
    result: FileDiff;
  };
  workdir_file_diff: {
    args: P & DiffShape & { file: string; staged: boolean };
    result: FileDiff;
  };
  get_file_blob_base64: { args: P & { commitId?: Opt<string>; filePath: string }; result: string | null };
  // files
  read_workdir_file: { args: P & { file: string }; result: string };
  write_workdir_file: { args: P & { file: string; content: string }; result: null };
  read_file_text: { args: P; result: string };
  write_file_text: { args: P & { content: string }; result: null };
  // working tree
  status: { args: P; result: StatusEntry[] };
  stage_file: { args: P & { file: string }; result: null };
  unstage_file: { args: P & { file: string }; result: null };
  stage_files: { args: P & { files: string[] }; result: null };
  unstage_files: { args: P & { files: string[] }; result: null };
  stage_all: { args: P; result: null };
  unstage_all: { args: P; result: null };
  discard_file: { args: P & { file: string }; result: null };
  stage_hunk: { args: HunkArgs; result: null };
  unstage_hunk: { args: HunkArgs; result: null };
  discard_hunk: { args: HunkArgs; result: null };
  discard_all: { args: P; result: null };
  add_to_gitignore: { args: P & { pattern: string }; result: null };
  remove_stale_lock: { args: P; result: string };
  // conflicts
  conflict_segments: { args: P & { file: string }; result: ConflictSegment[] };
  resolve_conflict: { args: P & { file: string; block: number; choice: ConflictChoice }; result: null };
  resolve_conflict_custom: { args: P & { file: string; block: number; text: string }; result: null };
  // references
  list_refs: { args: P; result: RefInfo[] };
  create_branch: { args: P & { name: string; target?: Opt<string> }; result: null };
  checkout_branch: { args: P & { name: string }; result: null };
  checkout_remote_branch: { args: P & { name: string }; result: null };
  checkout_commit: { args: P & { id: string }; result: null };
  reset_to_commit: { args: P & { id: string; mode: ResetMode; head?: Opt<ShownHead> }; result: null };
  delete_branch: { args: P & { name: string; force?: Opt<boolean> }; result: null };
  rename_branch: { args: P & { name: string; newName: string }; result: null };
  fast_forward_branch: { args: P & { branchName: string; target?: Opt<string> }; result: null };
  merge_branch: { args: P & { name: string }; result: string };
  create_tag: { args: P & { name: string; target?: Opt<string>; message?: Opt<string> }; result: null };
  delete_tag: { args: P & { name: string }; result: null };
  // stashes
  stashes: { args: P; result: StashInfo[] };
  stash_save: {
    args: P & { message?: Opt<string>; includeUntracked?: Opt<boolean>; keepIndex?: Opt<boolean>; paths?: Opt<string[]> };
    result: string | null;
  };
  stash_files: { args: P & { index: number }; result: DiffFile[] };
  stash_file_diff: { args: P & DiffShape & { index: number; file: string }; result: FileDiff };
  stash_apply: { args: P & { index: number; id?: Opt<string> }; result: null };
  stash_pop: { args: P & { index: number; id?: Opt<string> }; result: null };
  stash_drop: { args: P & { index: number; id?: Opt<string> }; result: null };
  // patches
  format_commit_patch: { args: P & { commitId: string }; result: string };
  format_comparison_patch: { args: P & { fromId: string; toId: string }; result: string };
  format_workdir_patch: { args: P & { stagedOnly: boolean }; result: string };
  check_patch: { args: P & { patchContent: string }; result: null };
  apply_patch: { args: P & { patchContent: string; threeWay: boolean }; result: string };
  // remote references
  push_tag: { args: P & { name: string }; result: string };
  push_tags: { args: P; result: string };
  delete_remote_branch: { args: P & { remote: string; name: string }; result: string };
  delete_remote_tag: { args: P & { remote: string; name: string }; result: string };
  prune_remote: { args: P & { name: string }; result: string };
  test_remote_connection: { args: P & { nameOrUrl: string }; result: RemoteConnectionTest };
  incoming_commits: { args: P & { branch?: Opt<string> }; result: CommitInfo[] };
  // commit rewriting; `onto`: replay HEAD's own commits onto `from` itself; `head`: the HEAD id
  // the plan was read at (a moved branch is refused)
  cherry_pick: { args: P & { id: string }; result: string };
  cherry_pick_many: { args: P & { ids: string[] }; result: string };
  revert_commit: { args: P & { id: string }; result: string };
  revert_many: { args: P & { ids: string[] }; result: string };
  rebase_todo: { args: P & { from: string; onto?: Opt<boolean> }; result: CommitInfo[] };
  rebase_dropped_merges: { args: P & { from: string; onto?: Opt<boolean> }; result: CommitInfo[] };
  interactive_rebase: {
    args: P & { from: string; steps: RebaseStep[]; head?: Opt<string>; onto?: Opt<boolean> };
    result: string;
  };
  squash_commits: { args: P & { ids: string[] }; result: string };
  continue_operation: { args: P; result: string };
  skip_operation: { args: P; result: string };
  abort_operation: { args: P; result: string };
  // bisect
  bisect_status: { args: P; result: BisectStatus };
  bisect_start: { args: P & { bad?: Opt<string>; good?: Opt<string> }; result: BisectStatus };
  bisect_step: { args: P & { decision: BisectDecision; id?: Opt<string> }; result: BisectStepResult };
  bisect_run: { args: P & { script: string }; result: BisectStepResult };
  bisect_reset: { args: P; result: null };
  // range-diff and the user's diff and merge tools (these answer when the tool is closed)
  range_diff: { args: P & { range1: string; range2: string }; result: RangeDiffResult };
  launch_diff_tool: {
    args: P & { file: string; cached: boolean; oldCommit?: Opt<string>; newCommit?: Opt<string> };
    result: null;
  };
  launch_merge_tool: { args: P & { file?: Opt<string> }; result: null };
  // submodules and linked worktrees
  list_submodules: { args: P; result: SubmoduleInfo[] };
  update_submodules: {
    args: P & { recursive?: Opt<boolean>; init?: Opt<boolean>; submodule?: Opt<string>; submodulePath?: Opt<string> };
    result: string;
  };
  add_submodule: { args: P & { url: string; submodule: string }; result: string };
  sync_submodules: { args: P; result: string };
  list_worktrees: { args: P; result: WorktreeInfo[] };
  add_worktree: {
    args: P & { worktree?: Opt<string>; worktreePath?: Opt<string>; branch?: Opt<string>; newBranch?: Opt<string> };
    result: string;
  };
  remove_worktree: { args: P & { worktree?: Opt<string>; worktreePath?: Opt<string>; force: boolean }; result: string };
  lock_worktree: { args: P & { worktreePath: string; reason?: Opt<string> }; result: string };
  unlock_worktree: { args: P & { worktreePath: string }; result: string };
  prune_worktrees: { args: P; result: string };
  // Git LFS and git-flow (finish keeps the branch when `keepBranch` is true)
  lfs_version: { args: P; result: string };
  lfs_list_locks: { args: P & { remote?: Opt<string> }; result: LfsLock[] };
  /** Whether git-lfs has a server for the repository (`git lfs env` names an endpoint). */
  lfs_endpoint_known: { args: P; result: boolean };
  lfs_lock_file: { args: P & { filePath: string; remote?: Opt<string> }; result: LfsLock };
  lfs_unlock_file: {
    args: P & { filePath?: Opt<string>; id?: Opt<string>; force?: Opt<boolean>; remote?: Opt<string> };
    result: string;
  };
  lfs_list_tracks: { args: P; result: LfsTrackRule[] };
  lfs_track_pattern: { args: P & { pattern: string; lockable?: Opt<boolean> }; result: string };
  lfs_untrack_pattern: { args: P & { pattern: string }; result: string };
  lfs_prune_cache: { args: P & { dryRun?: Opt<boolean>; verbose?: Opt<boolean> }; result: string };
  gitflow_config: { args: P; result: GitFlowConfig };
  gitflow_init: { args: P & { config: GitFlowConfig }; result: null };
  gitflow_start: { args: P & { kind: GitFlowKind; name: string }; result: string };
  gitflow_finish: {
    args: P & { kind: GitFlowKind; name: string; tagMessage?: Opt<string>; keepBranch?: Opt<boolean> };
    result: null;
  };
  // outside applications
  open_in_terminal: { args: P; result: null };
  open_in_editor: { args: P & { editor?: Opt<string> }; result: null };
  open_in_file_manager: { args: P; result: null };
  restart_app: { args: None; result: null };
  // remotes and transfers
  list_remotes: { args: P; result: RemoteInfo[] };
  add_remote: { args: P & { name: string; url: string }; result: null };
  remove_remote: { args: P & { name: string }; result: null };
  rename_remote: { args: P & { oldName: string; newName: string }; result: null };
  set_remote_url: { args: P & { name: string; url: string }; result: null };
  set_remote_push_url: { args: P & { name: string; pushUrl?: Opt<string> }; result: null };
  set_remote_username: { args: P & { remote: string; username?: Opt<string> }; result: null };
  fetch_remote: { args: P & { name: string; prune: boolean }; result: string };
  fetch_remotes: { args: P; result: string };
  pull: { args: P & { mode: PullMode }; result: string };
  push: { args: P; result: string };
  push_branch: { args: P & { name: string; force: boolean }; result: string };
  // identity and credentials
  identity: { args: P; result: IdentityInfo };
  set_local_identity: { args: P & { name: string; email: string }; result: null };
  clear_local_identity: { args: P; result: null };
  credential_mode: { args: P; result: CredentialMode };
  set_credential_mode: { args: P & { vault: boolean }; result: null };
  // hosting accounts (tokens live in the credential store, never in the settings)
  set_account_token: { args: { host: string; username: string; token: string }; result: null };
  has_account_token: { args: { host: string; username: string }; result: boolean };
  delete_account_token: { args: { host: string; username: string }; result: null };
  verify_account_token: {
    args: {
      host: string;
      token: string;
      username?: Opt<string>;
      provider?: Opt<string>;
      apiBaseUrl?: Opt<string>;
      trustedApiHost?: Opt<string>;
      caCertPath?: Opt<string>;
      acceptInvalidCerts?: Opt<boolean>;
    };
    result: AccountProfile;
  };
  test_saved_account: { args: { host: string; username: string }; result: AccountProfile };
  // pull requests (GitLab merge requests) of the repository's hosting project
  fetch_pull_requests: { args: P & { page?: Opt<number>; perPage?: Opt<number> }; result: PullRequestInfo[] };
  create_pull_request: { args: P & { args: CreatePullRequestArgs }; result: PullRequestInfo };
  get_pull_request_details: { args: P & { prNumber: number }; result: PullRequestDetails };
  merge_pull_request: {
    args: P & { prNumber: number; mergeMethod: string; commitTitle?: Opt<string>; commitMessage?: Opt<string> };
    result: string;
  };
  close_pull_request: { args: P & { prNumber: number }; result: string };
  approve_pull_request: { args: P & { prNumber: number }; result: string };
  checkout_pull_request: { args: P & { prNumber: number; branchName: string }; result: string };
}

export type Commands = CommandMap;
export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]["args"];
export type CommandResult<K extends CommandName> = Commands[K]["result"];

/** Whether the command can be called without an arguments object. */
type NoneRequired<A> = Record<string, never> extends A ? true : object extends A ? true : false;

/** The rest parameters of `invoke` for one command: the object is left out only when empty. */
export type ArgsParam<K extends CommandName> = NoneRequired<CommandArgs<K>> extends true ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];

/** Names of the backend's table, spelled once for the check against the C++ source. */
export const COMMAND_NAMES = [
  "open_repo",
  "watch_repo",
  "unwatch_repo",
  "clone_repo",
  "list_recent_repos",
  "remove_recent_repo",
  "toggle_pin_recent",
  "get_settings",
  "save_settings",
  "get_open_tabs",
  "save_open_tabs",
  "build_graph",
  "set_graph_scope",
  "get_graph_scope",
  "graph_first_page",
  "graph_page",
  "graph_row_of",
  "search_commits",
  "search_code",
  "code_search_files",
  "cancel_search",
  "commit_details",
  "commit_signature",
  "commit_files",
  "create_commit",
  "is_merged_into_head",
  "recent_commits",
  "reflog",
  "file_history",
  "blame_file",
  "blame_file_stream",
  "cancel_blame",
  "file_history_stream",
  "cancel_file_history",
  "file_diff",
  "compare_commits_files",
  "merge_base",
  "compare_commits_file_diff",
  "workdir_file_diff",
  "get_file_blob_base64",
  "read_workdir_file",
  "write_workdir_file",
  "read_file_text",
  "write_file_text",
  "status",
  "stage_file",
  "unstage_file",
  "stage_files",
  "unstage_files",
  "stage_all",
  "unstage_all",
  "discard_file",
  "stage_hunk",
  "unstage_hunk",
  "discard_hunk",
  "discard_all",
  "add_to_gitignore",
  "remove_stale_lock",
  "conflict_segments",
  "resolve_conflict",
  "resolve_conflict_custom",
  "list_refs",
  "create_branch",
  "checkout_branch",
  "checkout_remote_branch",
  "checkout_commit",
  "reset_to_commit",
  "delete_branch",
  "rename_branch",
  "fast_forward_branch",
  "merge_branch",
  "create_tag",
  "delete_tag",
  "stashes",
  "stash_save",
  "stash_files",
  "stash_file_diff",
  "stash_apply",
  "stash_pop",
  "stash_drop",
  "format_commit_patch",
  "format_comparison_patch",
  "format_workdir_patch",
  "check_patch",
  "apply_patch",
  "push_tag",
  "push_tags",
  "delete_remote_branch",
  "delete_remote_tag",
  "prune_remote",
  "test_remote_connection",
  "incoming_commits",
  "cherry_pick",
  "cherry_pick_many",
  "revert_commit",
  "revert_many",
  "rebase_todo",
  "rebase_dropped_merges",
  "interactive_rebase",
  "squash_commits",
  "continue_operation",
  "skip_operation",
  "abort_operation",
  "bisect_status",
  "bisect_start",
  "bisect_step",
  "bisect_run",
  "bisect_reset",
  "range_diff",
  "launch_diff_tool",
  "launch_merge_tool",
  "list_remotes",
  "add_remote",
  "remove_remote",
  "rename_remote",
  "set_remote_url",
  "set_remote_push_url",
  "set_remote_username",
  "fetch_remote",
  "fetch_remotes",
  "pull",
  "push",
  "push_branch",
  "identity",
  "set_local_identity",
  "clear_local_identity",
  "credential_mode",
  "set_credential_mode",
  "list_submodules",
  "update_submodules",
  "add_submodule",
  "sync_submodules",
  "list_worktrees",
  "add_worktree",
  "remove_worktree",
  "lock_worktree",
  "unlock_worktree",
  "prune_worktrees",
  "lfs_version",
  "lfs_list_locks",
  "lfs_endpoint_known",
  "lfs_lock_file",
  "lfs_unlock_file",
  "lfs_list_tracks",
  "lfs_track_pattern",
  "lfs_untrack_pattern",
  "lfs_prune_cache",
  "gitflow_config",
  "gitflow_init",
  "gitflow_start",
  "gitflow_finish",
  "open_in_terminal",
  "open_in_editor",
  "open_in_file_manager",
  "restart_app",
  "set_account_token",
  "has_account_token",
  "delete_account_token",
  "verify_account_token",
  "test_saved_account",
  "fetch_pull_requests",
  "create_pull_request",
  "get_pull_request_details",
  "merge_pull_request",
  "close_pull_request",
  "approve_pull_request",
  "checkout_pull_request",
] as const satisfies readonly (keyof CommandMap)[];

// The list must name every key of the map: a key missing from it fails to compile here.
type Missing<M, L extends readonly string[]> = Exclude<keyof M, L[number]>;
const allListed: [Missing<CommandMap, typeof COMMAND_NAMES>] extends [never] ? true : false = true;
void allListed;
