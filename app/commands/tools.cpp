// The user's diff and merge tools. The tool stays open as long as the user likes, so the run
// is prepared under the session's lock and waited for with the lock released: the page's
// refreshes and every other command on the repository go on meanwhile.
#include "commands/frame.hpp"
#include "commands/handlers.hpp"
#include "core/external_tools.hpp"

namespace tessork::app::commands {

namespace {

using core::external_tools::ToolRun;
using core::session::RepoSession;

template <class Prepare>
void run_tool_unlocked(const AppHandle& app, const InvokeRequest& request, const std::string& path,
                       Access access, Prepare&& prepare) {
  answer(request, run_blocking(app.state, [&](AppState& state) -> TextResult<void> {
           auto run = state.with_session(path, access, std::forward<Prepare>(prepare));
           if (!run) return std::unexpected(run.error());
           if (auto ran = core::external_tools::run_tool(*run); !ran)
             return std::unexpected(ran.error().display());
           return {};
         }));
}

}  // namespace

void launch_diff_tool(const AppHandle& app, InvokeRequest request) {
  auto args = decode_args<std::tuple<std::string, std::string, bool, std::optional<std::string>,
                                     std::optional<std::string>>,
                          "path", "file", "cached", "oldCommit", "newCommit">(request);
  if (!args) return reject(request, args.error());
  const auto& [path, file, cached, old_commit, new_commit] = *args;
  run_tool_unlocked(app, request, path, Access::Reads, [&](RepoSession& s) {
    return core::external_tools::diff_tool_run(s.repo(), file, cached, old_commit, new_commit);
  });
}

void launch_merge_tool(const AppHandle& app, InvokeRequest request) {
  auto args =
      decode_args<std::tuple<std::string, std::optional<std::string>>, "path", "file">(request);
  if (!args) return reject(request, args.error());
  const auto& [path, file] = *args;
  // The merge tool writes the resolved file: it counts as a change, refused while a pull runs.
  run_tool_unlocked(app, request, path, Access::Changes, [&](RepoSession& s) {
    return core::external_tools::merge_tool_run(s.repo(), file);
  });
}

}  // namespace tessork::app::commands
