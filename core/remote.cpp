#include <algorithm>
#include <cstring>
#include <regex>
#include <system_error>

#include "core/git2.hpp"
#include "core/page_paths.hpp"
#include "core/remote.hpp"
#include "core/remote_config.hpp"
#include "core/text.hpp"
#include "util/lines.hpp"

namespace tessork::core::remote {

namespace fs = std::filesystem;

namespace {

// Remote names, URLs and branch names come from the page or from configuration the page
// wrote: one that starts with "-" would be read as an option ("--upload-pack=CMD" runs CMD),
// so positional arguments always stand after this marker.
constexpr const char* kEndOfOptions = "--end-of-options";

/// The shared tail of every plan: the working directory is looked up last, after each plan's
/// own checks.
Result<NetworkPlan> plan(git_repository* repo, std::vector<std::string> args) {
  auto dir = page_paths::workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  return NetworkPlan{.workdir = std::move(*dir), .args = std::move(args)};
}

/// The upstream's short name ("origin/main"), or nothing when there is none or it is not
/// UTF-8.
std::optional<std::string> upstream_shorthand(git_reference* branch) {
  git_reference* up = nullptr;
  if (remote_config::branch_upstream(&up, branch) < 0) return std::nullopt;
  git2::Reference upstream(up);
  const char* name = git_reference_shorthand(upstream.get());
  if (name == nullptr || !text::is_valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

/// The remotes `git fetch --all` fetches, in the order git meets them in the configuration
/// (system, global, then the repository's own files): every remote that any key names, less
/// those whose skipFetchAll or skipDefaultUpdate is true (the last setting counts).
Result<std::vector<std::string>> remotes_for_all(git_repository* repo) {
  git_config* raw = nullptr;
  if (int rc = git_repository_config_snapshot(&raw, repo); rc < 0) return git2::fail(rc);
  git2::Config config(raw);
  git_config_iterator* iter = nullptr;
  if (int rc = git_config_iterator_new(&iter, config.get()); rc < 0) return git2::fail(rc);
  std::vector<std::string> names;
  std::vector<std::string> skipped;
  git_config_entry* entry = nullptr;
  while (git_config_next(&entry, iter) == 0) {
    std::string_view rest = entry->name;
    if (!rest.starts_with("remote.")) continue;
    rest.remove_prefix(std::strlen("remote."));
    const std::size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos || dot == 0) continue;  // remote.pushdefault and the like
    const std::string name(rest.substr(0, dot));
    const std::string_view var = rest.substr(dot + 1);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    if (var != "skipfetchall" && var != "skipdefaultupdate") continue;
    int skip = 0;
    if (entry->value == nullptr || git_config_parse_bool(&skip, entry->value) < 0) skip = 1;
    std::erase(skipped, name);
    if (skip != 0) skipped.push_back(name);
  }
  git_config_iterator_free(iter);
  git_error_clear();
  std::erase_if(names, [&](const std::string& n) {
    return std::find(skipped.begin(), skipped.end(), n) != skipped.end();
  });
  return names;
}

/// A fetch's report without the progress meters that --progress adds to it (git's own and the
/// remote's), as git's --all reports its children, which run without progress: "Counting
/// objects: 100% (9/9), done.", "Enumerating objects: 9, done.", "Total 9 (delta 1), ...".
std::string without_progress_meters(std::string_view err) {
  static const std::regex meter(
      R"(^(remote: )?([A-Z][a-z]*( [a-z]+)*: +(\d+% \(\d+/\d+\)|\d+)(,.*)?|Total \d+ \(delta \d+\).*)$)");
  std::string out;
  while (!err.empty()) {
    const std::size_t nl = err.find('\n');
    const std::string_view line = err.substr(0, nl);
    std::string_view bare = line;
    while (!bare.empty() && (bare.back() == ' ' || bare.back() == '\r')) bare.remove_suffix(1);
    if (!std::regex_match(bare.begin(), bare.end(), meter)) {
      out.append(line);
      if (nl != std::string_view::npos) out += '\n';
    }
    if (nl == std::string_view::npos) break;
    err.remove_prefix(nl + 1);
  }
  return out;
}

/// One short git run in the working directory.
Result<std::string> in_workdir(git_repository* repo, const std::vector<std::string>& args) {
  auto dir = page_paths::workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  return git_runner::git_with_env(*dir, args);
}

/// `name` without one leading `prefix`, refused unless prefix + name is a valid reference
/// name: no ":" (a refspec), no "*" (a pattern), nothing git reads as something else.
Result<std::string> ref_name_in(std::string_view prefix, std::string_view name,
                                std::string_view what) {
  if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
  const std::string full = text::cat(prefix, name);
  int valid = 0;
  if (name.empty() || name.find('\0') != std::string_view::npos ||
      git_reference_name_is_valid(&valid, full.c_str()) < 0 || valid == 0)
    return std::unexpected(
        Error::message(text::cat("'", text::excerpt(name), "' is not a valid ", what, " name")));
  return full;
}

/// The name of a remote configured in this repository: a path or URL would act on any
/// repository at all. Read from the configuration, not looked up through libgit2 (see
/// remote_config.hpp).
Result<std::string> configured_remote(git_repository* repo, std::string_view name) {
  if (auto refused = refuse_transport(name); !refused) return std::unexpected(refused.error());
  const std::string n(name);
  if (n.find('\0') == std::string::npos && remote_config::configured(repo, n)) return n;
  return std::unexpected(
      Error::message(text::cat("no remote named '", text::excerpt(name), "' is configured")));
}

/// A failure told as libgit2 tells it.
std::unexpected<Error> libgit2_error(int error_class, int code, const std::string& why) {
  git_error_set_str(error_class, why.c_str());
  return git2::fail(code);
}

Result<void> name_is_valid(const std::string& name) {
  int valid = 0;
  if (name.find('\0') == std::string::npos && git_remote_name_is_valid(&valid, name.c_str()) == 0 &&
      valid != 0)
    return {};
  return libgit2_error(GIT_ERROR_CONFIG, GIT_EINVALIDSPEC,
                       text::cat("'", name, "' is not a valid remote name."));
}

/// A remote as git_remote_lookup finds it, with its refusals.
Result<void> remote_exists(git_repository* repo, const std::string& name) {
  if (auto ok = name_is_valid(name); !ok) return ok;
  if (remote_config::configured(repo, name)) return {};
  return libgit2_error(GIT_ERROR_CONFIG, GIT_ENOTFOUND,
                       text::cat("remote '", name, "' does not exist"));
}

/// Whether the remote's branch `ref` (refs/heads/...) has a remote-tracking branch here.
bool tracked(git_repository* repo, const std::string& remote, const std::string& ref) {
  for (const std::string& local : remote_config::tracking_names(repo, remote, ref)) {
    git_oid id;
    if (git_reference_name_to_id(&id, repo, local.c_str()) == 0) return true;
  }
  git_error_clear();
  return false;
}

}  // namespace

bool names_refused_transport(std::string_view address) {
  // git reads "NAME::ADDRESS" as "run the transport helper NAME".
  const std::size_t sep = address.find("::");
  if (sep == std::string_view::npos) return false;
  const std::string helper = text::to_lower(address.substr(0, sep));
  return helper == "fd" || helper == "ext";
}

Result<void> refuse_transport(std::string_view address) {
  if (!names_refused_transport(address)) return {};
  return std::unexpected(
      Error::message(text::cat("cannot use ", text::excerpt(address),
                               ": the fd:: and ext:: transports are not allowed; give a remote "
                               "name, repository URL or path")));
}

std::optional<std::pair<std::size_t, std::size_t>> scp_like(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::size_t at = url.substr(0, colon).rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view host = url.substr(at + 1, colon - at - 1);
  if (host.empty() || host.find('/') != std::string_view::npos) return std::nullopt;
  return std::pair{at, colon};
}

std::optional<RemoteUrlParts> split_remote_url(std::string_view url) {
  for (std::string_view scheme : {"https", "http", "ssh"}) {
    if (!url.starts_with(scheme) || !url.substr(scheme.size()).starts_with("://")) continue;
    std::string_view rest = url.substr(scheme.size() + 3);
    const std::size_t slash = rest.find('/');
    RemoteUrlParts parts{.scheme = scheme};
    parts.host_port = rest.substr(0, slash);
    parts.path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (std::size_t at = parts.host_port.rfind('@'); at != std::string_view::npos) {
      parts.user = parts.host_port.substr(0, at);
      parts.host_port.remove_prefix(at + 1);
    }
    parts.host = parts.host_port.substr(0, parts.host_port.find(':'));
    return parts;
  }
  if (auto scp = scp_like(url)) {
    auto [at, colon] = *scp;
    return RemoteUrlParts{.scheme = "ssh",
                          .scp_like = true,
                          .user = url.substr(0, at),
                          .host_port = url.substr(at + 1, colon - at - 1),
                          .host = url.substr(at + 1, colon - at - 1),
                          .path = url.substr(colon + 1)};
  }
  return std::nullopt;
}

ParsedRemoteUrl parse_remote_url(std::string_view url) {
  if (auto parts = split_remote_url(url)) {
    ParsedRemoteUrl parsed{.scheme = std::string(parts->scheme), .host = std::string(parts->host)};
    // The account matching compares the name the user saved ("a.b@corp"), not its encoding.
    // A password written into the URL ("user:password@") is no part of the name, and the
    // name is shown: it ends at the first ":", as git reads it (a ":" in a name is encoded).
    if (parts->user)
      parsed.user = text::percent_decode(parts->user->substr(0, parts->user->find(':')));
    return parsed;
  }
  if (url.starts_with("file://")) return {.scheme = "file"};
  return {.scheme = "other"};
}

Result<NetworkPlan> fetch_plan(git_repository* repo) {
  auto remotes = remotes_for_all(repo);
  if (!remotes) return std::unexpected(remotes.error());
  // With one remote, git's --all fetches it in the same process, with progress.
  if (remotes->size() < 2) return plan(repo, {"fetch", "--all", "--prune", "--progress"});
  auto made = plan(repo, {"fetch", "--prune", "--progress"});
  if (made) made->remotes = std::move(*remotes);
  return made;
}

Result<NetworkPlan> fetch_remote_plan(git_repository* repo, std::string_view remote, bool prune) {
  if (auto refused = refuse_transport(remote); !refused) return std::unexpected(refused.error());
  std::vector<std::string> args = {"fetch", "--progress"};
  if (prune) args.push_back("--prune");
  args.push_back(kEndOfOptions);
  args.emplace_back(remote);
  return plan(repo, std::move(args));
}

Result<NetworkPlan> pull_plan(git_repository* repo, std::string_view mode) {
  std::vector<std::string> args;
  if (mode == "merge")
    args = {"pull", "--progress", "--no-rebase", "--no-edit", "--autostash"};
  else if (mode == "rebase")
    args = {"pull", "--progress", "--rebase", "--autostash"};
  else if (mode == "ff-only")
    args = {"pull", "--progress", "--ff-only", "--autostash"};
  else
    return std::unexpected(Error::message(text::cat("unknown pull mode: ", text::excerpt(mode))));
  return plan(repo, std::move(args));
}

Result<NetworkPlan> push_plan(git_repository* repo) {
  git_reference* raw = nullptr;
  if (int rc = git_repository_head(&raw, repo); rc < 0) return git2::fail(rc);
  git2::Reference head(raw);
  if (!git_reference_is_branch(head.get()))
    return std::unexpected(Error::message("cannot push: HEAD is detached"));
  if (upstream_shorthand(head.get())) return plan(repo, {"push", "--progress"});
  return plan(repo, {"push", "--progress", "-u", kEndOfOptions, "origin",
                     text::lossy_utf8(git_reference_shorthand(head.get()))});
}

Result<NetworkPlan> push_branch_plan(git_repository* repo, std::string_view branch,
                                     bool force_with_lease) {
  std::string_view local = branch;
  if (local.size() >= 11 && local.starts_with("refs/heads/")) local.remove_prefix(11);
  git_reference* raw = nullptr;
  if (int rc = git_branch_lookup(&raw, repo, std::string(local).c_str(), GIT_BRANCH_LOCAL); rc < 0)
    return git2::fail(rc);
  git2::Reference ref(raw);
  auto upstream = upstream_shorthand(ref.get());

  std::string remote = "origin";
  if (upstream) {
    if (std::size_t slash = upstream->find('/'); slash != std::string::npos)
      remote = upstream->substr(0, slash);
  }
  std::vector<std::string> args = {"push", "--progress"};
  if (force_with_lease) args.push_back("--force-with-lease");
  if (!upstream) args.push_back("-u");
  args.push_back(kEndOfOptions);
  args.push_back(remote);
  args.emplace_back(branch);
  return plan(repo, std::move(args));
}

Result<std::string> run_network(const NetworkPlan& plan, const ProgressCallback& progress) {
  const git_runner::EnvPair editor{"GIT_EDITOR", "true"};
  if (plan.remotes.empty())
    return git_runner::git_streaming_cancelable(plan.workdir, plan.args, editor, progress);
  std::string out, err;
  for (const auto& name : plan.remotes) out += text::cat("Fetching ", name, "\n");
  bool failed = false, fetched = false;
  for (std::size_t i = 0; i < plan.remotes.size(); ++i) {
    std::vector<std::string> args = plan.args;
    // As git's --all runs its children: FETCH_HEAD gathers the heads of every remote fetched
    // (the first one fetched starts it anew), and the automatic gc and the commit-graph are
    // left to the end (here: to the last fetch).
    if (fetched) args.insert(args.begin() + 1, "--append");
    if (i + 1 < plan.remotes.size()) {
      args.emplace_back("--no-auto-gc");
      args.emplace_back("--no-write-commit-graph");
    }
    args.emplace_back(kEndOfOptions);
    args.push_back(plan.remotes[i]);
    auto finished = git_runner::git_streaming_finished(plan.workdir, args, editor, progress);
    if (!finished) return std::unexpected(finished.error());
    out += finished->out;
    err += without_progress_meters(finished->err);
    if (!err.empty() && err.back() != '\n') err += '\n';
    if (!finished->success()) {
      err += text::cat("error: could not fetch ", plan.remotes[i], "\n");
      failed = true;
    } else {
      fetched = true;
    }
  }
  return git_runner::collect_output(process::Finished{
      .wait_status = failed ? 1 << 8 : 0, .out = std::move(out), .err = std::move(err)});
}

Result<std::string> clone_repo(std::string_view url, const fs::path& dest,
                               const ProgressCallback& progress) {
  const std::string shown = text::lossy_utf8(dest.string());
  // git runs with -C on the parent, so a relative destination would be taken relative to the
  // parent a second time: resolve it once, and let the check and git see the same folder.
  std::error_code ec;
  fs::path target = dest.empty() ? dest : fs::absolute(dest, ec);
  if (ec) target = dest;
  // "dir/" names dir itself, whose parent is the folder above.
  if (!target.empty() && !target.has_filename() && target.has_relative_path())
    target = target.parent_path();
  if (fs::exists(target, ec))
    return std::unexpected(Error::message("destination already exists: " + text::excerpt(shown)));
  fs::path parent = target.parent_path();
  if (target.empty() || !target.has_relative_path() || parent.empty() ||
      !fs::is_directory(parent, ec))
    return std::unexpected(Error::message("destination's parent directory does not exist"));
  return git_runner::git_streaming_cancelable(
      parent.string(),
      {"clone", "--progress", kEndOfOptions, std::string(url), text::lossy_utf8(target.string())},
      std::nullopt, progress);
}

Result<types::RemoteConnectionTest> test_remote_connection(git_repository* repo,
                                                           std::string_view remote) {
  if (auto refused = refuse_transport(remote); !refused) return std::unexpected(refused.error());
  const char* wd = git_repository_workdir(repo);
  if (wd == nullptr) return std::unexpected(Error::no_workdir());
  auto finished = git_runner::git_finished(
      wd, {"ls-remote", "--symref", kEndOfOptions, std::string(remote), "HEAD", "refs/heads/*"});
  if (!finished) return std::unexpected(finished.error());

  types::RemoteConnectionTest test;
  if (!finished->success()) {
    std::string message = text::trimmed(text::lossy_utf8(finished->err));
    if (message.empty()) message = text::trimmed(text::lossy_utf8(finished->out));
    if (message.empty()) message = "Connection failed";
    test.message = std::move(message);
    return test;
  }
  const std::string out = text::lossy_utf8(finished->out);
  for (std::string_view raw : util::lines(out)) {
    const std::string_view line = text::trim(raw);  // also drops a carriage return
    if (line.starts_with("ref: refs/heads/")) {
      std::string_view rest = line.substr(16);
      test.default_branch = text::trimmed(rest.substr(0, rest.find('\t')));
    } else if (line.find("refs/heads/") != std::string_view::npos && !line.starts_with("ref:")) {
      ++test.head_count;
    }
  }
  test.ok = true;
  test.message = "Connection successful";
  return test;
}

Result<std::vector<types::RemoteInfo>> list_remotes(git_repository* repo) {
  // Read from the configuration where it can be: libgit2's own listing and lookup leak memory
  // on every call (see remote_config.hpp), and the sidebar lists the remotes on every refresh.
  auto listed = remote_config::list_remotes(repo);
  if (!listed) return std::unexpected(listed.error());

  std::vector<types::RemoteInfo> remotes;
  for (const auto& r : *listed) {
    if (!text::is_valid_utf8(r.name)) continue;
    types::RemoteInfo info;
    info.name = r.name;
    info.url = text::is_valid_utf8(r.url) ? r.url : "";
    if (r.push_url) info.push_url = text::lossy_utf8(*r.push_url);
    auto parsed = parse_remote_url(info.url);
    info.scheme = std::move(parsed.scheme);
    info.host = std::move(parsed.host);
    info.auth_username = std::move(parsed.user);
    remotes.push_back(std::move(info));
  }
  return remotes;
}

Result<void> rename_remote(git_repository* repo, std::string_view old_name,
                           std::string_view new_name) {
  const std::string from = text::trimmed(old_name);
  const std::string to = text::trimmed(new_name);
  if (from.empty() || to.empty())
    return std::unexpected(Error::message("remote name cannot be empty"));
  if (from == to) return {};
  // libgit2's refusals, in its order and with its texts; then git renames the section, the
  // remote-tracking references and the branches' remote settings, and rewrites the default
  // fetch refspecs (others stay as they were, as libgit2 left them too).
  if (auto ok = name_is_valid(to); !ok) return ok;
  if (auto ok = remote_exists(repo, from); !ok) return ok;  // an invalid old name too
  if (remote_config::configured(repo, to))
    return libgit2_error(GIT_ERROR_CONFIG, GIT_EEXISTS,
                         text::cat("remote '", to, "' already exists"));
  auto renamed = in_workdir(repo, {"remote", "rename", kEndOfOptions, from, to});
  if (!renamed) return std::unexpected(renamed.error());
  return {};
}

Result<std::string> push_tag(git_repository* repo, std::string_view tag) {
  // One tag this repository has, by its full name on both sides: a refspec ("v1:refs/heads/x")
  // or a pattern ("v*") would push something else, a bare name that is also (or only) a
  // branch would push the branch.
  auto ref = ref_name_in("refs/tags/", tag, "tag");
  if (!ref) return std::unexpected(ref.error());
  git_oid id;
  if (git_reference_name_to_id(&id, repo, ref->c_str()) < 0) {
    git_error_clear();
    return std::unexpected(Error::message(
        text::cat("tag '", text::excerpt(ref->substr(10)), "' does not exist in this repository")));
  }
  return in_workdir(repo, {"push", kEndOfOptions, "origin", text::cat(*ref, ":", *ref)});
}

Result<std::string> push_tags(git_repository* repo) {
  return in_workdir(repo, {"push", "--tags"});
}

Result<std::string> delete_remote_branch(git_repository* repo, std::string_view remote,
                                         std::string_view branch) {
  auto configured = configured_remote(repo, remote);
  if (!configured) return std::unexpected(configured.error());
  // Only a branch of that remote the repository knows: a tag, a pull-request head or any
  // other reference is not this command's.
  auto ref = ref_name_in("refs/heads/", branch, "branch");
  if (!ref) return std::unexpected(ref.error());
  const std::string& name = *configured;
  if (!tracked(repo, name, *ref))
    return std::unexpected(
        Error::message(text::cat("no branch '", text::excerpt(ref->substr(11)), "' of remote '",
                                 name, "' is known here; fetch the remote first")));
  return in_workdir(repo, {"push", "--delete", kEndOfOptions, name, *ref});
}

Result<std::string> delete_remote_tag(git_repository* repo, std::string_view remote,
                                      std::string_view tag) {
  auto configured = configured_remote(repo, remote);
  if (!configured) return std::unexpected(configured.error());
  // The full name: a bare name that is also a branch there would delete the branch.
  auto ref = ref_name_in("refs/tags/", tag, "tag");
  if (!ref) return std::unexpected(ref.error());
  return in_workdir(repo, {"push", "--delete", kEndOfOptions, *configured, *ref});
}

Result<std::string> prune_remote(git_repository* repo, std::string_view name) {
  if (auto refused = refuse_transport(name); !refused) return std::unexpected(refused.error());
  return in_workdir(repo, {"remote", "prune", kEndOfOptions, std::string(name)});
}

Result<void> add_remote(git_repository* repo, std::string_view name, std::string_view url) {
  // A stored fd:: or ext:: address would hang or run a command on every later fetch.
  if (auto refused = refuse_transport(url); !refused) return refused;
  // What git_remote_create checks and writes, with its texts: it looked the remote up through
  // the leaking lookup first.
  const std::string n(name), u(url);
  if (auto ok = name_is_valid(n); !ok) return ok;
  if (remote_config::configured(repo, n))
    return libgit2_error(GIT_ERROR_CONFIG, GIT_EEXISTS,
                         text::cat("remote '", n, "' already exists"));
  if (u.empty()) return libgit2_error(GIT_ERROR_INVALID, GIT_ERROR, "cannot set empty URL");
  return remote_config::write_local(
      repo, {{"remote." + n + ".url", u},
             {"remote." + n + ".fetch", "+refs/heads/*:refs/remotes/" + n + "/*", true}});
}

Result<void> remove_remote(git_repository* repo, std::string_view name) {
  // Checked first, with libgit2's texts (git_remote_delete also changed the branches'
  // settings before it found the remote missing); git then removes the section, the
  // remote-tracking references and the settings of the branches that track the remote.
  const std::string n(name);
  if (auto ok = remote_exists(repo, n); !ok) return ok;
  auto removed = in_workdir(repo, {"remote", "remove", kEndOfOptions, n});
  if (!removed) return std::unexpected(removed.error());
  return {};
}

Result<void> set_remote_url(git_repository* repo, std::string_view name, std::string_view url) {
  if (auto refused = refuse_transport(url); !refused) return refused;
  return git2::check(git_remote_set_url(repo, std::string(name).c_str(), std::string(url).c_str()));
}

Result<void> set_remote_push_url(git_repository* repo, std::string_view name,
                                 std::optional<std::string_view> url) {
  std::string value = url ? text::trimmed(*url) : std::string();
  if (auto refused = refuse_transport(value); !refused) return refused;
  return git2::check(git_remote_set_pushurl(repo, std::string(name).c_str(),
                                            value.empty() ? nullptr : value.c_str()));
}

}  // namespace tessork::core::remote
