// Real repositories in temporary folders, made with the real git and an isolated configuration.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/session.hpp"

namespace tessork::test {

/// A temporary folder removed with its contents at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

/// Output of a command run by a fixture.
struct Run {
  int exit_code = 0;
  std::string out;
  std::string err;
};

/// Points HOME, GIT_CONFIG_GLOBAL and XDG_CONFIG_HOME at a private folder and sets
/// GIT_CONFIG_NOSYSTEM, so that neither git nor libgit2 reads the machine's configuration.
/// Called once per test process (from main, before threads exist).
void isolate_git_environment();

/// Runs git with the argument vector in `dir`; fails the test when git fails unless `may_fail`.
Run git(const std::filesystem::path& dir, const std::vector<std::string>& args,
        bool may_fail = false);

/// A repository in a temporary folder with a fixed identity and fixed commit dates.
class TempRepo {
 public:
  /// `git init -b main` (bare when asked).
  explicit TempRepo(bool bare = false);
  const std::filesystem::path& path() const { return dir_.path(); }
  std::string str() const { return dir_.str(); }

  Run git(const std::vector<std::string>& args, bool may_fail = false) const;
  /// Writes a file below the working tree, making folders as needed.
  void write(const std::string& rel, const std::string& content) const;
  std::string read(const std::string& rel) const;
  /// Writes the file, stages everything and commits; returns the new commit's id.
  std::string commit(const std::string& message, const std::string& file = "file.txt",
                     const std::string& content = "");
  std::string head() const;

 private:
  TempDir dir_;
  int counter_ = 0;
};

/// A repository with one commit on main and a bare remote "origin" it has pushed main to.
struct WithOrigin {
  /// What main's upstream is.
  enum class Upstream : bool { None, Origin };
  explicit WithOrigin(Upstream upstream = Upstream::Origin);
  TempRepo repo;
  TempRepo origin{true};
};

/// The id `what` names in the repository at `dir`; fails the test when it names nothing.
std::string rev(const std::filesystem::path& dir, const std::string& what = "HEAD");
std::string rev(const TempRepo& repo, const std::string& what = "HEAD");
/// The id `what` names in the repository, or "" when it names nothing.
std::string rev_or_empty(const TempRepo& repo, const std::string& what);

/// Opens the repository as a session, failing the test when it cannot.
core::session::RepoSession open(const TempRepo& repo);

/// The text without its trailing line ends (git's one-line outputs).
std::string trimmed(std::string s);

}  // namespace tessork::test
