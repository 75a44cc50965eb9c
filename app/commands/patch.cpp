// Exporting, checking and applying patches.
#include "commands/frame.hpp"
#include "commands/handlers.hpp"

namespace tessork::app::commands {

using core::session::RepoSession;

// The helper hands the text found under the given key to the callback together with the session,
// so this handler only has to name the key and the session call.
void format_commit_patch(const AppHandle& app, InvokeRequest request) {
  answer_with_text(app, request, "commitId",
                   [](RepoSession& s, const std::string& id) { return s.format_commit_patch(id); });
}

void format_comparison_patch(const AppHandle& app, InvokeRequest request) {
  // Key order decides parameter order: `a` is "fromId" and `b` is "toId". Both are strings, so a
  // swap would still compile and would reverse the comparison.
  answer_with_two_texts(app, request, "fromId", "toId",
                        [](RepoSession& s, const std::string& a, const std::string& b) {
                          return s.format_comparison_patch(a, b);
                        });
}

void format_workdir_patch(const AppHandle& app, InvokeRequest request) {
  Args args(request.name, request.payload);
  auto path = args.path("path");
  if (!path) return reject(request, path.error());
  auto staged = args.boolean("stagedOnly");
  // This tests whether the flag could be read, not its value; `*staged` below is the flag itself,
  // and false is a valid choice.
  if (!staged) return reject(request, staged.error());
  answer_with_session(app, request, *path, [&](RepoSession& s) { return s.format_workdir_patch(*staged); });
}

void check_patch(const AppHandle& app, InvokeRequest request) {
  answer_with_text(app, request, "patchContent",
                   [](RepoSession& s, const std::string& patch) { return s.check_patch(patch); });
}

void apply_patch(const AppHandle& app, InvokeRequest request) {
  Args args(request.name, request.payload);
  auto path = args.path("path");
  if (!path) return reject(request, path.error());
  // Arguments are read one by one and the first failure returns, so a request with both a bad path
  // and a bad patch is answered with the path's error only.
  auto patch = args.string("patchContent");
  if (!patch) return reject(request, patch.error());
  auto three_way = args.boolean("threeWay");
  if (!three_way) return reject(request, three_way.error());
  answer_with_session(app, request, *path, [&](RepoSession& s) { return s.apply_patch(*patch, *three_way); });
}

}  // namespace tessork::app::commands
