// Saving a stash: of every change, or of the chosen paths only.
#include "core/stash.hpp"
#include "commands/frame.hpp"
#include "commands/handlers.hpp"

namespace tessork::app::commands {

using core::session::RepoSession;

void stash_save(const AppHandle& app, InvokeRequest request) {
  // Types and keys pair up by position, so a new argument must be added at the same place in both
  // lists. Left out, "includeUntracked" counts as true.
  auto args = decode_args<
      std::tuple<std::string, std::optional<std::string>, bool, bool, std::vector<std::string>>,
      "path", "message", defaulted("includeUntracked", true), defaulted("keepIndex"),
      defaulted("paths")>(request);
  if (!args) return reject(request, args.error());
  const auto& [path, message, include_untracked, keep_index, paths] = *args;
  answer_with_session(app, request, path, Access::Changes, [&](RepoSession& s) {
    // A missing list and an empty one both mean a stash of every change. Both branches must return
    // the same type, since the lambda's return type is deduced.
    if (!paths.empty())
      return core::stash::stash_save_paths(s.repo(), message, include_untracked, keep_index, paths);
    return core::stash::stash_save_with_options(s.repo(), message, include_untracked, keep_index);
  });
}

}  // namespace tessork::app::commands
