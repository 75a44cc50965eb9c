#include "bench.hpp"

namespace tessork::bench {

Area graph_area();

int run_status(const std::string& repo);

std::vector<Area> areas() {
  return {
      graph_area(),
      {"status", run_status},
  };
}

}  // namespace tessork::bench
