// Shared pieces of the benchmark program.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace tessork::bench {

struct Area {
  const char* name;
  int (*run)(const std::string& repo);
};

/// Runs `args` and writes what it cost to descriptor 3 (the helper run_measured starts).
int measure_main(const std::vector<std::string>& args);

/// Every area the program can measure; each area's file adds its entry here.
std::vector<Area> areas();

/// Seconds since `start`.
inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// The middle of some timings (the mean of the middle two when there are an even number); -1
/// when there are none.
inline double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const std::size_t k = v.size() / 2;
  return v.size() % 2 == 1 ? v[k] : (v[k - 1] + v[k]) / 2;
}

}  // namespace tessork::bench
