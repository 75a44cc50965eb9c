/*
 * Lists a repository's worktrees through libgit2 and changes them by running `git worktree`. The
 * listing puts the main working tree first and the linked ones after it, and marks as current the
 * one whose display path equals that of the repository it was given. Commands that take a path
 * make it absolute with resolve_path, then hand their arguments to run_worktree, which finds the
 * folder to run in. A linked worktree that cannot be read is left out or shown with fewer details,
 * while a failed command comes back as an error.
 */
#include "core/linked_worktrees.hpp"

#include <filesystem>

#include "core/git2.hpp"
#include "core/git_runner.hpp"
#include "core/page_paths.hpp"
#include "core/text.hpp"

namespace tessork::core::linked_worktrees {

namespace {

namespace fs = std::filesystem;
using page_paths::display_path;

using Worktree = git2::Handle<git_worktree, git_worktree_free>;

// Owns the names git_worktree_list allocates; pointers taken from `arr` are valid only while this
// object lives.
struct StrArray {
  git_strarray arr{};
  ~StrArray() { git_strarray_dispose(&arr); }
};

// A missing value and one of white space alone count the same, so either leaves its argument out
// of the command.
bool blank(const std::optional<std::string>& s) {
  return !s || text::trim(*s).empty();
}

/// Runs `git worktree ARGS` in the working directory.
Result<std::string> run_worktree(git_repository* repo, std::vector<std::string> args) {
  auto dir = page_paths::workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  args.insert(args.begin(), "worktree");
  return git_runner::git_with_env(*dir, args);
}

/// The folder a page-given worktree path names, for the change commands. The repository has
/// no working directory: the command fails with NoWorkdir before this matters.
std::string resolved(git_repository* repo, std::string_view path) {
  auto dir = page_paths::workdir_of(repo);
  return dir ? resolve_path(*dir, path) : std::string(path);
}

types::WorktreeInfo linked_entry(git_worktree* wt, const char* name, const std::string& current) {
  types::WorktreeInfo info;
  info.name = name;
  info.path = display_path(text::lossy_utf8(git_worktree_path(wt)));
  git_repository* raw = nullptr;
  // When the worktree's folder cannot be opened, for instance because it was deleted, the entry
  // keeps its name and path but has no branch or commit. It is still listed, so that is_prunable
  // can be shown for it.
  if (git_repository_open(&raw, git_worktree_path(wt)) == 0) {
    git2::Repository opened(raw);
    Head head = head_of(opened.get());
    info.branch = std::move(head.branch);
    info.head_id = std::move(head.head_id);
    info.is_detached = head.detached;
  }
  // `current` is empty for a repository without a working tree, and then no entry is current.
  info.is_current = !current.empty() && info.path == current;
  git2::Buf reason;
  // Above 0 means locked, 0 not locked, and a negative error is treated as not locked.
  if (git_worktree_is_locked(&reason.buf, wt) > 0) {
    info.is_locked = true;
    std::string r = reason.str();
    while (!r.empty() && (r.back() == ' ' || r.back() == '\t' || r.back() == '\n' ||
                          r.back() == '\r' || r.back() == '\v' || r.back() == '\f'))
      r.pop_back();
    // A blank or non-UTF-8 reason is left out, but the entry stays marked as locked.
    if (!r.empty() && text::is_valid_utf8(r)) info.lock_reason = std::move(r);
  }
  git_worktree_prune_options opts = GIT_WORKTREE_PRUNE_OPTIONS_INIT;
  // With the default options libgit2 does not call a worktree prunable while it is valid or
  // locked.
  info.is_prunable = git_worktree_is_prunable(wt, &opts) > 0;
  return info;
}

}  // namespace

Head head_of(git_repository* repo) {
  Head head;
  git_reference* raw = nullptr;
  // A branch without commits fails here like any other unreadable HEAD, and the answer is an empty
  // Head.
  if (git_repository_head(&raw, repo) < 0) return head;
  git2::Reference ref(raw);
  git_object* peeled = nullptr;
  if (git_reference_peel(&peeled, ref.get(), GIT_OBJECT_COMMIT) < 0) return head;
  git2::Object commit(peeled);
  head.detached = git_repository_head_detached(repo) == 1;
  // A detached HEAD has the shorthand "HEAD", which is not a branch, so the name is read only when
  // attached: "refs/heads/main" gives "main".
  if (!head.detached) {
    const char* shorthand = git_reference_shorthand(ref.get());
    if (shorthand != nullptr && text::is_valid_utf8(shorthand)) head.branch = shorthand;
  }
  head.head_id = git2::oid_hex(*git_object_id(commit.get()));
  return head;
}

Result<std::vector<types::WorktreeInfo>> list_worktrees(git_repository* repo) {
  std::vector<types::WorktreeInfo> out;
  std::string current;
  if (const char* wd = git_repository_workdir(repo); wd != nullptr)
    current = display_path(text::lossy_utf8(wd));
  // Opened on a linked worktree, the "(main)" entry is still the main working tree (found
  // through the common git folder): naming the linked folder twice gave the page two rows
  // with one path.
  git_repository* main_repo = repo;
  // Declared outside the block below because main_repo may point into it until the main entry is
  // built.
  git2::Repository main_opened;
  if (git_repository_is_worktree(repo) == 1) {
    git_repository* raw = nullptr;
    // If the common folder cannot be opened this stays null, and the list has no "(main)" entry
    // instead of a wrong one. A bare main repository has no working tree and gets none either.
    main_repo = nullptr;
    if (git_repository_open(&raw, git_repository_commondir(repo)) == 0) {
      main_opened = git2::Repository(raw);
      main_repo = main_opened.get();
    }
  }
  if (const char* wd = main_repo ? git_repository_workdir(main_repo) : nullptr; wd != nullptr) {
    std::string path = display_path(text::lossy_utf8(wd));
    Head head = head_of(main_repo);
    // Compared before the entry is built, since `path` is moved into it ahead of is_current.
    const bool is_current = path == current;
    out.push_back({.name = "(main)",
                   .path = std::move(path),
                   .branch = std::move(head.branch),
                   .head_id = std::move(head.head_id),
                   .is_detached = head.detached,
                   .is_main = true,
                   .is_current = is_current});
  }
  StrArray names;
  if (int rc = git_worktree_list(&names.arr, repo); rc < 0)
    return std::unexpected(last_git_error(rc));
  for (std::size_t i = 0; i < names.arr.count; ++i) {
    const char* name = names.arr.strings[i];
    // A name that is not UTF-8, or whose lookup fails, is skipped without ending the listing.
    if (!text::is_valid_utf8(name)) continue;
    git_worktree* raw = nullptr;
    if (git_worktree_lookup(&raw, repo, name) < 0) continue;
    Worktree wt(raw);
    out.push_back(linked_entry(wt.get(), name, current));
  }
  return out;
}

std::string resolve_path(std::string_view workdir, std::string_view path) {
  // With the working directory "/w/app", "../fix" joins to "/w/app/../fix" and normalizes to
  // "/w/fix"; an absolute path ignores the working directory. The work is on the text alone, so
  // the folder need not exist yet and symbolic links are not followed.
  fs::path p{std::string(path)};
  if (p.is_relative()) p = fs::path(std::string(workdir)) / p;
  return display_path(p.lexically_normal().string());
}

Result<std::string> add_worktree(git_repository* repo, std::string_view path,
                                 const std::optional<std::string>& branch,
                                 const std::optional<std::string>& new_branch) {
  // Refused before resolving, because an empty path would resolve to the working directory itself.
  if (text::trim(path).empty()) return std::unexpected(Error::message("worktree needs a path"));
  const std::string folder = resolved(repo, path);
  std::vector<std::string> args = {"add"};
  // With both names given, the new branch starts at the other one: `add -b topic --end-of-options
  // /w/fix main`.
  if (!blank(new_branch)) {
    args.emplace_back("-b");
    args.push_back(*new_branch);
  }
  // The branch comes from the page: after the marker it cannot be read as an option.
  args.emplace_back("--end-of-options");
  args.push_back(folder);
  if (!blank(branch)) args.push_back(*branch);
  auto ran = run_worktree(repo, std::move(args));
  if (!ran) return std::unexpected(ran.error());
  // Answers the resolved folder, not git's text, so the caller knows where the worktree is.
  return folder;
}

Result<std::string> lock_worktree(git_repository* repo, std::string_view path,
                                  const std::optional<std::string>& reason) {
  std::vector<std::string> args = {"lock"};
  // The reason is passed as the value of its own option and so stands before the marker; the path
  // stands after it.
  if (!blank(reason)) {
    args.emplace_back("--reason");
    args.push_back(*reason);
  }
  args.emplace_back("--end-of-options");
  args.push_back(resolved(repo, path));
  return run_worktree(repo, std::move(args));
}

Result<std::string> unlock_worktree(git_repository* repo, std::string_view path) {
  return run_worktree(repo, {"unlock", "--end-of-options", resolved(repo, path)});
}

Result<std::string> remove_worktree(git_repository* repo, std::string_view path, bool force) {
  std::vector<std::string> args = {"remove"};
  if (force) args.emplace_back("--force");
  args.emplace_back("--end-of-options");
  args.push_back(resolved(repo, path));
  return run_worktree(repo, std::move(args));
}

Result<std::string> prune_worktrees(git_repository* repo) {
  // Takes no path: git itself picks the stale entries.
  return run_worktree(repo, {"prune"});
}

}  // namespace tessork::core::linked_worktrees
