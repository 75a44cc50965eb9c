// Reading a conflicted file as segments and resolving it block by block.
#include <limits>

#include "commands/frame.hpp"
#include "commands/handlers.hpp"

namespace tessork::app::commands {

using core::session::RepoSession;

namespace {

/// `resolve_conflict` and `resolve_conflict_custom`: "file", "block" and one text under `key`.
template <class Op>
void with_block(const AppHandle& app, const InvokeRequest& request, std::string_view key, Op op) {
  Args args(request.name, request.payload);
  auto path = args.path("path");
  if (!path) return reject(request, path.error());
  auto file = args.string("file");
  if (!file) return reject(request, file.error());
  auto block = args.u64("block");
  if (!block) return reject(request, block.error());
  auto text = args.string(key);
  if (!text) return reject(request, text.error());
  // An index past 32 bits names no block of any file; the session says it is not found.
  const auto index = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(*block, std::numeric_limits<std::uint32_t>::max()));
  answer_with_session(app, request, *path, [&](RepoSession& s) { return op(s, *file, index, *text); });
}

}  // namespace

void conflict_segments(const AppHandle& app, InvokeRequest request) {
  answer_with_text(app, request, "file",
                   [](RepoSession& s, const std::string& f) { return s.conflict_segments(f); });
}

void resolve_conflict(const AppHandle& app, InvokeRequest request) {
  with_block(app, request, "choice",
             [](RepoSession& s, const std::string& f, std::uint32_t b, const std::string& choice) {
               return s.resolve_conflict_block(f, b, choice);
             });
}

void resolve_conflict_custom(const AppHandle& app, InvokeRequest request) {
  with_block(app, request, "text",
             [](RepoSession& s, const std::string& f, std::uint32_t b, const std::string& text) {
               return s.resolve_conflict_custom(f, b, text);
             });
}

}  // namespace tessork::app::commands
