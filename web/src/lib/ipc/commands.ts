// Every backend command by name, with its arguments object and its answer, so that a call is
// typed by the command's name alone. `COMMANDS` holds exactly the commands the backend's table
// has (commands.test.ts reads the table to check); `CommandMap` and the list of names are both
// read from it, so that a command's name is written once on each side.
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

/** A row of the map: the command's arguments and answer, carried by its type alone (the
 *  value is an empty object, only its keys are read). */
declare const shape: unique symbol;
type Row<A, R> = { readonly [shape]?: { args: A; result: R } };
const row = <A, R>(): Row<A, R> => ({});

/** Every command of the backend's table, with its arguments and its answer: `row<Arguments, Answer>()`. */
export const COMMANDS = {
  // repositories and watching
  open_repo: row<P, RepoInfo>(),
  watch_repo: row<P, null>(),
  unwatch_repo: row<P, null>(),
  clone_repo: row<{ url: string; dest: string }, string>(),
  // persisted records
  list_recent_repos: row<None, RecentRepo[]>(),
  remove_recent_repo: row<P, null>(),
  toggle_pin_recent: row<P, null>(),
  get_settings: row<None, Settings>(),
  save_settings: row<{ settings: Settings }, null>(),
  get_open_tabs: row<None, OpenTabs>(),
  save_open_tabs: row<{ tabs: OpenTabs }, null>(),
  // graph and search
  build_graph: row<P, GraphStats>(),
  set_graph_scope: row<P & { scope: GraphScope }, GraphStats>(),
  get_graph_scope: row<P, GraphScope>(),
  graph_first_page: row<P, GraphPage | null>(),
  graph_page: row<P & { start: number; count: number }, GraphPage>(),
  graph_row_of: row<P & { id: string }, number | null>(),
  search_commits: row<P & { query: string; limit: number }, GraphRow[]>(),
  /** Stops the repository's running commit search (a newer search stops it as well). */
  cancel_search: row<P, null>(),
  search_code: row<P & { mode?: Opt<string>; query: string; limit: number }, CodeSearchResult>(),
  code_search_files: row<P & { commitId: string; query: string }, string[]>(),
  // commits
  commit_details: row<P & { id: string }, CommitDetails>(),
  commit_signature: row<P & { id: string }, SignatureInfo>(),
  commit_files: row<P & { id: string }, DiffFile[]>(),
  create_commit: row<P & { message: string; amend: boolean; head?: string | null }, string>(),
  is_merged_into_head: row<P & { id: string }, boolean>(),
  // history
  recent_commits: row<P & { limit: number }, CommitInfo[]>(),
  reflog: row<P & { reference?: Opt<string>; limit?: Opt<number> }, ReflogEntry[]>(),
  file_history: row<P & { file: string; limit: number }, CommitInfo[]>(),
  blame_file: row<P & { file: string }, BlameLine[]>(),
  /// The same blame as its lines are found: "blame-progress" events carry them, the answer the
  /// number of lines blamed (null when a newer blame or a cancel stopped it).
  blame_file_stream: row<P & { file: string; ticket: number }, number | null>(),
  cancel_blame: row<P, null>(),
  /// The same history as its rows are read: "history-progress" events carry them, the answer
  /// the whole listing (null when a newer history or a cancel stopped it).
  file_history_stream: row<P & { file: string; limit: number; ticket: number }, CommitInfo[] | null>(),
  cancel_file_history: row<P, null>(),
  // diffs
  file_diff: row<P & DiffShape & { id: string; file: string }, FileDiff>(),
  compare_commits_files: row<P & { from: string; to: string }, DiffFile[]>(),
  merge_base: row<P & { from: string; to: string }, string>(),
  compare_commits_file_diff: row<P & DiffShape & { from: string; to: string; file: string }, FileDiff>(),
  workdir_file_diff: row<P & DiffShape & { file: string; staged: boolean }, FileDiff>(),
  get_file_blob_base64: row<P & { commitId?: Opt<string>; filePath: string }, string | null>(),
  // files
  read_workdir_file: row<P & { file: string }, string>(),
  write_workdir_file: row<P & { file: string; content: string }, null>(),
  read_file_text: row<P, string>(),
  write_file_text: row<P & { content: string }, null>(),
  // working tree
  status: row<P, StatusEntry[]>(),
  stage_file: row<P & { file: string }, null>(),
  unstage_file: row<P & { file: string }, null>(),
  stage_files: row<P & { files: string[] }, null>(),
  unstage_files: row<P & { files: string[] }, null>(),
  stage_all: row<P, null>(),
  unstage_all: row<P, null>(),
  discard_file: row<P & { file: string }, null>(),
  stage_hunk: row<HunkArgs, null>(),
  unstage_hunk: row<HunkArgs, null>(),
  discard_hunk: row<HunkArgs, null>(),
  discard_all: row<P, null>(),
  add_to_gitignore: row<P & { pattern: string }, null>(),
  remove_stale_lock: row<P, string>(),
  // conflicts
  conflict_segments: row<P & { file: string }, ConflictSegment[]>(),
  resolve_conflict: row<P & { file: string; block: number; choice: ConflictChoice }, null>(),
  resolve_conflict_custom: row<P & { file: string; block: number; text: string }, null>(),
  // references
  list_refs: row<P, RefInfo[]>(),
  create_branch: row<P & { name: string; target?: Opt<string> }, null>(),
  checkout_branch: row<P & { name: string }, null>(),
  checkout_remote_branch: row<P & { name: string }, null>(),
  checkout_commit: row<P & { id: string }, null>(),
  reset_to_commit: row<P & { id: string; mode: ResetMode; head?: Opt<ShownHead> }, null>(),
  delete_branch: row<P & { name: string; force?: Opt<boolean> }, null>(),
  rename_branch: row<P & { name: string; newName: string }, null>(),
  fast_forward_branch: row<P & { branchName: string; target?: Opt<string> }, null>(),
  merge_branch: row<P & { name: string }, string>(),
  create_tag: row<P & { name: string; target?: Opt<string>; message?: Opt<string> }, null>(),
  delete_tag: row<P & { name: string }, null>(),
  // stashes
  stashes: row<P, StashInfo[]>(),
  stash_save: row<P & { message?: Opt<string>; includeUntracked?: Opt<boolean>; keepIndex?: Opt<boolean>; paths?: Opt<string[]> }, string | null>(),
  stash_files: row<P & { index: number }, DiffFile[]>(),
  stash_file_diff: row<P & DiffShape & { index: number; file: string }, FileDiff>(),
  stash_apply: row<P & { index: number; id?: Opt<string> }, null>(),
  stash_pop: row<P & { index: number; id?: Opt<string> }, null>(),
  stash_drop: row<P & { index: number; id?: Opt<string> }, null>(),
  // patches
  format_commit_patch: row<P & { commitId: string }, string>(),
  format_comparison_patch: row<P & { fromId: string; toId: string }, string>(),
  format_workdir_patch: row<P & { stagedOnly: boolean }, string>(),
  check_patch: row<P & { patchContent: string }, null>(),
  apply_patch: row<P & { patchContent: string; threeWay: boolean }, string>(),
  // remote references
  push_tag: row<P & { name: string }, string>(),
  push_tags: row<P, string>(),
  delete_remote_branch: row<P & { remote: string; name: string }, string>(),
  delete_remote_tag: row<P & { remote: string; name: string }, string>(),
  prune_remote: row<P & { name: string }, string>(),
  test_remote_connection: row<P & { nameOrUrl: string }, RemoteConnectionTest>(),
  incoming_commits: row<P & { branch?: Opt<string> }, CommitInfo[]>(),
  // commit rewriting; `onto`: replay HEAD's own commits onto `from` itself; `head`: the HEAD id
  // the plan was read at (a moved branch is refused)
  cherry_pick: row<P & { id: string }, string>(),
  cherry_pick_many: row<P & { ids: string[] }, string>(),
  revert_commit: row<P & { id: string }, string>(),
  revert_many: row<P & { ids: string[] }, string>(),
  rebase_todo: row<P & { from: string; onto?: Opt<boolean> }, CommitInfo[]>(),
  rebase_dropped_merges: row<P & { from: string; onto?: Opt<boolean> }, CommitInfo[]>(),
  interactive_rebase: row<P & { from: string; steps: RebaseStep[]; head?: Opt<string>; onto?: Opt<boolean> }, string>(),
  squash_commits: row<P & { ids: string[] }, string>(),
  continue_operation: row<P, string>(),
  skip_operation: row<P, string>(),
  abort_operation: row<P, string>(),
  // bisect
  bisect_status: row<P, BisectStatus>(),
  bisect_start: row<P & { bad?: Opt<string>; good?: Opt<string> }, BisectStatus>(),
  bisect_step: row<P & { decision: BisectDecision; id?: Opt<string> }, BisectStepResult>(),
  bisect_run: row<P & { script: string }, BisectStepResult>(),
  bisect_reset: row<P, null>(),
  // range-diff and the user's diff and merge tools (these answer when the tool is closed)
  range_diff: row<P & { range1: string; range2: string }, RangeDiffResult>(),
  launch_diff_tool: row<P & { file: string; cached: boolean; oldCommit?: Opt<string>; newCommit?: Opt<string> }, null>(),
  launch_merge_tool: row<P & { file?: Opt<string> }, null>(),
  // submodules and linked worktrees
  list_submodules: row<P, SubmoduleInfo[]>(),
  update_submodules: row<P & { recursive?: Opt<boolean>; init?: Opt<boolean>; submodule?: Opt<string>; submodulePath?: Opt<string> }, string>(),
  add_submodule: row<P & { url: string; submodule: string }, string>(),
  sync_submodules: row<P, string>(),
  list_worktrees: row<P, WorktreeInfo[]>(),
  add_worktree: row<P & { worktree?: Opt<string>; worktreePath?: Opt<string>; branch?: Opt<string>; newBranch?: Opt<string> }, string>(),
  remove_worktree: row<P & { worktree?: Opt<string>; worktreePath?: Opt<string>; force: boolean }, string>(),
  lock_worktree: row<P & { worktreePath: string; reason?: Opt<string> }, string>(),
  unlock_worktree: row<P & { worktreePath: string }, string>(),
  prune_worktrees: row<P, string>(),
  // Git LFS and git-flow (finish keeps the branch when `keepBranch` is true)
  lfs_version: row<P, string>(),
  lfs_list_locks: row<P & { remote?: Opt<string> }, LfsLock[]>(),
  /** Whether git-lfs has a server for the repository (`git lfs env` names an endpoint). */
  lfs_endpoint_known: row<P, boolean>(),
  lfs_lock_file: row<P & { filePath: string; remote?: Opt<string> }, LfsLock>(),
  lfs_unlock_file: row<P & { filePath?: Opt<string>; id?: Opt<string>; force?: Opt<boolean>; remote?: Opt<string> }, string>(),
  lfs_list_tracks: row<P, LfsTrackRule[]>(),
  lfs_track_pattern: row<P & { pattern: string; lockable?: Opt<boolean> }, string>(),
  lfs_untrack_pattern: row<P & { pattern: string }, string>(),
  lfs_prune_cache: row<P & { dryRun?: Opt<boolean>; verbose?: Opt<boolean> }, string>(),
  gitflow_config: row<P, GitFlowConfig>(),
  gitflow_init: row<P & { config: GitFlowConfig }, null>(),
  gitflow_start: row<P & { kind: GitFlowKind; name: string }, string>(),
  gitflow_finish: row<P & { kind: GitFlowKind; name: string; tagMessage?: Opt<string>; keepBranch?: Opt<boolean> }, null>(),
  // outside applications
  open_in_terminal: row<P, null>(),
  open_in_editor: row<P & { editor?: Opt<string> }, null>(),
  open_in_file_manager: row<P, null>(),
  restart_app: row<None, null>(),
  // remotes and transfers
  list_remotes: row<P, RemoteInfo[]>(),
  add_remote: row<P & { name: string; url: string }, null>(),
  remove_remote: row<P & { name: string }, null>(),
  rename_remote: row<P & { oldName: string; newName: string }, null>(),
  set_remote_url: row<P & { name: string; url: string }, null>(),
  set_remote_push_url: row<P & { name: string; pushUrl?: Opt<string> }, null>(),
  set_remote_username: row<P & { remote: string; username?: Opt<string> }, null>(),
  fetch_remote: row<P & { name: string; prune: boolean }, string>(),
  fetch_remotes: row<P, string>(),
  pull: row<P & { mode: PullMode }, string>(),
  push: row<P, string>(),
  push_branch: row<P & { name: string; force: boolean }, string>(),
  // identity and credentials
  identity: row<P, IdentityInfo>(),
  set_local_identity: row<P & { name: string; email: string }, null>(),
  clear_local_identity: row<P, null>(),
  credential_mode: row<P, CredentialMode>(),
  set_credential_mode: row<P & { vault: boolean }, null>(),
  // hosting accounts (tokens live in the credential store, never in the settings)
  set_account_token: row<{ host: string; username: string; token: string }, null>(),
  has_account_token: row<{ host: string; username: string }, boolean>(),
  delete_account_token: row<{ host: string; username: string }, null>(),
  verify_account_token: row<
    {
      host: string;
      token: string;
      username?: Opt<string>;
      provider?: Opt<string>;
      apiBaseUrl?: Opt<string>;
      trustedApiHost?: Opt<string>;
      caCertPath?: Opt<string>;
      acceptInvalidCerts?: Opt<boolean>;
    },
    AccountProfile
  >(),
  test_saved_account: row<{ host: string; username: string }, AccountProfile>(),
  // pull requests (GitLab merge requests) of the repository's hosting project
  fetch_pull_requests: row<P & { page?: Opt<number>; perPage?: Opt<number> }, PullRequestInfo[]>(),
  create_pull_request: row<P & { args: CreatePullRequestArgs }, PullRequestInfo>(),
  get_pull_request_details: row<P & { prNumber: number }, PullRequestDetails>(),
  merge_pull_request: row<P & { prNumber: number; mergeMethod: string; commitTitle?: Opt<string>; commitMessage?: Opt<string> }, string>(),
  close_pull_request: row<P & { prNumber: number }, string>(),
  approve_pull_request: row<P & { prNumber: number }, string>(),
  checkout_pull_request: row<P & { prNumber: number; branchName: string }, string>(),
};

/** Each command's arguments and answer by its name. */
export type CommandMap = { [K in keyof typeof COMMANDS]: NonNullable<(typeof COMMANDS)[K][typeof shape]> };
export type Commands = CommandMap;
export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]["args"];
export type CommandResult<K extends CommandName> = Commands[K]["result"];

/** Whether the command can be called without an arguments object. */
type NoneRequired<A> = Record<string, never> extends A ? true : object extends A ? true : false;

/** The rest parameters of `invoke` for one command: the object is left out only when empty. */
export type ArgsParam<K extends CommandName> = NoneRequired<CommandArgs<K>> extends true ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];

/** The commands' names, for the check against the backend's table. */
export const COMMAND_NAMES = Object.keys(COMMANDS) as CommandName[];
