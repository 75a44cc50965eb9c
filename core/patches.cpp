#include "core/patches.hpp"

#include "core/git2.hpp"
#include "core/git_runner.hpp"
#include "core/index_lock.hpp"
#include "core/page_paths.hpp"
#include "core/text.hpp"

namespace tessork::core::patches {

using page_paths::run_dir_of;
using page_paths::workdir_of;

namespace {

/// A patch export: git's standard output exactly as written. The runner's trimmed text would
/// cut the final line break, and with it a trailing blank context line, so the saved file
/// would no longer apply; standard error (warnings) has no place inside a patch either.
Result<std::string> export_patch(git_repository* repo, const std::vector<std::string>& args) {
  auto finished = git_runner::git_finished(run_dir_of(repo), args);
  if (!finished) return std::unexpected(finished.error());
  if (!finished->success()) return std::unexpected(git_runner::collect_output(*finished).error());
  return text::lossy_utf8(finished->out);
}

}  // namespace

Result<std::string> apply_patch(git_repository* repo, std::string_view patch, bool three_way) {
  // Without a working tree git would apply the patch to the files of the folder it runs in:
  // the git directory, whose hooks and configuration a patch could then write.
  auto dir = workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  std::vector<std::string> args = {"apply"};
  if (three_way) args.emplace_back("--3way");
  return index_lock::with_git(repo, [&](const std::vector<git_runner::EnvPair>& env) {
    return git_runner::git_with_stdin(*dir, args, patch, env);
  });
}

Result<void> check_patch(git_repository* repo, std::string_view patch) {
  auto ran = git_runner::git_with_stdin(run_dir_of(repo), {"apply", "--check", "-"}, patch);
  if (!ran) return std::unexpected(ran.error());
  return {};
}

Result<std::string> format_commit_patch(git_repository* repo, std::string_view id) {
  // "--" after the end of the options still ends the revisions, and git would then export
  // HEAD; any text that begins with "-" names no revision the page can mean.
  if (id.starts_with('-'))
    return std::unexpected(Error::message(text::cat("invalid revision: ", text::excerpt(id))));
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

}  // namespace tessork::core::patches
