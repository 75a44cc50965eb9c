// Reading a built graph: rows, pages with the edges entering them, and the graph search.
#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_set>

#include <git2/sys/mempack.h>
#include <git2/sys/odb_backend.h>

#include "git2.hpp"
#include "graph_internal.hpp"
#include "text.hpp"

namespace tessork::core::graph {

namespace detail {

Result<types::GraphRow> build_row(git_repository* repo, const Entry& entry, std::uint32_t index) {
  git_commit* raw = nullptr;
  if (int rc = git_commit_lookup(&raw, repo, &entry.id); rc < 0)
    return std::unexpected(last_git_error(rc));
  git2::Commit commit(raw);
  types::GraphRow row;
  row.index = index;
  row.id = git2::oid_hex(entry.id);
  const char* summary = git_commit_summary(raw);
  row.summary = summary != nullptr ? text::utf8_or_empty(summary) : std::string();
  const git_signature* author = git_commit_author(raw);
  row.author_name = author != nullptr && author->name != nullptr ? text::utf8_or_empty(author->name)
                                                                  : std::string();
  row.time = git_commit_time(raw);
  row.lane = entry.lane;
  row.parent_indices.assign(entry.parent_indices.begin(), entry.parent_indices.end());
  row.parent_lanes.assign(entry.parent_lanes.begin(), entry.parent_lanes.end());
  row.is_signed = is_signed(repo, entry.id);
  return row;
}

}  // namespace detail

bool is_signed(git_repository* repo, const git_oid& id) {
  git2::Buf signature, signed_data;
  git_oid copy = id;
  const int rc = git_commit_extract_signature(&signature.buf, &signed_data.buf, repo, &copy, nullptr);
  if (rc < 0) git_error_clear();
  return rc == 0;
}

Result<types::GraphPage> GraphIndex::page(git_repository* repo, std::uint32_t offset,
                                          std::uint32_t limit) const {
  types::GraphPage page;
  const std::uint64_t rows = entries.size();
  const std::uint64_t end = std::min<std::uint64_t>(rows, std::uint64_t(offset) + limit);
  for (std::uint64_t i = offset; i < end; ++i) {
    auto row = detail::build_row(repo, entries[i], std::uint32_t(i));
    if (!row) return std::unexpected(row.error());
    page.rows.push_back(std::move(*row));
  }
  struct EdgeHash {
    std::size_t operator()(std::uint64_t v) const noexcept { return std::hash<std::uint64_t>{}(v); }
  };
  std::unordered_set<std::uint64_t, EdgeHash> seen;
  const std::uint64_t above = std::min<std::uint64_t>(offset, rows);
  for (std::uint64_t r = 0; r < above; ++r) {
    const Entry& e = entries[r];
    for (std::size_t k = 0; k < e.parent_indices.size(); ++k) {
      if (e.parent_indices[k] < offset) continue;
      const std::uint64_t key = (std::uint64_t(e.parent_lanes[k]) << 32) | e.parent_indices[k];
      if (seen.insert(key).second) page.incoming.push_back({e.parent_lanes[k], e.parent_indices[k]});
    }
  }
  return page;
}

Result<std::optional<types::GraphRow>> GraphIndex::row_at(git_repository* repo,
                                                          std::uint32_t index) const {
  if (index >= entries.size()) return std::optional<types::GraphRow>();
  auto row = detail::build_row(repo, entries[index], index);
  if (!row) return std::unexpected(row.error());
  return std::optional<types::GraphRow>(std::move(*row));
}

std::optional<std::uint32_t> GraphIndex::row_of(const git_oid& id) const {
  for (std::uint32_t r = 0; r < entries.size(); ++r)
    if (git_oid_equal(&entries[r].id, &id)) return r;
  return std::nullopt;
}

namespace {

Result<SearchText> make_search_text(git_repository* repo, const git_oid& id) {
  git_commit* raw = nullptr;
  if (int rc = git_commit_lookup(&raw, repo, &id); rc < 0) return std::unexpected(last_git_error(rc));
  git2::Commit commit(raw);
  auto part = [](const char* s) { return s != nullptr ? text::utf8_or_empty(s) : std::string(); };
  const git_signature* author = git_commit_author(raw);
  std::string joined = part(git_commit_summary(raw));
  joined += '\n';
  joined += author != nullptr ? part(author->name) : std::string();
  joined += '\n';
  joined += author != nullptr ? part(author->email) : std::string();
  return SearchText{text::to_lower(joined), git2::oid_hex(id)};
}

/// A repository for one reading thread whose commits are copied in from the packs: libgit2
/// repositories must not be shared between threads, libgit2 1.5 reads its packs behind one
/// process-wide lock, and each repository keeps what it parsed until it is freed, so a
/// thread reads the packs itself into an in-memory object store and starts afresh every so
/// often. libgit2 still parses every commit, so the texts are the ones it gives anywhere.
class ThreadRepo {
 public:
  explicit ThreadRepo(const detail::PackFiles& packs) : packs_(packs) {}
  ~ThreadRepo() { drop(); }
  ThreadRepo(const ThreadRepo&) = delete;
  ThreadRepo& operator=(const ThreadRepo&) = delete;

  /// A repository holding commit `id`; null when the packs do not hold it whole.
  git_repository* with(const git_oid& id) {
    if (!packs_.read_commit(id, buf_)) return nullptr;
    if (repo_ == nullptr || ++uses_ >= kRenewAfter) {
      drop();
      uses_ = 0;
      git_odb_backend* store = nullptr;
      bool ok = git_odb_new(&odb_) == 0 && git_mempack_new(&store) == 0;
      // Once added, the backend belongs to the object database.
      if (ok && git_odb_add_backend(odb_, store, 1) < 0) {
        store->free(store);
        ok = false;
      }
      if (!ok || git_repository_wrap_odb(&repo_, odb_) < 0) {
        git_error_clear();
        drop();
        return nullptr;
      }
    }
    git_oid written;
    if (git_odb_write(&written, odb_, buf_.data(), buf_.size(), GIT_OBJECT_COMMIT) < 0) {
      git_error_clear();
      return nullptr;
    }
    return repo_;
  }

 private:
  static constexpr int kRenewAfter = 1024;
  void drop() {
    git_repository_free(repo_);
    git_odb_free(odb_);
    repo_ = nullptr;
    odb_ = nullptr;
  }
  const detail::PackFiles& packs_;
  std::string buf_;
  git_odb* odb_ = nullptr;
  git_repository* repo_ = nullptr;
  int uses_ = 0;
};

/// The search texts of the rows `rows`, one per row in that order, read on several threads
/// when there are many (a first search over a large history reads every commit).
std::vector<Result<SearchText>> make_search_texts(git_repository* repo,
                                                  const std::vector<Entry>& entries,
                                                  const std::vector<std::uint32_t>& rows) {
  std::vector<Result<SearchText>> out(rows.size(), std::unexpected(Error::message("")));
  constexpr std::size_t kParallelFrom = 2048;
  if (rows.size() < kParallelFrom) {
    for (std::size_t k = 0; k < rows.size(); ++k) out[k] = make_search_text(repo, entries[rows[k]].id);
    return out;
  }
  const auto packs =
      detail::PackFiles::open(std::string(git_repository_commondir(repo)) + "objects");
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    ThreadRepo own(packs);
    for (;;) {
      const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
      if (k >= rows.size()) return;
      const git_oid& id = entries[rows[k]].id;
      // A commit the packs do not hold whole is read below, through the session's repository.
      if (git_repository* r = own.with(id)) out[k] = make_search_text(r, id);
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  // Anything a private repository could not read is read through the session's own, which
  // also gives the error exactly as a plain reading would.
  for (std::size_t k = 0; k < rows.size(); ++k)
    if (!out[k]) out[k] = make_search_text(repo, entries[rows[k]].id);
  return out;
}

}  // namespace

Result<std::vector<types::GraphRow>> GraphIndex::search(git_repository* repo, CommitCache& cache,
                                                        std::string_view query,
                                                        std::uint32_t limit) {
  std::vector<types::GraphRow> found;
  const std::string q = text::to_lower(query);
  if (q.empty()) return found;
  if (!search_texts) {
    std::vector<SearchText> texts(entries.size());
    std::vector<std::uint32_t> missing;
    for (std::uint32_t r = 0; r < entries.size(); ++r) {
      if (auto it = cache.texts.find(entries[r].id); it != cache.texts.end()) texts[r] = it->second;
      else missing.push_back(r);
    }
    auto made = make_search_texts(repo, entries, missing);
    // Kept in row order up to the first commit that could not be read, as one reading after
    // another would have left them.
    for (std::size_t k = 0; k < missing.size(); ++k) {
      if (!made[k]) return std::unexpected(made[k].error());
      cache.texts.emplace(entries[missing[k]].id, *made[k]);
      texts[missing[k]] = std::move(*made[k]);
    }
    search_texts = std::move(texts);
  }
  for (std::uint32_t r = 0; r < entries.size(); ++r) {
    if (found.size() >= limit) break;
    const SearchText& t = (*search_texts)[r];
    if (t.text.find(q) == std::string::npos && !t.id.starts_with(q)) continue;
    auto row = detail::build_row(repo, entries[r], r);
    if (!row) return std::unexpected(row.error());
    found.push_back(std::move(*row));
  }
  return found;
}

}  // namespace tessork::core::graph
