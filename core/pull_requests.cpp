#include "core/pull_requests.hpp"

#include <optional>
#include <vector>

#include "core/git2.hpp"
#include "core/git_runner.hpp"
#include "core/page_paths.hpp"
#include "core/remote.hpp"
#include "core/text.hpp"

namespace tessork::core::pull_requests {

namespace {

std::string_view ref_dir(RefForm form) {
  return form == RefForm::MergeRequest ? "merge-requests/" : "pull/";
}

}  // namespace

Result<types::RemoteInfo> hosting_remote(git_repository* repo) {
  auto remotes = remote::list_remotes(repo);
  if (!remotes) return std::unexpected(remotes.error());
  if (remotes->empty())
    return std::unexpected(Error::message("no remote configured in this repository"));
  const types::RemoteInfo* chosen = &remotes->front();
  for (const auto& r : *remotes)
    if (r.name == "origin") chosen = &r;
  return *chosen;
}

Result<std::string> checkout_pull_request(git_repository* repo, RefForm form, std::uint64_t number,
                                          std::string_view branch) {
  // A bare repository has no tree to check out into: refused before the fetch brings the
  // branch in.
  if (auto tree = page_paths::workdir_of(repo); !tree) return std::unexpected(tree.error());
  auto hosting = hosting_remote(repo);
  if (!hosting) return std::unexpected(hosting.error());
  // The name git would give the branch, refused as creating a branch refuses it: "HEAD"
  // would become refs/heads/HEAD, and git checkout has no end-of-options marker in this git,
  // so a name like an option ("-f", "--orphan=x") would change what the checkout does.
  int valid = 0;
  const std::string name(branch);
  if (name.find('\0') != std::string::npos || git_branch_name_is_valid(&valid, name.c_str()) < 0 ||
      valid == 0)
    return std::unexpected(
        Error::message(text::cat("invalid branch name: ", text::excerpt(branch))));
  // The request's head goes into a branch of its own: a fork's "main" fetched into this
  // repository's "main" would move (or, with a rewritten request, refuse to move) the user's
  // own branch.
  const std::string local_ref = text::cat("refs/heads/", branch);
  git_reference* existing = nullptr;
  const int lookup = git_reference_lookup(&existing, repo, local_ref.c_str());
  if (lookup == 0) {
    git_reference_free(existing);
    return std::unexpected(
        Error::message(text::cat("a branch named '", text::excerpt(branch), "' already exists")));
  }
  if (lookup != GIT_ENOTFOUND && lookup != GIT_EINVALIDSPEC) return git2::fail(lookup);
  git_error_clear();
  const std::string refspec = text::cat(ref_dir(form), number, "/head:", local_ref);
  const std::string dir = page_paths::run_dir_of(repo);
  auto fetched =
      git_runner::git_with_env(dir, {"fetch", "--end-of-options", hosting->name, refspec});
  if (!fetched) return std::unexpected(fetched.error());
  auto checked_out = git_runner::git_with_env(dir, {"checkout", std::string(branch)});
  if (!checked_out) return std::unexpected(checked_out.error());
  return text::trimmed(*fetched + "\n" + *checked_out);
}

Result<void> fetch_pull_request_ref(git_repository* repo, RefForm form, std::uint64_t number) {
  auto hosting = hosting_remote(repo);
  if (!hosting) return std::unexpected(hosting.error());
  const std::string refspec = text::cat("+refs/", ref_dir(form), number, "/head:refs/pr/", number);
  auto fetched = git_runner::git_with_env(page_paths::run_dir_of(repo),
                                          {"fetch", "--end-of-options", hosting->name, refspec});
  if (!fetched) return std::unexpected(fetched.error());
  return {};
}

}  // namespace tessork::core::pull_requests
