/*
 * Strips, checks and resolves repository paths, and reads or replaces single files. A page-given
 * path passes through safe_join in a fixed order: check_relative judges the text alone,
 * resolve_links then finds where the joined path lands on disk, and inside compares that place
 * with the canonical root. The functions share no state, so a result holds only for the disk as it
 * was during the call.
 */
#include "core/page_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/git2.hpp"
#include "core/text.hpp"
#include "util/file.hpp"

namespace tessork::core::page_paths {

namespace fs = std::filesystem;

namespace {

Error invalid(std::string_view path) {
  return Error::message("invalid repository path: " + text::excerpt(path));
}

// Compares whole components, not characters: with root /w/ab, the path /w/abc is outside, while
// /w/ab itself counts as inside.
bool inside(const fs::path& root, const fs::path& p) {
  auto r = root.begin(), e = root.end();
  auto q = p.begin();
  for (; r != e; ++r, ++q) {
    if (r->empty()) continue;  // trailing separator of the root
    if (q == p.end() || *q != *r) return false;
  }
  return true;
}

/// Where `p` leads once every symbolic link in it is followed, as far as the links can be
/// followed. weakly_canonical stops at the first component that does not exist, and a link
/// whose target is missing counts as missing: its target is where a write through it lands,
/// so it is followed here by hand. Empty when the links loop.
std::optional<fs::path> resolve_links(fs::path p) {
  std::error_code ec;
  // Each round follows one dangling link; the limit ends cycles such as a -> b -> a, which would
  // otherwise never settle.
  for (int hops = 0; hops < 40; ++hops) {
    // The first prefix that does not exist; a dangling link is one.
    fs::path prefix;
    fs::path rest;
    bool missing = false;
    for (const auto& part : p) {
      if (missing) {
        rest /= part;
        continue;
      }
      prefix /= part;
      if (!fs::exists(prefix, ec)) missing = true;
    }
    if (!missing || !fs::is_symlink(prefix, ec)) {
      fs::path resolved = fs::weakly_canonical(p, ec);
      if (ec) return std::nullopt;
      return resolved;
    }
    // Say /w/a links to the missing /tmp/x and p is /w/a/b: prefix is /w/a and rest is b, so p
    // becomes /tmp/x/b. The next round finds no link at /tmp/x and returns that path, which inside
    // refuses for root /w.
    fs::path target = fs::read_symlink(prefix, ec);
    if (ec) return std::nullopt;
    // A relative link target counts from the folder that holds the link, not from the process's
    // current directory.
    if (target.is_relative()) target = prefix.parent_path() / target;
    // Joining an empty rest would add a trailing separator to the target.
    p = rest.empty() ? target : target / rest;
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> workdir_of(git_repository* repo) {
  const char* wd = git_repository_workdir(repo);
  if (wd == nullptr) return std::unexpected(Error::no_workdir());
  return display_path(wd);
}

std::string run_dir_of(git_repository* repo) {
  const char* wd = git_repository_workdir(repo);
  return display_path(wd != nullptr ? wd : git_repository_path(repo));
}

bool is_repository_folder(const fs::path& folder) {
  git2::init();
  const bool found =
      git_repository_open_ext(nullptr, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) == 0;
  // A failed probe is an ordinary answer here, so its message must not linger as libgit2's last
  // error.
  if (!found) git_error_clear();
  return found;
}

std::string display_path(std::string_view path) {
  std::size_t end = path.size();
  while (end > 1 && (path[end - 1] == '/' || path[end - 1] == '\\')) --end;
  return std::string(path.substr(0, end));
}

std::string with_slashes(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

Result<void> check_relative(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::unexpected(invalid(path));
  // Stays false for "." or "./", which name the root itself rather than something in it.
  bool any = false;
  std::size_t start = 0;
  // The bound includes size() because "a/" leaves start at 2, its length; the last part is then
  // empty and the loop ends at the break.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash == path.npos ? path.npos : slash - start);
    if (part == "..") return std::unexpected(invalid(path));
    if (!part.empty() && part != ".") any = true;
    if (slash == path.npos) break;
    start = slash + 1;
  }
  if (!any) return std::unexpected(invalid(path));
  return {};
}

Result<fs::path> safe_join(const std::optional<std::string>& workdir, std::string_view path) {
  if (auto ok = check_relative(path); !ok) return std::unexpected(ok.error());
  if (!workdir) return std::unexpected(Error::no_workdir());
  fs::path rel(path);
  auto in_git_dir = [&] {
    return std::unexpected(
        Error::message("path is inside the git directory: " + text::excerpt(path)));
  };
  for (const auto& part : rel)
    if (part == ".git") return in_git_dir();
  fs::path joined = fs::path(*workdir) / rel;

  std::error_code ec;
  // The root is resolved too, since a working directory reached through a link would otherwise
  // never match the resolved path.
  fs::path root = fs::canonical(*workdir, ec);
  if (ec)
    return std::unexpected(Error::message("failed to resolve " + *workdir + ": " + ec.message()));
  std::optional<fs::path> resolved = resolve_links(joined);
  if (!resolved || !inside(root, *resolved))
    return std::unexpected(Error::message("path leaves the working tree: " + text::excerpt(path)));
  // A link inside the tree may still lead into the git directory.
  for (const auto& part : resolved->lexically_relative(root))
    if (part == ".git") return in_git_dir();
  return joined;
}

std::optional<std::string> read_regular_file(const fs::path& p) {
  auto out = util::read_file(p.c_str(), {.regular_only = true});
  if (!out) return std::nullopt;
  return std::move(*out);
}

Result<void> write_fresh_file(const std::filesystem::path& path, std::string_view content,
                              std::string_view what) {
  auto failed = [&](int err) {
    return std::unexpected(
        Error::message(text::cat("failed to write ", what, ": ", os_error_text(err))));
  };
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failed(errno);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failed(errno);
  std::string_view rest = content;
  int err = 0;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in for it.
      err = n < 0 ? errno : EIO;
      break;
    }
    // A write may be short: if 4 of 10 bytes went out, the next round sends the remaining 6.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Closing can report a late write error, but an earlier one is kept as the cause.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(path.c_str());
    return failed(err);
  }
  return {};
}

}  // namespace tessork::core::page_paths
