// Git LFS through the `git lfs` extension: its version, file locks on the LFS server, the
// tracked patterns of .gitattributes and pruning of the local object cache.
//
// Every call but the version query runs `git -C WORKDIR lfs …` through the git runner and
// fails with NoWorkdir, before anything else, in a repository without a working tree. Paths
// and patterns from the page go after "--", so that none is read as an option, and must stay
// inside the working tree.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/types.hpp"

namespace tessork::core::lfs {

/// `git lfs version`, started in the program's own folder without "-C": needs no repository.
Result<std::string> lfs_version();

/// Whether the repository uses Git LFS: an `lfs` filter in its attributes (the working tree's
/// .gitattributes files, .git/info/attributes, core.attributesFile) or an `lfs.url`. git-lfs
/// makes its folders in the git directory whenever it runs, so it runs only where this holds
/// (or with its storage moved out of the repository, as `lfs_endpoint_known` runs it).
bool uses_lfs(git_repository* repo);

/// Whether git-lfs has a server for the repository: `git lfs env` names an endpoint (from
/// `lfs.url`, a .lfsconfig or a remote). Without one `git lfs locks` lists nothing and says
/// nothing. Asked of any repository: git-lfs runs with a storage folder of its own that is
/// removed afterwards, and writes nothing into the repository.
Result<bool> lfs_endpoint_known(git_repository* repo);

/// Whether the output of `git lfs env` names an endpoint with an address: a line
/// "Endpoint=URL (auth=…)" or "Endpoint (REMOTE)=URL (auth=…)".
bool env_names_endpoint(std::string_view env_output);

/// The server's locks, in git-lfs's order; no output or "[]" is the empty list. A repository
/// that does not use Git LFS has none, and git-lfs does not run there.
Result<std::vector<types::LfsLock>> list_lfs_locks(git_repository* repo,
                                                   const std::optional<std::string>& remote);
/// Locks one file and answers the lock git-lfs reports (the last one when it lists several).
Result<types::LfsLock> lock_lfs_file(git_repository* repo, std::string_view path,
                                     const std::optional<std::string>& remote);
/// Unlocks by id when one is given, else by path; answers git's text.
Result<std::string> unlock_lfs_file(git_repository* repo, const std::optional<std::string>& path,
                                    const std::optional<std::string>& id, bool force,
                                    const std::optional<std::string>& remote);

/// The pattern is trimmed; a blank one is refused before git runs.
Result<std::string> track_lfs_pattern(git_repository* repo, std::string_view pattern,
                                      bool lockable);
Result<std::string> untrack_lfs_pattern(git_repository* repo, std::string_view pattern);
/// `git lfs track` without a pattern, read by parse_track_output; none, without running
/// git-lfs, in a repository that does not use Git LFS.
Result<std::vector<types::LfsTrackRule>> list_lfs_tracks(git_repository* repo);
Result<std::string> prune_lfs_cache(git_repository* repo, bool dry_run, bool verbose);

/// The tracked patterns of a `git lfs track` listing; the excluded patterns are not read.
std::vector<types::LfsTrackRule> parse_track_output(std::string_view output);

/// git-lfs's JSON: a list of locks, and the answer of a lock request, which is one lock (given
/// back as a list of one) or a list. Errors are the reader's texts, which the callers wrap.
std::expected<std::vector<types::LfsLock>, std::string> read_lock_list(std::string_view json);
std::expected<std::vector<types::LfsLock>, std::string> read_lock_answer(std::string_view json);

}  // namespace tessork::core::lfs
