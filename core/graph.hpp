// The laid-out commit graph of a session and the per-commit data that graph builds reuse.
#pragma once

#include <cstdint>

namespace tessork::core::graph {

/// The laid-out commit graph: rows in display order with lanes and parent links.
struct GraphIndex {
  std::uint32_t lane_count = 0;
};

/// Per-commit data kept across graph builds so that a rebuild reads only new commits.
struct CommitCache {};

}  // namespace tessork::core::graph
