#include "state/picked_paths.hpp"

#include <filesystem>

namespace tessork::app {

namespace {
/// Picks are compared in canonical form, so "a/../b" cannot pass for "b".
std::string normal(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : p.string();
}
}  // namespace

void PickedPaths::record(Kind kind, const std::string& path) {
  std::lock_guard lock(mutex_);
  (kind == Kind::Open ? opened_ : saved_).insert(normal(path));
}

bool PickedPaths::contains(Kind kind, const std::string& path) const {
  const std::string p = normal(path);
  std::lock_guard lock(mutex_);
  const auto& set = kind == Kind::Open ? opened_ : saved_;
  return set.contains(p);
}

}  // namespace tessork::app
