#include "core/session.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <utility>

#include "core/graph.hpp"
#include "core/history.hpp"
#include "core/search.hpp"
#include "core/text.hpp"
#include "core/working_tree.hpp"
#include "util/file.hpp"

namespace tessork::core::session {

using page_paths::display_path;

namespace {

/// Discovery walks up from the path, may cross file-system boundaries, and has no ceiling.
Result<git2::Repository> discover_and_open(std::string_view path) {
  git2::init();
  const std::string p(path);
  git2::Buf found;
  int rc = git_repository_discover(&found.buf, p.c_str(), 1, nullptr);
  if (rc == GIT_ENOTFOUND) return std::unexpected(Error::not_a_repository(text::lossy_utf8(path)));
  if (rc < 0) return git2::fail(rc);
  git_repository* repo = nullptr;
  rc = git_repository_open(&repo, found.str().c_str());
  if (rc < 0) {
    // A repository was found but refused (another owner, an extension libgit2 does not know):
    // the user needs libgit2's reason, not "not a git repository".
    return git2::fail(rc);
  }
  return git2::Repository(repo);
}

std::string real_path(const char* path) {
  if (path == nullptr) return {};
  char* resolved = ::realpath(path, nullptr);
  if (resolved == nullptr) return display_path(path);
  std::string out(resolved);
  std::free(resolved);
  return out;
}

DiskIdentity identity_of(git_repository* repo) {
  DiskIdentity id;
  struct statx sx {};
  if (::statx(AT_FDCWD, git_repository_path(repo), 0, STATX_INO | STATX_BTIME, &sx) == 0) {
    id.device = (std::uint64_t{sx.stx_dev_major} << 32) | sx.stx_dev_minor;
    id.inode = sx.stx_ino;
    if ((sx.stx_mask & STATX_BTIME) != 0) {
      id.born_sec = sx.stx_btime.tv_sec;
      id.born_nsec = sx.stx_btime.tv_nsec;
    }
  }
  const std::string objects = std::string(git_repository_commondir(repo)) + "objects";
  struct stat st {};
  if (::stat(objects.c_str(), &st) == 0) id.objects_inode = st.st_ino;
  return id;
}

}  // namespace

Result<RepoPlace> locate(std::string_view path) {
  auto repo = discover_and_open(path);
  if (!repo) return std::unexpected(repo.error());
  RepoPlace place;
  place.key = real_path(git_repository_path(repo->get()));
  place.key += '\n';
  place.key += real_path(git_repository_workdir(repo->get()));
  place.identity = identity_of(repo->get());
  return place;
}

struct RepoSession::EarlyPage {
  enum class State : std::uint8_t { Idle, Building, Offered, Done };
  std::mutex mutex;
  State state = State::Idle;
  /// Kept once the build has answered, until the graph is dropped or another build starts:
  /// a caller that comes late still gets the rows of the build it came with.
  std::optional<types::GraphPage> page;
  /// Callers that came before the build knew whether it has rows early. They are answered by
  /// the thread that learns it, so that none of them holds a thread while the build runs (or
  /// while it waits for the session behind another command).
  std::vector<FirstPageAnswer> waiting;

  void set(State s, std::optional<types::GraphPage> p = std::nullopt) {
    std::vector<FirstPageAnswer> due;
    std::optional<types::GraphPage> given;
    {
      std::lock_guard lock(mutex);
      state = s;
      page = std::move(p);
      if (s == State::Offered || s == State::Done) {
        due.swap(waiting);
        if (!due.empty()) given = page;
      }
    }
    for (auto& answer : due) answer(given);
  }
  void finish() { set(State::Done, page_copy()); }
  void when_ready(FirstPageAnswer answer) {
    {
      std::lock_guard lock(mutex);
      if (state == State::Idle || state == State::Building) {
        waiting.push_back(std::move(answer));
        return;
      }
    }
    answer(page_copy());
  }
  std::optional<types::GraphPage> page_copy() {
    std::lock_guard lock(mutex);
    return page;
  }
  ~EarlyPage() {
    // A session that goes before its build answers every caller still waiting: with nothing.
    for (auto& answer : waiting) answer(std::nullopt);
  }
};

RepoSession::RepoSession(git2::Repository repo)
    : repo_(std::move(repo)),
      identity_(identity_of(repo_.get())),
      cache_(std::make_unique<graph::CommitCache>()),
      early_(std::make_shared<EarlyPage>()) {}
RepoSession::RepoSession(RepoSession&&) noexcept = default;
RepoSession& RepoSession::operator=(RepoSession&&) noexcept = default;
RepoSession::~RepoSession() = default;

Result<RepoSession> RepoSession::open(std::string_view path) {
  auto repo = discover_and_open(path);
  if (!repo) return std::unexpected(repo.error());
  return RepoSession(std::move(*repo));
}

std::optional<std::string> RepoSession::workdir() const {
  auto wd = page_paths::workdir_of(repo_.get());
  if (!wd) return std::nullopt;
  return std::move(*wd);
}

Result<std::string> RepoSession::require_workdir() const {
  return page_paths::workdir_of(repo_.get());
}

std::string RepoSession::git_dir() const {
  return display_path(git_repository_path(repo_.get()));
}

std::string RepoSession::git_run_dir() const {
  return page_paths::run_dir_of(repo_.get());
}

void RepoSession::invalidate_graph() {
  // Kept as the starting point of the next build: after a commit or a fetch most of it is
  // still right.
  if (graph_) previous_graph_ = std::move(graph_);
  // Its first rows went with it; the next build offers its own.
  if (early_) early_->set(EarlyPage::State::Idle);
}

namespace {

std::optional<std::string> op_in_progress(int state) {
  switch (state) {
    case GIT_REPOSITORY_STATE_MERGE:
      return "merge";
    case GIT_REPOSITORY_STATE_REVERT:
    case GIT_REPOSITORY_STATE_REVERT_SEQUENCE:
      return "revert";
    case GIT_REPOSITORY_STATE_CHERRYPICK:
    case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE:
      return "cherry-pick";
    case GIT_REPOSITORY_STATE_REBASE:
    case GIT_REPOSITORY_STATE_REBASE_INTERACTIVE:
    case GIT_REPOSITORY_STATE_REBASE_MERGE:
    // rebase-apply without its files: only an abort gets out of it, and the banner offers one.
    case GIT_REPOSITORY_STATE_APPLY_MAILBOX_OR_REBASE:
      return "rebase";
    default:
      return std::nullopt;
  }
}

std::optional<std::string> read_merge_message(const std::string& git_dir) {
  auto bytes = util::read_file((git_dir + "/MERGE_MSG").c_str());
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return text::trimmed(*bytes);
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
  if (empty < 0) return git2::fail(empty);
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
    if (int r = git_reference_lookup(&sym, repo, "HEAD"); r < 0) return git2::fail(r);
    git2::Reference head_ref(sym);
    const char* target = git_reference_symbolic_target(sym);
    std::string name = target != nullptr ? target : "HEAD";
    if (name.starts_with("refs/heads/")) name.erase(0, 11);
    info.head = text::is_valid_utf8(name) ? name : "HEAD";
    return info;
  }
  if (rc < 0) return git2::fail(rc);
  git2::Reference head(head_raw);

  int detached = git_repository_head_detached(repo);
  if (detached < 0) return git2::fail(detached);
  info.is_detached = detached == 1;
  if (info.is_detached) {
    git_object* obj = nullptr;
    if (int r = git_reference_peel(&obj, head.get(), GIT_OBJECT_COMMIT); r < 0)
      return git2::fail(r);
    git2::Object commit(obj);
    auto short_id = git2::short_id(commit.get());
    if (!short_id) return std::unexpected(short_id.error());
    info.head = std::move(*short_id);
  } else {
    info.head = branch_shorthand(git_reference_shorthand(head.get()));
  }
  return info;
}

// --- Commit graph and graph searches ---

namespace {
types::GraphStats stats_of(const graph::GraphIndex& g) {
  return {g.size(), g.lane_count};
}
}  // namespace

void RepoSession::when_first_page(FirstPageAnswer answer) const {
  if (!early_) return answer(std::nullopt);
  early_->when_ready(std::move(answer));
}

std::optional<types::GraphPage> RepoSession::graph_first_page() const {
  auto promise = std::make_shared<std::promise<std::optional<types::GraphPage>>>();
  auto answered = promise->get_future();
  when_first_page(
      [promise](std::optional<types::GraphPage> page) { promise->set_value(std::move(page)); });
  return answered.get();
}

Result<void> RepoSession::rebuild_graph() {
  // The graph in use must survive a failed build; a dropped one need not.
  const bool dropped = !graph_;
  graph::GraphIndex* base = graph_ ? graph_.get() : previous_graph_.get();
  using State = EarlyPage::State;
  // Only a build from nothing offers rows early: one from the last graph is quick anyway.
  early_->set(base != nullptr ? State::Done : State::Building);
  Result<graph::GraphIndex> built =
      base != nullptr ? graph::GraphIndex::rebuild(repo_.get(), *cache_, scope_, *base, dropped)
                      : graph::GraphIndex::build_scoped(
                            repo_.get(), *cache_, scope_, graph::CommitSource::Automatic,
                            [&](std::optional<types::GraphPage> page) {
                              if (page)
                                early_->set(State::Offered, std::move(page));
                              else
                                early_->set(State::Done);
                            });
  if (built)
    early_->finish();
  else
    early_->set(State::Done);
  if (!built) return std::unexpected(built.error());
  previous_graph_.reset();
  graph_ = std::make_unique<graph::GraphIndex>(std::move(*built));
  return {};
}

Result<graph::GraphIndex*> RepoSession::ensure_graph() {
  if (!graph_) {
    if (auto ok = rebuild_graph(); !ok) return std::unexpected(ok.error());
  }
  return graph_.get();
}

Result<types::GraphStats> RepoSession::build_graph() {
  if (auto ok = rebuild_graph(); !ok) return std::unexpected(ok.error());
  return stats_of(*graph_);
}

Result<types::GraphStats> RepoSession::set_graph_scope(types::GraphScope scope) {
  scope_ = scope;
  invalidate_graph();
  auto g = ensure_graph();
  if (!g) return std::unexpected(g.error());
  return stats_of(**g);
}

Result<types::GraphPage> RepoSession::graph_page(std::uint32_t start, std::uint32_t count) {
  auto g = ensure_graph();
  if (!g) return std::unexpected(g.error());
  return (*g)->page(repo_.get(), start, count);
}

Result<std::optional<std::uint32_t>> RepoSession::graph_row_of(std::string_view id) {
  auto oid = git2::parse_oid(id);
  if (!oid) return std::unexpected(oid.error());
  auto g = ensure_graph();
  if (!g) return std::unexpected(g.error());
  return (*g)->row_of(*oid);
}

Result<std::vector<types::GraphRow>> RepoSession::search_commits(std::string_view query,
                                                                 std::uint32_t limit) {
  return search_commits_until(query, limit, {});
}

Result<std::vector<types::GraphRow>> RepoSession::search_commits_until(
    std::string_view query, std::uint32_t limit, const graph::Superseded& superseded) {
  auto g = ensure_graph();
  if (!g) return std::unexpected(g.error());
  return (*g)->search(repo_.get(), *cache_, query, limit, superseded);
}

Result<types::CodeSearchResult> RepoSession::search_code(const std::optional<std::string>& mode,
                                                         std::string_view query,
                                                         std::uint32_t limit) {
  auto g = ensure_graph();
  if (!g) return std::unexpected(g.error());
  return search::search_code(repo_.get(), **g, git_run_dir(), mode, query, limit);
}

// --- Where blame and file history read; working-tree status ---

Result<history::RepoLocation> RepoSession::read_location() const {
  return history::RepoLocation{git_repository_path(repo_.get()), git_run_dir()};
}

Result<std::vector<types::StatusEntry>> RepoSession::status() {
  if (!status_workers_) status_workers_ = std::make_unique<working_tree::StatusWorkers>();
  return working_tree::status(repo_.get(), status_workers_.get());
}

bool RepoSession::take_index_write_back() {
  return status_workers_ && std::exchange(status_workers_->wrote_index, false);
}

}  // namespace tessork::core::session
