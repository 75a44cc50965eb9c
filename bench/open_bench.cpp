// tessork_bench graph-open REPO: what the user waits for when a repository opens, from the
// opening of the session in a new process to its first page of rows, beside the time git
// takes to print the first 50 lines of `git log --graph --all --oneline` in the same run.
// Each run is a process of its own, ours and git's taking turns (TESSORK_RUNS, 5 by default);
// the medians are printed with every run's figure. Ours: "first_rows" is when the first page
// was in hand (the early rows when the build offered them, else the page read after the
// build), "build" when `build_graph` answered, "page_after_build" the first page read after
// it as the page would without early rows; "build_with_early_walk" and
// "build_without_early_walk" the whole build alone, from the opening, with the walk for the
// early rows beside it and without.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "bench.hpp"
#include "core/git2.hpp"
#include "core/graph.hpp"
#include "core/session.hpp"

extern char** environ;

namespace tessork::bench {

namespace {

using Clock = std::chrono::steady_clock;

struct OpenFigures {
  double first_rows = -1, build = -1, page_after_build = -1;
  double early = 0;  ///< 1 when the build offered its first page early
};

/// One opening in a new process, as the page does it: the build and the early page asked
/// for together, then the first page of the finished graph.
OpenFigures open_once(const std::string& repo) {
  return in_child(OpenFigures{}, [&](OpenFigures& figures) {
    core::git2::init();
    const auto start = Clock::now();
    auto session = core::session::RepoSession::open(repo);
    if (!session) return;
    auto early = std::async(std::launch::async, [&] {
      auto page = session->graph_first_page();
      return std::pair(page.has_value() && !page->rows.empty(), seconds_since(start));
    });
    auto stats = session->build_graph();
    const double built = seconds_since(start);
    auto page = session->graph_page(0, 200);
    const double paged = seconds_since(start);
    const auto [offered, at] = early.get();
    if (stats && page) {
      figures.build = built;
      figures.page_after_build = paged;
      figures.early = offered ? 1 : 0;
      figures.first_rows = offered ? at : paged;
    }
  });
}

/// Seconds from the opening of the repository in a new process to the whole build's answer,
/// with the walk for the early rows running beside it or without it: what the early rows
/// cost the build.
double build_once(const std::string& repo, bool with_early) {
  return in_child(-1.0, [&](double& seconds) {
    core::git2::init();
    const auto start = Clock::now();
    git_repository* raw = nullptr;
    if (git_repository_open_ext(&raw, repo.c_str(), 0, nullptr) != 0) return;
    core::git2::Repository handle(raw);
    core::graph::CommitCache cache;
    core::graph::GraphIndex::EarlyRows early;
    if (with_early) early = [](std::optional<core::types::GraphPage>) {};
    auto built = core::graph::GraphIndex::build_scoped(raw, cache, core::types::GraphScope::All,
                                                       core::graph::CommitSource::Automatic, early);
    if (built) seconds = seconds_since(start);
  });
}

/// Seconds until `git log --graph --all --oneline` has printed 50 lines (then it is stopped,
/// as `head -50` stops it).
double git_first_lines(const std::string& repo) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args = {"git",     "-C",    repo,        "--no-pager", "log",
                                   "--graph", "--all", "--oneline", "--no-color"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  const bool started = posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  double seconds = -1;
  int lines = 0;
  char buf[4096];
  for (ssize_t got; started && (got = ::read(out[0], buf, sizeof buf)) > 0;) {
    for (ssize_t i = 0; i < got; ++i) lines += buf[i] == '\n';
    if (lines >= 50) {
      seconds = seconds_since(start);
      break;
    }
  }
  ::close(out[0]);
  if (!started) return -1;
  if (seconds < 0) seconds = seconds_since(start);  // fewer than 50 lines in all
  ::kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  return seconds;
}

std::string runs_of(const std::vector<double>& v) {
  std::string out = "[";
  for (std::size_t k = 0; k < v.size(); ++k) out += (k == 0 ? "" : ",") + std::to_string(v[k]);
  return out + "]";
}

void print(const char* name, const std::vector<double>& v, const std::string& extra = "") {
  std::printf("{\"name\":\"%s\",\"seconds\":%.4f,\"runs\":%s%s}\n", name, median(v),
              runs_of(v).c_str(), extra.c_str());
  std::fflush(stdout);
}

}  // namespace

int run_graph_open(const std::string& repo) {
  int runs = 5;
  if (const char* r = std::getenv("TESSORK_RUNS")) runs = std::max(1, std::atoi(r));
  std::vector<double> first, build, page, git, with_walk, without_walk;
  int early = 0;
  for (int k = 0; k < runs; ++k) {
    const OpenFigures f = open_once(repo);
    if (f.build < 0) {
      std::fprintf(stderr, "the graph could not be built\n");
      return 1;
    }
    // Alternating which goes first, so that neither always finds the pages the other read.
    const bool walk_first = k % 2 == 0;
    const double a = build_once(repo, walk_first), b = build_once(repo, !walk_first);
    with_walk.push_back(walk_first ? a : b);
    without_walk.push_back(walk_first ? b : a);
    first.push_back(f.first_rows);
    build.push_back(f.build);
    page.push_back(f.page_after_build);
    early += int(f.early);
    git.push_back(git_first_lines(repo));
  }
  print("open_first_rows", first, ",\"early_runs\":" + std::to_string(early));
  print("open_build_graph", build);
  print("open_page_after_build", page);
  print("build_with_early_walk", with_walk);
  print("build_without_early_walk", without_walk);
  print("git_log_graph_first_50_lines", git);
  std::printf("{\"name\":\"first_rows_over_git\",\"ratio\":%.3f}\n", median(first) / median(git));
  std::ifstream loadavg("/proc/loadavg");
  double one = 0;
  loadavg >> one;
  std::printf("{\"name\":\"load\",\"loadavg_1min\":%.2f}\n", one);
  return 0;
}

}  // namespace tessork::bench
