// The tips of a graph build, read from the reference files themselves: with thousands of
// references, libgit2's listing (one allocation, one file read and one lookup each) costs
// more than all the rest of a rebuild after a commit.
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

#include "core/git2.hpp"
#include "core/graph_internal.hpp"
#include "util/file.hpp"
#include "util/threads.hpp"

namespace tessork::core::graph::detail {

namespace {

bool same(const git_oid& a, const git_oid& b) {
  return std::memcmp(a.id, b.id, GIT_OID_RAWSZ) == 0;
}

/// The whole content of the file just opened as `fd` (closed here); absent when it could not
/// be opened or read (`missing` when it is gone). Takes the open's result directly so that
/// errno is still the open's own.
std::optional<std::string> read_opened(int fd, bool& missing) {
  missing = fd < 0 && errno == ENOENT;
  auto out = util::read_opened(fd);
  if (!out) return std::nullopt;
  return std::move(*out);
}

bool hex_id(std::string_view text, git_oid& out) {
  return text.size() >= GIT_OID_HEXSZ &&
         text.substr(0, GIT_OID_HEXSZ).find_first_not_of("0123456789abcdefABCDEF") ==
             std::string_view::npos &&
         git_oid_fromstrn(&out, text.data(), GIT_OID_HEXSZ) == 0;
}

bool space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

/// A name component git would accept and this reader need not think about: no dot first, no
/// ".." or "@{", none of the characters git refuses, no ".lock" or "." at the end.
bool plain_component(std::string_view c) {
  if (c.empty() || c.front() == '.' || c.back() == '.' || c.ends_with(".lock")) return false;
  if (c.find("..") != c.npos || c.find("@{") != c.npos) return false;
  for (unsigned char ch : c)
    if (ch < 0x20 || ch == 0x7f || std::strchr(" ~^:?*[\\", ch) != nullptr) return false;
  return true;
}

std::int64_t ns(const timespec& t) {
  return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

/// A file written this recently may be written again within the file system's timestamp
/// granularity, leaving metadata that looks unchanged: such files are read every time.
constexpr std::int64_t kSettledNs = 2'000'000'000;

/// Parses a loose reference file: "<id>" (then white space or nothing) or "ref: <name>".
bool parse_loose(std::string_view t, ListedRef& ref) {
  if (t.starts_with("ref: ")) {
    t.remove_prefix(5);
    while (!t.empty() && space(t.back())) t.remove_suffix(1);
    if (t.empty()) return false;
    ref.symbolic = std::string(t);
    return true;
  }
  if (!hex_id(t, ref.target)) return false;
  return t.size() == GIT_OID_HEXSZ || space(t[GIT_OID_HEXSZ]);
}

/// The content of `name` in the folder `dir`; absent when it cannot be read (`missing` when
/// it is gone).
std::optional<std::string> slurp_at(int dir, const char* name, bool& missing) {
  return read_opened(::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW), missing);
}

/// A file of the loose reference folders, found by the listing.
struct LooseFile {
  std::uint32_t folder;  ///< index into the open folders
  std::string leaf;
  std::string name;  ///< the full reference name
};

/// Lists the files below the folder `fd` (kept open in `folders`); false when anything is out
/// of the ordinary (the caller then asks libgit2).
bool list_loose(int fd, const std::string& prefix, std::vector<int>& folders,
                std::vector<LooseFile>& files, RefFileMemo::FolderWatch* watch) {
  // Watched before it is listed: a change made while it is read shows at the next reading.
  if (watch != nullptr && !watch->add(fd, prefix)) watch->reset();
  const int dup = ::dup(fd);
  DIR* d = dup < 0 ? nullptr : ::fdopendir(dup);
  folders.push_back(fd);
  if (d == nullptr) {
    if (dup >= 0) ::close(dup);
    return false;
  }
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{d};
  const auto folder = std::uint32_t(folders.size() - 1);
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // deleted while listed
        return false;
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) {
      if (!plain_component(name)) return false;
      const int sub = ::openat(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
      if (sub < 0) return false;
      if (!list_loose(sub, prefix + std::string(name) + "/", folders, files, watch)) return false;
      continue;
    }
    // A lock file is a reference being written: libgit2 passes over it too.
    if (type == DT_REG && name.ends_with(".lock")) continue;
    if (type != DT_REG || !plain_component(name)) return false;
    files.push_back({folder, std::string(name), prefix + std::string(name)});
  }
  return true;
}

/// What reading one loose file gave.
struct LooseRead {
  enum { Gone, Failed, Remembered, Read } outcome = Failed;
  struct stat st {};
};

/// Reads the loose references of `files` into `out` (same order), taking unchanged settled
/// files from `memo`. (Threads do not help: the cost is the kernel's path lookups.)
bool read_loose_files(const std::vector<int>& folders, const std::vector<LooseFile>& files,
                      RefFileMemo* memo, std::int64_t now_ns, std::vector<ListedRef>& out) {
  out.assign(files.size(), ListedRef{});
  std::vector<LooseRead> reads(files.size());
  auto one = [&](std::size_t i) {
    const LooseFile& f = files[i];
    LooseRead& r = reads[i];
    const int dir = folders[f.folder];
    if (::fstatat(dir, f.leaf.c_str(), &r.st, AT_SYMLINK_NOFOLLOW) != 0) {
      r.outcome = errno == ENOENT ? LooseRead::Gone : LooseRead::Failed;
      return;
    }
    if (!S_ISREG(r.st.st_mode)) return;
    out[i].name = f.name;
    if (memo != nullptr) {
      auto it = memo->files.find(f.name);
      if (it != memo->files.end() && it->second.settled && it->second.inode == r.st.st_ino &&
          it->second.size == std::uint64_t(r.st.st_size) &&
          it->second.mtime_ns == ns(r.st.st_mtim) && it->second.ctime_ns == ns(r.st.st_ctim)) {
        out[i].target = it->second.target;
        out[i].symbolic = it->second.symbolic;
        r.outcome = LooseRead::Remembered;
        return;
      }
    }
    bool missing = false;
    auto text = slurp_at(dir, f.leaf.c_str(), missing);
    if (!text) {
      r.outcome = missing ? LooseRead::Gone : LooseRead::Failed;
      return;
    }
    r.outcome = parse_loose(*text, out[i]) ? LooseRead::Read : LooseRead::Failed;
  };
  // Each file costs a few system calls and a wait on the file system, which several threads
  // make at once when there are thousands of files; each writes only its files' slots.
  constexpr std::size_t kFilesPerThread = 512, kBatch = 64;
  const std::size_t threads =
      std::min<std::size_t>(util::thread_count(8), files.size() / kFilesPerThread);
  if (threads <= 1) {
    for (std::size_t i = 0; i < files.size(); ++i) one(i);
  } else {
    std::atomic<std::size_t> next{0};
    auto run = [&] {
      for (;;) {
        const std::size_t from = next.fetch_add(kBatch, std::memory_order_relaxed);
        if (from >= files.size()) return;
        for (std::size_t i = from; i < std::min(files.size(), from + kBatch); ++i) one(i);
      }
    };
    std::vector<std::thread> helpers;
    try {
      for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(run);
    } catch (const std::system_error&) {
      // Fewer helpers (or none): the calling thread reads whatever they do not.
    }
    run();
    for (auto& h : helpers) h.join();
  }
  if (memo != nullptr) ++memo->reading;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const LooseRead& r = reads[i];
    if (r.outcome == LooseRead::Failed) {
      if (memo != nullptr) memo->files.clear();
      return false;
    }
    if (r.outcome == LooseRead::Gone) continue;
    if (memo != nullptr) {
      if (r.outcome == LooseRead::Remembered) {
        memo->files[out[i].name].seen = memo->reading;
      } else {
        // A file written just now is remembered too: its metadata vouches for nothing, but the
        // folder's watch, set before the file was read, reports any later change, so a watch
        // can vouch for the reading at once instead of only once every file has settled.
        RefFileMemo::File& f = memo->files[out[i].name];
        f.inode = r.st.st_ino;
        f.size = std::uint64_t(r.st.st_size);
        f.mtime_ns = ns(r.st.st_mtim);
        f.ctime_ns = ns(r.st.st_ctim);
        f.target = out[i].target;
        f.symbolic = out[i].symbolic;
        f.seen = memo->reading;
        f.settled =
            ns(r.st.st_mtim) < now_ns - kSettledNs && ns(r.st.st_ctim) < now_ns - kSettledNs;
      }
    }
    if (kept != i) out[kept] = std::move(out[i]);
    ++kept;
  }
  out.resize(kept);
  if (memo != nullptr)
    std::erase_if(memo->files, [&](const auto& kv) { return kv.second.seen != memo->reading; });
  return true;
}

/// Reads again the loose files `names` (found changed by the memo's watch) into the memo;
/// false when anything is out of the ordinary (the caller then reads every file).
bool read_changed(const std::string& git_dir, std::vector<std::string>& names, RefFileMemo& memo,
                  std::int64_t now_ns) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const auto& name : names) {
    const std::string_view leaf = std::string_view(name).substr(name.rfind('/') + 1);
    // A lock file is a reference being written: its rename onto the reference is an event
    // of the reference's own name.
    if (leaf.ends_with(".lock")) continue;
    if (!plain_component(leaf)) return false;
    const std::string path = git_dir + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return false;
      memo.files.erase(name);
      continue;
    }
    if (!S_ISREG(st.st_mode)) return false;
    bool missing = false;
    auto text = read_opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW), missing);
    if (missing) {
      memo.files.erase(name);
      continue;
    }
    ListedRef ref;
    if (!text || !parse_loose(*text, ref)) return false;
    RefFileMemo::File& f = memo.files[name];
    f.inode = st.st_ino;
    f.size = std::uint64_t(st.st_size);
    f.mtime_ns = ns(st.st_mtim);
    f.ctime_ns = ns(st.st_ctim);
    f.target = ref.target;
    f.symbolic = std::move(ref.symbolic);
    f.settled = ns(st.st_mtim) < now_ns - kSettledNs && ns(st.st_ctim) < now_ns - kSettledNs;
  }
  return true;
}

/// packed-refs: "# pack-refs with: …" first, then "<id> <name>" lines, each optionally
/// followed by "^<id>" (what a tag peels to). False for anything else.
bool parse_packed(std::string_view text, std::vector<ListedRef>& out) {
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (nl == text.npos) return false;  // a line without its end: a file being written
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("#")) continue;
    if (line.starts_with("^")) {
      git_oid peeled;
      if (out.empty() || line.size() != 1 + GIT_OID_HEXSZ || !hex_id(line.substr(1), peeled))
        return false;
      out.back().peeled = peeled;
      continue;
    }
    ListedRef ref;
    if (line.size() < GIT_OID_HEXSZ + 2 || line[GIT_OID_HEXSZ] != ' ' || !hex_id(line, ref.target))
      return false;
    ref.name = std::string(line.substr(GIT_OID_HEXSZ + 1));
    if (!ref.name.starts_with("refs/")) return false;
    std::string_view rest = std::string_view(ref.name).substr(5);
    for (std::size_t at = 0; at <= rest.size();) {
      const std::size_t slash = std::min(rest.find('/', at), rest.size());
      if (!plain_component(rest.substr(at, slash - at))) return false;
      at = slash + 1;
    }
    out.push_back(std::move(ref));
  }
  return true;
}

/// The entries of packed-refs sorted by name (none when there is no such file), taken from
/// `memo` while the file is the settled one last read; false when it cannot be read or holds
/// anything this reader does not handle.
bool read_packed(const std::string& path, RefFileMemo* memo, std::int64_t now_ns,
                 std::vector<ListedRef>& packed) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  if (fd >= 0 && memo != nullptr && memo->packed.valid && memo->packed.inode == st.st_ino &&
      memo->packed.size == std::uint64_t(st.st_size) && memo->packed.mtime_ns == ns(st.st_mtim) &&
      memo->packed.ctime_ns == ns(st.st_ctim)) {
    ::close(fd);
    packed.reserve(memo->packed.refs.size());
    for (const auto& r : memo->packed.refs)
      packed.push_back(ListedRef{r.name, r.target, std::string(), r.peeled});
    return true;
  }
  if (memo != nullptr) memo->packed = {};
  bool missing = false;
  auto text = read_opened(fd, missing);
  if (!text) return missing;
  if (!parse_packed(*text, packed)) return false;
  std::stable_sort(packed.begin(), packed.end(),
                   [](const ListedRef& a, const ListedRef& b) { return a.name < b.name; });
  for (std::size_t i = 1; i < packed.size(); ++i)
    if (packed[i].name == packed[i - 1].name) return false;
  // A file written within the timestamp granularity of now may change unseen: not kept.
  if (memo != nullptr && ns(st.st_mtim) < now_ns - kSettledNs &&
      ns(st.st_ctim) < now_ns - kSettledNs) {
    auto& m = memo->packed;
    m.inode = st.st_ino;
    m.size = std::uint64_t(st.st_size);
    m.mtime_ns = ns(st.st_mtim);
    m.ctime_ns = ns(st.st_ctim);
    m.refs.reserve(packed.size());
    for (const auto& r : packed) m.refs.push_back({r.name, r.target, r.peeled});
    m.valid = true;
  }
  return true;
}

}  // namespace

std::optional<std::vector<ListedRef>> read_refs(git_repository* repo, RefFileMemo* memo,
                                                bool in_order) {
  // Linked worktrees keep some references of their own, and namespaces hide others: those
  // are left to libgit2.
  if (git_repository_is_worktree(repo) == 1 || git_repository_get_namespace(repo) != nullptr)
    return std::nullopt;
  const std::string git_dir = git_repository_commondir(repo);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::vector<int> folders;
  std::vector<LooseFile> files;
  struct CloseAll {
    std::vector<int>& fds;
    ~CloseAll() {
      for (int fd : fds) ::close(fd);
    }
  } close_all{folders};
  std::vector<ListedRef> loose;
  std::optional<std::vector<std::string>> changed;
  if (memo != nullptr) changed = memo->watch.changes();
  if (changed && read_changed(git_dir, *changed, *memo, ns(now))) {
    // Nothing in the folders changed since a reading that remembered every file, but the
    // files the watch names, read again just now.
    loose.reserve(memo->files.size());
    for (const auto& [name, file] : memo->files)
      loose.push_back(ListedRef{name, file.target, file.symbolic, std::nullopt});
  } else {
    RefFileMemo::FolderWatch* watch = nullptr;
    if (memo != nullptr && memo->watch.start()) watch = &memo->watch;
    const int refs_dir = ::open((git_dir + "refs").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (refs_dir < 0 || !list_loose(refs_dir, "refs/", folders, files, watch)) {
      if (memo != nullptr) memo->watch.reset();
      return std::nullopt;
    }
    if (!read_loose_files(folders, files, memo, ns(now), loose)) {
      if (memo != nullptr) memo->watch.reset();
      return std::nullopt;
    }
    // A watch that vouches for nothing is given back: the system has few to give.
    if (watch != nullptr) {
      if (memo->files.size() == loose.size())
        watch->vouch();
      else
        watch->reset();
    }
  }

  std::vector<ListedRef> packed;
  if (!read_packed(git_dir + "packed-refs", memo, ns(now), packed)) return std::nullopt;
  // libgit2 keeps packed references sorted by name, and a folder listing comes out in no
  // particular order; shadowed packed entries are found by name either way.
  if (in_order || !packed.empty())
    std::sort(loose.begin(), loose.end(),
              [](const ListedRef& a, const ListedRef& b) { return a.name < b.name; });

  // Loose references first, then the packed ones no loose file shadows, each in name order.
  std::vector<ListedRef> all = std::move(loose);
  const std::size_t loose_count = all.size();
  for (auto& ref : packed) {
    const auto shadow =
        std::lower_bound(all.begin(), all.begin() + std::ptrdiff_t(loose_count), ref.name,
                         [](const ListedRef& a, const std::string& name) { return a.name < name; });
    if (shadow != all.begin() + std::ptrdiff_t(loose_count) && shadow->name == ref.name) continue;
    all.push_back(std::move(ref));
  }
  return all;
}

namespace {

/// The commit a reference finally names, through libgit2; absent when it names none.
std::optional<git_oid> peel_with_libgit2(git_reference* ref) {
  git_object* obj = nullptr;
  if (git_reference_peel(&obj, ref, GIT_OBJECT_COMMIT) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  const git_oid id = *git_object_id(obj);
  git_object_free(obj);
  return id;
}

bool wanted(std::string_view name, types::GraphScope scope) {
  return name.starts_with("refs/heads/") || name.starts_with("refs/tags/") ||
         (scope == types::GraphScope::All && name.starts_with("refs/remotes/"));
}

}  // namespace

std::optional<git_oid> peel_by_name(git_repository* repo, const std::string& name) {
  git_reference* ref = nullptr;
  if (git_reference_lookup(&ref, repo, name.c_str()) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  git2::Reference owned(ref);
  return peel_with_libgit2(ref);
}

Result<std::vector<git_oid>> collect_tips(git_repository* repo, types::GraphScope scope,
                                          KnownCommit known, void* context, RefFileMemo* memo) {
  std::vector<git_oid> tips;
  // Annotated tags never change: what each peeled to is remembered for the next build.
  OidMap<git_oid> peeled_tags;
  auto add = [&](const git_oid* target, const git_oid* peeled, auto&& fallback) {
    // Most references name a commit directly or through a tag; knowing that from the
    // commit-graph or the packs spares loading thousands of objects just to learn their type.
    git_oid commit;
    if (peeled != nullptr && known(context, *peeled, commit)) {
      tips.push_back(commit);
      return;
    }
    if (target != nullptr && memo != nullptr) {
      if (auto it = memo->peeled_tags.find(*target); it != memo->peeled_tags.end()) {
        tips.push_back(it->second);
        peeled_tags.insert(*it);
        return;
      }
    }
    if (target != nullptr && known(context, *target, commit)) {
      tips.push_back(commit);
      if (!git_oid_equal(&commit, target)) peeled_tags.emplace(*target, commit);
      return;
    }
    if (auto id = fallback()) tips.push_back(*id);
  };
  std::optional<std::vector<ListedRef>> listed;
  auto finish = [&]() -> Result<std::vector<git_oid>> {
    if (memo != nullptr) memo->peeled_tags = std::move(peeled_tags);
    std::sort(tips.begin(), tips.end(),
              [](const git_oid& a, const git_oid& b) { return id_before(a, b); });
    tips.erase(std::unique(tips.begin(), tips.end(), same), tips.end());
    return std::move(tips);
  };
  if (scope != types::GraphScope::Current) {
    if ((listed = read_refs(repo, memo, /*in_order=*/false))) {
      for (const auto& ref : *listed) {
        if (!wanted(ref.name, scope)) continue;
        if (!ref.symbolic.empty()) {
          add(nullptr, nullptr, [&] { return peel_by_name(repo, ref.name); });
          continue;
        }
        add(&ref.target, ref.peeled ? &*ref.peeled : nullptr,
            [&] { return peel_by_name(repo, ref.name); });
      }
    } else {
      git_reference_iterator* raw = nullptr;
      if (int rc = git_reference_iterator_new(&raw, repo); rc < 0)
        return std::unexpected(last_git_error(rc));
      struct Free {
        git_reference_iterator* p;
        ~Free() { git_reference_iterator_free(p); }
      } guard{raw};
      for (;;) {
        git_reference* ref = nullptr;
        const int rc = git_reference_next(&ref, raw);
        if (rc == GIT_ITEROVER) break;
        if (rc < 0) {
          // One unreadable reference must not hide the others.
          git_error_clear();
          continue;
        }
        git2::Reference owned(ref);
        if (!wanted(git_reference_name(ref), scope)) continue;
        add(git_reference_target(ref), nullptr, [&] { return peel_with_libgit2(ref); });
      }
    }
  }
  // HEAD from its file when it names a commit or a reference just read directly: libgit2's
  // resolution of it cost a rebuild of a history with many references milliseconds. Anything
  // else (a symbolic chain, a branch yet to be born, a link) is libgit2's to resolve.
  if (listed) {
    ListedRef named;
    bool missing = false;
    const std::string path = std::string(git_repository_path(repo)) + "HEAD";
    auto text = read_opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW), missing);
    if (text && parse_loose(*text, named)) {
      const ListedRef* direct = named.symbolic.empty() ? &named : nullptr;
      for (std::size_t i = 0; direct == nullptr && i < listed->size(); ++i)
        if ((*listed)[i].name == named.symbolic && (*listed)[i].symbolic.empty())
          direct = &(*listed)[i];
      if (direct != nullptr) {
        add(&direct->target, direct->peeled ? &*direct->peeled : nullptr,
            [&] { return peel_by_name(repo, "HEAD"); });
        return finish();
      }
    }
  }
  git_reference* head = nullptr;
  if (git_repository_head(&head, repo) == 0) {
    git2::Reference owned(head);
    add(git_reference_target(head), nullptr, [&] { return peel_with_libgit2(head); });
  } else {
    git_error_clear();
  }
  return finish();
}

}  // namespace tessork::core::graph::detail

namespace tessork::core::graph {

bool RefFileMemo::FolderWatch::start() {
  reset();
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  return fd_ >= 0;
}

bool RefFileMemo::FolderWatch::add(int dir_fd, const std::string& prefix) {
  if (fd_ < 0) return false;
  // The folder exactly as opened, whatever its name points at by now.
  const std::string self = "/proc/self/fd/" + std::to_string(dir_fd);
  constexpr std::uint32_t kAny = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                 IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                 IN_ONLYDIR;
  const int wd = ::inotify_add_watch(fd_, self.c_str(), kAny);
  if (wd < 0) return false;
  prefixes_[wd] = prefix;
  return true;
}

std::optional<std::vector<std::string>> RefFileMemo::FolderWatch::changes() {
  if (fd_ < 0 || !vouches_) return std::nullopt;
  std::vector<std::string> names;
  alignas(inotify_event) char buf[65536];
  for (;;) {
    const ssize_t got = ::read(fd_, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return names;
    if (got <= 0) return std::nullopt;
    for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      at += ssize_t(sizeof(inotify_event) + e->len);
      // Folders made, removed or moved, and lost events: the listing must be made again.
      constexpr std::uint32_t kRelist =
          IN_Q_OVERFLOW | IN_ISDIR | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;
      if ((e->mask & kRelist) != 0 || e->len == 0) return std::nullopt;
      const auto folder = prefixes_.find(e->wd);
      if (folder == prefixes_.end()) return std::nullopt;
      names.push_back(folder->second + e->name);  // NUL-padded: the name ends at its NUL
    }
  }
}

void RefFileMemo::FolderWatch::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  vouches_ = false;
  prefixes_.clear();
}

}  // namespace tessork::core::graph
