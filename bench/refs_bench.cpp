// The reference list the sidebar and the graph's badges wait for after a repository opens,
// side by side with `git for-each-ref` giving the same facts (name, target, upstream and how
// far ahead or behind it is), in the same run. Runs take turns: a fresh session in a new
// process of its own (as after opening the repository: nothing of it loaded yet), git's
// command, and another list in one warm session kept by this process. Each figure is the
// median of TESSORK_RUNS runs (default 7), with every run beside it; ours include writing the
// answer's JSON, as the command does.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench.hpp"
#include "core/git2.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/ref_lists.hpp"
#include "core/session.hpp"

namespace tessork::bench {

namespace {

using Clock = std::chrono::steady_clock;

std::string runs(const std::vector<double>& v) {
  std::string out = "[";
  for (std::size_t k = 0; k < v.size(); ++k) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%.4f", k == 0 ? "" : ",", v[k]);
    out += buf;
  }
  return out + "]";
}

/// One list with its answer written, and how long each took.
struct Listing {
  double seconds = -1, json_seconds = 0;
  std::size_t refs = 0, bytes = 0;
};

std::optional<Listing> list_once(core::session::RepoSession& session) {
  const auto start = Clock::now();
  auto list = core::ref_lists::list_refs(session.repo());
  if (!list) {
    std::fprintf(stderr, "%s\n", list.error().display().c_str());
    return std::nullopt;
  }
  const auto listed = Clock::now();
  const std::string json = core::json::to_json(*list);
  Listing out;
  out.seconds = seconds_since(start);
  out.json_seconds = seconds_since(listed);
  out.refs = list->size();
  out.bytes = json.size();
  return out;
}

/// The format giving what the list gives: each reference's name and object, its upstream and
/// the upstream's "[ahead N, behind M]".
constexpr const char* kGitFormat = "%(refname) %(objectname) %(upstream) %(upstream:track)";

}  // namespace

/// One list in a new session, in this (new) process: prints its seconds, its JSON's seconds,
/// the number of references and the answer's size.
int run_refs_once(const std::string& repo) {
  core::git2::init();
  auto session = core::session::RepoSession::open(repo);
  if (!session) return 1;
  auto got = list_once(*session);
  if (!got) return 1;
  std::printf("%.6f %.6f %zu %zu\n", got->seconds, got->json_seconds, got->refs, got->bytes);
  return 0;
}

int run_refs(const std::string& repo) {
  core::git2::init();
  const char* runs_env = std::getenv("TESSORK_RUNS");
  const int count = std::max(1, runs_env != nullptr ? std::atoi(runs_env) : 7);
  auto warm = core::session::RepoSession::open(repo);
  if (!warm) {
    std::fprintf(stderr, "%s\n", warm.error().display().c_str());
    return 1;
  }
  if (!list_once(*warm)) return 1;

  std::vector<double> fresh, fresh_json, warm_runs, warm_json, git;
  std::size_t refs = 0, bytes = 0, git_lines = 0;
  for (int run = 0; run < count; ++run) {
    core::process::Command self{.program = "/proc/self/exe"};
    self.arg("refs-once").arg(repo);
    auto child = core::process::run(self, std::nullopt);
    double secs = -1, json_secs = 0;
    if (!child.finished || !child.finished->success() ||
        std::sscanf(child.finished->out.c_str(), "%lf %lf %zu %zu", &secs, &json_secs, &refs,
                    &bytes) != 4) {
      std::fprintf(stderr, "the fresh session's list failed\n");
      return 1;
    }
    fresh.push_back(secs);
    fresh_json.push_back(json_secs);

    core::process::Command cmd{.program = "git"};
    cmd.arg("-C").arg(repo).arg("for-each-ref").arg(std::string("--format=") + kGitFormat);
    const auto start = Clock::now();
    auto outcome = core::process::run(cmd, std::nullopt);
    git.push_back(seconds_since(start));
    if (!outcome.finished || !outcome.finished->success()) {
      std::fprintf(stderr, "git for-each-ref failed\n");
      return 1;
    }
    git_lines = static_cast<std::size_t>(
        std::count(outcome.finished->out.begin(), outcome.finished->out.end(), '\n'));

    auto again = list_once(*warm);
    if (!again) return 1;
    warm_runs.push_back(again->seconds);
    warm_json.push_back(again->json_seconds);
  }
  const std::string name = std::filesystem::path(repo).filename().string();
  std::printf(
      "{\"name\":\"list_refs\",\"repo\":\"%s\",\"refs\":%zu,\"json_bytes\":%zu,"
      "\"fresh_seconds\":%.4f,\"warm_seconds\":%.4f,\"git_for_each_ref_seconds\":%.4f,"
      "\"git_lines\":%zu,\"fresh_json_seconds\":%.4f,\"warm_json_seconds\":%.4f,"
      "\"fresh_runs\":%s,\"warm_runs\":%s,\"git_runs\":%s}\n",
      name.c_str(), refs, bytes, median(fresh), median(warm_runs), median(git), git_lines,
      median(fresh_json), median(warm_json), runs(fresh).c_str(), runs(warm_runs).c_str(),
      runs(git).c_str());
  return 0;
}

}  // namespace tessork::bench
