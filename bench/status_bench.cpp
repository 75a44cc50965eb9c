// Working-tree status of a large tree, side by side with `git status -uall --porcelain=v2` on the
// same tree in the same run. Each side runs once to warm the caches, then the best of five
// runs is printed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench.hpp"
#include "core/git2.hpp"
#include "core/process.hpp"
#include "core/session.hpp"
#include "core/working_tree.hpp"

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
  std::printf("{\"name\":\"git_status_uall_porcelain_v2\",\"seconds\":%.4f,\"lines\":%zu}\n",
              theirs, git_lines);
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

namespace tessork::bench {

namespace {

/// Sets every tracked file's times to now: the index's stat data no longer matches any file,
/// while their content does (as after a copy, a checkout by another tool or a touch).
bool touch_all(const std::string& dir, std::size_t& count) {
  core::process::Command cmd{.program = "git"};
  cmd.arg("-C").arg(dir).arg("ls-files").arg("-z");
  auto listed = core::process::run(cmd, std::nullopt);
  if (!listed.finished || !listed.finished->success()) return false;
  const std::string& out = listed.finished->out;
  count = 0;
  for (std::size_t start = 0; start < out.size();) {
    const std::size_t end = out.find('\0', start);
    const std::string path = dir + "/" + out.substr(start, end - start);
    if (::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) == 0) ++count;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

double git_status_once(const std::string& dir) {
  core::process::Command cmd{.program = "git"};
  cmd.arg("-C").arg(dir).arg("status").arg("-uall").arg("--porcelain=v2");
  const auto start = std::chrono::steady_clock::now();
  auto outcome = core::process::run(cmd, std::nullopt);
  if (!outcome.finished || !outcome.finished->success()) return -1;
  return seconds_since(start);
}

}  // namespace

/// Status on a repository whose index's stat data is stale: a shared clone of REPO (made in a
/// temporary folder, removed after) has every tracked file touched, then two statuses of a new
/// session are timed; then the same touched tree with the walk that writes nothing back (how
/// every status went before the write-back); then `git status -uall --porcelain=v2` twice, which
/// writes the index back on its first run.
int run_status_touched(const std::string& repo) {
  core::git2::init();
  char pattern[] = "/tmp/tessork-bench-touched-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string area = pattern, copy = area + "/repo";
  core::process::Command clone{.program = "git"};
  clone.arg("clone").arg("-q").arg("--shared").arg("--").arg(repo).arg(copy);
  auto cloned = core::process::run(clone, std::nullopt);
  auto cleanup = [&] {
    std::error_code ec;
    std::filesystem::remove_all(area, ec);
  };
  if (!cloned.finished || !cloned.finished->success()) {
    std::fprintf(stderr, "git clone --shared failed\n");
    cleanup();
    return 1;
  }
  std::size_t files = 0;
  auto timed = [](auto&& once) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = once();
    return ok ? seconds_since(start) : -1.0;
  };
  double ours[2] = {-1, -1}, unwritten[2] = {-1, -1}, git[2] = {-1, -1};
  std::size_t entries = 0;
  bool wrote = false;
  if (touch_all(copy, files)) {
    auto session = core::session::RepoSession::open(copy);
    if (session)
      for (double& t : ours)
        t = timed([&] {
          auto st = session->status();
          if (st) entries = st->size();
          wrote = wrote || session->take_index_write_back();
          return bool(st);
        });
  }
  if (touch_all(copy, files)) {
    auto session = core::session::RepoSession::open(copy);
    if (session)
      for (double& t : unwritten)
        t = timed([&] { return bool(core::working_tree::status_single(session->repo())); });
  }
  if (touch_all(copy, files))
    for (double& t : git) t = git_status_once(copy);
  cleanup();
  std::printf(
      "{\"name\":\"status_touched\",\"files\":%zu,\"entries\":%zu,\"first\":%.4f,"
      "\"second\":%.4f,\"wrote_index\":%s}\n",
      files, entries, ours[0], ours[1], wrote ? "true" : "false");
  std::printf("{\"name\":\"status_touched_without_write_back\",\"first\":%.4f,\"second\":%.4f}\n",
              unwritten[0], unwritten[1]);
  std::printf("{\"name\":\"git_status_touched\",\"first\":%.4f,\"second\":%.4f}\n", git[0], git[1]);
  return ours[0] < 0 || ours[1] < 0 || git[0] < 0 ? 1 : 0;
}

}  // namespace tessork::bench
