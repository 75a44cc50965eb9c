// The laid-out commit graph of a session and the per-commit data that graph builds reuse.
#pragma once

#include <git2.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/types.hpp"

namespace tessork::core::graph {

namespace detail {
class PackFiles;
class CommitGraphFile;
class PageHelpers;
}  // namespace detail

/// Hash of a commit id for the graph's maps: the id is already uniformly distributed.
struct OidHash {
  std::size_t operator()(const git_oid& id) const noexcept {
    std::size_t h;
    std::memcpy(&h, id.id, sizeof h);
    return h;
  }
};
struct OidEqual {
  bool operator()(const git_oid& a, const git_oid& b) const noexcept {
    return std::memcmp(a.id, b.id, GIT_OID_RAWSZ) == 0;
  }
};
template <class V>
using OidMap = std::unordered_map<git_oid, V, OidHash, OidEqual>;

/// What a build has read of one commit.
struct CachedCommit {
  std::vector<git_oid> parents;  ///< in the commit's parent order
  std::int64_t time = 0;         ///< committer time, Unix seconds
};

/// Whether the hexadecimal digits of `id` start with `prefix` (lower-case).
inline bool id_starts_with(const git_oid& id, std::string_view prefix) {
  if (prefix.size() > 2 * GIT_OID_RAWSZ) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const unsigned byte = id.id[i / 2];
    if ("0123456789abcdef"[i % 2 == 0 ? byte >> 4 : byte & 15] != prefix[i]) return false;
  }
  return true;
}

/// The lower-cased texts a graph search matches (summary, "\n", author name, "\n", author
/// e-mail), one per commit with the commit's id, back to back in one block of bytes: a
/// history of hundreds of thousands of commits costs its texts' bytes and a few dozen bytes
/// a commit, with no allocation per commit.
class SearchTexts {
 public:
  std::size_t size() const { return ids_.size(); }
  const git_oid& id(std::size_t k) const { return ids_[k]; }
  std::string_view text(std::size_t k) const {
    const std::size_t from = k == 0 ? 0 : ends_[k - 1];
    return std::string_view(bytes_).substr(from, ends_[k] - from);
  }
  void reserve(std::size_t count) {
    ids_.reserve(count);
    ends_.reserve(count);
  }
  /// Makes room for `bytes` bytes of texts in all: a block grown by doubling holds up to
  /// twice its texts, and three times while it is copied into a block of their size.
  void reserve_bytes(std::size_t bytes) { bytes_.reserve(bytes); }
  std::size_t byte_count() const { return bytes_.size(); }
  void add(const git_oid& id, std::string_view text) {
    ids_.push_back(id);
    bytes_.append(text);
    ends_.push_back(bytes_.size());
  }
  /// Gives back the room reserved beyond what the texts take; room of less than an eighth beyond
  /// the texts is kept: copying them costs them twice at that moment.
  void shrink_to_fit() {
    ids_.shrink_to_fit();
    ends_.shrink_to_fit();
    if (bytes_.capacity() - bytes_.size() > bytes_.size() / 8) bytes_.shrink_to_fit();
  }

 private:
  std::string bytes_;
  std::vector<std::size_t> ends_;  ///< text k ends at ends_[k] and starts where k - 1 ends
  std::vector<git_oid> ids_;
};
/// One block of texts, held once: by the graph that searched it and by the cache.
using SharedTexts = std::shared_ptr<const SearchTexts>;

/// The parents and committer times of many commits in a few flat arrays, numbered in the
/// order they were added: a history of hundreds of thousands of commits costs a few dozen
/// bytes a commit and no allocation per commit.
class CommitStore {
 public:
  static constexpr std::uint32_t npos = UINT32_MAX;

  std::size_t size() const { return ids_.size() - erased_.size(); }
  bool contains(const git_oid& id) const { return find(id) != npos; }
  /// The number of commit `id`, npos when it is not held.
  std::uint32_t find(const git_oid& id) const;
  /// Asks the processor for the slot `find(id)` starts at, so that a walk can look a few
  /// commits ahead while it reads the current one.
  void prefetch(const git_oid& id) const;
  /// Adds commit `id`, which must not be held yet; returns its number.
  std::uint32_t add(const git_oid& id, const CachedCommit& commit);
  /// The same from the commit's parts.
  std::uint32_t add(const git_oid& id, std::int64_t time, std::span<const git_oid> parents);
  /// Makes room for `count` commits (room never used costs no memory).
  void reserve(std::size_t count);
  /// Sizes the lookup slots once for `count` commits, so that adding that many never makes
  /// them grow (slots are written, so they cost memory: `count` should be a known count).
  void expect(std::size_t count);
  /// Drops commit `id` when held, at the cost of a lookup: its number is not used again, and
  /// the room it took is given back by a later keep_if (one is made here once many wait).
  void erase(const git_oid& id);

  const git_oid& id(std::uint32_t n) const { return ids_[n]; }
  std::int64_t time(std::uint32_t n) const { return times_[n]; }
  std::span<const git_oid> parents(std::uint32_t n) const {
    return {parents_.data() + begin_[n], begin_[n + 1] - begin_[n]};
  }

  /// Keeps the commits for which `keep(id)` holds and drops the others (renumbering).
  template <class Keep>
  void keep_if(const Keep& keep) {
    std::vector<char> dropped;
    if (!erased_.empty()) {
      dropped.assign(ids_.size(), 0);
      for (std::uint32_t n : erased_) dropped[n] = 1;
      erased_.clear();
    }
    std::size_t kept = 0, parent_at = 0;
    for (std::size_t n = 0; n < ids_.size(); ++n) {
      if ((!dropped.empty() && dropped[n] != 0) || !keep(ids_[n])) continue;
      const std::uint32_t from = begin_[n], to = begin_[n + 1];
      ids_[kept] = ids_[n];
      times_[kept] = times_[n];
      begin_[kept] = std::uint32_t(parent_at);
      for (std::uint32_t k = from; k < to; ++k) parents_[parent_at++] = parents_[k];
      ++kept;
    }
    ids_.resize(kept);
    times_.resize(kept);
    begin_.resize(kept + 1);
    begin_[kept] = std::uint32_t(parent_at);
    parents_.resize(parent_at);
    rehash(slots_.size());
  }

 private:
  /// Lays the slots out again for at least `capacity`; with `shrink`, smaller when the store
  /// holds far fewer commits.
  void rehash(std::size_t capacity, bool shrink = true);

  std::vector<git_oid> ids_;
  std::vector<std::int64_t> times_;
  std::vector<std::uint32_t> begin_{0};  ///< commit n's parents: [begin_[n], begin_[n + 1])
  std::vector<git_oid> parents_;
  std::vector<std::uint32_t> slots_;   ///< open addressing over the ids' leading bytes
  std::vector<std::uint32_t> erased_;  ///< numbers of commits erased, still in the arrays
};

/// What the last reading of the loose reference files found in each, with the file's
/// metadata then: a file whose metadata is the same holds the same reference.
struct RefFileMemo {
  struct File {
    std::uint64_t inode = 0, size = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    git_oid target{};
    std::string symbolic;
    std::uint32_t seen = 0;  ///< the reading that last met the file
    /// Whether its times were a little in the past when it was read: only then does its
    /// metadata vouch for it (a file read just after it was written is known only through
    /// the watch below).
    bool settled = true;
  };
  std::unordered_map<std::string, File> files;
  std::uint32_t reading = 0;
  /// Watches the loose-reference folders for any change to them or to a file in them (a
  /// file written in place included). Set up as a reading starts; it vouches for the files
  /// the memo holds only when that reading remembered every file (settled or not: a change
  /// made after the watch was set shows in it).
  class FolderWatch {
   public:
    FolderWatch() = default;
    FolderWatch(FolderWatch&& o) noexcept
        : fd_(std::exchange(o.fd_, -1)), vouches_(o.vouches_), prefixes_(std::move(o.prefixes_)) {}
    FolderWatch& operator=(FolderWatch&& o) noexcept {
      if (this != &o) {
        reset();
        fd_ = std::exchange(o.fd_, -1);
        vouches_ = o.vouches_;
        prefixes_ = std::move(o.prefixes_);
      }
      return *this;
    }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;
    ~FolderWatch() { reset(); }
    /// Starts watching anew (nothing vouched for); false when the system gives no watch.
    bool start();
    /// Adds the folder open as `fd`, whose files' reference names start with `prefix`;
    /// false when it cannot be watched.
    bool add(int fd, const std::string& prefix);
    void vouch() { vouches_ = fd_ >= 0; }
    bool vouches() const { return vouches_; }
    /// The names of the files that changed since the reading that vouched, each named at
    /// least once (the events are used up); absent when that is not known (no vouching
    /// reading, a folder made, removed or moved, lost events), so that every file is looked at.
    std::optional<std::vector<std::string>> changes();
    void reset();

   private:
    int fd_ = -1;
    bool vouches_ = false;
    std::unordered_map<int, std::string> prefixes_;  ///< per watch: its folder's prefix
  };
  FolderWatch watch;
  /// What the last reading found in packed-refs (its entries sorted by name), with the
  /// file's metadata then: git rewrites the file whole, by renaming a new one into place.
  struct PackedRef {
    std::string name;
    git_oid target{};
    std::optional<git_oid> peeled;
  };
  struct PackedMemo {
    bool valid = false;  ///< whether the rest describes a settled file as last read
    std::uint64_t inode = 0, size = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    std::vector<PackedRef> refs;
  };
  PackedMemo packed;
  /// The commit each annotated tag met by the last build peels to (tag objects never change).
  OidMap<git_oid> peeled_tags;
};

/// Per-commit data kept across graph builds so that a rebuild reads only new commits (and,
/// beside it, what the last build read of the reference files).
struct CommitCache {
  CommitStore commits;
  /// The search texts of the graph that searched last, which a later graph's first search
  /// takes its commits' texts from (a commit's text never changes).
  SharedTexts texts;
  RefFileMemo ref_files;
};

/// Tells a search that a newer one (or a cancel) came for the same repository: it holds
/// while the counter still has the value it had when the search was asked for.
struct Superseded {
  const std::atomic<std::uint64_t>* counter = nullptr;
  std::uint64_t mine = 0;
  bool operator()() const {
    return counter != nullptr && counter->load(std::memory_order_relaxed) != mine;
  }
};

/// The error of a search stopped because a newer one superseded it.
inline constexpr const char* kSearchSuperseded = "search superseded by a newer one";

/// One row of the laid-out graph, as a value (for callers that want a row at a time).
struct Entry {
  git_oid id{};
  std::uint32_t lane = 0;
  std::vector<std::uint32_t> parent_indices;  ///< rows of the parents that have one
  std::vector<std::uint32_t> parent_lanes;    ///< the lane of the edge to each of them
};

/// Where a build reads commits it has not cached.
enum class CommitSource : std::uint8_t {
  Automatic,    ///< the commit-graph file when the repository has a usable one, else objects
  ObjectsOnly,  ///< always the object database (the reference the fast path must match)
};

/// The laid-out commit graph: rows in display order (children above parents, newest first)
/// with lanes and parent links.
///
/// Rows are held bottom-up in flat arrays: position p holds row size() - 1 - p, and an edge
/// names its parent by position. New commits come on top of a history, so a rebuild after a
/// commit or a fetch appends the rows it adds and leaves every row below them as it is.
struct GraphIndex {
  GraphIndex() = default;
  GraphIndex(GraphIndex&&) noexcept = default;
  GraphIndex& operator=(GraphIndex&&) noexcept = default;
  GraphIndex(const GraphIndex&) = delete;
  GraphIndex& operator=(const GraphIndex&) = delete;

  std::uint32_t size() const { return std::uint32_t(ids.size()); }
  std::uint32_t position(std::uint32_t row) const { return size() - 1 - row; }
  const git_oid& id(std::uint32_t row) const { return ids[position(row)]; }
  std::uint32_t lane(std::uint32_t row) const { return lanes[position(row)]; }
  std::uint32_t parent_count(std::uint32_t row) const {
    const std::uint32_t p = position(row);
    return edge_begin[p + 1] - edge_begin[p];
  }
  /// The row of the k-th parent that has a row, and the lane of the edge to it.
  std::uint32_t parent_row(std::uint32_t row, std::uint32_t k) const {
    return size() - 1 - edge_parent[edge_begin[position(row)] + k];
  }
  std::uint32_t parent_lane(std::uint32_t row, std::uint32_t k) const {
    return edge_lane[edge_begin[position(row)] + k];
  }
  Entry entry(std::uint32_t row) const;

  /// The commits the graph was built from (sorted by id): a rebuild that finds the same ones
  /// has nothing to do.
  std::vector<git_oid> tips;
  // By position (see above).
  std::vector<git_oid> ids;
  std::vector<std::uint32_t> lanes;
  std::vector<std::uint32_t> edge_begin{
      0};  ///< position p's edges: [edge_begin[p], edge_begin[p + 1])
  std::vector<std::uint32_t> edge_parent;  ///< the parent's position
  std::vector<std::uint32_t> edge_lane;
  /// Built by the first search, one per row in row order; absent until then.
  SharedTexts search_texts;
  std::uint32_t lane_count = 0;
  /// The edges crossing below every kCrossingStep-th position p (child above p, parent at p
  /// or below), in the order a walk from the top row meets them: a page's incoming edges
  /// start from the nearest of these, so a page far down costs what a page near the top does.
  /// Checkpoint k's edge numbers: crossing_edges[crossing_begin[k] .. crossing_begin[k + 1]).
  /// Made by every build; a page ignores them when they do not fit the rows and edges.
  static constexpr std::uint32_t kCrossingStep = 4096;
  std::vector<std::uint32_t> crossing_begin;
  std::vector<std::uint32_t> crossing_edges;
  /// Bit p (by position) set where the layout does more than carry lanes on: the commit is
  /// awaited in no lane or in several, it has no parent, or an edge to a parent after the
  /// first opens a lane or joins one of several. Between two such rows every lane runs on
  /// as it was, so a rebuild whose lanes moved for good carries a long stretch of rows on
  /// through the map between the two layouts without laying each one out again. Empty when
  /// unknown; a rebuild then lays out every row it must.
  std::vector<std::uint64_t> lane_breaks;
  /// The packs the build found, kept mapped so that a page reads its rows' commits from them
  /// (on several threads) instead of opening the packs through libgit2 on its first read.
  /// Objects never change, so packs removed since still give the right bytes; a commit they
  /// do not hold whole is read through the repository.
  std::shared_ptr<const detail::PackFiles> packs;
  /// The commit-graph file the build read, kept mapped for the next rebuild to read while git
  /// has not replaced it (its pages are given back after a full build); null without one.
  std::shared_ptr<const detail::CommitGraphFile> commit_graph;
  /// Threads that help a page read from `packs`, started by the build so that no page (the
  /// session's first included) pays for starting them; absent, a page reads alone.
  std::shared_ptr<detail::PageHelpers> helpers;
  /// What a later build may start from: the scope this graph shows, and whether every parent
  /// of every row has a row (no missing object, no shallow boundary, no grafts).
  types::GraphScope scope = types::GraphScope::All;
  bool whole = false;

  /// Builds the graph of every commit reachable from the scope's tips, reading only commits
  /// the cache lacks; prunes the cache to the commits this build reached.
  /// With `early`, the first page of rows goes to it before the rest is laid out (once, on
  /// the building thread; absent when none can be had early): with a commit-graph file that
  /// has generation numbers, they are the graph's top rows as the finished build gives them.
  using EarlyRows = std::function<void(std::optional<types::GraphPage>)>;
  static Result<GraphIndex> build_scoped(git_repository* repo, CommitCache& cache,
                                         types::GraphScope scope,
                                         CommitSource source = CommitSource::Automatic,
                                         const EarlyRows& early = {});

  /// The same graph build_scoped gives, made from `previous` (the last graph built with this
  /// cache) when some of its commits are still shown: only the rows above the point where the
  /// two orders meet are placed again, and the lanes below it are laid out again in place
  /// until the two layouts meet. Anything else is built afresh. `previous` is
  /// emptied when it was used; when `release_previous` is set it is also emptied before a
  /// build afresh (its memory is not needed), otherwise it stays as it was then.
  static Result<GraphIndex> rebuild(git_repository* repo, CommitCache& cache,
                                    types::GraphScope scope, GraphIndex& previous,
                                    bool release_previous,
                                    CommitSource source = CommitSource::Automatic);

  /// `limit` rows from row `offset`, with every edge that crosses the top of the page.
  Result<types::GraphPage> page(git_repository* repo, std::uint32_t offset,
                                std::uint32_t limit) const;

  /// The row at `index`; absent when the graph has no such row.
  Result<std::optional<types::GraphRow>> row_at(git_repository* repo, std::uint32_t index) const;

  /// The first row showing commit `id`, found by a scan from the top.
  std::optional<std::uint32_t> row_of(const git_oid& id) const;

  /// Rows whose summary, author or e-mail contains `query` (case-insensitive) or whose id
  /// starts with it, in row order, at most `limit`. Fails with kSearchSuperseded as soon as
  /// `superseded` says nobody waits for the answer any more (what was read is kept for the
  /// next search).
  Result<std::vector<types::GraphRow>> search(git_repository* repo, CommitCache& cache,
                                              std::string_view query, std::uint32_t limit,
                                              const Superseded& superseded = {});
};

/// Whether the commit carries a signature header; never fails (any failure is false).
bool is_signed(git_repository* repo, const git_oid& id);

}  // namespace tessork::core::graph
