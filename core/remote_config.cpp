#include "core/remote_config.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/git2.hpp"

namespace tessork::core::remote_config {

namespace {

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

/// The remote-tracking name of `merge` under the first of the remote's fetch refspecs that
/// matches it, as libgit2's lookup reads and matches them; 0 with an empty `out` when none
/// does.
int tracking_name(git_config* config, const std::string& remote, const std::string& merge,
                  std::string& out) {
  struct Walk {
    const std::string& merge;
    std::string& out;
    int error = 0;
  } walk{merge, out};
  const auto visit = [](const git_config_entry* entry, void* payload) -> int {
    auto& w = *static_cast<Walk*>(payload);
    git_refspec* spec = nullptr;
    if (int rc = git_refspec_parse(&spec, entry->value, 1); rc < 0) {
      w.error = rc;
      return rc;
    }
    int rc = 0;
    if (w.out.empty() && git_refspec_src_matches(spec, w.merge.c_str())) {
      git2::Buf name;
      rc = git_refspec_transform(&name.buf, spec, w.merge.c_str());
      if (rc == 0) w.out.assign(name.buf.ptr, name.buf.size);
      w.error = rc;
    }
    git_refspec_free(spec);
    return rc;
  };
  const std::string key = "remote." + remote + ".fetch";
  const int rc = git_config_get_multivar_foreach(config, key.c_str(), nullptr, visit, &walk);
  if (walk.error < 0) return walk.error;
  if (rc < 0 && rc != GIT_ENOTFOUND) return rc;
  git_error_clear();
  return 0;
}

bool names_a_url_rewrite(std::string_view key) {
  // As wide as libgit2's own unanchored pattern, so that whatever it would rewrite with is
  // left to it.
  return key.find("url.") != std::string_view::npos &&
         (key.ends_with(".insteadof") || key.ends_with(".pushinsteadof"));
}

}  // namespace

int branch_upstream(git_reference** out, const git_reference* branch) {
  *out = nullptr;
  if (!git_reference_is_branch(branch))
    return fail(GIT_ERROR_INVALID, GIT_ERROR, "the reference is not a local branch");
  git_config* raw = nullptr;
  if (int rc = git_repository_config_snapshot(&raw, git_reference_owner(branch)); rc < 0) return rc;
  git2::Config config(raw);
  const std::string shortname = git_reference_name(branch) + std::strlen("refs/heads/");
  const auto remote = value_of(raw, "branch." + shortname + ".remote");
  const auto merge = value_of(raw, "branch." + shortname + ".merge");
  if (!remote || !merge || remote->empty() || merge->empty())
    return fail(GIT_ERROR_REFERENCE, GIT_ENOTFOUND, "the branch has no upstream");

  std::string upstream;
  if (*remote == ".") {
    upstream = *merge;
  } else {
    if (!valid_remote_name(*remote))
      return fail(GIT_ERROR_CONFIG, GIT_EINVALIDSPEC, "the branch's remote has an invalid name");
    if (!value_of(raw, "remote." + *remote + ".url") &&
        !value_of(raw, "remote." + *remote + ".pushurl"))
      return fail(GIT_ERROR_CONFIG, GIT_ENOTFOUND, "the branch's remote does not exist");
    if (int rc = tracking_name(raw, *remote, *merge, upstream); rc < 0) return rc;
    if (upstream.empty())
      return fail(GIT_ERROR_REFERENCE, GIT_ENOTFOUND,
                  "no fetch refspec of the remote matches the branch's upstream");
  }
  return git_reference_lookup(out, git_reference_owner(branch), upstream.c_str());
}

bool configured(git_repository* repo, const std::string& name) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) < 0) {
    git_error_clear();
    return false;
  }
  git2::Config config(raw);
  return valid_remote_name(name) &&
         (value_of(raw, "remote." + name + ".url") || value_of(raw, "remote." + name + ".pushurl"));
}

std::vector<std::string> fetch_refspecs(git_repository* repo, const std::string& name) {
  std::vector<std::string> specs;
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) < 0) {
    git_error_clear();
    return specs;
  }
  git2::Config config(raw);
  const auto visit = [](const git_config_entry* entry, void* payload) -> int {
    static_cast<std::vector<std::string>*>(payload)->emplace_back(entry->value);
    return 0;
  };
  const std::string key = "remote." + name + ".fetch";
  if (git_config_get_multivar_foreach(raw, key.c_str(), nullptr, visit, &specs) < 0)
    git_error_clear();
  return specs;
}

std::optional<std::vector<RemoteUrls>> list_remotes(git_repository* repo) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  git2::Config config(raw);
  git_config_iterator* iter = nullptr;
  if (git_config_iterator_new(&iter, raw) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  std::vector<std::string> names;
  bool rewrites = false;
  git_config_entry* entry = nullptr;
  while (!rewrites && git_config_next(&entry, iter) == 0) {
    const std::string_view key = entry->name;
    rewrites = names_a_url_rewrite(key);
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

  std::vector<RemoteUrls> remotes;
  for (const std::string& name : names) {
    if (!valid_remote_name(name)) return std::nullopt;
    RemoteUrls r{.name = name};
    // An empty value sets no address, as in libgit2's lookup.
    if (auto url = value_of(raw, "remote." + name + ".url")) r.url = std::move(*url);
    if (auto push = value_of(raw, "remote." + name + ".pushurl"); push && !push->empty())
      r.push_url = std::move(*push);
    remotes.push_back(std::move(r));
  }
  return remotes;
}

}  // namespace tessork::core::remote_config
