// The JSON forms of the backend's value types as the page receives (and, for a few, sends)
// them. Every key is always present; an absent optional value is null; times are Unix seconds.

export type RefKind = "localBranch" | "remoteBranch" | "tag";
export type FileStatus = "added" | "modified" | "deleted" | "renamed" | "copied" | "typeChange";
export type DiffLineKind = "context" | "addition" | "deletion";
export type GraphScope = "all" | "current" | "local";
export type ChangeKind = "worktree" | "repository";
export type PullMode = "merge" | "rebase" | "ff-only";
export type ResetMode = "soft" | "mixed" | "hard";
export type ConflictChoice = "ours" | "theirs" | "both";
export type CredentialMode = "default" | "vault";

export interface CommitInfo {
  id: string;
  shortId: string;
  summary: string;
  authorName: string;
  authorEmail: string;
  time: number;
  parentIds: string[];
}

export interface SignatureInfo {
  isSigned: boolean;
  status: string;
  signer: string | null;
  key: string | null;
}

export interface CommitDetails {
  id: string;
  summary: string;
  body: string;
  authorName: string;
  authorEmail: string;
  authorTime: number;
  committerName: string;
  committerEmail: string;
  committerTime: number;
  parentIds: string[];
  signature: SignatureInfo | null;
}

export interface RefInfo {
  name: string;
  shortName: string;
  kind: RefKind;
  targetId: string;
  isHead: boolean;
  upstream: string | null;
  ahead: number | null;
  behind: number | null;
}

export interface StatusEntry {
  path: string;
  oldPath: string | null;
  staged: FileStatus | null;
  unstaged: FileStatus | null;
  isConflicted: boolean;
  isSubmodule: boolean;
}

export interface DiffFile {
  status: FileStatus;
  path: string;
  oldPath: string | null;
  additions: number;
  deletions: number;
  isBinary: boolean;
  isSubmodule: boolean;
  isLfs: boolean;
}

/** A Git LFS lock; `locked_at` keeps the underscore Git LFS writes. */
export interface LfsLock {
  id: string;
  path: string;
  locked_at: string;
  owner: { name: string } | null;
}

/** One tracked Git LFS pattern; `source` is the attributes file that declares it. */
export interface LfsTrackRule {
  pattern: string;
  lockable: boolean;
  source: string;
}

/** git-flow's settings; sent back to `gitflow_init` with every key present. */
export interface GitFlowConfig {
  initialized: boolean;
  masterBranch: string;
  developBranch: string;
  featurePrefix: string;
  releasePrefix: string;
  hotfixPrefix: string;
  versionTagPrefix: string;
}

export type GitFlowKind = "feature" | "release" | "hotfix";

export interface LfsPointer {
  oid: string;
  size: number;
}

export interface DiffLine {
  kind: DiffLineKind;
  oldLineno: number | null;
  newLineno: number | null;
  content: string;
}

export interface DiffHunk {
  header: string;
  lines: DiffLine[];
}

export interface FileDiff {
  path: string;
  oldPath: string | null;
  status: FileStatus;
  isBinary: boolean;
  isSubmodule: boolean;
  lfsOld: LfsPointer | null;
  lfsNew: LfsPointer | null;
  hunks: DiffHunk[];
  /** The hunks hold the old (new) side's last line and it has no line end: git marks it with
   *  "\ No newline at end of file". */
  oldNoNewline: boolean;
  newNoNewline: boolean;
}

export interface GraphRow {
  index: number;
  id: string;
  summary: string;
  authorName: string;
  time: number;
  lane: number;
  parentIndices: number[];
  parentLanes: number[];
  isSigned: boolean;
}

/** A code search's answer: git's error text when its run failed, beside the commits it found first. */
export interface CodeSearchResult {
  rows: GraphRow[];
  error: string | null;
}

export interface IncomingEdge {
  lane: number;
  parentIndex: number;
}

export interface GraphPage {
  rows: GraphRow[];
  incoming: IncomingEdge[];
}

export interface GraphStats {
  rowCount: number;
  laneCount: number;
  /** Figures of the rows the page has before the build answers (never from the backend). */
  provisional?: boolean;
}

export interface RepoInfo {
  path: string;
  head: string;
  isDetached: boolean;
  isEmpty: boolean;
  isMerging: boolean;
  mergeMessage: string | null;
  opInProgress: string | null;
}

export interface ReflogEntry {
  id: string;
  shortId: string;
  oldId: string | null;
  oldShortId: string | null;
  message: string;
  action: string;
  commitSummary: string | null;
  authorName: string | null;
  time: number;
}

/** Where the page showed HEAD when the user chose an action that moves it (branch null: detached). */
export interface ShownHead {
  branch: string | null;
  commit: string;
}

export interface StashInfo {
  index: number;
  message: string;
  id: string;
}

export interface BlameLine {
  line: number;
  id: string;
  shortId: string;
  authorName: string;
  time: number;
  summary: string;
  content: string;
}

export interface ConflictSegment {
  isConflict: boolean;
  lines: string[];
  ours: string[];
  theirs: string[];
}

export interface RemoteInfo {
  name: string;
  url: string;
  pushUrl: string | null;
  scheme: "https" | "http" | "ssh" | "file" | "other";
  host: string | null;
  authUsername: string | null;
}

export interface RemoteConnectionTest {
  ok: boolean;
  message: string;
  headCount: number;
  defaultBranch: string | null;
}

export interface IdentityInfo {
  name: string | null;
  email: string | null;
  source: "local" | "global" | "none";
  globalName: string | null;
  globalEmail: string | null;
}

export interface WorktreeInfo {
  name: string;
  path: string;
  branch: string | null;
  headId: string | null;
  isDetached: boolean;
  isMain: boolean;
  isCurrent: boolean;
  isLocked: boolean;
  lockReason: string | null;
  isPrunable: boolean;
}

export interface SubmoduleInfo {
  name: string;
  path: string;
  url: string | null;
  headId: string | null;
  workdirId: string | null;
  status: "uninitialized" | "missing" | "modified" | "dirty" | "clean";
}

export interface BisectStatus {
  active: boolean;
  currentCommit: CommitInfo | null;
  badCommit: string | null;
  goodCommits: string[];
  stepsRemaining: number | null;
  commitsRemaining: number | null;
  log: string[];
  firstBadCommit: CommitInfo | null;
}

export interface BisectStepResult {
  status: BisectStatus;
  /** git's text of the step. */
  message: string;
}

/** The verdict on the commit being tested. */
export type BisectDecision = "good" | "bad" | "skip";

export interface PullRequestInfo {
  number: number;
  title: string;
  author: string;
  sourceBranch: string;
  targetBranch: string;
  url: string;
  isDraft: boolean;
  updatedAt: string;
}

export interface PullRequestReview {
  user: string;
  state: string;
}

export interface PullRequestCheck {
  name: string;
  status: string;
  conclusion: string | null;
}

export interface PullRequestDetails {
  number: number;
  title: string;
  body: string;
  author: string;
  authorAvatar: string | null;
  state: string;
  isDraft: boolean;
  sourceBranch: string;
  targetBranch: string;
  headSha: string;
  baseSha: string;
  mergeable: boolean | null;
  mergeableState: string | null;
  reviews: PullRequestReview[];
  checks: PullRequestCheck[];
  reviewsError: string | null;
  checksError: string | null;
  additions: number;
  deletions: number;
  changedFiles: number;
  url: string;
  updatedAt: string;
  createdAt: string;
}

/** What the page gives to open a pull request (all five keys required). */
export interface CreatePullRequestArgs {
  title: string;
  body: string;
  sourceBranch: string;
  targetBranch: string;
  draft: boolean;
}

/** The owner of a hosting token, as the service reports it. */
export interface AccountProfile {
  host: string;
  username: string;
  displayName: string | null;
  email: string | null;
  avatarUrl: string | null;
  scopes: string[];
}

// Persisted records (settings, tabs, recent list): every key optional when read.

export interface Account {
  host: string;
  username: string;
  displayName?: string | null;
  email?: string | null;
  avatarUrl?: string | null;
}

export interface IdentityPreset {
  label: string;
  name: string;
  email: string;
}

export interface CustomHost {
  host: string;
  provider: string;
  apiBaseUrl?: string | null;
  trustedApiHost?: string | null;
  caCertPath?: string | null;
  acceptInvalidCerts?: boolean | null;
}

export interface Settings {
  defaultCloneDir?: string | null;
  diffFontSize?: number | null;
  autoOpenLast?: boolean;
  autoFetch?: boolean;
  autoFetchIntervalMinutes?: number | null;
  editor?: string | null;
  advancedWorkingTree?: boolean;
  autoCheckUpdates?: boolean;
  accounts?: Account[];
  identities?: IdentityPreset[];
  customHosts?: CustomHost[];
}

export interface OpenTabs {
  tabs: string[];
  active: string | null;
}

export interface RecentRepo {
  path: string;
  name: string;
  lastOpened: number;
  pinned?: boolean;
}
