// tessork_bench graph REPO: the commit graph on a large repository, with git's own walk and
// search over the same history beside it. The run works on a copy of the repository's git
// folder (its object files hard-linked where the file system allows, everything else copied)
// and removes the copy at its end, so the repository itself is left as it was: the run writes
// a commit-graph file, commits, branches and moved remote-tracking references into the copy.
// Every step reports its wall time, its processor time (all threads, and any git it ran) and
// the peak memory of this process while it ran; each kind of rebuild runs three times and the
// worst is reported, with the first page read after each build.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench.hpp"
#include "core/git2.hpp"
#include "core/git_runner.hpp"
#include "core/graph.hpp"
#include "core/history.hpp"
#include "core/json.hpp"
#include "core/session.hpp"
#include "core/text.hpp"

extern char** environ;

namespace tessork::bench {

namespace {

namespace fs = std::filesystem;
using core::session::RepoSession;
using Clock = std::chrono::steady_clock;

double mib(long kib) {
  return double(kib) / 1024.0;
}

double seconds_of(const timeval& t) {
  return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

/// Processor time of this process (every thread) and of the children it waited for.
double cpu_now() {
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  return seconds_of(self.ru_utime) + seconds_of(self.ru_stime) + seconds_of(children.ru_utime) +
         seconds_of(children.ru_stime);
}

std::string cpu_field(double cpu_seconds) {
  return ",\"cpu_seconds\":" + std::to_string(cpu_seconds);
}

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

/// What the process holds now, in MiB: anonymous memory (heaps, stacks) and mapped files
/// (the packs, the commit-graph file), so that a step's peak can be told apart.
std::string holding_fields() {
  std::FILE* f = std::fopen("/proc/self/smaps_rollup", "r");
  if (f == nullptr) return {};
  char line[256];
  long rss = -1, anon = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    long kib = 0;
    if (std::sscanf(line, "Rss: %ld kB", &kib) == 1) rss = kib;
    if (std::sscanf(line, "Anonymous: %ld kB", &kib) == 1) anon = kib;
  }
  std::fclose(f);
  if (rss < 0 || anon < 0) return {};
  return ",\"now_anon_mib\":" + std::to_string(mib(anon)) +
         ",\"now_file_mib\":" + std::to_string(mib(rss - anon));
}

/// Page faults of this process (every thread) so far: minor ones map a page already in the
/// kernel's page cache, major ones wait for the disk.
struct Faults {
  long minor = 0, major = 0;
};
Faults faults_now() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return {u.ru_minflt, u.ru_majflt};
}

/// The faults since `before`, as fields: what a first reading pays that a second does not.
std::string faults_field(const Faults& before) {
  const Faults now = faults_now();
  return core::text::cat(",\"minor_faults\":", now.minor - before.minor,
                         ",\"major_faults\":", now.major - before.major);
}

std::string peak_field() {
  const double peak = peak_mib();
  worst_peak = std::max(worst_peak, peak);
  return ",\"peak_rss_mib\":" + std::to_string(peak) + holding_fields();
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

/// Every run's seconds, as a field.
std::string runs_field(const std::vector<double>& v) {
  std::string out = ",\"runs\":[";
  for (std::size_t k = 0; k < v.size(); ++k) out += (k == 0 ? "" : ",") + std::to_string(v[k]);
  return out + "]";
}

/// What a program run to its end cost: wall seconds, processor seconds and peak memory (KiB).
struct Measured {
  double seconds = -1, cpu = 0;
  long rss_kib = 0;
};

/// Runs a program to its end with its output discarded, measured from this process.
///
/// The program's peak memory is its own only when the process that starts it is small:
/// a child this process spawns shares its memory until the program starts, and the kernel
/// counts that memory's high-water mark as the child's. So this program starts a fresh copy
/// of itself ("measure", below), which starts the program and reports what it cost.
Measured run_measured(const std::vector<std::string>& args) {
  std::vector<std::string> full = {"/proc/self/exe", "measure"};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (const auto& a : full) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {};
  // Above the descriptor the report goes to, so that moving it there closes nothing.
  for (int& fd : report) {
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    fd = high;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, report[1], 3);
  pid_t pid = 0;
  const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(report[1]);
  std::string text;
  char buf[256];
  for (ssize_t got; started && (got = ::read(report[0], buf, sizeof buf)) > 0;)
    text.append(buf, std::size_t(got));
  ::close(report[0]);
  if (!started) return {};
  int status = 0;
  waitpid(pid, &status, 0);
  Measured m;
  if (std::sscanf(text.c_str(), "%lf %lf %ld", &m.seconds, &m.cpu, &m.rss_kib) != 3) return {};
  return m;
}

/// The "measure" step: runs the program in `args` with the output discarded and writes its
/// wall seconds, processor seconds and peak memory (KiB) to descriptor 3.
int measure_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, 3);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return 1;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double seconds = seconds_since(start);
  const std::string text = std::to_string(seconds) + " " +
                           std::to_string(seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime)) +
                           " " + std::to_string(usage.ru_maxrss) + "\n";
  return ::write(3, text.data(), text.size()) == ssize_t(text.size()) ? 0 : 1;
}

/// The largest peak memory of a git command of this run, and which command it was.
double git_worst_peak = 0;
std::string git_worst_command;

std::string measured_fields(const Measured& m) {
  return cpu_field(m.cpu) + ",\"peak_rss_mib\":" + std::to_string(mib(m.rss_kib));
}

/// The seconds of a cold build in a process of its own.
double cold_build(const std::string& repo, const std::string& name) {
  return in_child(-1.0, [&](double& seconds) {
    auto session = RepoSession::open(repo);
    if (!session) return;
    const double cpu_before = cpu_now();
    const auto start = Clock::now();
    auto stats = session->build_graph();
    const double s = seconds_since(start);
    const double cpu = cpu_now() - cpu_before;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    if (!stats) {
      std::fprintf(stderr, "%s\n", stats.error().display().c_str());
      return;
    }
    seconds = s;
    line(name, s,
         core::text::cat(",\"rows\":", stats->row_count, ",\"lanes\":", stats->lane_count) +
             cpu_field(cpu) + ",\"peak_rss_mib\":" + std::to_string(mib(usage.ru_maxrss)));
  });
}

/// Counts a git command's peak memory towards the largest of the run.
void count_git_peak(const Measured& m, const std::string& name) {
  if (mib(m.rss_kib) > git_worst_peak) {
    git_worst_peak = mib(m.rss_kib);
    git_worst_command = name;
  }
}

Measured git_walk(const std::string& repo, const std::string& name) {
  const Measured m =
      run_measured({"git", "-C", repo, "rev-list", "--all", "--topo-order", "--parents"});
  line(name, m.seconds, measured_fields(m));
  count_git_peak(m, name);
  return m;
}

/// A copy of a repository's git folder in a new temporary folder, removed with this value.
/// Object files are hard links (git never rewrites one: it writes new files and renames
/// them), the rest is copied, so that nothing the run does reaches the original.
struct Copy {
  fs::path root;
  std::string dir;  ///< the copy's repository folder (its git folder inside, no working tree)
  Copy(const Copy&) = delete;
  Copy& operator=(const Copy&) = delete;
  Copy() = default;
  ~Copy() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

bool copy_tree(const fs::path& from, const fs::path& to, bool link) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return false;
  for (auto it = fs::recursive_directory_iterator(from, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path target = to / fs::relative(it->path(), from);
    if (it->is_directory()) {
      fs::create_directories(target, ec);
    } else if (it->is_regular_file()) {
      if (!link || (fs::create_hard_link(it->path(), target, ec), ec)) {
        ec.clear();
        fs::copy_file(it->path(), target, ec);
      }
    } else if (it->is_symlink()) {
      fs::copy_symlink(it->path(), target, ec);
    }
    if (ec) return false;
  }
  return !ec;
}

bool make_copy(const std::string& repo, Copy& copy) {
  git_repository* raw = nullptr;
  if (git_repository_open_ext(&raw, repo.c_str(), 0, nullptr) < 0) return false;
  core::git2::Repository owned(raw);
  // A linked worktree's objects and references are its main repository's.
  const fs::path git_dir = fs::path(git_repository_commondir(raw));
  char pattern[] = "/tmp/tessork-bench-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (made == nullptr) return false;
  copy.root = made;
  const fs::path to = copy.root / "repo" / ".git";
  std::error_code ec;
  fs::create_directories(to, ec);
  for (const auto& entry : fs::directory_iterator(git_dir, ec)) {
    const std::string name = entry.path().filename().string();
    const bool objects = name == "objects";
    if (entry.is_directory()) {
      if (!copy_tree(entry.path(), to / name, objects)) return false;
    } else if (entry.is_regular_file()) {
      // The working tree is not copied: the index would only describe missing files.
      if (name == "index") continue;
      fs::copy_file(entry.path(), to / name, ec);
      if (ec) return false;
    }
  }
  copy.dir = (copy.root / "repo").string();
  return true;
}

/// Writes a commit with `parent` (its tree, a message naming `round`) and points `ref` at it.
std::optional<git_oid> commit_on(git_repository* repo, const std::string& ref,
                                 const git_oid& parent_id, int round, const std::string& message) {
  git_commit* parent = nullptr;
  if (git_commit_lookup(&parent, repo, &parent_id) < 0) return std::nullopt;
  core::git2::Commit p(parent);
  git_signature* sig = nullptr;
  git_signature_new(&sig, "Bench", "bench@example.com", 2'000'000'000 + round, 0);
  core::git2::Signature s(sig);
  git_tree* tree = nullptr;
  git_commit_tree(&tree, parent);
  core::git2::Tree t(tree);
  const git_commit* parents[] = {parent};
  git_oid made;
  const std::string text = message + " " + std::to_string(round) + "\n";
  if (git_commit_create(&made, repo, nullptr, sig, sig, nullptr, text.c_str(), tree, 1, parents) !=
      0)
    return std::nullopt;
  git_reference* moved = nullptr;
  if (git_reference_create(&moved, repo, ref.c_str(), &made, 1, "bench") < 0) return std::nullopt;
  git_reference_free(moved);
  return made;
}

std::optional<git_oid> target_of(git_repository* repo, const std::string& ref) {
  git_oid id;
  if (git_reference_name_to_id(&id, repo, ref.c_str()) < 0) return std::nullopt;
  return id;
}

std::optional<git_oid> first_parent(git_repository* repo, const git_oid& id) {
  git_commit* c = nullptr;
  if (git_commit_lookup(&c, repo, &id) < 0) return std::nullopt;
  core::git2::Commit owned(c);
  if (git_commit_parentcount(c) == 0) return std::nullopt;
  return *git_commit_parent_id(c, 0);
}

/// Gives `path` a history on `branch`: `commits` commits that each change a few of its
/// `lines` lines (now and then adding or removing one), so that a blame meets many commits.
bool make_blame_history(git_repository* repo, const std::string& branch, const std::string& path,
                        int commits, int lines) {
  std::vector<std::string> text;
  for (int k = 0; k < lines; ++k) text.push_back("line " + std::to_string(k) + " as first written");
  std::uint64_t state = 20261216;
  auto next = [&](std::uint64_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return std::size_t((state >> 33) % bound);
  };
  for (int round = 0; round < commits; ++round) {
    for (int k = 0; k < 6; ++k)
      text[next(text.size())] =
          "line changed by edit " + std::to_string(round) + "." + std::to_string(k);
    if (round % 5 == 0)
      text.insert(text.begin() + std::ptrdiff_t(next(text.size())),
                  "added in " + std::to_string(round));
    if (round % 7 == 0) text.erase(text.begin() + std::ptrdiff_t(next(text.size())));
    std::string joined;
    for (const auto& l : text) joined += l + "\n";
    auto tip = target_of(repo, branch);
    if (!tip) return false;
    git_commit* parent = nullptr;
    if (git_commit_lookup(&parent, repo, &*tip) < 0) return false;
    core::git2::Commit p(parent);
    git_tree* base = nullptr;
    if (git_commit_tree(&base, parent) < 0) return false;
    core::git2::Tree b(base);
    git_tree_update update{};
    update.action = GIT_TREE_UPDATE_UPSERT;
    update.filemode = GIT_FILEMODE_BLOB;
    update.path = path.c_str();
    if (git_blob_create_from_buffer(&update.id, repo, joined.data(), joined.size()) < 0)
      return false;
    git_oid tree_id;
    if (git_tree_create_updated(&tree_id, repo, base, 1, &update) < 0) return false;
    git_tree* tree = nullptr;
    if (git_tree_lookup(&tree, repo, &tree_id) < 0) return false;
    core::git2::Tree t(tree);
    git_signature* sig = nullptr;
    git_signature_new(&sig, "Bench", "bench@example.com", 2'100'000'000 + round, 0);
    core::git2::Signature owned_sig(sig);
    const git_commit* parents[] = {parent};
    git_oid made;
    const std::string message = "edit " + std::to_string(round) + "\n";
    if (git_commit_create(&made, repo, nullptr, sig, sig, nullptr, message.c_str(), tree, 1,
                          parents) != 0)
      return false;
    git_reference* moved = nullptr;
    if (git_reference_create(&moved, repo, branch.c_str(), &made, 1, "bench") < 0) return false;
    git_reference_free(moved);
  }
  return true;
}

/// The file whose history and blame are measured: TESSORK_FILE when set, else the text file
/// of HEAD's tree that most of the latest thousand commits changed (a file with a long history
/// is what a user blames; a file changed once says little). Absent when there is none.
std::optional<std::string> measured_file(const std::string& repo, git_repository* r) {
  if (const char* chosen = std::getenv("TESSORK_FILE")) return std::string(chosen);
  auto listed =
      core::git_runner::git_finished(repo, {"log", "-n", "1000", "--no-merges", "--no-renames",
                                            "--format=", "--name-only", "-z", "HEAD"});
  if (!listed || !listed->success()) return std::nullopt;
  std::unordered_map<std::string, std::size_t> changes;
  for (std::size_t at = 0; at < listed->out.size();) {
    std::size_t end = listed->out.find('\0', at);
    if (end == std::string::npos) end = listed->out.size();
    std::string name = listed->out.substr(at, end - at);
    // Each commit's names follow a newline once its empty header is printed.
    while (!name.empty() && name.front() == '\n') name.erase(0, 1);
    if (!name.empty()) ++changes[name];
    at = end + 1;
  }
  std::vector<std::pair<std::size_t, std::string>> ranked;
  for (auto& [name, count] : changes) ranked.emplace_back(count, name);
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  git_object* tree_obj = nullptr;
  if (git_revparse_single(&tree_obj, r, "HEAD^{tree}") < 0) return std::nullopt;
  core::git2::Object tree_owned(tree_obj);
  for (const auto& [count, name] : ranked) {
    git_tree_entry* entry = nullptr;
    if (git_tree_entry_bypath(&entry, reinterpret_cast<git_tree*>(tree_obj), name.c_str()) < 0)
      continue;
    core::git2::TreeEntry owned(entry);
    if (git_tree_entry_filemode(entry) != GIT_FILEMODE_BLOB &&
        git_tree_entry_filemode(entry) != GIT_FILEMODE_BLOB_EXECUTABLE)
      continue;
    git_blob* blob = nullptr;
    if (git_blob_lookup(&blob, r, git_tree_entry_id(entry)) < 0) continue;
    core::git2::Blob blob_owned(blob);
    if (!git_blob_is_binary(blob)) return name;
  }
  git_error_clear();
  return std::nullopt;
}

/// The measured file, named on a JSON line of its own so that the figures after it say which
/// file they are of; absent (and said on stderr) when there is none.
std::optional<std::string> announced_file(const std::string& repo, git_repository* r) {
  auto chosen = measured_file(repo, r);
  if (!chosen) {
    std::fprintf(
        stderr,
        "HEAD's tree has no text file that recent commits changed: name one in TESSORK_FILE\n");
    return std::nullopt;
  }
  std::string file_json;
  core::json::append_string(file_json, *chosen);
  std::printf("{\"name\":\"measured_file\",\"file\":%s}\n", file_json.c_str());
  return chosen;
}

/// A case the repository cannot give, said as a line of its own so that a reader of the
/// figures sees it was left out and why.
void skipped(const std::string& name, const std::string& why) {
  std::string text;
  core::json::append_string(text, why);
  std::printf("{\"name\":\"%s\",\"skipped\":%s}\n", name.c_str(), text.c_str());
  std::fflush(stdout);
}

/// The whole graph area, or with `rebuilds_only` the cold builds and the rebuilds alone (what
/// a change to the rebuilds needs measured, in a fraction of the time).
int run_area(const std::string& original, bool rebuilds_only) {
  core::git2::init();
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    double one = 0, five = 0;
    if (std::fscanf(f, "%lf %lf", &one, &five) == 2)
      std::printf("{\"name\":\"load\",\"one_minute\":%.2f,\"five_minutes\":%.2f}\n", one, five);
    std::fclose(f);
  }
  Copy copy;
  if (!make_copy(original, copy)) {
    std::fprintf(stderr, "could not copy %s into a temporary folder\n", original.c_str());
    return 1;
  }
  const std::string& repo = copy.dir;
  const fs::path objects = fs::path(repo) / ".git" / "objects" / "info";
  std::error_code ec;
  fs::remove(objects / "commit-graph", ec);
  fs::remove_all(objects / "commit-graphs", ec);

  if (!rebuilds_only) {
    git_walk(repo, "git_rev_list_topo_order");
    cold_build(repo, "graph_build_cold");
  }

  const Measured write = run_measured({"git", "-C", repo, "commit-graph", "write", "--reachable"});
  line("git_commit_graph_write", write.seconds);
  git_walk(repo, "git_rev_list_topo_order_commit_graph");
  const double cold = cold_build(repo, "graph_build_cold_commit_graph");

  auto session = RepoSession::open(repo);
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().display().c_str());
    return 1;
  }
  git_repository* r = session->repo();
  // On a detached HEAD the cases that commit onto the checked-out branch are skipped.
  const std::string branch = current_branch(r);
  reset_peak();
  auto start = Clock::now();
  auto stats = session->build_graph();
  if (!stats) return 1;
  line("graph_build_in_session", seconds_since(start),
       core::text::cat(",\"rows\":", stats->row_count) + peak_field());

  // What the user does next, each three times, the worst reported beside the cold build (with
  // the commit-graph file, as these rebuilds have it) and the first page read after it.
  // The fetched and force-pushed branches: the generator's origin/line-NN where they are,
  // else whatever remote-tracking branches the repository has.
  std::vector<std::string> remotes;
  for (int k = 0; k < 64; ++k) {
    char name[64];
    std::snprintf(name, sizeof name, "refs/remotes/origin/line-%02d", k);
    if (target_of(r, name)) remotes.push_back(name);
  }
  if (remotes.empty()) {
    git_reference_iterator* it = nullptr;
    if (git_reference_iterator_glob_new(&it, r, "refs/remotes/*") == 0) {
      git_reference* ref = nullptr;
      while (git_reference_next(&ref, it) == 0) {
        if (git_reference_type(ref) == GIT_REFERENCE_DIRECT)
          remotes.emplace_back(git_reference_name(ref));
        git_reference_free(ref);
      }
      git_reference_iterator_free(it);
    }
    git_error_clear();
    std::sort(remotes.begin(), remotes.end());
  }
  double worst_rebuild_share = 0, worst_first_page = 0;
  auto scenario = [&](const char* name, auto&& prepare, auto&& change) -> bool {
    std::vector<double> runs, pages;
    double peak = 0;
    for (int round = 0; round < 3; ++round) {
      if (!prepare(round)) return false;
      session->invalidate_graph();
      if (!session->build_graph()) return false;
      if (!change(round)) {
        std::fprintf(stderr, "%s: could not change the repository\n", name);
        return false;
      }
      session->invalidate_graph();
      reset_peak();
      start = Clock::now();
      stats = session->build_graph();
      if (!stats) return false;
      runs.push_back(seconds_since(start));
      start = Clock::now();
      if (!session->graph_page(0, 200)) return false;
      pages.push_back(seconds_since(start));
      peak = std::max(peak, peak_mib());
    }
    worst_peak = std::max(worst_peak, peak);
    const double worst = *std::max_element(runs.begin(), runs.end());
    const double page = *std::max_element(pages.begin(), pages.end());
    worst_rebuild_share = std::max(worst_rebuild_share, worst / cold);
    worst_first_page = std::max(worst_first_page, page);
    auto list = [](const std::vector<double>& v) {
      return "[" + std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]) +
             "]";
    };
    line(name, worst,
         core::text::cat(",\"rows\":", stats->row_count, ",\"runs\":", list(runs),
                         ",\"share_of_cold\":", std::to_string(worst / cold),
                         ",\"first_page_seconds\":", list(pages),
                         ",\"peak_rss_mib\":", std::to_string(peak)));
    return true;
  };
  auto nothing = [](int) { return true; };
  // A case this repository cannot give is said to be skipped, and the rest run.
  const std::string no_branch =
      "HEAD is not on a branch: the case commits onto the checked-out branch";
  const std::string no_remotes = "the repository has no remote-tracking branch to move";
  auto unless = [](bool can, const char* name, const std::string& why) {
    if (!can) skipped(name, why);
    return !can;
  };
  const bool ran =
      scenario("graph_rebuild_nothing_changed", nothing, nothing) &&
      (unless(!branch.empty(), "graph_rebuild_one_commit", no_branch) ||
       scenario("graph_rebuild_one_commit", nothing,
                [&](int round) {
                  auto tip = target_of(r, branch);
                  return tip && commit_on(r, branch, *tip, round, "one more");
                })) &&
      scenario("graph_rebuild_new_branch", nothing,
               [&](int round) {
                 auto tip = target_of(r, "HEAD");
                 git_reference* created = nullptr;
                 const std::string name = "refs/heads/bench-new-branch-" + std::to_string(round);
                 if (!tip || git_reference_create(&created, r, name.c_str(), &*tip, 1, nullptr) < 0)
                   return false;
                 git_reference_free(created);
                 return true;
               }) &&
      // A fetch: new commits on three remote-tracking branches, so lanes change below the top.
      (unless(!remotes.empty(), "graph_rebuild_fetch", no_remotes) ||
       scenario("graph_rebuild_fetch", nothing,
                [&](int round) {
                  for (int k = 0; k < 3; ++k) {
                    const std::string& ref =
                        remotes[std::size_t(1 + round * 3 + k) % remotes.size()];
                    auto tip = target_of(r, ref);
                    if (!tip || !commit_on(r, ref, *tip, 100 + round * 3 + k, "fetched"))
                      return false;
                  }
                  return true;
                })) &&
      // An amend: the tip commit is replaced by another on the same parent, and nothing else
      // shows the old one.
      (unless(!branch.empty(), "graph_rebuild_amend", no_branch) ||
       scenario(
           "graph_rebuild_amend",
           [&](int round) {
             auto tip = target_of(r, branch);
             return tip && commit_on(r, branch, *tip, 200 + round, "to amend");
           },
           [&](int round) {
             auto tip = target_of(r, branch);
             auto parent = tip ? first_parent(r, *tip) : std::nullopt;
             return parent && commit_on(r, branch, *parent, 200 + round, "amended");
           })) &&
      // A force-pushed branch: a remote-tracking branch's new commit is replaced by another.
      (unless(!remotes.empty(), "graph_rebuild_force_push", no_remotes) ||
       scenario(
           "graph_rebuild_force_push",
           [&](int round) {
             const std::string& ref = remotes[std::size_t(5 + round) % remotes.size()];
             auto tip = target_of(r, ref);
             return tip && commit_on(r, ref, *tip, 300 + round, "pushed");
           },
           [&](int round) {
             const std::string& ref = remotes[std::size_t(5 + round) % remotes.size()];
             auto tip = target_of(r, ref);
             auto parent = tip ? first_parent(r, *tip) : std::nullopt;
             return parent && commit_on(r, ref, *parent, 300 + round, "force-pushed");
           }));
  if (!ran) return 1;
  std::printf(
      "{\"name\":\"graph_rebuild_worst\",\"share_of_cold\":%.4f,\"first_page_seconds\":%.4f}\n",
      worst_rebuild_share, worst_first_page);
  if (rebuilds_only) return 0;

  // The pages of a session opened afresh: the first one is its first read of the packs.
  {
    auto fresh = RepoSession::open(repo);
    if (!fresh || !fresh->build_graph()) return 1;
    *session = std::move(*fresh);
    r = session->repo();
  }
  stats = session->build_graph();
  if (!stats) return 1;
  const std::uint32_t rows = stats->row_count;
  const std::pair<const char*, std::uint32_t> pages[] = {
      {"graph_page_first", 0}, {"graph_page_middle", rows / 2}, {"graph_page_last", rows - 200}};
  for (const auto& [name, offset] : pages) {
    reset_peak();
    const Faults faults_before = faults_now();
    start = Clock::now();
    auto page = session->graph_page(offset, 200);
    const double s = seconds_since(start);
    const std::string faults = faults_field(faults_before);
    if (!page) return 1;
    // What the page costs beyond its reading: the JSON text the window is sent.
    const auto json_start = Clock::now();
    const std::string json = core::json::to_json(*page);
    const double json_s = seconds_since(json_start);
    line(name, s,
         core::text::cat(",\"rows\":", page->rows.size(), ",\"incoming\":", page->incoming.size(),
                         ",\"json_seconds\":", std::to_string(json_s),
                         ",\"json_bytes\":", json.size()) +
             faults + peak_field());
  }

  const std::string query = "change 1999";
  for (const char* name : {"graph_search_first", "graph_search_again"}) {
    reset_peak();
    const double cpu_before = cpu_now();
    start = Clock::now();
    auto found = session->search_commits(query, 100);
    const double s = seconds_since(start);
    if (!found) return 1;
    line(name, s,
         core::text::cat(",\"found\":", found->size()) + cpu_field(cpu_now() - cpu_before) +
             peak_field());
  }
  {
    const Measured m =
        run_measured({"git", "-C", repo, "log", "--all", "-i", "--format=%H", "--grep=" + query});
    line("git_log_all_grep", m.seconds, measured_fields(m));
    count_git_peak(m, "git_log_all_grep");
  }

  // File history and blame of one file of HEAD's tree, beside git's own for the same file:
  // the history the page asks for (200 commits) and the whole of it. A file history compares
  // every commit HEAD reaches with its first parent, as `git log --full-history` walks; plain
  // `git log` leaves out the side lines that did not change the file.
  const auto chosen = announced_file(repo, r);
  if (!chosen) return 1;
  const std::string& file = *chosen;
  // With the commit-graph file written above, and again once it has git's changed-path
  // filters, which both walks read.
  for (const std::string suffix : {"", "_changed_paths"}) {
    if (!suffix.empty()) {
      const Measured written = run_measured(
          {"git", "-C", repo, "commit-graph", "write", "--reachable", "--changed-paths"});
      line("git_commit_graph_write_changed_paths", written.seconds);
    }
    for (const auto& [stem, limit] : {std::pair<const char*, std::size_t>{"file_history_200", 200},
                                      {"file_history_all", std::size_t(1) << 30}}) {
      const std::string name = stem + suffix;
      reset_peak();
      const double cpu_before = cpu_now();
      start = Clock::now();
      auto got = core::history::file_history(*session->read_location(), file, limit);
      const double s = seconds_since(start);
      if (!got) {
        std::fprintf(stderr, "%s\n", got.error().display().c_str());
        return 1;
      }
      line(name, s,
           core::text::cat(",\"commits\":", got->size()) + cpu_field(cpu_now() - cpu_before) +
               peak_field());
      std::vector<std::string> args = {"git", "-C", repo, "log", "--format=%H"};
      if (limit == 200) args.insert(args.end(), {"-n", "200"});
      args.insert(args.end(), {"--", file});
      const std::string git_name =
          std::string("git_log_") + (limit == 200 ? "n200" : "all") + "_path" + suffix;
      const Measured m = run_measured(args);
      line(git_name, m.seconds, measured_fields(m));
      count_git_peak(m, git_name);
      args.insert(args.begin() + 4, "--full-history");
      const Measured full = run_measured(args);
      const std::string full_name =
          std::string("git_log_full_history_") + (limit == 200 ? "n200" : "all") + "_path" + suffix;
      line(full_name, full.seconds, measured_fields(full));
      count_git_peak(full, full_name);
    }
  }
  // Blame of the one-line file above, and of a file of a few hundred lines changed over 150
  // commits (added to the copy's branch here, after every other measurement of its history).
  const std::string blamed = "bench/blame.txt";
  std::vector<std::pair<std::string, std::string>> blames = {{"", file}};
  if (branch.empty()) {
    skipped("blame_file_with_history", no_branch);
  } else if (!make_blame_history(r, branch, blamed, 150, 300)) {
    std::fprintf(stderr, "could not write the blamed file's history\n");
    return 1;
  } else {
    blames.emplace_back("_with_history", blamed);
  }
  // Each blame runs eleven times, ours and git's taking turns so that both meet the same load;
  // the medians are printed, with every run beside them.
  constexpr int kBlameRuns = 11;
  for (const auto& [name, path] : blames) {
    reset_peak();
    std::vector<double> ours, gits;
    std::vector<std::string> commits;
    std::size_t lines = 0;
    double cpu = 0;
    Measured m;
    for (int run = 0; run < kBlameRuns; ++run) {
      const double cpu_before = cpu_now();
      start = Clock::now();
      auto got = core::history::blame_file(*session->read_location(), path);
      ours.push_back(seconds_since(start));
      cpu = cpu_now() - cpu_before;
      if (!got) {
        std::fprintf(stderr, "%s\n", got.error().display().c_str());
        return 1;
      }
      lines = got->size();
      commits.clear();
      for (const auto& l : *got) commits.push_back(l.id);
      m = run_measured({"git", "-C", repo, "blame", "HEAD", "--", path});
      gits.push_back(m.seconds);
    }
    std::sort(commits.begin(), commits.end());
    commits.erase(std::unique(commits.begin(), commits.end()), commits.end());
    line("blame_file" + name, median(ours),
         core::text::cat(",\"lines\":", lines, ",\"commits\":", commits.size()) + cpu_field(cpu) +
             peak_field() + runs_field(ours));
    m.seconds = median(gits);
    line("git_blame" + name, m.seconds, measured_fields(m) + runs_field(gits));
    count_git_peak(m, "git_blame" + name);
  }

  // Like with like: this session's peak over everything above (build, rebuilds, pages,
  // searches, file histories, blames) against the peak of the largest git command that did
  // one of those jobs.
  std::printf(
      "{\"name\":\"peak_memory_whole_run\",\"peak_rss_mib\":%.1f,\"git_peak_rss_mib\":%.1f,"
      "\"git_command\":\"%s\",\"compares\":\"this session's peak over the whole run against the "
      "peak of the largest git command doing the same work\"}\n",
      std::max(worst_peak, peak_mib()), git_worst_peak, git_worst_command.c_str());
  return 0;
}

int run(const std::string& repo) {
  return run_area(repo, false);
}
int run_rebuilds(const std::string& repo) {
  return run_area(repo, true);
}

}  // namespace

Area graph_area() {
  return {"graph", run};
}
Area graph_rebuilds_area() {
  return {"graph-rebuilds", run_rebuilds};
}

int measure_main(const std::vector<std::string>& args) {
  return measure_program(args);
}

/// The pages and the first search alone, on a repository it leaves unchanged: each page once in a
/// session opened afresh (its first read of the packs), then every page again `rounds` times
/// (TESSORK_ROUNDS, default 20) with the median printed, so that a profiler sees the steady cost.
int run_graph_pages(const std::string& repo) {
  core::git2::init();
  // Without libgit2's object cache every repetition reads its commits again.
  if (std::getenv("TESSORK_NO_OBJECT_CACHE") != nullptr)
    git_libgit2_opts(GIT_OPT_ENABLE_CACHING, 0);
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
    const Faults faults_before = faults_now();
    const auto start = Clock::now();
    auto page = session->graph_page(offset, 200);
    const double s = seconds_since(start);
    const std::string faults = faults_field(faults_before);
    if (!page) return 1;
    line(std::string(name) + "_once", s,
         core::text::cat(",\"incoming\":", page->incoming.size()) + faults);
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
  reset_peak();
  const double cpu_before = cpu();
  const auto start = Clock::now();
  auto found = session->search_commits("change 1999", 100);
  if (!found) return 1;
  line("graph_search_first", seconds_since(start),
       core::text::cat(",\"found\":", found->size(),
                       ",\"cpu_seconds\":", std::to_string(cpu() - cpu_before)) +
           peak_field());
  return 0;
}

/// File history and blame alone, on a repository it only reads: each of this program's
/// readings with git's own for the same file beside it (TESSORK_FILE, else the file chosen from
/// the repository's latest commits).
/// TESSORK_READS names which readings run (any of history_200, history_all, blame; all by
/// default) and TESSORK_RUNS how many times each runs, ours and git's taking turns so that
/// both meet the same load; the figure printed is the median, with every run's beside it.
int run_history(const std::string& repo) {
  core::git2::init();
  git_repository* raw = nullptr;
  if (git_repository_open_ext(&raw, repo.c_str(), 0, nullptr) < 0) return 1;
  core::git2::Repository owned(raw);
  const core::history::RepoLocation at{
      git_repository_path(raw), git_repository_workdir(raw) != nullptr ? git_repository_workdir(raw)
                                                                       : git_repository_path(raw)};
  const auto chosen = announced_file(repo, raw);
  if (!chosen) return 1;
  const std::string& file = *chosen;
  const char* reads_env = std::getenv("TESSORK_READS");
  const std::string reads = reads_env != nullptr ? "," + std::string(reads_env) + "," : "";
  auto wanted = [&](const char* name) {
    return reads.empty() || reads.find("," + std::string(name) + ",") != std::string::npos;
  };
  const char* runs_env = std::getenv("TESSORK_RUNS");
  const int runs = std::max(1, runs_env != nullptr ? std::atoi(runs_env) : 1);
  for (const auto& [name, limit] : {std::pair<const char*, std::size_t>{"file_history_200", 200},
                                    {"file_history_all", std::size_t(1) << 30}}) {
    if (!wanted(limit == 200 ? "history_200" : "history_all")) continue;
    // Plain `git log -- PATH` leaves out the side lines whose merges kept the path as it was;
    // `--full-history` walks every commit, as this listing does (comparing each with its
    // first parent), and is printed beside it.
    std::vector<double> ours, gits, full_gits, streamed, first_rows;
    std::size_t commits = 0;
    double cpu = 0;
    Measured m, full;
    for (int run = 0; run < runs; ++run) {
      const double cpu_before = cpu_now();
      auto start = Clock::now();
      auto got = core::history::file_history(at, file, limit);
      ours.push_back(seconds_since(start));
      cpu = cpu_now() - cpu_before;
      if (!got) {
        std::fprintf(stderr, "%s\n", got.error().display().c_str());
        return 1;
      }
      commits = got->size();
      // The same listing as the page's call reads it: to its first rows, and to its end.
      core::history::HistorySink sink;
      double first = -1;
      start = Clock::now();
      sink.found = [&](std::span<const core::types::CommitInfo>) {
        if (first < 0) first = seconds_since(start);
        return true;
      };
      auto stream = core::history::file_history_streaming(at, file, limit, sink);
      if (!stream || !*stream) return 1;
      streamed.push_back(seconds_since(start));
      first_rows.push_back(first);
      std::vector<std::string> args = {"git", "-C", repo, "log", "--format=%H"};
      if (limit == 200) args.insert(args.end(), {"-n", "200"});
      args.insert(args.end(), {"--", file});
      m = run_measured(args);
      gits.push_back(m.seconds);
      args.insert(args.begin() + 4, "--full-history");
      full = run_measured(args);
      full_gits.push_back(full.seconds);
    }
    const std::string which = limit == 200 ? "n200" : "all";
    line(name, median(ours),
         core::text::cat(",\"commits\":", commits) + cpu_field(cpu) + peak_field() +
             runs_field(ours));
    line(std::string(name) + "_streamed", median(streamed),
         core::text::cat(",\"first_rows_seconds\":", std::to_string(median(first_rows))) +
             runs_field(streamed));
    m.seconds = median(gits);
    line("git_log_" + which + "_path", m.seconds, measured_fields(m) + runs_field(gits));
    full.seconds = median(full_gits);
    line("git_log_full_history_" + which + "_path", full.seconds,
         measured_fields(full) + runs_field(full_gits));
  }
  if (!wanted("blame")) return 0;
  // The whole answer, the blame read as it comes (to the file's lines, to its first blamed
  // lines, to its end) and git's, in turn.
  std::vector<double> ours, gits, text_at, first_at, streamed, git_streamed, git_first_at;
  std::size_t lines = 0;
  Measured m;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    auto got = core::history::blame_file(at, file);
    ours.push_back(seconds_since(start));
    if (!got) return 1;
    lines = got->size();
    m = run_measured({"git", "-C", repo, "blame", "HEAD", "--", file});
    gits.push_back(m.seconds);
    core::history::BlameSink sink;
    double text = -1, first = -1;
    start = Clock::now();
    sink.text = [&](const std::vector<std::string>&) { text = seconds_since(start); };
    sink.found = [&](auto, auto stretches) {
      if (first < 0 && !stretches.empty()) first = seconds_since(start);
      return true;
    };
    auto stream = core::history::blame_file_streaming(at, file, sink);
    if (!stream || !*stream) return 1;
    streamed.push_back(seconds_since(start));
    text_at.push_back(text);
    first_at.push_back(first);
    // git's own blame read as it goes, to its first line and to its end.
    double git_first = -1;
    start = Clock::now();
    auto incremental = core::git_runner::git_reading(
        repo, {"blame", "--incremental", "HEAD", "--", file},
        [&](std::string_view bytes) {
          if (git_first < 0 && !bytes.empty()) git_first = seconds_since(start);
          return true;
        },
        20);
    if (!incremental) return 1;
    git_streamed.push_back(seconds_since(start));
    git_first_at.push_back(git_first);
  }
  line("blame_file", median(ours), core::text::cat(",\"lines\":", lines) + runs_field(ours));
  line("blame_file_streaming", median(streamed),
       core::text::cat(",\"lines_seconds\":", std::to_string(median(text_at)),
                       ",\"first_blamed_seconds\":", std::to_string(median(first_at))) +
           runs_field(streamed));
  m.seconds = median(gits);
  line("git_blame", m.seconds, measured_fields(m) + runs_field(gits));
  line("git_blame_incremental", median(git_streamed),
       core::text::cat(",\"first_line_seconds\":", std::to_string(median(git_first_at))) +
           runs_field(git_streamed));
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
