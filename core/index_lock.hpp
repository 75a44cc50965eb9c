// git's index lock, held by this program for the whole of a command that writes the working
// tree or the index, as git holds it: "index.lock" is created (O_CREAT|O_EXCL) before the
// first file is touched, the new index is written into it and renamed over "index". Another
// git program (an IDE refreshing the index, a terminal) then either waits for it or is
// refused; it never sees half a command, and this program never overwrites its index.
//
// libgit2 takes the same lock itself whenever it writes an index, which it does after a
// checkout, reset or stash has already written the working files. So while the lock is held
// the repository's index object is a copy opened on the lock file itself: libgit2's own
// writes then replace the lock file (through "index.lock.lock" and a rename, so the lock is
// never absent), and only `commit` puts the result in place of git's file. A command that
// fails leaves git's file untouched, and the repository's index is read from it again: the
// session never shows or commits what did not reach the disk.
#pragma once

#include <git2.h>

#include <string>
#include <type_traits>
#include <utility>

#include "core/error.hpp"
#include "core/git2.hpp"
#include "core/git_runner.hpp"

namespace tessork::core::index_lock {

class Held {
 public:
  /// Takes the lock of the working tree's git folder (a linked worktree's own) and points the
  /// repository's index at a copy of git's index file made under it. Refused with "the index
  /// is locked … nothing was changed" while anyone else holds it. Without `copy` the lock is
  /// only held: for a command that never writes the index.
  static Result<Held> take(git_repository* repo, bool copy = true);

  Held(Held&& o) noexcept;
  Held& operator=(Held&&) = delete;
  Held(const Held&) = delete;
  /// Without a commit: the lock goes, git's file stays as it was, and the repository's index
  /// is git's file again.
  ~Held();

  /// The index the command changes (the repository's index while the lock is held).
  git_index* index() const { return working_.get(); }

  /// Writes the index into the lock file and renames it over "index"; the lock is gone after
  /// it either way.
  Result<void> commit();

  /// For git children run while the lock is held: their index is the lock file (git then
  /// takes "index.lock.lock" as its lock and renames its new index over the lock file).
  git_runner::EnvPair git_env() const { return {"GIT_INDEX_FILE", git_dir_ + "index.lock"}; }
  /// Renames the lock file, as the git children left it, over "index".
  Result<void> put_in_place();

 private:
  Held(git_repository* repo, std::string git_dir, git2::Index original, git2::Index working)
      : repo_(repo),
        git_dir_(std::move(git_dir)),
        original_(std::move(original)),
        working_(std::move(working)) {}
  /// Gives the repository its own index back, read from git's file.
  void restore();

  git_repository* repo_ = nullptr;
  std::string git_dir_;  ///< with its trailing slash
  git2::Index original_;
  git2::Index working_;
  bool held_ = true;
};

/// Whether the index lock of the working tree's git folder was left behind by a git program
/// that is gone: it is a regular file, this program does not hold it, it is some seconds old,
/// and no git process works in the repository (its folder, GIT_DIR or an open file inside the
/// working tree or the git folder, as /proc shows them). Anything that cannot be told for sure
/// (a process whose folder cannot be read) answers false.
bool lock_is_stale(git_repository* repo);

/// Removes the index lock of the working tree's git folder, and nothing else, when
/// lock_is_stale says it was left behind; refused otherwise. Answers what was removed.
Result<std::string> remove_stale_lock(git_repository* repo);

/// Reads the repository's index from git's file again: after a command that writes the index
/// has failed, whatever it left in memory is dropped, and status and the next commit see only
/// what reached the disk.
void reread(git_repository* repo);

/// Runs `op(index)` (-> Result<T>) with the lock held, `index` being the repository's index
/// meanwhile; when it succeeds that index is put in place.
template <class F>
auto with_index(git_repository* repo, F&& op) -> std::invoke_result_t<F, git_index*> {
  auto held = Held::take(repo);
  if (!held) return std::unexpected(held.error());
  auto result = std::forward<F>(op)(held->index());
  if (!result) return result;
  if (auto put = held->commit(); !put) return std::unexpected(put.error());
  return result;
}

/// Runs `op` with the lock held for a command that writes working files or references but
/// never the index (a worktree-only patch, a conflict block, a stash drop): git's index file
/// is left exactly as it was, and other git programs keep out meanwhile.
template <class F>
auto while_held(git_repository* repo, F&& op) -> std::invoke_result_t<F> {
  auto held = Held::take(repo, false);
  if (!held) return std::unexpected(held.error());
  return std::forward<F>(op)();
}

/// Runs `run(env)`, git children given `env`, with the lock held: a git command of several
/// steps (each taking the lock of its own) is then one change to every other git program.
/// What git left in the index is put in place after a failure too, as git's own run would
/// have left it beside the files it wrote.
template <class F>
auto with_git(git_repository* repo, F&& run)
    -> std::invoke_result_t<F, const std::vector<git_runner::EnvPair>&> {
  auto held = Held::take(repo);
  if (!held) return std::unexpected(held.error());
  auto result = std::forward<F>(run)(std::vector<git_runner::EnvPair>{held->git_env()});
  if (auto put = held->put_in_place(); !put && result) return std::unexpected(put.error());
  return result;
}

}  // namespace tessork::core::index_lock
