/*
 * Clamps the reported core count; a `most` of 0 counts as 1, since std::clamp needs ordered
 * bounds.
 */
#include "util/threads.hpp"

#include <algorithm>
#include <thread>

namespace tessork::util {

unsigned thread_count(unsigned most) {
  return std::clamp(std::thread::hardware_concurrency(), 1u, std::max(most, 1u));
}

}  // namespace tessork::util
