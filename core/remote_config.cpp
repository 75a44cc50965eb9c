#include "core/remote_config.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/git2.hpp"

namespace tessork::core::remote_config {

namespace {

/// The repository's configuration as one snapshot; `rc` < 0 and a null handle when it cannot
/// be read.
git2::Config snapshot(git_repository* repo, int& rc) {
  git_config* raw = nullptr;
  rc = git_repository_config_snapshot(&raw, repo);
  return git2::Config(rc < 0 ? nullptr : raw);
}

/// The value of one key, as git_config_get_entry finds it across the levels (the last one
/// set on the level that counts); nothing when it is not set.
std::optional<std::string> value_of(git_config* config, const std::string& key) {
  git_config_entry* entry = nullptr;
  if (git_config_get_entry(&entry, config, key.c_str()) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  std::optional<std::string> value;
  if (entry->value != nullptr) value = entry->value;
  git_config_entry_free(entry);
  return value;
}

int fail(int error_class, int code, const char* text) {
  git_error_set_str(error_class, text);
  return code;
}

bool valid_remote_name(const std::string& name) {
  int valid = 0;
  return git_remote_name_is_valid(&valid, name.c_str()) == 0 && valid != 0;
}

/// libgit2's lookup finds a remote by its URL or its push URL, set even when empty.
bool has_remote(git_config* config, const std::string& name) {
  return value_of(config, "remote." + name + ".url") ||
         value_of(config, "remote." + name + ".pushurl");
}

/// tracking_names over one snapshot; < 0 when a refspec cannot be read.
int tracking_names(git_config* config, const std::string& remote, const std::string& ref,
                   std::vector<std::string>& out) {
  struct Walk {
    const std::string& ref;
    std::vector<std::string>& out;
  } walk{ref, out};
  const auto visit = [](const git_config_entry* entry, void* payload) -> int {
    auto& w = *static_cast<Walk*>(payload);
    git_refspec* spec = nullptr;
    if (int rc = git_refspec_parse(&spec, entry->value, 1); rc < 0) return rc;
    git2::Buf name;
    if (git_refspec_src_matches(spec, w.ref.c_str()) &&
        git_refspec_transform(&name.buf, spec, w.ref.c_str()) == 0)
      w.out.emplace_back(name.buf.ptr, name.buf.size);
    git_refspec_free(spec);
    return 0;
  };
  const std::string key = "remote." + remote + ".fetch";
  const int rc = git_config_get_multivar_foreach(config, key.c_str(), nullptr, visit, &walk);
  if (rc < 0 && rc != GIT_ENOTFOUND) return rc;
  git_error_clear();
  return 0;
}

/// The remotes the configuration names by a URL or push URL key, sorted, each once, as
/// git_remote_list gives them; nothing when it also rewrites URLs.
std::optional<std::vector<std::string>> names_without_rewrites(git_config* config) {
  git_config_iterator* iter = nullptr;
  if (git_config_iterator_new(&iter, config) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  std::vector<std::string> names;
  bool rewrites = false;
  git_config_entry* entry = nullptr;
  while (!rewrites && git_config_next(&entry, iter) == 0) {
    const std::string_view key = entry->name;
    // As wide as libgit2's own unanchored pattern, so that whatever it would rewrite with is
    // left to it.
    rewrites = key.find("url.") != std::string_view::npos &&
               (key.ends_with(".insteadof") || key.ends_with(".pushinsteadof"));
    if (!key.starts_with("remote.")) continue;
    std::string_view rest = key.substr(std::strlen("remote."));
    for (std::string_view suffix : {".url", ".pushurl"}) {
      if (!rest.ends_with(suffix)) continue;
      rest.remove_suffix(suffix.size());
      names.emplace_back(rest);
      break;
    }
  }
  git_config_iterator_free(iter);
  git_error_clear();
  if (rewrites) return std::nullopt;
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

RemoteUrls urls_of(git_config* config, const std::string& name) {
  RemoteUrls r{.name = name};
  // An empty value sets no address, as in libgit2's lookup.
  if (auto url = value_of(config, "remote." + name + ".url")) r.url = std::move(*url);
  if (auto push = value_of(config, "remote." + name + ".pushurl"); push && !push->empty())
    r.push_url = std::move(*push);
  return r;
}

Result<RemoteUrls> urls_by_libgit2(git_repository* repo, const std::string& name) {
  git_remote* raw = nullptr;
  if (int rc = git_remote_lookup(&raw, repo, name.c_str()); rc < 0) return git2::fail(rc);
  git2::Remote handle(raw);
  RemoteUrls r{.name = name};
  if (const char* url = git_remote_url(handle.get()); url != nullptr) r.url = url;
  if (const char* push = git_remote_pushurl(handle.get()); push != nullptr) r.push_url = push;
  return r;
}

}  // namespace

int branch_upstream(git_reference** out, const git_reference* branch) {
  *out = nullptr;
  if (!git_reference_is_branch(branch))
    return fail(GIT_ERROR_INVALID, GIT_ERROR, "the reference is not a local branch");
  int rc = 0;
  git2::Config config = snapshot(git_reference_owner(branch), rc);
  if (rc < 0) return rc;
  const std::string shortname = git_reference_name(branch) + std::strlen("refs/heads/");
  const auto remote = value_of(config.get(), "branch." + shortname + ".remote");
  const auto merge = value_of(config.get(), "branch." + shortname + ".merge");
  if (!remote || !merge || remote->empty() || merge->empty())
    return fail(GIT_ERROR_REFERENCE, GIT_ENOTFOUND, "the branch has no upstream");

  std::string upstream;
  if (*remote == ".") {
    upstream = *merge;
  } else {
    if (!valid_remote_name(*remote))
      return fail(GIT_ERROR_CONFIG, GIT_EINVALIDSPEC, "the branch's remote has an invalid name");
    if (!has_remote(config.get(), *remote))
      return fail(GIT_ERROR_CONFIG, GIT_ENOTFOUND, "the branch's remote does not exist");
    std::vector<std::string> names;
    if (int failed = tracking_names(config.get(), *remote, *merge, names); failed < 0)
      return failed;
    if (names.empty())
      return fail(GIT_ERROR_REFERENCE, GIT_ENOTFOUND,
                  "no fetch refspec of the remote matches the branch's upstream");
    upstream = std::move(names.front());
  }
  return git_reference_lookup(out, git_reference_owner(branch), upstream.c_str());
}

bool configured(git_repository* repo, const std::string& name) {
  int rc = 0;
  git2::Config config = snapshot(repo, rc);
  if (rc < 0) git_error_clear();
  return rc == 0 && valid_remote_name(name) && has_remote(config.get(), name);
}

std::vector<std::string> tracking_names(git_repository* repo, const std::string& remote,
                                        const std::string& ref) {
  std::vector<std::string> names;
  int rc = 0;
  git2::Config config = snapshot(repo, rc);
  if (rc < 0 || tracking_names(config.get(), remote, ref, names) < 0) {
    git_error_clear();
    names.clear();
  }
  return names;
}

Result<std::vector<RemoteUrls>> list_remotes(git_repository* repo) {
  int rc = 0;
  git2::Config config = snapshot(repo, rc);
  if (rc < 0) return git2::fail(rc);
  if (auto names = names_without_rewrites(config.get());
      names && std::all_of(names->begin(), names->end(), valid_remote_name)) {
    std::vector<RemoteUrls> remotes;
    for (const std::string& name : *names) remotes.push_back(urls_of(config.get(), name));
    return remotes;
  }
  git2::StrArray list;
  if (int listed = git_remote_list(&list.array, repo); listed < 0) return git2::fail(listed);
  std::vector<RemoteUrls> remotes;
  for (std::size_t i = 0; i < list.array.count; ++i) {
    auto r = urls_by_libgit2(repo, list.array.strings[i]);
    if (!r) return std::unexpected(r.error());
    remotes.push_back(std::move(*r));
  }
  return remotes;
}

Result<RemoteUrls> remote_urls(git_repository* repo, const std::string& name) {
  int rc = 0;
  git2::Config config = snapshot(repo, rc);
  if (rc < 0) return git2::fail(rc);
  if (names_without_rewrites(config.get()) && valid_remote_name(name) &&
      has_remote(config.get(), name))
    return urls_of(config.get(), name);
  return urls_by_libgit2(repo, name);
}

}  // namespace tessork::core::remote_config
