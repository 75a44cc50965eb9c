// tessork_bench graph REPO: the commit graph on a large repository, with git's own walk and
// search over the same history beside it. The run removes and writes the repository's
// commit-graph file, adds commits to the current branch and a branch, and takes them away
// again at its end (the branch, its reflog and HEAD's as they were, the new objects removed).
// Every step reports the peak memory of this process while it ran.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench.hpp"
#include "git2.hpp"
#include "graph.hpp"
#include "json.hpp"
#include "session.hpp"
#include "text.hpp"

extern char** environ;

namespace tessork::bench {

namespace {

namespace fs = std::filesystem;
using core::session::RepoSession;
using Clock = std::chrono::steady_clock;

double mib(long kib) { return double(kib) / 1024.0; }

/// Starts a new peak-memory measurement: the kernel's high-water mark drops to what the
/// process holds now.
void reset_peak() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

/// The process's peak memory since the last reset_peak, in MiB.
double peak_mib() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  std::fclose(f);
  return mib(kib);
}

/// The largest step peak so far: resetting the high-water mark resets the kernel's own
/// whole-run figure too.
double worst_peak = 0;

std::string peak_field() {
  const double peak = peak_mib();
  worst_peak = std::max(worst_peak, peak);
  return ",\"peak_rss_mib\":" + std::to_string(peak);
}

/// The full name of the checked-out branch; empty on a detached or unborn HEAD.
std::string current_branch(git_repository* repo) {
  git_reference* head = nullptr;
  if (git_repository_head(&head, repo) < 0) return {};
  core::git2::Reference owned(head);
  if (!git_reference_is_branch(head)) return {};
  return git_reference_name(head);
}

void line(const std::string& name, double seconds, const std::string& extra = "") {
  std::printf("{\"name\":\"%s\",\"seconds\":%.4f%s}\n", name.c_str(), seconds, extra.c_str());
  std::fflush(stdout);
}

/// Runs a program to its end with its output discarded; returns seconds and its peak memory.
std::pair<double, long> run_measured(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return {-1, 0};
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return {seconds_since(start), usage.ru_maxrss};
}

/// Runs `work` in a child process so that its peak memory is its own.
template <class F>
void in_child(F work) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    work();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
}

void cold_build(const std::string& repo, const std::string& name) {
  in_child([&] {
    auto session = RepoSession::open(repo);
    if (!session) return;
    const auto start = Clock::now();
    auto stats = session->build_graph();
    const double s = seconds_since(start);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    if (!stats) {
      std::fprintf(stderr, "%s\n", stats.error().display().c_str());
      return;
    }
    line(name, s,
         core::text::cat(",\"rows\":", stats->row_count, ",\"lanes\":", stats->lane_count,
                         ",\"peak_rss_mib\":", std::to_string(mib(usage.ru_maxrss))));
  });
}

void git_walk(const std::string& repo, const std::string& name) {
  auto [s, rss] = run_measured({"git", "-C", repo, "rev-list", "--all", "--topo-order", "--parents"});
  line(name, s, ",\"peak_rss_mib\":" + std::to_string(mib(rss)));
}

std::optional<std::string> slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// Takes back what the run adds to the repository when it goes out of scope: the branch is
/// set back to its commit, the reflogs of the branch and of HEAD get their old text back, the
/// new branch goes, and the commits the run wrote (loose objects no one had before) are removed.
struct Undo {
  std::string repo, branch;
  git_oid tip{};
  std::optional<std::string> branch_log, head_log;
  std::vector<git_oid> written;
  bool armed = false;

  Undo(git_repository* r, std::string b) : branch(std::move(b)) {
    repo = git_repository_path(r);
    if (git_reference_name_to_id(&tip, r, branch.c_str()) < 0) return;
    branch_log = slurp(fs::path(repo) / "logs" / branch);
    head_log = slurp(fs::path(repo) / "logs" / "HEAD");
    armed = true;
  }
  Undo(const Undo&) = delete;
  Undo& operator=(const Undo&) = delete;
  ~Undo() {
    if (!armed) return;
    git_repository* raw = nullptr;
    if (git_repository_open(&raw, repo.c_str()) < 0) return;
    core::git2::Repository owned(raw);
    git_reference* ref = nullptr;
    if (git_reference_create(&ref, raw, branch.c_str(), &tip, 1, "bench: undo") == 0)
      git_reference_free(ref);
    if (git_reference_lookup(&ref, raw, "refs/heads/bench-new-branch") == 0) {
      git_reference_delete(ref);
      git_reference_free(ref);
    }
    auto put_back = [](const fs::path& path, const std::optional<std::string>& text) {
      std::error_code ec;
      if (!text) {
        fs::remove(path, ec);
        return;
      }
      std::ofstream(path, std::ios::binary | std::ios::trunc) << *text;
    };
    put_back(fs::path(repo) / "logs" / branch, branch_log);
    put_back(fs::path(repo) / "logs" / "HEAD", head_log);
    for (const git_oid& id : written) {
      char hex[GIT_OID_HEXSZ + 1];
      git_oid_tostr(hex, sizeof hex, &id);
      const fs::path dir = fs::path(repo) / "objects" / std::string(hex, 2);
      std::error_code ec;
      fs::remove(dir / (hex + 2), ec);
      if (fs::is_empty(dir, ec)) fs::remove(dir, ec);
    }
  }
};

/// Adds one commit on top of `branch` through the object database, as a fetch or a commit
/// would, without touching the working tree.
bool add_commit(git_repository* repo, const std::string& branch, int round, Undo& undo) {
  git_reference* ref = nullptr;
  if (git_reference_lookup(&ref, repo, branch.c_str()) < 0) return false;
  core::git2::Reference owned(ref);
  git_commit* parent = nullptr;
  if (git_commit_lookup(&parent, repo, git_reference_target(ref)) < 0) return false;
  core::git2::Commit p(parent);
  git_signature* sig = nullptr;
  git_signature_new(&sig, "Bench", "bench@example.com", 2'000'000'000 + round, 0);
  core::git2::Signature s(sig);
  git_tree* tree = nullptr;
  git_commit_tree(&tree, parent);
  core::git2::Tree t(tree);
  // The commit's id is known before it is written: it is removed afterwards only when it is new.
  git_buf text = GIT_BUF_INIT;
  const git_commit* parents[] = {parent};
  if (git_commit_create_buffer(&text, repo, sig, sig, nullptr, "one more\n", tree, 1, parents) < 0)
    return false;
  git_oid id;
  git_odb_hash(&id, text.ptr, text.size, GIT_OBJECT_COMMIT);
  git_buf_dispose(&text);
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, repo) < 0) return false;
  const bool existed = git_odb_exists(odb, &id) != 0;
  git_odb_free(odb);
  git_oid made;
  if (git_commit_create(&made, repo, branch.c_str(), sig, sig, nullptr, "one more\n", tree, 1,
                        parents) != 0)
    return false;
  if (!existed && git_oid_equal(&made, &id)) undo.written.push_back(made);
  return true;
}

int run(const std::string& repo) {
  core::git2::init();
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    double one = 0, five = 0;
    if (std::fscanf(f, "%lf %lf", &one, &five) == 2)
      std::printf("{\"name\":\"load\",\"one_minute\":%.2f,\"five_minutes\":%.2f}\n", one, five);
    std::fclose(f);
  }
  const fs::path objects = fs::path(repo) / ".git" / "objects" / "info";
  std::error_code ec;
  fs::remove(objects / "commit-graph", ec);
  fs::remove_all(objects / "commit-graphs", ec);

  git_walk(repo, "git_rev_list_topo_order");
  cold_build(repo, "graph_build_cold");

  const auto [write_s, write_rss] =
      run_measured({"git", "-C", repo, "commit-graph", "write", "--reachable"});
  line("git_commit_graph_write", write_s);
  git_walk(repo, "git_rev_list_topo_order_commit_graph");
  cold_build(repo, "graph_build_cold_commit_graph");

  auto session = RepoSession::open(repo);
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().display().c_str());
    return 1;
  }
  const std::string branch = current_branch(session->repo());
  if (branch.empty()) {
    std::fprintf(stderr, "HEAD is not on a branch: the new commit needs one\n");
    return 1;
  }
  Undo undo(session->repo(), branch);
  if (!undo.armed) return 1;
  reset_peak();
  auto start = Clock::now();
  auto stats = session->build_graph();
  if (!stats) return 1;
  line("graph_build_in_session", seconds_since(start),
       core::text::cat(",\"rows\":", stats->row_count) + peak_field());

  // What the user does next: a commit (or a fetch) drops the graph, the next page rebuilds it.
  // Three commits, one after another: the median is printed (the machine is shared).
  std::vector<double> rebuilds;
  double rebuild_peak = 0;
  for (int round = 0; round < 3; ++round) {
    if (!add_commit(session->repo(), branch, round, undo)) {
      std::fprintf(stderr, "could not add a commit to %s\n", branch.c_str());
      return 1;
    }
    session->invalidate_graph();
    reset_peak();
    start = Clock::now();
    stats = session->build_graph();
    if (!stats) return 1;
    rebuilds.push_back(seconds_since(start));
    rebuild_peak = std::max(rebuild_peak, peak_mib());
  }
  worst_peak = std::max(worst_peak, rebuild_peak);
  std::vector<double> sorted = rebuilds;
  std::sort(sorted.begin(), sorted.end());
  line("graph_rebuild_one_commit", sorted[1],
       core::text::cat(",\"rows\":", stats->row_count, ",\"runs\":[", std::to_string(rebuilds[0]),
                       ",", std::to_string(rebuilds[1]), ",", std::to_string(rebuilds[2]),
                       "],\"peak_rss_mib\":", std::to_string(rebuild_peak)));

  // A new branch on the current commit: only the references changed.
  {
    git_reference* head = nullptr;
    if (git_repository_head(&head, session->repo()) < 0) return 1;
    core::git2::Reference owned_head(head);
    git_reference* created = nullptr;
    if (git_reference_create(&created, session->repo(), "refs/heads/bench-new-branch",
                             git_reference_target(head), 1, nullptr) < 0)
      return 1;
    git_reference_free(created);
  }
  session->invalidate_graph();
  reset_peak();
  start = Clock::now();
  stats = session->build_graph();
  if (!stats) return 1;
  line("graph_rebuild_new_branch", seconds_since(start),
       core::text::cat(",\"rows\":", stats->row_count) + peak_field());

  // The pages of a session opened afresh: the first one is its first read of the packs.
  {
    auto fresh = RepoSession::open(repo);
    if (!fresh || !fresh->build_graph()) return 1;
    *session = std::move(*fresh);
  }
  const std::uint32_t rows = stats->row_count;
  const std::pair<const char*, std::uint32_t> pages[] = {
      {"graph_page_first", 0}, {"graph_page_middle", rows / 2}, {"graph_page_last", rows - 200}};
  for (const auto& [name, offset] : pages) {
    reset_peak();
    start = Clock::now();
    auto page = session->graph_page(offset, 200);
    const double s = seconds_since(start);
    if (!page) return 1;
    // What the page costs beyond its reading: the JSON text the window is sent.
    const auto json_start = Clock::now();
    const std::string json = core::json::to_json(*page);
    const double json_s = seconds_since(json_start);
    line(name, s,
         core::text::cat(",\"rows\":", page->rows.size(), ",\"incoming\":", page->incoming.size(),
                         ",\"json_seconds\":", std::to_string(json_s), ",\"json_bytes\":",
                         json.size()) +
             peak_field());
  }

  const std::string query = "change 1999";
  for (const char* name : {"graph_search_first", "graph_search_again"}) {
    reset_peak();
    start = Clock::now();
    auto found = session->search_commits(query, 100);
    const double s = seconds_since(start);
    if (!found) return 1;
    line(name, s, core::text::cat(",\"found\":", found->size()) + peak_field());
  }

  {
    auto [s, rss] = run_measured(
        {"git", "-C", repo, "log", "--all", "-i", "--format=%H", "--grep=" + query});
    line("git_log_all_grep", s, ",\"peak_rss_mib\":" + std::to_string(mib(rss)));
  }

  std::printf("{\"name\":\"peak_memory_whole_run\",\"peak_rss_mib\":%.1f}\n",
              std::max(worst_peak, peak_mib()));
  return 0;
}

}  // namespace

Area graph_area() { return {"graph", run}; }

/// The pages and the first search alone, on a repository it leaves unchanged: each page once in a session opened
/// afresh (its first read of the packs), then every page again `rounds` times (TESSORK_ROUNDS,
/// default 20) with the median printed, so that a profiler sees the steady cost.
int run_graph_pages(const std::string& repo) {
  core::git2::init();
  // Without libgit2's object cache every repetition reads its commits again.
  if (std::getenv("TESSORK_NO_OBJECT_CACHE") != nullptr) git_libgit2_opts(GIT_OPT_ENABLE_CACHING, 0);
  auto session = RepoSession::open(repo);
  if (!session) return 1;
  auto stats = session->build_graph();
  if (!stats) return 1;
  const std::uint32_t rows = stats->row_count;
  const std::pair<const char*, std::uint32_t> pages[] = {
      {"graph_page_first", 0}, {"graph_page_middle", rows / 2}, {"graph_page_last", rows - 200}};
  int rounds = 20;
  if (const char* r = std::getenv("TESSORK_ROUNDS")) rounds = std::max(1, std::atoi(r));
  for (const auto& [name, offset] : pages) {
    const auto start = Clock::now();
    auto page = session->graph_page(offset, 200);
    if (!page) return 1;
    line(std::string(name) + "_once", seconds_since(start),
         core::text::cat(",\"incoming\":", page->incoming.size()));
  }
  for (const auto& [name, offset] : pages) {
    std::vector<double> runs;
    for (int k = 0; k < rounds; ++k) {
      const auto start = Clock::now();
      if (!session->graph_page(offset, 200)) return 1;
      runs.push_back(seconds_since(start));
    }
    std::sort(runs.begin(), runs.end());
    line(std::string(name) + "_again", runs[runs.size() / 2]);
  }
  auto cpu = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  const double cpu_before = cpu();
  const auto start = Clock::now();
  auto found = session->search_commits("change 1999", 100);
  if (!found) return 1;
  line("graph_search_first", seconds_since(start),
       core::text::cat(",\"found\":", found->size(), ",\"cpu_seconds\":", std::to_string(cpu() - cpu_before)));
  return 0;
}

/// One cold graph build in a process of its own, for whole-process timings beside
/// `git rev-list --all --topo-order --parents`; prints the number of rows.
int run_graph_once(const std::string& repo) {
  core::git2::init();
  auto session = RepoSession::open(repo);
  if (!session) return 1;
  auto stats = session->build_graph();
  if (!stats) return 1;
  std::printf("%u\n", stats->row_count);
  return 0;
}

}  // namespace tessork::bench
