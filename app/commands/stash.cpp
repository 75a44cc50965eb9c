// Saving a stash: of every change, or of the chosen paths only.
#include "commands/frame.hpp"
#include "commands/handlers.hpp"
#include "core/stash.hpp"

namespace tessork::app::commands {

using core::session::RepoSession;

void stash_save(const AppHandle& app, InvokeRequest request) {
  Args args(request.name, request.payload);
  auto path = args.path("path");
  if (!path) return reject(request, path.error());
  auto message = args.opt_string("message");
  if (!message) return reject(request, message.error());
  auto untracked = args.opt_boolean("includeUntracked");
  if (!untracked) return reject(request, untracked.error());
  auto keep_index = args.opt_boolean("keepIndex");
  if (!keep_index) return reject(request, keep_index.error());
  auto paths = args.opt_strings("paths");
  if (!paths) return reject(request, paths.error());
  const bool include_untracked = untracked->value_or(true);
  const bool keep = keep_index->value_or(false);
  answer_with_session(app, request, *path, Access::Changes, [&](RepoSession& s) {
    if (*paths && !(*paths)->empty()) return core::stash::stash_save_paths(s.repo(), *message, include_untracked, keep, **paths);
    return core::stash::stash_save_with_options(s.repo(), *message, include_untracked, keep);
  });
}

}  // namespace tessork::app::commands
