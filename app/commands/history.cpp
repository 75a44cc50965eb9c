// Recent commits, reflogs, a file's history and blame.
#include <limits>

#include "commands/frame.hpp"
#include "commands/handlers.hpp"

namespace tessork::app::commands {

using core::session::RepoSession;

namespace {

/// A 64-bit count as this machine's size type (the same width here).
std::size_t as_size(std::uint64_t n) {
  return n > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                     : static_cast<std::size_t>(n);
}

}  // namespace

void recent_commits(const AppHandle& app, InvokeRequest request) {
  Args args(request.name, request.payload);
  auto path = args.path("path");
  if (!path) return reject(request, path.error());
  auto limit = args.u64("limit");
  if (!limit) return reject(request, limit.error());
  answer_with_session(app, request, *path, [&](RepoSession& s) { return s.recent_commits(as_size(*limit)); });
}

void reflog(const AppHandle& app, InvokeRequest request) {
  Args args(request.name, request.payload);
  auto path = args.path("path");
  if (!path) return reject(request, path.error());
  auto reference = args.opt_string("reference");
  if (!reference) return reject(request, reference.error());
  auto limit = args.opt_u64("limit");
  if (!limit) return reject(request, limit.error());
  const std::size_t n = as_size(limit->value_or(100));
  answer_with_session(app, request, *path, [&](RepoSession& s) { return s.reflog_for(*reference, n); });
}

void file_history(const AppHandle& app, InvokeRequest request) {
  Args args(request.name, request.payload);
  auto path = args.path("path");
  if (!path) return reject(request, path.error());
  auto file = args.string("file");
  if (!file) return reject(request, file.error());
  auto limit = args.u64("limit");
  if (!limit) return reject(request, limit.error());
  answer_with_session(app, request, *path,
                      [&](RepoSession& s) { return s.file_history(*file, as_size(*limit)); });
}

void blame_file(const AppHandle& app, InvokeRequest request) {
  answer_with_text(app, request, "file",
                   [](RepoSession& s, const std::string& f) { return s.blame_file(f); });
}

}  // namespace tessork::app::commands
