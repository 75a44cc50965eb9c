// Working-tree status. libgit2 walks the tree on one thread, and on a large tree nearly all of
// its time goes to the kernel's path lookups for one lstat per file. So a large tree is cut
// into parts (folders and files, each holding a small share of the index entries), the parts
// are asked on several threads, each with its own repository handle and, for each part, an
// index object in memory holding only that part's entries, and the answers are put back
// together in path order. The index file is read once, as bytes (working_tree_status_index.hpp):
// libgit2's own reading of a large index costs more than the walk, and a libgit2 index may
// not be used by two threads at once. Every path belongs to exactly one part, so each answer
// is the one the whole walk gives for it, except for renames, which pair a staged deletion
// with a staged addition: when such changes turn up in more than one part, the tree is walked
// whole.
//
// Gitlinks are left out of libgit2's walks (GIT_STATUS_OPT_EXCLUDE_SUBMODULES) and their
// entries made once for the whole tree by submodules::gitlink_status: libgit2's own look into
// submodules loads them in a way that loses memory on every status (submodules.hpp).
//
// A part is asked with its path as the only pathspec: libgit2 then starts and ends its walks
// at that path. (As a list of literal paths, libgit2 still visits the whole tree.)
#include <dirent.h>
#include <fcntl.h>
#include <git2/sys/repository.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "core/submodules.hpp"
#include "core/text.hpp"
#include "core/working_tree.hpp"
#include "core/working_tree_status_index.hpp"
#include "util/threads.hpp"

namespace tessork::core::working_tree {

using types::FileStatus;
using types::StatusEntry;

namespace {

/// libgit2 marks a rename whose content changed as renamed and modified; git calls it a rename,
/// and the old path is only shown with one.
std::optional<FileStatus> staged_kind(unsigned flags) {
  if (flags & GIT_STATUS_INDEX_RENAMED) return FileStatus::Renamed;
  if (flags & GIT_STATUS_INDEX_NEW) return FileStatus::Added;
  if (flags & GIT_STATUS_INDEX_MODIFIED) return FileStatus::Modified;
  if (flags & GIT_STATUS_INDEX_DELETED) return FileStatus::Deleted;
  if (flags & GIT_STATUS_INDEX_TYPECHANGE) return FileStatus::TypeChange;
  return std::nullopt;
}

std::optional<FileStatus> unstaged_kind(unsigned flags) {
  if (flags & GIT_STATUS_WT_RENAMED) return FileStatus::Renamed;
  if (flags & GIT_STATUS_WT_NEW) return FileStatus::Added;
  if (flags & GIT_STATUS_WT_MODIFIED) return FileStatus::Modified;
  if (flags & GIT_STATUS_WT_DELETED) return FileStatus::Deleted;
  if (flags & GIT_STATUS_WT_TYPECHANGE) return FileStatus::TypeChange;
  return std::nullopt;
}

bool has_gitlink(const git_diff_delta* d) {
  return d != nullptr &&
         (d->new_file.mode == GIT_FILEMODE_COMMIT || d->old_file.mode == GIT_FILEMODE_COMMIT);
}

constexpr unsigned kRenameSides =
    GIT_STATUS_INDEX_NEW | GIT_STATUS_INDEX_DELETED | GIT_STATUS_INDEX_RENAMED;

/// The status of the path `part` and everything below it (all paths when null), appended to
/// `out` in libgit2's order; `renames` tells whether any change could be one side of a rename.
/// `workdir_only` leaves out the comparison of HEAD with the index (for a part known to have
/// nothing staged).
/// A part reads the handle's index as it is in memory (the caller has filled it).
/// `write_back` has libgit2 write the index whose stat data the walk refreshed (to the index's
/// own file, through its own lock).
Result<void> collect(git_repository* repo, const std::string* part, std::vector<StatusEntry>& out,
                     bool& renames, bool workdir_only = false, bool write_back = false) {
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = workdir_only ? GIT_STATUS_SHOW_WORKDIR_ONLY : GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
               GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX | GIT_STATUS_OPT_EXCLUDE_SUBMODULES;
  if (write_back) opts.flags |= GIT_STATUS_OPT_UPDATE_INDEX;
  // A part's index is filled from the index file just read, not from libgit2's reading of it.
  if (part != nullptr) opts.flags |= GIT_STATUS_OPT_NO_REFRESH;
  char* path = part != nullptr ? const_cast<char*>(part->c_str()) : nullptr;
  if (part != nullptr) {
    opts.pathspec.strings = &path;
    opts.pathspec.count = 1;
  }
  git_status_list* raw = nullptr;
  if (int rc = git_status_list_new(&raw, repo, &opts); rc < 0)
    return std::unexpected(last_git_error(rc));
  git2::Status list(raw);

  const std::size_t count = git_status_list_entrycount(list.get());
  for (std::size_t i = 0; i < count; ++i) {
    const git_status_entry* e = git_status_byindex(list.get(), i);
    if (e == nullptr) continue;
    const unsigned flags = e->status;
    renames = renames || (flags & kRenameSides) != 0;
    StatusEntry entry;
    entry.staged = staged_kind(flags);
    entry.unstaged = unstaged_kind(flags);
    entry.is_conflicted = (flags & GIT_STATUS_CONFLICTED) != 0;
    if (!entry.staged && !entry.unstaged && !entry.is_conflicted) continue;

    const git_diff_delta* change = e->head_to_index ? e->head_to_index : e->index_to_workdir;
    if (change != nullptr && change->new_file.path != nullptr) {
      entry.path = text::lossy_utf8(change->new_file.path);
    } else {
      const char* own = change != nullptr ? change->old_file.path : nullptr;
      entry.path = own != nullptr ? text::utf8_or_empty(own) : std::string();
    }
    if (entry.staged == FileStatus::Renamed && e->head_to_index != nullptr &&
        e->head_to_index->old_file.path != nullptr)
      entry.old_path = text::lossy_utf8(e->head_to_index->old_file.path);
    entry.is_submodule = has_gitlink(e->head_to_index) || has_gitlink(e->index_to_workdir);
    out.push_back(std::move(entry));
  }
  return {};
}

/// HEAD's tree; null when HEAD is unborn or cannot be read as a tree (libgit2's status then
/// compares with nothing, or has failed already).
git2::Tree head_tree(git_repository* repo) {
  git_reference* raw = nullptr;
  if (git_repository_head(&raw, repo) < 0) {
    git_error_clear();
    return git2::Tree(nullptr);
  }
  git2::Reference head(raw);
  git_object* tree = nullptr;
  if (git_reference_peel(&tree, raw, GIT_OBJECT_TREE) < 0) {
    git_error_clear();
    return git2::Tree(nullptr);
  }
  return git2::Tree(reinterpret_cast<git_tree*>(tree));
}

/// The gitlinks' entries, compared with HEAD's tree.
Result<std::vector<StatusEntry>> gitlink_entries(git_repository* repo,
                                                 const submodules::IndexGitlinks& index) {
  const git2::Tree head = head_tree(repo);
  return submodules::gitlink_status(repo, head.get(), index);
}

/// Puts the gitlinks' entries into the walk's answer: a path the walk reported too (where a
/// gitlink meets a file) takes the gitlink's sides over the walk's.
void merge_gitlinks(std::vector<StatusEntry> links, std::vector<StatusEntry>& out) {
  if (links.empty()) return;
  std::map<std::string, std::size_t> at;
  for (std::size_t i = 0; i < out.size(); ++i) at.emplace(out[i].path, i);
  for (auto& link : links) {
    const auto it = at.find(link.path);
    if (it == at.end()) {
      out.push_back(std::move(link));
      continue;
    }
    StatusEntry& e = out[it->second];
    if (link.staged) e.staged = link.staged;
    if (link.unstaged) e.unstaged = link.unstaged;
    e.is_submodule = true;
  }
}

std::size_t first_at(const index_file::IndexFile& file, std::string_view key);

/// The gitlinks' entries from the index file read for the walk in parts (which holds no
/// conflicts: it would not have been split otherwise).
Result<std::vector<StatusEntry>> gitlink_entries(git_repository* repo,
                                                 const index_file::IndexFile& file) {
  submodules::IndexGitlinks links;
  git_index_entry entry;
  for (std::size_t i = 0; i < file.entries.size(); ++i) {
    index_file::fill(file, i, entry);
    if (entry.mode == GIT_FILEMODE_COMMIT) links.gitlinks.push_back({entry.path, entry.id});
  }
  links.mode_at = [&](const std::string& path) -> std::optional<std::uint32_t> {
    const std::size_t i = first_at(file, path);
    if (i >= file.entries.size() || file.entries[i].path != path) return 0u;
    index_file::fill(file, i, entry);
    return entry.mode;
  };
  links.same_tree = [&](const std::string& folder, const git_oid& tree) {
    const auto it = file.trees.find(folder);
    return it != file.trees.end() && git_oid_equal(&it->second, &tree);
  };
  return gitlink_entries(repo, links);
}

/// The session's index as the gitlinks' entries read it (the walk has just refreshed it).
Result<void> add_gitlinks(git_repository* repo, std::vector<StatusEntry>& out) {
  git_index* raw = nullptr;
  if (int rc = git_repository_index(&raw, repo); rc < 0) return std::unexpected(last_git_error(rc));
  git2::Index index(raw);
  submodules::IndexGitlinks links;
  std::set<std::string, std::less<>> conflicted;
  for (std::size_t i = 0, n = git_index_entrycount(raw); i < n; ++i) {
    const git_index_entry* e = git_index_get_byindex(raw, i);
    if (e == nullptr) continue;
    if (GIT_INDEX_ENTRY_STAGE(e) != 0)
      conflicted.emplace(e->path);
    else if (e->mode == GIT_FILEMODE_COMMIT)
      links.gitlinks.push_back({e->path, e->id});
  }
  links.mode_at = [&](const std::string& path) -> std::optional<std::uint32_t> {
    if (conflicted.contains(path)) return std::nullopt;
    const git_index_entry* e = git_index_get_bypath(raw, path.c_str(), 0);
    return e != nullptr ? e->mode : 0u;
  };
  auto entries = gitlink_entries(repo, links);
  if (!entries) return std::unexpected(entries.error());
  merge_gitlinks(std::move(*entries), out);
  return {};
}

void sort_by_path(std::vector<StatusEntry>& out) {
  std::stable_sort(out.begin(), out.end(),
                   [](const StatusEntry& a, const StatusEntry& b) { return a.path < b.path; });
}

constexpr unsigned kMostParts = 8;  ///< threads

/// The names directly inside folder `prefix` ("" for the root, else ending in "/") that the
/// index, the working tree or HEAD's tree has there, each with the number of index entries
/// at or below it and whether it is a folder anywhere.
struct Child {
  std::size_t weight = 0;
  bool folder = false;
};

/// Index entries sorted by path: the first at or after `key`.
std::size_t first_at(const index_file::IndexFile& file, std::string_view key) {
  return static_cast<std::size_t>(
      std::lower_bound(file.entries.begin(), file.entries.end(), key,
                       [](const index_file::Entry& e, std::string_view k) { return e.path < k; }) -
      file.entries.begin());
}

void index_children(const index_file::IndexFile& file, const std::string& prefix,
                    std::map<std::string, Child>& out) {
  const auto& entries = file.entries;
  for (std::size_t at = first_at(file, prefix); at < entries.size();) {
    const std::string_view path = entries[at].path;
    if (!path.starts_with(prefix)) break;
    const std::string_view rest = path.substr(prefix.size());
    const std::size_t slash = rest.find('/');
    Child& c = out[std::string(rest.substr(0, slash))];
    if (slash == std::string_view::npos) {
      ++c.weight;
      ++at;
      continue;
    }
    // A folder's entries follow each other, up to the first path past "<folder>/" ('0'
    // follows '/').
    const std::string stop = std::string(path.substr(0, prefix.size() + slash)) + "0";
    const auto end = std::lower_bound(
        entries.begin() + static_cast<std::ptrdiff_t>(at), entries.end(), std::string_view(stop),
        [](const index_file::Entry& e, std::string_view k) { return e.path < k; });
    const auto next = static_cast<std::size_t>(end - entries.begin());
    c.weight += next - at;
    c.folder = true;
    at = next;
  }
}

bool workdir_children(const std::string& workdir, const std::string& prefix,
                      std::map<std::string, Child>& out) {
  DIR* d = ::opendir((workdir + prefix).c_str());
  if (d == nullptr) return errno == ENOENT || errno == ENOTDIR;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || (prefix.empty() && name == ".git")) continue;
    Child& c = out[std::string(name)];
    c.folder = c.folder || e->d_type == DT_DIR;
  }
  ::closedir(d);
  return true;
}

bool tree_children(git_repository* repo, git_tree* head, const std::string& prefix,
                   std::map<std::string, Child>& out) {
  if (head == nullptr) return true;
  git_tree* tree = head;
  git2::Tree owned(nullptr);
  if (!prefix.empty()) {
    git_tree_entry* entry = nullptr;
    const std::string dir = prefix.substr(0, prefix.size() - 1);
    const int rc = git_tree_entry_bypath(&entry, head, dir.c_str());
    if (rc == GIT_ENOTFOUND) {
      git_error_clear();
      return true;
    }
    if (rc < 0) return false;
    std::unique_ptr<git_tree_entry, decltype(&git_tree_entry_free)> e(entry, git_tree_entry_free);
    if (git_tree_entry_type(entry) != GIT_OBJECT_TREE) return true;
    git_object* obj = nullptr;
    if (git_tree_entry_to_object(&obj, repo, entry) < 0) return false;
    owned = git2::Tree(reinterpret_cast<git_tree*>(obj));
    tree = owned.get();
  }
  for (std::size_t i = 0; i < git_tree_entrycount(tree); ++i) {
    const git_tree_entry* e = git_tree_entry_byindex(tree, i);
    Child& c = out[git_tree_entry_name(e)];
    c.folder = c.folder || git_tree_entry_type(e) == GIT_OBJECT_TREE;
  }
  return true;
}

/// A path that means itself as a pathspec: nothing a pattern or a pathspec's syntax could
/// read otherwise (wildcards, a leading "!", white space that could be trimmed).
bool literal(std::string_view path) {
  if (path.empty() || path.front() == '!' || path.front() == ':') return false;
  for (unsigned char c : path)
    if (c < 0x21 || c == 0x7f || c == '*' || c == '?' || c == '[' || c == ']' || c == '\\' ||
        c == '{' || c == '}')
      return false;
  return true;
}

/// A part of the tree: a path, and the index entries at it or below it (positions in the
/// file): the path itself, then the range of everything below it (which need not follow it:
/// "a-b" and "a.txt" sort between "a" and "a/").
struct PartPlan {
  std::string path;
  std::optional<std::size_t> exact;
  std::size_t begin = 0, end = 0;
  bool unchanged_in_index = false;  ///< nothing staged in the part
};

/// Whether the index holds exactly HEAD's content at and below the part's path, as told by
/// the file's cached tree for a folder and by the entry itself for a file (without reading
/// any tree below HEAD's part); the part then needs no comparison of HEAD with the index.
/// Anything unusual answers no.
bool unchanged_in_index(git_tree* head, const index_file::IndexFile& file, const PartPlan& part) {
  if (head == nullptr) return false;
  git_tree_entry* raw = nullptr;
  const int rc = git_tree_entry_bypath(&raw, head, part.path.c_str());
  if (rc < 0) {
    git_error_clear();
    // In neither HEAD nor the index (only in the working tree).
    return rc == GIT_ENOTFOUND && !part.exact && part.begin == part.end;
  }
  git2::TreeEntry entry(raw);
  if (part.begin < part.end) {
    const auto tree = file.trees.find(part.path);
    return !part.exact && tree != file.trees.end() && git_tree_entry_type(raw) == GIT_OBJECT_TREE &&
           git_oid_equal(&tree->second, git_tree_entry_id(raw));
  }
  if (!part.exact) return false;  // deleted from the index
  git_index_entry in_index;
  index_file::fill(file, *part.exact, in_index);
  return static_cast<std::uint32_t>(git_tree_entry_filemode(raw)) == in_index.mode &&
         git_oid_equal(&in_index.id, git_tree_entry_id(raw));
}

/// Cuts the tree into parts, largest first, each holding a small share of the index entries;
/// empty when the tree is small or anything about it is unusual (the caller walks it whole).
std::vector<PartPlan> plan_parts(git_repository* repo, const index_file::IndexFile& file,
                                 unsigned threads, std::size_t split_from) {
  std::vector<PartPlan> plan;
  const char* wd = git_repository_workdir(repo);
  const std::size_t total = file.entries.size();
  if (wd == nullptr || threads < 2 || total < split_from) return plan;
  git_tree* head = nullptr;
  git2::Tree head_owned(nullptr);
  git_reference* head_ref = nullptr;
  if (git_repository_head(&head_ref, repo) == 0) {
    git2::Reference owned(head_ref);
    git_object* obj = nullptr;
    if (git_reference_peel(&obj, head_ref, GIT_OBJECT_TREE) < 0) {
      git_error_clear();
      return plan;
    }
    head_owned = git2::Tree(reinterpret_cast<git_tree*>(obj));
    head = head_owned.get();
  } else {
    git_error_clear();
  }

  // Units: folders and files that together cover the tree, a folder split into its children
  // while it holds more than its share.
  const std::size_t share = std::max<std::size_t>(total / (threads * 4), 1);
  std::vector<std::pair<std::string, std::size_t>> units;
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string prefix = std::move(pending.back());
    pending.pop_back();
    std::map<std::string, Child> children;
    index_children(file, prefix, children);
    if (!workdir_children(wd, prefix, children) || !tree_children(repo, head, prefix, children))
      return {};
    for (const auto& [name, child] : children) {
      std::string path = prefix + name;
      const auto depth = std::count(path.begin(), path.end(), '/');
      if (child.folder && child.weight > share && depth < 6)
        pending.push_back(path + "/");
      else
        units.emplace_back(std::move(path), child.weight);
    }
  }
  // The largest first, so that the threads finish together.
  std::sort(units.begin(), units.end(),
            [](const auto& a, const auto& b) { return a.second > b.second; });
  for (auto& [path, weight] : units) {
    if (!literal(path)) return {};
    PartPlan part{std::move(path)};
    const std::size_t exact = first_at(file, part.path);
    if (exact < total && file.entries[exact].path == part.path) part.exact = exact;
    part.begin = first_at(file, part.path + "/");
    part.end = first_at(file, part.path + "0");  // '0' follows '/'
    part.unchanged_in_index = unchanged_in_index(head, file, part);
    plan.push_back(std::move(part));
  }
  return plan;
}

/// A repository handle of its own for one thread, on the same git directory and working tree
/// (given as text: the session's handle stays with the calling thread).
git_repository* own_handle(const std::string& git_dir, const std::string& workdir) {
  git_repository* r = nullptr;
  if (git_repository_open_ext(&r, workdir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
    git_error_clear();
    return nullptr;
  }
  git2::Repository owned(r);
  if (git_repository_path(r) != git_dir || git_repository_workdir(r) == nullptr ||
      git_repository_workdir(r) != workdir)
    return nullptr;
  return owned.release();
}

/// Walks one part on the handle of this thread, with an index of the part's own: the part's
/// entries (and nothing else that the part's path could match), and the files that say how
/// other files are read (attributes, submodules), which libgit2 may look up in the index.
/// The index is filled before the handle takes it, as a plain list (a handle's index checks
/// each object it is given against the object store); then it reads the handle's
/// configuration for how paths compare, and parts are cut for exact comparison only.
bool walk_part(git_repository* own, const index_file::IndexFile& file, const PartPlan& part,
               std::vector<StatusEntry>& out, bool& renames) {
  git_index* raw = nullptr;
  if (git_index_new(&raw) < 0) return false;
  git2::Index index(raw);
  std::vector<std::size_t> extra = file.rule_files;
  if (part.exact) extra.push_back(*part.exact);
  std::sort(extra.begin(), extra.end());
  extra.erase(std::unique(extra.begin(), extra.end()), extra.end());
  git_index_entry entry;
  auto add = [&](std::size_t i) {
    index_file::fill(file, i, entry);
    return git_index_add(index.get(), &entry) == 0;
  };
  // In the file's order, so that each entry goes at the end of the index.
  std::size_t x = 0;
  for (std::size_t i = part.begin; i < part.end; ++i) {
    for (; x < extra.size() && extra[x] <= i; ++x)
      if (extra[x] < i && !add(extra[x])) return false;
    if (!add(i)) return false;
  }
  for (; x < extra.size(); ++x)
    if (!add(extra[x])) return false;
  if (git_repository_set_index(own, index.get()) < 0 ||
      git_index_set_caps(index.get(), GIT_INDEX_CAPABILITY_FROM_OWNER) < 0 ||
      (git_index_caps(index.get()) & GIT_INDEX_CAPABILITY_IGNORE_CASE) != 0)
    return false;
  return bool(collect(own, &part.path, out, renames, part.unchanged_in_index));
}

/// Whether the index file could hold `split_from` entries (each takes at least 64 bytes), told
/// from its size alone so that the threads start before anything is parsed.
bool large_enough(git_repository* repo, std::size_t split_from) {
  struct stat st {};
  const std::string file = std::string(git_repository_path(repo)) + "index";
  return ::stat(file.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) >= split_from * 64;
}

std::optional<StatusWorkers::Stamp> stamp_of(const std::string& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return std::nullopt;
  return StatusWorkers::Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec,
                              st.st_mtim.tv_nsec};
}

/// Whether the index file still ends in `checksum`, the hash of everything before it.
bool ends_in(const std::string& file, const git_oid& checksum) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  unsigned char tail[GIT_OID_RAWSZ];
  const bool read = ::fstat(fd, &st) == 0 && st.st_size >= 12 + GIT_OID_RAWSZ &&
                    ::pread(fd, tail, sizeof tail, st.st_size - GIT_OID_RAWSZ) ==
                        static_cast<ssize_t>(sizeof tail);
  ::close(fd);
  return read && std::memcmp(tail, checksum.id, sizeof tail) == 0;
}

/// Puts the refreshed index written at `fresh` in place of `index_file`, as git writes an
/// index: git's lock "index.lock" is taken first (at once, or not at all: someone else is
/// writing), the file must still hold what the walk read (`read`, its checksum), and the new
/// file becomes the lock and then the index by renames. False when nothing was put in place.
bool put_in_place(const std::string& index_file, const std::string& fresh, const git_oid& read) {
  const std::string lock = index_file + ".lock";
  const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::close(fd);
  if (!ends_in(index_file, read) || ::rename(fresh.c_str(), lock.c_str()) != 0 ||
      ::rename(lock.c_str(), index_file.c_str()) != 0) {
    ::unlink(lock.c_str());
    return false;
  }
  return true;
}

/// The whole walk on the workers' private copy of the index, with the stat data it refreshed
/// written back. The private copy is a second name of the index file, opened and removed at
/// once; libgit2 writes a refreshed copy under that name, which is then put in place. Its name
/// ends in ".lock", which git and the watcher leave alone.
Result<std::vector<StatusEntry>> status_writing_back(git_repository* repo, StatusWorkers& w) {
  const std::string git_dir = git_repository_path(repo);
  const std::string index_file = git_dir + "index";
  git_index* raw = nullptr;
  if (int rc = git_repository_index(&raw, repo); rc < 0) return std::unexpected(last_git_error(rc));
  git2::Index own(raw);
  // The repository's index object follows the file too: the gitlinks' entries are read from it.
  if (git_index_read(own.get(), 0) < 0) return status_single(repo);
  const auto stamp = stamp_of(index_file);
  if (!stamp) {
    w.refreshing.reset();
    return status_single(repo);
  }
  if (!w.refreshing || w.refreshing_stamp != stamp) {
    w.refreshing.reset();
    static std::atomic<unsigned> serial{0};
    w.refreshing_name = git_dir + "index.tessork-" + std::to_string(::getpid()) + "-" +
                        std::to_string(serial.fetch_add(1)) + ".lock";
    // The second name holds on to one version of the file, whatever is renamed over it meanwhile.
    if (::link(index_file.c_str(), w.refreshing_name.c_str()) != 0) return status_single(repo);
    const auto linked = stamp_of(w.refreshing_name);
    git_index* opened = nullptr;
    const int rc = git_index_open(&opened, w.refreshing_name.c_str());
    ::unlink(w.refreshing_name.c_str());
    w.refreshing.reset(opened);
    if (rc < 0 || !linked) {
      git_error_clear();
      w.refreshing.reset();
      return status_single(repo);
    }
    w.refreshing_stamp = linked;
  }
  const git_oid read = *git_index_checksum(w.refreshing.get());
  std::vector<StatusEntry> out;
  bool renames = false;
  Result<void> walked;
  // As the repository's own index: its case, file mode and link rules from the configuration.
  if (git_repository_set_index(repo, w.refreshing.get()) < 0 ||
      git_index_set_caps(w.refreshing.get(), GIT_INDEX_CAPABILITY_FROM_OWNER) < 0) {
    git_repository_set_index(repo, own.get());
    walked = std::unexpected(last_git_error(-1));
  } else {
    walked = collect(repo, nullptr, out, renames, false, true);
    git_repository_set_index(repo, own.get());
  }
  const bool written = stamp_of(w.refreshing_name).has_value();
  if (!walked) {
    // A write that failed may have left the private copy refreshed in memory only: it is read
    // from the file again. The repository's own index object was never changed.
    ::unlink(w.refreshing_name.c_str());
    w.refreshing.reset();
    git_error_clear();
    return status_single(repo);
  }
  if (written) {
    const bool put = put_in_place(index_file, w.refreshing_name, read);
    ::unlink(w.refreshing_name.c_str());
    if (put) {
      w.wrote_index = true;
      w.refreshing_stamp = stamp_of(index_file);
      if (git_index_read(own.get(), 1) < 0) git_error_clear();
    } else {
      // Someone else holds the lock or wrote the index since it was read: the next status
      // reads the file again and tries once more.
      w.refreshing.reset();
    }
  }
  if (auto ok = add_gitlinks(repo, out); !ok) return std::unexpected(ok.error());
  sort_by_path(out);
  return out;
}

}  // namespace

Result<std::vector<StatusEntry>> status_single(git_repository* repo) {
  std::vector<StatusEntry> out;
  bool renames = false;
  if (auto ok = collect(repo, nullptr, out, renames); !ok) return std::unexpected(ok.error());
  if (auto ok = add_gitlinks(repo, out); !ok) return std::unexpected(ok.error());
  sort_by_path(out);
  return out;
}

Result<std::vector<StatusEntry>> status(git_repository* repo, StatusWorkers* workers) {
  if (workers == nullptr) return status_single(repo);
  workers->last_parts = 0;
  workers->wrote_index = false;
  const unsigned threads = util::thread_count(kMostParts);
  if (threads < 2 || !large_enough(repo, workers->split_from))
    return status_writing_back(repo, *workers);
  if (workers->handles.size() < threads) workers->handles.resize(threads);
  const char* wd = git_repository_workdir(repo);
  if (wd == nullptr) return status_single(repo);
  const std::string git_dir = git_repository_path(repo), workdir = wd;

  // No libgit2 object is used by two threads: each thread has a repository handle and an
  // index of its own, and shares only the bytes of the index file, read before the parts are
  // handed out and never written. The other threads open their handles while this one reads
  // the file and cuts the tree into parts.
  struct Part {
    std::vector<StatusEntry> entries;
    bool renames = false;
    bool ok = false;
  };
  std::shared_ptr<const index_file::IndexFile> file;
  std::vector<PartPlan> plan;
  std::vector<Part> results;
  std::atomic<std::size_t> next{0};
  std::latch planned(1);

  auto work = [&](git2::Repository& handle, bool wait) {
    if (!handle) handle = git2::Repository(own_handle(git_dir, workdir));
    if (wait) planned.wait();
    // A thread without a handle takes no part; the others share its share.
    if (!handle) return;
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= plan.size()) return;
      auto& r = results[i];
      r.ok = walk_part(handle.get(), *file, plan[i], r.entries, r.renames);
      if (!r.ok) git_error_clear();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (unsigned t = 1; t < threads; ++t)
    pool.emplace_back(work, std::ref(workers->handles[t]), true);

  file = index_file::read(git_dir + "index", workers->index);
  if (file) plan = plan_parts(repo, *file, threads, workers->split_from);
  if (plan.size() < 2) plan.clear();  // the threads find nothing to take
  results.resize(plan.size());
  planned.count_down();
  // The file's checksum is compared while the other threads walk; a file that does not hold
  // what it says is left to libgit2 to report.
  const bool intact =
      !plan.empty() && (file == workers->index || index_file::checksum_matches(*file));
  // The gitlinks' entries are made here while the other threads walk; then this thread takes
  // its share of the parts that are left.
  Result<std::vector<StatusEntry>> gitlinks;
  if (intact) gitlinks = gitlink_entries(repo, *file);
  work(workers->handles[0], false);
  for (auto& t : pool) t.join();
  if (!intact) return status_single(repo);
  workers->index = file;

  std::size_t with_renames = 0, count = 0;
  for (const auto& r : results) {
    // A failure is reported as the whole walk reports it.
    if (!r.ok) return status_single(repo);
    with_renames += r.renames;
    count += r.entries.size();
  }
  if (with_renames > 1) return status_single(repo);
  workers->last_parts = plan.size();
  std::vector<StatusEntry> out;
  out.reserve(count);
  for (auto& r : results)
    for (auto& e : r.entries) out.push_back(std::move(e));
  if (!gitlinks) return std::unexpected(gitlinks.error());
  merge_gitlinks(std::move(*gitlinks), out);
  sort_by_path(out);
  return out;
}

}  // namespace tessork::core::working_tree
