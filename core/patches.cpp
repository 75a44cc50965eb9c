#include "patches.hpp"

#include "git2.hpp"
#include "git_runner.hpp"
#include "text.hpp"
#include "worktree_commit.hpp"

namespace tessork::core::patches {

namespace {

std::string without_trailing_slash(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

/// The working directory, or NoWorkdir.
Result<std::string> workdir_of(git_repository* repo) {
  const char* wd = git_repository_workdir(repo);
  if (wd == nullptr) return std::unexpected(Error::no_workdir());
  return without_trailing_slash(wd);
}

/// The working directory, else the git directory itself. The git directory's parent is never
/// used: for a bare repository it is an unrelated folder, possibly another repository's tree.
std::string run_dir_of(git_repository* repo) {
  const char* wd = git_repository_workdir(repo);
  return without_trailing_slash(wd != nullptr ? wd : git_repository_path(repo));
}

/// A patch export: git's standard output exactly as written. The runner's trimmed text would
/// cut the final line break, and with it a trailing blank context line, so the saved file
/// would no longer apply; standard error (warnings) has no place inside a patch either.
Result<std::string> export_patch(git_repository* repo, const std::vector<std::string>& args) {
  auto finished = git_runner::git_finished(run_dir_of(repo), args);
  if (!finished) return std::unexpected(finished.error());
  if (!finished->success()) return std::unexpected(git_runner::collect_output(*finished).error());
  return text::lossy_utf8(finished->out);
}

Result<std::string> in_workdir(git_repository* repo, const std::vector<std::string>& args) {
  auto dir = workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  return git_runner::git_with_env(*dir, args);
}

Result<std::string> replay_one(git_repository* repo, std::string_view id, std::string_view verb,
                               std::vector<std::string> args) {
  if (auto ok = worktree::refuse_merge_commit(repo, id, verb); !ok)
    return std::unexpected(ok.error());
  // The id has been parsed as a hexadecimal object id: it cannot pass for an option.
  args.emplace_back(id);
  return in_workdir(repo, args);
}

}  // namespace

Result<std::string> apply_patch(git_repository* repo, std::string_view patch, bool three_way) {
  // Without a working tree git would apply the patch to the files of the folder it runs in:
  // the git directory, whose hooks and configuration a patch could then write.
  auto dir = workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  std::vector<std::string> args = {"apply"};
  if (three_way) args.emplace_back("--3way");
  return git_runner::git_with_stdin(*dir, args, patch);
}

Result<void> check_patch(git_repository* repo, std::string_view patch) {
  auto ran = git_runner::git_with_stdin(run_dir_of(repo), {"apply", "--check", "-"}, patch);
  if (!ran) return std::unexpected(ran.error());
  return {};
}

Result<std::string> format_commit_patch(git_repository* repo, std::string_view id) {
  return export_patch(repo,
                      {"format-patch", "-1", "--stdout", "--end-of-options", std::string(id)});
}

Result<std::string> format_workdir_patch(git_repository* repo, bool staged_only) {
  if (staged_only) return export_patch(repo, {"diff", "--cached"});
  git_reference* raw = nullptr;
  const bool has_head = git_repository_head(&raw, repo) == 0;
  git2::Reference head(raw);
  if (has_head) return export_patch(repo, {"diff", "HEAD"});
  return export_patch(repo, {"diff"});
}

Result<std::string> format_comparison_patch(git_repository* repo, std::string_view from,
                                            std::string_view to) {
  return export_patch(repo, {"diff", "--end-of-options", text::cat(from, "..", to)});
}

Result<std::string> merge_branch(git_repository* repo, std::string_view name) {
  return in_workdir(repo, {"merge", "--no-edit", "--end-of-options", std::string(name)});
}

Result<std::string> cherry_pick(git_repository* repo, std::string_view id) {
  return replay_one(repo, id, "cherry-pick", {"cherry-pick"});
}

Result<std::string> revert_commit(git_repository* repo, std::string_view id) {
  return replay_one(repo, id, "revert", {"revert", "--no-edit"});
}

Result<std::string> push_tag(git_repository* repo, std::string_view tag) {
  if (tag.starts_with("refs/tags/")) tag.remove_prefix(10);
  return in_workdir(repo, {"push", "--end-of-options", "origin", std::string(tag)});
}

Result<std::string> push_tags(git_repository* repo) {
  return in_workdir(repo, {"push", "--tags"});
}

Result<std::string> delete_remote_branch(git_repository* repo, std::string_view remote,
                                         std::string_view branch) {
  return in_workdir(
      repo, {"push", "--delete", "--end-of-options", std::string(remote), std::string(branch)});
}

Result<std::string> prune_remote(git_repository* repo, std::string_view name) {
  return in_workdir(repo, {"remote", "prune", "--end-of-options", std::string(name)});
}

}  // namespace tessork::core::patches
