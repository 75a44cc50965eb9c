// The plain values the core hands to the page, with their JSON forms.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace tessork::core::types {

using json::Writer;

// ---------------------------------------------------------------------------------------------
// Repository model

/// Summary of an opened repository.
struct RepoInfo {
  std::string path;
  std::string head;
  // In git a detached HEAD sits on a commit with no branch, so code must not assume that head
  // holds a branch name.
  bool is_detached = false;
  bool is_empty = false;
  bool is_merging = false;
  std::optional<std::string> merge_message;
  std::optional<std::string> op_in_progress;
};

/// One commit in lists (recent commits, file history, incoming commits, rebase plans, bisect).
struct CommitInfo {
  std::string id;
  std::string short_id;
  std::string summary;
  std::string author_name;
  std::string author_email;
  std::int64_t time = 0;
  // A root commit has no parents and a merge has two or more, so check the size before taking the
  // first.
  std::vector<std::string> parent_ids;
};

// A default value reads as unsigned. The signer and the key are separately optional, so test each
// one even when is_signed is true.
struct SignatureInfo {
  bool is_signed = false;
  std::string status;
  std::optional<std::string> signer;
  std::optional<std::string> key;
};

// Author and committer are kept apart because git records both: a rebase or an amend makes a new
// committer time while the author's normally stays.
struct CommitDetails {
  std::string id;
  std::string summary;
  std::string body;
  std::string author_name;
  std::string author_email;
  std::int64_t author_time = 0;
  std::string committer_name;
  std::string committer_email;
  std::int64_t committer_time = 0;
  std::vector<std::string> parent_ids;
  // No value and a value with is_signed false are two different states, so a reader should not
  // fold one into the other.
  std::optional<SignatureInfo> signature;
};

enum class RefKind : std::uint8_t { LocalBranch, RemoteBranch, Tag };

struct RefInfo {
  std::string name;
  std::string short_name;
  RefKind kind = RefKind::LocalBranch;
  std::string target_id;
  bool is_head = false;
  std::optional<std::string> upstream;
  // Zero means level with the upstream, while no value means there is no count to show. The same
  // holds for behind.
  std::optional<std::uint32_t> ahead;
  std::optional<std::uint32_t> behind;
};

struct ReflogEntry {
  std::string id;
  std::string short_id;
  // The first entry of a new ref has no earlier commit, so the old side can be missing.
  std::optional<std::string> old_id;
  std::optional<std::string> old_short_id;
  std::string message;
  std::string action;
  std::optional<std::string> commit_summary;
  std::optional<std::string> author_name;
  std::int64_t time = 0;
};

struct StashInfo {
  // Git counts stashes from 0 at the newest, so a push or a drop can shift the others. The id
  // stays the same for a given stash.
  std::uint32_t index = 0;
  std::string message;
  std::string id;
};

// There is no value for untracked: discard_all takes an entry with unstaged Added and no staged
// status as an untracked file, and deletes it if it is a regular file.
enum class FileStatus : std::uint8_t { Added, Modified, Deleted, Renamed, Copied, TypeChange };

// The two sides are independent. A new file that was staged and then edited has staged Added and
// unstaged Modified, so stage_all stages it again and discard_all does not delete it.
struct StatusEntry {
  // Relative to the working tree's root, since stage_all and discard_all join it to that folder.
  // It may end in a slash for an untracked repository, which is stripped before index calls.
  std::string path;
  std::optional<std::string> old_path;
  std::optional<FileStatus> staged;
  std::optional<FileStatus> unstaged;
  // stage_all takes a conflicted entry even when unstaged has no value, so this flag alone is
  // enough to get it staged.
  bool is_conflicted = false;
  bool is_submodule = false;
};

struct DiffFile {
  FileStatus status = FileStatus::Modified;
  std::string path;
  std::optional<std::string> old_path;
  std::uint32_t additions = 0;
  std::uint32_t deletions = 0;
  bool is_binary = false;
  bool is_submodule = false;
  bool is_lfs = false;
};

enum class DiffLineKind : std::uint8_t { Context, Addition, Deletion };

struct DiffLine {
  DiffLineKind kind = DiffLineKind::Context;
  std::optional<std::uint32_t> old_lineno;
  std::optional<std::uint32_t> new_lineno;
  std::string content;
};

struct DiffHunk {
  std::string header;
  std::vector<DiffLine> lines;
};

// Git stores this small pointer in place of the content. The size is that of the real object,
// hence 64 bits: it may pass 4 GiB.
struct LfsPointer {
  std::string oid;
  std::uint64_t size = 0;
};

struct FileDiff {
  std::string path;
  std::optional<std::string> old_path;
  FileStatus status = FileStatus::Modified;
  bool is_binary = false;
  bool is_submodule = false;
  // Each side has its own pointer because a file can move into or out of LFS between two versions,
  // leaving just one of them set.
  std::optional<LfsPointer> lfs_old;
  std::optional<LfsPointer> lfs_new;
  std::vector<DiffHunk> hunks;
  /// The hunks hold the old (new) side's last line and it has no line end: git marks it with
  /// "\ No newline at end of file".
  bool old_no_newline = false;
  bool new_no_newline = false;
};

// Nothing in the type ties is_conflict to the three vectors, so whoever builds a segment must keep
// them in step. There is no field for a common ancestor's lines.
struct ConflictSegment {
  bool is_conflict = false;
  std::vector<std::string> lines;
  std::vector<std::string> ours;
  std::vector<std::string> theirs;
};

// Every line owns a copy of its commit's details, so neighbouring lines from one commit repeat
// them and can be shown without a lookup.
struct BlameLine {
  std::uint32_t line = 0;
  std::string id;
  std::string short_id;
  std::string author_name;
  std::int64_t time = 0;
  std::string summary;
  std::string content;
};

struct GraphRow {
  std::uint32_t index = 0;
  std::string id;
  std::string summary;
  std::string author_name;
  std::int64_t time = 0;
  std::uint32_t lane = 0;
  // Parents are given as numbers, not commit ids, so they mean something only within the numbering
  // that index uses.
  std::vector<std::uint32_t> parent_indices;
  std::vector<std::uint32_t> parent_lanes;
  bool is_signed = false;
};

struct IncomingEdge {
  std::uint32_t lane = 0;
  std::uint32_t parent_index = 0;
};

// A row names only its own parents, so an edge whose child lies outside the page cannot be found
// from rows. The incoming list gives the lane and the parent for such edges.
struct GraphPage {
  std::vector<GraphRow> rows;
  std::vector<IncomingEdge> incoming;
};

/// A code search's answer: the commits git found, and git's error text when its run failed
/// (the commits it printed before failing are kept).
struct CodeSearchResult {
  // Rows may be filled while error is set, so the two are not alternatives as in std::expected:
  // check error even when there are rows.
  std::vector<GraphRow> rows;
  std::optional<std::string> error;
};

struct GraphStats {
  std::uint32_t row_count = 0;
  std::uint32_t lane_count = 0;
};

/// The tips the commit graph starts from.
enum class GraphScope : std::uint8_t { All = 0, Current = 1, Local = 2 };

// These overloads share a namespace with their types, so an unqualified write(w, v) finds them by
// argument-dependent lookup, even from another namespace. A new type sent to the page needs its
// own overload.
void write(Writer& w, const RepoInfo& v);
void write(Writer& w, const CommitInfo& v);
void write(Writer& w, const SignatureInfo& v);
void write(Writer& w, const CommitDetails& v);
void write(Writer& w, RefKind v);
void write(Writer& w, const RefInfo& v);
void write(Writer& w, const ReflogEntry& v);
void write(Writer& w, const StashInfo& v);
void write(Writer& w, FileStatus v);
void write(Writer& w, const StatusEntry& v);
void write(Writer& w, const DiffFile& v);
void write(Writer& w, DiffLineKind v);
void write(Writer& w, const DiffLine& v);
void write(Writer& w, const DiffHunk& v);
void write(Writer& w, const LfsPointer& v);
void write(Writer& w, const FileDiff& v);
void write(Writer& w, const ConflictSegment& v);
void write(Writer& w, const BlameLine& v);
void write(Writer& w, const GraphRow& v);
void write(Writer& w, const IncomingEdge& v);
void write(Writer& w, const GraphPage& v);
void write(Writer& w, const CodeSearchResult& v);
void write(Writer& w, const GraphStats& v);
void write(Writer& w, GraphScope v);

const char* to_string(RefKind v);
const char* to_string(FileStatus v);
const char* to_string(DiffLineKind v);
// GraphScope is the one enum here that also has a reader, read_graph_scope, so a new scope must be
// taught to both directions.
const char* to_string(GraphScope v);

/// Reads the "scope" argument: "all", "current" or "local", or an object with that one key
/// and a null value.
std::expected<GraphScope, std::string> read_graph_scope(const json::Value& v);

// ---------------------------------------------------------------------------------------------
// Workflow values

struct RemoteInfo {
  std::string name;
  std::string url;
  // Git pushes to the fetch URL when no push URL is set, so no value here means that url serves
  // both ways.
  std::optional<std::string> push_url;
  std::string scheme;
  // A remote can be a plain local path, which has no host.
  std::optional<std::string> host;
  std::optional<std::string> auth_username;
};

// Git lets a repository's settings override the global ones, and name and email are set
// separately, so any of the four optionals may be missing alone.
struct IdentityInfo {
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::string source;
  std::optional<std::string> global_name;
  std::optional<std::string> global_email;
};

// A failed test is carried as a value, with ok false by default, so a result that nobody filled
// reads as a failure. A reachable but empty remote can have no heads and no default branch.
struct RemoteConnectionTest {
  bool ok = false;
  std::string message;
  std::uint64_t head_count = 0;
  std::optional<std::string> default_branch;
};

struct WorktreeInfo {
  std::string name;
  std::string path;
  // No value when the worktree's HEAD is detached.
  std::optional<std::string> branch;
  std::optional<std::string> head_id;
  bool is_detached = false;
  bool is_main = false;
  bool is_current = false;
  bool is_locked = false;
  // Git allows a lock without a reason, so test is_locked and not this field to learn whether the
  // worktree is locked.
  std::optional<std::string> lock_reason;
  bool is_prunable = false;
};

struct SubmoduleInfo {
  std::string name;
  std::string path;
  std::optional<std::string> url;
  std::optional<std::string> head_id;
  // The commit checked out in a submodule can differ from the recorded one, and is missing when
  // nothing is checked out.
  std::optional<std::string> workdir_id;
  std::string status;
};

struct LfsLockOwner {
  std::string name;
};

struct LfsLock {
  std::string id;
  std::string path;
  // Held as text, unlike the integer commit times above, so the two cannot be compared directly.
  std::string locked_at;
  std::optional<LfsLockOwner> owner;
};

struct LfsTrackRule {
  std::string pattern;
  bool lockable = false;
  std::string source;
};

// This type travels both ways, through write and read_gitflow_config, so a new field belongs in
// both.
struct GitFlowConfig {
  bool initialized = false;
  std::string master_branch;
  std::string develop_branch;
  std::string feature_prefix;
  std::string release_prefix;
  std::string hotfix_prefix;
  std::string version_tag_prefix;
};

struct BisectStatus {
  bool active = false;
  std::optional<CommitInfo> current_commit;
  std::optional<std::string> bad_commit;
  // A bisect narrows down to one bad commit but may know many good ones, hence a single value
  // there and a list here.
  std::vector<std::string> good_commits;
  // Each step halves the candidates, so 1000 commits take about 10 steps. An estimate needs both a
  // good and a bad commit, so it can be missing.
  std::optional<std::uint64_t> steps_remaining;
  std::optional<std::uint64_t> commits_remaining;
  std::vector<std::string> log;
  std::optional<CommitInfo> first_bad_commit;
};

struct BisectStepResult {
  BisectStatus status;
  std::string message;
};

// A commit found in one range only has just that side's number and ids: one dropped from the new
// range may have old_num 3 and no new_num.
struct RangeDiffEntry {
  std::string status;
  std::optional<std::uint64_t> old_num;
  std::optional<std::string> old_id;
  std::optional<std::string> old_short_id;
  std::optional<std::uint64_t> new_num;
  std::optional<std::string> new_id;
  std::optional<std::string> new_short_id;
  std::string summary;
  std::vector<std::string> diff_lines;
};

struct RangeDiffResult {
  std::string range1;
  std::string range2;
  std::vector<RangeDiffEntry> entries;
};

void write(Writer& w, const RemoteInfo& v);
void write(Writer& w, const IdentityInfo& v);
void write(Writer& w, const RemoteConnectionTest& v);
void write(Writer& w, const WorktreeInfo& v);
void write(Writer& w, const SubmoduleInfo& v);
void write(Writer& w, const LfsLockOwner& v);
void write(Writer& w, const LfsLock& v);
void write(Writer& w, const LfsTrackRule& v);
void write(Writer& w, const GitFlowConfig& v);
void write(Writer& w, const BisectStatus& v);
void write(Writer& w, const BisectStepResult& v);
void write(Writer& w, const RangeDiffEntry& v);
void write(Writer& w, const RangeDiffResult& v);

// Test the result before using it: dereferencing a std::expected that holds an error is undefined
// behaviour.
std::expected<GitFlowConfig, std::string> read_gitflow_config(const json::Value& v);

// ---------------------------------------------------------------------------------------------
// Pull requests

struct PullRequestInfo {
  std::uint64_t number = 0;
  std::string title;
  std::string author;
  std::string source_branch;
  std::string target_branch;
  std::string url;
  bool is_draft = false;
  std::string updated_at;
};

struct PullRequestReview {
  std::string user;
  std::string state;
};

struct PullRequestCheck {
  std::string name;
  std::string status;
  // A check that has not finished has no conclusion yet.
  std::optional<std::string> conclusion;
};

struct PullRequestDetails {
  std::uint64_t number = 0;
  std::string title;
  std::string body;
  std::string author;
  std::optional<std::string> author_avatar;
  std::string state;
  bool is_draft = false;
  std::string source_branch;
  std::string target_branch;
  std::string head_sha;
  std::string base_sha;
  // Three states: yes, no and not known. Testing the optional itself asks only whether an answer
  // exists, so a known "no" passes such a test; compare the inner value.
  std::optional<bool> mergeable;
  std::optional<std::string> mergeable_state;
  std::vector<PullRequestReview> reviews;
  std::vector<PullRequestCheck> checks;
  // Tells an empty review list from one that could not be fetched, so the rest of the details can
  // still be shown. checks_error does the same for checks.
  std::optional<std::string> reviews_error;
  std::optional<std::string> checks_error;
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
  std::uint64_t changed_files = 0;
  std::string url;
  std::string updated_at;
  std::string created_at;
};

/// What the page gives to open a new pull request (read only).
struct CreatePullRequestArgs {
  std::string title;
  std::string body;
  std::string source_branch;
  std::string target_branch;
  bool draft = false;
};

void write(Writer& w, const PullRequestInfo& v);
void write(Writer& w, const PullRequestReview& v);
void write(Writer& w, const PullRequestCheck& v);
void write(Writer& w, const PullRequestDetails& v);

std::expected<CreatePullRequestArgs, std::string> read_create_pull_request_args(
    const json::Value& v);

/// One instruction of an interactive rebase as the page gives it (read only).
/// Where the page saw HEAD when the user chose an action that moves it: the branch (none for a
/// detached HEAD) and its commit.
struct ShownHead {
  // Branch and commit are both needed: the commit alone misses a switch between branches at the
  // same commit, and the branch alone misses a new commit on it.
  std::optional<std::string> branch;
  std::string commit;
};

std::expected<ShownHead, std::string> read_shown_head(const json::Value& v);

struct RebaseStep {
  std::string action;
  std::string id;
  // No value is distinct from an empty message, so a reader must keep the two apart.
  std::optional<std::string> message;
};

// Order matters, as a rebase applies its steps one after another. The result is the whole list or
// one error, with no room for a partly read plan.
std::expected<std::vector<RebaseStep>, std::string> read_rebase_steps(
    const tessork::core::json::Value& v);

}  // namespace tessork::core::types
