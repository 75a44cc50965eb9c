#include "core/commit_ops.hpp"

#include <map>
#include <memory>
#include <mutex>

#include "core/git2.hpp"
#include "core/git_runner.hpp"
#include "core/text.hpp"
#include "core/workpath.hpp"

namespace tessork::core::commit_ops {

using workpath::workdir_of;

namespace {

Result<std::string> replay(git_repository* repo, const std::vector<std::string>& ids,
                           std::string_view verb, std::vector<std::string> args) {
  if (ids.empty()) return std::unexpected(Error::message(text::cat("no commits to ", verb)));
  for (const auto& id : ids)
    if (auto ok = refuse_merge_commit(repo, id, verb); !ok) return std::unexpected(ok.error());
  auto dir = workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  // Every id has just been parsed as a hexadecimal object id, so none can pass for an option.
  args.insert(args.end(), ids.begin(), ids.end());
  return git_runner::git_with_env(*dir, args);
}

Result<std::string> replay_one(git_repository* repo, std::string_view id, std::string_view verb,
                               std::vector<std::string> args) {
  if (auto ok = refuse_merge_commit(repo, id, verb); !ok) return std::unexpected(ok.error());
  auto dir = workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  // The id has been parsed as a hexadecimal object id: it cannot pass for an option.
  args.emplace_back(id);
  return git_runner::git_with_env(*dir, args);
}

/// git keeps the message of a commit being made in one file of the git directory
/// (COMMIT_EDITMSG) and reads it back: two commits of one repository at once can swap their
/// messages. Sessions of one repository in this program (the repository and a folder of it)
/// therefore commit one at a time.
std::mutex& commit_lock(git_repository* repo) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard lock(guard);
  auto& m = locks[git_repository_path(repo)];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

/// The id in git commit's summary line "[branch (root-commit) ID] subject" ("[detached HEAD
/// ID] …" on a detached HEAD). Branch names hold no spaces and the subject comes after the id,
/// so the first full-length hexadecimal word closed by "]" is it.
std::optional<std::string> summary_id(std::string_view output) {
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t nl = output.find('\n', start);
    std::string_view line =
        output.substr(start, nl == std::string_view::npos ? output.npos : nl - start);
    start = nl == std::string_view::npos ? output.size() : nl + 1;
    if (!line.starts_with('[')) continue;
    std::size_t word = line.find(' ');
    while (word != std::string_view::npos) {
      std::size_t from = word + 1;
      word = line.find(' ', from);
      std::string_view w =
          line.substr(from, word == std::string_view::npos ? line.npos : word - from);
      if (!w.ends_with(']')) continue;
      w.remove_suffix(1);
      const bool hex = (w.size() == 40 || w.size() == 64) &&
                       w.find_first_not_of("0123456789abcdef") == std::string_view::npos;
      if (hex) return std::string(w);
    }
  }
  return std::nullopt;
}

enum class Finish { Continue, Skip, Abort };

Result<std::string> finish_operation(git_repository* repo, Finish how) {
  auto dir = workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  const bool cont = how == Finish::Continue;
  const int state = git_repository_state(repo);
  if (how == Finish::Skip) {
    // Only a revert or a cherry-pick leaves one commit to pass over; a merge has none.
    switch (state) {
      case GIT_REPOSITORY_STATE_REVERT:
      case GIT_REPOSITORY_STATE_REVERT_SEQUENCE:
        return git_runner::git_with_env(*dir, {"revert", "--skip"}, {{"GIT_EDITOR", "true"}});
      case GIT_REPOSITORY_STATE_CHERRYPICK:
      case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE:
        return git_runner::git_with_env(*dir, {"cherry-pick", "--skip"}, {{"GIT_EDITOR", "true"}});
      case GIT_REPOSITORY_STATE_NONE:
        return std::unexpected(Error::message("no operation in progress"));
      default:
        return std::unexpected(
            Error::message("only a revert or a cherry-pick can skip its commit"));
    }
  }
  std::vector<std::string> args;
  switch (state) {
    case GIT_REPOSITORY_STATE_MERGE:
      args = cont ? std::vector<std::string>{"commit", "--no-edit"}
                  : std::vector<std::string>{"merge", "--abort"};
      break;
    case GIT_REPOSITORY_STATE_REVERT:
    case GIT_REPOSITORY_STATE_REVERT_SEQUENCE:
      args = {"revert", cont ? "--continue" : "--abort"};
      break;
    case GIT_REPOSITORY_STATE_CHERRYPICK:
    case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE:
      args = {"cherry-pick", cont ? "--continue" : "--abort"};
      break;
    // A plain `git rebase` shows as the interactive state; all three are one rebase to git.
    case GIT_REPOSITORY_STATE_REBASE:
    case GIT_REPOSITORY_STATE_REBASE_INTERACTIVE:
    case GIT_REPOSITORY_STATE_REBASE_MERGE:
      args = {"rebase", cont ? "--continue" : "--abort"};
      break;
    default:
      return std::unexpected(Error::message("no operation in progress"));
  }
  // Continuing must never wait for an editor: the prepared message is taken as it stands.
  if (cont) return git_runner::git_with_env(*dir, args, {{"GIT_EDITOR", "true"}});
  return git_runner::git_with_env(*dir, args);
}

}  // namespace

Result<std::string> create_commit(git_repository* repo, std::string_view message, bool amend,
                                  const std::optional<std::string>& head) {
  auto dir = workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  std::optional<git_oid> shown;
  if (amend && head) {
    auto was = git2::parse_oid(*head);
    if (!was || head->size() != GIT_OID_HEXSZ)
      return std::unexpected(Error::message("invalid commit id: " + text::excerpt(*head)));
    shown = *was;
  }
  // The full id is printed in git's summary line, so the answer is the commit this run made:
  // HEAD read afterwards may already be another session's commit.
  std::vector<std::string> args = {"-c", "core.abbrev=no", "commit"};
  if (amend) args.emplace_back("--amend");
  args.emplace_back("-F");
  args.emplace_back("-");
  std::lock_guard one_at_a_time(commit_lock(repo));
  if (shown) {
    git_oid now;
    if (int rc = git_reference_name_to_id(&now, repo, "HEAD"); rc < 0) return git2::fail(rc);
    if (!git_oid_equal(&now, &*shown))
      return std::unexpected(Error::message(
          text::cat("the branch moved since the commit to amend was shown (HEAD is now ",
                    git2::oid_hex(now).substr(0, 8), "); nothing was amended: look at it again")));
  }
  auto ran = git_runner::git_with_stdin(*dir, args, message);
  if (!ran) return std::unexpected(ran.error());
  if (auto made = summary_id(*ran)) return *made;

  git_reference* raw = nullptr;
  if (int rc = git_repository_head(&raw, repo); rc < 0) return git2::fail(rc);
  git2::Reference made_head(raw);
  const git_oid* target = git_reference_target(made_head.get());
  return target != nullptr ? git2::oid_hex(*target) : std::string();
}

Result<void> refuse_merge_commit(git_repository* repo, std::string_view id, std::string_view verb) {
  auto oid = git2::parse_oid(id);
  if (!oid) return std::unexpected(oid.error());
  git_commit* raw = nullptr;
  if (int rc = git_commit_lookup(&raw, repo, &*oid); rc < 0) return git2::fail(rc);
  git2::Commit commit(raw);
  if (git_commit_parentcount(commit.get()) >= 2)
    return std::unexpected(Error::message(
        text::cat("cannot ", verb, " a merge commit (mainline selection is not supported yet)")));
  return {};
}

Result<std::string> merge_branch(git_repository* repo, std::string_view name) {
  auto dir = workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  return git_runner::git_with_env(*dir,
                                  {"merge", "--no-edit", "--end-of-options", std::string(name)});
}

Result<std::string> cherry_pick(git_repository* repo, std::string_view id) {
  return replay_one(repo, id, "cherry-pick", {"cherry-pick"});
}

Result<std::string> revert_commit(git_repository* repo, std::string_view id) {
  return replay_one(repo, id, "revert", {"revert", "--no-edit"});
}

Result<std::string> cherry_pick_many(git_repository* repo, const std::vector<std::string>& ids) {
  return replay(repo, ids, "cherry-pick", {"cherry-pick"});
}

Result<std::string> revert_many(git_repository* repo, const std::vector<std::string>& ids) {
  return replay(repo, ids, "revert", {"revert", "--no-edit"});
}

Result<std::string> continue_operation(git_repository* repo) {
  return finish_operation(repo, Finish::Continue);
}

Result<std::string> skip_operation(git_repository* repo) {
  return finish_operation(repo, Finish::Skip);
}

Result<std::string> abort_operation(git_repository* repo) {
  return finish_operation(repo, Finish::Abort);
}

}  // namespace tessork::core::commit_ops
