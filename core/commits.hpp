// Single commits and files for the detail panes: commit records, signature status, the newest
// commits of HEAD, file contents at a revision, and whether a revision is in HEAD.
#pragma once

#include <git2.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/git2.hpp"
#include "core/types.hpp"

namespace tessork::core::commits {

/// The list form of a commit (id, short id, summary, author, commit time, parents), shared by
/// every module that lists commits.
Result<types::CommitInfo> commit_info(git_commit* commit);
/// The same with a short id worked out elsewhere (the commit may come from a private store).
types::CommitInfo commit_info(git_commit* commit, std::string short_id);

/// The full record of one commit, with its signature state from git (null when git cannot tell
/// or the commit is unsigned). git runs in the working directory, else in the git directory.
Result<types::CommitDetails> commit_details(git_repository* repo, std::string_view id);

/// The signature check alone. Unsigned (or missing) commits are answered without git; signed
/// ones need the working directory to run git in.
Result<types::SignatureInfo> commit_signature(git_repository* repo, std::string_view id);

/// The signature from the output of `git log -1 --format=%G?%x00%GS%x00%GK`: null when the
/// commit has no signature git can classify.
std::optional<types::SignatureInfo> parse_details_signature(std::string_view output);

/// The signature from the output of `git log -1 --format=%G?%n%GS%n%GK` for a signed commit.
types::SignatureInfo parse_signature_lines(std::string_view output);

/// The newest `limit` commits reachable from HEAD, no parent before its children.
Result<std::vector<types::CommitInfo>> recent_commits(git_repository* repo, std::size_t limit);

/// The bytes of a file: from the working tree (no revision), the index ("INDEX") or a revision.
/// Null when the file is not there. The path must stay inside the working tree.
Result<std::optional<std::string>> read_file_blob(git_repository* repo,
                                                  const std::optional<std::string>& revision,
                                                  std::string_view path);

/// True when the revision's commit is HEAD's commit or one of its ancestors.
Result<bool> is_merged_into_head(git_repository* repo, std::string_view revision);

}  // namespace tessork::core::commits
