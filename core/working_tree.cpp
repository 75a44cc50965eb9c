#include "core/working_tree.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "core/index_lock.hpp"
#include "core/page_paths.hpp"
#include "core/text.hpp"
#include "util/file.hpp"
#include "util/lines.hpp"

namespace tessork::core::working_tree {

namespace fs = std::filesystem;
using types::FileStatus;
using types::StatusEntry;

namespace {

std::optional<std::string> workdir_of(git_repository* repo) {
  const char* wd = git_repository_workdir(repo);
  if (wd == nullptr) return std::nullopt;
  return std::string(wd);
}

Result<std::string> require_workdir(git_repository* repo) {
  if (auto wd = workdir_of(repo)) return *wd;
  return std::unexpected(Error::no_workdir());
}

/// The on-disk place of a page-given path whose last component is acted on itself, never
/// followed: a symbolic link there may point anywhere, but every folder above it must stay
/// inside the working tree.
Result<fs::path> place_of(const std::string& workdir, std::string_view path) {
  if (auto ok = page_paths::check_relative(path); !ok) return std::unexpected(ok.error());
  std::string_view rel = path;
  while (rel.size() > 1 && rel.back() == '/') rel.remove_suffix(1);
  const std::size_t slash = rel.rfind('/');
  const std::string_view leaf = slash == rel.npos ? rel : rel.substr(slash + 1);
  if (leaf == ".git")
    return std::unexpected(
        Error::message("path is inside the git directory: " + text::excerpt(path)));
  if (slash == rel.npos) return fs::path(workdir) / std::string(leaf);
  auto parent = page_paths::safe_join(workdir, rel.substr(0, slash));
  if (!parent) return std::unexpected(parent.error());
  return *parent / std::string(leaf);
}

/// Something is there, the link itself counting for a symbolic link (a dangling one included).
bool present(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

/// Index paths never end in a slash, whatever the page sends.
std::string index_path(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

/// Stages what is at `path` in the working tree, or its deletion when nothing is there.
Result<void> stage_one(git_index* index, const fs::path& place, const std::string& path) {
  // libgit2 would read a FIFO or a device to its end, which may be never.
  std::error_code ec;
  switch (fs::symlink_status(place, ec).type()) {
    case fs::file_type::fifo:
    case fs::file_type::block:
    case fs::file_type::character:
    case fs::file_type::socket:
      return std::unexpected(Error::message("not a regular file: " + text::excerpt(path)));
    default:
      break;
  }
  if (present(place)) return git2::check(git_index_add_bypath(index, path.c_str()));
  return git2::check(git_index_remove_bypath(index, path.c_str()));
}

Result<git2::Commit> head_commit(git_reference* head) {
  git_object* obj = nullptr;
  if (int rc = git_reference_peel(&obj, head, GIT_OBJECT_COMMIT); rc < 0) return git2::fail(rc);
  return git2::Commit(reinterpret_cast<git_commit*>(obj));
}

Result<git2::Tree> head_tree(git_reference* head) {
  auto commit = head_commit(head);
  if (!commit) return std::unexpected(commit.error());
  git_tree* tree = nullptr;
  if (int rc = git_commit_tree(&tree, commit->get()); rc < 0) return git2::fail(rc);
  return git2::Tree(tree);
}

/// One index entry for a blob or a commit of a tree, without stat data: status hashes the
/// file again to tell whether it changed.
Result<void> add_tree_entry(git_index* index, const std::string& path, git_filemode_t mode,
                            const git_oid& id) {
  git_index_entry entry{};
  entry.path = path.c_str();
  entry.mode = mode;
  entry.id = id;
  return git2::check(git_index_add(index, &entry));
}

struct TreeCopy {
  git_index* index;
  std::string prefix;
  int rc = 0;
};

int copy_blob(const char* root, const git_tree_entry* entry, void* payload) {
  auto* copy = static_cast<TreeCopy*>(payload);
  if (git_tree_entry_type(entry) == GIT_OBJECT_TREE) return 0;
  const std::string path = copy->prefix + root + git_tree_entry_name(entry);
  git_index_entry e{};
  e.path = path.c_str();
  e.mode = git_tree_entry_filemode(entry);
  e.id = *git_tree_entry_id(entry);
  copy->rc = git_index_add(copy->index, &e);
  return copy->rc < 0 ? -1 : 0;
}

Result<void> checkout_index(git_repository* repo, git_index* index, const std::string* path) {
  git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
  // A path is a file name, not a pattern: "[ab].txt" must never reach "a.txt".
  opts.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
  char* paths[1] = {nullptr};
  if (path != nullptr) {
    paths[0] = const_cast<char*>(path->c_str());
    opts.paths.strings = paths;
    opts.paths.count = 1;
  }
  return git2::check(git_checkout_index(repo, index, &opts));
}

Result<void> delete_file(const fs::path& place, std::string_view shown) {
  std::error_code ec;
  fs::remove(place, ec);
  if (ec)
    return std::unexpected(Error::message(
        text::cat("failed to delete ", text::excerpt(shown), ": ", os_error_text(ec.value()))));
  return {};
}

Result<void> unstage_locked(git_repository* repo, git_index* index, const std::string& p) {
  git_reference* raw_head = nullptr;
  const int head_rc = git_repository_head(&raw_head, repo);
  git2::Reference head(raw_head);
  std::optional<git2::Tree> tree;
  if (head_rc == 0) {
    auto t = head_tree(head.get());
    if (!t) return std::unexpected(t.error());
    tree = std::move(*t);
  }

  // The entry is rebuilt from HEAD by hand rather than by a path-limited reset, which would
  // read the path as a pattern.
  if (int rc = git_index_remove_bypath(index, p.c_str()); rc < 0) return git2::fail(rc);
  if (tree) {
    git_tree_entry* raw_entry = nullptr;
    const int rc = git_tree_entry_bypath(&raw_entry, tree->get(), p.c_str());
    if (rc < 0 && rc != GIT_ENOTFOUND) return git2::fail(rc);
    if (rc == 0) {
      git2::TreeEntry entry(raw_entry);
      if (git_tree_entry_type(entry.get()) == GIT_OBJECT_TREE) {
        git_tree* sub = nullptr;
        if (int r = git_tree_lookup(&sub, repo, git_tree_entry_id(entry.get())); r < 0)
          return git2::fail(r);
        git2::Tree subtree(sub);
        TreeCopy copy{index, p + "/"};
        if (int r = git_tree_walk(subtree.get(), GIT_TREEWALK_PRE, copy_blob, &copy); r < 0)
          return git2::fail(copy.rc < 0 ? copy.rc : r);
      } else if (auto ok = add_tree_entry(index, p, git_tree_entry_filemode(entry.get()),
                                          *git_tree_entry_id(entry.get()));
                 !ok) {
        return ok;
      }
    }
  }
  return {};
}

Result<void> unstage_all_locked(git_repository* repo, git_index* index) {
  git_reference* raw_head = nullptr;
  const int head_rc = git_repository_head(&raw_head, repo);
  git2::Reference head(raw_head);
  if (head_rc < 0) return git2::check(git_index_clear(index));
  auto tree = head_tree(head.get());
  if (!tree) return std::unexpected(tree.error());
  // Reading HEAD's tree into the index, not a reset: a reset would also end a merge in
  // progress, and the next commit would lose its second parent.
  return git2::check(git_index_read_tree(index, tree->get()));
}

}  // namespace

Result<void> stage_file(git_repository* repo, std::string_view path) {
  auto wd = require_workdir(repo);
  if (!wd) return std::unexpected(wd.error());
  auto place = place_of(*wd, path);
  if (!place) return std::unexpected(place.error());
  return index_lock::with_index(
      repo, [&](git_index* index) { return stage_one(index, *place, index_path(path)); });
}

Result<void> stage_all(git_repository* repo) {
  auto wd = require_workdir(repo);
  if (!wd) return std::unexpected(wd.error());
  // The status is read under the lock, from the index that is then changed.
  return index_lock::with_index(repo, [&](git_index* index) -> Result<void> {
    auto entries = status(repo);
    if (!entries) return std::unexpected(entries.error());
    for (const auto& e : *entries) {
      if (!e.unstaged && !e.is_conflicted) continue;
      const fs::path place = fs::path(*wd) / e.path;
      if (auto ok = stage_one(index, place, index_path(e.path)); !ok) return ok;
    }
    return {};
  });
}

Result<void> stage_files(git_repository* repo, const std::vector<std::string>& paths) {
  auto wd = require_workdir(repo);
  if (!wd) return std::unexpected(wd.error());
  std::vector<fs::path> places;
  places.reserve(paths.size());
  for (const std::string& path : paths) {
    auto place = place_of(*wd, path);
    if (!place) return std::unexpected(place.error());
    places.push_back(std::move(*place));
  }
  if (paths.empty()) return {};
  return index_lock::with_index(repo, [&](git_index* index) -> Result<void> {
    for (std::size_t i = 0; i < paths.size(); ++i)
      if (auto ok = stage_one(index, places[i], index_path(paths[i])); !ok) return ok;
    return {};
  });
}

Result<void> unstage_files(git_repository* repo, const std::vector<std::string>& paths) {
  for (const std::string& path : paths)
    if (auto ok = page_paths::check_relative(path); !ok) return std::unexpected(ok.error());
  if (paths.empty()) return {};
  return index_lock::with_index(repo, [&](git_index* index) -> Result<void> {
    for (const std::string& path : paths)
      if (auto ok = unstage_locked(repo, index, index_path(path)); !ok) return ok;
    return {};
  });
}

Result<void> unstage_file(git_repository* repo, std::string_view path) {
  if (auto ok = page_paths::check_relative(path); !ok) return std::unexpected(ok.error());
  const std::string p = index_path(path);
  return index_lock::with_index(repo,
                                [&](git_index* index) { return unstage_locked(repo, index, p); });
}

Result<void> unstage_all(git_repository* repo) {
  return index_lock::with_index(repo,
                                [&](git_index* index) { return unstage_all_locked(repo, index); });
}

Result<void> discard_file(git_repository* repo, std::string_view path) {
  auto wd = require_workdir(repo);
  if (!wd) return std::unexpected(wd.error());
  auto place = place_of(*wd, path);
  if (!place) return std::unexpected(place.error());
  auto held = index_lock::Held::take(repo);
  if (!held) return std::unexpected(held.error());
  const std::string p(path);
  unsigned flags = 0;
  if (int rc = git_status_file(&flags, repo, p.c_str()); rc < 0) return git2::fail(rc);

  if (flags & GIT_STATUS_WT_NEW) {
    std::error_code ec;
    const auto st = fs::status(*place, ec);
    if (st.type() == fs::file_type::regular) return delete_file(*place, path);
    // The status lists an untracked folder only when it is a repository of its own (git's
    // "tools/myrepo/"): its commits are on no branch here and its files in no index, so
    // deleting it could lose work that exists nowhere else. git's clean leaves it too.
    if (st.type() == fs::file_type::directory && fs::exists(*place / ".git", ec))
      return std::unexpected(Error::message(
          text::cat("cannot discard ", text::excerpt(path),
                    ": it is a repository with its own history; nothing was deleted (remove it "
                    "yourself if you mean to)")));
    if (st.type() == fs::file_type::directory)
      return std::unexpected(
          Error::message(text::cat("cannot discard ", text::excerpt(path), ": a folder")));
    // A dangling link, a pipe, a socket: nothing here is deleted, and saying so beats
    // reporting a discard that did not happen.
    return std::unexpected(Error::message(
        text::cat("cannot discard ", text::excerpt(path), ": not a regular file or folder")));
  }
  if (auto ok = checkout_index(repo, held->index(), &p); !ok) return ok;
  return held->commit();
}

Result<void> discard_all(git_repository* repo) {
  auto wd = require_workdir(repo);
  if (!wd) return std::unexpected(wd.error());
  auto held = index_lock::Held::take(repo);
  if (!held) return std::unexpected(held.error());
  auto entries = status(repo);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& e : *entries) {
    if (e.unstaged != FileStatus::Added || e.staged) continue;
    const fs::path place = fs::path(*wd) / e.path;
    std::error_code ec;
    if (fs::status(place, ec).type() != fs::file_type::regular) continue;
    if (auto ok = delete_file(place, e.path); !ok) return ok;
  }
  if (auto ok = checkout_index(repo, held->index(), nullptr); !ok) return ok;
  return held->commit();
}

Result<void> add_to_gitignore(git_repository* repo, std::string_view pattern) {
  auto wd = require_workdir(repo);
  if (!wd) return std::unexpected(wd.error());
  const std::string_view wanted = text::trim(pattern);
  if (wanted.empty()) return {};
  // One pattern is one line: a line break inside would append rules nobody asked for.
  if (wanted.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    return std::unexpected(
        Error::message("an ignore pattern cannot hold a line break or a NUL byte"));
  // A ".gitignore" that links out of the tree is refused: the pattern would be appended to
  // some other file of the user's.
  auto file = page_paths::safe_join(*wd, ".gitignore");
  if (!file) return std::unexpected(file.error());

  std::string content;
  std::error_code ec;
  // Writing to a FIFO or a device would wait for a reader that never comes.
  switch (fs::status(*file, ec).type()) {
    case fs::file_type::fifo:
    case fs::file_type::block:
    case fs::file_type::character:
    case fs::file_type::socket:
      return std::unexpected(Error::message("failed to write .gitignore: not a regular file"));
    default:
      break;
  }
  if (fs::is_regular_file(*file, ec)) {
    auto read = util::read_file(file->c_str());
    if (!read)
      return std::unexpected(
          Error::message("failed to read .gitignore: " + os_error_text(read.error().errnum)));
    content = std::move(*read);
    if (!text::is_valid_utf8(content))
      return std::unexpected(
          Error::message("failed to read .gitignore: stream did not contain valid UTF-8"));
  }

  for (std::string_view line : util::lines(content, util::LineEnd::CrLf))
    if (text::trim(line) == wanted) return {};

  if (!content.empty() && content.back() != '\n') content += '\n';
  content += wanted;
  content += '\n';
  errno = 0;
  std::ofstream out(*file, std::ios::binary | std::ios::trunc);
  if (!out)
    return std::unexpected(
        Error::message("failed to write .gitignore: " + os_error_text(errno ? errno : EIO)));
  out << content;
  out.close();
  if (!out)
    return std::unexpected(
        Error::message("failed to write .gitignore: " + os_error_text(errno ? errno : EIO)));
  return {};
}

Result<IgnoreChecker> IgnoreChecker::open(std::string_view root) {
  git2::init();
  const std::string path(root);
  git_repository* repo = nullptr;
  if (git_repository_open(&repo, path.c_str()) < 0)
    return std::unexpected(Error::not_a_repository(text::lossy_utf8(root)));
  return IgnoreChecker(git2::Repository(repo));
}

bool IgnoreChecker::is_ignored(std::string_view path) const {
  const std::string p(path);
  int ignored = 0;
  if (git_ignore_path_is_ignored(&ignored, repo_.get(), p.c_str()) < 0) return false;
  return ignored == 1;
}

}  // namespace tessork::core::working_tree
