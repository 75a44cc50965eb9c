// tessork_bench AREA REPO: measures one area on a repository and prints one JSON object per line
// (the "http" area takes a request count in place of the repository).
#include <cstdio>
#include <cstring>
#include <string>

#include "bench.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: tessork_bench "
                 "graph|graph-rebuilds|graph-once|graph-pages|history|status|status-once|status-"
                 "touched|refs REPO | settings DIR | http COUNT\n");
    return 2;
  }
  const std::string area = argv[1];
  // The bench's own helper that measures one program (see run_measured).
  if (area == "measure") return tessork::bench::measure_main({argv + 2, argv + argc});
  for (const auto& entry : tessork::bench::areas())
    if (area == entry.name) return entry.run(argv[2]);
  std::fprintf(stderr, "unknown area %s\n", argv[1]);
  return 2;
}
