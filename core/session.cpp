#include "session.hpp"

#include <fstream>
#include <sstream>

#include "graph.hpp"
#include "text.hpp"

namespace tessork::core::session {

std::string display_path(std::string_view path) {
  std::size_t end = path.size();
  while (end > 1 && (path[end - 1] == '/' || path[end - 1] == '\\')) --end;
  return std::string(path.substr(0, end));
}

RepoSession::RepoSession(git2::Repository repo)
    : repo_(std::move(repo)), cache_(std::make_unique<graph::CommitCache>()) {}
RepoSession::RepoSession(RepoSession&&) noexcept = default;
RepoSession& RepoSession::operator=(RepoSession&&) noexcept = default;
RepoSession::~RepoSession() = default;

Result<RepoSession> RepoSession::open(std::string_view path) {
  git2::init();
  const std::string p(path);
  git2::Buf found;
  // Discovery walks up from the path, may cross file-system boundaries, and has no ceiling.
  int rc = git_repository_discover(&found.buf, p.c_str(), 1, nullptr);
  if (rc == GIT_ENOTFOUND) return std::unexpected(Error::not_a_repository(text::lossy_utf8(path)));
  if (rc < 0) return std::unexpected(last_git_error(rc));
  git_repository* repo = nullptr;
  rc = git_repository_open(&repo, found.str().c_str());
  if (rc < 0) {
    // A repository was found but refused (another owner, an extension libgit2 does not know):
    // the user needs libgit2's reason, not "not a git repository".
    return std::unexpected(last_git_error(rc));
  }
  return RepoSession(git2::Repository(repo));
}

std::optional<std::string> RepoSession::workdir() const {
  const char* wd = git_repository_workdir(repo_.get());
  if (wd == nullptr) return std::nullopt;
  return display_path(wd);
}

Result<std::string> RepoSession::require_workdir() const {
  if (auto wd = workdir()) return *wd;
  return std::unexpected(Error::no_workdir());
}

std::string RepoSession::git_dir() const { return display_path(git_repository_path(repo_.get())); }

std::string RepoSession::git_run_dir() const {
  if (auto wd = workdir()) return *wd;
  return git_dir();
}

void RepoSession::invalidate_graph() { graph_.reset(); }

namespace {

std::optional<std::string> op_in_progress(int state) {
  switch (state) {
    case GIT_REPOSITORY_STATE_MERGE: return "merge";
    case GIT_REPOSITORY_STATE_REVERT:
    case GIT_REPOSITORY_STATE_REVERT_SEQUENCE: return "revert";
    case GIT_REPOSITORY_STATE_CHERRYPICK:
    case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE: return "cherry-pick";
    case GIT_REPOSITORY_STATE_REBASE:
    case GIT_REPOSITORY_STATE_REBASE_INTERACTIVE:
    case GIT_REPOSITORY_STATE_REBASE_MERGE: return "rebase";
    default: return std::nullopt;
  }
}

std::optional<std::string> read_merge_message(const std::string& git_dir) {
  std::ifstream in(git_dir + "/MERGE_MSG", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string bytes = ss.str();
  if (!text::is_valid_utf8(bytes)) return std::nullopt;
  return text::trimmed(bytes);
}

/// "main" for refs/heads/main; "HEAD" when the name is not valid UTF-8.
std::string branch_shorthand(const char* shorthand) {
  if (shorthand == nullptr || !text::is_valid_utf8(shorthand)) return "HEAD";
  return shorthand;
}

}  // namespace

Result<types::RepoInfo> RepoSession::info() {
  git_repository* repo = repo_.get();
  types::RepoInfo info;
  const char* wd = git_repository_workdir(repo);
  info.path = display_path(text::lossy_utf8(wd != nullptr ? wd : git_repository_path(repo)));

  const int state = git_repository_state(repo);
  info.is_merging = state == GIT_REPOSITORY_STATE_MERGE;
  if (info.is_merging) info.merge_message = read_merge_message(git_dir());
  info.op_in_progress = op_in_progress(state);

  int empty = git_repository_is_empty(repo);
  if (empty < 0) return std::unexpected(last_git_error(empty));
  if (empty == 1) {
    info.head = "(no commits yet)";
    info.is_empty = true;
    return info;
  }

  git_reference* head_raw = nullptr;
  int rc = git_repository_head(&head_raw, repo);
  if (rc == GIT_EUNBORNBRANCH) {
    // An orphan branch: HEAD names a branch without commits while other references exist.
    // The repository still opens; its head is that branch, and the other branches still have
    // a graph to show.
    git_reference* sym = nullptr;
    if (int r = git_reference_lookup(&sym, repo, "HEAD"); r < 0) return std::unexpected(last_git_error(r));
    git2::Reference head_ref(sym);
    const char* target = git_reference_symbolic_target(sym);
    std::string name = target != nullptr ? target : "HEAD";
    if (name.starts_with("refs/heads/")) name.erase(0, 11);
    info.head = text::is_valid_utf8(name) ? name : "HEAD";
    return info;
  }
  if (rc < 0) return std::unexpected(last_git_error(rc));
  git2::Reference head(head_raw);

  int detached = git_repository_head_detached(repo);
  if (detached < 0) return std::unexpected(last_git_error(detached));
  info.is_detached = detached == 1;
  if (info.is_detached) {
    git_object* obj = nullptr;
    if (int r = git_reference_peel(&obj, head.get(), GIT_OBJECT_COMMIT); r < 0)
      return std::unexpected(last_git_error(r));
    git2::Object commit(obj);
    auto short_id = git2::short_id(commit.get());
    if (!short_id) return std::unexpected(short_id.error());
    info.head = std::move(*short_id);
  } else {
    info.head = branch_shorthand(git_reference_shorthand(head.get()));
  }
  return info;
}

// Each area's methods in a block of their own, in the order of the header.

// --- Commit graph and graph searches ---

// --- Commit details, commit lists, signatures ---

// --- References, incoming commits, reflog ---

// --- Branch, tag, checkout, reset and fast-forward operations ---

// --- Blame and file history ---

// --- Working-tree status, staging, ignore rules ---

// --- Diffs and partial staging ---

// --- Commits, stashes, in-progress operations ---

// --- Patches and session-level git operations ---

// --- Conflicts and working-tree files ---

// --- Identity, remote URLs, credential helper ---

// --- Remotes, network plans, connection test ---

// --- Pull-request refs ---

// ---------------------------------------------------------------------------------------------
// libgit2 one-liners

Result<void> RepoSession::delete_tag(std::string_view name) {
  return drop_graph_on_success(
      [&] { return git2::check(git_tag_delete(repo_.get(), std::string(name).c_str())); });
}

Result<void> RepoSession::stash_apply(std::uint32_t index) {
  git_stash_apply_options opts = GIT_STASH_APPLY_OPTIONS_INIT;
  return git2::check(git_stash_apply(repo_.get(), index, &opts));
}

Result<void> RepoSession::stash_pop(std::uint32_t index) {
  git_stash_apply_options opts = GIT_STASH_APPLY_OPTIONS_INIT;
  return git2::check(git_stash_pop(repo_.get(), index, &opts));
}

Result<void> RepoSession::stash_drop(std::uint32_t index) {
  return git2::check(git_stash_drop(repo_.get(), index));
}

Result<void> RepoSession::add_remote(std::string_view name, std::string_view url) {
  git_remote* remote = nullptr;
  auto r = git2::check(git_remote_create(&remote, repo_.get(), std::string(name).c_str(),
                                         std::string(url).c_str()));
  git_remote_free(remote);
  return r;
}

Result<void> RepoSession::remove_remote(std::string_view name) {
  return drop_graph_on_success(
      [&] { return git2::check(git_remote_delete(repo_.get(), std::string(name).c_str())); });
}

Result<void> RepoSession::set_remote_url(std::string_view name, std::string_view url) {
  return git2::check(
      git_remote_set_url(repo_.get(), std::string(name).c_str(), std::string(url).c_str()));
}

Result<void> RepoSession::set_remote_push_url(std::string_view name,
                                              std::optional<std::string_view> url) {
  std::string value = url ? text::trimmed(*url) : std::string();
  return git2::check(git_remote_set_pushurl(repo_.get(), std::string(name).c_str(),
                                            value.empty() ? nullptr : value.c_str()));
}

}  // namespace tessork::core::session
