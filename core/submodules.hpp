// Submodules: the list with one state word each, and the submodule entries of the working-tree
// status; additions, updates and URL synchronisation made by `git submodule`.
//
// The list and the status entries are read here rather than by libgit2's submodule loading:
// libgit2 1.5 maps submodule paths to names by matching every entry of ".gitmodules" against
// a pattern, twice per load, and each entry that does not match loses about 20 KiB of match
// data. It loads the submodules on every status of a tree with a gitlink and on every
// listing, so a repository with submodules grew by tens of kilobytes per submodule on each
// refresh. The readings here take ".gitmodules" keys by their exact names or walk its entries
// plainly, which matches no pattern, and give libgit2's answers.
//
// git's transport rules hold for every clone git makes here: a submodule from a local path is
// refused unless the user's own configuration allows the file protocol; nothing here allows it.
#pragma once

#include <git2.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/types.hpp"

namespace tessork::core::submodules {

/// Every submodule, sorted by path byte by byte, with "uninitialized", "missing", "modified",
/// "dirty" or "clean".
Result<std::vector<types::SubmoduleInfo>> list_submodules(git_repository* repo);

/// A gitlink (a submodule's recorded commit) at a path of the index or of a tree.
struct Gitlink {
  std::string path;
  git_oid id{};
};

/// What the status needs of the index: its gitlinks at stage 0, by path, and the mode of the
/// stage-0 entry at a path (0 when there is none; nothing when the path is in conflict).
/// `same_tree`, when given, tells a folder ("" for the root) whose entries in the index make
/// exactly the tree with that id (the index's cached trees): HEAD's tree is not walked there.
struct IndexGitlinks {
  std::vector<Gitlink> gitlinks;
  std::function<std::optional<std::uint32_t>(const std::string&)> mode_at;
  std::function<bool(const std::string& folder, const git_oid& tree)> same_tree;
};

/// The gitlinks of a tree, in path order, leaving out the folders `skip` names. Without
/// `skip` the answer is kept for the last few trees asked, by id, and each is walked once.
Result<std::vector<Gitlink>> tree_gitlinks(
    git_tree* tree,
    const std::function<bool(const std::string& folder, const git_oid& tree)>& skip = {});

/// The status entries of the gitlinks of HEAD's tree (`head`, null when unborn) and of the
/// index, as libgit2's status gives them when it looks into submodules, for a status read with
/// GIT_STATUS_OPT_EXCLUDE_SUBMODULES: staged additions, deletions and new commits, and unstaged
/// deletions and changes of the submodule's checkout (its HEAD, or with `ignore` short of
/// "dirty" its index and files, and with "none" its untracked files), honouring
/// diff.ignoreSubmodules and the ".gitmodules" setting submodule.<path>.ignore as libgit2 does.
/// A side where a gitlink meets a file (a type change) is left out: libgit2 reports it
/// itself under that option.
Result<std::vector<types::StatusEntry>> gitlink_status(git_repository* repo, git_tree* head,
                                                       const IndexGitlinks& index);

/// Clones `url` into `path` (inside the working tree) and records it. Both are passed to git as
/// received, after "--", so neither can be read as an option. git's index lock is held only
/// while the new entries go into the index; when another program holds it then, the clone,
/// its ".gitmodules" lines and its configuration are removed again and nothing is changed.
Result<std::string> add_submodule(git_repository* repo, std::string_view url,
                                  std::string_view path);

/// Initialises and updates every submodule, recursively, or only the one at `path`.
Result<std::string> update_submodules(git_repository* repo, const std::optional<std::string>& path);

/// Copies the URLs of ".gitmodules" into the configuration, recursively.
Result<std::string> sync_submodules(git_repository* repo);

}  // namespace tessork::core::submodules
