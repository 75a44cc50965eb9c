#include "core/remote_config.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_set>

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
/// set on the level that counts); nothing when it is not set or has no value.
std::optional<std::string> value_of(git_config* config, const std::string& key) {
  auto entry = git2::config_entry(config, key);
  return entry ? std::move(*entry) : std::nullopt;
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
/// git_remote_list gives them; nothing when it also rewrites URLs (unless `rewrites_too`).
std::optional<std::vector<std::string>> names_without_rewrites(git_config* config,
                                                               bool rewrites_too = false) {
  git_config_iterator* iter = nullptr;
  if (git_config_iterator_new(&iter, config) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  std::vector<std::string> names;
  bool rewrites = false;
  git_config_entry* entry = nullptr;
  while ((rewrites_too || !rewrites) && git_config_next(&entry, iter) == 0) {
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
  if (rewrites && !rewrites_too) return std::nullopt;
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

/// The remote of `config` whose fetch refspecs map a branch to `ref` (a remote-tracking
/// reference), and that branch's name there; remotes whose refspecs cannot be read are passed
/// over, as libgit2's lookup of them fails.
struct Mapped {
  std::string remote;
  std::string merge;
  int matches = 0;
};

void map_to_remote(git_config* config, const std::string& remote, const std::string& ref,
                   Mapped& out) {
  struct Walk {
    const std::string& ref;
    std::optional<std::string> merge;
  } walk{ref, std::nullopt};
  const auto visit = [](const git_config_entry* entry, void* payload) -> int {
    auto& w = *static_cast<Walk*>(payload);
    git_refspec* spec = nullptr;
    if (int rc = git_refspec_parse(&spec, entry->value, 1); rc < 0) return rc;
    git2::Buf name;
    if (!w.merge && git_refspec_dst_matches(spec, w.ref.c_str()) &&
        git_refspec_rtransform(&name.buf, spec, w.ref.c_str()) == 0)
      w.merge = name.str();
    git_refspec_free(spec);
    return 0;
  };
  const std::string key = "remote." + remote + ".fetch";
  const int rc = git_config_get_multivar_foreach(config, key.c_str(), nullptr, visit, &walk);
  git_error_clear();
  if ((rc < 0 && rc != GIT_ENOTFOUND) || !walk.merge) return;
  if (++out.matches == 1) {
    out.remote = remote;
    out.merge = std::move(*walk.merge);
  }
}

}  // namespace

Result<Upstream> upstream_for(git_repository* repo, const std::string& local,
                              const std::string& upstream) {
  git_reference* raw = nullptr;
  if (git_branch_lookup(&raw, repo, upstream.c_str(), GIT_BRANCH_LOCAL) == 0) {
    git2::Reference branch(raw);
    return Upstream{".", git_reference_name(raw)};
  }
  git_error_clear();
  if (git_branch_lookup(&raw, repo, upstream.c_str(), GIT_BRANCH_REMOTE) < 0) {
    const std::string why = "cannot set upstream for branch '" + local + "'";
    fail(GIT_ERROR_REFERENCE, GIT_ENOTFOUND, why.c_str());
    return git2::fail(GIT_ENOTFOUND);
  }
  git2::Reference tracking(raw);
  const std::string ref = git_reference_name(raw);
  int rc = 0;
  git2::Config config = snapshot(repo, rc);
  if (rc < 0) return git2::fail(rc);
  // URL rewrites do not touch refspecs; a name libgit2's lookup refuses is passed over.
  const auto names = names_without_rewrites(config.get(), true);
  if (!names) return git2::fail(GIT_ERROR);
  Mapped mapped;
  for (const std::string& name : *names) {
    if (!valid_remote_name(name)) continue;
    map_to_remote(config.get(), name, ref, mapped);
    if (mapped.matches > 1) {
      const std::string why = "reference '" + ref + "' is ambiguous";
      // git_branch_set_upstream reports its failures past this point as plain errors.
      fail(GIT_ERROR_REFERENCE, GIT_ERROR, why.c_str());
      return git2::fail(GIT_ERROR);
    }
  }
  if (mapped.matches == 0) {
    const std::string why = "could not determine remote for '" + ref + "'";
    fail(GIT_ERROR_REFERENCE, GIT_ERROR, why.c_str());
    return git2::fail(GIT_ERROR);
  }
  return Upstream{std::move(mapped.remote), std::move(mapped.merge)};
}

Result<void> write_local(git_repository* repo, const std::vector<Write>& changes) {
  git_config* raw = nullptr;
  if (int rc = git_repository_config(&raw, repo); rc < 0) return git2::fail(rc);
  git2::Config all(raw);
  if (int rc = git_config_open_level(&raw, all.get(), GIT_CONFIG_LEVEL_LOCAL); rc < 0)
    return git2::fail(rc);
  git2::Config local(raw);
  git_transaction* tx = nullptr;
  if (int rc = git_config_lock(&tx, local.get()); rc < 0) return git2::fail(rc);
  // Freed without a commit, the transaction drops what was written under it.
  std::unique_ptr<git_transaction, decltype(&git_transaction_free)> lock(tx, git_transaction_free);
  for (const Write& w : changes) {
    // "$^" matches no value, so the new one goes beside the others.
    const int rc = w.add
                       ? git_config_set_multivar(local.get(), w.key.c_str(), "$^", w.value.c_str())
                       : git_config_set_string(local.get(), w.key.c_str(), w.value.c_str());
    if (rc < 0) return git2::fail(rc);
  }
  return git2::check(git_transaction_commit(tx));
}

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

std::optional<std::unordered_set<std::string>> branches_with_upstream_keys(git_repository* repo) {
  int rc = 0;
  git2::Config config = snapshot(repo, rc);
  git_config_iterator* iter = nullptr;
  if (rc < 0 || git_config_iterator_new(&iter, config.get()) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  std::unordered_set<std::string> out;
  git_config_entry* entry = nullptr;
  // Names come with the section and the key in lower case, the branch as written.
  while ((rc = git_config_next(&entry, iter)) == 0) {
    const std::string_view key = entry->name;
    if (!key.starts_with("branch.")) continue;
    const std::size_t dot = key.rfind('.');
    if (dot <= 6) continue;
    const std::string_view var = key.substr(dot + 1);
    if (var == "remote" || var == "merge") out.emplace(key.substr(7, dot - 7));
  }
  git_config_iterator_free(iter);
  if (rc != GIT_ITEROVER) {
    git_error_clear();
    return std::nullopt;
  }
  return out;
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
