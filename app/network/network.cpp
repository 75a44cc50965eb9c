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

namespace {

// The part of a progress line that names its meter: what comes before the first figure, less
// the padding git puts before short percentages ("Receiving objects:  45% (9/20)" →
// "Receiving objects:").
std::string_view meter_of(std::string_view line) {
  line = line.substr(0, line.find_first_of("0123456789"));
  return line.substr(0, line.find_last_not_of(' ') + 1);
}

}  // namespace

void ThrottledProgress::take(const std::string& line) {
  const auto now = std::chrono::steady_clock::now();
  // A meter giving way to the next one is passed on at its last reading, so the page shows how
  // each phase ended however fast it ran: a quick local clone would otherwise show only its
  // first and last lines.
  if (held_ && meter_of(*held_) != meter_of(line)) {
    last_ = now;
    if (deliver_) deliver_(*held_);
    held_.reset();
  }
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
