// What blame and file history share in reading a repository outside its session: the
// repository opened afresh, the page's path checked, git run as a reader of history only, and
// objects read straight from the packs by one reading thread each.
#pragma once

#include <git2.h>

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
#include "core/object_packs.hpp"
#include "core/types.hpp"

namespace tessork::core::history::detail {

/// What a tree holds at the path: an entry's mode and id, or nothing.
struct AtPath {
  bool found = false;
  std::uint32_t mode = 0;
  git_oid id{};
  bool operator==(const AtPath& o) const {
    return found == o.found && (!found || (mode == o.mode && git_oid_equal(&id, &o.id)));
  }
};

/// One thread's reading of trees: its pack scratch, its own object database for what the
/// packs cannot give (a git_odb is not safe to share between threads) and, per level of the
/// path, what the trees it met hold below it.
struct TreeReader {
  object_packs::Scratch scratch;
  git_odb* odb = nullptr;
  std::vector<graph::OidMap<AtPath>> memo;
  /// Per level of the path, how far into its tree the last answer there was found.
  std::vector<std::size_t> reach;
  std::string buf;
  std::vector<git_oid> wanted;  ///< commits to hand to the helpers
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

/// A tree entry's mode as git compares it: old trees may carry group-writable file modes,
/// which git reads as the plain file mode.
std::uint32_t canonical_mode(std::uint32_t mode);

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
