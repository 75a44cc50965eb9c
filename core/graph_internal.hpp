// Pieces of the graph build shared by its files: the commit sources and the lane layout.
#pragma once

#include <git2.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/graph.hpp"
#include "core/pack_index.hpp"

namespace tessork::core::graph::detail {

/// git's commit-graph file (a single file or a chain of layers), read for the parents and
/// committer times of the commits it holds so that a build need not inflate those objects.
class CommitGraphFile {
 public:
  /// Loads the commit-graph of the objects folder; absent when there is none or it is not a
  /// version this reader understands (the build then reads objects instead). Files of
  /// `earlier` that are still the ones in place are shared instead of being mapped again.
  static std::optional<CommitGraphFile> load(const std::string& objects_dir,
                                             const CommitGraphFile* earlier = nullptr);

  /// Gives back the pages read so far: they stay in the page cache, and a later read maps
  /// them in again.
  void release_pages() const;

  /// Fills `out` from the file; false when the file does not hold the commit (or holds a
  /// time the file format cannot represent faithfully).
  bool lookup(const git_oid& id, CachedCommit& out) const;
  /// The same with the commit's tree.
  bool lookup(const git_oid& id, CachedCommit& out, git_oid& tree) const;

  std::uint32_t size() const { return total_; }

  /// A file mapped read-only (git replaces these files by renaming, never rewrites them).
  struct Mapped {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    /// The file as it was mapped: git replaces a commit-graph file by renaming a new one in.
    std::string path;
    std::uint64_t device = 0, inode = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    Mapped() = default;
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
    ~Mapped();
  };

  /// Whether the file lists the commit.
  bool contains(const git_oid& id) const { return position(id).has_value(); }

  /// Where the file lists `id`: a number for `read_at`, and what the file's parent entries
  /// name a commit by. Absent when the file does not list it.
  std::optional<std::uint32_t> position(const git_oid& id) const;

  /// `lookup` of the commit at `pos`, with where its parents stand in the file (in the order
  /// of `out.parents`) when `parent_positions` is given, so that a walk down the history
  /// need not search the file for each parent again.
  bool read_at(std::uint32_t pos, CachedCommit& out, std::vector<std::uint32_t>* parent_positions,
               git_oid* tree = nullptr) const;
  /// What git's changed-path filters are asked about one path: the path and each of its
  /// leading folders, as git adds every changed path with its folders to a commit's filter.
  /// Empty for a path whose hashes this reader does not compute as every git version does
  /// (bytes outside ASCII, which the filters' first hash version mixes in sign-extended).
  struct ChangedPathKeys {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> hashes;  ///< the two seeded hashes of each
    bool empty() const { return hashes.empty(); }
  };
  static ChangedPathKeys changed_path_keys(std::string_view path);

  /// Whether any layer carries git's changed-path filters (`git commit-graph write
  /// --changed-paths`).
  bool has_changed_paths() const;
  /// False only when the changed-path filter of the commit at `pos` says for certain that
  /// the path of `keys` is the same as in its first parent (for a root commit: absent);
  /// true when it may differ, or when there is no filter to ask.
  bool may_have_changed(std::uint32_t pos, const ChangedPathKeys& keys) const;

  /// The generation numbers the file stores, each commit's above each of its parents': git's
  /// corrected commit dates when every layer has them, else its topological levels. Defined
  /// beside the walk that reads them (graph_first.cpp).
  class Generations {
   public:
    explicit Generations(const CommitGraphFile& file);
    /// The commit at `pos`'s; absent when the file holds none for it (levels of 0 or at
    /// git's cap, an offset past the file's overflow chunk).
    std::optional<std::uint64_t> at(std::uint32_t pos) const;

   private:
    struct Dates {
      const unsigned char* offsets = nullptr;
      const unsigned char* overflow = nullptr;
      std::uint64_t overflow_count = 0;
    };
    const CommitGraphFile* file_;
    std::vector<Dates> dates_;  ///< one per layer, or none
  };

  /// Asks the processor for the row `read_at(pos)` reads first.
  void prefetch(std::uint32_t pos) const;
  /// Asks for the ids of the first two parents of the commit at `pos`, which `read_at`
  /// reads next; best after `prefetch(pos)` has brought the row.
  void prefetch_parents(std::uint32_t pos) const;

 private:
  struct Layer {
    std::shared_ptr<const Mapped> bytes;
    const unsigned char* fanout = nullptr;
    const unsigned char* oids = nullptr;
    const unsigned char* data = nullptr;
    const unsigned char* edges = nullptr;
    std::uint64_t edge_count = 0;
    /// The changed-path filters: each commit's end offset into the filter bytes, the bytes,
    /// and how many hashes a key sets; null when the layer has none.
    const unsigned char* bloom_index = nullptr;
    const unsigned char* bloom_data = nullptr;
    std::uint64_t bloom_size = 0;
    std::uint32_t bloom_hashes = 0;
    std::uint32_t count = 0;
    std::uint32_t base = 0;  ///< commits in the layers below this one
  };
  static std::optional<Layer> parse_layer(std::shared_ptr<const Mapped> bytes,
                                          std::uint32_t expected_bases);
  /// The layer that holds position `pos`, null past the end.
  const Layer* layer_at(std::uint32_t pos) const;
  bool oid_at(std::uint32_t pos, git_oid& out) const;

  std::vector<Layer> layers_;
  std::uint32_t total_ = 0;
};

/// Reads the parents and committer time of one commit from its raw object, parsing only the
/// header lines libgit2's commit parser requires; false when the object is missing, is not a
/// commit, or its header is one libgit2 would refuse.
bool read_commit_header(git_odb* odb, const git_oid& id, CachedCommit& out);

/// The same reading of a commit's raw text (the object's content, without git's object header).
bool parse_commit_header(const char* data, std::size_t size, CachedCommit& out);

/// The pack files of an objects folder, read directly so that several threads can inflate
/// commits at once: libgit2 1.5 serialises every pack read behind one process-wide lock.
/// Anything out of the ordinary (a delta base in another pack, an index version other than 2,
/// a corrupt entry) is left to the object database, so this is only ever a faster path to the
/// same bytes.
class PackFiles {
 public:
  /// Maps the packs of `objects_dir`; with no readable pack the set is empty.
  static PackFiles open(const std::string& objects_dir);

  PackFiles() = default;
  PackFiles(PackFiles&&) noexcept;
  PackFiles& operator=(PackFiles&&) noexcept;
  PackFiles(const PackFiles&) = delete;
  PackFiles& operator=(const PackFiles&) = delete;
  ~PackFiles();

  bool empty() const { return packs_.empty(); }

  /// How many objects the packs hold, of every type: a bound on the commits they hold.
  std::size_t object_count() const;

  /// How a reading gets at the indexes and packs: through their mappings (a build reads
  /// every commit, and faults in each page once), or by copying out the few bytes it needs
  /// (a page's scattered commits, in pages not yet faulted in).
  enum class Lookup { Mapped, Reading };

  /// The raw text of commit `id` into `out`, stored whole or as a delta; false when no pack
  /// holds it as a commit or anything about its entries is off. Not hashed, as git's walk
  /// does not hash what it reads (zlib checks each stream); a reader that hands the bytes to
  /// libgit2 under `id` has them hashed there. Safe to call from several threads at once,
  /// each with its own `out`.
  bool read_commit(const git_oid& id, std::string& out, Lookup lookup = Lookup::Mapped) const;

  /// The same for an annotated tag object.
  bool read_tag(const git_oid& id, std::string& out) const;

  /// Whether a pack holds `id` as a commit, judged by the entry headers of its delta chain.
  bool holds_commit(const git_oid& id) const;

  /// Whether the objects folder holds exactly the packs mapped here, the same files: then a
  /// new reading may share these mappings (and the pages already read through them).
  bool same_as(const std::string& objects_dir) const;

  /// Whether every pack mapped here is still the repository's (git removes a pack when it
  /// rewrites the objects, dropping what is no longer reachable): while they are, what they
  /// hold is what libgit2 finds too.
  bool still_present() const;

  /// Gives back the pages of the packs read so far: they stay in the page cache, and a later
  /// read maps them in again. Safe while other threads read.
  void release_pages() const;

  /// Gives back the pages of the pack files, keeping the indexes' pages (an index's search
  /// touches its pages all over, and they would only be faulted in again).
  void release_pack_pages() const;

  /// For a reading that goes through commits in about the order their pack holds them,
  /// either way: gives back the pages of the pack holding `then` (read a while ago) beyond
  /// it on the side away from `now` (read just now), so that what was read does not all stay
  /// in memory while what lies ahead (perhaps faulted in by an earlier reading) stays mapped.
  /// Nothing when the two are in different packs.
  void release_behind(const git_oid& then, const git_oid& now) const;

  /// The same only while the machine is short of memory. The pages are clean file pages the
  /// kernel shares with its page cache; giving them back when nothing needs the room only
  /// makes every reading thread fault them in again, which cost a cold build of a large
  /// history more than half its time. Returns whether it gave them back.
  bool release_pages_if_short() const;

 private:
  using Pack = pack_index::MappedPack;
  std::optional<std::uint64_t> offset_in(const Pack& pack, const git_oid& id) const;
  bool read_object(const git_oid& id, int pack_type, std::string& out, Lookup lookup) const;
  std::vector<pack_index::SharedPack> packs_;
};

/// Whether the machine is short of memory: what the kernel could give without swapping is
/// below an eighth of its memory (or 256 MiB).
bool memory_is_short();

/// The content of a loose object of type `type` in the objects folder (hash checked, as
/// libgit2 checks it); false when there is no such loose object or anything about it is off.
bool read_loose(const std::string& objects_dir, const git_oid& id, git_object_t type,
                std::string& out);

/// Asks the kernel to back the `bytes` at `data` (not yet written) with huge pages where
/// whole ones fit: a large table written for the first time otherwise costs a page fault
/// every 4 KiB, and its random reads a page-table walk each. Nothing for small ranges.
/// Only for a build's own tables, given back when it ends: a huge page stays whole while any
/// of it is in use, so the tail of a long-lived array would keep up to 2 MiB more.
void prefer_huge_pages(const void* data, std::size_t bytes);
template <class T>
void prefer_huge_pages(const std::vector<T>& v) {
  prefer_huge_pages(v.data(), v.capacity() * sizeof(T));
}

inline constexpr std::uint32_t kNoRow = UINT32_MAX;

/// An element of the row order's queue: the greatest committer time comes first, and among
/// equal times the greatest id (compared as bytes).
struct Ready {
  std::int64_t time;
  git_oid id;
  std::uint32_t node;
};
struct ReadyLess {
  bool operator()(const Ready& a, const Ready& b) const {
    if (a.time != b.time) return a.time < b.time;
    return std::memcmp(a.id.id, b.id.id, GIT_OID_RAWSZ) < 0;
  }
};

/// Where a build reads the commits the cache lacks: the commit-graph file when it holds them,
/// else the objects. Private object databases keep the raw objects read here out of the
/// repository's long-lived object cache; each reading thread has its own, since a git_odb is
/// not safe to share between threads.
class Reader {
 public:
  /// `earlier`: the packs a previous build mapped, used again when the repository's packs
  /// are still those; `earlier_graph` the same for its commit-graph file.
  Reader(git_repository* repo, CommitSource source,
         std::shared_ptr<const PackFiles> earlier = nullptr,
         const CommitGraphFile* earlier_graph = nullptr);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  /// Whether the repository is shallow or has grafts: the parents a commit names need not be
  /// the ones git shows, and what was missing may turn up later.
  bool altered() const { return altered_; }
  /// The objects folder read.
  const std::string& objects_dir() const { return objects_; }
  /// How many commits the commit-graph file lists (0 without one).
  std::size_t expected_commits() const { return graph_ ? graph_->size() : 0; }
  /// The commit-graph file this reader reads, or null.
  const CommitGraphFile* graph_file() const { return graph_ ? &*graph_ : nullptr; }
  /// A bound on the commits the packs hold.
  std::size_t packed_objects() const { return packs_->object_count(); }

  /// The commit `id` names, directly or through annotated tags, when that is known without
  /// libgit2 loading the objects: the commit-graph lists it, or a pack's entry headers say it
  /// is a commit. False leaves the question to libgit2.
  bool known_commit(const git_oid& id, git_oid& commit);

  /// The packs this reader read, for the graph it built to keep; the reader reads nothing
  /// afterwards.
  std::shared_ptr<const PackFiles> share_packs();
  /// The commit-graph file this reader read, for the graph it built to keep; null without one.
  std::shared_ptr<const CommitGraphFile> share_graph_file() const;
  const PackFiles* packs() const { return packs_.get(); }
  /// The packs, for page helpers started while the build still runs.
  const std::shared_ptr<const PackFiles>& shared_packs() const { return packs_; }

  /// Reads every id of `ids` into the matching `out` slot; `ok[i]` tells whether it could.
  void read_all(const std::vector<git_oid>& ids, std::vector<CachedCommit>& out,
                std::vector<char>& ok);
  /// Says that the walk has read all it reads: the pack pages a long reading faulted in go
  /// back before the layout.
  void done_reading();

 private:
  static constexpr std::size_t kParallelFrom = 24;
  git_odb* open_odb() const;
  bool read_object(git_odb* odb, const git_oid& id, CachedCommit& out, std::string& buf) const;
  void drain(git_odb* odb);
  void start_workers();
  void work(git_odb* odb);
  void stop_workers();

  std::string objects_;
  std::string tag_;
  bool altered_ = false;
  std::optional<CommitGraphFile> graph_;
  std::shared_ptr<const PackFiles> packs_;
  std::vector<git_odb*> odbs_;  ///< [0] for the calling thread, then one per worker
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::uint64_t generation_ = 0;
  std::size_t active_ = 0;
  bool quit_ = false;
  std::atomic<std::size_t> next_{0};
  std::vector<std::uint32_t> pending_;
  std::size_t read_since_release_ = 0;
  std::size_t objects_read_ = 0;  ///< commits read from the objects since done_reading
  const std::vector<git_oid>* job_ids_ = nullptr;
  std::vector<CachedCommit>* job_out_ = nullptr;
  std::vector<char>* job_ok_ = nullptr;
};

/// Starts the threads that help pages read their commits from `packs` and the loose files of
/// `objects_dir`; they start with a warm-up of the commits `warm` (see warm_up).
std::shared_ptr<PageHelpers> start_page_helpers(std::shared_ptr<const PackFiles> packs,
                                                std::string objects_dir, std::vector<git_oid> warm);

/// Has the helpers read the commits `ids` (a graph's top rows, the first page's) ahead of
/// the page, which then takes what they read.
void warm_up(PageHelpers& helpers, std::vector<git_oid> ids);

/// How many top rows a build has the page helpers read ahead: the page's first page.
inline constexpr std::uint32_t kWarmRows = 200;

/// What every build does last: indexes the edges crossing the graph's checkpoints and hands
/// the reader's packs to the graph, with `helpers` (a previous graph's) when they read those
/// very packs, else new ones.
void finish_build(GraphIndex& graph, Reader& reader, std::shared_ptr<PageHelpers> helpers);

/// The second half of finish_build alone, for a graph whose rows are what they were.
void adopt_packs(GraphIndex& graph, Reader& reader, std::shared_ptr<PageHelpers> helpers);

/// The packs the page helpers read.
const PackFiles* helpers_packs(const PageHelpers& helpers);

/// Fills graph.crossing_begin and graph.crossing_edges from its edges.
void index_crossings(GraphIndex& graph);
/// The same after the rows from position `boundary` up were replaced, the edges below kept as
/// they were (their numbers and parents; lanes do not matter here), from the index it had.
void index_crossings_above(GraphIndex& graph, std::uint32_t boundary);

/// Makes room in the graph's arrays for `rows` rows and `edges` edges, with headroom.
void room_for(GraphIndex& graph, std::size_t rows, std::size_t edges);

/// The full build from tips already collected (sorted, without duplicates). As soon as the
/// row order is known, the first page's commits are read ahead by `helpers` (when they read
/// the reader's packs) or by new helpers, which the graph keeps.
Result<GraphIndex> build_from_tips(git_repository* repo, CommitCache& cache,
                                   types::GraphScope scope, const std::vector<git_oid>& tips,
                                   Reader& reader, std::shared_ptr<PageHelpers> helpers = nullptr);

/// Has `helpers` read the graph's top rows ahead when they read the reader's packs; else
/// starts new helpers that do. Either way the graph keeps them.
void read_ahead(GraphIndex& graph, Reader& reader, std::vector<git_oid> top,
                std::shared_ptr<PageHelpers> helpers);

/// The top rows of the graph of `tips`, laid out before the rest of it: each with its lane
/// and its parents' rows and edge lanes, exactly as the whole build gives them.
struct FirstRowsLayout {
  std::vector<git_oid> ids;
  std::vector<std::uint32_t> lanes;
  std::vector<std::uint32_t> parent_begin;  ///< per row, into the two lists below; one more
  std::vector<std::uint32_t> parent_rows;
  std::vector<std::uint32_t> parent_lanes;
  std::size_t walked = 0;  ///< commits the walk met
};

/// The first `count` rows (fewer when the graph has fewer) from a walk down the generation
/// numbers of the reader's commit-graph file, reading only a little below the oldest parent
/// of those rows. Absent without a file with generation numbers, for an altered history, when
/// the walk would meet more than `budget` commits, or when `stop` is asked for before a long
/// walk ends (the whole build is then as near, or done).
std::optional<FirstRowsLayout> lay_out_first_rows(Reader& reader, const std::vector<git_oid>& tips,
                                                  std::uint32_t count, std::size_t budget,
                                                  std::stop_token stop = {});

/// The page of those rows, their texts read through `repo`.
Result<types::GraphPage> first_page(git_repository* repo, const FirstRowsLayout& layout);

/// Turns `previous` into the graph of `tips` when the result can be proven the full build's:
/// commits may have come (on top of old ones) and gone (an amend, a reset, a force-push, a
/// deleted branch). False leaves `previous` and the cache as they were.
bool update_in_place(GraphIndex& previous, CommitCache& cache, types::GraphScope scope,
                     const std::vector<git_oid>& tips, Reader& reader);

/// The lane slots of a layout, each free or awaiting one commit (an edge is heading down
/// towards it). Commits are named by keys below the count given at construction; any
/// numbering that gives each commit its own key lays out the same lanes.
class LaneSlots {
 public:
  explicit LaneSlots(std::size_t key_count);
  ~LaneSlots();
  LaneSlots(const LaneSlots&) = delete;
  LaneSlots& operator=(const LaneSlots&) = delete;

  std::uint32_t size() const { return std::uint32_t(awaits_.size()); }
  /// The key slot `slot` awaits; kNoRow when it is free or past the end.
  std::uint32_t awaited(std::uint32_t slot) const {
    return slot < awaits_.size() ? awaits_[slot] : kNoRow;
  }

  /// Lays out the next row: the commit `key` with its parents in parent order (kNoRow for a
  /// parent without a row, which gets no edge but still counts as a position). Appends the
  /// lane of each edge to `edge_lanes` and returns the row's lane. `breaks` is set to
  /// whether the row is one GraphIndex::lane_breaks marks.
  std::uint32_t place(std::uint32_t key, std::span<const std::uint32_t> parents,
                      std::vector<std::uint32_t>& edge_lanes, bool* breaks = nullptr);

  /// Starts from the middle of a layout: `count` slots, those in `awaiting` (slot, key)
  /// awaiting their commits and the others free.
  void restore(std::uint32_t count,
               std::span<const std::pair<std::uint32_t, std::uint32_t>> awaiting);

  /// Two layouts run side by side: counts the slots in which they differ, so that the
  /// moment they agree (and from then on lay out every row alike) is seen at once.
  struct Pair {
    LaneSlots* a = nullptr;
    LaneSlots* b = nullptr;
    std::int64_t differing = 0;
  };
  /// Joins `a` and `b` into `pair` and counts their differences.
  static void join(Pair& pair, LaneSlots& a, LaneSlots& b);
  /// Stops counting.
  static void part(Pair& pair) {
    pair.a->pair_ = nullptr;
    pair.b->pair_ = nullptr;
  }

 private:
  void set(std::uint32_t slot, std::uint32_t key);
  void free(std::uint32_t slot);
  void await(std::uint32_t slot, std::uint32_t key);
  std::uint32_t lowest_free();
  /// The slots awaiting `key`, ascending, into `out`.
  void awaiting(std::uint32_t key, std::vector<std::uint32_t>& out) const;

  std::vector<std::uint32_t> awaits_;  ///< per slot: the awaited key, or kNoRow when free
  std::vector<std::uint32_t> next_;    ///< per slot: the next slot awaiting the same key
  /// Per key: the first slot awaiting it, xor kNoRow, so that a key no slot awaits reads 0.
  /// Mapped zero pages: a rebuild touches only the keys near its top, not one per row.
  std::uint32_t* head_ = nullptr;
  std::size_t head_bytes_ = 0;
  std::vector<std::uint64_t> free_bits_;  ///< bit s: slot s is free
  std::uint32_t first_word_ = 0;          ///< no free slot below word first_word_
  std::vector<std::uint32_t> scratch_, others_;
  Pair* pair_ = nullptr;
};

/// Marks position `p` as one of `GraphIndex::lane_breaks` or not.
inline void set_lane_break(std::vector<std::uint64_t>& breaks, std::uint32_t p, bool on) {
  const std::uint64_t bit = std::uint64_t(1) << (p % 64);
  breaks[p / 64] = on ? breaks[p / 64] | bit : breaks[p / 64] & ~bit;
}

/// Lays out lanes for rows already in order and stores them into `graph`, whose ids are set.
/// Row r's parents (in parent order) are `parent_rows[offsets[r]] … parent_rows[offsets[r + 1] -
/// 1]`, kNoRow for a parent without a row. Returns the number of lane slots used.
std::uint32_t assign_lanes(GraphIndex& graph, const std::vector<std::uint32_t>& parent_rows,
                           const std::vector<std::uint32_t>& offsets);

/// The order of ids that tips are sorted and searched in: byte order, compared a word at a
/// time (thousands of tips are sorted every rebuild). Passed wrapped in a lambda to the
/// standard algorithms, which then inline it.
inline bool id_before(const git_oid& a, const git_oid& b) {
  auto word = [](const git_oid& id, std::size_t at) {
    std::uint64_t w = 0;
    std::memcpy(&w, id.id + at, sizeof w);
    return __builtin_bswap64(w);
  };
  for (std::size_t at : {std::size_t(0), std::size_t(8)})
    if (const std::uint64_t x = word(a, at), y = word(b, at); x != y) return x < y;
  return std::memcmp(a.id + 16, b.id + 16, GIT_OID_RAWSZ - 16) < 0;
}

/// Reads the scope's tips: every local branch, remote-tracking branch (scope "all") and tag,
/// then HEAD, each peeled to a commit, sorted by `id_before` without duplicates.
/// `known_commit(id, out)` may tell the commit an id names without libgit2 loading objects.
using KnownCommit = bool (*)(void* context, const git_oid& id, git_oid& commit);
Result<std::vector<git_oid>> collect_tips(git_repository* repo, types::GraphScope scope,
                                          KnownCommit known, void* context,
                                          RefFileMemo* memo = nullptr);

/// One reference as the repository's reference store lists it.
struct ListedRef {
  std::string name;
  git_oid target{};               ///< a direct reference's object
  std::string symbolic;           ///< a symbolic reference's target name; empty for a direct one
  std::optional<git_oid> peeled;  ///< what packed-refs records the tag peels to
};

/// Every reference under refs/ as libgit2's reference iterator lists it (the same set, the
/// same order, symbolic references unresolved), read straight from the loose files and
/// packed-refs. Absent when the store holds anything this reader does not handle (another
/// reference backend, a file it cannot read), so that the caller asks libgit2.
/// With `memo`, a file whose metadata has not changed since the last reading (and was not
/// written just before it) is taken from there instead of being read.
/// Without `in_order` the loose references come in the folders' order (the set is the same).
std::optional<std::vector<ListedRef>> read_refs(git_repository* repo, RefFileMemo* memo = nullptr,
                                                bool in_order = true);

/// The commit the reference `name` finally names, through libgit2's peel (symbolic references
/// resolved); absent when it names none.
std::optional<git_oid> peel_by_name(git_repository* repo, const std::string& name);

/// The GraphRow of row `index`: reads the commit anew (once: its signature header comes from
/// the same reading).
Result<types::GraphRow> build_row(git_repository* repo, const GraphIndex& graph,
                                  std::uint32_t index);

/// Fills what a GraphRow takes from the commit itself ("id", "summary", "authorName", "time");
/// returns whether the commit may carry a signature (its text says "gpgsig" somewhere).
bool commit_text(git_commit* commit, types::GraphRow& row);
/// Fills what a GraphRow takes from the graph: "index", "lane" and the parents.
void place_row(const GraphIndex& graph, std::uint32_t index, types::GraphRow& row);

}  // namespace tessork::core::graph::detail
