#include "core/stash.hpp"

#include <unistd.h>

#include <memory>
#include <optional>

#include "core/diff.hpp"
#include "core/git2.hpp"
#include "core/git_runner.hpp"
#include "core/index_lock.hpp"
#include "core/page_paths.hpp"
#include "core/text.hpp"

namespace tessork::core::stash {

namespace {

/// The commit refs/stash points at, or nothing when there is no stash.
Result<std::optional<git_oid>> stash_tip(git_repository* repo) {
  git_oid oid;
  int rc = git_reference_name_to_id(&oid, repo, "refs/stash");
  if (rc == GIT_ENOTFOUND) return std::optional<git_oid>();
  if (rc < 0) return git2::fail(rc);
  return std::optional<git_oid>(oid);
}

bool same_tip(const std::optional<git_oid>& a, const std::optional<git_oid>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || git_oid_equal(&*a, &*b);
}

}  // namespace

namespace {

/// `git stash push ARGS` with the lock held for the whole push: git makes the entry, then
/// resets the index and cleans the files, each step taking the index lock of its own, and no
/// other git program can stop it between two of them. Answers what git printed. With
/// `literal` the paths after "--" name files only, never patterns.
Result<std::string> push_through_git(git_repository* repo, const std::vector<std::string>& args,
                                     bool literal) {
  auto dir = page_paths::workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  return index_lock::with_git(
      repo, [&](std::vector<git_runner::EnvPair> env) -> Result<std::string> {
        auto before = stash_tip(repo);
        if (!before) return std::unexpected(before.error());
        // The paths are file names like those of every other file operation, never patterns:
        // "[f]0.txt", "*", ":/" or ":!x" name those files only. Not for the whole tree: git's
        // own push then names it ":/", which a literal reading takes for a file.
        if (literal) env.emplace_back("GIT_LITERAL_PATHSPECS", "1");
        auto ran = git_runner::git_with_env(*dir, args, env);
        if (!ran) return std::unexpected(ran.error());
        // git answers "No local changes to save" with success when the paths hold no change; the
        // caller would then believe its changes were put away.
        auto after = stash_tip(repo);
        if (!after) return std::unexpected(after.error());
        if (same_tip(*before, *after))
          return std::unexpected(Error::message(ran->empty() ? "No local changes to save" : *ran));
        return std::move(*ran);
      });
}

std::vector<std::string> push_args(const std::optional<std::string>& message,
                                   bool include_untracked, bool keep_index) {
  std::vector<std::string> args = {"stash", "push"};
  if (message) {
    args.emplace_back("-m");
    args.push_back(*message);
  }
  if (include_untracked) args.emplace_back("-u");
  if (keep_index) args.emplace_back("--keep-index");
  return args;
}

}  // namespace

Result<std::optional<std::string>> stash_save_with_options(
    git_repository* repo, const std::optional<std::string>& message, bool include_untracked,
    bool keep_index) {
  // libgit2 1.5 takes an untracked folder holding a repository of its own for an untracked
  // folder and deletes it whole, keeping none of it; git leaves such a repository where it is
  // ("Ignoring path tools/myrepo/"), and says so.
  if (include_untracked) {
    auto said = push_through_git(repo, push_args(message, true, keep_index), false);
    if (!said) return std::unexpected(said.error());
    return std::optional<std::string>(std::move(*said));
  }
  git_signature* raw_sig = nullptr;
  if (int rc = git_signature_default(&raw_sig, repo); rc < 0) return git2::fail(rc);
  git2::Signature sig(raw_sig);
  std::uint32_t flags = GIT_STASH_DEFAULT;
  if (keep_index) flags |= GIT_STASH_KEEP_INDEX;
  const std::string msg = message.value_or("WIP");
  // The entry is made from the index read under the lock, and the tree is cleaned before
  // the lock goes.
  auto saved = index_lock::with_index(repo, [&](git_index*) {
    git_oid made;
    return git2::check(git_stash_save(&made, repo, sig.get(), msg.c_str(), flags));
  });
  if (!saved) return std::unexpected(saved.error());
  return std::optional<std::string>();
}

Result<std::optional<std::string>> stash_save_paths(git_repository* repo,
                                                    const std::optional<std::string>& message,
                                                    bool include_untracked, bool keep_index,
                                                    const std::vector<std::string>& paths) {
  if (paths.empty()) return std::optional<std::string>();
  for (const auto& p : paths)
    if (auto ok = page_paths::check_relative(p); !ok) return std::unexpected(ok.error());
  std::vector<std::string> args = push_args(message, include_untracked, keep_index);
  args.emplace_back("--");
  args.insert(args.end(), paths.begin(), paths.end());
  auto pushed = push_through_git(repo, args, true);
  if (!pushed) return std::unexpected(pushed.error());
  return std::optional<std::string>(std::move(*pushed));
}

Result<std::vector<types::StashInfo>> stashes(git_repository* repo) {
  std::vector<types::StashInfo> out;
  auto each = [](std::size_t index, const char* message, const git_oid* id, void* payload) -> int {
    auto& list = *static_cast<std::vector<types::StashInfo>*>(payload);
    list.push_back({.index = static_cast<std::uint32_t>(index),
                    .message = text::lossy_utf8(message != nullptr ? message : ""),
                    .id = git2::oid_hex(*id)});
    return 0;
  };
  if (int rc = git_stash_foreach(repo, each, &out); rc < 0) return git2::fail(rc);
  return out;
}

Result<git_oid> find_stash_oid(git_repository* repo, std::uint32_t index) {
  struct Search {
    std::uint32_t wanted;
    std::optional<git_oid> found;
  } search{index, std::nullopt};
  auto each = [](std::size_t i, const char*, const git_oid* id, void* payload) -> int {
    auto& s = *static_cast<Search*>(payload);
    if (i != s.wanted) return 0;
    s.found = *id;
    return 1;  // stops the walk
  };
  int rc = git_stash_foreach(repo, each, &search);
  if (search.found) return *search.found;
  if (rc < 0) return git2::fail(rc);
  return std::unexpected(Error::stash_not_found(index));
}

namespace {

/// The commit holding the untracked files of an entry saved with them: git keeps them as a
/// root commit in the entry's third parent. Nothing for an entry without one.
Result<std::optional<git_oid>> untracked_commit(git_repository* repo, const git_oid& stash) {
  git_commit* raw = nullptr;
  if (int rc = git_commit_lookup(&raw, repo, &stash); rc < 0) return git2::fail(rc);
  git2::Commit commit(raw);
  if (git_commit_parentcount(commit.get()) < 3) return std::optional<git_oid>{};
  return std::optional<git_oid>{*git_commit_parent_id(commit.get(), 2)};
}

}  // namespace

// A stash entry is a commit whose first parent is the commit it was made on: its diff is that
// of a commit. Untracked files saved with it follow as added files.
Result<std::vector<types::DiffFile>> stash_files(git_repository* repo, std::uint32_t index) {
  auto oid = find_stash_oid(repo, index);
  if (!oid) return std::unexpected(oid.error());
  auto files = diff::commit_files_at(repo, *oid);
  if (!files) return files;
  auto untracked = untracked_commit(repo, *oid);
  if (!untracked) return std::unexpected(untracked.error());
  if (!*untracked) return files;
  auto added = diff::commit_files_at(repo, **untracked);
  if (!added) return std::unexpected(added.error());
  for (auto& file : *added) files->push_back(std::move(file));
  return files;
}

Result<types::FileDiff> stash_file_diff(git_repository* repo, std::uint32_t index,
                                        std::string_view path, bool ignore_whitespace,
                                        std::uint32_t context_lines) {
  auto oid = find_stash_oid(repo, index);
  if (!oid) return std::unexpected(oid.error());
  auto tracked = diff::file_diff(repo, *oid, path, ignore_whitespace, context_lines);
  if (tracked || tracked.error().kind != ErrorKind::FileNotInCommit) return tracked;
  auto untracked = untracked_commit(repo, *oid);
  if (!untracked) return std::unexpected(untracked.error());
  if (!*untracked) return tracked;
  return diff::file_diff(repo, **untracked, path, ignore_whitespace, context_lines);
}

Result<void> check_stash_id(git_repository* repo, std::uint32_t index,
                            const std::optional<std::string>& id) {
  if (!id) return {};
  git_oid wanted;
  if (id->size() != GIT_OID_HEXSZ || git_oid_fromstrn(&wanted, id->data(), id->size()) < 0)
    return std::unexpected(Error::message("invalid stash id: " + text::excerpt(*id)));
  auto found = find_stash_oid(repo, index);
  if (!found && found.error().kind != ErrorKind::StashNotFound)
    return std::unexpected(found.error());
  if (!found || !git_oid_equal(&*found, &wanted))
    return std::unexpected(Error::message(
        text::cat("stash@{", index,
                  "} is no longer the stash entry you chose (the stash list changed); "
                  "nothing was done: refresh the list and choose again")));
  return {};
}

namespace {

/// git's words for the files an apply left conflicted in `index`, one line each; none when
/// it left none. The stash is "Stashed changes", the tree it went onto "Updated upstream".
Result<std::optional<std::string>> conflicts_left(git_index* index) {
  if (!git_index_has_conflicts(index)) return std::optional<std::string>();
  git_index_conflict_iterator* raw = nullptr;
  if (int rc = git_index_conflict_iterator_new(&raw, index); rc < 0) return git2::fail(rc);
  std::unique_ptr<git_index_conflict_iterator, decltype(&git_index_conflict_iterator_free)> it(
      raw, &git_index_conflict_iterator_free);
  std::string lines;
  const git_index_entry *ancestor = nullptr, *ours = nullptr, *theirs = nullptr;
  int rc = 0;
  while ((rc = git_index_conflict_next(&ancestor, &ours, &theirs, it.get())) == 0) {
    const git_index_entry* any = ours != nullptr ? ours : theirs != nullptr ? theirs : ancestor;
    const std::string path = text::lossy_utf8(any->path);
    if (!lines.empty()) lines += '\n';
    if (ours != nullptr && theirs != nullptr)
      lines += "CONFLICT (content): Merge conflict in " + path;
    else
      lines +=
          text::cat("CONFLICT (modify/delete): ", path, " deleted in ",
                    ours == nullptr ? "Updated upstream" : "Stashed changes", " and modified in ",
                    ours == nullptr ? "Stashed changes" : "Updated upstream", ".");
  }
  if (rc != GIT_ITEROVER) return git2::fail(rc);
  git_error_clear();
  return std::optional<std::string>(std::move(lines));
}

}  // namespace

Result<void> stash_apply(git_repository* repo, std::uint32_t index,
                         const std::optional<std::string>& id) {
  auto held = index_lock::Held::take(repo);
  if (!held) return std::unexpected(held.error());
  if (auto same = check_stash_id(repo, index, id); !same) return same;
  git_stash_apply_options opts = GIT_STASH_APPLY_OPTIONS_INIT;
  if (int rc = git_stash_apply(repo, index, &opts); rc < 0) return git2::fail(rc);
  auto conflicts = conflicts_left(held->index());
  if (!conflicts) return std::unexpected(conflicts.error());
  // The files hold the conflict: the index that says so goes in place, as git leaves it.
  if (auto put = held->commit(); !put) return put;
  if (*conflicts) return std::unexpected(Error::message(**conflicts));
  return {};
}

Result<void> stash_pop(git_repository* repo, std::uint32_t index,
                       const std::optional<std::string>& id) {
  // Taken before anything is applied: a pop refused here keeps its entry, and a retry
  // applies it once.
  auto held = index_lock::Held::take(repo);
  if (!held) return std::unexpected(held.error());
  if (auto same = check_stash_id(repo, index, id); !same) return same;
  // The drop cannot be made part of the apply, so a stash list locked by another git program
  // refuses the pop before anything is applied.
  const std::string git_dir = git_repository_path(repo);
  for (const char* lock : {"refs/stash.lock", "logs/refs/stash.lock"})
    if (::access((git_dir + lock).c_str(), F_OK) == 0)
      return std::unexpected(Error::message(
          text::cat("the stash list is locked: another git program is changing it (or one "
                    "that crashed left ",
                    lock, " behind); nothing was changed")));
  git_stash_apply_options opts = GIT_STASH_APPLY_OPTIONS_INIT;
  if (int rc = git_stash_apply(repo, index, &opts); rc < 0) return git2::fail(rc);
  // A conflicted apply did not succeed: the entry stays for another try, as git keeps it.
  auto conflicts = conflicts_left(held->index());
  if (!conflicts) return std::unexpected(conflicts.error());
  if (*conflicts) {
    if (auto put = held->commit(); !put) return put;
    return std::unexpected(
        Error::message(**conflicts + "\nThe stash entry is kept in case you need it again."));
  }
  // The applied index is written into the lock before the entry goes, and put in place
  // after it with the lock held all along: when the drop fails the changes are applied and
  // the entry is kept, and the answer says so (a second pop would apply them twice).
  if (int rc = git_index_write(held->index()); rc < 0) return git2::fail(rc);
  const int dropped = git_stash_drop(repo, index);
  const std::optional<Error> drop_failed =
      dropped < 0 ? std::optional<Error>(last_git_error(dropped)) : std::nullopt;
  if (auto put = held->put_in_place(); !put)
    return std::unexpected(
        Error::message(text::cat("the stash was applied to the files, but ", put.error().display(),
                                 drop_failed ? "; its entry is kept" : "; its entry was dropped")));
  if (drop_failed)
    return std::unexpected(Error::message(
        text::cat("the stash was applied, but its entry could not be dropped (",
                  drop_failed->display(), "): it is kept as stash@{", index,
                  "}; drop it once the changes are as you want them, or they would be applied "
                  "twice")));
  return {};
}

Result<void> stash_drop(git_repository* repo, std::uint32_t index,
                        const std::optional<std::string>& id) {
  // The list is not changed under a stash another git program is applying or popping.
  return index_lock::while_held(repo, [&]() -> Result<void> {
    if (auto same = check_stash_id(repo, index, id); !same) return same;
    return git2::check(git_stash_drop(repo, index));
  });
}

}  // namespace tessork::core::stash
