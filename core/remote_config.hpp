// Remotes and upstreams read straight from the configuration, in place of libgit2 1.5 calls
// that leak: git_remote_lookup tests every configuration entry against its url.*.insteadOf
// patterns, git_remote_list every entry against "remote.*.url", and each entry that does not
// match loses about 20 KiB of match data. git_branch_upstream looks the remote up too, so a
// list of branches with upstreams lost megabytes on every refresh. The reads here take keys by
// their exact names, which matches no pattern.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"

namespace tessork::core::remote_config {

/// What git_branch_upstream gives (0 and the upstream's reference, GIT_ENOTFOUND when the
/// branch has none or its reference is missing, another negative code on a fault), read from
/// branch.<name>.remote and .merge and the remote's fetch refspecs.
int branch_upstream(git_reference** out, const git_reference* branch);

/// The local branches the configuration gives an upstream key (branch.<name>.remote or
/// .merge): no other branch can have an upstream, so a listing looks only these up. Absent
/// when the configuration cannot be read (every branch is then looked up, as each lookup
/// reads it).
std::optional<std::unordered_set<std::string>> branches_with_upstream_keys(git_repository* repo);

/// Whether `name` is a remote git_remote_lookup would find: a valid name with a URL or a push
/// URL set.
bool configured(git_repository* repo, const std::string& name);

/// The names `ref` (refs/heads/...) of the remote takes here under each of the remote's fetch
/// refspecs that matches it, in the refspecs' order; none when a refspec cannot be read, as
/// libgit2's lookup then fails.
std::vector<std::string> tracking_names(git_repository* repo, const std::string& remote,
                                        const std::string& ref);

/// A remote as git_remote_lookup gives its addresses: the URL (empty when none is set) and
/// the push URL when one is set.
struct RemoteUrls {
  std::string name;
  std::string url;
  std::optional<std::string> push_url;
};

/// Every remote with a URL or a push URL, in git_remote_list's order (sorted, each once).
/// Where the configuration rewrites URLs (url.<base>.insteadOf or pushInsteadOf), or names a
/// remote libgit2 would refuse, libgit2's own listing and lookup answer instead.
Result<std::vector<RemoteUrls>> list_remotes(git_repository* repo);

/// What git_branch_set_upstream records for the local branch `local` set to track `upstream`
/// (a short name, looked up as a local branch first, then as a remote-tracking one): the
/// remote ("." for a local branch) and the branch's name there, by the one remote whose fetch
/// refspecs map a branch to it. libgit2's errors when nothing or more than one remote does.
struct Upstream {
  std::string remote;
  std::string merge;
};
Result<Upstream> upstream_for(git_repository* repo, const std::string& local,
                              const std::string& upstream);

/// One change of the repository's own configuration file: a key set to a value, or a value
/// added to the key's others.
struct Write {
  std::string key;
  std::string value;
  bool add = false;
};

/// Makes the changes under the file's lock, all of them or, on an error, none.
Result<void> write_local(git_repository* repo, const std::vector<Write>& changes);

/// One remote's addresses, read as list_remotes reads them; libgit2's lookup answers where the
/// configuration rewrites URLs or does not name the remote (its error then).
Result<RemoteUrls> remote_urls(git_repository* repo, const std::string& name);

}  // namespace tessork::core::remote_config
