// A file's history shown as it is read: its rows reach the page as "history-progress" events
// while the walk runs, each naming the page's ticket, and the call answers with the whole
// listing (null when it was stopped). A newer history of the same repository, or a cancel,
// stops the running one.
#include "core/history.hpp"
#include "commands/frame.hpp"
#include "commands/handlers.hpp"
#include "core/json.hpp"
#include "core/types.hpp"
#include "state/state.hpp"

namespace tessork::app::commands {

void file_history_stream(const AppHandle& app, InvokeRequest request) {
  auto args = decode_args<std::tuple<std::string, std::string, std::size_t, std::uint32_t>, "path",
                          "file", "limit", "ticket">(request);
  if (!args) return reject(request, args.error());
  const auto& [path, file, limit, ticket] = *args;
  answer(
      request,
      run_blocking(
          app.state,
          [&](AppState& state) -> TextResult<std::optional<std::vector<core::types::CommitInfo>>> {
            auto shared = state.session(path);
            if (!shared) return std::unexpected(shared.error());
            // Counted before anything is read: a history still running sees at once that it
            // is no longer the one wanted.
            std::atomic<std::uint64_t>& histories = (*shared)->histories;
            const std::uint64_t mine = histories.fetch_add(1) + 1;
            // Where the repository is was fixed when the session opened: read without the
            // session lock, so that the first rows never wait behind another command.
            auto where = (*shared)->session.read_location();
            if (!where) return std::unexpected(where.error().display());
            core::history::HistorySink sink;
            sink.wanted = [&] { return histories.load() == mine; };
            sink.found = [&](std::span<const core::types::CommitInfo> rows) {
              if (histories.load() != mine) return false;
              core::json::Writer w;
              {
                core::json::Object o(w);
                o("path", path)("file", file)("ticket", ticket)(
                    "commits", std::vector<core::types::CommitInfo>(rows.begin(), rows.end()));
              }
              if (app.emit) app.emit("history-progress", w.out);
              return histories.load() == mine;
            };
            auto listed = core::history::file_history_streaming(*where, file, limit, sink);
            if (!listed) return std::unexpected(listed.error().display());
            return std::move(*listed);
          }));
}

}  // namespace tessork::app::commands
