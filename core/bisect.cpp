/*
 * Drives a bisect by running git as a child process, then reads the outcome back from the
 * repository. Starting, stepping and running each finish in bisect_status, which combines the
 * marker file, the bisect references and the log with one `git rev-list` count, so the answer
 * shows what git left rather than what was asked of it. Input from the page is checked or resolved
 * to commit ids before it reaches a git command line, except the run script, which goes to sh
 * whole. The reading helpers answer a failure with an absent or empty value, while the commands
 * return an Error.
 */
#include "core/bisect.hpp"

#include <sys/wait.h>

#include <bit>
#include <filesystem>
#include <vector>

#include "core/git2.hpp"
#include "core/git_runner.hpp"
#include "core/page_paths.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "util/decimal.hpp"
#include "util/file.hpp"
#include "util/lines.hpp"

namespace tessork::core::bisect {

namespace {

/// What one git child left behind, both outputs decoded.
struct Ran {
  // False for a git that ran and did not succeed. A git that could not run at all gives no Ran, so
  // callers test both levels.
  bool ok = false;
  std::string out;
  std::string err;
};

/// Runs git in `dir` (the caller's own folder when absent) with the environment unchanged and
/// standard input from the null device; the system's error number when it cannot run.
std::expected<Ran, int> run_git(const std::optional<std::string>& dir,
                                const std::vector<std::string>& args) {
  process::Command cmd = git_runner::git_command();
  for (const auto& a : args) cmd.arg(a);
  cmd.cwd = dir;
  process::Outcome outcome = process::run(cmd, std::nullopt);
  // The failure is read only when there is no finished result; a non-zero exit counts as finished.
  if (!outcome.finished) return std::unexpected(outcome.failure->errnum);
  return Ran{.ok = outcome.finished->success(),
             .out = text::lossy_utf8(outcome.finished->out),
             .err = text::lossy_utf8(outcome.finished->err)};
}

Error failed(std::string_view what, int errnum) {
  return Error::message(text::cat(what, os_error_text(errnum)));
}

// In a linked worktree libgit2 gives that worktree's own git folder, which is where git keeps its
// bisect files.
std::filesystem::path git_dir_of(git_repository* repo) {
  return std::filesystem::path(git_repository_path(repo));
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

/// The full id a reference points to directly; absent for a missing or symbolic one.
std::optional<std::string> direct_target(git_repository* repo, const char* name) {
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, name) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  git2::Reference ref(raw);
  // The pointer belongs to the reference and is null for a symbolic one, so the id is copied out
  // as text before `ref` is released.
  const git_oid* oid = git_reference_target(ref.get());
  if (oid == nullptr) return std::nullopt;
  return git2::oid_hex(*oid);
}

std::vector<std::string> good_commits(git_repository* repo) {
  std::vector<std::string> out;
  struct Payload {
    git_repository* repo;
    std::vector<std::string>* out;
  } payload{repo, &out};
  // libgit2 takes a plain C function pointer, so the lambda can capture nothing: the repository
  // and the output list reach it through `payload`, which outlives the call.
  int rc = git_reference_foreach_glob(
      repo, "refs/bisect/good*",
      [](const char* name, void* p) {
        auto* pl = static_cast<Payload*>(p);
        if (auto id = direct_target(pl->repo, name)) pl->out->push_back(std::move(*id));
        // Zero keeps the iteration going; a reference without a direct id is passed over instead
        // of ending the walk.
        return 0;
      },
      &payload);
  // A walk that breaks off drops what it had collected: a partial list of good commits would make
  // the remaining count too high.
  if (rc < 0) {
    git_error_clear();
    return {};
  }
  return out;
}

std::vector<std::string> log_lines(git_repository* repo) {
  auto all = util::read_file((git_dir_of(repo) / "BISECT_LOG").c_str());
  if (!all) return {};
  std::vector<std::string> lines;
  // The decoded text needs a name because the loop works on views of it. Sharing that name with
  // the namespace is harmless, since lookup before `::` ignores variables.
  std::string text = text::lossy_utf8(*all);
  for (std::string_view raw : util::lines(text)) {
    std::string line = text::trimmed(raw);
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

// Absent when the text does not parse as an id, when the repository has no such object, and when
// the object is not a commit. bisect_step relies on this as its existence check.
std::optional<types::CommitInfo> info_of_id(git_repository* repo, std::string_view id) {
  auto oid = git2::parse_oid(id);
  if (!oid) return std::nullopt;
  git_commit* raw = nullptr;
  if (git_commit_lookup(&raw, repo, &*oid) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  git2::Commit commit(raw);
  return commit_to_info(commit.get());
}

// Absent on an unborn branch, where HEAD resolves to nothing.
std::optional<types::CommitInfo> head_info(git_repository* repo) {
  git_object* raw = nullptr;
  if (git_revparse_single(&raw, repo, "HEAD") < 0) {
    git_error_clear();
    return std::nullopt;
  }
  git2::Object obj(raw);
  git_object* peeled = nullptr;
  if (git_object_peel(&peeled, obj.get(), GIT_OBJECT_COMMIT) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  git2::Object commit(peeled);
  // The cast holds because the peel asked for a commit. The result keeps copies, so both handles
  // may be released on return.
  return commit_to_info(reinterpret_cast<git_commit*>(commit.get()));
}

/// A revision from the page is one argument, never an option of git's.
Result<void> check_revision(const std::optional<std::string>& rev) {
  // An absent revision passes. One such as "--no-checkout" is refused here, because git would read
  // it as an option.
  if (rev && rev->starts_with('-'))
    return std::unexpected(Error::message(text::cat("invalid revision: ", text::excerpt(*rev))));
  return {};
}

/// The full id of the commit a revision from the page names. git would take a revision it
/// cannot resolve ("HAED", a file name) for a path limit and start anyway.
Result<std::optional<std::string>> commit_of(git_repository* repo,
                                             const std::optional<std::string>& rev) {
  // Success with an empty optional means "none given", which callers must tell apart from the
  // error for a revision that names no commit.
  if (!rev) return std::optional<std::string>();
  if (auto ok = check_revision(rev); !ok) return std::unexpected(ok.error());
  // Clears libgit2's error and words the refusal, the same for a name that does not resolve and
  // for an object that leads to no commit.
  const auto refused = [&] {
    git_error_clear();
    return std::unexpected(Error::message(text::cat("not a commit: ", text::excerpt(*rev))));
  };
  git_object* raw = nullptr;
  if (git_revparse_single(&raw, repo, rev->c_str()) < 0) return refused();
  git2::Object named(raw);
  // Peeling follows an annotated tag to its commit, so a tag name gives the commit's id and not
  // the tag object's; a tree or a blob fails here.
  git_object* peeled = nullptr;
  if (git_object_peel(&peeled, named.get(), GIT_OBJECT_COMMIT) < 0) return refused();
  git2::Object commit(peeled);
  return std::optional<std::string>(git2::oid_hex(*git_object_id(commit.get())));
}

}  // namespace

std::uint64_t steps_for(std::uint64_t count) {
  // The bit width of count - 1 is the logarithm rounded up: 5 gives bit_width(4) = 3, 8 gives
  // bit_width(7) = 3, and 9 gives bit_width(8) = 4. The guard also keeps 0 from wrapping around to
  // the largest value, which would answer 64.
  return count < 2 ? 0 : static_cast<std::uint64_t>(std::bit_width(count - 1));
}

types::CommitInfo commit_to_info(git_commit* commit) {
  types::CommitInfo info;
  info.id = git2::oid_hex(*git_commit_id(commit));
  auto short_id = git2::short_id(reinterpret_cast<git_object*>(commit));
  if (short_id) {
    info.short_id = std::move(*short_id);
  } else {
    git_error_clear();
    info.short_id = info.id.substr(0, 8);
  }
  // libgit2 may answer null for the summary, and a string cannot be built from null, so an empty
  // one stands in; the name and email below are treated alike.
  info.summary = text::utf8_or_empty(git_commit_summary(commit) ? git_commit_summary(commit) : "");
  if (const git_signature* a = git_commit_author(commit)) {
    info.author_name = text::utf8_or_empty(a->name ? a->name : "");
    info.author_email = text::utf8_or_empty(a->email ? a->email : "");
  }
  // This is the committer's time, although the name and email are the author's: for an amended or
  // cherry-picked commit it can be later than the author date.
  info.time = static_cast<std::int64_t>(git_commit_time(commit));
  for (unsigned i = 0, n = git_commit_parentcount(commit); i < n; ++i)
    if (const git_oid* p = git_commit_parent_id(commit, i))
      info.parent_ids.push_back(git2::oid_hex(*p));
  return info;
}

// Filled in stages: each early return hands back what is known so far and leaves the later fields
// at their defaults.
types::BisectStatus bisect_status(git_repository* repo) {
  types::BisectStatus status;
  std::error_code ec;
  // The error_code overload does not throw; a folder that cannot be examined reads as no bisect.
  if (!std::filesystem::exists(git_dir_of(repo) / "BISECT_START", ec)) return status;
  status.active = true;
  status.current_commit = head_info(repo);
  status.bad_commit = direct_target(repo, "refs/bisect/bad");
  status.good_commits = good_commits(repo);
  status.log = log_lines(repo);
  // The range needs both ends; until a bad and a good commit are marked there is nothing to count.
  if (!status.bad_commit || status.good_commits.empty()) return status;

  // Counts commits reachable from the bad one but from no good one, the bad one included. In a
  // straight history A to E with A good and E bad, that is B, C, D and E: 4 commits, so 2 steps.
  // Skipped commits are not subtracted.
  std::vector<std::string> args = {"rev-list", "--count"};
  for (const auto& good : status.good_commits) args.push_back("^" + good);
  args.push_back(*status.bad_commit);
  std::optional<std::string> dir;
  if (const char* wd = git_repository_workdir(repo)) dir = page_paths::display_path(wd);
  auto ran = run_git(dir, args);
  if (!ran || !ran->ok) return status;
  auto count = util::decimal_count(text::trim(ran->out));
  if (!count) return status;
  status.commits_remaining = *count;
  status.steps_remaining = steps_for(*count);
  // One commit left is the culprit; none left means the marks contradict each other (the bad
  // commit marked good as well), which names no culprit.
  if (*count == 1) status.first_bad_commit = info_of_id(repo, *status.bad_commit);
  return status;
}

std::optional<types::CommitInfo> first_bad_in(git_repository* repo, std::string_view message) {
  constexpr std::string_view kMark = "is the first bad commit";
  std::optional<types::CommitInfo> found;
  // Most messages lack the phrase, so they are dismissed before being split into lines.
  if (message.find(kMark) == std::string_view::npos) return found;
  for (std::string_view line : util::lines(message, util::LineEnd::CrLf)) {
    if (line.find(kMark) != std::string_view::npos) {
      // Takes the first word of the line as the id: for a 40-digit id after two spaces, i is 2 and
      // j is 42. If that word names no commit, an earlier find is kept.
      std::size_t i = 0;
      while (i < line.size() && is_space(line[i])) ++i;
      std::size_t j = i;
      while (j < line.size() && !is_space(line[j])) ++j;
      if (j > i)
        if (auto info = info_of_id(repo, line.substr(i, j - i))) found = std::move(info);
    }
  }
  return found;
}

Result<types::BisectStatus> bisect_start(git_repository* repo,
                                         const std::optional<std::string>& bad_rev,
                                         const std::optional<std::string>& good_rev) {
  auto dir = page_paths::workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  // Both are resolved before git runs, and git is given the commits' ids: a refused one leaves
  // no bisect started.
  auto bad = commit_of(repo, bad_rev);
  if (!bad) return std::unexpected(bad.error());
  auto good = commit_of(repo, good_rev);
  if (!good) return std::unexpected(good.error());
  std::vector<std::string> args = {"bisect", "start"};
  // The order is fixed by git: the bad commit first, then the good one. With neither, git starts
  // with no marks and waits for them.
  if (*bad) args.push_back(**bad);
  if (*bad && *good) args.push_back(**good);
  auto ran = run_git(*dir, args);
  if (!ran) return std::unexpected(failed("failed to start git bisect: ", ran.error()));
  if (!ran->ok) return std::unexpected(Error::message("git bisect start failed: " + ran->err));
  if (*good && !*bad) {
    // git reads the first revision after "start" as the bad one: a lone good commit is
    // marked as good on its own.
    auto marked = run_git(*dir, {"bisect", "good", **good});
    if (!marked) return std::unexpected(failed("failed to start git bisect: ", marked.error()));
    if (!marked->ok)
      return std::unexpected(Error::message("git bisect start failed: " + marked->err));
  }
  return bisect_status(repo);
}

Result<types::BisectStepResult> bisect_step(git_repository* repo, std::string_view decision,
                                            const std::optional<std::string>& id) {
  auto dir = page_paths::workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  // The decision becomes git's subcommand, so the exact match also keeps out others such as
  // "reset" or "run".
  if (decision != "good" && decision != "bad" && decision != "skip")
    return std::unexpected(
        Error::message(text::cat("invalid bisect decision: ", text::excerpt(decision),
                                 " (expected 'good', 'bad', or 'skip')")));
  std::vector<std::string> args = {"bisect", std::string(decision)};
  if (id) {
    // Only a full id that names a commit goes to git: nothing git could read as an option
    // or a path.
    if (id->size() != GIT_OID_HEXSZ || !info_of_id(repo, *id))
      return std::unexpected(Error::message(text::cat("invalid revision: ", text::excerpt(*id))));
    args.push_back(*id);
  }
  auto ran = run_git(*dir, args);
  if (!ran)
    return std::unexpected(
        failed(text::cat("failed to execute git bisect ", decision, ": "), ran.error()));
  // On success git's standard error is left out; on a refusal the reason may be on either output,
  // so both are joined.
  std::string message =
      ran->ok ? text::trimmed(ran->out) : text::trimmed(ran->out + "\n" + ran->err);
  // A commit marked both ways leaves no range to search: that is git's refusal, not a result.
  if (!ran->ok && message.find("was both good and bad") != std::string::npos)
    return std::unexpected(Error::message(message));
  // Members are initialised in order, and `message` is moved from here: anything later must use
  // result.message.
  types::BisectStepResult result{.status = bisect_status(repo), .message = std::move(message)};
  // A culprit named in git's own message replaces the one bisect_status derived from the count.
  if (auto first = first_bad_in(repo, result.message))
    result.status.first_bad_commit = std::move(first);
  return result;
}

Result<types::BisectStepResult> bisect_run(git_repository* repo, std::string_view script) {
  auto dir = bisect_run_dir(repo);
  if (!dir) return std::unexpected(dir.error());
  // The empty function means nobody is given the pid, so this form simply blocks until the run
  // ends.
  auto ran = run_bisect_script(*dir, script, {});
  if (!ran) return std::unexpected(ran.error());
  return bisect_run_result(repo, std::move(*ran));
}

Result<std::string> bisect_run_dir(git_repository* repo) {
  return page_paths::workdir_of(repo);
}

Result<std::string> run_bisect_script(const std::string& dir, std::string_view script,
                                      const std::function<void(int pid)>& started) {
  process::Command cmd = git_runner::git_command();
  for (const char* a : {"bisect", "run", "sh", "-c"}) cmd.arg(a);
  // The whole script is a single argument to `sh -c`, so spaces, quotes and pipes in it are left
  // for that shell to interpret.
  cmd.arg(std::string(script));
  cmd.cwd = dir;
  cmd.own_process_group = true;
  cmd.on_start = started;
  process::Outcome outcome = process::run(cmd, std::nullopt);
  if (!outcome.finished)
    return std::unexpected(failed("failed to run git bisect script: ", outcome.failure->errnum));
  const process::Finished& f = *outcome.finished;
  // Both outputs are joined whatever the exit status, since a failing run is still an answer; only
  // a git that could not run is an error.
  std::string message = text::trimmed(text::lossy_utf8(f.out) + "\n" + text::lossy_utf8(f.err));
  // This looks at how git itself ended, not the script. With no output, the trim removes the
  // leading line break and the note stands alone.
  if (WIFSIGNALED(f.wait_status))
    message = text::trimmed(text::cat(message, "\nthe bisect run was stopped"));
  return message;
}

// Call it only after the run has ended, because the status is read now. The culprit comes from the
// count alone; the message is passed on unsearched.
types::BisectStepResult bisect_run_result(git_repository* repo, std::string message) {
  types::BisectStepResult result{.status = bisect_status(repo), .message = std::move(message)};
  return result;
}

Result<void> bisect_reset(git_repository* repo) {
  auto dir = page_paths::workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  auto ran = run_git(*dir, {"bisect", "reset"});
  if (!ran) return std::unexpected(failed("failed to reset git bisect: ", ran.error()));
  // Unlike in a step, a git that exits with a failure is an error here, as there is no state to
  // answer with.
  if (!ran->ok) return std::unexpected(Error::message("git bisect reset failed: " + ran->err));
  return {};
}

}  // namespace tessork::core::bisect
