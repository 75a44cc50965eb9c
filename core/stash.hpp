// The stash: entries listed, saved (the whole tree through libgit2, chosen paths through git),
// applied, popped and dropped, and the files and diffs each entry recorded.
#pragma once

#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diff.hpp"
#include "core/error.hpp"
#include "core/types.hpp"

namespace tessork::core::stash {

/// Stashes the whole working tree under the configured identity. With untracked files it is
/// `git stash push -u`, which leaves untracked repositories inside the tree where they are, and
/// the answer is what git said ("Ignoring path tools/myrepo/" among it); without them libgit2
/// stashes, the message being "WIP" when none is given, and the answer is none.
Result<std::optional<std::string>> stash_save_with_options(
    git_repository* repo, const std::optional<std::string>& message, bool include_untracked,
    bool keep_index);

/// Stashes only the changes of `paths` (`git stash push -- paths`), each a literal path. An empty
/// list does nothing; paths that hold no change are an error, since no entry was made. The
/// answer is what git said (none for an empty list).
Result<std::optional<std::string>> stash_save_paths(git_repository* repo,
                                                    const std::optional<std::string>& message,
                                                    bool include_untracked, bool keep_index,
                                                    const std::vector<std::string>& paths);

/// The stash list, newest first (index 0 is stash@{0}).
Result<std::vector<types::StashInfo>> stashes(git_repository* repo);

/// The commit of stash entry `index`, or StashNotFound.
Result<git_oid> find_stash_oid(git_repository* repo, std::uint32_t index);

/// Every change stash entry `index` recorded against the commit it was made on (staged and
/// unstaged together; untracked files stashed with it are not listed).
Result<std::vector<types::DiffFile>> stash_files(git_repository* repo, std::uint32_t index);

/// One file of stash entry `index` in hunks and lines with `context_lines` lines of context,
/// or FileNotInCommit.
Result<types::FileDiff> stash_file_diff(git_repository* repo, std::uint32_t index,
                                        std::string_view path, bool ignore_whitespace,
                                        std::uint32_t context_lines = diff::kDefaultContext);

/// Refuses when `id` is given and stash entry `index` is not that commit any more: a stash made
/// or dropped since the page read the list shifts every index, and the user's action must not
/// land on a neighbour. No id checks nothing.
Result<void> check_stash_id(git_repository* repo, std::uint32_t index,
                            const std::optional<std::string>& id);

/// Applies, pops (applies and drops) or drops stash entry `index` through libgit2, after
/// check_stash_id.
Result<void> stash_apply(git_repository* repo, std::uint32_t index,
                         const std::optional<std::string>& id = std::nullopt);
Result<void> stash_pop(git_repository* repo, std::uint32_t index,
                       const std::optional<std::string>& id = std::nullopt);
Result<void> stash_drop(git_repository* repo, std::uint32_t index,
                        const std::optional<std::string>& id = std::nullopt);

}  // namespace tessork::core::stash
