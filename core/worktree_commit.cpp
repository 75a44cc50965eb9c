/*
 * Makes commits and stash entries, replays commits, and continues or aborts a halted operation,
 * partly by running git in the working directory and partly through libgit2 on the caller's
 * repository handle. A git child changes the repository behind that handle, so results are read
 * back afterwards: HEAD after a commit, the stash tip before and after a push. Cherry-pick and
 * revert share one replay path, continue and abort share one dispatcher, and stash details first
 * turn a list position into a commit id.
 */
#include "worktree_commit.hpp"

#include "diff.hpp"
#include "git2.hpp"
#include "git_runner.hpp"
#include "text.hpp"
#include "workpath.hpp"

namespace tessork::core::worktree {

namespace {

// Drops the slash libgit2 puts at the end, but keeps a lone "/". A bare repository has no working
// directory and gets an error.
Result<std::string> workdir_of(git_repository* repo) {
  const char* wd = git_repository_workdir(repo);
  if (wd == nullptr) return std::unexpected(Error::no_workdir());
  std::string dir(wd);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

/// The commit refs/stash points at, or nothing when there is no stash.
Result<std::optional<git_oid>> stash_tip(git_repository* repo) {
  git_oid oid;
  int rc = git_reference_name_to_id(&oid, repo, "refs/stash");
  if (rc == GIT_ENOTFOUND) return std::optional<git_oid>();
  if (rc < 0) return std::unexpected(last_git_error(rc));
  return std::optional<git_oid>(oid);
}

// Two absent tips are equal, which is how a push that made no entry shows in a repository without
// a stash; one absent tip means an entry appeared or vanished.
bool same_tip(const std::optional<git_oid>& a, const std::optional<git_oid>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || git_oid_equal(&*a, &*b);
}

// All ids are checked before git starts, so a merge commit at the end of the list is refused
// before the earlier ones are applied. `verb` serves only the error texts; the git subcommand
// comes in `args`.
Result<std::string> replay(git_repository* repo, const std::vector<std::string>& ids,
                           std::string_view verb, std::vector<std::string> args) {
  if (ids.empty()) return std::unexpected(Error::message(text::cat("no commits to ", verb)));
  for (const auto& id : ids)
    if (auto ok = refuse_merge_commit(repo, id, verb); !ok) return std::unexpected(ok.error());
  auto dir = workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  // Every id has just been parsed as a hexadecimal object id, so none can pass for an option.
  args.insert(args.end(), ids.begin(), ids.end());
  return git_runner::git_with_env(*dir, args);
}

enum class Finish { Continue, Abort };

// The state libgit2 reads from the repository picks the git command, so the caller need not know
// which operation is under way. A merge is concluded with a commit of the prepared message; the
// others have a --continue of their own.
Result<std::string> finish_operation(git_repository* repo, Finish how) {
  auto dir = workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  const bool cont = how == Finish::Continue;
  std::vector<std::string> args;
  switch (git_repository_state(repo)) {
    case GIT_REPOSITORY_STATE_MERGE:
      args = cont ? std::vector<std::string>{"commit", "--no-edit"}
                  : std::vector<std::string>{"merge", "--abort"};
      break;
    case GIT_REPOSITORY_STATE_REVERT:
    case GIT_REPOSITORY_STATE_REVERT_SEQUENCE:
      args = {"revert", cont ? "--continue" : "--abort"};
      break;
    case GIT_REPOSITORY_STATE_CHERRYPICK:
    case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE:
      args = {"cherry-pick", cont ? "--continue" : "--abort"};
      break;
    // A plain `git rebase` shows as the interactive state; all three are one rebase to git.
    case GIT_REPOSITORY_STATE_REBASE:
    case GIT_REPOSITORY_STATE_REBASE_INTERACTIVE:
    case GIT_REPOSITORY_STATE_REBASE_MERGE:
      args = {"rebase", cont ? "--continue" : "--abort"};
      break;
    default:
      return std::unexpected(Error::message("no operation in progress"));
  }
  // Continuing must never wait for an editor: the prepared message is taken as it stands.
  if (cont) return git_runner::git_with_env(*dir, args, {{"GIT_EDITOR", "true"}});
  return git_runner::git_with_env(*dir, args);
}

}  // namespace

Result<std::string> create_commit(git_repository* repo, std::string_view message, bool amend) {
  auto dir = workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  std::vector<std::string> args = {"commit"};
  if (amend) args.emplace_back("--amend");
  // The message goes through standard input, so one that begins with a dash cannot be read as an
  // option.
  args.emplace_back("-F");
  args.emplace_back("-");
  if (auto ran = git_runner::git_with_stdin(*dir, args, message); !ran)
    return std::unexpected(ran.error());

  // HEAD is looked up only after git succeeded, so after an amend this is the id of the replacing
  // commit.
  git_reference* raw = nullptr;
  if (int rc = git_repository_head(&raw, repo); rc < 0) return std::unexpected(last_git_error(rc));
  git2::Reference head(raw);
  const git_oid* target = git_reference_target(head.get());
  return target != nullptr ? git2::oid_hex(*target) : std::string();
}

Result<void> stash_save(git_repository* repo, const std::optional<std::string>& message,
                        bool include_untracked, bool keep_index) {
  git_signature* raw_sig = nullptr;
  // Fails when no user name or email is configured, before anything is stashed.
  if (int rc = git_signature_default(&raw_sig, repo); rc < 0)
    return std::unexpected(last_git_error(rc));
  git2::Signature sig(raw_sig);

  // git children may have changed the index since libgit2 last read it.
  git_index* raw_index = nullptr;
  if (int rc = git_repository_index(&raw_index, repo); rc < 0)
    return std::unexpected(last_git_error(rc));
  git2::Index index(raw_index);
  // The 1 forces a reload even if the file looks unchanged, dropping unsaved changes of the
  // in-memory index.
  if (int rc = git_index_read(index.get(), 1); rc < 0) return std::unexpected(last_git_error(rc));

  std::uint32_t flags = GIT_STASH_DEFAULT;
  if (keep_index) flags |= GIT_STASH_KEEP_INDEX;
  if (include_untracked) flags |= GIT_STASH_INCLUDE_UNTRACKED;
  git_oid made;
  const std::string msg = message.value_or("WIP");
  return git2::check(git_stash_save(&made, repo, sig.get(), msg.c_str(), flags));
}

Result<void> stash_save_paths(git_repository* repo, const std::optional<std::string>& message,
                              bool include_untracked, bool keep_index,
                              const std::vector<std::string>& paths) {
  // Without this, `git stash push --` with no paths would stash the changes of the whole tree.
  if (paths.empty()) return {};
  for (const auto& p : paths)
    if (auto ok = workpath::check_relative(p); !ok) return std::unexpected(ok.error());
  std::vector<std::string> args = {"stash", "push"};
  if (message) {
    args.emplace_back("-m");
    args.push_back(*message);
  }
  if (include_untracked) args.emplace_back("-u");
  if (keep_index) args.emplace_back("--keep-index");
  // Ends the options, so a path such as "-u" is taken as a path.
  args.emplace_back("--");
  args.insert(args.end(), paths.begin(), paths.end());
  auto dir = workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());

  auto before = stash_tip(repo);
  if (!before) return std::unexpected(before.error());
  auto ran = git_runner::git_with_env(*dir, args);
  if (!ran) return std::unexpected(ran.error());
  // git answers "No local changes to save" with success when the paths hold no change; the
  // caller would then believe its changes were put away.
  auto after = stash_tip(repo);
  if (!after) return std::unexpected(after.error());
  if (same_tip(*before, *after))
    return std::unexpected(Error::message(ran->empty() ? "No local changes to save" : *ran));
  return {};
}

Result<std::vector<types::StashInfo>> stashes(git_repository* repo) {
  std::vector<types::StashInfo> out;
  // A lambda without captures converts to the C callback, so the list travels through `payload`;
  // returning 0 goes on to the next entry.
  auto each = [](std::size_t index, const char* message, const git_oid* id, void* payload) -> int {
    auto& list = *static_cast<std::vector<types::StashInfo>*>(payload);
    list.push_back({.index = static_cast<std::uint32_t>(index),
                    .message = text::lossy_utf8(message != nullptr ? message : ""),
                    .id = git2::oid_hex(*id)});
    return 0;
  };
  if (int rc = git_stash_foreach(repo, each, &out); rc < 0)
    return std::unexpected(last_git_error(rc));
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
  // The callback's 1 comes back as `rc`, so a hit is looked for before `rc` is judged. A walk that
  // ends with 0 and no hit means the index is past the end of the list.
  int rc = git_stash_foreach(repo, each, &search);
  if (search.found) return *search.found;
  if (rc < 0) return std::unexpected(last_git_error(rc));
  return std::unexpected(Error::stash_not_found(index));
}

// A stash entry is a commit whose first parent is the commit it was made on: its diff is that
// of a commit.
Result<std::vector<types::DiffFile>> stash_files(git_repository* repo, std::uint32_t index) {
  // The index is a position that shifts when entries are pushed or dropped, so it is resolved
  // again on each call.
  auto oid = find_stash_oid(repo, index);
  if (!oid) return std::unexpected(oid.error());
  return diff::commit_files(repo, *oid);
}

Result<types::FileDiff> stash_file_diff(git_repository* repo, std::uint32_t index,
                                        std::string_view path, bool ignore_whitespace) {
  auto oid = find_stash_oid(repo, index);
  if (!oid) return std::unexpected(oid.error());
  return diff::file_diff(repo, *oid, path, ignore_whitespace);
}

Result<void> refuse_merge_commit(git_repository* repo, std::string_view id, std::string_view verb) {
  auto oid = git2::parse_oid(id);
  if (!oid) return std::unexpected(oid.error());
  git_commit* raw = nullptr;
  if (int rc = git_commit_lookup(&raw, repo, &*oid); rc < 0)
    return std::unexpected(last_git_error(rc));
  git2::Commit commit(raw);
  // A root commit has 0 parents and an ordinary one 1; from 2 on, git needs to be told which
  // parent to compare with.
  if (git_commit_parentcount(commit.get()) >= 2)
    return std::unexpected(Error::message(
        text::cat("cannot ", verb, " a merge commit (mainline selection is not supported yet)")));
  return {};
}

Result<std::string> cherry_pick_many(git_repository* repo, const std::vector<std::string>& ids) {
  return replay(repo, ids, "cherry-pick", {"cherry-pick"});
}

// --no-edit keeps git from opening an editor for each message; cherry-pick opens none unless
// asked.
Result<std::string> revert_many(git_repository* repo, const std::vector<std::string>& ids) {
  return replay(repo, ids, "revert", {"revert", "--no-edit"});
}

Result<std::string> continue_operation(git_repository* repo) {
  return finish_operation(repo, Finish::Continue);
}

Result<std::string> abort_operation(git_repository* repo) {
  return finish_operation(repo, Finish::Abort);
}

}  // namespace tessork::core::worktree
