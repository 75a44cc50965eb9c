#include "core/submodules.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "core/git2.hpp"
#include "core/git_runner.hpp"
#include "core/index_lock.hpp"
#include "core/page_paths.hpp"
#include "core/remote.hpp"
#include "core/text.hpp"

namespace tessork::core::submodules {

namespace {

namespace fs = std::filesystem;

/// Runs `git submodule ARGS` in the working directory.
Result<std::string> run_submodule(git_repository* repo, std::vector<std::string> args) {
  auto dir = page_paths::workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  args.insert(args.begin(), "submodule");
  return git_runner::git_with_env(*dir, args);
}

/// The values a submodule's "ignore" setting takes, as libgit2 reads them.
const git_configmap kIgnoreValues[] = {
    {GIT_CONFIGMAP_STRING, "none", GIT_SUBMODULE_IGNORE_NONE},
    {GIT_CONFIGMAP_STRING, "untracked", GIT_SUBMODULE_IGNORE_UNTRACKED},
    {GIT_CONFIGMAP_STRING, "dirty", GIT_SUBMODULE_IGNORE_DIRTY},
    {GIT_CONFIGMAP_STRING, "all", GIT_SUBMODULE_IGNORE_ALL},
    {GIT_CONFIGMAP_FALSE, nullptr, GIT_SUBMODULE_IGNORE_NONE},
    {GIT_CONFIGMAP_TRUE, nullptr, GIT_SUBMODULE_IGNORE_ALL},
};

std::optional<int> ignore_value(const std::optional<std::string>& text) {
  int out = 0;
  if (git_config_lookup_map_value(&out, kIgnoreValues, std::size(kIgnoreValues),
                                  text ? text->c_str() : nullptr) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  return out;
}

/// diff.ignoreSubmodules as a status reads it: unspecified when unset, "none" when unreadable.
int diff_ignore(git_repository* repo) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) < 0) {
    git_error_clear();
    return GIT_SUBMODULE_IGNORE_UNSPECIFIED;
  }
  git2::Config config(raw);
  const auto entry = git2::config_entry(config.get(), "diff.ignoresubmodules");
  if (!entry) return GIT_SUBMODULE_IGNORE_UNSPECIFIED;
  return ignore_value(*entry).value_or(GIT_SUBMODULE_IGNORE_NONE);
}

/// The working tree's ".gitmodules", opened once per status when a checkout is looked at.
struct Modules {
  std::string file;
  std::optional<git2::Config> config;
  Result<git_config*> get() {
    if (!config) {
      git_config* raw = nullptr;
      if (int rc = git_config_open_ondisk(&raw, file.c_str()); rc < 0) return git2::fail(rc);
      config.emplace(raw);
    }
    return config->get();
  }
};

/// A submodule's checkout, opened as libgit2 opens it: from "<path>/.git", without searching
/// further up. `in_worktree` when that is a repository or at least exists; `head` the
/// commit checked out.
struct Checkout {
  git2::Repository repo{nullptr};
  bool in_worktree = false;
  std::optional<git_oid> head;
};

Checkout open_checkout(const std::string& workdir, const std::string& path, bool bare) {
  const std::string dot_git = workdir + path + "/.git";
  Checkout c;
  git_repository* raw = nullptr;
  const unsigned flags =
      GIT_REPOSITORY_OPEN_NO_SEARCH | (bare ? unsigned(GIT_REPOSITORY_OPEN_BARE) : 0u);
  if (git_repository_open_ext(&raw, dot_git.c_str(), flags, workdir.c_str()) < 0) {
    git_error_clear();
    c.in_worktree = ::access(dot_git.c_str(), F_OK) == 0;
    return c;
  }
  c.repo.reset(raw);
  c.in_worktree = true;
  git_oid id;
  if (git_reference_name_to_id(&id, raw, "HEAD") == 0)
    c.head = id;
  else
    git_error_clear();
  return c;
}

std::vector<Gitlink> index_gitlinks(git_index* index) {
  std::vector<Gitlink> out;
  if (index == nullptr) return out;
  for (std::size_t i = 0, n = git_index_entrycount(index); i < n; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    if (e != nullptr && e->mode == GIT_FILEMODE_COMMIT && GIT_INDEX_ENTRY_STAGE(e) == 0)
      out.push_back({e->path, e->id});
  }
  return out;
}

Result<bool> checkout_changed(git_repository* repo, const std::string& path, const git_oid& id,
                              int diff_ign, Modules& modules);

/// Whether the checkout has changes of its own: staged or unstaged, untracked files when
/// `ign` is "none", and its own submodules' changes, as libgit2 asks its diffs (a failing diff
/// counts as none).
bool has_own_changes(git_repository* sub, int ign) {
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  if (ign == GIT_SUBMODULE_IGNORE_NONE) opts.flags |= GIT_DIFF_INCLUDE_UNTRACKED;
  git_index* raw_index = nullptr;
  if (git_repository_index(&raw_index, sub) < 0) git_error_clear();
  git2::Index index(raw_index);
  git_reference* head_ref = nullptr;
  if (git_repository_head(&head_ref, sub) == 0) {
    git2::Reference owned(head_ref);
    git_object* tree = nullptr;
    if (git_reference_peel(&tree, head_ref, GIT_OBJECT_TREE) == 0) {
      git2::Object owned_tree(tree);
      git_diff* raw = nullptr;
      // Comparing a tree with the index never looks into submodules.
      if (git_diff_tree_to_index(&raw, sub, reinterpret_cast<git_tree*>(tree), index.get(),
                                 &opts) == 0) {
        git2::Diff diff(raw);
        if (git_diff_num_deltas(diff.get()) > 0) return true;
      }
    }
  }
  git_error_clear();
  git_diff_options own = opts;
  own.flags |= GIT_DIFF_IGNORE_SUBMODULES;
  git_diff* raw = nullptr;
  if (git_diff_index_to_workdir(&raw, sub, index.get(), &own) == 0) {
    git2::Diff diff(raw);
    if (git_diff_num_deltas(diff.get()) > 0) return true;
  }
  git_error_clear();
  // The checkout's own submodules, as its diff would have looked at them.
  const char* wd = git_repository_workdir(sub);
  if (wd == nullptr) return false;
  Modules modules{std::string(wd) + ".gitmodules"};
  const int inner = diff_ignore(sub);
  for (const Gitlink& link : index_gitlinks(index.get())) {
    struct stat st {};
    if (::lstat((wd + link.path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    auto changed = checkout_changed(sub, link.path, link.id, inner, modules);
    if (changed && *changed) return true;
  }
  return false;
}

/// Whether the submodule checked out at `path` (a folder) differs from the commit `id` the
/// index records, as libgit2's status judges it: not at all under "ignore" = "all"; by the
/// commit checked out under "dirty"; also by the checkout's own changes otherwise. A folder
/// without a repository is an uninitialised submodule, unchanged.
Result<bool> checkout_changed(git_repository* repo, const std::string& path, const git_oid& id,
                              int diff_ign, Modules& modules) {
  if (diff_ign == GIT_SUBMODULE_IGNORE_ALL) return false;
  // libgit2 finds the submodule by its path used as its name, so its ".gitmodules" setting is
  // the one under that name.
  int own_ign = GIT_SUBMODULE_IGNORE_NONE;
  auto config = modules.get();
  if (!config) return std::unexpected(config.error());
  if (const auto text = git2::config_entry(*config, "submodule." + path + ".ignore")) {
    const auto parsed = ignore_value(*text);
    if (!parsed) {
      // libgit2's own failure, as its status reported it.
      const std::string why =
          "invalid value for submodule 'ignore' property: '" + text->value_or("") + "'";
      git_error_set_str(GIT_ERROR_SUBMODULE, why.c_str());
      return git2::fail(GIT_EINVALID);
    }
    own_ign = *parsed;
  }
  if (diff_ign <= 0 && own_ign == GIT_SUBMODULE_IGNORE_ALL) return false;
  const int ign = diff_ign == GIT_SUBMODULE_IGNORE_UNSPECIFIED ? own_ign : diff_ign;
  const Checkout c =
      open_checkout(git_repository_workdir(repo), path, ign == GIT_SUBMODULE_IGNORE_DIRTY);
  if (!c.head) return c.in_worktree;
  if (!git_oid_equal(&*c.head, &id)) return true;
  if (ign == GIT_SUBMODULE_IGNORE_DIRTY || !c.repo) return false;
  return has_own_changes(c.repo.get(), ign);
}

/// A submodule as libgit2's listing finds it: named in ".gitmodules" (any key of a
/// "submodule.<name>" section with a valid name), or a gitlink of the index or of HEAD's tree
/// (named by ".gitmodules" when a "path" key there gives its path, else by its path).
struct Found {
  std::string name, path;
  std::optional<std::string> url;
  std::optional<git_oid> index, head;
};

/// Names libgit2 takes for a submodule: a relative path with no empty, "." or ".." part and no
/// part that is ".git".
bool valid_name(std::string_view name) {
  if (name.empty()) return false;
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = name.find_first_of("/\\", from);
    const std::string_view part =
        name.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
    if (part.empty() || part == "." || part == "..") return false;
    std::string lower(part);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == ".git" || lower == "git~1") return false;
    if (slash == std::string_view::npos) return true;
    from = slash + 1;
  }
}

const git_configmap kUpdateValues[] = {
    {GIT_CONFIGMAP_STRING, "checkout", GIT_SUBMODULE_UPDATE_CHECKOUT},
    {GIT_CONFIGMAP_STRING, "rebase", GIT_SUBMODULE_UPDATE_REBASE},
    {GIT_CONFIGMAP_STRING, "merge", GIT_SUBMODULE_UPDATE_MERGE},
    {GIT_CONFIGMAP_STRING, "none", GIT_SUBMODULE_UPDATE_NONE},
    {GIT_CONFIGMAP_FALSE, nullptr, GIT_SUBMODULE_UPDATE_NONE},
    {GIT_CONFIGMAP_TRUE, nullptr, GIT_SUBMODULE_UPDATE_CHECKOUT},
};

const git_configmap kRecurseValues[] = {
    {GIT_CONFIGMAP_STRING, "on-demand", GIT_SUBMODULE_RECURSE_ONDEMAND},
    {GIT_CONFIGMAP_FALSE, nullptr, GIT_SUBMODULE_RECURSE_NO},
    {GIT_CONFIGMAP_TRUE, nullptr, GIT_SUBMODULE_RECURSE_YES},
};

/// The settings of submodule `name` that libgit2 reads into its submodule, failing as it does
/// on a value it cannot read.
Result<void> read_settings(git_config* modules, Found& sm) {
  const std::string key = "submodule." + sm.name + ".";
  if (auto path = git2::config_entry(modules, key + "path");
      path && *path && !path->value().starts_with("-"))
    sm.path = **path;
  if (auto url = git2::config_entry(modules, key + "url");
      url && *url && !url->value().starts_with("-"))
    sm.url = **url;
  const std::pair<const char*, std::pair<const git_configmap*, std::size_t>> mapped[] = {
      {"update", {kUpdateValues, std::size(kUpdateValues)}},
      {"fetchRecurseSubmodules", {kRecurseValues, std::size(kRecurseValues)}},
      {"ignore", {kIgnoreValues, std::size(kIgnoreValues)}},
  };
  for (const auto& [property, map] : mapped) {
    const auto text = git2::config_entry(modules, key + property);
    int value = 0;
    if (!text || git_config_lookup_map_value(&value, map.first, map.second,
                                             *text ? (*text)->c_str() : nullptr) == 0)
      continue;
    const std::string why =
        std::string("invalid value for submodule '") +
        (std::string_view(property) == "fetchRecurseSubmodules" ? "recurse" : property) +
        "' property: '" + text->value_or("") + "'";
    git_error_set_str(GIT_ERROR_SUBMODULE, why.c_str());
    return git2::fail(GIT_EINVALID);
  }
  return {};
}

/// The submodules libgit2's listing gives, sorted by name.
Result<void> find_submodules(git_repository* repo, const std::string& workdir,
                             std::vector<Found>& out) {
  git_config* raw = nullptr;
  if (int rc = git_config_open_ondisk(&raw, (workdir + ".gitmodules").c_str()); rc < 0) {
    if (rc == GIT_ENOTFOUND) {
      git_error_clear();
      return {};
    }
    return git2::fail(rc);
  }
  git2::Config modules(raw);
  std::map<std::string, Found> by_name;
  std::map<std::string, std::string> name_of_path;
  // Every entry is looked at as it comes; none is matched against a pattern.
  git_config_iterator* iter = nullptr;
  if (int rc = git_config_iterator_new(&iter, modules.get()); rc < 0) return git2::fail(rc);
  std::unique_ptr<git_config_iterator, decltype(&git_config_iterator_free)> owned(
      iter, git_config_iterator_free);
  std::vector<std::pair<std::string, std::optional<std::string>>> entries;
  for (git_config_entry* entry = nullptr; git_config_next(&entry, iter) == 0;)
    entries.emplace_back(entry->name,
                         entry->value ? std::optional<std::string>(entry->value) : std::nullopt);
  git_error_clear();
  for (const auto& [key, value] : entries) {
    if (!key.starts_with("submodule.")) continue;
    const std::string_view rest = std::string_view(key).substr(std::strlen("submodule."));
    const std::size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos || dot == 0) continue;
    const std::string name(rest.substr(0, dot));
    if (!valid_name(name)) continue;
    if (rest.substr(dot + 1) == "path" && value) {
      if (name_of_path.contains(*value)) {
        const std::string why = "duplicated submodule path '" + *value + "'";
        git_error_set_str(GIT_ERROR_SUBMODULE, why.c_str());
        return git2::fail(GIT_ERROR);
      }
      name_of_path.emplace(*value, name);
    }
    if (by_name.contains(name)) continue;
    Found sm{.name = name, .path = name};
    if (auto ok = read_settings(modules.get(), sm); !ok) return ok;
    by_name.emplace(name, std::move(sm));
  }
  const auto record = [&](const Gitlink& link, std::optional<git_oid> Found::*side) {
    auto it = by_name.find(link.path);
    if (it == by_name.end()) {
      const auto named = name_of_path.find(link.path);
      const std::string name = named != name_of_path.end() ? named->second : link.path;
      it = by_name.find(name);
      if (it == by_name.end()) it = by_name.emplace(name, Found{.name = name, .path = name}).first;
    }
    if (!(it->second.*side)) it->second.*side = link.id;
  };
  git_index* raw_index = nullptr;
  if (git_repository_index(&raw_index, repo) < 0) git_error_clear();
  git2::Index index(raw_index);
  for (const Gitlink& link : index_gitlinks(index.get())) record(link, &Found::index);
  git_reference* head_ref = nullptr;
  if (git_repository_head(&head_ref, repo) == 0) {
    git2::Reference owned_head(head_ref);
    git_object* tree = nullptr;
    if (git_reference_peel(&tree, head_ref, GIT_OBJECT_TREE) == 0) {
      git2::Object owned_tree(tree);
      auto links = tree_gitlinks(reinterpret_cast<git_tree*>(tree));
      if (!links) return std::unexpected(links.error());
      for (const Gitlink& link : *links) record(link, &Found::head);
    }
  }
  git_error_clear();
  for (auto& [name, sm] : by_name) out.push_back(std::move(sm));
  return {};
}

/// Changes inside the submodule's own repository: staged, unstaged or untracked (ignored
/// files and nested submodules do not count). Unreadable counts as clean.
bool has_changes(git_repository* sub) {
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_EXCLUDE_SUBMODULES;
  git_status_list* raw = nullptr;
  if (git_status_list_new(&raw, sub, &opts) < 0) {
    git_error_clear();
    return false;
  }
  git2::Status list(raw);
  return git_status_list_entrycount(list.get()) > 0;
}

std::string status_word(const std::string& workdir, const Found& sm,
                        const std::optional<git_oid>& checked_out) {
  const Checkout open = open_checkout(workdir, sm.path, false);
  if (!checked_out) return open.repo ? "missing" : "uninitialized";
  if (sm.head && !git_oid_equal(&*sm.head, &*checked_out)) return "modified";
  if (!open.repo) return "clean";
  return has_changes(open.repo.get()) ? "dirty" : "clean";
}

/// What a submodule addition may change besides the index, as it was before git ran: put
/// back when the addition cannot be staged.
struct Before {
  std::string name;  ///< the name git gives the submodule: its path, normalised
  fs::path place;
  bool place_was_empty = false;
  /// The outermost folders git would make for the clone and for its git folder (empty when
  /// they are there already): removed with everything in them.
  fs::path new_place, new_modules;
  std::optional<std::string> gitmodules;
  bool section_existed = false;
};

/// The outermost of `base`/`rel` and its parents below `base` that does not exist yet.
fs::path first_missing(const fs::path& base, const fs::path& rel) {
  fs::path at = base;
  std::error_code ec;
  for (const auto& part : rel) {
    at /= part;
    if (fs::symlink_status(at, ec).type() == fs::file_type::not_found) return at;
  }
  return {};
}

Before note_before(const std::string& workdir, const fs::path& git_dir, std::string_view path) {
  Before b;
  b.name = page_paths::display_path(
      fs::path(page_paths::with_slashes(path)).lexically_normal().generic_string());
  b.place = fs::path(workdir) / b.name;
  std::error_code ec;
  b.place_was_empty = fs::is_directory(b.place, ec) && fs::is_empty(b.place, ec);
  b.new_place = first_missing(workdir, b.name);
  b.new_modules = first_missing(git_dir, fs::path("modules") / b.name);
  b.gitmodules = page_paths::read_regular_file(fs::path(workdir) / ".gitmodules");
  const auto config = page_paths::read_regular_file(git_dir / "config");
  b.section_existed = config && config->find("[submodule \"" + b.name + "\"]") != std::string::npos;
  return b;
}

/// Removes what `git submodule add` made: its clone, its git folder, its configuration and
/// its ".gitmodules" lines. What stood there before is kept.
void undo_add(const std::string& workdir, const Before& b) {
  std::error_code ec;
  const fs::path modules = fs::path(workdir) / ".gitmodules";
  if (b.gitmodules) {
    std::ofstream out(modules, std::ios::binary | std::ios::trunc);
    out << *b.gitmodules;
  } else {
    fs::remove(modules, ec);
  }
  if (!b.new_place.empty()) fs::remove_all(b.new_place, ec);
  if (b.place_was_empty) {
    fs::remove_all(b.place, ec);
    fs::create_directory(b.place, ec);
  }
  if (!b.new_modules.empty()) fs::remove_all(b.new_modules, ec);
  if (!b.section_existed)
    (void)git_runner::git_with_env(workdir, {"config", "--remove-section", "submodule." + b.name});
}

/// The index `git submodule add` stages into: a copy of git's, and the entries it held
/// before git ran, to tell what git staged.
struct Scratch {
  fs::path file;
  git2::Index base{nullptr};
  ~Scratch() {
    std::error_code ec;
    fs::remove(file, ec);
    fs::remove(file.string() + ".lock", ec);
  }
  Result<void> copy_from(const fs::path& index) {
    std::error_code ec;
    fs::remove(file.string() + ".lock", ec);
    if (const auto bytes = page_paths::read_regular_file(index)) {
      if (auto ok = page_paths::write_fresh_file(file, *bytes, "the submodule's index"); !ok)
        return ok;
    } else {
      fs::remove(file, ec);
    }
    git_index* raw = nullptr;
    if (int rc = git_index_open(&raw, file.c_str()); rc < 0) return git2::fail(rc);
    base.reset(raw);
    return {};
  }
};

/// Puts into `index` the entries git staged into the scratch index: those it added or
/// changed since the copy was made. Other entries stay as git's index has them now, so a
/// change another program made meanwhile is kept.
Result<void> stage_from(git_index* index, const Scratch& scratch) {
  git_index* raw = nullptr;
  if (int rc = git_index_open(&raw, scratch.file.c_str()); rc < 0) return git2::fail(rc);
  git2::Index after(raw);
  for (std::size_t i = 0, n = git_index_entrycount(after.get()); i < n; ++i) {
    const git_index_entry* e = git_index_get_byindex(after.get(), i);
    if (e == nullptr || GIT_INDEX_ENTRY_STAGE(e) != 0) continue;
    const git_index_entry* was = git_index_get_bypath(scratch.base.get(), e->path, 0);
    if (was != nullptr && was->mode == e->mode && git_oid_equal(&was->id, &e->id)) continue;
    if (int rc = git_index_add(index, e); rc < 0) return git2::fail(rc);
  }
  return {};
}

}  // namespace

Result<std::vector<Gitlink>> tree_gitlinks(
    git_tree* tree, const std::function<bool(const std::string&, const git_oid&)>& skip) {
  struct Walk {
    const std::function<bool(const std::string&, const git_oid&)>& skip;
    std::vector<Gitlink> links;
  } walk{skip, {}};
  const auto visit = [](const char* root, const git_tree_entry* entry, void* payload) -> int {
    auto& w = *static_cast<Walk*>(payload);
    const git_filemode_t mode = git_tree_entry_filemode(entry);
    if (mode == GIT_FILEMODE_COMMIT)
      w.links.push_back(
          {std::string(root) + git_tree_entry_name(entry), *git_tree_entry_id(entry)});
    // A positive answer passes over the folder.
    if (mode == GIT_FILEMODE_TREE && w.skip &&
        w.skip(std::string(root) + git_tree_entry_name(entry), *git_tree_entry_id(entry)))
      return 1;
    return 0;
  };
  const auto walked = [&]() -> Result<std::vector<Gitlink>> {
    if (int rc = git_tree_walk(tree, GIT_TREEWALK_PRE, visit, &walk); rc < 0) return git2::fail(rc);
    std::sort(walk.links.begin(), walk.links.end(),
              [](const Gitlink& a, const Gitlink& b) { return a.path < b.path; });
    return std::move(walk.links);
  };
  const git_oid id = *git_tree_id(tree);
  if (skip) return skip("", id) ? std::vector<Gitlink>{} : walked();
  // A tree's id settles its gitlinks, whichever repository holds it.
  static std::mutex lock;
  static std::deque<std::pair<git_oid, std::shared_ptr<const std::vector<Gitlink>>>> kept;
  {
    std::lock_guard guard(lock);
    for (const auto& [tree_id, links] : kept)
      if (git_oid_equal(&tree_id, &id)) return *links;
  }
  auto links = walked();
  if (!links) return links;
  std::lock_guard guard(lock);
  kept.emplace_back(id, std::make_shared<const std::vector<Gitlink>>(*links));
  if (kept.size() > 8) kept.pop_front();
  return links;
}

Result<std::vector<types::StatusEntry>> gitlink_status(git_repository* repo, git_tree* head,
                                                       const IndexGitlinks& index) {
  std::vector<types::StatusEntry> out;
  const char* wd = git_repository_workdir(repo);
  if (wd == nullptr) return out;
  std::vector<Gitlink> in_head;
  if (head != nullptr) {
    auto links = tree_gitlinks(head, index.same_tree);
    if (!links) return std::unexpected(links.error());
    in_head = std::move(*links);
  }
  if (index.gitlinks.empty() && in_head.empty()) return out;
  const std::map<std::string_view, const git_oid*> head_ids = [&] {
    std::map<std::string_view, const git_oid*> m;
    for (const Gitlink& link : in_head) m.emplace(link.path, &link.id);
    return m;
  }();
  const int diff_ign = diff_ignore(repo);
  Modules modules{std::string(wd) + ".gitmodules"};
  for (const Gitlink& link : index.gitlinks) {
    types::StatusEntry e;
    e.path = text::lossy_utf8(link.path);
    e.is_submodule = true;
    if (const auto it = head_ids.find(link.path); it != head_ids.end()) {
      if (!git_oid_equal(it->second, &link.id)) e.staged = types::FileStatus::Modified;
    } else {
      // Not among the gitlinks walked (a folder the walk passed over holds the same one): an
      // addition, unless a file is there (a type change, which libgit2 reports itself).
      git_tree_entry* raw = nullptr;
      if (head != nullptr && git_tree_entry_bypath(&raw, head, link.path.c_str()) == 0) {
        git2::TreeEntry entry(raw);
        if (git_tree_entry_filemode(raw) == GIT_FILEMODE_COMMIT) {
          if (!git_oid_equal(git_tree_entry_id(raw), &link.id))
            e.staged = types::FileStatus::Modified;
        } else if (git_tree_entry_type(raw) == GIT_OBJECT_TREE) {
          e.staged = types::FileStatus::Added;
        }
      } else {
        git_error_clear();
        e.staged = types::FileStatus::Added;
      }
    }
    struct stat st {};
    if (::lstat((wd + link.path).c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) e.unstaged = types::FileStatus::Deleted;
    } else if (S_ISDIR(st.st_mode)) {
      auto changed = checkout_changed(repo, link.path, link.id, diff_ign, modules);
      if (!changed) return std::unexpected(changed.error());
      if (*changed) e.unstaged = types::FileStatus::Modified;
    }
    if (e.staged || e.unstaged) out.push_back(std::move(e));
  }
  for (const Gitlink& link : in_head) {
    const auto mode = index.mode_at(link.path);
    if (!mode || *mode != 0) continue;  // in conflict, or still in the index
    types::StatusEntry e;
    e.path = text::lossy_utf8(link.path);
    e.is_submodule = true;
    e.staged = types::FileStatus::Deleted;
    out.push_back(std::move(e));
  }
  return out;
}

Result<std::vector<types::SubmoduleInfo>> list_submodules(git_repository* repo) {
  const char* wd = git_repository_workdir(repo);
  if (wd == nullptr || git_repository_is_bare(repo)) {
    git_error_set_str(GIT_ERROR_SUBMODULE, "cannot get submodules without a working tree");
    return git2::fail(GIT_ERROR);
  }
  std::vector<Found> found;
  if (auto ok = find_submodules(repo, wd, found); !ok) return std::unexpected(ok.error());
  std::vector<types::SubmoduleInfo> out;
  for (const Found& sm : found) {
    types::SubmoduleInfo info;
    info.path = page_paths::with_slashes(text::lossy_utf8(sm.path));
    info.name = text::is_valid_utf8(sm.name) ? sm.name : info.path;
    if (sm.url && text::is_valid_utf8(*sm.url)) info.url = *sm.url;
    if (sm.head) info.head_id = git2::oid_hex(*sm.head);
    const Checkout at = open_checkout(wd, sm.path, true);
    if (at.head) info.workdir_id = git2::oid_hex(*at.head);
    info.status = status_word(wd, sm, at.head);
    out.push_back(std::move(info));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.path < b.path; });
  return out;
}

Result<std::string> add_submodule(git_repository* repo, std::string_view url,
                                  std::string_view path) {
  if (text::trim(path).empty() || text::trim(url).empty())
    return std::unexpected(Error::message("submodule needs a URL and a path"));
  // The new submodule's folder is a path inside the working tree like any other the page gives.
  if (auto inside = page_paths::check_relative(path); !inside)
    return std::unexpected(inside.error());
  if (auto refused = remote::refuse_transport(url); !refused)
    return std::unexpected(refused.error());
  auto dir = page_paths::workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  const fs::path git_dir = git_repository_path(repo);
  const Before before = note_before(*dir, git_dir, path);

  // git stages into an index of this command's own, so the clone (minutes, for a large
  // submodule) holds no lock another git program waits on; what it staged is then moved
  // into git's index under git's lock, and when that lock is taken what git made is removed.
  Scratch scratch{git_dir / ("tessork-submodule-index-" + std::to_string(::getpid())), {}};
  if (auto copied = scratch.copy_from(git_dir / "index"); !copied)
    return std::unexpected(copied.error());
  auto ran = git_runner::git_with_env(
      *dir, {"submodule", "add", "--", std::string(url), std::string(path)},
      {{"GIT_INDEX_FILE", scratch.file.string()}});
  if (!ran) return ran;
  auto staged = index_lock::with_index(
      repo, [&](git_index* index) -> Result<void> { return stage_from(index, scratch); });
  if (!staged) {
    undo_add(*dir, before);
    return std::unexpected(staged.error());
  }
  return ran;
}

Result<std::string> update_submodules(git_repository* repo,
                                      const std::optional<std::string>& path) {
  std::vector<std::string> args = {"update", "--init", "--recursive"};
  if (path) {
    args.emplace_back("--");
    args.push_back(*path);
  }
  return run_submodule(repo, std::move(args));
}

Result<std::string> sync_submodules(git_repository* repo) {
  return run_submodule(repo, {"sync", "--recursive"});
}

}  // namespace tessork::core::submodules
