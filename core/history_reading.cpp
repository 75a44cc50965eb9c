#include "core/history_reading.hpp"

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
  if (path.find('\0') != std::string::npos)
    return std::unexpected(Error::message("invalid path " + text::excerpt(path)));
  if (auto ok = page_paths::check_relative(path); !ok) return std::unexpected(ok.error());
  return path;
}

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

std::uint32_t canonical_mode(std::uint32_t mode) {
  switch (mode & 0170000) {
    case 0100000:
      return (mode & 0100) != 0 ? 0100755 : 0100644;
    case 0120000:
      return 0120000;
    case 0040000:
      return 0040000;
    default:
      return 0160000;
  }
}

bool read_object(const object_packs::Packs& packs, const std::string& objects, TreeReader& r,
                 const git_oid& id, git_object_t type) {
  if (packs.read(id, type, r.buf, r.scratch)) return true;
  if (r.odb == nullptr && git_odb_open(&r.odb, objects.c_str()) < 0) {
    git_error_clear();
    return false;
  }
  git_odb_object* raw = nullptr;
  if (git_odb_read(&raw, r.odb, &id) < 0) {
    git_error_clear();
    return false;
  }
  const bool ok = git_odb_object_type(raw) == type;
  if (ok)
    r.buf.assign(static_cast<const char*>(git_odb_object_data(raw)), git_odb_object_size(raw));
  git_odb_object_free(raw);
  return ok;
}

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
