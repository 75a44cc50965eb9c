#include "core/identity.hpp"

#include <vector>

#include "core/git2.hpp"
#include "core/git_runner.hpp"
#include "core/remote.hpp"
#include "core/remote_config.hpp"
#include "core/text.hpp"

namespace tessork::core::identity {

namespace {

Result<git2::Config> repo_config(git_repository* repo) {
  git_config* cfg = nullptr;
  if (int rc = git_repository_config(&cfg, repo); rc < 0) return git2::fail(rc);
  return git2::Config(cfg);
}

/// A read-only view of one level of `cfg` (or of all of them when `level` is absent); nothing
/// when it cannot be opened, which only empties what that level would have supplied.
std::optional<git2::Config> snapshot_of(git_config* cfg, std::optional<git_config_level_t> level) {
  git_config* source = cfg;
  git2::Config level_cfg;
  if (level) {
    git_config* raw = nullptr;
    if (git_config_open_level(&raw, cfg, *level) < 0) return std::nullopt;
    level_cfg.reset(raw);
    source = raw;
  }
  git_config* snap = nullptr;
  if (git_config_snapshot(&snap, source) < 0) return std::nullopt;
  return git2::Config(snap);
}

/// A string value of a snapshot; missing, unreadable and non-UTF-8 values are all absent.
std::optional<std::string> get_string(git_config* snap, const char* name) {
  const char* value = nullptr;
  if (git_config_get_string(&value, snap, name) < 0 || value == nullptr) return std::nullopt;
  if (!text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string_view trim_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

Result<types::IdentityInfo> identity(git_repository* repo) {
  types::IdentityInfo info;
  {
    auto cfg = repo_config(repo);
    if (!cfg) return std::unexpected(cfg.error());
    git_config* snap = nullptr;
    if (int rc = git_config_snapshot(&snap, cfg->get()); rc < 0) return git2::fail(rc);
    git2::Config all(snap);
    info.name = get_string(all.get(), "user.name");
    info.email = get_string(all.get(), "user.email");
  }
  {
    auto cfg = repo_config(repo);
    if (!cfg) return std::unexpected(cfg.error());
    bool local = false;
    if (auto snap = snapshot_of(cfg->get(), GIT_CONFIG_LEVEL_LOCAL)) {
      local = get_string(snap->get(), "user.name").has_value() ||
              get_string(snap->get(), "user.email").has_value();
    }
    if (local)
      info.source = "local";
    else if (!info.name && !info.email)
      info.source = "none";
    else
      info.source = "global";
  }
  {
    auto cfg = repo_config(repo);
    if (!cfg) return std::unexpected(cfg.error());
    if (auto snap = snapshot_of(cfg->get(), GIT_CONFIG_LEVEL_GLOBAL)) {
      info.global_name = get_string(snap->get(), "user.name");
      info.global_email = get_string(snap->get(), "user.email");
    }
  }
  return info;
}

Result<void> set_local_identity(git_repository* repo, std::string_view name,
                                std::string_view email) {
  auto cfg = repo_config(repo);
  if (!cfg) return std::unexpected(cfg.error());
  if (auto r =
          git2::check(git_config_set_string(cfg->get(), "user.name", std::string(name).c_str()));
      !r)
    return r;
  return git2::check(git_config_set_string(cfg->get(), "user.email", std::string(email).c_str()));
}

namespace {

/// Removes every value of `name` from the repository's own configuration file. Nothing to
/// remove is as good as removed; any other failure (a locked or unwritable file) is reported.
Result<void> delete_local(git_repository* repo, const char* name) {
  // Read from disk now: git itself may have written the file since the repository was opened.
  const std::string file = std::string(git_repository_commondir(repo)) + "config";
  git_config* raw = nullptr;
  if (int rc = git_config_open_ondisk(&raw, file.c_str()); rc < 0) return git2::fail(rc);
  git2::Config local(raw);
  const int rc = git_config_delete_multivar(local.get(), name, ".*");
  if (rc == GIT_ENOTFOUND) return {};
  return git2::check(rc);
}

}  // namespace

Result<void> clear_local_identity(git_repository* repo) {
  if (auto r = delete_local(repo, "user.name"); !r) return r;
  return delete_local(repo, "user.email");
}

Result<bool> uses_custom_helper(git_repository* repo) {
  auto cfg = repo_config(repo);
  if (!cfg) return std::unexpected(cfg.error());
  git_config* raw = nullptr;
  if (int rc = git_config_open_level(&raw, cfg->get(), GIT_CONFIG_LEVEL_LOCAL); rc < 0)
    return git2::fail(rc);
  git2::Config local(raw);
  git_config* snap_raw = nullptr;
  if (int rc = git_config_snapshot(&snap_raw, local.get()); rc < 0) return git2::fail(rc);
  git2::Config snap(snap_raw);

  bool found = false;
  auto visit = [](const git_config_entry* entry, void* payload) -> int {
    const char* v = entry->value != nullptr ? entry->value : "";
    std::string_view value = text::is_valid_utf8(v) ? std::string_view(v) : std::string_view();
    if (value.find("credential-helper") != std::string_view::npos)
      *static_cast<bool*>(payload) = true;
    return 0;
  };
  if (git_config_get_multivar_foreach(snap.get(), "credential.helper", nullptr, visit, &found) < 0)
    return false;
  return found;
}

Result<void> set_credential_helper(git_repository* repo, const std::optional<std::string>& value) {
  const char* wd = git_repository_workdir(repo);
  if (wd == nullptr) return std::unexpected(Error::no_workdir());
  const std::string dir = wd;

  if (auto unset = delete_local(repo, "credential.helper"); !unset) return unset;
  if (!value) return {};
  if (auto r =
          git_runner::git_with_env(dir, {"config", "--local", "--add", "credential.helper", ""});
      !r)
    return std::unexpected(r.error());
  if (auto r = git_runner::git_with_env(
          dir, {"config", "--local", "--add", "credential.helper", *value});
      !r)
    return std::unexpected(r.error());
  return {};
}

Result<void> set_remote_username(git_repository* repo, std::string_view remote,
                                 const std::optional<std::string>& user) {
  const std::string name(remote);
  // Read from the configuration where it can be: libgit2's lookup leaks memory on every call
  // (see remote_config.hpp).
  auto found = remote_config::remote_urls(repo, name);
  if (!found) return std::unexpected(found.error());
  std::string current = text::is_valid_utf8(found->url) ? found->url : "";
  auto rewritten = rewrite_url_username(current, user);
  if (!rewritten) return std::unexpected(rewritten.error());
  return git2::check(git_remote_set_url(repo, name.c_str(), rewritten->c_str()));
}

Result<std::string> rewrite_url_username(std::string_view url,
                                         const std::optional<std::string>& user) {
  auto parts = remote::split_remote_url(url);
  if (!parts || (parts->scheme != "https" && parts->scheme != "http"))
    return std::unexpected(Error::message(
        "only HTTPS remotes carry an account in the URL; SSH remotes authenticate via your SSH "
        "configuration"));
  std::string out = text::cat(parts->scheme, "://");
  // Every character but the unreserved ones is encoded, so that none of a user name ("@", "/",
  // "#", "?", ":") can end the user part and move the credentials to another host. git
  // decodes it again before it asks for a password.
  if (user && !user->empty()) out += text::percent_encode(*user) + "@";
  out += parts->host_port;
  out += parts->path;
  return out;
}

std::optional<RemoteSlug> parse_remote_slug(std::string_view raw) {
  std::string_view url = text::trim(raw);
  if (url.ends_with(".git")) url.remove_suffix(4);
  auto parts = remote::split_remote_url(url);
  // A URL form needs the "/" that ends its authority.
  if (!parts || (!parts->scp_like && parts->path.empty())) return std::nullopt;
  std::string_view path = trim_slashes(parts->path);
  if (path.empty()) return std::nullopt;
  return RemoteSlug{.host = text::to_lower(parts->host), .path = std::string(path)};
}

}  // namespace tessork::core::identity
