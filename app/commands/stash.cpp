// Stashes: listing, saving (all changes or chosen paths), applying, popping, dropping, reading.
#include "commands/frame.hpp"
#include "commands/handlers.hpp"

namespace tessork::app::commands {

using core::session::RepoSession;

namespace {

/// The commands that take "path" and a stash "index".
template <class Op>
void with_index(const AppHandle& app, const InvokeRequest& request, Op op) {
  Args args(request.name, request.payload);
  auto path = args.path("path");
  if (!path) return reject(request, path.error());
  auto index = args.u32("index");
  if (!index) return reject(request, index.error());
  answer_with_session(app, request, *path, [&](RepoSession& s) { return op(s, *index); });
}

}  // namespace

void stashes(const AppHandle& app, InvokeRequest request) {
  answer_path_only(app, request, [](RepoSession& s) { return s.stashes(); });
}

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
  answer_with_session(app, request, *path, [&](RepoSession& s) {
    if (*paths && !(*paths)->empty()) return s.stash_save_paths(*message, include_untracked, keep, **paths);
    return s.stash_save_with_options(*message, include_untracked, keep);
  });
}

void stash_apply(const AppHandle& app, InvokeRequest request) {
  with_index(app, request, [](RepoSession& s, std::uint32_t i) { return s.stash_apply(i); });
}
void stash_pop(const AppHandle& app, InvokeRequest request) {
  with_index(app, request, [](RepoSession& s, std::uint32_t i) { return s.stash_pop(i); });
}
void stash_drop(const AppHandle& app, InvokeRequest request) {
  with_index(app, request, [](RepoSession& s, std::uint32_t i) { return s.stash_drop(i); });
}
void stash_files(const AppHandle& app, InvokeRequest request) {
  with_index(app, request, [](RepoSession& s, std::uint32_t i) { return s.stash_files(i); });
}

void stash_file_diff(const AppHandle& app, InvokeRequest request) {
  Args args(request.name, request.payload);
  auto path = args.path("path");
  if (!path) return reject(request, path.error());
  auto index = args.u32("index");
  if (!index) return reject(request, index.error());
  auto file = args.string("file");
  if (!file) return reject(request, file.error());
  auto ws = args.opt_boolean("ignoreWhitespace");
  if (!ws) return reject(request, ws.error());
  answer_with_session(app, request, *path,
                      [&](RepoSession& s) { return s.stash_file_diff(*index, *file, ws->value_or(false)); });
}

}  // namespace tessork::app::commands
