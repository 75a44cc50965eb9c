#include "network/network.hpp"

#include "core/json.hpp"
#include "core/text.hpp"

namespace tessork::app {

core::remote::ProgressCallback progress_emitter(const EventEmitter& emit, std::string path,
                                                std::string op) {
  return [emit, path = std::move(path), op = std::move(op)](const std::string& line) {
    if (!emit) return;
    core::json::Writer w;
    core::json::Object{w}("path", path)("op", op)("line", line);
    try {
      emit("op-progress", w.out);
    } catch (...) {
      // The page missing one line of progress must not stop the transfer.
    }
  };
}

core::remote::ProgressCallback ThrottledProgress::callback() {
  return [this](const std::string& line) { take(line); };
}

void ThrottledProgress::take(const std::string& line) {
  // By time alone, whatever the line says: git's meters, its "remote: …" lines, "From …" and
  // each reference it updates are all lines of one operation, and the page shows only the last.
  const auto now = std::chrono::steady_clock::now();
  if (last_ && now - *last_ < gap_) {
    held_ = line;
    return;
  }
  held_.reset();
  last_ = now;
  if (deliver_) deliver_(line);
}

void ThrottledProgress::flush() {
  if (!held_) return;
  last_ = std::chrono::steady_clock::now();
  if (deliver_) deliver_(*held_);
  held_.reset();
}

std::optional<std::string> refused_transport(std::string_view url) {
  if (!core::remote::names_refused_transport(url)) return std::nullopt;
  return "cannot clone " + core::text::excerpt(url) +
         ": the fd:: and ext:: transports are not allowed; give a repository URL or path";
}

TextResult<std::string> clone_repo_job(const EventEmitter& emit, const std::string& url,
                                       const std::filesystem::path& destination) {
  if (auto refusal = refused_transport(url)) return std::unexpected(*refusal);
  ThrottledProgress progress(
      progress_emitter(emit, core::text::lossy_utf8(destination.string()), "clone"));
  auto cloned = core::remote::clone_repo(url, destination, progress.callback());
  progress.flush();
  if (!cloned) return std::unexpected(cloned.error().display());
  return std::move(*cloned);
}

}  // namespace tessork::app
