// Shared pieces of the benchmark program.
#pragma once

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <string>
#include <type_traits>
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

/// Runs `work` in a process of its own, so that what it loads and its peak memory are its own,
/// and gives the figures it left in its argument: `figures` as given when it left none (or
/// the process could not start). `T` is plain data, shared with the child's memory.
template <class T, class F>
T in_child(T figures, F work) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::fflush(stdout);
  void* shared =
      mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return figures;
  T* slot = new (shared) T(figures);
  const pid_t pid = fork();
  if (pid == 0) {
    work(*slot);
    std::fflush(stdout);
    _exit(0);
  }
  if (pid > 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    figures = *slot;
  }
  munmap(shared, sizeof(T));
  return figures;
}

}  // namespace tessork::bench
