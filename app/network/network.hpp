// Fetch, pull, push and clone: long transfers that report git's progress to the page and never
// hold a repository's session lock while git talks to the remote.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/remote.hpp"
#include "state/events.hpp"
#include "state/own_transfers.hpp"
#include "state/state.hpp"

namespace tessork::app {

/// A progress callback that turns each of git's progress lines into an "op-progress" event
/// {"path","op","line"}; a failed emit is ignored and the run goes on.
core::remote::ProgressCallback progress_emitter(const EventEmitter& emit, std::string path,
                                                std::string op);

/// How often the page is sent a progress line: it shows only the last one it got, and git
/// redraws its meters many times a second.
inline constexpr std::chrono::milliseconds kProgressGap{250};

/// Passes the progress lines of one operation on at most once per gap, whatever they say: the
/// first at once, later ones only when the gap since the last one passed on has gone by, each
/// time the newest; `flush` passes on the newest line held back, so the last line always
/// arrives. Called on one thread.
class ThrottledProgress {
 public:
  explicit ThrottledProgress(core::remote::ProgressCallback deliver,
                             std::chrono::milliseconds gap = kProgressGap)
      : deliver_(std::move(deliver)), gap_(gap) {}
  ThrottledProgress(const ThrottledProgress&) = delete;
  ThrottledProgress& operator=(const ThrottledProgress&) = delete;
  /// The callback for the run; it refers to this object.
  core::remote::ProgressCallback callback();
  void flush();

 private:
  void take(const std::string& line);
  core::remote::ProgressCallback deliver_;
  std::chrono::milliseconds gap_;
  std::optional<std::chrono::steady_clock::time_point> last_;
  std::optional<std::string> held_;
};

/// What a transfer changes besides the remote-tracking references: a pull also merges or
/// rebases into the working tree, so while it runs no changing command may touch the
/// repository (the busy marker of AppState).
enum class Transfer : std::uint8_t { Refs, WorkingTree };

/// Computes the plan under the session lock, runs it with no lock held (marked as the
/// program's own transfer, which the watcher leaves out), then drops the session's cached
/// graph whether the transfer succeeded or failed.
template <class PlanJob>
TextResult<std::string> network_op(AppState& state, const std::string& path, PlanJob&& plan_job,
                                   const core::remote::ProgressCallback& progress,
                                   Transfer transfer = Transfer::Refs) {
  auto shared = state.session(path);
  if (!shared) return std::unexpected(shared.error());
  std::optional<AppState::BusyMark> pulling;
  core::Result<core::remote::NetworkPlan> plan = [&]() -> core::Result<core::remote::NetworkPlan> {
    std::lock_guard lock((*shared)->mutex);
    auto made = plan_job((*shared)->session);
    // Marked under the session lock, after the plan: a changing command of this session has
    // finished by now, and every later one sees the mark.
    if (made && transfer == Transfer::WorkingTree) {
      auto mark = state.begin_pull((*shared)->session.git_dir());
      if (!mark) return std::unexpected(core::Error::message(mark.error()));
      pulling.emplace(std::move(*mark));
    }
    return made;
  }();
  const std::filesystem::path git_dir = (*shared)->session.git_dir();
  shared->reset();
  if (!plan) return std::unexpected(plan.error().display());

  std::optional<own_transfers::Running> running(std::in_place, git_dir);
  auto ran = core::remote::run_network(*plan, progress);
  // A failed background fetch is followed by no refresh: what it wrote is reported.
  if (!ran) running->disown();
  running.reset();
  pulling.reset();
  TextResult<std::string> outcome =
      ran ? TextResult<std::string>(std::move(*ran)) : std::unexpected(ran.error().display());

  auto again = state.session(path);
  if (!again) return std::unexpected(again.error());
  {
    std::lock_guard lock((*again)->mutex);
    (*again)->session.invalidate_graph();
  }
  return outcome;
}

/// The refusal of a clone URL that names the fd:: or ext:: transport (any letter case), or
/// nothing for any other URL.
std::optional<std::string> refused_transport(std::string_view url);

/// Clones `url` into `destination` with "clone" progress events; no session is involved.
TextResult<std::string> clone_repo_job(const EventEmitter& emit, const std::string& url,
                                       const std::filesystem::path& destination);

}  // namespace tessork::app
