// Fetch, pull, push and clone: long transfers that report git's progress to the page and never
// hold a repository's session lock while git talks to the remote.
#pragma once

#include <filesystem>
#include <string>

#include "state/events.hpp"
#include "remote.hpp"
#include "state/state.hpp"

namespace tessork::app {

/// A progress callback that turns each of git's progress lines into an "op-progress" event
/// {"path","op","line"}; a failed emit is ignored and the run goes on.
core::remote::ProgressCallback progress_emitter(const EventEmitter& emit, std::string path,
                                                std::string op);

/// Computes the plan under the session lock, runs it with no lock held, then drops the
/// session's cached graph whether the transfer succeeded or failed.
template <class PlanJob>
TextResult<std::string> network_op(AppState& state, const std::string& path, PlanJob&& plan_job,
                                   const core::remote::ProgressCallback& progress) {
  auto shared = state.session(path);
  if (!shared) return std::unexpected(shared.error());
  core::Result<core::remote::NetworkPlan> plan = [&] {
    std::lock_guard lock((*shared)->mutex);
    return plan_job((*shared)->session);
  }();
  shared->reset();
  if (!plan) return std::unexpected(plan.error().display());

  auto ran = core::remote::run_network(*plan, progress);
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

/// Clones `url` into `destination` with "clone" progress events; no session is involved.
TextResult<std::string> clone_repo_job(const EventEmitter& emit, const std::string& url,
                                       const std::filesystem::path& destination);

}  // namespace tessork::app
