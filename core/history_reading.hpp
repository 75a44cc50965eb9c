// What blame and file history share in reading a repository outside its session: the
// repository opened afresh, the page's path checked, git run as a reader of history only, and
// objects read straight from the packs by one reading thread each.
#pragma once

#include <git2.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/git2.hpp"
#include "core/git_runner.hpp"
#include "core/graph_internal.hpp"
#include "core/history.hpp"
#include "core/history_trees.hpp"
#include "core/object_packs.hpp"
#include "core/types.hpp"

namespace tessork::core::history::detail {

/// Values by key in one block of slots (open addressing), for what a reader remembers of the
/// trees it met lately: once it holds `kMost` values it is emptied, so that a long history
/// does not keep every tree (trees repeat from one commit to the next, not across thousands).
/// `Hash` must spread keys well by itself (ids and pack offsets do).
template <class Key, class Value, class Hash, std::size_t kMost = std::size_t(1) << 14>
class Recent {
 public:
  const Value* find(const Key& key) const {
    if (slots_.empty()) return nullptr;
    for (std::size_t at = Hash{}(key)&mask();; at = (at + 1) & mask()) {
      const Slot& s = slots_[at];
      if (s.round != round_) return nullptr;
      if (s.key == key) return &s.value;
    }
  }
  /// Keeps `value` for `key`, which it does not hold yet.
  void put(const Key& key, const Value& value) {
    if (count_ >= kMost) {
      // A new round leaves every slot empty without touching them.
      ++round_;
      count_ = 0;
    }
    if (2 * (count_ + 1) > slots_.size()) grow();
    std::size_t at = Hash{}(key)&mask();
    while (slots_[at].round == round_) at = (at + 1) & mask();
    slots_[at] = {key, value, round_};
    ++count_;
  }

 private:
  struct Slot {
    Key key{};
    Value value{};
    std::uint32_t round = 0;  ///< the round it was filled in; empty in any other
  };
  std::size_t mask() const { return slots_.size() - 1; }
  void grow() {
    std::vector<Slot> old(std::max<std::size_t>(1024, 2 * slots_.size()));
    old.swap(slots_);
    for (const Slot& s : old)
      if (s.round == round_) {
        std::size_t at = Hash{}(s.key) & mask();
        while (slots_[at].round == round_) at = (at + 1) & mask();
        slots_[at] = s;
      }
  }
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
  std::uint32_t round_ = 1;
};

struct OidKey {
  git_oid id{};
  bool operator==(const OidKey& o) const { return git_oid_equal(&id, &o.id) != 0; }
};
struct OidKeyHash {
  std::size_t operator()(const OidKey& k) const { return graph::OidHash{}(k.id); }
};

/// One thread's reading of trees: its pack scratch, its own object database for what the
/// packs cannot give (a git_odb is not safe to share between threads) and, per level of the
/// path, what the trees it met hold below it.
struct TreeReader {
  object_packs::Scratch scratch;
  git_odb* odb = nullptr;
  std::vector<Recent<OidKey, AtPath, OidKeyHash>> memo;
  /// Per level of the path, how far into its tree the last answer there was found.
  std::vector<std::size_t> reach;
  /// Per level, what the trees read there said, by their place in the packs.
  std::vector<Recent<object_packs::Packs::Place, Decided, PlaceHash>> decided;
  std::vector<Layouts> layouts;  ///< per level, of the trees in `decided`
  std::string buf;
  TreeReader() = default;
  TreeReader(const TreeReader&) = delete;
  TreeReader& operator=(const TreeReader&) = delete;
  ~TreeReader() {
    if (odb != nullptr) git_odb_free(odb);
  }
};

/// The repository as a read outside its session opens it, on a handle of its own.
Result<git2::Repository> open_at(const RepoLocation& at);

/// The page's path as trees name it, refused when it could reach outside the working tree.
Result<std::string> tree_path(std::string_view path_in);

/// git as a reader of this repository's history only: the path is taken literally, replace
/// references are ignored as libgit2 ignores them, and settings that would change what a
/// plain listing shows (following renames, checking signatures) are off.
std::vector<std::string> reader_args(std::initializer_list<std::string> rest);

/// git's output, or its own words when it fails.
Result<std::string> run_git(const RepoLocation& at, const std::vector<std::string>& args);

/// git as run_git runs it, its output handed to `reader` as it comes; absent when the reader
/// stopped it.
Result<bool> run_git_reading(const RepoLocation& at, const std::vector<std::string>& args,
                             const git_runner::OutputReader& reader);

/// The raw object `id` of type `type` into the reader's buffer: from the packs where they
/// hold it, else through an object database of the reader's own.
bool read_object(const object_packs::Packs& packs, const std::string& objects, TreeReader& r,
                 const git_oid& id, git_object_t type);

/// The first `want` bytes of that object (all of it when it is no longer, or when only the
/// object database can read it) into the reader's buffer, with `whole` set when the buffer
/// holds all of it.
bool read_object_prefix(const object_packs::Packs& packs, const std::string& objects, TreeReader& r,
                        const git_oid& id, git_object_t type, std::size_t want, bool& whole);

/// The objects folder `objects` and those it borrows objects from (git's alternates, and
/// theirs in turn), in the order git looks through them; absent when the list of borrowed
/// folders is of a form not read here (quoted names, too deep a chain, unreadable).
std::optional<std::vector<std::string>> object_dirs(const std::string& objects);

/// The path's names, one per tree level; absent for a path a tree cannot name as it stands
/// (an empty name, ".", "..").
std::optional<std::vector<std::string>> path_parts(std::string_view path);

/// The listed form of commit `id`, read through the repository.
Result<types::CommitInfo> info_of(git_repository* repo, const git_oid& id);

}  // namespace tessork::core::history::detail
