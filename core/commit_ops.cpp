#include "core/commit_ops.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "core/git2.hpp"
#include "core/git_runner.hpp"
#include "core/index_lock.hpp"
#include "core/page_paths.hpp"
#include "core/process.hpp"
#include "core/rebase.hpp"
#include "core/text.hpp"
#include "util/file.hpp"
#include "util/lines.hpp"

namespace tessork::core::commit_ops {

using page_paths::workdir_of;

namespace {

/// A cherry-pick or revert, run with git's index lock held from before git starts: git writes
/// the files and then the index, each step taking the lock of its own, and another program
/// taking it in between leaves changed files and index behind an error. Held for the whole run
/// the lock refuses the command before anything is touched.
Result<std::string> run_holding_the_index(git_repository* repo, const std::string& dir,
                                          const std::vector<std::string>& args) {
  return index_lock::with_git(repo, [&](const std::vector<git_runner::EnvPair>& env) {
    return git_runner::git_with_env(dir, args, env);
  });
}

Result<std::string> replay(git_repository* repo, const std::vector<std::string>& ids,
                           std::string_view verb, std::vector<std::string> args) {
  if (ids.empty()) return std::unexpected(Error::message(text::cat("no commits to ", verb)));
  for (const auto& id : ids)
    if (auto ok = refuse_merge_commit(repo, id, verb); !ok) return std::unexpected(ok.error());
  auto dir = workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  // Every id has just been parsed as a hexadecimal object id, so none can pass for an option.
  args.insert(args.end(), ids.begin(), ids.end());
  return run_holding_the_index(repo, *dir, args);
}

Result<std::string> replay_one(git_repository* repo, std::string_view id, std::string_view verb,
                               std::vector<std::string> args) {
  if (auto ok = refuse_merge_commit(repo, id, verb); !ok) return std::unexpected(ok.error());
  auto dir = workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  // The id has been parsed as a hexadecimal object id: it cannot pass for an option.
  args.emplace_back(id);
  return run_holding_the_index(repo, *dir, args);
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
  for (std::string_view line : util::lines(output)) {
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

/// "the branch moved since …" for an amend that found HEAD elsewhere than `expected`.
Error branch_moved(const git_oid& expected, const git_oid& now, std::string_view since) {
  return Error::message(text::cat(
      "the branch moved since ", since, " (HEAD is now ", git2::oid_hex(now).substr(0, 8), ", was ",
      git2::oid_hex(expected).substr(0, 8), "); nothing was amended: look at it again"));
}

/// Where git looks for the repository's hooks: core.hooksPath (relative to the working tree,
/// where hooks run), else the hooks folder of the common git directory.
std::string hooks_dir(git_repository* repo, const std::string& dir) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) == 0) {
    git2::Config config(raw);
    git2::Buf path;
    if (git_config_get_path(&path.buf, raw, "core.hooksPath") == 0) {
      std::string p = path.str();
      return p.starts_with('/') ? p : dir + "/" + p;
    }
  }
  git_error_clear();
  return std::string(git_repository_commondir(repo)) + "hooks";
}

/// Runs one of the repository's commit hooks when it has one (through git, which gives it
/// git's environment); a hook that fails stops the amend with its own words, as it stops
/// `git commit`. Looked for here first: most repositories have none, and each run is a git.
Result<std::string> run_hook(const std::string& hooks, const std::string& dir,
                             std::string_view name,
                             const std::vector<std::string>& hook_args = {}) {
  const std::string file = hooks + "/" + std::string(name);
  if (::access(file.c_str(), X_OK) != 0) return std::string();
  std::vector<std::string> args = {"hook", "run", "--ignore-missing", std::string(name)};
  if (!hook_args.empty()) {
    args.emplace_back("--");
    args.insert(args.end(), hook_args.begin(), hook_args.end());
  }
  return git_runner::git_with_env(dir, args);
}

/// git's post-rewrite hook after an amend: "amend" as its argument, "OLD NEW" on its input.
/// Run directly, not through `git hook run`, which gives a hook no input; the environment is
/// the one git gives its hooks (the working tree's top as the folder, GIT_DIR set). What it
/// answers is ignored, as git ignores it.
void run_post_rewrite(const std::string& hooks, const std::string& dir, const std::string& git_dir,
                      const std::string& rewritten) {
  const std::string file = hooks + "/post-rewrite";
  if (::access(file.c_str(), X_OK) != 0) return;
  process::Command cmd;
  cmd.program = file;
  cmd.arg("amend");
  cmd.cwd = dir;
  cmd.set_env("GIT_DIR", git_dir);
  (void)process::run(cmd, rewritten);
}

Result<std::string> read_message(const std::string& path) {
  auto text = util::read_file(path.c_str());
  if (!text) return std::unexpected(Error::message("failed to read the commit message back"));
  return std::move(*text);
}

/// `git commit --amend -F -` made in steps, so that the branch moves last and only from the
/// commit that was amended: git's own amend reads HEAD when it starts and moves it from
/// whatever it finds, so a commit another process made in between would be the one rewritten.
/// What git's amend keeps is kept: the parents, the author and their date, the hooks
/// (pre-commit, prepare-commit-msg, commit-msg, post-commit) and the message cleanup; the tree
/// is the index as it stands after the pre-commit hook, and an amend that would leave a
/// commit changing nothing is refused as git refuses it.
Result<std::string> amend_head(git_repository* repo, const std::string& dir,
                               std::string_view message, const std::optional<git_oid>& shown) {
  git_oid old;
  if (int rc = git_reference_name_to_id(&old, repo, "HEAD"); rc < 0) {
    if (rc == GIT_ENOTFOUND || rc == GIT_EUNBORNBRANCH)
      return std::unexpected(Error::message("fatal: You have nothing to amend."));
    return git2::fail(rc);
  }
  if (shown && !git_oid_equal(&old, &*shown))
    return std::unexpected(branch_moved(*shown, old, "the commit to amend was shown"));
  const std::string git_dir = git_repository_path(repo);
  namespace fs = std::filesystem;
  if (std::error_code ec; fs::exists(git_dir + "MERGE_HEAD", ec))
    return std::unexpected(
        Error::message("fatal: You are in the middle of a merge -- cannot amend."));
  if (std::error_code ec; fs::exists(git_dir + "CHERRY_PICK_HEAD", ec))
    return std::unexpected(
        Error::message("fatal: You are in the middle of a cherry-pick -- cannot amend."));

  git_commit* raw = nullptr;
  if (int rc = git_commit_lookup(&raw, repo, &old); rc < 0) return git2::fail(rc);
  git2::Commit amended(raw);

  // git's cleanup of a message given with -F, before the message hooks see it and again after
  // them: blank lines at either end and at line ends go, runs of blank lines become one,
  // comment lines stay.
  auto cleanup = [](const std::string& raw) -> Result<std::string> {
    git2::Buf cleaned;
    if (int rc = git_message_prettify(&cleaned.buf, raw.c_str(), 0, '#'); rc < 0)
      return git2::fail(rc);
    return cleaned.str();
  };
  const std::string hooks = hooks_dir(repo, dir);
  // As git refuses it; the message below is handed on as a C string.
  if (message.find('\0') != std::string_view::npos)
    return std::unexpected(Error::message("error: a NUL byte in commit log message not allowed."));
  if (auto ok = run_hook(hooks, dir, "pre-commit"); !ok) return std::unexpected(ok.error());
  auto tree = git_runner::git_with_env(dir, {"write-tree"});
  if (!tree) return std::unexpected(tree.error());
  const std::string tree_id = text::trimmed(*tree);
  // git's amend refuses to leave a commit that changes nothing, unless it amends a merge.
  if (auto made_tree = git2::parse_oid(tree_id); made_tree) {
    const unsigned parents = git_commit_parentcount(amended.get());
    bool empty = false;
    if (parents == 1) {
      git_commit* parent = nullptr;
      if (int rc = git_commit_parent(&parent, amended.get(), 0); rc < 0) return git2::fail(rc);
      git2::Commit first(parent);
      empty = git_oid_equal(git_commit_tree_id(parent), &*made_tree);
    } else if (parents == 0) {
      git_oid empty_tree;
      git_oid_fromstr(&empty_tree, "4b825dc642cb6eb9a060e54bf8d69288fbee4904");
      empty = git_oid_equal(&empty_tree, &*made_tree);
    }
    if (empty)
      return std::unexpected(
          Error::message("You asked to amend the most recent commit, but doing so would make\n"
                         "it empty. You can repeat your command with --allow-empty, or you can\n"
                         "remove the commit entirely with \"git reset HEAD^\"."));
  }
  // A file of this amend's own, not git's COMMIT_EDITMSG, which another process's commit
  // rewrites at any moment; the hooks are given its path.
  const std::string message_file = text::cat(git_dir, "tessork-amend-msg-", ::getpid(), ".txt");
  struct Removed {
    const std::string& path;
    ~Removed() { ::unlink(path.c_str()); }
  } removed{message_file};
  auto given = cleanup(std::string(message));
  if (!given) return std::unexpected(given.error());
  if (auto ok = page_paths::write_fresh_file(message_file, *given, "the commit message"); !ok)
    return std::unexpected(ok.error());
  if (auto ok = run_hook(hooks, dir, "prepare-commit-msg", {message_file, "message"}); !ok)
    return std::unexpected(ok.error());
  if (auto ok = run_hook(hooks, dir, "commit-msg", {message_file}); !ok)
    return std::unexpected(ok.error());
  auto written = read_message(message_file);
  if (!written) return std::unexpected(written.error());
  auto cleaned = cleanup(*written);
  if (!cleaned) return std::unexpected(cleaned.error());
  const std::string final_message = std::move(*cleaned);
  if (final_message.empty())
    return std::unexpected(Error::message("Aborting commit due to empty commit message."));
  if (auto ok = page_paths::write_fresh_file(message_file, final_message, "the commit message");
      !ok)
    return std::unexpected(ok.error());

  std::vector<std::string> args = {"commit-tree", tree_id};
  for (unsigned i = 0; i < git_commit_parentcount(amended.get()); ++i) {
    args.emplace_back("-p");
    args.push_back(git2::oid_hex(*git_commit_parent_id(amended.get(), i)));
  }
  args.emplace_back("-F");
  args.push_back(message_file);
  const git_signature* author = git_commit_author(amended.get());
  const int offset = author->when.offset;
  const int minutes = offset < 0 ? -offset : offset;
  // Room for any int of minutes: a real offset fits in five characters, which the compiler
  // cannot know.
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02d%02d", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  auto made =
      git_runner::git_with_env(dir, args,
                               {{"GIT_AUTHOR_NAME", author->name},
                                {"GIT_AUTHOR_EMAIL", author->email},
                                {"GIT_AUTHOR_DATE", text::cat("@", author->when.time, " ", zone)}});
  if (!made) return std::unexpected(made.error());
  const std::string id = text::trimmed(*made);
  auto made_oid = git2::parse_oid(id);
  if (!made_oid || id.size() != GIT_OID_HEXSZ)
    return std::unexpected(
        Error::message("git commit-tree answered no commit id: " + text::excerpt(id)));

  // The one step that changes what anybody sees: HEAD (its branch, when it is on one) moves to
  // the new commit only while it still holds the commit amended.
  const std::string subject = final_message.substr(0, final_message.find('\n'));
  auto moved = git_runner::git_with_env(
      dir, {"update-ref", "-m", "commit (amend): " + subject, "HEAD", id, git2::oid_hex(old)});
  if (!moved) {
    git_oid now;
    if (git_reference_name_to_id(&now, repo, "HEAD") == 0 && !git_oid_equal(&now, &old))
      return std::unexpected(branch_moved(old, now, "the amend began"));
    return std::unexpected(moved.error());
  }
  // Too late to refuse anything: git ignores what its post-commit hook answers too.
  (void)run_hook(hooks, dir, "post-commit");
  run_post_rewrite(hooks, dir, git_dir, git2::oid_hex(old) + " " + id + "\n");
  return id;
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
    // A rebase-apply folder with neither of the files that tell a rebase from `git am`.
    case GIT_REPOSITORY_STATE_APPLY_MAILBOX_OR_REBASE:
      // git refuses both on a rebase folder that lacks its own files, for good: only an abort
      // gets out of it, by undoing what the folder holds.
      if (auto stuck = rebase::incomplete_rebase(repo)) {
        if (!cont) return rebase::recover_incomplete(repo, *stuck);
        return std::unexpected(Error::message(
            text::cat("the rebase in progress is incomplete (.git/", stuck->filename().string(),
                      " lacks git's files), so it cannot go on: abort it to recover")));
      }
      if (git_repository_state(repo) == GIT_REPOSITORY_STATE_APPLY_MAILBOX_OR_REBASE)
        return std::unexpected(Error::message("no operation in progress"));
      args = {"rebase", cont ? "--continue" : "--abort"};
      if (auto outside = rebase::OutsideCommits::keep_before(repo, cont); !outside) {
        return std::unexpected(outside.error());
      } else {
        return outside->answer(repo,
                               cont ? git_runner::git_with_env(*dir, args, {{"GIT_EDITOR", "true"}})
                                    : git_runner::git_with_env(*dir, args));
      }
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
  std::lock_guard one_at_a_time(commit_lock(repo));
  if (amend) return amend_head(repo, *dir, message, shown);
  // The full id is printed in git's summary line, so the answer is the commit this run made:
  // HEAD read afterwards may already be another session's commit.
  auto ran =
      git_runner::git_with_stdin(*dir, {"-c", "core.abbrev=no", "commit", "-F", "-"}, message);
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
