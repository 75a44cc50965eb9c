// A file's history shown as it is read: its rows reach the page as "history-progress" events
// while the walk runs, each naming the page's ticket, and the call answers with the whole
// listing (null when it was stopped). A newer history of the same repository, or a cancel,
// stops the running one.
#include "core/history.hpp"
#include "commands/frame.hpp"
#include "commands/handlers.hpp"
#include "commands/latest_read.hpp"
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
            auto read = begin_latest_read<&SharedSession::histories>(state, path);
            if (!read) return std::unexpected(read.error());
            core::history::HistorySink sink;
            sink.wanted = [&] { return read->wanted(); };
            sink.found = [&](std::span<const core::types::CommitInfo> rows) {
              if (!read->wanted()) return false;
              core::json::Writer w;
              {
                core::json::Object o(w);
                o("path", path)("file", file)("ticket", ticket)(
                    "commits", std::vector<core::types::CommitInfo>(rows.begin(), rows.end()));
              }
              if (app.emit) app.emit("history-progress", w.out);
              return read->wanted();
            };
            auto listed = core::history::file_history_streaming(read->where(), file, limit, sink);
            if (!listed) return std::unexpected(listed.error().display());
            return std::move(*listed);
          }));
}

}  // namespace tessork::app::commands
