// The opening every streamed read shares (blame, file history): the read is counted on its
// session before anything is read, so that a newer read of the same kind, or a cancel, tells
// the running one at once that it is no longer wanted; and the repository's location is taken
// without the session lock, so that the first results never wait behind another command.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/history.hpp"
#include "state/state.hpp"
#include "util/text_result.hpp"

namespace tessork::app::commands {

/// One read under way: whether it is still the latest of its kind, and where it reads.
class LatestRead {
 public:
  LatestRead(std::shared_ptr<SharedSession> shared, std::atomic<std::uint64_t>& count,
             std::uint64_t mine, core::history::RepoLocation where)
      : shared_(std::move(shared)), count_(&count), mine_(mine), where_(std::move(where)) {}

  /// No newer read of this kind and no cancel has come since this one began.
  bool wanted() const { return count_->load() == mine_; }
  const core::history::RepoLocation& where() const { return where_; }

 private:
  std::shared_ptr<SharedSession> shared_;  // keeps the counter alive
  std::atomic<std::uint64_t>* count_;
  std::uint64_t mine_;
  core::history::RepoLocation where_;
};

/// Begins a read of the repository holding `path`, counted by `Counter` (the same counter its
/// `on_cancel` row moves on).
template <std::atomic<std::uint64_t> SharedSession::*Counter>
TextResult<LatestRead> begin_latest_read(AppState& state, const std::string& path) {
  auto shared = state.session(path);
  if (!shared) return std::unexpected(shared.error());
  std::atomic<std::uint64_t>& count = (**shared).*Counter;
  const std::uint64_t mine = count.fetch_add(1) + 1;
  // Where the repository is was fixed when the session opened.
  auto where = (*shared)->session.read_location();
  if (!where) return std::unexpected(where.error().display());
  return LatestRead(std::move(*shared), count, mine, std::move(*where));
}

}  // namespace tessork::app::commands
