/*
 * Shared groundwork for the history and blame readers: it checks paths, runs git and reads raw
 * objects. Callers first turn a user's path into a tree path, then pass it to git through a common
 * argument list, taking the output either whole or piece by piece. Objects are looked for in the
 * mapped packs first and through a libgit2 object database only on a miss, with the buffers and
 * that database kept in the caller's reader between calls. Failures come back as errors, false or
 * absent values, so a caller can fall back to a slower reading.
 */
#include "core/history_reading.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "core/commits.hpp"
#include "core/page_paths.hpp"
#include "core/text.hpp"

namespace tessork::core::history::detail {

Result<git2::Repository> open_at(const RepoLocation& at) {
  git_repository* raw = nullptr;
  if (int rc =
          git_repository_open_ext(&raw, at.git_dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
      rc < 0)
    return git2::fail(rc);
  return git2::Repository(raw);
}

Result<std::string> tree_path(std::string_view path_in) {
  std::string path = page_paths::with_slashes(path_in);
  // libgit2 takes the path as a C string, which would end at an embedded NUL and name another
  // file.
  if (path.find('\0') != std::string::npos)
    return std::unexpected(Error::message("invalid path " + text::excerpt(path)));
  if (auto ok = page_paths::check_relative(path); !ok) return std::unexpected(ok.error());
  return path;
}

// These options must precede the subcommand. Literal pathspecs keep a name such as "a*.txt" from
// matching other files, and ignoring replace refs makes git walk the commits as they are stored.
std::vector<std::string> reader_args(std::initializer_list<std::string> rest) {
  std::vector<std::string> args = {
      "--literal-pathspecs",    "--no-replace-objects", "-c", "log.follow=false", "-c",
      "log.showSignature=false"};
  args.insert(args.end(), rest);
  return args;
}

Result<std::string> run_git(const RepoLocation& at, const std::vector<std::string>& args) {
  auto done = git_runner::git_finished(at.run_dir, args);
  if (!done) return std::unexpected(done.error());
  if (!done->success()) {
    auto failed = git_runner::collect_output(*done);
    return std::unexpected(failed ? Error::message(*failed) : failed.error());
  }
  return std::move(done->out);
}

Result<bool> run_git_reading(const RepoLocation& at, const std::vector<std::string>& args,
                             const git_runner::OutputReader& reader) {
  // Tells a reader that wanted no more (answer false) from a git that failed (an error).
  bool stopped = false;
  auto done = git_runner::git_reading(
      at.run_dir, args,
      [&](std::string_view bytes) {
        if (reader(bytes)) return true;
        stopped = true;
        return false;
      },
      20);
  if (!done) return std::unexpected(done.error());
  return !stopped;
}

bool read_object(const object_packs::Packs& packs, const std::string& objects, TreeReader& r,
                 const git_oid& id, git_object_t type) {
  bool whole = false;
  return read_object_prefix(packs, objects, r, id, type, SIZE_MAX, whole);
}

bool read_object_prefix(const object_packs::Packs& packs, const std::string& objects, TreeReader& r,
                        const git_oid& id, git_object_t type, std::size_t want, bool& whole) {
  if (packs.read_prefix(id, type, want, r.buf, whole, r.scratch)) return true;
  // The fallback below reads entire objects, whatever `want` asked for.
  whole = true;
  if (r.odb == nullptr && git_odb_open(&r.odb, objects.c_str()) < 0) {
    git_error_clear();
    return false;
  }
  git_odb_object* raw = nullptr;
  if (git_odb_read(&raw, r.odb, &id) < 0) {
    git_error_clear();
    return false;
  }
  // An object of another type counts as not read, and `r.buf` is not filled from it.
  const bool ok = git_odb_object_type(raw) == type;
  if (ok)
    r.buf.assign(static_cast<const char*>(git_odb_object_data(raw)), git_odb_object_size(raw));
  git_odb_object_free(raw);
  return ok;
}

// Lists depth first: if A borrows from B and C, and B from D, the answer is A, B, D, C. Absent
// means the list might differ from git's, and CommitDetails::open then declines.
std::optional<std::vector<std::string>> object_dirs(const std::string& objects) {
  namespace fs = std::filesystem;
  std::vector<std::string> dirs{objects};
  std::vector<fs::path> seen;
  // Records the folder as well as testing it. Comparing resolved paths makes a symlinked duplicate
  // count once and ends borrowing cycles.
  auto same_as_seen = [&](const fs::path& dir) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(dir, ec);
    if (ec) real = dir.lexically_normal();
    if (std::find(seen.begin(), seen.end(), real) != seen.end()) return true;
    seen.push_back(std::move(real));
    return false;
  };
  same_as_seen(objects);
  // git follows borrowed folders five deep and names each one, depth first, before those it
  // borrows from in turn.
  constexpr int kDeepest = 5;
  bool readable = true;
  auto borrowed = [&](auto&& self, const fs::path& dir, int depth) -> void {
    std::ifstream in(dir / "info" / "alternates");
    if (!in) {
      std::error_code ec;
      // No alternates file simply means nothing is borrowed; one that exists but cannot be opened
      // makes the list unknown.
      if (fs::exists(dir / "info" / "alternates", ec) || ec) readable = false;
      return;
    }
    // Tested after the file opens, so a folder at depth 6 is still listed if it borrows nothing.
    if (depth > kDeepest) {
      readable = false;
      return;
    }
    std::string line;
    while (readable && std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      // A quoted name carries escapes git reads its own way; spaces or a carriage return at
      // either end may be read differently too.
      if (line[0] == '"' || std::isspace(static_cast<unsigned char>(line.front())) != 0 ||
          std::isspace(static_cast<unsigned char>(line.back())) != 0) {
        readable = false;
        return;
      }
      fs::path next = fs::path(line).is_absolute() ? fs::path(line) : dir / line;
      // Drops trailing slashes, "/a/b/" becoming "/a/b", and stops at the root.
      while (!next.has_filename() && next.has_parent_path() && next != next.root_path())
        next = next.parent_path();
      std::error_code ec;
      // git leaves out a folder that is not there, and one it already looks through.
      if (!fs::is_directory(next, ec) || same_as_seen(next)) continue;
      dirs.push_back(next.lexically_normal().string());
      self(self, next, depth + 1);
    }
    if (in.bad()) readable = false;
  };
  borrowed(borrowed, objects, 0);
  if (!readable) return std::nullopt;
  return dirs;
}

// "src/a.cpp" gives "src" and "a.cpp"; an empty path, "/a", "a//b" and "a/" are absent because
// each has an empty part.
std::optional<std::vector<std::string>> path_parts(std::string_view path) {
  std::vector<std::string> parts;
  while (true) {
    const std::size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    parts.emplace_back(name);
    if (slash == std::string_view::npos) return parts;
    path.remove_prefix(slash + 1);
  }
}

Result<types::CommitInfo> info_of(git_repository* repo, const git_oid& id) {
  git_commit* c = nullptr;
  if (int r = git_commit_lookup(&c, repo, &id); r < 0) return git2::fail(r);
  git2::Commit commit(c);
  return commits::commit_info(c);
}

}  // namespace tessork::core::history::detail
