// A bisect script runs as long as the user's tests take (minutes), so it runs with the session
// lock released, as a transfer does: the repository answers its reads meanwhile, changing
// commands are refused as during a pull, and a reset ends the script before it resets.
#include "core/bisect.hpp"
#include "commands/frame.hpp"
#include "commands/handlers.hpp"

namespace tessork::app::commands {

using core::session::GraphRule;
using core::session::RepoSession;

void bisect_run(const AppHandle& app, InvokeRequest request) {
  auto args = decode_args<std::tuple<std::string, std::string>, "path", "script">(request);
  if (!args) return reject(request, args.error());
  const auto& [path, script] = *args;
  answer(request,
         run_blocking(app.state, [&](AppState& state) -> TextResult<core::types::BisectStepResult> {
           auto shared = state.session(path);
           if (!shared) return std::unexpected(shared.error());
           std::optional<AppState::BusyMark> running;
           std::string git_dir;
           core::Result<std::string> dir = [&]() -> core::Result<std::string> {
             std::lock_guard lock((*shared)->mutex);
             RepoSession& s = (*shared)->session;
             // git checks out commit after commit: the graph's HEAD is gone before it starts.
             s.invalidate_graph();
             auto where = core::bisect::bisect_run_dir(s.repo());
             if (!where) return where;
             git_dir = s.git_dir();
             // Marked under the session lock: a changing command of this session has finished,
             // and every later one sees the mark.
             auto mark = state.begin_script(git_dir);
             if (!mark) return std::unexpected(core::Error::message(mark.error()));
             running.emplace(std::move(*mark));
             return where;
           }();
           if (!dir) return std::unexpected(dir.error().display());

           auto ran = core::bisect::run_bisect_script(
               *dir, script, [&](int pid) { state.script_started(git_dir, pid); });
           running.reset();
           if (!ran) return std::unexpected(ran.error().display());

           std::lock_guard lock((*shared)->mutex);
           (*shared)->session.invalidate_graph();
           return core::bisect::bisect_run_result((*shared)->session.repo(), std::move(*ran));
         }));
}

void bisect_reset(const AppHandle& app, InvokeRequest request) {
  auto args = decode_args<std::tuple<std::string>, "path">(request);
  if (!args) return reject(request, args.error());
  const auto& [path] = *args;
  answer(request, run_blocking(app.state, [&](AppState& state) -> TextResult<void> {
           auto shared = state.session(path);
           if (!shared) return std::unexpected(shared.error());
           // The session lock before the script is ended: its run then reads the state for its
           // answer after the reset, never the bisect the reset is ending.
           std::lock_guard lock((*shared)->mutex);
           state.end_script((*shared)->session.git_dir());
           return state.with_locked_session(**shared, Access::Changes, [](RepoSession& s) {
             return core::session::with_graph_rule<GraphRule::DropBefore>(
                 s, [&] { return core::bisect::bisect_reset(s.repo()); });
           });
         }));
}

}  // namespace tessork::app::commands
