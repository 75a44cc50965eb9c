// Working-tree status of a large tree, side by side with `git status -uall --porcelain=v2` on the
// same tree in the same run. Each side runs once to warm the caches, then the best of five
// runs is printed.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "bench.hpp"
#include "core/process.hpp"
#include "core/session.hpp"

namespace tessork::bench {

namespace {

constexpr int kRuns = 5;

template <class F>
double best_of(F&& once) {
  once();
  double best = 1e100;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    once();
    best = std::min(best, seconds_since(start));
  }
  return best;
}

}  // namespace

int run_status(const std::string& repo) {
  auto session = core::session::RepoSession::open(repo);
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().display().c_str());
    return 1;
  }
  std::size_t entries = 0;
  bool failed = false;
  const double ours = best_of([&] {
    auto st = session->status();
    if (!st) {
      std::fprintf(stderr, "%s\n", st.error().display().c_str());
      failed = true;
      return;
    }
    entries = st->size();
  });
  if (failed) return 1;

  std::size_t git_lines = 0;
  const double theirs = best_of([&] {
    core::process::Command cmd{.program = "git"};
    cmd.arg("-C").arg(repo).arg("status").arg("-uall").arg("--porcelain=v2");
    auto outcome = core::process::run(cmd, std::nullopt);
    if (!outcome.finished || !outcome.finished->success()) {
      failed = true;
      return;
    }
    git_lines = static_cast<std::size_t>(
        std::count(outcome.finished->out.begin(), outcome.finished->out.end(), '\n'));
  });
  if (failed) {
    std::fprintf(stderr, "git status failed\n");
    return 1;
  }
  std::printf("{\"name\":\"status_100k\",\"seconds\":%.4f,\"entries\":%zu}\n", ours, entries);
  std::printf("{\"name\":\"git_status_uall_porcelain_v2\",\"seconds\":%.4f,\"lines\":%zu}\n", theirs,
              git_lines);
  return 0;
}

/// One status of the tree in a process of its own, for whole-process timings beside
/// `git status -uall --porcelain=v2` (which also starts with nothing loaded).
int run_status_once(const std::string& repo) {
  auto session = core::session::RepoSession::open(repo);
  if (!session) return 1;
  auto st = session->status();
  if (!st) return 1;
  std::printf("%zu\n", st->size());
  return 0;
}

}  // namespace tessork::bench
