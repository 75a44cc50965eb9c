// Remotes and the git runs that talk to them: network plans, clone, the connection test, tag
// pushes, remote pruning and remote-branch deletion.
#pragma once

#include <git2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/git_runner.hpp"
#include "core/types.hpp"

namespace tessork::core::remote {

using git_runner::ProgressCallback;

/// The parts of a remote URL written as "https://", "http://" or "ssh://" (the scheme in lower
/// case, as git writes it) or in the scp-like form user@host:path; the views point into the
/// URL given.
struct RemoteUrlParts {
  std::string_view scheme;  ///< "https", "http" or "ssh" (the scp-like form too)
  bool scp_like = false;
  /// The user part as written (percent-encoded, with a password when there is one), before
  /// the last "@" of the authority.
  std::optional<std::string_view> user;
  std::string_view host_port;  ///< the authority after the user part
  std::string_view host;       ///< the host_port up to its first ":"
  /// From the "/" that ends the authority (empty when none); the part after the ":" for the
  /// scp-like form.
  std::string_view path;
};

/// The one reading of a remote URL's authority that the remote list, the account in the URL
/// and the hosted-project slug share.
std::optional<RemoteUrlParts> split_remote_url(std::string_view url);

/// A remote URL taken apart for the remote list: "https", "http", "ssh", "file" or "other",
/// with host and user where the form has them.
struct ParsedRemoteUrl {
  std::string scheme;
  std::optional<std::string> host;
  std::optional<std::string> user;
};

/// Scheme, host and user of a remote URL (HTTPS, HTTP, SSH, scp-like, file, other); the user
/// percent-decoded, as git reads it.
ParsedRemoteUrl parse_remote_url(std::string_view url);

/// The scp-like form user@host:path: the host between the last "@" before the first ":" and
/// that ":", not empty and without "/". Gives the position of that "@" and of the ":".
std::optional<std::pair<std::size_t, std::size_t>> scp_like(std::string_view url);

/// Whether an address names git's fd:: or ext:: transport helper (any letter case): fd::
/// talks over descriptors this program never opened and waits for ever, ext:: runs any
/// command line.
bool names_refused_transport(std::string_view address);

/// The refusal of a remote name or URL argument that names the fd:: or ext:: transport.
Result<void> refuse_transport(std::string_view address);

// ---------------------------------------------------------------------------------------------
// Remotes, network plans, clone and connection test

/// One planned fetch, pull or push: computed under the session's lock, run without it.
struct NetworkPlan {
  std::string workdir;            ///< git runs on it with -C
  std::vector<std::string> args;  ///< starting with the subcommand
  /// Remotes fetched one after another, each by a run of `args` that names it; none for one
  /// run of `args` alone.
  std::vector<std::string> remotes;
};

/// Fetches every remote, pruning. git's own --all fetches two or more remotes in child
/// processes that report no progress, so then each remote is fetched by a run of its own
/// with --progress, in git's order, leaving out those configured with skipFetchAll.
Result<NetworkPlan> fetch_plan(git_repository* repo);
/// Fetches one remote (a name or a URL as the page gives it), pruning when asked.
Result<NetworkPlan> fetch_remote_plan(git_repository* repo, std::string_view remote, bool prune);
/// Pulls in mode "merge", "rebase" or "ff-only", stashing local changes around it.
Result<NetworkPlan> pull_plan(git_repository* repo, std::string_view mode);
/// Pushes the current branch, to origin with -u when it has no upstream yet.
Result<NetworkPlan> push_plan(git_repository* repo);
/// Pushes a named local branch to its upstream's remote (or origin, with -u).
Result<NetworkPlan> push_branch_plan(git_repository* repo, std::string_view branch,
                                     bool force_with_lease);

/// Runs a plan with progress lines passed to `progress`; git's editor is "true" so nothing
/// waits for a message. A plan of several remotes answers as `git fetch --all` does: its
/// "Fetching NAME" lines, then what each fetch reported (without the progress meters), every
/// remote tried even when one fails, and a failure "error: could not fetch NAME" for each
/// that did.
Result<std::string> run_network(const NetworkPlan& plan, const ProgressCallback& progress);

/// Clones `url` into `dest`, which must not exist yet and whose parent must.
Result<std::string> clone_repo(std::string_view url, const std::filesystem::path& dest,
                               const ProgressCallback& progress);

/// Asks a remote (a configured name or a URL) for its branches; a remote that does not
/// answer is a result with ok false, not an error.
Result<types::RemoteConnectionTest> test_remote_connection(git_repository* repo,
                                                           std::string_view remote);

/// The configured remotes with their URLs taken apart, in libgit2's order.
Result<std::vector<types::RemoteInfo>> list_remotes(git_repository* repo);

/// Renames a remote (names trimmed; the same name is a no-op).
Result<void> rename_remote(git_repository* repo, std::string_view old_name,
                           std::string_view new_name);

/// Pushes one local tag (a leading "refs/tags/" is not doubled) to "origin" as
/// refs/tags/NAME:refs/tags/NAME; a name that is no tag here, a refspec or a pattern is
/// refused and pushes nothing.
Result<std::string> push_tag(git_repository* repo, std::string_view tag);

/// Pushes every tag to the default remote.
Result<std::string> push_tags(git_repository* repo);

/// Deletes the branch refs/heads/`branch` (a leading "refs/heads/" is not doubled) on the
/// configured remote named `remote`; any other remote, reference or pattern is refused.
Result<std::string> delete_remote_branch(git_repository* repo, std::string_view remote,
                                         std::string_view branch);

/// Deletes the tag refs/tags/`tag` (a leading "refs/tags/" is not doubled) on the configured
/// remote named `remote`, whether or not the tag is still here: a tag deleted only here comes
/// back with the next fetch. Any other remote, reference or pattern is refused.
Result<std::string> delete_remote_tag(git_repository* repo, std::string_view remote,
                                      std::string_view tag);

/// Removes the remote-tracking branches of `name` that its remote no longer has.
Result<std::string> prune_remote(git_repository* repo, std::string_view name);

/// Adds, removes or re-addresses a remote. An fd:: or ext:: address is refused before it is
/// stored; an empty or blank push address removes the push address.
Result<void> add_remote(git_repository* repo, std::string_view name, std::string_view url);
Result<void> remove_remote(git_repository* repo, std::string_view name);
Result<void> set_remote_url(git_repository* repo, std::string_view name, std::string_view url);
Result<void> set_remote_push_url(git_repository* repo, std::string_view name,
                                 std::optional<std::string_view> url);

}  // namespace tessork::core::remote
