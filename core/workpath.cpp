/*
 * Checks path text from a caller and joins it to a repository's working directory, refusing a path
 * that resolves outside it. The text check comes first and needs no disk; the join then refuses
 * .git components and compares the link-resolved path with the resolved root.
 */
#include "workpath.hpp"

namespace tessork::core::workpath {

namespace fs = std::filesystem;

namespace {

Error invalid(std::string_view path) {
  return Error::message("invalid repository path: " + std::string(path));
}

// Compares whole components, so /a/repo2 is not inside /a/repo although its text starts the same.
// The root itself counts as inside.
bool inside(const fs::path& root, const fs::path& p) {
  auto r = root.begin(), e = root.end();
  auto q = p.begin();
  for (; r != e; ++r, ++q) {
    if (r->empty()) continue;  // trailing separator of the root
    if (q == p.end() || *q != *r) return false;
  }
  return true;
}

}  // namespace

std::string with_slashes(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

// Splits on '/' and ignores empty and "." parts, so "a//b" and "./a" pass while "." names nothing
// and fails. A ".." part is refused even in "a/../b".
Result<void> check_relative(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::unexpected(invalid(path));
  bool any = false;
  std::size_t start = 0;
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
  for (const auto& part : rel)
    if (part == ".git")
      return std::unexpected(Error::message("path is inside the git directory: " + std::string(path)));
  fs::path joined = fs::path(*workdir) / rel;

  // Resolve links as far as the path exists; the part that does not exist yet cannot hold one.
  std::error_code ec;
  fs::path root = fs::canonical(*workdir, ec);
  if (ec) return std::unexpected(Error::message("failed to resolve " + *workdir + ": " + ec.message()));
  fs::path resolved = fs::weakly_canonical(joined, ec);
  if (ec || !inside(root, resolved))
    return std::unexpected(Error::message("path leaves the working tree: " + std::string(path)));
  // The unresolved path is returned: for a link it names the link, not its target.
  return joined;
}

}  // namespace tessork::core::workpath
