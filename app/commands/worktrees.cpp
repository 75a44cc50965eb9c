// Worktrees and submodules: the commands that take one path under either of two keys.
#include "commands/frame.hpp"
#include "commands/handlers.hpp"

namespace tessork::app::commands {

using core::session::RepoSession;

namespace {

/// The value under `preferred` when given, else under `other`. Both keys are decoded, `other`
/// first as the page lists it, so a malformed value under either refuses the call.
frame::R<std::optional<std::string>> either(const Args& args, std::string_view other,
                                            std::string_view preferred) {
  auto b = args.opt_string(other);
  if (!b) return std::unexpected(b.error());
  auto a = args.opt_string(preferred);
  if (!a) return std::unexpected(a.error());
  return *a ? *a : *b;
}

}  // namespace

void add_worktree(const AppHandle& app, InvokeRequest request) {
  Args args(request.name, request.payload);
  auto path = args.path("path");
  if (!path) return reject(request, path.error());
  auto folder = either(args, "worktree", "worktreePath");
  if (!folder) return reject(request, folder.error());
  auto branch = args.opt_string("branch");
  if (!branch) return reject(request, branch.error());
  auto new_branch = args.opt_string("newBranch");
  if (!new_branch) return reject(request, new_branch.error());
  answer_with_session(app, request, *path, Access::Changes, [&](RepoSession& s) {
    return s.add_worktree(folder->value_or(""), *branch, *new_branch);
  });
}

void remove_worktree(const AppHandle& app, InvokeRequest request) {
  Args args(request.name, request.payload);
  auto path = args.path("path");
  if (!path) return reject(request, path.error());
  auto folder = either(args, "worktree", "worktreePath");
  if (!folder) return reject(request, folder.error());
  auto force = args.boolean("force");
  if (!force) return reject(request, force.error());
  answer_with_session(app, request, *path, Access::Changes, [&](RepoSession& s) {
    return s.remove_worktree(folder->value_or(""), *force);
  });
}

void update_submodules(const AppHandle& app, InvokeRequest request) {
  Args args(request.name, request.payload);
  auto path = args.path("path");
  if (!path) return reject(request, path.error());
  // The update always initialises and always recurses; the page's two flags are only checked.
  for (const char* flag : {"recursive", "init"})
    if (auto b = args.opt_boolean(flag); !b) return reject(request, b.error());
  auto submodule = either(args, "submodule", "submodulePath");
  if (!submodule) return reject(request, submodule.error());
  answer_with_session(app, request, *path, Access::Changes,
                      [&](RepoSession& s) { return s.update_submodules(*submodule); });
}

}  // namespace tessork::app::commands
