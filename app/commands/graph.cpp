// Laying out the commit graph, reading it in pages, and searching it.
#include "commands/frame.hpp"
#include "commands/handlers.hpp"
#include "types.hpp"

namespace tessork::app::commands {

using core::session::RepoSession;

// Decodes nothing itself: the helper gets the request, and the lambda captures nothing because the
// session is all it needs.
void build_graph(const AppHandle& app, InvokeRequest request) {
  answer_path_only(app, request, [](RepoSession& s) { return s.build_graph(); });
}

void set_graph_scope(const AppHandle& app, InvokeRequest request) {
  Args args(request.name, request.payload);
  auto path = args.path("path");
  // Each failed decode rejects and returns at once, so the session is never reached with a missing
  // value and only the first error is reported: with both path and scope bad, the caller sees
  // path's.
  if (!path) return reject(request, path.error());
  auto scope = args.record("scope", core::types::read_graph_scope);
  if (!scope) return reject(request, scope.error());
  // The lambda captures by reference, so it is valid only while this function's locals live; it
  // must not be kept past the return.
  answer_with_session(app, request, *path, [&](RepoSession& s) { return s.set_graph_scope(*scope); });
}

void get_graph_scope(const AppHandle& app, InvokeRequest request) {
  // The spelled-out return type makes the lambda yield a Result whatever graph_scope() itself
  // returns; without it the type would be deduced from that call.
  answer_path_only(app, request,
                   [](RepoSession& s) -> core::Result<core::types::GraphScope> { return s.graph_scope(); });
}

void graph_page(const AppHandle& app, InvokeRequest request) {
  Args args(request.name, request.payload);
  auto path = args.path("path");
  if (!path) return reject(request, path.error());
  auto start = args.u32("start");
  if (!start) return reject(request, start.error());
  auto count = args.u32("count");
  if (!count) return reject(request, count.error());
  // No range is checked here beyond the u32 decode: start 200 with count 0 arrives as
  // graph_page(200, 0).
  answer_with_session(app, request, *path, [&](RepoSession& s) { return s.graph_page(*start, *count); });
}

void graph_row_of(const AppHandle& app, InvokeRequest request) {
  // The key "id" tells the helper which text to hand the lambda, so no Args is built here.
  answer_with_text(app, request, "id",
                   [](RepoSession& s, const std::string& id) { return s.graph_row_of(id); });
}

void search_commits(const AppHandle& app, InvokeRequest request) {
  Args args(request.name, request.payload);
  auto path = args.path("path");
  if (!path) return reject(request, path.error());
  auto query = args.string("query");
  if (!query) return reject(request, query.error());
  auto limit = args.u32("limit");
  if (!limit) return reject(request, limit.error());
  // The limit is passed on as decoded, with no cap or default applied here.
  answer_with_session(app, request, *path, [&](RepoSession& s) { return s.search_commits(*query, *limit); });
}

void search_code(const AppHandle& app, InvokeRequest request) {
  Args args(request.name, request.payload);
  auto path = args.path("path");
  if (!path) return reject(request, path.error());
  auto mode = args.opt_string("mode");
  // This catches a decoding error only; which modes are valid is not decided here, and *mode goes
  // to the session as decoded.
  if (!mode) return reject(request, mode.error());
  auto query = args.string("query");
  if (!query) return reject(request, query.error());
  auto limit = args.u32("limit");
  if (!limit) return reject(request, limit.error());
  answer_with_session(app, request, *path,
                      [&](RepoSession& s) { return s.search_code(*mode, *query, *limit); });
}

void code_search_files(const AppHandle& app, InvokeRequest request) {
  Args args(request.name, request.payload);
  auto path = args.path("path");
  if (!path) return reject(request, path.error());
  // The payload key is "commitId", unlike the local name, and callers must spell it that way.
  auto commit = args.string("commitId");
  if (!commit) return reject(request, commit.error());
  auto query = args.string("query");
  if (!query) return reject(request, query.error());
  answer_with_session(app, request, *path,
                      [&](RepoSession& s) { return s.code_search_files(*commit, *query); });
}

}  // namespace tessork::app::commands
