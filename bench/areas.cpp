#include "bench.hpp"

namespace tessork::bench {

std::vector<Area> areas() {
  return {
  };
}

}  // namespace tessork::bench
