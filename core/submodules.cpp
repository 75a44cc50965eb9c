#include "core/submodules.hpp"

#include <algorithm>

#include "core/git2.hpp"
#include "core/git_runner.hpp"
#include "core/remote.hpp"
#include "core/text.hpp"
#include "core/workpath.hpp"

namespace tessork::core::submodules {

namespace {

/// Runs `git submodule ARGS` in the working directory.
Result<std::string> run_submodule(git_repository* repo, std::vector<std::string> args) {
  auto dir = workpath::workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  args.insert(args.begin(), "submodule");
  return git_runner::git_with_env(*dir, args);
}

/// Changes inside the submodule's own repository: staged, unstaged or untracked (ignored
/// files and nested submodules do not count). Unreadable counts as clean.
bool has_changes(git_repository* sub) {
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_EXCLUDE_SUBMODULES;
  git_status_list* raw = nullptr;
  if (git_status_list_new(&raw, sub, &opts) < 0) return false;
  git2::Status list(raw);
  return git_status_list_entrycount(list.get()) > 0;
}

std::string status_word(git_submodule* sm, const git_oid* head, const git_oid* workdir) {
  git_repository* raw = nullptr;
  if (workdir == nullptr) {
    if (git_submodule_open(&raw, sm) < 0) return "uninitialized";
    git_repository_free(raw);
    return "missing";
  }
  if (head != nullptr && !git_oid_equal(head, workdir)) return "modified";
  if (git_submodule_open(&raw, sm) < 0) return "clean";
  git2::Repository sub(raw);
  return has_changes(sub.get()) ? "dirty" : "clean";
}

int collect(git_submodule* sm, const char* name, void* payload) {
  auto& list = *static_cast<std::vector<types::SubmoduleInfo>*>(payload);
  types::SubmoduleInfo info;
  info.path = workpath::with_slashes(text::lossy_utf8(git_submodule_path(sm)));
  info.name = name != nullptr && text::is_valid_utf8(name) ? std::string(name) : info.path;
  if (const char* url = git_submodule_url(sm); url != nullptr && text::is_valid_utf8(url))
    info.url = url;
  const git_oid* head = git_submodule_head_id(sm);
  const git_oid* workdir = git_submodule_wd_id(sm);
  if (head != nullptr) info.head_id = git2::oid_hex(*head);
  if (workdir != nullptr) info.workdir_id = git2::oid_hex(*workdir);
  info.status = status_word(sm, head, workdir);
  list.push_back(std::move(info));
  return 0;
}

}  // namespace

Result<std::vector<types::SubmoduleInfo>> list_submodules(git_repository* repo) {
  std::vector<types::SubmoduleInfo> out;
  if (int rc = git_submodule_foreach(repo, collect, &out); rc < 0)
    return std::unexpected(last_git_error(rc));
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.path < b.path; });
  return out;
}

Result<std::string> add_submodule(git_repository* repo, std::string_view url,
                                  std::string_view path) {
  if (text::trim(path).empty() || text::trim(url).empty())
    return std::unexpected(Error::message("submodule needs a URL and a path"));
  // The new submodule's folder is a path inside the working tree like any other the page gives.
  if (auto inside = workpath::check_relative(path); !inside) return std::unexpected(inside.error());
  if (auto refused = remote::refuse_transport(url); !refused)
    return std::unexpected(refused.error());
  return run_submodule(repo, {"add", "--", std::string(url), std::string(path)});
}

Result<std::string> update_submodules(git_repository* repo,
                                      const std::optional<std::string>& path) {
  std::vector<std::string> args = {"update", "--init", "--recursive"};
  if (path) {
    args.emplace_back("--");
    args.push_back(*path);
  }
  return run_submodule(repo, std::move(args));
}

Result<std::string> sync_submodules(git_repository* repo) {
  return run_submodule(repo, {"sync", "--recursive"});
}

}  // namespace tessork::core::submodules
