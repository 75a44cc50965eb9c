// A blame shown as git finds its lines: the file's lines and then stretches of blamed lines
// reach the page as "blame-progress" events while git runs, each naming the page's ticket, and
// the call answers with the number of lines blamed (null when it was stopped). A newer blame
// of the same repository, or a cancel, stops the running one and its git.
#include "commands/frame.hpp"
#include "commands/handlers.hpp"
#include "commands/latest_read.hpp"
#include "core/history.hpp"
#include "core/json.hpp"
#include "state/state.hpp"

namespace tessork::app::commands {

namespace {

/// The fields every event of one blame carries, so that the page tells its own from a late one.
void head_fields(core::json::Object& o, const std::string& path, const std::string& file,
                 std::uint32_t ticket) {
  o("path", path)("file", file)("ticket", ticket);
}

}  // namespace

void blame_file_stream(const AppHandle& app, InvokeRequest request) {
  auto args =
      decode_args<std::tuple<std::string, std::string, std::uint32_t>, "path", "file", "ticket">(
          request);
  if (!args) return reject(request, args.error());
  const auto& [path, file, ticket] = *args;
  answer(request,
         run_blocking(app.state, [&](AppState& state) -> TextResult<std::optional<std::uint32_t>> {
           auto read = begin_latest_read<&SharedSession::blames>(state, path);
           if (!read) return std::unexpected(read.error());
           core::history::BlameSink sink;
           sink.text = [&](const std::vector<std::string>& lines) {
             core::json::Writer w;
             {
               core::json::Object o(w);
               head_fields(o, path, file, ticket);
               o("lines", lines);
             }
             if (app.emit) app.emit("blame-progress", w.out);
           };
           sink.found = [&](std::span<const core::history::BlameCommit> commits,
                            std::span<const core::history::BlameStretch> stretches) {
             if (!read->wanted()) return false;
             if (commits.empty() && stretches.empty()) return true;
             core::json::Writer w;
             w.raw("{");
             {
               // The head fields, written as an object's members.
               core::json::Writer fields;
               {
                 core::json::Object o(fields);
                 head_fields(o, path, file, ticket);
               }
               w.raw(std::string_view(fields.out).substr(1, fields.out.size() - 2));
             }
             w.raw(",\"commits\":[");
             for (std::size_t k = 0; k < commits.size(); ++k) {
               if (k != 0) w.raw(",");
               const auto& c = commits[k];
               core::json::Object o(w);
               o("id", c.id)("shortId", c.short_id)("authorName", c.author_name)("time", c.time)(
                   "summary", c.summary);
             }
             // Each stretch as [first line, count, commit index], the commits' indexes
             // following those of the events before.
             w.raw("],\"stretches\":[");
             for (std::size_t k = 0; k < stretches.size(); ++k) {
               const auto& s = stretches[k];
               w.raw(k == 0 ? "[" : ",[");
               w.u64(s.line);
               w.raw(",");
               w.u64(s.count);
               w.raw(",");
               w.u64(s.commit);
               w.raw("]");
             }
             w.raw("]}");
             if (app.emit) app.emit("blame-progress", w.out);
             return read->wanted();
           };
           auto done = core::history::blame_file_streaming(read->where(), file, sink);
           if (!done) return std::unexpected(done.error().display());
           return *done;
         }));
}

}  // namespace tessork::app::commands
