// Working-tree status, staging of files, hunks and lines, discarding, and .gitignore.
#include <limits>

#include "commands/frame.hpp"
#include "commands/handlers.hpp"

namespace tessork::app::commands {

using core::session::RepoSession;

namespace {

/// The hunk commands: "file", "hunk" and the optional selected "lines".
template <class Op>
void with_hunk(const AppHandle& app, const InvokeRequest& request, Op op) {
  // Shared front half of the three hunk handlers: it reads the arguments in a fixed order, stops
  // at the first bad one, and leaves only the choice of session method to `op`.
  Args args(request.name, request.payload);
  auto path = args.path("path");
  if (!path) return reject(request, path.error());
  auto file = args.string("file");
  if (!file) return reject(request, file.error());
  // Read as 64 bits so that a large index can be clamped below and not wrapped: 4294967296 becomes
  // 4294967295, where a bare cast would give 0, an index that may name a real hunk.
  auto hunk = args.u64("hunk");
  if (!hunk) return reject(request, hunk.error());
  auto lines = args.opt_u32s("lines");
  // Only unreadable lines are refused here. When none are given, `op` receives an empty optional,
  // which is not the same as an empty list.
  if (!lines) return reject(request, lines.error());
  // An index past 32 bits names no hunk; the session reports it as out of range.
  const auto index = static_cast<std::uint32_t>(std::min<std::uint64_t>(*hunk, std::numeric_limits<std::uint32_t>::max()));
  // The callback refers to locals of this function, so it must have run by the time `with_hunk`
  // returns.
  answer_with_session(app, request, *path, [&](RepoSession& s) { return op(s, *file, index, *lines); });
}

using Lines = std::optional<std::vector<std::uint32_t>>;

}  // namespace

void status(const AppHandle& app, InvokeRequest request) {
  answer_path_only(app, request, [](RepoSession& s) { return s.status(); });
}
void stage_file(const AppHandle& app, InvokeRequest request) {
  answer_with_text(app, request, "file", [](RepoSession& s, const std::string& f) { return s.stage_file(f); });
}
void unstage_file(const AppHandle& app, InvokeRequest request) {
  answer_with_text(app, request, "file", [](RepoSession& s, const std::string& f) { return s.unstage_file(f); });
}
void discard_file(const AppHandle& app, InvokeRequest request) {
  answer_with_text(app, request, "file", [](RepoSession& s, const std::string& f) { return s.discard_file(f); });
}
void stage_all(const AppHandle& app, InvokeRequest request) {
  answer_path_only(app, request, [](RepoSession& s) { return s.stage_all(); });
}
void unstage_all(const AppHandle& app, InvokeRequest request) {
  answer_path_only(app, request, [](RepoSession& s) { return s.unstage_all(); });
}
void discard_all(const AppHandle& app, InvokeRequest request) {
  answer_path_only(app, request, [](RepoSession& s) { return s.discard_all(); });
}
// The lambda's parameters follow the order in which `with_hunk` calls `op`: session, file, clamped
// hunk index, then the optional lines.
void stage_hunk(const AppHandle& app, InvokeRequest request) {
  with_hunk(app, request, [](RepoSession& s, const std::string& f, std::uint32_t h, const Lines& l) {
    return s.stage_hunk(f, h, l);
  });
}
void unstage_hunk(const AppHandle& app, InvokeRequest request) {
  with_hunk(app, request, [](RepoSession& s, const std::string& f, std::uint32_t h, const Lines& l) {
    return s.unstage_hunk(f, h, l);
  });
}
// Takes the same arguments as staging and unstaging a hunk, so the session method named here is
// all that makes this a discard.
void discard_hunk(const AppHandle& app, InvokeRequest request) {
  with_hunk(app, request, [](RepoSession& s, const std::string& f, std::uint32_t h, const Lines& l) {
    return s.discard_hunk(f, h, l);
  });
}
// The text under "pattern" is handed to the session as it was decoded; this handler does not alter
// it.
void add_to_gitignore(const AppHandle& app, InvokeRequest request) {
  answer_with_text(app, request, "pattern",
                   [](RepoSession& s, const std::string& p) { return s.add_to_gitignore(p); });
}

}  // namespace tessork::app::commands
