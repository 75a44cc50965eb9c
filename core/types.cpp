/*
 * Turns the core's records and enums into JSON and reads back the few values that arrive as JSON.
 * The write overloads for records chain key and member pairs on a json::Object, and those for
 * enums send the word that to_string gives. The readers take a parsed json::Value and return
 * either the finished value or an error text. All of them but read_graph_scope describe their
 * record in a static table of fields and leave the walk over the object to json::read_record. Keys
 * are spelled out by hand, so renaming a member leaves the JSON alone, while changing a key
 * changes what the other side sees.
 */
#include "core/types.hpp"

#include <array>
#include <string_view>

namespace tessork::core::types {

using json::Object;

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// one is added. The return after it is reached only by a value that matches no case, such as one
// made by a cast.
const char* to_string(RefKind v) {
  switch (v) {
    case RefKind::LocalBranch:
      return "localBranch";
    case RefKind::RemoteBranch:
      return "remoteBranch";
    case RefKind::Tag:
      return "tag";
  }
  return "localBranch";
}

// A value outside the enumerators comes out as "modified", so a status added to the enum without a
// case here would pass for an ordinary edit.
const char* to_string(FileStatus v) {
  switch (v) {
    case FileStatus::Added:
      return "added";
    case FileStatus::Modified:
      return "modified";
    case FileStatus::Deleted:
      return "deleted";
    case FileStatus::Renamed:
      return "renamed";
    case FileStatus::Copied:
      return "copied";
    case FileStatus::TypeChange:
      return "typeChange";
  }
  return "modified";
}

const char* to_string(DiffLineKind v) {
  switch (v) {
    case DiffLineKind::Context:
      return "context";
    case DiffLineKind::Addition:
      return "addition";
    case DiffLineKind::Deletion:
      return "deletion";
  }
  return "context";
}

// These words have to stay equal to the names in read_graph_scope; otherwise a scope written here
// could not be read back.
const char* to_string(GraphScope v) {
  switch (v) {
    case GraphScope::All:
      return "all";
    case GraphScope::Current:
      return "current";
    case GraphScope::Local:
      return "local";
  }
  return "all";
}

// The word goes out rather than the number, so reordering the enumerators does not change this
// output.
void write(Writer& w, RefKind v) {
  w.string(to_string(v));
}
void write(Writer& w, FileStatus v) {
  w.string(to_string(v));
}
void write(Writer& w, DiffLineKind v) {
  w.string(to_string(v));
}
// Unlike the output, the reading of this enum does depend on the order of its enumerators; see
// read_graph_scope.
void write(Writer& w, GraphScope v) {
  w.string(to_string(v));
}

void write(Writer& w, const RepoInfo& v) {
  Object{w}("path", v.path)("head", v.head)("isDetached", v.is_detached)("isEmpty", v.is_empty)(
      "isMerging", v.is_merging)("mergeMessage", v.merge_message)("opInProgress", v.op_in_progress);
}

void write(Writer& w, const CommitInfo& v) {
  Object{w}("id", v.id)("shortId", v.short_id)("summary", v.summary)("authorName", v.author_name)(
      "authorEmail", v.author_email)("time", v.time)("parentIds", v.parent_ids);
}

void write(Writer& w, const SignatureInfo& v) {
  Object{w}("isSigned", v.is_signed)("status", v.status)("signer", v.signer)("key", v.key);
}

// Author and committer go out separately because git records both, and they can differ: amending a
// commit, for example, keeps the author but sets a new committer and time.
void write(Writer& w, const CommitDetails& v) {
  Object{w}("id", v.id)("summary", v.summary)("body", v.body)("authorName", v.author_name)(
      "authorEmail", v.author_email)("authorTime", v.author_time)(
      "committerName", v.committer_name)("committerEmail", v.committer_email)(
      "committerTime", v.committer_time)("parentIds", v.parent_ids)("signature", v.signature);
}

void write(Writer& w, const RefInfo& v) {
  Object{w}("name", v.name)("shortName", v.short_name)("kind", v.kind)("targetId", v.target_id)(
      "isHead", v.is_head)("upstream", v.upstream)("ahead", v.ahead)("behind", v.behind);
}

// A reflog entry stands for a move of a ref, so the commit before the move goes out under the
// "old" keys beside the one after it.
void write(Writer& w, const ReflogEntry& v) {
  Object{w}("id", v.id)("shortId", v.short_id)("oldId", v.old_id)("oldShortId", v.old_short_id)(
      "message", v.message)("action", v.action)("commitSummary", v.commit_summary)(
      "authorName", v.author_name)("time", v.time);
}

void write(Writer& w, const StashInfo& v) {
  Object{w}("index", v.index)("message", v.message)("id", v.id);
}

// The staged and unstaged sides have separate keys, since one path can have a change in the index
// and another in the working tree. The submodule entries from gitlink_status are of this type too.
void write(Writer& w, const StatusEntry& v) {
  Object{w}("path", v.path)("oldPath", v.old_path)("staged", v.staged)("unstaged", v.unstaged)(
      "isConflicted", v.is_conflicted)("isSubmodule", v.is_submodule);
}

void write(Writer& w, const DiffFile& v) {
  Object{w}("status", v.status)("path", v.path)("oldPath", v.old_path)("additions", v.additions)(
      "deletions", v.deletions)("isBinary", v.is_binary)("isSubmodule", v.is_submodule)("isLfs",
                                                                                        v.is_lfs);
}

// A line has a number for each side because the two drift apart: after two added lines, the
// context line that was 10 in the old file is 12 in the new one.
void write(Writer& w, const DiffLine& v) {
  Object{w}("kind", v.kind)("oldLineno", v.old_lineno)("newLineno", v.new_lineno)("content",
                                                                                  v.content);
}

void write(Writer& w, const DiffHunk& v) {
  Object{w}("header", v.header)("lines", v.lines);
}

void write(Writer& w, const LfsPointer& v) {
  Object{w}("oid", v.oid)("size", v.size);
}

// The LFS pointer and the missing final newline are given once per side, as a change can affect
// just one of them, for example when a plain file becomes an LFS pointer or gains its last
// newline.
void write(Writer& w, const FileDiff& v) {
  Object{w}("path", v.path)("oldPath", v.old_path)("status", v.status)("isBinary", v.is_binary)(
      "isSubmodule", v.is_submodule)("lfsOld", v.lfs_old)("lfsNew", v.lfs_new)("hunks", v.hunks)(
      "oldNoNewline", v.old_no_newline)("newNoNewline", v.new_no_newline);
}

// Plain and conflicting stretches share one set of keys, and "isConflict" tells the reader which
// kind it has.
void write(Writer& w, const ConflictSegment& v) {
  Object{w}("isConflict", v.is_conflict)("lines", v.lines)("ours", v.ours)("theirs", v.theirs);
}

void write(Writer& w, const BlameLine& v) {
  Object{w}("line", v.line)("id", v.id)("shortId", v.short_id)("authorName", v.author_name)(
      "time", v.time)("summary", v.summary)("content", v.content);
}

void write(Writer& w, const GraphRow& v) {
  Object{w}("index", v.index)("id", v.id)("summary", v.summary)("authorName", v.author_name)(
      "time", v.time)("lane", v.lane)("parentIndices", v.parent_indices)(
      "parentLanes", v.parent_lanes)("isSigned", v.is_signed);
}

void write(Writer& w, const IncomingEdge& v) {
  Object{w}("lane", v.lane)("parentIndex", v.parent_index);
}

void write(Writer& w, const GraphPage& v) {
  Object{w}("rows", v.rows)("incoming", v.incoming);
}

void write(Writer& w, const CodeSearchResult& v) {
  Object{w}("rows", v.rows)("error", v.error);
}

void write(Writer& w, const GraphStats& v) {
  Object{w}("rowCount", v.row_count)("laneCount", v.lane_count);
}

// Accepts a scope either as a plain string, "local", or as an object whose single key is the name
// and whose value is null, {"local": null}. Any other JSON type gives an error text.
std::expected<GraphScope, std::string> read_graph_scope(const json::Value& v) {
  // The position of a name here becomes the enumerator's numeric value, so the list must follow
  // the order of GraphScope. "local" is at index 2 and gives static_cast<GraphScope>(2); a name
  // inserted in the middle would shift those after it.
  static constexpr std::array<std::string_view, 3> names = {"all", "current", "local"};
  auto by_name = [](std::string_view s) -> std::expected<GraphScope, std::string> {
    // The comparison is exact, so "Local" or " local" finds nothing and ends in the error, which
    // is given the list of accepted names.
    for (std::size_t i = 0; i < names.size(); ++i)
      if (s == names[i]) return static_cast<GraphScope>(i);
    return std::unexpected(json::unknown_variant(s, names));
  };
  using T = json::Value::Type;
  if (v.type == T::String) return by_name(v.str);
  if (v.type == T::Object) {
    // An empty object names no scope and one with two keys names more than one, so both are
    // refused. The check also makes the access to object[0] below valid.
    if (v.object.size() != 1)
      return std::unexpected(json::invalid_value("map", "map with a single key"));
    // The name is checked before the value, so {"foo": 1} is reported as an unknown name and not
    // as a value of the wrong type.
    auto scope = by_name(v.object[0].first);
    if (!scope) return scope;
    // The scopes carry no data, so {"local": 3} is refused although its name is known.
    if (!v.object[0].second.is_null())
      return std::unexpected(json::invalid_type(v.object[0].second, "unit"));
    return scope;
  }
  return std::unexpected(json::invalid_type(v, "string or map"));
}

// ---------------------------------------------------------------------------------------------
// Workflow values

void write(Writer& w, const RemoteInfo& v) {
  Object{w}("name", v.name)("url", v.url)("pushUrl", v.push_url)("scheme", v.scheme)(
      "host", v.host)("authUsername", v.auth_username);
}

void write(Writer& w, const IdentityInfo& v) {
  Object{w}("name", v.name)("email", v.email)("source", v.source)("globalName", v.global_name)(
      "globalEmail", v.global_email);
}

void write(Writer& w, const RemoteConnectionTest& v) {
  Object{w}("ok", v.ok)("message", v.message)("headCount", v.head_count)("defaultBranch",
                                                                         v.default_branch);
}

void write(Writer& w, const WorktreeInfo& v) {
  Object{w}("name", v.name)("path", v.path)("branch", v.branch)("headId", v.head_id)(
      "isDetached", v.is_detached)("isMain", v.is_main)("isCurrent", v.is_current)(
      "isLocked", v.is_locked)("lockReason", v.lock_reason)("isPrunable", v.is_prunable);
}

// "status" carries the single state word that list_submodules settles on, such as "clean" or
// "missing".
void write(Writer& w, const SubmoduleInfo& v) {
  Object{w}("name", v.name)("path", v.path)("url", v.url)("headId", v.head_id)(
      "workdirId", v.workdir_id)("status", v.status);
}

// The owner is an object with one key rather than bare text, so a reader of the JSON finds the
// name one level down.
void write(Writer& w, const LfsLockOwner& v) {
  Object{w}("name", v.name);
}

void write(Writer& w, const LfsLock& v) {
  // "locked_at" is spelled as git-lfs spells it.
  Object{w}("id", v.id)("path", v.path)("locked_at", v.locked_at)("owner", v.owner);
}

void write(Writer& w, const LfsTrackRule& v) {
  Object{w}("pattern", v.pattern)("lockable", v.lockable)("source", v.source);
}

void write(Writer& w, const GitFlowConfig& v) {
  Object{w}("initialized", v.initialized)("masterBranch", v.master_branch)(
      "developBranch", v.develop_branch)("featurePrefix", v.feature_prefix)(
      "releasePrefix", v.release_prefix)("hotfixPrefix", v.hotfix_prefix)("versionTagPrefix",
                                                                          v.version_tag_prefix);
}

void write(Writer& w, const BisectStatus& v) {
  Object{w}("active", v.active)("currentCommit", v.current_commit)("badCommit", v.bad_commit)(
      "goodCommits", v.good_commits)("stepsRemaining", v.steps_remaining)(
      "commitsRemaining", v.commits_remaining)("log", v.log)("firstBadCommit", v.first_bad_commit);
}

void write(Writer& w, const BisectStepResult& v) {
  Object{w}("status", v.status)("message", v.message);
}

// Both sides of a pairing have their own number, id and short id, so the old and the new version
// of a commit can be shown next to each other.
void write(Writer& w, const RangeDiffEntry& v) {
  Object{w}("status", v.status)("oldNum", v.old_num)("oldId", v.old_id)(
      "oldShortId", v.old_short_id)("newNum", v.new_num)("newId", v.new_id)(
      "newShortId", v.new_short_id)("summary", v.summary)("diffLines", v.diff_lines);
}

void write(Writer& w, const RangeDiffResult& v) {
  Object{w}("range1", v.range1)("range2", v.range2)("entries", v.entries);
}

namespace {

// Shared by the field tables below. The member arrives as a pointer to member, so one template
// serves records of different types: with &C::title, r.*member is the title of the record being
// filled.
template <class T, class M>
json::ReadResult read_text(const json::Value& v, T& r, M member) {
  return json::read_into(v, r.*member, json::read_string);
}

}  // namespace

// The table has the same seven keys as the write overload for GitFlowConfig, so a configuration
// that was written can be read again. A key changed in one place must be changed in the other.
std::expected<GitFlowConfig, std::string> read_gitflow_config(const json::Value& v) {
  using C = GitFlowConfig;
  // Each entry pairs a key with a lambda that fills one member. The lambdas capture nothing and
  // get the record as an argument, which lets a single constexpr table serve every call.
  static constexpr json::Field<C> fields[] = {
      {"initialized", true,
       [](const json::Value& e, C& r) {
         return json::read_into(e, r.initialized, json::read_bool);
       }},
      {"masterBranch", true,
       [](const json::Value& e, C& r) { return read_text(e, r, &C::master_branch); }},
      {"developBranch", true,
       [](const json::Value& e, C& r) { return read_text(e, r, &C::develop_branch); }},
      {"featurePrefix", true,
       [](const json::Value& e, C& r) { return read_text(e, r, &C::feature_prefix); }},
      {"releasePrefix", true,
       [](const json::Value& e, C& r) { return read_text(e, r, &C::release_prefix); }},
      {"hotfixPrefix", true,
       [](const json::Value& e, C& r) { return read_text(e, r, &C::hotfix_prefix); }},
      {"versionTagPrefix", true,
       [](const json::Value& e, C& r) { return read_text(e, r, &C::version_tag_prefix); }},
  };
  return json::read_record<C>(v, "struct GitFlowConfig", fields);
}

// ---------------------------------------------------------------------------------------------
// Pull requests

void write(Writer& w, const PullRequestInfo& v) {
  Object{w}("number", v.number)("title", v.title)("author", v.author)(
      "sourceBranch", v.source_branch)("targetBranch", v.target_branch)("url", v.url)(
      "isDraft", v.is_draft)("updatedAt", v.updated_at);
}

void write(Writer& w, const PullRequestReview& v) {
  Object{w}("user", v.user)("state", v.state);
}

void write(Writer& w, const PullRequestCheck& v) {
  Object{w}("name", v.name)("status", v.status)("conclusion", v.conclusion);
}

// Reviews and checks each have an error key beside their list, so trouble with one of them can be
// shown without giving up the other or the rest of the details.
void write(Writer& w, const PullRequestDetails& v) {
  Object{w}("number", v.number)("title", v.title)("body", v.body)("author", v.author)(
      "authorAvatar", v.author_avatar)("state", v.state)("isDraft", v.is_draft)(
      "sourceBranch", v.source_branch)("targetBranch", v.target_branch)("headSha", v.head_sha)(
      "baseSha", v.base_sha)("mergeable", v.mergeable)("mergeableState", v.mergeable_state)(
      "reviews", v.reviews)("checks", v.checks)("reviewsError", v.reviews_error)(
      "checksError", v.checks_error)("additions", v.additions)("deletions", v.deletions)(
      "changedFiles", v.changed_files)("url", v.url)("updatedAt", v.updated_at)("createdAt",
                                                                                v.created_at);
}

// Uses the same table scheme as read_gitflow_config. This record has no write overload here, so
// its keys have to agree only with what the sender of the JSON uses.
std::expected<CreatePullRequestArgs, std::string> read_create_pull_request_args(
    const json::Value& v) {
  using C = CreatePullRequestArgs;
  static constexpr json::Field<C> fields[] = {
      {"title", true, [](const json::Value& e, C& r) { return read_text(e, r, &C::title); }},
      {"body", true, [](const json::Value& e, C& r) { return read_text(e, r, &C::body); }},
      {"sourceBranch", true,
       [](const json::Value& e, C& r) { return read_text(e, r, &C::source_branch); }},
      {"targetBranch", true,
       [](const json::Value& e, C& r) { return read_text(e, r, &C::target_branch); }},
      {"draft", true,
       [](const json::Value& e, C& r) { return json::read_into(e, r.draft, json::read_bool); }},
  };
  return json::read_record<C>(v, "struct CreatePullRequestArgs", fields);
}

// "branch" is the one entry with false as its second value, and "commit" has true; keep that
// difference when editing the table.
std::expected<ShownHead, std::string> read_shown_head(const json::Value& v) {
  using C = ShownHead;
  static constexpr json::Field<C> fields[] = {
      {"branch", false,
       [](const json::Value& e, C& r) { return json::read_into(e, r.branch, json::read_string); }},
      {"commit", true, [](const json::Value& e, C& r) { return read_text(e, r, &C::commit); }},
  };
  return json::read_record<C>(v, "struct ShownHead", fields);
}

// Reads the steps in array order and keeps that order in the result, which matters because a
// rebase applies its steps one after the other. An empty array gives an empty list, not an error.
std::expected<std::vector<RebaseStep>, std::string> read_rebase_steps(
    const tessork::core::json::Value& v) {
  namespace json = tessork::core::json;
  using S = RebaseStep;
  static constexpr json::Field<S> fields[] = {
      {"action", true,
       [](const json::Value& e, S& r) { return json::read_into(e, r.action, json::read_string); }},
      {"id", true,
       [](const json::Value& e, S& r) { return json::read_into(e, r.id, json::read_string); }},
      {"message", false,
       [](const json::Value& e, S& r) { return json::read_into(e, r.message, json::read_string); }},
  };
  // The type is checked first, so a single step object that is not wrapped in an array is refused
  // instead of being read as a list without steps.
  if (v.type != json::Value::Type::Array)
    return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<RebaseStep> steps;
  steps.reserve(v.array.size());
  for (const auto& element : v.array) {
    auto step = json::read_record<S>(element, "struct RebaseStep", fields);
    // The first bad step ends the reading and its error is passed on unchanged. The steps read
    // before it are dropped, so the caller gets the whole list or none of it.
    if (!step) return std::unexpected(step.error());
    steps.push_back(std::move(*step));
  }
  return steps;
}

}  // namespace tessork::core::types
