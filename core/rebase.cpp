#include "core/rebase.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <set>
#include <system_error>

#include "core/commit_walk.hpp"
#include "core/commits.hpp"
#include "core/git2.hpp"
#include "core/git_runner.hpp"
#include "core/page_paths.hpp"
#include "core/text.hpp"

namespace tessork::core::rebase {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 6> kActions = {"pick",   "reword", "edit",
                                                      "squash", "fixup",  "drop"};

std::string first8(std::string_view id) {
  return std::string(id.substr(0, 8));
}

/// The non-merge commits reachable from HEAD and not from `hide`, oldest first; the merge
/// commits instead when `merges` is set.
Result<std::vector<git2::Commit>> replayed(git_repository* repo, const git_oid* hide,
                                           bool merges = false) {
  auto walk = commit_walk::open(repo, GIT_SORT_TOPOLOGICAL | GIT_SORT_REVERSE, nullptr, hide);
  if (!walk) return std::unexpected(walk.error());
  std::vector<git2::Commit> out;
  while (true) {
    auto commit = commit_walk::next(repo, walk->get());
    if (!commit) return std::unexpected(commit.error());
    if (!*commit) break;
    if ((git_commit_parentcount(commit->value().get()) >= 2) != merges) continue;
    out.push_back(std::move(**commit));
  }
  return out;
}

/// The commit git's rebase replays onto, which the list of replayed commits hides: the base's
/// first parent from a commit (none for a root commit), the target itself onto a commit.
std::optional<git_oid> upstream_of(git_commit* base, bool onto) {
  if (onto) return *git_commit_id(base);
  if (git_commit_parentcount(base) == 0) return std::nullopt;
  return *git_commit_parent_id(base, 0);
}

/// The step's id as the full id of the commit it names: the whole text must be hexadecimal
/// (so no text can add a line to the plan), and a shorter one must name exactly one commit.
Result<std::string> full_id(git_repository* repo, std::string_view id, const git_oid& parsed) {
  if (id.size() == GIT_OID_HEXSZ) return git2::oid_hex(parsed);
  git_object* raw = nullptr;
  if (int rc = git_object_lookup_prefix(&raw, repo, &parsed, id.size(), GIT_OBJECT_COMMIT); rc < 0)
    return git2::fail(rc);
  git2::Object obj(raw);
  return git2::oid_hex(*git_object_id(obj.get()));
}

bool blank(const std::optional<std::string>& s) {
  return !s || text::trimmed(*s).empty();
}

}  // namespace

/// The exec step after a reworded, squashed or picked commit that takes the page's message:
/// it amends the commit the rebase has just made from the original commit ($1) with the
/// message file ($2), and only that commit. A step before the pick notes HEAD (kNoteHeadStep):
/// when HEAD is still that commit, git made none from $1 (it dropped it as empty, or it was
/// skipped at a stop), and nothing is amended, or the message would land on the commit before.
/// Otherwise the commit made is HEAD when HEAD's newest reflog entry is the rebase's own
/// ("rebase (pick): …", "rebase: fast-forward"); without a reflog, the commit rewritten-list maps
/// $1 to, or $1 itself when the rebase kept it. (rewritten-list alone is not enough: git writes it
/// from HEAD after the post-commit hook, so a commit landing in between would be listed as the
/// rebase's.) A commit another git program made on the detached HEAD meanwhile is never
/// amended: the rebase stops. HEAD moves by compare-and-swap from the commit amended, with a
/// reflog entry of the rebase's own ("rebase (amend): …"), as git's own steps write, so that
/// the amended commit is never taken for another program's. Otherwise it is
/// `git commit --amend -F`: the hooks, git's whitespace cleanup of a given message, the parents,
/// the author and their date, the post-rewrite hook.
constexpr const char* kAmendScript = R"sh(old=$(git rev-parse --verify -q HEAD) || exit 1
before=$(git rev-parse --git-path rebase-merge/tessork-before-pick) || exit 1
if [ "$(cat "$before" 2>/dev/null)" = "$old" ]; then
  echo "no commit was made from $1 (git dropped or skipped it), so its new message is not used" >&2
  exit 0
fi
if [ -f "$(git rev-parse --git-path logs/HEAD)" ]; then
  made=$(git log -g -1 --format='%H %gs' HEAD)
  case $made in
    "$old rebase"*) ;;
    *) made= ;;
  esac
else
  made=$old
  list=$(git rev-parse --git-path rebase-merge/rewritten-list) || exit 1
  if [ -f "$list" ]; then
    made=$(awk -v id="$1" '$1 == id { made = $2 } END { print made }' "$list") || exit 1
    [ -n "$made" ] || made=$1
  fi
  [ "$made" = "$old" ] || made=
fi
if [ -z "$made" ]; then
  echo "HEAD ($old) is not the commit the rebase made: another git program committed meanwhile, and that commit was not amended" >&2
  exit 1
fi
git hook run --ignore-missing pre-commit &&
git hook run --ignore-missing prepare-commit-msg -- "$2" message &&
git hook run --ignore-missing commit-msg -- "$2" || exit 1
tree=$(git rev-parse --verify "$old^{tree}") &&
parents=$(git rev-list --parents -n 1 "$old" | cut -s -d ' ' -f 2- | sed 's/[0-9a-f][0-9a-f]*/-p &/g') &&
GIT_AUTHOR_NAME=$(git show -s --format=%an "$old") &&
GIT_AUTHOR_EMAIL=$(git show -s --format=%ae "$old") &&
GIT_AUTHOR_DATE=@$(git show -s --format=%ad --date=raw "$old") || exit 1
export GIT_AUTHOR_NAME GIT_AUTHOR_EMAIL GIT_AUTHOR_DATE
new=$(git stripspace < "$2" | git commit-tree $parents "$tree") &&
git update-ref -m "rebase (amend): $(git show -s --format=%s "$new")" HEAD "$new" "$old" || exit 1
printf '%s\n' "$new" >> "$(git rev-parse --git-path rebase-merge/tessork-amended)"
git hook run --ignore-missing post-commit
hooks=$(git rev-parse --git-path hooks)
if [ -x "$hooks/post-rewrite" ]; then
  printf '%s %s\n' "$old" "$new" | "$hooks/post-rewrite" amend
fi
exit 0
)sh";

/// The exec step before such a pick: HEAD as the pick finds it, in the rebase folder (which
/// git removes at the end).
constexpr const char* kNoteHeadStep =
    "exec git rev-parse --verify -q HEAD >\"$(git rev-parse --git-path "
    "rebase-merge/tessork-before-pick)\"\n";

/// The amend step's script beside the message files.
constexpr const char* kAmendScriptFile = "tessork-amend.sh";

std::string message_file_name(std::size_t index) {
  return text::cat("tessork-msg-", index, ".txt");
}

std::string shell_path(const fs::path& path) {
  std::string in = text::lossy_utf8(path.string());
  std::replace(in.begin(), in.end(), '\\', '/');
  std::string out;
  out.reserve(in.size());
  for (char c : in) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out;
}

namespace {

/// The page's form of the commits a rebase would replay (or drop), in the order given.
Result<std::vector<types::CommitInfo>> infos_of(const std::vector<git2::Commit>& commits) {
  std::vector<types::CommitInfo> out;
  out.reserve(commits.size());
  for (const auto& c : commits) {
    auto info = commits::commit_info(c.get());
    if (!info) return std::unexpected(info.error());
    out.push_back(std::move(*info));
  }
  return out;
}

}  // namespace

Result<std::vector<types::CommitInfo>> rebase_todo(git_repository* repo, std::string_view from,
                                                   bool onto) {
  const Range range{.base = from, .onto = onto};
  auto base = git2::lookup_commit(repo, range.base);
  if (!base) return std::unexpected(base.error());
  if (!range.onto && git_commit_parentcount(base->get()) >= 2)
    return std::unexpected(Error::message("cannot start an interactive rebase at a merge commit"));
  const auto upstream = upstream_of(base->get(), range.onto);
  auto commits = replayed(repo, upstream ? &*upstream : nullptr);
  if (!commits) return std::unexpected(commits.error());
  return infos_of(*commits);
}

Result<std::vector<types::CommitInfo>> dropped_merges(git_repository* repo, std::string_view from,
                                                      bool onto) {
  const Range range{.base = from, .onto = onto};
  auto base = git2::lookup_commit(repo, range.base);
  if (!base) return std::unexpected(base.error());
  const auto upstream = upstream_of(base->get(), range.onto);
  auto commits = replayed(repo, upstream ? &*upstream : nullptr, /*merges=*/true);
  if (!commits) return std::unexpected(commits.error());
  return infos_of(*commits);
}

Result<std::string> interactive_rebase(git_repository* repo, std::string_view from,
                                       const std::vector<types::RebaseStep>& steps,
                                       const std::optional<std::string>& head, bool onto) {
  const Range range{.base = from, .onto = onto};
  auto base = git2::lookup_commit(repo, range.base);
  if (!base) return std::unexpected(base.error());
  const auto upstream = upstream_of(base->get(), range.onto);
  if (!upstream) return std::unexpected(Error::message("cannot rebase the root commit yet"));
  if (steps.empty())
    return std::unexpected(Error::message("a rebase plan needs at least one kept commit"));

  std::vector<git_oid> parsed;
  parsed.reserve(steps.size());
  for (const auto& step : steps) {
    if (std::find(kActions.begin(), kActions.end(), step.action) == kActions.end())
      return std::unexpected(Error::message("unknown rebase action: " + step.action));
    auto oid = git2::parse_oid(step.id);
    if (!oid) return std::unexpected(oid.error());
    parsed.push_back(*oid);
    if (step.action == "reword" && blank(step.message))
      return std::unexpected(
          Error::message(text::cat("reword of ", first8(step.id), " needs a non-empty message")));
  }
  auto kept = std::find_if(steps.begin(), steps.end(),
                           [](const types::RebaseStep& s) { return s.action != "drop"; });
  if (kept == steps.end())
    return std::unexpected(Error::message("a rebase plan needs at least one kept commit"));
  if (kept->action == "squash" || kept->action == "fixup")
    return std::unexpected(
        Error::message("the first kept commit must be a pick, reword, or edit (nothing before it "
                       "to squash into)"));

  // The plan replaces git's own list: a commit it does not name would be dropped, and one it
  // names that the branch no longer holds would be brought back. So the plan must be made
  // from the branch as it is now.
  git_oid head_now;
  if (int rc = git_reference_name_to_id(&head_now, repo, "HEAD"); rc < 0) return git2::fail(rc);
  if (head) {
    auto was = git2::parse_oid(*head);
    if (!was) return std::unexpected(was.error());
    if (head->size() != GIT_OID_HEXSZ || !git_oid_equal(&*was, &head_now))
      return std::unexpected(
          Error::message(text::cat("the branch moved since the rebase plan was read (HEAD is now ",
                                   first8(git2::oid_hex(head_now)), "); read the plan again")));
  }
  std::vector<std::string> ids;
  ids.reserve(steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    auto id = full_id(repo, steps[i].id, parsed[i]);
    if (!id) return std::unexpected(id.error());
    ids.push_back(std::move(*id));
  }
  auto todo = replayed(repo, &*upstream);
  if (!todo) return std::unexpected(todo.error());
  std::set<std::string> expected;
  for (const auto& c : *todo) expected.insert(git2::oid_hex(*git_commit_id(c.get())));
  std::set<std::string> seen;
  for (const auto& id : ids) {
    if (!expected.contains(id))
      return std::unexpected(Error::message(
          text::cat("the rebase plan names ", first8(id),
                    ", which is not among the commits to rebase; read the plan again")));
    if (!seen.insert(id).second)
      return std::unexpected(
          Error::message(text::cat("the rebase plan names ", first8(id), " more than once")));
  }
  for (const auto& id : expected)
    if (!seen.contains(id))
      return std::unexpected(
          Error::message(text::cat("the rebase plan leaves out ", first8(id),
                                   ", which the branch holds now; read the plan again")));

  auto dir = page_paths::workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());

  const fs::path git_dir = git_repository_path(repo);
  // git's rebase stashes, resets and detaches in steps that each take the index lock: one that
  // finds it taken stops half-way, with the autostash made and the working tree cleaned.
  if (std::error_code ec; fs::exists(git_dir / "index.lock", ec))
    return std::unexpected(Error::message(
        "another git process is using the index (index.lock exists); nothing was changed: "
        "try again when it has finished"));
  std::string plan;
  std::vector<fs::path> message_files;
  const fs::path amend_script = git_dir / kAmendScriptFile;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& step = steps[i];
    const bool carries =
        (step.action == "pick" || step.action == "reword" || step.action == "squash") &&
        !blank(step.message);
    if (carries) plan += kNoteHeadStep;
    plan += text::cat(step.action == "reword" ? "pick" : step.action, " ", ids[i], "\n");
    if (!carries) continue;
    fs::path file = git_dir / message_file_name(i);
    std::string content = *step.message;
    if (!content.ends_with('\n')) content += '\n';
    if (auto ok = page_paths::write_fresh_file(file, content, "commit message"); !ok)
      return std::unexpected(ok.error());
    if (message_files.empty()) {
      if (auto ok = page_paths::write_fresh_file(amend_script, kAmendScript, "amend step"); !ok)
        return std::unexpected(ok.error());
      message_files.push_back(amend_script);
    }
    plan += text::cat("exec sh '", shell_path(amend_script), "' ", ids[i], " '", shell_path(file),
                      "'\n");
    message_files.push_back(std::move(file));
  }
  const fs::path plan_file = git_dir / kPlanFile;
  if (auto ok = page_paths::write_fresh_file(plan_file, plan, "rebase plan"); !ok)
    return std::unexpected(ok.error());

  std::vector<std::string> args = {"rebase", "-i", "--autostash"};
  // Onto another line of history, a commit whose change the target already has would stop the
  // rebase as empty; git's own rebase onto a branch drops it, and so does this one.
  if (range.onto) args.emplace_back("--empty=drop");
  args.push_back(git2::oid_hex(*upstream));
  // The plan replaces the list git made from HEAD as git read it. The copy is made only when
  // that HEAD (rebase-merge/orig-head, beside the list) is the one the plan was checked
  // against; otherwise git is told the edit failed, and it puts back its autostash and stops
  // with nothing changed. The branch itself is moved by git at the end from that same id.
  const std::string started = git2::oid_hex(head_now);
  auto outside = OutsideCommits::note_head(repo);
  auto ran = git_runner::git_with_env(
      *dir, args,
      {{"GIT_SEQUENCE_EDITOR", "test \"$(cat \"${1%/*}/orig-head\")\" = " + started + " && cp '" +
                                   shell_path(plan_file) + "'"},
       {"GIT_EDITOR", "true"}});

  std::error_code ec;
  fs::remove(plan_file, ec);
  if (!ran) {
    if (auto stuck = incomplete_rebase(repo)) {
      auto recovered = recover_incomplete(repo, *stuck);
      return outside.answer(
          repo,
          std::unexpected(Error::message(text::cat(
              ran.error().display(), "\n", recovered ? *recovered : recovered.error().display()))));
    }
    git_oid now;
    if (git_repository_state(repo) == GIT_REPOSITORY_STATE_NONE &&
        git_reference_name_to_id(&now, repo, "HEAD") == 0 && !git_oid_equal(&now, &head_now))
      return outside.answer(
          repo, std::unexpected(Error::message(
                    text::cat("the branch moved since the rebase plan was read (HEAD is now ",
                              first8(git2::oid_hex(now)), ", was ", first8(started),
                              "); nothing was changed: read the plan again"))));
  }
  // A stopped rebase still has exec lines to run that read these files.
  if (git_repository_state(repo) == GIT_REPOSITORY_STATE_NONE)
    for (const auto& f : message_files) fs::remove(f, ec);
  // At its end git moves the branch and then points HEAD back at it: a commit another program
  // made on the detached HEAD between the two is on no branch.
  return outside.answer(repo, std::move(ran));
}

Result<std::string> squash_commits(git_repository* repo, const std::vector<std::string>& ids) {
  if (ids.size() < 2)
    return std::unexpected(Error::message("select at least two commits to squash"));
  std::set<std::string> missing(ids.begin(), ids.end());
  const std::set<std::string> selected = missing;

  // The squash is planned from this HEAD, and the rebase runs only from it.
  git_oid head;
  if (int rc = git_reference_name_to_id(&head, repo, "HEAD"); rc < 0) return git2::fail(rc);
  auto walk = commit_walk::open(repo, GIT_SORT_TOPOLOGICAL, &head);
  if (!walk) return std::unexpected(walk.error());
  std::string oldest;
  while (!missing.empty()) {
    auto oid = commit_walk::next_id(walk->get());
    if (!oid) return std::unexpected(oid.error());
    if (!*oid) break;
    std::string hex = git2::oid_hex(**oid);
    if (!missing.contains(hex)) continue;
    missing.erase(hex);
    auto commit = git2::lookup_commit(repo, **oid);
    if (!commit) return std::unexpected(commit.error());
    if (git_commit_parentcount(commit->get()) >= 2)
      return std::unexpected(Error::message("cannot squash a merge commit"));
    oldest = std::move(hex);
  }
  if (!missing.empty())
    return std::unexpected(Error::message("all commits to squash must be reachable from HEAD"));

  auto todo = rebase_todo(repo, oldest, false);
  if (!todo) return std::unexpected(todo.error());
  std::vector<types::RebaseStep> steps;
  steps.push_back({.action = "pick", .id = oldest});
  for (const auto& c : *todo)
    if (c.id != oldest && selected.contains(c.id))
      steps.push_back({.action = "squash", .id = c.id});
  for (const auto& c : *todo)
    if (!selected.contains(c.id)) steps.push_back({.action = "pick", .id = c.id});
  return interactive_rebase(repo, oldest, steps, git2::oid_hex(head), false);
}

std::optional<fs::path> incomplete_rebase(git_repository* repo) {
  const fs::path git_dir = git_repository_path(repo);
  for (const char* name : {"rebase-merge", "rebase-apply"}) {
    const fs::path folder = git_dir / name;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    // rebase-apply also serves `git am`, which keeps other files and is not a rebase.
    if (fs::exists(folder / "applying", ec)) continue;
    for (const char* needed : {"head-name", "onto", "orig-head"})
      if (!fs::is_regular_file(folder / needed, ec)) return folder;
  }
  return std::nullopt;
}

Result<std::string> recover_incomplete(git_repository* repo, const fs::path& folder) {
  auto dir = page_paths::workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  const std::string shown = text::cat(".git/", folder.filename().string());
  std::string done;
  std::error_code ec;
  if (fs::is_regular_file(folder / "autostash", ec)) {
    std::ifstream in(folder / "autostash", std::ios::binary);
    std::string id;
    std::getline(in, id);
    id = text::trimmed(id);
    auto oid = git2::parse_oid(id);
    if (!oid || id.size() != GIT_OID_HEXSZ)
      return std::unexpected(
          Error::message(text::cat("the autostash of the incomplete rebase (", shown,
                                   "/autostash) is not a commit id; nothing was removed")));
    if (git_runner::git_with_env(*dir, {"stash", "apply", id})) {
      done = "its autostash was applied";
    } else {
      // Kept where the user finds it, as git keeps an autostash that does not apply.
      auto stored = git_runner::git_with_env(
          *dir, {"stash", "store", "-m", "autostash of an incomplete rebase", id});
      if (!stored)
        return std::unexpected(Error::message(
            text::cat("the autostash ", first8(id),
                      " of the incomplete rebase could be neither applied nor "
                      "stored (",
                      stored.error().display(), "); ", shown, " was left as it is")));
      done = text::cat("its autostash ", first8(id), " did not apply and is kept as stash@{0}");
    }
  }
  fs::remove_all(folder, ec);
  if (ec)
    return std::unexpected(
        Error::message(text::cat("could not remove ", shown, ": ", ec.message())));
  return text::cat("removed the incomplete rebase state (", shown, ")",
                   done.empty() ? std::string() : "; " + done);
}

}  // namespace tessork::core::rebase
