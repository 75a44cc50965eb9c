// The git-flow branching model without the git-flow extension: its settings live under
// `gitflow.*` in the repository's configuration (read and written through libgit2, which also
// makes the development branch); starting and finishing work branches runs `git`.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/types.hpp"

namespace tessork::core::gitflow {

/// The six settings as git resolves them (every level), each key that is not set taking its
/// default; initialized once either branch key is set or the development branch exists.
Result<types::GitFlowConfig> gitflow_config(git_repository* repo);

/// Writes the six keys into the repository's own configuration (the argument's `initialized`
/// is not read) and makes the development branch at the production branch's tip when it is
/// missing. Keys written before a failure stay written.
Result<void> gitflow_init(git_repository* repo, const types::GitFlowConfig& config);

/// Creates and checks out the kind's branch for `name` ("feature", "release" or "hotfix"; a
/// name given with its prefix keeps it once) and answers its full name. A missing development
/// branch is made first, as gitflow_init does.
Result<std::string> gitflow_start(git_repository* repo, std::string_view kind,
                                  std::string_view name);

/// Merges the work branch (--no-ff) into its targets, tags releases and hotfixes, and deletes
/// it unless `keep_branch`. Stops at the first git step that fails; earlier steps stay done.
Result<void> gitflow_finish(git_repository* repo, std::string_view kind, std::string_view name,
                            const std::optional<std::string>& tag_message, bool keep_branch);

}  // namespace tessork::core::gitflow
