// Worktrees and submodules: the commands that take one path under either of two keys.
#include "commands/frame.hpp"
#include "commands/handlers.hpp"

namespace tessork::app::commands {

using core::session::RepoSession;

namespace {

using std::optional;
using std::string;

/// The path under the page's preferred key when given, else the one under the other key. Both
/// are decoded, the other key first as the page lists it, so a malformed value under either
/// refuses the call.
const optional<string>& either(const optional<string>& other, const optional<string>& preferred) {
  return preferred ? preferred : other;
}

}  // namespace

void add_worktree(const AppHandle& app, InvokeRequest request) {
  auto args = decode_args<std::tuple<string, optional<string>, optional<string>, optional<string>, optional<string>>,
                          "path", "worktree", "worktreePath", "branch", "newBranch">(request);
  if (!args) return reject(request, args.error());
  const auto& [path, worktree, worktree_path, branch, new_branch] = *args;
  answer_with_session(app, request, path, Access::Changes, [&](RepoSession& s) {
    return s.add_worktree(either(worktree, worktree_path).value_or(""), branch, new_branch);
  });
}

void remove_worktree(const AppHandle& app, InvokeRequest request) {
  auto args = decode_args<std::tuple<string, optional<string>, optional<string>, bool>, "path", "worktree",
                          "worktreePath", "force">(request);
  if (!args) return reject(request, args.error());
  const auto& [path, worktree, worktree_path, force] = *args;
  answer_with_session(app, request, path, Access::Changes, [&](RepoSession& s) {
    return s.remove_worktree(either(worktree, worktree_path).value_or(""), force);
  });
}

void update_submodules(const AppHandle& app, InvokeRequest request) {
  // The update always initialises and always recurses; the page's two flags are only checked.
  auto args = decode_args<std::tuple<string, optional<bool>, optional<bool>, optional<string>, optional<string>>,
                          "path", "recursive", "init", "submodule", "submodulePath">(request);
  if (!args) return reject(request, args.error());
  const auto& [path, recursive, init, submodule, submodule_path] = *args;
  answer_with_session(app, request, path, Access::Changes,
                      [&](RepoSession& s) { return s.update_submodules(either(submodule, submodule_path)); });
}

}  // namespace tessork::app::commands
