/*
 * Creates throwaway directories and repositories for the tests and drives the git program in them.
 * TempRepo's helpers go through the free git() function, except that commit builds its own command
 * to set the dates. A failing git command is recorded as a test failure and the caller carries on
 * with the result, whereas a failed TempDir or open throws. isolate_git_environment changes the
 * environment of the whole process, so it has to run before the git calls that depend on it.
 */
#include "fixture.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/process.hpp"

namespace tessork::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "tessork-test-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
  // buffer.
  char* made = mkdtemp(tmpl.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  // Resolves symbolic links, so that this path compares equal to the ones that git and other
  // programs report.
  path_ = fs::canonical(made);
}

TempDir::~TempDir() {
  // With an error code, a failed removal is ignored instead of throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void isolate_git_environment() {
  // Doubles as the "already done" mark for later calls. It is constructed before the exit handler
  // is registered, so it is destroyed after that handler has used it.
  static fs::path home;
  if (!home.empty()) return;
  std::string tmpl = (fs::temp_directory_path() / "tessork-home-XXXXXX").string();
  home = mkdtemp(tmpl.data());
  // Every test runs as its own process: without this each run leaves hundreds of homes in /tmp.
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(home, ec);
  });
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("GIT_CONFIG_GLOBAL", (home / ".gitconfig").c_str(), 1);
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  // These variables override the repository chosen with -C and the identity in the configuration,
  // so values inherited from the caller's shell would leak into the tests.
  for (const char* v : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
                        "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME",
                        "GIT_COMMITTER_EMAIL", "GIT_AUTHOR_DATE", "GIT_COMMITTER_DATE"})
    unsetenv(v);
  std::ofstream cfg(home / ".gitconfig");
  cfg << "[user]\n\tname = Test User\n\temail = test@example.com\n"
      << "[init]\n\tdefaultBranch = main\n"
      << "[advice]\n\tdetachedHead = false\n"
      << "[commit]\n\tgpgsign = false\n";
}

// With may_fail a non-zero exit is left to the caller to judge. Failing to run git at all is
// recorded either way and gives exit code -1, which no real exit can produce.
Run git(const fs::path& dir, const std::vector<std::string>& args, bool may_fail) {
  core::process::Command cmd{.program = "git"};
  cmd.arg("-C").arg(dir.string());
  for (const auto& a : args) cmd.arg(a);
  auto outcome = core::process::run(cmd, std::nullopt);
  Run r;
  if (!outcome.finished) {
    ADD_FAILURE() << "could not run git";
    r.exit_code = -1;
    return r;
  }
  const int st = outcome.finished->wait_status;
  // Death by a signal follows the shell's convention: signal 9 becomes 137.
  r.exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = outcome.finished->out;
  r.err = outcome.finished->err;
  if (!may_fail && r.exit_code != 0) {
    std::string joined;
    for (const auto& a : args) joined += " " + a;
    ADD_FAILURE() << "git" << joined << " failed (" << r.exit_code << "): " << r.err;
  }
  return r;
}

TempRepo::TempRepo(bool bare) {
  std::vector<std::string> args = {"init", "-q", "-b", "main"};
  if (bare) args.push_back("--bare");
  // Qualified, because the member function git hides the free one inside the class.
  test::git(path(), args);
}

Run TempRepo::git(const std::vector<std::string>& args, bool may_fail) const {
  return test::git(path(), args, may_fail);
}

void TempRepo::write(const std::string& rel, const std::string& content) const {
  fs::path p = path() / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

std::string TempRepo::read(const std::string& rel) const {
  std::ifstream in(path() / rel, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string TempRepo::commit(const std::string& message, const std::string& file,
                             const std::string& content) {
  // Moves the date on by 60 seconds per commit: a counter of 2 gives 1700000120. Equal dates would
  // leave the order of commits in a log less certain.
  ++counter_;
  write(file, content.empty() ? message + "\n" : content);
  git({"add", "-A"});
  // Fixed, increasing dates keep ids and orders the same on every run.
  const std::string date = std::to_string(1700000000 + counter_ * 60) + " +0000";
  core::process::Command cmd{.program = "git"};
  // Allowing an empty commit lets a test commit the same content twice.
  cmd.arg("-C").arg(str()).arg("commit").arg("-q").arg("--allow-empty").arg("-m").arg(message);
  cmd.set_env("GIT_AUTHOR_DATE", date).set_env("GIT_COMMITTER_DATE", date);
  auto outcome = core::process::run(cmd, std::nullopt);
  // A failure is recorded but doesn't stop the function, so the id returned is then that of the
  // earlier HEAD.
  EXPECT_TRUE(outcome.finished && outcome.finished->success())
      << (outcome.finished ? outcome.finished->err : "");
  return head();
}

std::string TempRepo::head() const {
  std::string out = git({"rev-parse", "HEAD"}).out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

WithOrigin::WithOrigin(Upstream upstream) {
  // The commit has to come first, since main can't be pushed before it exists. Both branches push
  // it, but -u also makes origin's main the upstream.
  repo.commit("first");
  repo.git({"remote", "add", "origin", origin.str()});
  if (upstream == Upstream::Origin)
    repo.git({"push", "-q", "-u", "origin", "main"});
  else
    repo.git({"push", "-q", "origin", "main"});
}

std::string rev(const std::filesystem::path& dir, const std::string& what) {
  return trimmed(test::git(dir, {"rev-parse", what}).out);
}

std::string rev(const TempRepo& repo, const std::string& what) {
  return rev(repo.path(), what);
}

// With --verify -q an unknown name prints nothing and fails quietly, which gives an empty string
// here, while rev records a test failure.
std::string rev_or_empty(const TempRepo& repo, const std::string& what) {
  return trimmed(repo.git({"rev-parse", "--verify", "-q", what}, true).out);
}

core::session::RepoSession open(const TempRepo& repo) {
  auto s = core::session::RepoSession::open(repo.str());
  // Thrown, so the test stops here and reports why.
  if (!s) throw std::runtime_error("cannot open " + repo.str() + ": " + s.error().display());
  return std::move(*s);
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace tessork::test
