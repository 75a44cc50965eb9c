// Rewriting the recent history of the current branch without an editor: the commits an
// interactive rebase would replay, running a plan the page built, and squashing selected
// commits into the oldest of them.
//
// git does the rebase (`git rebase -i`); its sequence editor is a copy of our plan file over
// its own list, and new messages reach it through message files read by `exec` lines that
// amend the commit just made. The module keeps no state.
#pragma once

#include <git2.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/types.hpp"

namespace tessork::core::rebase {

/// The plan file in the git directory, present only while git runs.
inline constexpr const char* kPlanFile = "tessork-rebase-plan.txt";

/// Where a plan starts and what it replays.
///
/// From a commit (`onto` false): the commit and everything after it up to HEAD, replayed on
/// the commit's first parent. Onto a commit (`onto` true): the commits of HEAD that the target
/// does not contain, replayed on the target itself, so the branch's own commits end on top of
/// it whether or not it is an ancestor.
struct Range {
  std::string_view base;
  bool onto = false;
};

/// The commits a rebase of `range` replays, oldest first, merge commits left out.
Result<std::vector<types::CommitInfo>> rebase_todo(git_repository* repo, std::string_view from,
                                                   bool onto);

/// The merge commits of the same range, oldest first: git's rebase of the plan replays the
/// commits of every side one after another and leaves these out.
Result<std::vector<types::CommitInfo>> dropped_merges(git_repository* repo, std::string_view from,
                                                      bool onto);

/// Runs the page's plan. The plan must name every commit `rebase_todo` lists for the range,
/// each once and no other, and when `head` is given HEAD must still be that commit: a branch
/// that moved after the plan was read is refused, so nothing the user did not see is dropped.
/// Ids are written to the plan as full hexadecimal ids. Returns git's text.
Result<std::string> interactive_rebase(git_repository* repo, std::string_view from,
                                       const std::vector<types::RebaseStep>& steps,
                                       const std::optional<std::string>& head, bool onto);

/// Squashes the commits (full ids) into the oldest of them; commits between them follow the
/// combined commit in their old order.
Result<std::string> squash_commits(git_repository* repo, const std::vector<std::string>& ids);

/// The rebase folder of the git directory (rebase-merge or rebase-apply) when it lacks a file
/// git reads to continue or to abort (head-name, onto, orig-head): git then refuses both for
/// good ("could not read …"), and every later rebase with it. A rebase that fails as it starts
/// (another process holding the index) can leave one with nothing but its autostash.
std::optional<std::filesystem::path> incomplete_rebase(git_repository* repo);

/// Undoes such a folder: its autostash is applied, or kept as a stash entry when it does not
/// apply (never dropped), and then the folder is removed. Returns what was done; when the
/// autostash can be neither applied nor stored the folder stays and the answer is an error.
Result<std::string> recover_incomplete(git_repository* repo, const std::filesystem::path& folder);

/// The path made safe to stand between single quotes in a shell command: backslashes become
/// slashes and each single quote closes the quote, adds an escaped quote and reopens it.
std::string shell_path(const std::filesystem::path& path);

/// The file of the rebase folder where the amend steps list the commits they made, so that
/// these count as the rebase's own.
inline constexpr const char* kAmendRecordFile = "tessork-amended";

/// Commits another program made during a rebase, kept on new branches "<branch>-kept-N" so that
/// git's abort or the end of its continue drops none of them.
class OutsideCommits {
 public:
  /// Before the rebase in progress is aborted (`continuing` false) or continued: the commits
  /// reachable from its HEAD (abort only) or from its branch, which moved meanwhile, that the
  /// rebase did not make are kept, and a moved branch is put back where the rebase started
  /// when continuing. Nothing is done without a rebase in progress.
  static Result<OutsideCommits> keep_before(git_repository* repo, bool continuing);
  /// Before a rebase is started: the branch HEAD is on and how many entries HEAD's reflog has,
  /// so that keep_after looks only at the entries added while git ran.
  static OutsideCommits note_head(git_repository* repo);
  /// After git ran: a commit made on HEAD meanwhile that neither HEAD nor a branch holds is kept
  /// too. Returns one line per branch made ("Kept 1 commit made outside the rebase (on the
  /// rebase's HEAD) on the branch main-kept-1", "Kept a commit made on HEAD while git ran
  /// (1234abcd) on the branch main-kept-2"), or "".
  Result<std::string> keep_after(git_repository* repo);
  /// keep_after's lines with git's answer `ran`: before its text, or after its error's.
  Result<std::string> answer(git_repository* repo, Result<std::string> ran);

 private:
  bool active_ = false;
  std::string base_;
  std::set<std::string> own_;
  /// HEAD's reflog entries before git ran, when noted; otherwise the look goes back to the
  /// rebase's start.
  std::optional<std::size_t> reflog_before_;
  std::vector<std::string> notes_;
};

/// The name of the message file of step `index`: "tessork-msg-{index}.txt".
std::string message_file_name(std::size_t index);

}  // namespace tessork::core::rebase
