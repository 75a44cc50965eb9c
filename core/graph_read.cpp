// Reading a built graph: rows, pages with the edges entering them, and the graph search.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <malloc.h>

#include <git2/sys/mempack.h>
#include <git2/sys/odb_backend.h>

#include "core/commit_search_text.hpp"
#include "core/git2.hpp"
#include "core/graph_internal.hpp"
#include "core/text.hpp"
#include "util/threads.hpp"

namespace tessork::core::graph {

namespace detail {

/// A signature is a header line "gpgsig …": a commit whose text never says "gpgsig" has
/// none, and is not read a second time to learn that.
bool commit_text(git_commit* raw, types::GraphRow& row) {
  row.id = git2::oid_hex(*git_commit_id(raw));
  const char* summary = git_commit_summary(raw);
  const char* encoding = git_commit_message_encoding(raw);
  row.summary = text::commit_text(summary, encoding);
  const git_signature* author = git_commit_author(raw);
  row.author_name = author != nullptr ? text::commit_text(author->name, encoding) : std::string();
  row.time = git_commit_time(raw);
  const char* header = git_commit_raw_header(raw);
  const char* message = git_commit_message_raw(raw);
  return (header != nullptr && std::strstr(header, "gpgsig") != nullptr) ||
         (message != nullptr && std::strstr(message, "gpgsig") != nullptr);
}

void place_row(const GraphIndex& graph, std::uint32_t index, types::GraphRow& row) {
  row.index = index;
  row.lane = graph.lane(index);
  const std::uint32_t n = graph.parent_count(index);
  row.parent_indices.resize(n);
  row.parent_lanes.resize(n);
  for (std::uint32_t k = 0; k < n; ++k) {
    row.parent_indices[k] = graph.parent_row(index, k);
    row.parent_lanes[k] = graph.parent_lane(index, k);
  }
}

Result<types::GraphRow> build_row(git_repository* repo, const GraphIndex& graph,
                                  std::uint32_t index) {
  const git_oid& id = graph.id(index);
  git_commit* raw = nullptr;
  if (int rc = git_commit_lookup(&raw, repo, &id); rc < 0)
    return std::unexpected(last_git_error(rc));
  git2::Commit commit(raw);
  types::GraphRow row;
  const bool may_be_signed = commit_text(raw, row);
  place_row(graph, index, row);
  row.is_signed = may_be_signed && is_signed(repo, id);
  return row;
}

}  // namespace detail

bool is_signed(git_repository* repo, const git_oid& id) {
  git2::Buf signature, signed_data;
  git_oid copy = id;
  const int rc =
      git_commit_extract_signature(&signature.buf, &signed_data.buf, repo, &copy, nullptr);
  if (rc < 0) git_error_clear();
  return rc == 0;
}

namespace {

/// A repository for one reading thread whose commits are copied in from the packs (or the
/// loose files of the objects folder, where the newest commits usually are): libgit2
/// repositories must not be shared between threads, libgit2 1.5 reads its packs behind one
/// process-wide lock, and each repository keeps what it parsed until it is freed, so a
/// thread reads the packs itself into an in-memory object store and starts afresh every so
/// often. libgit2 still parses every commit, so the texts are the ones it gives anywhere.
class ThreadRepo {
 public:
  /// `lookup`: Reading for a few scattered commits (a page), Mapped for a reading that goes
  /// through most of them (a search's texts).
  ThreadRepo(const detail::PackFiles& packs, std::string objects_dir,
             detail::PackFiles::Lookup lookup)
      : packs_(packs), objects_(std::move(objects_dir)), lookup_(lookup) {}
  ~ThreadRepo() { drop(); }
  ThreadRepo(const ThreadRepo&) = delete;
  ThreadRepo& operator=(const ThreadRepo&) = delete;

  /// A repository holding commit `id`; null when neither the packs hold it whole nor the
  /// objects folder as a loose file.
  git_repository* with(const git_oid& id) {
    // Not hashed here: the private repository's reading checks the bytes against the id,
    // and a commit it refuses is read again through the session's repository. A loose commit
    // read through the session's repository would cost a first page in a new session the
    // opening of libgit2's pack indexes (that repository has read nothing yet).
    if (!packs_.read_commit(id, buf_, lookup_) &&
        (objects_.empty() || !detail::read_loose(objects_, id, GIT_OBJECT_COMMIT, buf_)))
      return nullptr;
    if (repo_ == nullptr || ++uses_ >= kRenewAfter) {
      drop();
      uses_ = 0;
      git_odb_backend* store = nullptr;
      bool ok = git_odb_new(&odb_) == 0 && git_mempack_new(&store) == 0;
      store_ = store;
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
    // Stored under the id it was asked for without hashing it on the way in: libgit2 hashes
    // it on the way out and refuses bytes that do not match.
    if (store_->write(store_, &id, buf_.data(), buf_.size(), GIT_OBJECT_COMMIT) < 0) {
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
    store_ = nullptr;
  }
  const detail::PackFiles& packs_;
  std::string objects_;  ///< the objects folder whose loose commits are read; empty: none
  detail::PackFiles::Lookup lookup_;
  std::string buf_;
  git_odb* odb_ = nullptr;
  git_odb_backend* store_ = nullptr;  ///< the in-memory store, owned by odb_
  git_repository* repo_ = nullptr;
  int uses_ = 0;
};

/// One page's commits read from the packs by the calling thread and the graph's helpers. A
/// row is claimed by one thread; a helper that has not finished its row when the caller has
/// run out of rows to claim (on a loaded machine it may not even have woken) is not waited
/// for: the caller reads that row itself and the helper's answer is dropped. So a page never
/// takes longer than the caller reading it alone, and helpers only touch what they share here.
struct PageReading {
  enum : std::uint8_t { kOpen = 0, kByHelper = 1, kByCaller = 2 };
  std::vector<git_oid> ids;
  std::vector<std::optional<types::GraphRow>> by_helper;  ///< slot k: only its claimer writes
  std::unique_ptr<std::atomic<std::uint8_t>[]> state;
  std::atomic<std::size_t> next{0};
  OidMap<std::uint32_t> index;  ///< a warm-up's slots by id
};

/// The row's commit text read from the packs; absent when they do not hold it whole.
std::optional<types::GraphRow> read_packed(ThreadRepo& own, const git_oid& id) {
  git_repository* r = own.with(id);
  git_commit* raw = nullptr;
  if (r == nullptr || git_commit_lookup(&raw, r, &id) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  git2::Commit owned(raw);
  types::GraphRow row;
  // The signature test reads the header libgit2 parsed, not the object's bytes again: the
  // in-memory store keeps a commit's bytes without a closing NUL, and
  // git_commit_extract_signature reads them as a C string, past their end.
  if (detail::commit_text(raw, row)) {
    git2::Buf field;
    row.is_signed = git_commit_header_field(&field.buf, raw, "gpgsig") == 0;
    git_error_clear();
  }
  return row;
}

/// Claims rows of `job` until none is left; what it reads goes to the helper's slots.
void help(ThreadRepo& own, PageReading& job) {
  for (;;) {
    const std::size_t k = job.next.fetch_add(1, std::memory_order_relaxed);
    if (k >= job.ids.size()) return;
    job.by_helper[k] = read_packed(own, job.ids[k]);
    std::uint8_t open = PageReading::kOpen;
    job.state[k].compare_exchange_strong(open, PageReading::kByHelper, std::memory_order_release);
  }
}

}  // namespace

namespace detail {

/// A few threads parked until a page offers them its rows; each keeps its own private
/// repository over the packs from one page to the next.
class PageHelpers {
 public:
  PageHelpers(std::shared_ptr<const PackFiles> packs, std::string objects_dir, std::size_t count,
              std::vector<git_oid> warm)
      : packs_(std::move(packs)),
        objects_(std::move(objects_dir)),
        caller_(*packs_, objects_, PackFiles::Lookup::Reading) {
    warm_up(std::move(warm));
    for (std::size_t t = 0; t < count; ++t) threads_.emplace_back([this] { run(); });
  }
  ~PageHelpers() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  PageHelpers(const PageHelpers&) = delete;
  PageHelpers& operator=(const PageHelpers&) = delete;

  /// The calling thread's private repository, kept from one page to the next; null while
  /// another caller holds it.
  ThreadRepo* lend_caller() { return caller_lock_.try_lock() ? &caller_ : nullptr; }
  void give_back_caller() { caller_lock_.unlock(); }

  const PackFiles* packs() const { return packs_.get(); }
  const std::string& objects_dir() const { return objects_; }

  /// Has the helpers read the commits `ids` (a graph's top rows) ahead of the page that shows
  /// them, so that the first page after a build finds its rows read and the packs' pages
  /// mapped; a page arriving meanwhile is taken up as soon as a helper is free.
  void warm_up(std::vector<git_oid> ids) {
    auto job = std::make_shared<PageReading>();
    job->ids = std::move(ids);
    job->by_helper.resize(job->ids.size());
    job->state = std::make_unique<std::atomic<std::uint8_t>[]>(job->ids.size());
    for (std::size_t k = 0; k < job->ids.size(); ++k) {
      job->state[k].store(PageReading::kOpen, std::memory_order_relaxed);
      job->index.emplace(job->ids[k], std::uint32_t(k));
    }
    {
      std::lock_guard lock(mutex_);
      warm_ = job;
    }
    offer(std::move(job));
  }

  /// The row of commit `id` a warm-up read, when one did.
  std::optional<types::GraphRow> warmed(const git_oid& id) {
    std::shared_ptr<PageReading> warm;
    {
      std::lock_guard lock(mutex_);
      warm = warm_;
    }
    if (warm == nullptr) return std::nullopt;
    const auto it = warm->index.find(id);
    if (it == warm->index.end() ||
        warm->state[it->second].load(std::memory_order_acquire) != PageReading::kByHelper)
      return std::nullopt;
    return warm->by_helper[it->second];
  }

  /// Hands `job` to every helper; one still busy with an older job takes the newest next.
  void offer(std::shared_ptr<PageReading> job) {
    {
      std::lock_guard lock(mutex_);
      job_ = std::move(job);
      ++generation_;
    }
    wake_.notify_all();
  }

 private:
  void run() {
    ThreadRepo own(*packs_, objects_, PackFiles::Lookup::Reading);
    std::uint64_t seen = 0;
    for (;;) {
      std::shared_ptr<PageReading> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
        if (quit_) return;
        seen = generation_;
        job = job_;
      }
      help(own, *job);
    }
  }

  std::shared_ptr<const PackFiles> packs_;
  std::string objects_;
  ThreadRepo caller_;
  std::mutex caller_lock_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::shared_ptr<PageReading> job_;
  std::shared_ptr<PageReading> warm_;  ///< the last warm-up, kept for the pages that follow
  std::uint64_t generation_ = 0;
  bool quit_ = false;
  std::vector<std::thread> threads_;
};

const PackFiles* helpers_packs(const PageHelpers& helpers) {
  return helpers.packs();
}

std::shared_ptr<PageHelpers> start_page_helpers(std::shared_ptr<const PackFiles> packs,
                                                std::string objects_dir,
                                                std::vector<git_oid> warm) {
  const std::size_t count = util::thread_count(4) - 1;
  return std::make_shared<PageHelpers>(std::move(packs), std::move(objects_dir), count,
                                       std::move(warm));
}

void warm_up(PageHelpers& helpers, std::vector<git_oid> ids) {
  helpers.warm_up(std::move(ids));
}

}  // namespace detail

namespace {

void read_from_packs(const GraphIndex& graph, std::uint32_t offset,
                     std::vector<std::optional<types::GraphRow>>& made) {
  // Rows a warm-up read are taken as they are; the others are read here, at slots `at`.
  std::vector<std::uint32_t> at;
  at.reserve(made.size());
  for (std::size_t k = 0; k < made.size(); ++k) {
    const git_oid& id = graph.id(std::uint32_t(offset + k));
    if (graph.helpers != nullptr) {
      if (auto row = graph.helpers->warmed(id)) {
        made[k] = std::move(row);
        continue;
      }
    }
    at.push_back(std::uint32_t(k));
  }
  const std::size_t count = at.size();
  if (count == 0) return;
  auto job = std::make_shared<PageReading>();
  job->ids.reserve(count);
  for (std::uint32_t k : at) job->ids.push_back(graph.id(std::uint32_t(offset + k)));
  job->by_helper.resize(count);
  job->state = std::make_unique<std::atomic<std::uint8_t>[]>(count);
  for (std::size_t k = 0; k < count; ++k) job->state[k].store(PageReading::kOpen);
  // A few rows are read sooner than helpers wake.
  constexpr std::size_t kHelpFrom = 32;
  if (graph.helpers != nullptr && count >= kHelpFrom) graph.helpers->offer(job);

  std::optional<ThreadRepo> local;
  ThreadRepo* lent = graph.helpers != nullptr ? graph.helpers->lend_caller() : nullptr;
  struct GiveBack {
    detail::PageHelpers* helpers;
    ~GiveBack() {
      if (helpers != nullptr) helpers->give_back_caller();
    }
  } give_back{lent != nullptr ? graph.helpers.get() : nullptr};
  ThreadRepo& own =
      lent != nullptr
          ? *lent
          : local.emplace(*graph.packs,
                          graph.helpers != nullptr ? graph.helpers->objects_dir() : std::string(),
                          detail::PackFiles::Lookup::Reading);
  std::vector<char> mine(count, 0);
  for (;;) {
    const std::size_t k = job->next.fetch_add(1, std::memory_order_relaxed);
    if (k >= count) break;
    made[at[k]] = read_packed(own, job->ids[k]);
    mine[k] = 1;
  }
  for (std::size_t k = 0; k < count; ++k) {
    if (mine[k] != 0) continue;
    if (job->state[k].load(std::memory_order_acquire) != PageReading::kByHelper) {
      auto row = read_packed(own, job->ids[k]);
      std::uint8_t open = PageReading::kOpen;
      if (job->state[k].compare_exchange_strong(open, PageReading::kByCaller,
                                                std::memory_order_acq_rel)) {
        made[at[k]] = std::move(row);
        continue;
      }
    }
    made[at[k]] = std::move(job->by_helper[k]);
  }
}

}  // namespace

Result<types::GraphPage> GraphIndex::page(git_repository* repo, std::uint32_t offset,
                                          std::uint32_t limit) const {
  types::GraphPage page;
  const std::uint64_t rows = size();
  const std::uint64_t end = std::min<std::uint64_t>(rows, std::uint64_t(offset) + limit);
  const std::size_t count = std::size_t(end > offset ? end - offset : 0);
  // The page's commits come straight from the packs, on a few threads (each parses with
  // libgit2 in a private repository, so the texts are the ones a plain reading gives); what
  // they cannot read is read below through `repo`, which also gives any error unchanged.
  std::vector<std::optional<types::GraphRow>> made(count);
  // Packs git has removed since the build may hold commits it has dropped: then everything
  // is read through `repo`, which fails for a commit that is gone.
  if (packs != nullptr && !packs->empty() && count > 0 && packs->still_present())
    read_from_packs(*this, offset, made);
  page.rows.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t index = std::uint32_t(offset + k);
    if (made[k]) {
      detail::place_row(*this, index, *made[k]);
      page.rows.push_back(std::move(*made[k]));
      continue;
    }
    auto row = detail::build_row(repo, *this, index);
    if (!row) return std::unexpected(row.error());
    page.rows.push_back(std::move(*row));
  }
  // The edges that cross the top of the page: rows above it (positions above `last`) with a
  // parent at or below it, in the order a walk from the top row meets them. Those from above
  // the nearest checkpoint at or above `last` are listed there; only the rows between the
  // checkpoint and the page are walked.
  if (offset == 0 || offset >= rows) return page;
  const std::uint32_t last = std::uint32_t(rows - 1 - offset);  // the page's top position
  std::unordered_set<std::uint64_t> seen;
  auto take = [&](std::uint32_t e) {
    const std::uint32_t parent = edge_parent[e];
    if (parent > last) return;
    const std::uint32_t parent_row = std::uint32_t(rows - 1 - parent);
    const std::uint64_t key = (std::uint64_t(edge_lane[e]) << 32) | parent_row;
    if (seen.insert(key).second) page.incoming.push_back({edge_lane[e], parent_row});
  };
  std::uint32_t walk_from = std::uint32_t(rows - 1);
  const std::uint32_t checkpoint = (last + kCrossingStep - 1) / kCrossingStep;
  const bool indexed = crossing_begin.size() == std::size_t((rows - 1) / kCrossingStep + 2) &&
                       crossing_begin.back() == crossing_edges.size();
  if (indexed && std::uint64_t(checkpoint) * kCrossingStep < rows) {
    for (std::uint32_t i = crossing_begin[checkpoint]; i < crossing_begin[checkpoint + 1]; ++i)
      take(crossing_edges[i]);
    walk_from = checkpoint * kCrossingStep;
  }
  for (std::uint32_t p = walk_from; p > last; --p)
    for (std::uint32_t e = edge_begin[p]; e < edge_begin[p + 1]; ++e) take(e);
  return page;
}

Result<std::optional<types::GraphRow>> GraphIndex::row_at(git_repository* repo,
                                                          std::uint32_t index) const {
  if (index >= size()) return std::optional<types::GraphRow>();
  auto row = detail::build_row(repo, *this, index);
  if (!row) return std::unexpected(row.error());
  return std::optional<types::GraphRow>(std::move(*row));
}

std::optional<std::uint32_t> GraphIndex::row_of(const git_oid& id) const {
  for (std::uint32_t r = 0; r < size(); ++r)
    if (git_oid_equal(&this->id(r), &id)) return r;
  return std::nullopt;
}

namespace {

Result<std::string> make_search_text(git_repository* repo, const git_oid& id) {
  git_commit* raw = nullptr;
  if (int rc = git_commit_lookup(&raw, repo, &id); rc < 0)
    return std::unexpected(last_git_error(rc));
  git2::Commit commit(raw);
  auto part = [](const char* s) { return s != nullptr ? text::utf8_or_empty(s) : std::string(); };
  const git_signature* author = git_commit_author(raw);
  std::string joined = part(git_commit_summary(raw));
  joined += '\n';
  joined += author != nullptr ? part(author->name) : std::string();
  joined += '\n';
  joined += author != nullptr ? part(author->email) : std::string();
  return text::to_lower(joined);
}

/// Makes the search texts of the rows `rows` and hands them to `take(k, text)` (a view that
/// holds until the next call) on the calling thread in that order, until it returns false (a
/// first search over a large history reads every commit). Many rows are read on several threads
/// from the packs, the calling thread among them, which takes each text in its turn; what the
/// packs cannot give is read through `repo`, which also gives any error exactly as a plain
/// reading would.
template <class Take>
void make_search_texts(git_repository* repo, const GraphIndex& graph,
                       const std::vector<std::uint32_t>& rows, const Take& take) {
  // A text read here is taken from this string, which lives until the next one is read.
  std::string last;
  auto plain = [&](std::uint32_t row) -> Result<std::string_view> {
    auto made = make_search_text(repo, graph.id(row));
    if (!made) return std::unexpected(made.error());
    last = std::move(*made);
    return std::string_view(last);
  };
  constexpr std::size_t kParallelFrom = 2048;
  // Four readers already read far ahead of git; each more costs its buffers and inflate
  // window in memory and brings no saving in processor time.
  const unsigned threads = util::thread_count(4);
  if (rows.size() < kParallelFrom || threads < 2) {
    for (std::size_t k = 0; k < rows.size(); ++k)
      if (!take(k, plain(rows[k]))) return;
    return;
  }
  // The graph's own packs when it has them (mapped once for the session), else opened here.
  std::optional<detail::PackFiles> opened;
  const detail::PackFiles* packs = graph.packs.get();
  if (packs == nullptr || !packs->still_present()) {
    opened = detail::PackFiles::open(std::string(git_repository_commondir(repo)) + "objects");
    packs = &*opened;
  }
  const std::string objects_dir = std::string(git_repository_commondir(repo)) + "objects";
  const std::size_t count = rows.size();
  // A text a helper made stays in the helper's own blocks until the calling thread has taken
  // it: the calling thread copies it into the block of texts, since freeing a helper's
  // allocations while it allocates makes the two contend for its heap (that tripled a first
  // search's time). Blocks never grow once made, so a text the calling thread reads never
  // moves; a reader's texts come in the order the calling thread takes them, so once it takes
  // one from a reader's new block, the reader's block before is done with and given back.
  struct Made {
    std::string_view text;
    std::string* block = nullptr;
    unsigned reader = 0;
  };
  std::vector<Made> got(count);
  std::vector<std::vector<std::unique_ptr<std::string>>> blocks(threads);
  // 0: not yet made; 1: made into got[k]; 2: the packs could not give it
  auto ready = std::make_unique<std::atomic<std::uint8_t>[]>(count);
  for (std::size_t k = 0; k < count; ++k) ready[k].store(0, std::memory_order_relaxed);
  std::atomic<std::size_t> next{0};
  // One reading thread's own: what it needs for the commits whose text is not made straight
  // from their bytes, its buffers and the blocks its texts go to.
  struct Reader {
    ThreadRepo own;
    std::string raw, one;
    std::vector<std::unique_ptr<std::string>>& blocks;
    unsigned number;
    Made keep(std::string_view made) {
      constexpr std::size_t kBlock = std::size_t(64) << 10;
      if (blocks.empty() || blocks.back()->capacity() - blocks.back()->size() < made.size()) {
        blocks.push_back(std::make_unique<std::string>());
        blocks.back()->reserve(std::max(kBlock, made.size()));
      }
      std::string& block = *blocks.back();
      const std::size_t from = block.size();
      block.append(made);
      return Made{std::string_view(block).substr(from), &block, number};
    }
  };
  // Every commit is read once: the pages of those read a window ago go back. A window of a
  // few thousand commits keeps a first search's peak near what the texts take.
  constexpr std::size_t kWindow = 4096;
  // Makes the text of the next unclaimed row; false when none is left.
  auto make_next = [&](Reader& reader) {
    const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
    if (k >= count) return false;
    if (k % kWindow == kWindow - 1) {
      if (k >= 2 * kWindow) packs->release_behind(graph.id(rows[k - kWindow]), graph.id(rows[k]));
      packs->release_pages_if_short();
    }
    const git_oid& id = graph.id(rows[k]);
    std::uint8_t state = 2;
    // Read as the graph build reads commits, not hashed; libgit2 reads only those whose text
    // could come out otherwise.
    reader.one.clear();
    if ((packs->read_commit(id, reader.raw, detail::PackFiles::Lookup::Mapped) ||
         detail::read_loose(objects_dir, id, GIT_OBJECT_COMMIT, reader.raw)) &&
        append_search_text(reader.raw, reader.one)) {
      got[k] = reader.keep(reader.one);
      state = 1;
    } else if (git_repository* r = reader.own.with(id)) {
      if (auto made = make_search_text(r, id)) {
        got[k] = reader.keep(*made);
        state = 1;
      }
    }
    ready[k].store(state, std::memory_order_release);
    ready[k].notify_one();
    return true;
  };
  auto reader_of = [&](unsigned number) {
    return Reader{ThreadRepo(*packs, objects_dir, detail::PackFiles::Lookup::Mapped),
                  {},
                  {},
                  blocks[number],
                  number};
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t)
    pool.emplace_back([&, t] {
      Reader reader = reader_of(t);
      while (make_next(reader)) {
      }
    });
  // The calling thread reads rows too while the one whose turn it is is not ready, rather
  // than wait for it: waiting costs processor time of its own on a loaded machine.
  Reader mine = reader_of(0);
  std::vector<std::string*> taking(threads, nullptr);  // each reader's block taken from last
  for (std::size_t k = 0; k < count; ++k) {
    while (ready[k].load(std::memory_order_acquire) == 0 && make_next(mine)) {
    }
    ready[k].wait(0, std::memory_order_acquire);
    const bool read = ready[k].load(std::memory_order_acquire) == 1;
    if (read) {
      std::string*& last = taking[got[k].reader];
      if (last != got[k].block) {
        if (last != nullptr) std::string().swap(*last);
        last = got[k].block;
      }
    }
    if (!(read ? take(k, Result<std::string_view>(got[k].text)) : take(k, plain(rows[k])))) {
      next.store(count, std::memory_order_relaxed);
      break;
    }
  }
  for (auto& t : pool) t.join();
  packs->release_pack_pages();
  packs->release_pages_if_short();
  // The helpers' heaps keep what their texts and private repositories took (over 100 MiB at
  // a million commits) after the threads end; it goes back to the system, not to the next
  // command's peak.
  got = {};
  blocks.clear();
  ::malloc_trim(0);
}

/// The number of each of `texts`' commits, looked up by id through a list of its numbers
/// sorted by id (made on first need: a graph that only gained rows on top finds its texts
/// by position and never needs it).
class TextLookup {
 public:
  explicit TextLookup(const SearchTexts& texts) : texts_(texts) {}
  std::optional<std::size_t> find(const git_oid& id) {
    if (!sorted_) {
      sorted_.emplace(texts_.size());
      for (std::size_t k = 0; k < texts_.size(); ++k) (*sorted_)[k] = std::uint32_t(k);
      std::sort(sorted_->begin(), sorted_->end(), [&](std::uint32_t a, std::uint32_t b) {
        return git_oid_cmp(&texts_.id(a), &texts_.id(b)) < 0;
      });
    }
    auto it = std::lower_bound(sorted_->begin(), sorted_->end(), id,
                               [&](std::uint32_t k, const git_oid& want) {
                                 return git_oid_cmp(&texts_.id(k), &want) < 0;
                               });
    if (it == sorted_->end() || !git_oid_equal(&texts_.id(*it), &id)) return std::nullopt;
    return *it;
  }

 private:
  const SearchTexts& texts_;
  std::optional<std::vector<std::uint32_t>> sorted_;
};

}  // namespace

Result<std::vector<types::GraphRow>> GraphIndex::search(git_repository* repo, CommitCache& cache,
                                                        std::string_view query, std::uint32_t limit,
                                                        const Superseded& superseded) {
  std::vector<types::GraphRow> found;
  const std::string q = text::to_lower(query);
  if (q.empty()) return found;
  if (!search_texts) {
    // The texts the cache holds are taken first: by position where the rows below a rebuild's
    // new top rows stand where they stood, else by id. The others are read in row order.
    const SearchTexts* known = cache.texts.get();
    std::optional<TextLookup> lookup;
    if (known != nullptr) lookup.emplace(*known);
    auto known_at = [&](std::uint32_t r) -> std::optional<std::size_t> {
      if (known == nullptr || known->size() == 0) return std::nullopt;
      const std::uint32_t p = position(r);
      if (p < known->size()) {
        const std::size_t k = known->size() - 1 - p;
        if (git_oid_equal(&known->id(k), &id(r))) return k;
      }
      return lookup->find(id(r));
    };
    std::vector<std::uint32_t> missing;
    std::vector<std::uint32_t> from(size());  // the known text of row r, or kNone
    constexpr std::uint32_t kNone = UINT32_MAX;
    for (std::uint32_t r = 0; r < size(); ++r) {
      auto k = known_at(r);
      from[r] = k ? std::uint32_t(*k) : kNone;
      if (!k) missing.push_back(r);
    }
    lookup.reset();
    // Read texts wait for their row's turn here (in row order, as one reading after another
    // would have left them, up to the first commit that could not be read).
    auto texts = std::make_shared<SearchTexts>();
    texts->reserve(size());
    std::uint32_t row = 0;
    auto take_known_up_to = [&](std::uint32_t end) {
      for (; row < end; ++row) texts->add(id(row), known->text(from[row]));
    };
    std::optional<Error> failed;
    make_search_texts(repo, *this, missing, [&](std::size_t k, Result<std::string_view> made) {
      if (!made) {
        failed = made.error();
        return false;
      }
      if (k % 1024 == 0 && superseded()) {
        failed = Error::message(kSearchSuperseded);
        return false;
      }
      take_known_up_to(missing[k]);
      texts->add(id(row), *made);
      ++row;
      // Room for all the texts, at the average size of the first thousands and a sixteenth
      // more, rather than a block that doubles.
      if (row == 4096 && size() > 2 * row)
        texts->reserve_bytes(texts->byte_count() / row * size() * 17 / 16);
      return true;
    });
    if (failed) {
      // What was read is kept (with what was known) for the next search to start from: a
      // search superseded while typing must not read the same commits again.
      for (std::uint32_t r = row; r < size(); ++r)
        if (from[r] != kNone) texts->add(id(r), known->text(from[r]));
      texts->shrink_to_fit();
      cache.texts = std::move(texts);
      return std::unexpected(*failed);
    }
    take_known_up_to(size());
    std::vector<std::uint32_t>().swap(from);
    texts->shrink_to_fit();
    search_texts = texts;
    cache.texts = std::move(texts);
  }
  // Only hexadecimal digits can start an id.
  const bool may_be_id =
      q.size() <= GIT_OID_HEXSZ && q.find_first_not_of("0123456789abcdef") == std::string::npos;
  const SearchTexts& texts = *search_texts;
  for (std::uint32_t r = 0; r < size(); ++r) {
    if (found.size() >= limit) break;
    if (r % 4096 == 0 && superseded()) return std::unexpected(Error::message(kSearchSuperseded));
    if (texts.text(r).find(q) == std::string_view::npos && !(may_be_id && id_starts_with(id(r), q)))
      continue;
    auto row = detail::build_row(repo, *this, r);
    if (!row) return std::unexpected(row.error());
    found.push_back(std::move(*row));
  }
  return found;
}

}  // namespace tessork::core::graph
