#include "core/history.hpp"

#include <git2/sys/mempack.h>
#include <git2/sys/odb_backend.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "core/commits.hpp"
#include "core/git2.hpp"
#include "core/git_runner.hpp"
#include "core/graph.hpp"
#include "core/graph_internal.hpp"
#include "core/object_packs.hpp"
#include "core/text.hpp"
#include "core/workpath.hpp"

namespace tessork::core::history {

namespace {

Result<git2::Repository> open_at(const RepoLocation& at) {
  git_repository* raw = nullptr;
  if (int rc =
          git_repository_open_ext(&raw, at.git_dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
      rc < 0)
    return git2::fail(rc);
  return git2::Repository(raw);
}

/// Repositories that blames opened, kept for the next blame of the same repository: opening
/// one (its configuration, its packs' indexes mapped anew, whose pages are then read again)
/// costs more than the reading of most blames. Each is lent to one reader at a time; a
/// second reader meanwhile opens its own. What a blame reads through libgit2 (HEAD, objects
/// by id) does not depend on anything libgit2 keeps from the opening, and libgit2 looks for
/// new packs when an object is missing.
class KeptRepos {
 public:
  /// A repository on loan; it goes back to the keeper when the loan ends.
  class Loan {
   public:
    Loan(KeptRepos* keeper, std::string key, git2::Repository repo)
        : keeper_(keeper), key_(std::move(key)), repo_(std::move(repo)) {}
    Loan(Loan&&) noexcept = default;
    Loan& operator=(Loan&&) = delete;
    ~Loan() {
      if (keeper_ != nullptr && repo_) keeper_->give_back(std::move(key_), std::move(repo_));
    }
    git_repository* get() const { return repo_.get(); }

   private:
    KeptRepos* keeper_;
    std::string key_;
    git2::Repository repo_;
  };

  static KeptRepos& instance() {
    static KeptRepos* keeper = new KeptRepos();  // never destroyed: loans may end at exit
    return *keeper;
  }

  Result<Loan> take(const RepoLocation& at) {
    // The folder's identity is part of the key, so that a repository removed and made again
    // at the same path is opened afresh.
    struct stat st {};
    std::string key;
    if (::stat(at.git_dir.c_str(), &st) == 0)
      key = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + at.git_dir;
    if (!key.empty()) {
      std::lock_guard lock(mutex_);
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->first != key) continue;
        git2::Repository repo = std::move(it->second);
        kept_.erase(it);
        return Loan(this, std::move(key), std::move(repo));
      }
    }
    auto opened = open_at(at);
    if (!opened) return std::unexpected(opened.error());
    // Without a key the repository is not kept: it goes when the loan ends.
    KeptRepos* keeper = key.empty() ? nullptr : this;
    return Loan(keeper, std::move(key), std::move(*opened));
  }

 private:
  // A few, the most recently given back last: one per repository tab read lately.
  static constexpr std::size_t kMostKept = 4;
  void give_back(std::string key, git2::Repository repo) {
    git2::Repository dropped;
    std::lock_guard lock(mutex_);
    kept_.emplace_back(std::move(key), std::move(repo));
    if (kept_.size() > kMostKept) {
      dropped = std::move(kept_.front().second);
      kept_.erase(kept_.begin());
    }
  }
  std::mutex mutex_;
  std::vector<std::pair<std::string, git2::Repository>> kept_;
};

/// The page's path as trees name it, refused when it could reach outside the working tree.
Result<std::string> tree_path(std::string_view path_in) {
  std::string path = workpath::with_slashes(path_in);
  if (path.find('\0') != std::string::npos)
    return std::unexpected(Error::message("invalid path " + text::excerpt(path)));
  if (auto ok = workpath::check_relative(path); !ok) return std::unexpected(ok.error());
  return path;
}

/// git as a reader of this repository's history only: the path is taken literally, replace
/// references are ignored as libgit2 ignores them, and settings that would change what a
/// plain listing shows (following renames, checking signatures) are off.
std::vector<std::string> reader_args(std::initializer_list<std::string> rest) {
  std::vector<std::string> args = {
      "--literal-pathspecs",    "--no-replace-objects", "-c", "log.follow=false", "-c",
      "log.showSignature=false"};
  args.insert(args.end(), rest);
  return args;
}

Result<std::string> run_git(const RepoLocation& at, const std::vector<std::string>& args) {
  auto done = git_runner::git_finished(at.run_dir, args);
  if (!done) return std::unexpected(done.error());
  if (!done->success()) {
    auto failed = git_runner::collect_output(*done);
    return std::unexpected(failed ? Error::message(*failed) : failed.error());
  }
  return std::move(done->out);
}

/// git as run_git runs it, its output handed to `reader` as it comes; absent when the reader
/// stopped it.
Result<bool> run_git_reading(const RepoLocation& at, const std::vector<std::string>& args,
                             const git_runner::OutputReader& reader) {
  bool stopped = false;
  auto done = git_runner::git_reading(
      at.run_dir, args,
      [&](std::string_view bytes) {
        if (reader(bytes)) return true;
        stopped = true;
        return false;
      },
      20);
  if (!done) return std::unexpected(done.error());
  return !stopped;
}

/// What a tree holds at the path: an entry's mode and id, or nothing.
struct AtPath {
  bool found = false;
  std::uint32_t mode = 0;
  git_oid id{};
  bool operator==(const AtPath& o) const {
    return found == o.found && (!found || (mode == o.mode && git_oid_equal(&id, &o.id)));
  }
};

/// A tree entry's mode as git compares it: old trees may carry group-writable file modes,
/// which git reads as the plain file mode.
std::uint32_t canonical_mode(std::uint32_t mode) {
  switch (mode & 0170000) {
    case 0100000:
      return (mode & 0100) != 0 ? 0100755 : 0100644;
    case 0120000:
      return 0120000;
    case 0040000:
      return 0040000;
    default:
      return 0160000;
  }
}

/// One thread's reading of trees: its pack scratch, its own object database for what the
/// packs cannot give (a git_odb is not safe to share between threads) and, per level of the
/// path, what the trees it met hold below it.
struct TreeReader {
  object_packs::Scratch scratch;
  git_odb* odb = nullptr;
  std::vector<graph::OidMap<AtPath>> memo;
  std::string buf;
  std::vector<git_oid> wanted;  ///< commits to hand to the helpers
  TreeReader() = default;
  TreeReader(const TreeReader&) = delete;
  TreeReader& operator=(const TreeReader&) = delete;
  ~TreeReader() {
    if (odb != nullptr) git_odb_free(odb);
  }
};

/// The raw object `id` of type `type` into the reader's buffer: from the packs where they
/// hold it, else through an object database of the reader's own.
bool read_object(const object_packs::Packs& packs, const std::string& objects, TreeReader& r,
                 const git_oid& id, git_object_t type) {
  if (packs.read(id, type, r.buf, r.scratch)) return true;
  if (r.odb == nullptr && git_odb_open(&r.odb, objects.c_str()) < 0) {
    git_error_clear();
    return false;
  }
  git_odb_object* raw = nullptr;
  if (git_odb_read(&raw, r.odb, &id) < 0) {
    git_error_clear();
    return false;
  }
  const bool ok = git_odb_object_type(raw) == type;
  if (ok)
    r.buf.assign(static_cast<const char*>(git_odb_object_data(raw)), git_odb_object_size(raw));
  git_odb_object_free(raw);
  return ok;
}

/// The details of listed commits as the repository's own lookups give them, each read from
/// the packs and parsed in a private in-memory store, with its short id worked out from the
/// packs' indexes and the loose object folders (libgit2's lookups of a short id and of a
/// commit go through one lock and map the packs a second time). One thread reads through a
/// value at a time; the packs must outlive it.
class CommitDetails {
 public:
  CommitDetails(const object_packs::Packs& packs, std::string objects)
      : packs_(packs), objects_(std::move(objects)) {}

  /// Prepares the private store; false when this reading cannot be sure to match what the
  /// repository's lookups give (other object stores, a configured id length).
  bool open(git_repository* repo) {
    struct stat st {};
    if (::stat((objects_ + "/info/alternates").c_str(), &st) == 0) return false;
    {
      git_config* cfg = nullptr;
      if (git_repository_config_snapshot(&cfg, repo) < 0) {
        git_error_clear();
        return false;
      }
      git2::Config owned(cfg);
      git_config_entry* entry = nullptr;
      const int rc = git_config_get_entry(&entry, cfg, "core.abbrev");
      git_config_entry_free(entry);
      git_error_clear();
      if (rc != GIT_ENOTFOUND) return false;
    }
    git_odb* odb = nullptr;
    if (git_odb_new(&odb) < 0 || git_mempack_new(&store_) < 0) {
      git_error_clear();
      if (odb != nullptr) git_odb_free(odb);
      return false;
    }
    odb_ = git2::Odb(odb);
    // Once added, the backend belongs to the object database.
    if (git_odb_add_backend(odb, store_, 1) < 0) {
      store_->free(store_);
      store_ = nullptr;
      git_error_clear();
      return false;
    }
    git_repository* raw = nullptr;
    if (git_repository_wrap_odb(&raw, odb) < 0) {
      git_error_clear();
      return false;
    }
    parsed_ = git2::Repository(raw);
    return true;
  }

  /// The details of commit `id`; absent when it cannot be read here.
  std::optional<types::CommitInfo> info(const git_oid& id) {
    if (!parsed_ || !read_object(packs_, objects_, reader_, id, GIT_OBJECT_COMMIT))
      return std::nullopt;
    // Stored under its id without hashing it here: libgit2 hashes what it reads back and
    // refuses bytes that do not match.
    if (store_->write(store_, &id, reader_.buf.data(), reader_.buf.size(), GIT_OBJECT_COMMIT) < 0) {
      git_error_clear();
      return std::nullopt;
    }
    git_commit* c = nullptr;
    if (git_commit_lookup(&c, parsed_.get(), &id) < 0) {
      git_error_clear();
      return std::nullopt;
    }
    git2::Commit commit(c);
    types::CommitInfo out = commits::commit_info(c, git2::oid_hex(id).substr(0, short_length(id)));
    if (++stored_ % 1024 == 0) git_mempack_reset(store_);
    return out;
  }

 private:
  /// How many digits libgit2 gives the short id of `id`: its default seven, or more while
  /// another object's id starts with as many of the same digits.
  std::size_t short_length(const git_oid& id) {
    constexpr std::size_t kDefault = 7;
    std::size_t shared = packs_.shared_digits(id);
    const std::string hex = git2::oid_hex(id);
    if (!loose_folders_) {
      // Which objects/xx folders there are, read once: in a packed repository there are
      // none, and each id's own folder need not be looked for.
      loose_folders_.emplace();
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(objects_, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() != 2 || name.find_first_not_of("0123456789abcdef") != std::string::npos)
          continue;
        auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        (*loose_folders_)[std::size_t(digit(name[0]) * 16 + digit(name[1]))] = true;
      }
      // Unreadable: every folder is looked for, as before.
      if (ec) loose_folders_->fill(true);
    }
    auto& names = loose_[id.id[0]];
    if (!names) {
      names.emplace();
      std::error_code ec;
      if ((*loose_folders_)[id.id[0]])
        for (const auto& entry : std::filesystem::directory_iterator(
                 std::filesystem::path(objects_) / hex.substr(0, 2), ec)) {
          const std::string name = entry.path().filename().string();
          if (name.size() == GIT_OID_HEXSZ - 2 &&
              name.find_first_not_of("0123456789abcdef") == std::string::npos)
            names->push_back(name);
        }
    }
    for (const std::string& name : *names) {
      if (name == std::string_view(hex).substr(2)) continue;
      std::size_t k = 0;
      while (k < name.size() && name[k] == hex[2 + k]) ++k;
      shared = std::max(shared, 2 + k);
    }
    return std::min<std::size_t>(GIT_OID_HEXSZ, std::max(kDefault, shared + 1));
  }

  const object_packs::Packs& packs_;
  std::string objects_;
  TreeReader reader_;
  git2::Odb odb_;
  git_odb_backend* store_ = nullptr;  ///< odb_'s
  git2::Repository parsed_;           ///< reads through odb_
  std::size_t stored_ = 0;
  /// The loose objects of each objects/xx folder, by its first byte, as read once.
  std::optional<std::vector<std::string>> loose_[256];
  std::optional<std::array<bool, 256>> loose_folders_;  ///< which objects/xx folders exist
};

/// Reads the details of the commits a walk lists on a thread of its own while the walk goes
/// on, so that by the time a page's last commit is found the others' details are read. Only
/// a listing's first kMost commits are read so: a longer listing's details would add to the
/// memory of the walk still under way, and are read once that memory is given back.
class DetailsAhead {
 public:
  static constexpr std::size_t kMost = 4096;

  /// Without a thread to spare, nothing is read ahead. With a sink, what is read goes to it
  /// as it comes (from this value's thread); a sink that answers false sets `unwanted`.
  DetailsAhead(CommitDetails& details, const HistorySink* sink, std::atomic<bool>& unwanted)
      : details_(details), sink_(sink), unwanted_(unwanted) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      closed_ = true;
    }
  }
  ~DetailsAhead() { close(); }
  DetailsAhead(const DetailsAhead&) = delete;
  DetailsAhead& operator=(const DetailsAhead&) = delete;

  /// Hands over commits the walk listed after the ones handed over before.
  void offer(std::span<const git_oid> listed) {
    {
      std::lock_guard lock(mutex_);
      if (closed_ || ids_.size() >= kMost) return;
      const std::size_t room = kMost - ids_.size();
      ids_.insert(ids_.end(), listed.begin(),
                  listed.begin() + std::ptrdiff_t(std::min(room, listed.size())));
    }
    added_.notify_one();
  }

  /// Waits for the thread; the details it read, those of the listing's first commits in its
  /// order (up to the first it could not read), every one of them handed to the sink.
  std::vector<types::CommitInfo> close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    added_.notify_one();
    if (thread_.joinable()) thread_.join();
    return std::move(read_);
  }

 private:
  void run() {
    std::vector<git_oid> batch;
    for (std::size_t taken = 0;;) {
      {
        std::unique_lock lock(mutex_);
        added_.wait(lock, [&] { return closed_ || ids_.size() > taken; });
        if (ids_.size() == taken) {  // closed, and all read
          lock.unlock();
          return hand_on(true);
        }
        batch.assign(ids_.begin() + std::ptrdiff_t(taken), ids_.end());
        taken = ids_.size();
      }
      for (const git_oid& id : batch) {
        auto info = details_.info(id);
        if (!info) return hand_on(true);  // the rest is left to the reading after the walk
        read_.push_back(std::move(*info));
      }
      hand_on(false);
    }
  }

  /// Hands the rows read since the last time to the sink: the first at once, then a few
  /// batches a second, and whatever is left when the thread ends.
  void hand_on(bool last) {
    if (sink_ == nullptr || !sink_->found || handed_ == read_.size() || unwanted_.load()) return;
    const auto now = std::chrono::steady_clock::now();
    if (!last && handed_ != 0 && now - last_handed_ < std::chrono::milliseconds(sink_->flush_ms))
      return;
    if (!sink_->found(std::span<const types::CommitInfo>(read_).subspan(handed_)))
      unwanted_.store(true);
    handed_ = read_.size();
    last_handed_ = now;
  }

  CommitDetails& details_;
  const HistorySink* sink_;
  std::atomic<bool>& unwanted_;
  std::size_t handed_ = 0;  ///< read_'s rows the sink has had
  std::chrono::steady_clock::time_point last_handed_;
  std::mutex mutex_;
  std::condition_variable added_;
  std::vector<git_oid> ids_;             ///< handed over; under mutex_
  bool closed_ = false;                  ///< under mutex_
  std::vector<types::CommitInfo> read_;  ///< the thread's until it ends
  std::thread thread_;
};

/// Values (all of whose defaults are zero bytes) in blocks that never move, so that reading threads
/// may hold on to them while the walk adds more; only the walking thread adds.
template <class T>
class Blocks {
  // Values start as zero bytes, which every T here means as its default.
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  static constexpr std::size_t kShift = 14, kMostBlocks = std::size_t(1) << 16;
  // The table of blocks comes zeroed from calloc, whose fresh pages the system maps only
  // where they are written: a short walk touches one page of the table, not all 128.
  Blocks() : blocks_(static_cast<T**>(std::calloc(kMostBlocks, sizeof(T*)))) {
    if (blocks_ == nullptr) throw std::bad_alloc();
  }
  ~Blocks() { clear(); }
  Blocks(const Blocks&) = delete;
  Blocks& operator=(const Blocks&) = delete;
  Blocks& operator=(Blocks&& o) noexcept {
    if (this != &o) {
      clear();
      blocks_ = std::exchange(o.blocks_, nullptr);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  Blocks(Blocks&& o) noexcept
      : blocks_(std::exchange(o.blocks_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  T& operator[](std::size_t k) { return blocks_[k >> kShift][k & ((1 << kShift) - 1)]; }
  const T& operator[](std::size_t k) const { return blocks_[k >> kShift][k & ((1 << kShift) - 1)]; }
  std::size_t size() const { return size_; }
  /// False when the blocks are full (a history of a billion commits).
  bool push_back(const T& value) {
    const std::size_t block = size_ >> kShift;
    if (block >= kMostBlocks) return false;
    // Zeroed blocks from calloc as well: a new block's pages are mapped as the walk reaches
    // them, instead of all at once by zeroing it here.
    if (blocks_[block] == nullptr) {
      blocks_[block] = static_cast<T*>(std::calloc(std::size_t(1) << kShift, sizeof(T)));
      if (blocks_[block] == nullptr) return false;
    }
    (*this)[size_] = value;
    ++size_;
    return true;
  }

 private:
  void clear() {
    if (blocks_ == nullptr) return;
    for (std::size_t k = 0; k < kMostBlocks && blocks_[k] != nullptr; ++k) std::free(blocks_[k]);
    std::free(blocks_);
    blocks_ = nullptr;
    size_ = 0;
  }
  T** blocks_;  ///< kMostBlocks entries, the blocks in use first
  std::size_t size_ = 0;
};

/// The commits reachable from a commit, in the order git's own log walks them (newest
/// committer time first, among equal times the one met first), with what each commit's tree
/// holds at one path. The walk runs on the calling thread while other threads read the trees
/// of what it walked; objects are read straight from the packs where they can be. Anything
/// this reader cannot be sure of makes it give up, and the caller asks git instead.
class PathWalk {
 public:
  PathWalk(git_repository* repo, std::vector<std::string> parts)
      : repo_(repo), parts_(std::move(parts)) {}

  /// Opens the object stores; false when they cannot be read here.
  bool start() {
    const std::string common = git_repository_commondir(repo_);
    objects_ = common + "objects";
    // A shallow history or grafts give commits parents other than the ones their objects
    // name: git's view of those is its own.
    struct stat st {};
    if (::stat((common + "shallow").c_str(), &st) == 0 ||
        ::stat((objects_ + "/info/grafts").c_str(), &st) == 0)
      return false;
    if (git_repository_odb(&odb_, repo_) < 0) {
      git_error_clear();
      return false;
    }
    packs_ = object_packs::Packs::open(objects_);
    graph_ = graph::detail::CommitGraphFile::load(objects_);
    // git's changed-path filters, where the file has them, say of most commits that the path
    // is as in the first parent: their trees need not be read.
    if (graph_ && graph_->has_changed_paths()) {
      std::string path;
      for (const auto& part : parts_) path += (path.empty() ? "" : "/") + part;
      keys_ = graph::detail::CommitGraphFile::changed_path_keys(path);
    }
    // The walking thread reads every tree itself, in one scratch: trees are stored as deltas
    // against their neighbours in history, and readers on several threads each resolved again
    // the chains their own scratch lacked. On git.git's history that cost three to four times
    // the CPU of one reader, and more time too on a busy machine.
    const unsigned threads = 1;
    // Each helper makes its own reader when it starts, at the same time as the others.
    readers_.resize(threads);
    groups_n_ = std::clamp<std::size_t>(threads - 1, 1, kGroups);
    readers_[0] = make_reader();
    return true;
  }
  ~PathWalk() {
    stop_helpers();
    if (odb_ != nullptr) git_odb_free(odb_);
  }
  PathWalk(const PathWalk&) = delete;
  PathWalk& operator=(const PathWalk&) = delete;

  /// The packs the walk reads, for reading the details of what it listed.
  const object_packs::Packs& packs() const { return packs_; }
  const std::string& objects() const { return objects_; }

  /// Whether the walk went deep enough that what it holds is worth giving back before the
  /// details are read.
  bool long_walk() const { return walked_.size() > kTrimAfter; }

  /// Gives back what the walk holds; afterwards only the commits' details are read, from the
  /// packs the walk mapped (their pages go with this value). May run while they are read.
  void finish() {
    stop_helpers();
    graph_.reset();
    readers_.clear();
    for (Ahead& shard : ahead_) graph::OidMap<ReadAhead>().swap(shard.commits);
    std::deque<git_oid>().swap(to_read_);
    const std::size_t walked = walked_.size();
    nodes_ = {};
    walked_ = {};
    std::vector<git_oid>().swap(parents_);
    std::vector<std::uint32_t>().swap(parent_positions_);
    std::vector<std::uint32_t>().swap(slots_);
    // The reading threads' heaps keep what they freed; after a long walk that memory goes
    // back to the system instead of staying with this long-lived process (a short one's is
    // not worth the trim).
    if (walked > kTrimAfter) ::malloc_trim(0);
  }

  /// The first `limit` commits from `head` whose version of the path differs from their
  /// first parent's (a root commit's from no version); absent when the reading gave up.
  /// `listed_now` is told of the commits as they are found, in their order. Once `unwanted`
  /// is set, or `wanted` (asked now and then, when given) answers false, the walk ends with
  /// what it listed so far.
  std::optional<std::vector<git_oid>> changes(
      const git_oid& head, std::size_t limit,
      const std::function<void(std::span<const git_oid>)>& listed_now,
      std::atomic<bool>& unwanted, const std::function<bool()>& wanted) {
    std::vector<git_oid> out;
    if (!push(head)) return std::nullopt;
    // The walk stays at most this far ahead of what was listed, so that a short page does
    // not walk the whole history while its trees are read: a quarter of what was listed, from
    // a little at first (most pages fill within the first few thousand commits, and every
    // commit walked past the page is read for nothing) up to the most once the listing goes
    // deep.
    constexpr std::size_t kLeastAhead = 256, kAhead = 4096, kLeastLead = 64, kPublishEvery = 256,
                          kReleaseEvery = 1 << 15, kFirstHelpers = 32;
    std::size_t listed = 0;  // walked positions already judged
    auto judge = [&](std::size_t upto) {
      const std::size_t had = out.size();
      for (; listed < upto && out.size() < limit; ++listed) {
        const Walked w = walked_[listed];
        if (w.unchanged != 0) continue;
        const AtPath before = w.first == kNone ? AtPath{} : nodes_[w.first].at;
        if (!(nodes_[w.node].at == before)) out.push_back(nodes_[w.node].id);
      }
      if (out.size() > had) listed_now(std::span<const git_oid>(out).subspan(had));
    };
    // Once commits are listed, no further than the rest of the page is likely to need at the
    // rate they were listed so far, with half as much again to spare: the commits walked past
    // the page's last one are read for nothing.
    auto lead = [&] {
      const std::size_t most = std::clamp(listed / 4, kLeastAhead, kAhead);
      // Every commit still to list is at least one position further: a rest longer than the
      // most is not bounded here (nor multiplied out).
      const std::size_t rest = limit - out.size();
      if (out.empty() || rest >= most) return most;
      const std::size_t likely = rest * listed / out.size();
      return std::min(most, std::max(kLeastLead, likely + likely / 2));
    };
    while (!queue_.empty() && out.size() < limit && !failed_.load()) {
      if (unwanted.load(std::memory_order_relaxed)) {
        stop_helpers(true);
        return out;
      }
      if (walked_.size() - listed < lead()) {
        if (!step()) return give_up();
        if (walked_.size() % kPublishEvery == 0 || walked_.size() == kFirstHelpers) {
          // The helpers start once the history is more than a few commits long: each reads
          // ahead the commits the walk is about to reach, and the trees of a group of lines.
          while (helpers_.size() + 1 < readers_.size()) {
            const std::size_t t = helpers_.size() + 1;
            try {
              helpers_.emplace_back([this, t] {
                readers_[t] = make_reader();
                help(*readers_[t], t - 1);
                // Each helper's reader goes with it, at the same time as the others'.
                readers_[t].reset();
              });
            } catch (const std::system_error&) {
              break;  // no thread to spare now: this thread reads a helper's group when it must
            }
          }
          publish();
          if (wanted && !wanted()) unwanted.store(true);
        }
        // The pages of the packs read so far are given back now and then, so that reading
        // a whole history does not hold every page of the packs at once.
        if (walked_.size() % kReleaseEvery == 0) packs_.release_pages();
      } else {
        publish();
        // Too far ahead: this thread reads trees too until the oldest position is judged.
        if (!resolve_group(*readers_[0], group_of(walked_[listed].line), listed + 1, true))
          return give_up();
      }
      judge(ready_prefix(listed));
    }
    if (out.size() >= limit) {
      // The page is full: what the helpers would still read is not needed.
      stop_helpers(true);
      return out;
    }
    publish();
    for (std::size_t g = 0; g < groups_n_; ++g)
      if (!resolve_group(*readers_[0], g, walked_.size(), true)) return give_up();
    // Every position is claimed; once the helpers are done, every one is read.
    stop_helpers();
    if (failed_.load()) return std::nullopt;
    judge(walked_.size());
    return out;
  }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  /// Commits read ahead of the walk, by id in shards of their own lock: asked for (not
  /// ready) or read, until the walk takes them.
  struct ReadAhead {
    bool ready = false;
    git_oid tree{};
    graph::CachedCommit header;
  };
  struct Ahead {
    std::mutex mutex;
    graph::OidMap<ReadAhead> commits;
  };
  struct Node {
    git_oid id{}, tree{};
    std::uint32_t parents_begin = 0, parents_end = 0;
    std::uint8_t state = 0;  ///< 0: unread, 1: being read, 2: `at` holds the answer
    /// The line of first parents the commit is on: 0 for HEAD's, a new one for every other
    /// parent met first through a merge.
    std::uint32_t line = 0;
    /// Where git's commit-graph file lists the commit; kNone when it does not.
    std::uint32_t graph_pos = kNone;
    AtPath at;
  };
  /// A position of the walk: its commit's node and its first parent's (kNone for a root),
  /// the commit's line of first parents, and whether a changed-path filter said that the
  /// path is as in the first parent (then neither tree is read for this position).
  struct Walked {
    std::uint32_t node, first, line, unchanged;
  };
  struct Queued {
    std::int64_t time;
    std::uint64_t order;
    std::uint32_t node;
  };
  struct Later {
    bool operator()(const Queued& a, const Queued& b) const {
      if (a.time != b.time) return a.time < b.time;
      return a.order > b.order;
    }
  };

  std::optional<std::vector<git_oid>> give_up() {
    failed_ = true;
    stop_helpers(true);
    return std::nullopt;
  }

  void publish() {
    hand_over(offered_);
    // Only the walk moves published_: when it has not walked since, nobody is woken for nothing.
    if (published_ == walked_.size()) return;
    {
      std::lock_guard lock(mutex_);
      published_ = walked_.size();
    }
    wake_.notify_all();
  }

  /// Stops the helpers; what they were reading is left unread when `drop_rest` is set.
  void stop_helpers(bool drop_rest = false) {
    if (drop_rest) stopping_ = true;
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    for (auto& t : helpers_) t.join();
    helpers_.clear();
  }

  /// How far from `from` every walked position has its trees read.
  std::size_t ready_prefix(std::size_t from) {
    // Only the walking thread, which calls this, writes published_.
    const std::size_t upto = published_;
    std::size_t k = from;
    for (; k < upto; ++k) {
      const Walked w = walked_[k];
      if (w.unchanged != 0) continue;
      if (std::atomic_ref<std::uint8_t>(nodes_[w.node].state).load() != 2) break;
      if (w.first != kNone && std::atomic_ref<std::uint8_t>(nodes_[w.first].state).load() != 2)
        break;
    }
    return k;
  }

  /// A helper thread: reads ahead the commits the walk is about to reach and the trees of
  /// published positions until told to stop. Commits come first: the walk waits for them,
  /// while the trees wait only for the listing.
  void help(TreeReader& r, std::size_t t) {
    std::size_t done = 0;  // every group is read up to here
    std::vector<git_oid> commits;
    for (;;) {
      std::size_t upto = 0;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return quit_ || !to_read_.empty() || done < published_; });
        if (quit_) return;
        // A few at a time, so that the helpers do not queue for the lock once per commit.
        const std::size_t take = std::min<std::size_t>(to_read_.size(), kTakeAtOnce);
        commits.assign(to_read_.begin(), to_read_.begin() + std::ptrdiff_t(take));
        to_read_.erase(to_read_.begin(), to_read_.begin() + std::ptrdiff_t(take));
        upto = published_;
      }
      if (!commits.empty()) {
        for (const git_oid& id : commits) read_ahead(r, id);
        continue;
      }
      // Each helper reads the trees of a group of its own, whose objects its scratch then
      // holds.
      bool more = false;
      if (!resolve_group(r, t, upto, false, &more)) {
        failed_ = true;
        return;
      }
      if (!more) done = upto;
    }
  }

  /// The shard of the commits read ahead that holds `id`.
  Ahead& ahead_of(const git_oid& id) { return ahead_[id.id[GIT_OID_RAWSZ - 1] % kShards]; }

  /// Asks the helpers to read those of the commits `ids` that nobody asked for yet, gathered
  /// in `wanted` until it holds `batch` of them: the walk hands its own over a few at a time,
  /// as waking a helper costs more than reading a commit.
  void offer(const std::vector<git_oid>& ids, std::vector<git_oid>& wanted, std::size_t batch = 1) {
    for (const git_oid& id : ids) {
      Ahead& shard = ahead_of(id);
      std::lock_guard lock(shard.mutex);
      if (shard.commits.try_emplace(id).second) wanted.push_back(id);
    }
    if (wanted.size() >= batch) hand_over(wanted);
  }
  void hand_over(std::vector<git_oid>& wanted) {
    if (wanted.empty()) return;
    {
      std::lock_guard lock(mutex_);
      to_read_.insert(to_read_.end(), wanted.begin(), wanted.end());
    }
    // As many helpers as there are commits to read, not all of them for one commit (the
    // readers are fixed before any helper starts; helpers_ grows while they run).
    for (std::size_t k = 0; k < std::min(wanted.size(), readers_.size()); ++k) wake_.notify_one();
    wanted.clear();
  }

  /// Reads commit `id` for the walk, and offers its parents in turn while the helpers are not
  /// too far ahead of the walk. A commit that cannot be read here is left to the walk, which
  /// then reads it itself and gives up as it would have.
  void read_ahead(TreeReader& r, const git_oid& id) {
    if (stopping_.load(std::memory_order_relaxed)) return;
    {
      // The walk may have come first and read the commit itself.
      Ahead& shard = ahead_of(id);
      std::lock_guard lock(shard.mutex);
      if (!shard.commits.contains(id)) return;
    }
    graph::CachedCommit header;
    git_oid tree;
    if (!read(r, id, GIT_OBJECT_COMMIT) || !tree_of(r.buf, header, tree)) return;
    const bool further = read_ahead_.fetch_add(1) + 1 < walked_nodes_.load() + kReadAhead;
    if (further) offer(header.parents, r.wanted);
    Ahead& shard = ahead_of(id);
    std::lock_guard lock(shard.mutex);
    // Gone when the walk came first and read the commit itself.
    const auto it = shard.commits.find(id);
    if (it == shard.commits.end()) return;
    it->second.ready = true;
    it->second.tree = tree;
    it->second.header = std::move(header);
  }

  /// What a helper read of commit `id`, moved into `header` and `tree`; false when it has not.
  bool take_ahead(const git_oid& id, graph::CachedCommit& header, git_oid& tree) {
    Ahead& shard = ahead_of(id);
    std::lock_guard lock(shard.mutex);
    const auto it = shard.commits.find(id);
    if (it == shard.commits.end()) return false;
    // Taken either way: a helper still reading it drops what it read.
    const bool ready = it->second.ready;
    if (ready) {
      tree = it->second.tree;
      header.time = it->second.header.time;
      header.parents.swap(it->second.header.parents);
    }
    shard.commits.erase(it);
    return ready;
  }

  /// The group of positions whose trees one thread reads at a time: a line of first
  /// parents stays in one group, so that the deltas its trees are stored as, each against a
  /// neighbour on the same line, are resolved in one scratch instead of in every thread's.
  std::size_t group_of(std::uint32_t line) const { return line % groups_n_; }

  /// Reads the trees of group `g`'s positions below `upto`, waiting for the group while
  /// another thread reads it when `wait` is set (else leaving it to that thread). Without
  /// `wait` a call reads a few positions at most, so that a helper looks for commits to read
  /// in between; `more` then tells whether the group has more below `upto`.
  bool resolve_group(TreeReader& r, std::size_t g, std::size_t upto, bool wait,
                     bool* more = nullptr) {
    constexpr std::size_t kChunk = 32;
    Group& group = groups_[g];
    for (bool busy = false; !group.busy.compare_exchange_weak(busy, true); busy = false) {
      if (!wait) return true;
      // Asleep until the reader lets go: a group's reading takes milliseconds, and spinning
      // meanwhile took a core from the readers this thread waits for.
      group.busy.wait(true);
    }
    bool ok = true;
    std::size_t read = 0;
    std::size_t& k = group.next;
    for (; k < upto && !stopping_.load(std::memory_order_relaxed); ++k) {
      const Walked w = walked_[k];
      if (group_of(w.line) != g || w.unchanged != 0) continue;
      if (!wait && read++ == kChunk) break;
      if (!ensure(r, w.node) || !ensure(r, w.first)) {
        ok = false;
        break;
      }
    }
    if (more != nullptr) *more = k < upto;
    group.busy.store(false);
    group.busy.notify_all();
    return ok;
  }

  /// Reads what node `n`'s tree holds at the path, unless another thread does or did.
  bool ensure(TreeReader& r, std::uint32_t n) {
    if (n == kNone) return true;
    Node& node = nodes_[n];
    std::atomic_ref<std::uint8_t> state(node.state);
    std::uint8_t unread = 0;
    if (!state.compare_exchange_strong(unread, 1)) return true;
    auto at = in_tree(r, node.tree, 0);
    if (!at) return false;
    node.at = *at;
    state.store(2);
    return true;
  }

  /// Takes the next commit of the walk and queues its parents not met yet.
  bool step() {
    const std::uint32_t n = queue_.top().node;
    queue_.pop();
    std::uint32_t first = kNone;
    const std::uint32_t from = nodes_[n].parents_begin, to = nodes_[n].parents_end;
    const std::uint32_t line = nodes_[n].line;
    for (std::uint32_t k = from; k < to; ++k) {
      const git_oid parent = parents_[k];
      std::uint32_t p = find(parent);
      if (p == kNone) {
        if (!push(parent, parent_positions_[k])) return false;
        p = std::uint32_t(nodes_.size() - 1);
        nodes_[p].line = k == from ? line : ++lines_;
      }
      if (k == from) first = p;
    }
    const std::uint32_t pos = nodes_[n].graph_pos;
    const bool unchanged = pos != kNone && !keys_.empty() && !graph_->may_have_changed(pos, keys_);
    return walked_.push_back({n, first, line, unchanged ? 1u : 0u});
  }

  /// Offers the commits of `ids` that the walk has not met.
  void offer_unmet(const std::vector<git_oid>& ids) {
    unmet_.clear();
    for (const git_oid& id : ids)
      if (find(id) == kNone) unmet_.push_back(id);
    if (!unmet_.empty()) offer(unmet_, offered_, kOfferBatch);
  }

  bool read(TreeReader& r, const git_oid& id, git_object_t type) {
    return read_object(packs_, objects_, r, id, type);
  }

  /// The node of commit `id`, kNone when the walk has not met it.
  std::uint32_t find(const git_oid& id) const {
    if (slots_.empty()) return kNone;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = graph::OidHash{}(id)&mask;; at = (at + 1) & mask) {
      const std::uint32_t n = slots_[at];
      if (n == kNone) return kNone;
      if (git_oid_equal(&nodes_[n].id, &id)) return n;
    }
  }

  /// Makes node `n` findable by its id (open addressing, never more than half full).
  void remember(std::uint32_t n) {
    if (nodes_.size() * 2 > slots_.size()) {
      std::vector<std::uint32_t> grown(std::max<std::size_t>(1024, slots_.size() * 2), kNone);
      slots_.swap(grown);
      for (std::uint32_t k = 0; k < n; ++k) place(k);
    }
    place(n);
  }
  void place(std::uint32_t n) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = graph::OidHash{}(nodes_[n].id) & mask;
    while (slots_[at] != kNone) at = (at + 1) & mask;
    slots_[at] = n;
  }

  /// The tree and header of a commit's raw text.
  static bool tree_of(const std::string& raw, graph::CachedCommit& header, git_oid& tree) {
    if (!graph::detail::parse_commit_header(raw.data(), raw.size(), header)) return false;
    // The header parsed, so the text starts with "tree " and forty hexadecimal digits.
    return git_oid_fromstrn(&tree, raw.data() + 5, GIT_OID_HEXSZ) == 0;
  }

  /// Reads commit `id` (its tree too, from git's commit-graph file when that lists it, at
  /// `position` when a child read there gave it) and queues it.
  bool push(const git_oid& id, std::uint32_t position = kNone) {
    Node node;
    node.id = id;
    // git's commit-graph file spares inflating the commit, and gives its parents' places in
    // the file, so that walking on to them needs no search of the file's ids.
    bool listed = false;
    if (graph_) {
      const std::optional<std::uint32_t> at =
          position != kNone ? std::optional<std::uint32_t>(position) : graph_->position(id);
      listed = at && graph_->read_at(*at, header_, &positions_, &node.tree);
      if (listed) node.graph_pos = *at;
    }
    if (!listed) {
      if (!take_ahead(id, header_, node.tree) && (!read(walk_reader_, id, GIT_OBJECT_COMMIT) ||
                                                  !tree_of(walk_reader_.buf, header_, node.tree)))
        return false;
      // The parents are read ahead by the helpers while this commit waits in the queue.
      if (!helpers_.empty()) offer_unmet(header_.parents);
    }
    node.parents_begin = std::uint32_t(parents_.size());
    parents_.insert(parents_.end(), header_.parents.begin(), header_.parents.end());
    if (listed)
      parent_positions_.insert(parent_positions_.end(), positions_.begin(), positions_.end());
    else
      parent_positions_.resize(parents_.size(), kNone);
    node.parents_end = std::uint32_t(parents_.size());
    const auto n = std::uint32_t(nodes_.size());
    if (!nodes_.push_back(node)) return false;
    walked_nodes_.store(nodes_.size(), std::memory_order_relaxed);
    remember(n);
    queue_.push({header_.time, order_++, n});
    return true;
  }

  /// What tree `tree`, which sits at the path's first `level` names, holds at the rest.
  std::optional<AtPath> in_tree(TreeReader& r, const git_oid& tree, std::size_t level) {
    auto& memo = r.memo[level];
    if (auto hit = memo.find(tree); hit != memo.end()) return hit->second;
    if (!read(r, tree, GIT_OBJECT_TREE)) return std::nullopt;
    const std::string& name = parts_[level];
    AtPath found;
    // Entries: "<octal mode> <name>\0<20-byte id>".
    const char* at = r.buf.data();
    const char* end = at + r.buf.size();
    while (at < end) {
      const char* space = static_cast<const char*>(std::memchr(at, ' ', std::size_t(end - at)));
      if (space == nullptr) return std::nullopt;
      const char* nul =
          static_cast<const char*>(std::memchr(space + 1, '\0', std::size_t(end - space - 1)));
      if (nul == nullptr || end - nul - 1 < GIT_OID_RAWSZ) return std::nullopt;
      std::uint32_t mode = 0;
      for (const char* c = at; c < space; ++c) {
        if (*c < '0' || *c > '7') return std::nullopt;
        mode = mode * 8 + std::uint32_t(*c - '0');
      }
      if (std::string_view(space + 1, std::size_t(nul - space - 1)) == name) {
        found.found = true;
        found.mode = canonical_mode(mode);
        std::memcpy(found.id.id, nul + 1, GIT_OID_RAWSZ);
        break;
      }
      at = nul + 1 + GIT_OID_RAWSZ;
    }
    if (found.found && level + 1 < parts_.size()) {
      // A name below a file is not in the tree.
      if ((found.mode & 0170000) == 0040000) {
        auto below = in_tree(r, found.id, level + 1);
        if (!below) return std::nullopt;
        found = *below;
      } else {
        found = AtPath{};
      }
    }
    // Trees repeat from one commit to the next; the memo is emptied now and then so that a
    // long history does not keep every tree it met.
    if (memo.size() >= kMemoLimit) memo.clear();
    memo.emplace(tree, found);
    return found;
  }

  static constexpr std::size_t kMemoLimit = 1 << 14, kTrimAfter = 1 << 16;
  /// How many commits the helpers read beyond what the walk met, following parents.
  static constexpr std::size_t kReadAhead = 512, kShards = 64, kOfferBatch = 8, kTakeAtOnce = 4;

  std::unique_ptr<TreeReader> make_reader() const {
    auto r = std::make_unique<TreeReader>();
    r->memo.resize(parts_.size());
    return r;
  }
  git_repository* repo_;
  std::vector<std::string> parts_;
  std::string objects_;
  git_odb* odb_ = nullptr;
  object_packs::Packs packs_;
  std::optional<graph::detail::CommitGraphFile> graph_;
  /// The path's keys in the file's changed-path filters; empty when there are none to ask.
  graph::detail::CommitGraphFile::ChangedPathKeys keys_;
  graph::CachedCommit header_;
  TreeReader walk_reader_;
  std::vector<std::unique_ptr<TreeReader>> readers_;  ///< [0] the walking thread's, then helpers'
  Blocks<Node> nodes_;
  std::vector<git_oid> parents_;
  /// Where each of parents_ stands in the commit-graph file, kNone when not known.
  std::vector<std::uint32_t> parent_positions_;
  std::vector<std::uint32_t> positions_;  ///< scratch for one commit's parents' places
  Blocks<Walked> walked_;
  std::vector<std::uint32_t> slots_;  ///< nodes by id
  std::priority_queue<Queued, std::vector<Queued>, Later> queue_;
  std::uint64_t order_ = 0;
  // The helpers read positions below published_, each those of its own group.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::size_t published_ = 0;
  bool quit_ = false;
  static constexpr std::size_t kGroups = 4;  ///< at least one per helper
  struct Group {
    std::atomic<bool> busy{false};
    std::size_t next = 0;  ///< positions below it are read; only its busy reader touches it
  };
  std::array<Group, kGroups> groups_;
  std::size_t groups_n_ = 1;  ///< one per helper, or one that the walking thread reads
  std::uint32_t lines_ = 0;   ///< the lines of first parents met so far, HEAD's being 0
  std::atomic<bool> failed_{false}, stopping_{false};
  std::vector<std::thread> helpers_;
  std::array<Ahead, kShards> ahead_;
  std::deque<git_oid> to_read_;  ///< asked for, not yet taken by a helper; under mutex_
  std::atomic<std::size_t> read_ahead_{0}, walked_nodes_{0};
  std::vector<git_oid> unmet_;    ///< scratch of offer_unmet
  std::vector<git_oid> offered_;  ///< the walk's offers not handed over yet
};

/// The path's names, one per tree level; absent for a path a tree cannot name as it stands
/// (an empty name, ".", "..").
std::optional<std::vector<std::string>> path_parts(std::string_view path) {
  std::vector<std::string> parts;
  while (true) {
    const std::size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    parts.emplace_back(name);
    if (slash == std::string_view::npos) return parts;
    path.remove_prefix(slash + 1);
  }
}

/// The listed form of commit `id`, read through the repository.
Result<types::CommitInfo> info_of(git_repository* repo, const git_oid& id) {
  git_commit* c = nullptr;
  if (int r = git_commit_lookup(&c, repo, &id); r < 0) return git2::fail(r);
  git2::Commit commit(c);
  return commits::commit_info(c);
}

}  // namespace

namespace {

/// What a blame reads before git runs: the repository on loan, the commit HEAD names (by id,
/// so that a HEAD moved meanwhile does not mix two versions) and the file's text there.
struct Blamed {
  KeptRepos::Loan repo;
  std::string head_hex;
  std::string content;
};

Result<Blamed> blamed_file(const RepoLocation& at, const std::string& path) {
  auto opened = KeptRepos::instance().take(at);
  if (!opened) return std::unexpected(opened.error());
  git_repository* repo = opened->get();

  git_reference* head_raw = nullptr;
  if (int rc = git_repository_head(&head_raw, repo); rc < 0) return git2::fail(rc);
  git2::Reference head(head_raw);
  git_object* commit_obj = nullptr;
  if (int rc = git_reference_peel(&commit_obj, head_raw, GIT_OBJECT_COMMIT); rc < 0)
    return git2::fail(rc);
  git2::Commit head_commit(reinterpret_cast<git_commit*>(commit_obj));
  git_tree* tree_raw = nullptr;
  if (int rc = git_commit_tree(&tree_raw, head_commit.get()); rc < 0) return git2::fail(rc);
  git2::Tree tree(tree_raw);
  git_tree_entry* entry = nullptr;
  if (int rc = git_tree_entry_bypath(&entry, tree.get(), path.c_str()); rc < 0) {
    if (rc == GIT_ENOTFOUND) {
      git_error_clear();
      return std::unexpected(Error::file_not_in_commit(path));
    }
    return git2::fail(rc);
  }
  git2::TreeEntry owned_entry(entry);
  if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB)
    return std::unexpected(Error::file_not_in_commit(path));
  const git_oid blob_id = *git_tree_entry_id(entry);
  git_blob* blob_raw = nullptr;
  if (int rc = git_blob_lookup(&blob_raw, repo, &blob_id); rc < 0) return git2::fail(rc);
  git2::Blob blob(blob_raw);
  if (git_blob_is_binary(blob_raw))
    return std::unexpected(Error::message("cannot blame binary file " + text::excerpt(path)));
  std::string content =
      text::lossy_utf8(std::string_view(static_cast<const char*>(git_blob_rawcontent(blob_raw)),
                                        static_cast<std::size_t>(git_blob_rawsize(blob_raw))));
  return Blamed{std::move(*opened), git2::oid_hex(*git_commit_id(head_commit.get())),
                std::move(content)};
}

/// The file's lines as blame numbers them, without their line ends.
std::vector<std::string_view> lines_of(const std::string& content) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = content.find('\n', start);
    std::string_view line = std::string_view(content).substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? content.size() : end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

/// A commit's author, time and summary as the repository's lookup gives them; empty when
/// it cannot be read.
BlameCommit about_commit(git_repository* repo, const git_oid& id) {
  BlameCommit a;
  a.id = git2::oid_hex(id);
  a.short_id = a.id.substr(0, 8);
  git_commit* c = nullptr;
  if (git_commit_lookup(&c, repo, &id) == 0) {
    git2::Commit commit(c);
    const char* s = git_commit_summary(c);
    a.summary = s != nullptr ? text::utf8_or_empty(s) : "";
    if (const git_signature* sig = git_commit_author(c)) {
      a.author_name = sig->name != nullptr ? text::utf8_or_empty(sig->name) : "";
      a.time = static_cast<std::int64_t>(sig->when.time);
    }
  } else {
    git_error_clear();
  }
  return a;
}

/// The numbers after the id of a blame entry's first line: "<original> <final>[ <count>]".
bool entry_numbers(std::string_view numbers, std::uint32_t& final_line, std::uint32_t& count) {
  std::uint32_t values[3] = {0, 0, 1};
  std::size_t k = 0;
  for (std::size_t at = 0; at <= numbers.size() && k < 3; ++k) {
    const std::size_t space = std::min(numbers.find(' ', at), numbers.size());
    if (space == at) return false;
    std::uint64_t v = 0;
    for (char c : numbers.substr(at, space - at)) {
      if (c < '0' || c > '9' || v > UINT32_MAX / 10) return false;
      v = v * 10 + std::uint64_t(c - '0');
    }
    values[k] = std::uint32_t(v);
    at = space + 1;
    if (space == numbers.size()) {
      ++k;
      break;
    }
  }
  if (k < 2) return false;
  final_line = values[1];
  count = values[2];
  return true;
}

}  // namespace

Result<std::vector<types::BlameLine>> blame_file(const RepoLocation& at, std::string_view path_in) {
  auto checked = tree_path(path_in);
  if (!checked) return std::unexpected(checked.error());
  const std::string& path = *checked;
  auto blamed = blamed_file(at, path);
  if (!blamed) return std::unexpected(blamed.error());
  git_repository* repo = blamed->repo.get();

  // git finds which commit last changed each line of the commit HEAD names.
  auto porcelain = run_git(at, reader_args({"blame", "--porcelain", blamed->head_hex, "--", path}));
  if (!porcelain) return std::unexpected(porcelain.error());
  // "<id> <original line> <final line>[ <group size>]" opens each line's entry; the line's
  // text follows after a tab.
  std::unordered_map<std::uint32_t, git_oid> commit_of_line;
  {
    std::string_view rest = *porcelain;
    bool expect_header = true;
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      const std::string_view line = rest.substr(0, nl);
      rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
      if (!line.empty() && line.front() == '\t') {
        expect_header = true;
        continue;
      }
      if (!expect_header) continue;
      expect_header = false;
      git_oid id;
      if (line.size() < GIT_OID_HEXSZ + 4 || git_oid_fromstrn(&id, line.data(), GIT_OID_HEXSZ) < 0)
        return std::unexpected(Error::message("unexpected blame output: " + text::excerpt(line)));
      const std::string_view numbers = line.substr(GIT_OID_HEXSZ + 1);
      const std::size_t space = numbers.find(' ');
      if (space == std::string_view::npos)
        return std::unexpected(Error::message("unexpected blame output: " + text::excerpt(line)));
      std::uint32_t final_line = 0;
      for (char c : numbers.substr(space + 1)) {
        if (c == ' ') break;
        if (c < '0' || c > '9') break;
        final_line = final_line * 10 + std::uint32_t(c - '0');
      }
      commit_of_line[final_line] = id;
    }
  }

  // Each distinct commit is read once, for its author, time and summary.
  std::unordered_map<std::string, BlameCommit> about;
  std::vector<types::BlameLine> out;
  std::uint32_t number = 0;
  for (const std::string_view line : lines_of(blamed->content)) {
    ++number;
    const auto found = commit_of_line.find(number);
    if (found == commit_of_line.end()) continue;
    types::BlameLine bl;
    bl.line = number;
    bl.content = std::string(line);
    bl.id = git2::oid_hex(found->second);
    auto cached = about.find(bl.id);
    if (cached == about.end())
      cached = about.emplace(bl.id, about_commit(repo, found->second)).first;
    bl.short_id = cached->second.short_id;
    bl.author_name = cached->second.author_name;
    bl.time = cached->second.time;
    bl.summary = cached->second.summary;
    out.push_back(std::move(bl));
  }
  return out;
}

Result<std::optional<std::uint32_t>> blame_file_streaming(const RepoLocation& at,
                                                          std::string_view path_in,
                                                          const BlameSink& sink) {
  auto checked = tree_path(path_in);
  if (!checked) return std::unexpected(checked.error());
  const std::string& path = *checked;
  auto blamed = blamed_file(at, path);
  if (!blamed) return std::unexpected(blamed.error());
  git_repository* repo = blamed->repo.get();
  const std::vector<std::string_view> lines = lines_of(blamed->content);
  if (sink.text) sink.text(std::vector<std::string>(lines.begin(), lines.end()));
  const auto total = std::uint32_t(lines.size());

  // "<id> <original line> <final line> <count>" opens each entry; the commit's headers
  // follow the first time it is named, and "filename <name>" closes the entry.
  std::unordered_map<std::string, std::uint32_t> index_of;
  std::vector<BlameCommit> fresh;
  std::vector<BlameStretch> stretches;
  std::string pending;  // a line git has not ended yet
  std::optional<Error> bad;
  std::uint32_t blamed_lines = 0;
  bool expect_entry = true;
  auto last_flush = std::chrono::steady_clock::now();
  bool flushed = false;
  auto flush = [&](bool now) {
    // Asked with nothing new too, while git is quiet: the sink may no longer want the blame.
    if (fresh.empty() && stretches.empty() && !now) return true;
    const auto at_now = std::chrono::steady_clock::now();
    // The first lines go at once; after them, a few batches a second.
    if (!now && flushed && at_now - last_flush < std::chrono::milliseconds(sink.flush_ms) &&
        blamed_lines != total)
      return true;
    flushed = flushed || !stretches.empty();
    last_flush = at_now;
    const bool wanted = !sink.found || sink.found(fresh, stretches);
    fresh.clear();
    stretches.clear();
    return wanted;
  };
  auto take_line = [&](std::string_view line) {
    if (line.starts_with("filename ")) {
      expect_entry = true;
      return;
    }
    if (!expect_entry) return;
    expect_entry = false;
    git_oid id;
    std::uint32_t first = 0, count = 0;
    if (line.size() < GIT_OID_HEXSZ + 4 || git_oid_fromstrn(&id, line.data(), GIT_OID_HEXSZ) < 0 ||
        line[GIT_OID_HEXSZ] != ' ' ||
        !entry_numbers(line.substr(GIT_OID_HEXSZ + 1), first, count) || first == 0 || count == 0 ||
        first > total || count > total - first + 1) {
      if (!bad) bad = Error::message("unexpected blame output: " + text::excerpt(line));
      return;
    }
    const std::string hex(line.substr(0, GIT_OID_HEXSZ));
    auto [it, added] = index_of.try_emplace(hex, std::uint32_t(index_of.size()));
    if (added) fresh.push_back(about_commit(repo, id));
    stretches.push_back({first, count, it->second});
    blamed_lines += count;
  };
  auto ran = run_git_reading(
      at, reader_args({"blame", "--incremental", blamed->head_hex, "--", path}),
      [&](std::string_view bytes) {
        std::size_t start = 0;
        for (std::size_t nl; (nl = bytes.find('\n', start)) != std::string_view::npos;
             start = nl + 1) {
          if (pending.empty()) {
            take_line(bytes.substr(start, nl - start));
          } else {
            pending.append(bytes.substr(start, nl - start));
            take_line(pending);
            pending.clear();
          }
        }
        pending.append(bytes.substr(start));
        if (bad) return false;
        return flush(bytes.empty());
      });
  if (bad) return std::unexpected(*bad);
  if (!ran) return std::unexpected(ran.error());
  if (!*ran) return std::optional<std::uint32_t>();
  if (!flush(true)) return std::optional<std::uint32_t>();
  return std::optional<std::uint32_t>(blamed_lines);
}

namespace {

/// The file history as file_history lists it; with a sink, its rows go there as they are read
/// (each once, in the listing's order) and the history is absent when the sink stopped it.
Result<std::optional<std::vector<types::CommitInfo>>> history_of(const RepoLocation& at,
                                                                 std::string_view path_in,
                                                                 std::size_t limit,
                                                                 const HistorySink* sink) {
  using Listing = std::optional<std::vector<types::CommitInfo>>;
  auto checked = tree_path(path_in);
  if (!checked) return std::unexpected(checked.error());
  const std::string& path = *checked;
  auto opened = open_at(at);
  if (!opened) return std::unexpected(opened.error());
  git_repository* repo = opened->get();
  // An unborn HEAD has no history to show, as a walk from it fails.
  git_oid head;
  if (int rc = git_reference_name_to_id(&head, repo, "HEAD"); rc < 0) return git2::fail(rc);
  std::vector<types::CommitInfo> out;
  if (limit == 0) return Listing(std::move(out));
  std::atomic<bool> unwanted{false};
  // The rows the sink has had; those read later are handed on from there.
  std::size_t handed = 0;
  auto hand_on = [&](const std::vector<types::CommitInfo>& rows) {
    if (sink == nullptr || !sink->found || handed >= rows.size() || unwanted.load()) return;
    if (!sink->found(std::span<const types::CommitInfo>(rows).subspan(handed)))
      unwanted.store(true);
    handed = rows.size();
  };
  const std::function<bool()> no_wanted;
  // The walk here lists what git's listing below lists; git answers whatever it cannot read
  // for certain (a shallow history, grafts, an object it cannot find or parse).
  if (auto parts = path_parts(path)) {
    PathWalk walk(repo, std::move(*parts));
    if (walk.start()) {
      CommitDetails details(walk.packs(), walk.objects());
      const bool readable = details.open(repo);
      std::optional<DetailsAhead> ahead;
      if (readable) ahead.emplace(details, sink, unwanted);
      auto changed = walk.changes(
          head, limit,
          [&](std::span<const git_oid> ids) {
            if (ahead) ahead->offer(ids);
          },
          unwanted, sink != nullptr ? sink->wanted : no_wanted);
      // Rows the reading ahead handed on before the walk gave up are not handed on again:
      // git lists the same commits in the same order.
      if (!changed && ahead) handed = ahead->close().size();
      if (changed && unwanted.load()) {
        if (ahead) ahead->close();
        return Listing();
      }
      if (changed) {
        std::vector<types::CommitInfo> listed;
        if (ahead) listed = ahead->close();
        handed = listed.size();
        if (unwanted.load()) return Listing();
        // The details of what was not read meanwhile, in the listing's order, handed on a
        // few times a second.
        auto read_rest = [&] {
          if (!readable) return false;
          auto last = std::chrono::steady_clock::now();
          for (std::size_t k = listed.size(); k < changed->size(); ++k) {
            auto info = details.info((*changed)[k]);
            if (!info) return false;
            listed.push_back(std::move(*info));
            const auto now = std::chrono::steady_clock::now();
            if (sink != nullptr && now - last >= std::chrono::milliseconds(sink->flush_ms)) {
              hand_on(listed);
              last = now;
              if (unwanted.load()) return true;
            }
          }
          return true;
        };
        // The walk's memory goes before the rest of the details are read: a long walk's
        // first, so that the two do not add up, a short one's meanwhile on a thread of its own
        // (the two touch nothing in common).
        bool ok = false;
        if (walk.long_walk()) {
          walk.finish();
          ok = read_rest();
        } else {
          std::jthread freeing;
          try {
            freeing = std::jthread([&walk] { walk.finish(); });
          } catch (const std::system_error&) {
            walk.finish();  // no thread to spare: freed first, as a long walk's is
          }
          ok = read_rest();
        }
        if (ok) {
          hand_on(listed);
          if (unwanted.load()) return Listing();
          return Listing(std::move(listed));
        }
        for (const git_oid& id : *changed) {
          auto info = info_of(repo, id);
          if (!info) return std::unexpected(info.error());
          out.push_back(std::move(*info));
        }
        hand_on(out);
        if (unwanted.load()) return Listing();
        return Listing(std::move(out));
      }
    }
  }
  const std::string head_hex = git2::oid_hex(head);

  // git lists every commit whose version of the path differs from one of its parents, newest
  // first, as it walks (an order that waits for the whole walk first, such as --date-order,
  // would keep git from stopping at the limit), each with the names under the path that
  // differ from its first parent: a merge without any is the same as its first parent there
  // and is left out. When that drops some, git is asked for more.
  // Most of what git lists is kept: twice the limit usually spares a second run.
  std::size_t ask = limit > (std::size_t(1) << 30) ? limit : limit * 2;
  for (;;) {
    auto listed =
        run_git(at, reader_args({"log", "--full-history", "--no-decorate", "--format=%x00%H %P",
                                 "--name-only", "--diff-merges=first-parent", "-n",
                                 std::to_string(ask), head_hex, "--", path}));
    if (!listed) return std::unexpected(listed.error());
    out.clear();
    std::size_t records = 0;
    std::string_view rest = *listed;
    while (!rest.empty()) {
      const std::size_t nul = rest.find('\0');
      if (nul == std::string_view::npos) break;
      rest.remove_prefix(nul + 1);
      const std::size_t next = rest.find('\0');
      std::string_view record = rest.substr(0, next);
      ++records;
      if (out.size() >= limit) continue;
      const std::size_t nl = record.find('\n');
      const std::string_view header = record.substr(0, nl);
      const std::string_view names =
          nl == std::string_view::npos ? std::string_view() : record.substr(nl + 1);
      git_oid id;
      if (header.size() < GIT_OID_HEXSZ || git_oid_fromstrn(&id, header.data(), GIT_OID_HEXSZ) < 0)
        return std::unexpected(Error::message("unexpected log output: " + text::excerpt(header)));
      if (names.find_first_not_of('\n') == std::string_view::npos) continue;
      auto info = info_of(repo, id);
      if (!info) return std::unexpected(info.error());
      out.push_back(std::move(*info));
    }
    // Fewer commits than asked for: git listed all there are.
    if (out.size() >= limit || records < ask) {
      hand_on(out);
      if (unwanted.load()) return Listing();
      return Listing(std::move(out));
    }
    ask *= 2;
  }
}

}  // namespace

Result<std::vector<types::CommitInfo>> file_history(const RepoLocation& at,
                                                    std::string_view path, std::size_t limit) {
  auto listed = history_of(at, path, limit, nullptr);
  if (!listed) return std::unexpected(listed.error());
  // Without a sink nothing stops the listing.
  return std::move(listed->value());
}

Result<std::optional<std::vector<types::CommitInfo>>> file_history_streaming(
    const RepoLocation& at, std::string_view path, std::size_t limit, const HistorySink& sink) {
  return history_of(at, path, limit, &sink);
}

}  // namespace tessork::core::history
