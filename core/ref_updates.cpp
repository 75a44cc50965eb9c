#include "core/ref_updates.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/git2.hpp"
#include "core/git_runner.hpp"
#include "core/index_lock.hpp"
#include "core/page_paths.hpp"
#include "core/ref_lists.hpp"
#include "core/remote_config.hpp"
#include "core/text.hpp"
#include "core/working_tree.hpp"

namespace tessork::core::ref_updates {

namespace {

Result<git2::Commit> head_commit(git_repository* repo) {
  git_reference* head = nullptr;
  if (int rc = git_repository_head(&head, repo); rc < 0) return git2::fail(rc);
  git2::Reference owned(head);
  git_object* obj = nullptr;
  if (int rc = git_reference_peel(&obj, head, GIT_OBJECT_COMMIT); rc < 0) return git2::fail(rc);
  return git2::Commit(reinterpret_cast<git_commit*>(obj));
}

/// The commit an optional target names, HEAD's commit when none is given.
Result<git2::Commit> start_commit(git_repository* repo, const std::optional<std::string>& target) {
  return target ? git2::lookup_commit(repo, *target) : head_commit(repo);
}

Result<git2::Reference> lookup_local(git_repository* repo, std::string_view name) {
  const std::string n(name);
  git_reference* ref = nullptr;
  if (int rc = git_branch_lookup(&ref, repo, n.c_str(), GIT_BRANCH_LOCAL); rc < 0)
    return git2::fail(rc);
  return git2::Reference(ref);
}

Result<bool> is_head(git_reference* branch) {
  const int rc = git_branch_is_head(branch);
  if (rc < 0) return git2::fail(rc);
  return rc == 1;
}

/// Checks the commit's tree out with the safe strategy: changes that do not collide with the
/// switch stay, a collision refuses the whole checkout. Run with the index lock held: the
/// index written is the lock's copy.
Result<void> safe_checkout(git_repository* repo, git_commit* commit) {
  git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
  opts.checkout_strategy = GIT_CHECKOUT_SAFE;
  return git2::check(git_checkout_tree(repo, reinterpret_cast<const git_object*>(commit), &opts));
}

/// Where HEAD stands: the reference a reset moves ("HEAD" itself when detached) and its
/// commit, none on an unborn branch.
struct HeadAt {
  std::string ref;
  std::optional<git_oid> id;
};

Result<HeadAt> head_at(git_repository* repo) {
  git_reference* raw = nullptr;
  if (int rc = git_reference_lookup(&raw, repo, "HEAD"); rc < 0) return git2::fail(rc);
  git2::Reference head(raw);
  if (git_reference_type(raw) != GIT_REFERENCE_SYMBOLIC)
    return HeadAt{"HEAD", *git_reference_target(raw)};
  HeadAt at{git_reference_symbolic_target(raw), std::nullopt};
  git_oid id;
  const int rc = git_reference_name_to_id(&id, repo, at.ref.c_str());
  if (rc == 0)
    at.id = id;
  else if (rc != GIT_ENOTFOUND)
    return git2::fail(rc);
  else
    git_error_clear();
  return at;
}

/// Moves the reference from where it stood (`from`) to `to`, only from there: when it was
/// moved meanwhile, it stays.
Result<void> move_from(git_repository* repo, const HeadAt& from, const git_oid& to,
                       const std::string& log) {
  git_reference* moved = nullptr;
  const int rc = from.id
                     ? git_reference_create_matching(&moved, repo, from.ref.c_str(), &to, 1,
                                                     &*from.id, log.c_str())
                     : git_reference_create(&moved, repo, from.ref.c_str(), &to, 0, log.c_str());
  git2::Reference owned(moved);
  if (rc == GIT_EMODIFIED || rc == GIT_EEXISTS)
    return std::unexpected(Error::message(
        text::cat("the branch moved since the reset began (another git program changed ",
                  text::excerpt(text::lossy_utf8(from.ref)), "); nothing was changed")));
  return git2::check(rc);
}

/// The tree HEAD's commit has, an empty one on an unborn branch: what the working tree is
/// compared with when a hard reset decides which files to remove.
Result<git2::Tree> tree_at(git_repository* repo, const std::optional<git_oid>& commit) {
  git_tree* tree = nullptr;
  if (commit) {
    git_commit* c = nullptr;
    if (int rc = git_commit_lookup(&c, repo, &*commit); rc < 0) return git2::fail(rc);
    git2::Commit owned(c);
    if (int rc = git_commit_tree(&tree, c); rc < 0) return git2::fail(rc);
    return git2::Tree(tree);
  }
  git_treebuilder* builder = nullptr;
  if (int rc = git_treebuilder_new(&builder, repo, nullptr); rc < 0) return git2::fail(rc);
  git_oid empty;
  const int rc = git_treebuilder_write(&empty, builder);
  git_treebuilder_free(builder);
  if (rc < 0) return git2::fail(rc);
  if (int r = git_tree_lookup(&tree, repo, &empty); r < 0) return git2::fail(r);
  return git2::Tree(tree);
}

/// Checks `commit` out and then moves HEAD by `move_head`, with the index lock held. When HEAD
/// cannot be moved (another program holds HEAD.lock) the files are put back as the commit
/// HEAD still names had them: the index is the lock's copy, dropped with the lock, so the
/// repository is then as it was.
template <class MoveHead>
Result<void> switch_to(git_repository* repo, git_commit* commit, MoveHead&& move_head) {
  git_object* raw_old = nullptr;
  const int old_rc = git_revparse_single(&raw_old, repo, "HEAD^{tree}");
  git2::Object old_tree(raw_old);
  if (old_rc < 0 && old_rc != GIT_ENOTFOUND && old_rc != GIT_EUNBORNBRANCH)
    return git2::fail(old_rc);
  if (auto ok = safe_checkout(repo, commit); !ok) return ok;
  const int rc = move_head();
  if (rc == 0) return {};
  const Error failed = last_git_error(rc);
  const auto put_back = [&]() -> bool {
    git_tree* raw_new = nullptr;
    if (git_commit_tree(&raw_new, commit) < 0) return false;
    git2::Tree new_tree(raw_new);
    std::optional<git2::Tree> none;
    git_object* back = old_tree.get();
    if (back == nullptr) {
      // An unborn branch: back to no files at all.
      auto empty = tree_at(repo, std::nullopt);
      if (!empty) return false;
      none = std::move(*empty);
      back = reinterpret_cast<git_object*>(none->get());
    }
    git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
    // Only what the switch wrote differs from the new tree, so that is all a safe checkout
    // back from it touches; changes carried over stay as they were.
    opts.checkout_strategy = GIT_CHECKOUT_SAFE;
    opts.baseline = new_tree.get();
    return git_checkout_tree(repo, back, &opts) == 0;
  };
  const bool restored = put_back();
  git_error_clear();
  if (!restored)
    return std::unexpected(Error::message(
        text::cat(failed.display(),
                  "; the files could not be put back: the working tree has the new commit's "
                  "files, the index and HEAD are as they were")));
  return std::unexpected(Error::message(
      text::cat(failed.display(), "; the files were put back, nothing was changed")));
}

/// The switch to a local branch, with the index lock held.
Result<void> checkout_branch_locked(git_repository* repo, std::string_view name) {
  auto branch = lookup_local(repo, ref_lists::local_branch_name(name));
  if (!branch) return std::unexpected(branch.error());
  const std::string full = git_reference_name(branch->get());
  if (!text::is_valid_utf8(full))
    return std::unexpected(Error::from_git(GitError{"invalid branch name", 0, GIT_ERROR}));
  git_object* obj = nullptr;
  if (int rc = git_reference_peel(&obj, branch->get(), GIT_OBJECT_COMMIT); rc < 0)
    return git2::fail(rc);
  git2::Commit commit(reinterpret_cast<git_commit*>(obj));
  return switch_to(repo, commit.get(), [&] { return git_repository_set_head(repo, full.c_str()); });
}

/// The upstream keys of branch `local` as they are, and whether its section has any key.
struct UpstreamKeys {
  std::vector<std::pair<std::string, std::optional<std::string>>> values;
  bool section = false;
};

Result<UpstreamKeys> upstream_keys(git_repository* repo, const std::string& local) {
  git_config* raw = nullptr;
  if (int rc = git_repository_config_snapshot(&raw, repo); rc < 0) return git2::fail(rc);
  git2::Config snapshot(raw);
  UpstreamKeys keys;
  const std::string section = "branch." + local + ".";
  for (const char* part : {"remote", "merge"}) {
    const auto entry = git2::config_entry(snapshot.get(), section + part);
    keys.values.emplace_back(section + part, entry ? *entry : std::nullopt);
  }
  git_config_iterator* iter = nullptr;
  if (int rc = git_config_iterator_new(&iter, snapshot.get()); rc < 0) return git2::fail(rc);
  for (git_config_entry* e = nullptr; !keys.section && git_config_next(&e, iter) == 0;)
    keys.section = std::string_view(e->name).starts_with(section);
  git_config_iterator_free(iter);
  git_error_clear();
  return keys;
}

/// Puts the upstream keys of branch `local` back as `before` had them; a section that was not
/// there goes as a whole, as git would never have written it.
void restore_keys(git_repository* repo, const std::string& local, const UpstreamKeys& before) {
  if (!before.section) {
    if (auto dir = page_paths::workdir_of(repo))
      (void)git_runner::git_with_env(*dir,
                                     {"config", "--local", "--remove-section", "branch." + local});
    return;
  }
  git_config* raw = nullptr;
  if (git_repository_config(&raw, repo) < 0) return git_error_clear();
  git2::Config all(raw);
  git_config* own = nullptr;
  if (git_config_open_level(&own, all.get(), GIT_CONFIG_LEVEL_LOCAL) < 0) return git_error_clear();
  git2::Config owned(own);
  for (const auto& [key, value] : before.values) {
    const int rc = value ? git_config_set_string(own, key.c_str(), value->c_str())
                         : git_config_delete_entry(own, key.c_str());
    if (rc < 0) git_error_clear();
  }
}
}  // namespace

Result<void> create_branch(git_repository* repo, std::string_view name,
                           const std::optional<std::string>& target) {
  auto commit = start_commit(repo, target);
  if (!commit) return std::unexpected(commit.error());
  const std::string n(name);
  git_reference* ref = nullptr;
  const int rc = git_branch_create(&ref, repo, n.c_str(), commit->get(), 0);
  git2::Reference owned(ref);
  return git2::check(rc);
}

namespace {

/// The commits reachable from `branch` and from no other reference nor HEAD: what deleting it
/// would leave to the reflog only.
Result<std::size_t> commits_only_on(git_repository* repo, git_reference* branch) {
  const git_oid* tip = git_reference_target(branch);
  if (tip == nullptr) return std::size_t{0};
  git_revwalk* raw = nullptr;
  if (int rc = git_revwalk_new(&raw, repo); rc < 0) return git2::fail(rc);
  git2::Revwalk walk(raw);
  if (int rc = git_revwalk_push(raw, tip); rc < 0) return git2::fail(rc);
  const std::string own = git_reference_name(branch);
  git_reference_iterator* it_raw = nullptr;
  if (int rc = git_reference_iterator_new(&it_raw, repo); rc < 0) return git2::fail(rc);
  git2::ReferenceIterator it(it_raw);
  auto hide = [&](git_reference* ref) {
    git_object* peeled = nullptr;
    if (git_reference_peel(&peeled, ref, GIT_OBJECT_COMMIT) < 0) return git_error_clear();
    git2::Object commit(peeled);
    if (git_revwalk_hide(raw, git_object_id(peeled)) < 0) git_error_clear();
  };
  git_reference* ref = nullptr;
  int rc = 0;
  while ((rc = git_reference_next(&ref, it.get())) == 0) {
    git2::Reference owned(ref);
    if (own != git_reference_name(ref)) hide(ref);
  }
  if (rc != GIT_ITEROVER) return git2::fail(rc);
  git_error_clear();
  // A detached HEAD is a reference of its own; HEAD on a branch was hidden with the branch.
  if (git_repository_head_detached(repo) == 1) {
    git_reference* head = nullptr;
    if (git_repository_head(&head, repo) == 0) {
      git2::Reference owned(head);
      hide(head);
    } else {
      git_error_clear();
    }
  }
  std::size_t n = 0;
  git_oid id;
  while ((rc = git_revwalk_next(&id, raw)) == 0) ++n;
  if (rc != GIT_ITEROVER) return git2::fail(rc);
  git_error_clear();
  return n;
}

}  // namespace

Result<void> delete_branch(git_repository* repo, std::string_view name, bool force) {
  auto branch = lookup_local(repo, ref_lists::local_branch_name(name));
  if (!branch) return std::unexpected(branch.error());
  auto current = is_head(branch->get());
  if (!current) return std::unexpected(current.error());
  if (*current) return std::unexpected(Error::cannot_delete_current_branch());
  if (!force) {
    auto lost = commits_only_on(repo, branch->get());
    if (!lost) return std::unexpected(lost.error());
    if (*lost > 0) {
      const std::string shown = text::excerpt(text::lossy_utf8(ref_lists::local_branch_name(name)));
      return std::unexpected(Error::message(
          text::cat("error: The branch '", shown, "' is not fully merged.\n",
                    "If you are sure you want to delete it, run 'git branch -D ", shown, "'.\n'",
                    shown, "' has ", *lost, *lost == 1 ? " commit that is" : " commits that are",
                    " on no other branch.")));
    }
  }
  return git2::check(git_branch_delete(branch->get()));
}

/// Gives the newest entry of `ref`'s reflog the message `message` when it has another one,
/// keeping its ids, its person and its time. A reflog that is not there is left alone.
Result<void> set_newest_reflog_message(git_repository* repo, const std::string& ref,
                                       const std::string& message) {
  git_reflog* raw = nullptr;
  if (int rc = git_reflog_read(&raw, repo, ref.c_str()); rc < 0) return git2::check(rc);
  git2::Reflog log(raw);
  const git_reflog_entry* newest = git_reflog_entry_byindex(log.get(), 0);
  if (newest == nullptr) return {};
  // Only the rename's own entry: libgit2's, blank or in its own words.
  const std::string_view had =
      git_reflog_entry_message(newest) ? git_reflog_entry_message(newest) : "";
  if (!had.empty() && !had.starts_with("branch: renamed ")) return {};
  const git_oid new_id = *git_reflog_entry_id_new(newest);
  git_signature* who = nullptr;
  if (int rc = git_signature_dup(&who, git_reflog_entry_committer(newest)); rc < 0)
    return git2::check(rc);
  git2::Signature owned(who);
  if (int rc = git_reflog_drop(log.get(), 0, 0); rc < 0) return git2::check(rc);
  // Appended with the signature's own time, and the entry before it gives its old id, as the
  // dropped entry had it: a rename does not move the branch.
  if (int rc = git_reflog_append(log.get(), &new_id, who, message.c_str()); rc < 0)
    return git2::check(rc);
  return git2::check(git_reflog_write(log.get()));
}

Result<void> rename_branch(git_repository* repo, std::string_view old_name,
                           std::string_view new_name) {
  auto branch = lookup_local(repo, ref_lists::local_branch_name(old_name));
  if (!branch) return std::unexpected(branch.error());
  const std::string_view target = ref_lists::local_branch_name(new_name);
  const std::string n(target);
  // libgit2 validates names on creation but not on a move: "HEAD" would become
  // refs/heads/HEAD, and a name starting with "-" would read as an option wherever it later
  // reaches the git program. git refuses both, as creation does.
  if (target == "HEAD" || target.starts_with('-'))
    return std::unexpected(
        Error::message(text::cat("'", text::excerpt(target), "' is not a valid branch name")));
  const std::string from = git_reference_name(branch->get());
  auto current = is_head(branch->get());
  if (!current) return std::unexpected(current.error());
  git_reference* renamed = nullptr;
  const int rc = git_branch_move(&renamed, branch->get(), n.c_str(), 0);
  git2::Reference owned(renamed);
  if (rc < 0) return git2::check(rc);
  // libgit2 leaves the entries of a rename without git's message ("git reflog" shows a blank
  // line for them); the reflogs are mended after the move, which has happened either way.
  const std::string to = git_reference_name(renamed);
  const std::string message = text::cat("Branch: renamed ", from, " to ", to);
  if (auto mended = set_newest_reflog_message(repo, to, message); !mended) return mended;
  if (*current) return set_newest_reflog_message(repo, "HEAD", message);
  return {};
}

Result<void> checkout_branch(git_repository* repo, std::string_view name) {
  return index_lock::with_index(repo,
                                [&](git_index*) { return checkout_branch_locked(repo, name); });
}

Result<void> checkout_remote_branch(git_repository* repo, std::string_view remote_branch) {
  const std::size_t slash = remote_branch.find('/');
  if (slash == std::string_view::npos)
    return std::unexpected(
        Error::message(text::cat("not a remote branch: ", text::excerpt(remote_branch))));
  const std::string local(remote_branch.substr(slash + 1));
  const std::string whole(remote_branch);
  // Taken before the local branch is made: a refused checkout leaves no new branch either.
  return index_lock::with_index(repo, [&](git_index*) -> Result<void> {
    git_reference* existing = nullptr;
    const int found = git_branch_lookup(&existing, repo, local.c_str(), GIT_BRANCH_LOCAL);
    git2::Reference existing_owned(existing);
    if (found == 0) return checkout_branch_locked(repo, local);
    if (found != GIT_ENOTFOUND) return git2::fail(found);

    git_reference* remote = nullptr;
    if (int rc = git_branch_lookup(&remote, repo, whole.c_str(), GIT_BRANCH_REMOTE); rc < 0)
      return git2::fail(rc);
    git2::Reference remote_owned(remote);
    git_object* obj = nullptr;
    if (int rc = git_reference_peel(&obj, remote, GIT_OBJECT_COMMIT); rc < 0) return git2::fail(rc);
    git2::Commit commit(reinterpret_cast<git_commit*>(obj));
    // What git_branch_set_upstream would record, found before anything is made; it is written
    // by exact keys, as libgit2's finding of the remote leaked memory per configuration entry.
    auto upstream = remote_config::upstream_for(repo, local, whole);
    if (!upstream) return std::unexpected(upstream.error());
    git_reference* created = nullptr;
    if (int rc = git_branch_create(&created, repo, local.c_str(), commit.get(), 0); rc < 0)
      return git2::fail(rc);
    git2::Reference created_owned(created);
    const std::string key = "branch." + local;
    auto before = upstream_keys(repo, local);
    if (!before) return std::unexpected(before.error());
    if (auto set = remote_config::write_local(
            repo, {{key + ".remote", upstream->remote}, {key + ".merge", upstream->merge}});
        !set) {
      // The configuration is as it was; the new branch goes too.
      if (git_branch_delete(created) < 0) git_error_clear();
      return set;
    }
    auto switched = checkout_branch_locked(repo, local);
    if (!switched) {
      // A refused switch leaves no new branch and no upstream behind.
      restore_keys(repo, local, *before);
      if (git_branch_delete(created) < 0) git_error_clear();
    }
    return switched;
  });
}

Result<void> create_tag(git_repository* repo, std::string_view name,
                        const std::optional<std::string>& target,
                        const std::optional<std::string>& message) {
  auto commit = start_commit(repo, target);
  if (!commit) return std::unexpected(commit.error());
  const std::string n(name);
  const auto* obj = reinterpret_cast<const git_object*>(commit->get());
  git_oid id;
  const std::string trimmed = message ? text::trimmed(*message) : std::string();
  if (!trimmed.empty()) {
    git_signature* sig = nullptr;
    if (int rc = git_signature_default(&sig, repo); rc < 0) return git2::fail(rc);
    git2::Signature tagger(sig);
    return git2::check(git_tag_create(&id, repo, n.c_str(), obj, sig, trimmed.c_str(), 0));
  }
  return git2::check(git_tag_create_lightweight(&id, repo, n.c_str(), obj, 0));
}

Result<void> checkout_commit(git_repository* repo, std::string_view id) {
  auto commit = git2::lookup_commit(repo, id);
  if (!commit) return std::unexpected(commit.error());
  return index_lock::with_index(repo, [&](git_index*) -> Result<void> {
    return switch_to(repo, commit->get(), [&] {
      return git_repository_set_head_detached(repo, git_commit_id(commit->get()));
    });
  });
}

namespace {

/// "main at 1234abcd" or "detached at 1234abcd", for the refusal of a reset HEAD moved under.
std::string head_words(const std::optional<std::string>& branch, std::string_view commit) {
  return text::cat(branch ? text::excerpt(text::lossy_utf8(*branch)) : std::string("detached"),
                   " at ", commit.substr(0, 8));
}

/// Refuses when HEAD is not where the page showed it.
Result<void> check_shown_head(const HeadAt& now, const types::ShownHead& shown,
                              const git_oid& shown_commit) {
  const bool detached = now.ref == "HEAD";
  const std::optional<std::string> branch =
      detached ? std::nullopt
               : std::optional<std::string>(std::string(ref_lists::local_branch_name(now.ref)));
  const std::optional<std::string> wanted =
      shown.branch
          ? std::optional<std::string>(std::string(ref_lists::local_branch_name(*shown.branch)))
          : std::nullopt;
  const bool same_commit = now.id && git_oid_equal(&*now.id, &shown_commit);
  if (branch == wanted && same_commit) return {};
  const std::string now_id = now.id ? git2::oid_hex(*now.id) : std::string("no commit");
  return std::unexpected(Error::message(text::cat(
      "HEAD moved since the reset was chosen (it is now ", head_words(branch, now_id), ", was ",
      head_words(wanted, git2::oid_hex(shown_commit)), "); nothing was reset: look at it again")));
}

}  // namespace

Result<void> reset_to_commit(git_repository* repo, std::string_view id, std::string_view mode,
                             const std::optional<types::ShownHead>& shown) {
  git_reset_t kind;
  if (mode == "soft")
    kind = GIT_RESET_SOFT;
  else if (mode == "mixed")
    kind = GIT_RESET_MIXED;
  else if (mode == "hard")
    kind = GIT_RESET_HARD;
  else
    return std::unexpected(Error::message(text::cat("unknown reset mode: ", text::excerpt(mode))));

  auto oid = git2::parse_oid(id);
  if (!oid) return std::unexpected(oid.error());
  std::optional<git_oid> shown_commit;
  if (shown) {
    auto was = git2::parse_oid(shown->commit);
    if (!was || shown->commit.size() != GIT_OID_HEXSZ)
      return std::unexpected(Error::message("invalid commit id: " + text::excerpt(shown->commit)));
    shown_commit = *was;
  }
  git_object* raw = nullptr;
  if (int rc = git_object_lookup(&raw, repo, &*oid, GIT_OBJECT_ANY); rc < 0) return git2::fail(rc);
  git2::Object target(raw);
  git_object* peeled = nullptr;
  if (int rc = git_object_peel(&peeled, target.get(), GIT_OBJECT_COMMIT); rc < 0)
    return git2::fail(rc);
  git2::Commit commit(reinterpret_cast<git_commit*>(peeled));
  git_tree* raw_tree = nullptr;
  if (int rc = git_commit_tree(&raw_tree, commit.get()); rc < 0) return git2::fail(rc);
  git2::Tree tree(raw_tree);
  const std::string log = "reset: moving to " + git2::oid_hex(*git_object_id(target.get()));

  // The lock comes first, then HEAD is read and moved from where it stands under it; the
  // files and the index follow, and a failure there moves HEAD back.
  auto held = index_lock::Held::take(repo);
  if (!held) return std::unexpected(held.error());
  auto from = head_at(repo);
  if (!from) return std::unexpected(from.error());
  // Read under the lock and moved below only from where it was read (compare-and-swap).
  if (shown)
    if (auto same = check_shown_head(*from, *shown, *shown_commit); !same) return same;
  if (kind == GIT_RESET_SOFT && (git_repository_state(repo) == GIT_REPOSITORY_STATE_MERGE ||
                                 git_index_has_conflicts(held->index())))
    return std::unexpected(
        Error::message("cannot do a soft reset in the middle of a merge; nothing was changed"));
  auto baseline = tree_at(repo, from->id);
  if (!baseline) return std::unexpected(baseline.error());
  const git_oid& to = *git_commit_id(commit.get());
  if (auto moved = move_from(repo, *from, to, log); !moved) return moved;
  if (kind == GIT_RESET_SOFT) return {};

  auto rest = [&]() -> Result<void> {
    if (kind == GIT_RESET_HARD) {
      git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
      opts.checkout_strategy = GIT_CHECKOUT_FORCE;
      // HEAD names the new commit already: the files to remove are those of the old one.
      opts.baseline = baseline->get();
      if (int rc = git_checkout_tree(repo, reinterpret_cast<git_object*>(commit.get()), &opts);
          rc < 0)
        return git2::fail(rc);
    }
    if (int rc = git_index_read_tree(held->index(), tree.get()); rc < 0) return git2::fail(rc);
    return held->commit();
  };
  if (auto done = rest(); !done) {
    HeadAt now{from->ref, to};
    if (from->id) {
      if (!move_from(repo, now, *from->id, "reset: moving back after a failed reset"))
        git_error_clear();
    } else if (git_reference_remove(repo, from->ref.c_str()) < 0) {
      git_error_clear();
    }
    return done;
  }
  // A merge or cherry-pick in progress ends with the reset, as git's does.
  if (int rc = git_repository_state_cleanup(repo); rc < 0) return git2::fail(rc);
  return {};
}

Result<void> fast_forward_branch(git_repository* repo, std::string_view branch,
                                 const std::optional<std::string>& target) {
  const std::string_view name = ref_lists::local_branch_name(branch);
  // Held while the branch is moved: no other git program can check it out between the
  // question whether it is HEAD and the move.
  auto held = index_lock::Held::take(repo);
  if (!held) return std::unexpected(held.error());
  auto ref = lookup_local(repo, name);
  if (!ref) return std::unexpected(ref.error());
  auto current = is_head(ref->get());
  if (!current) return std::unexpected(current.error());
  if (*current)
    return std::unexpected(Error::message(text::cat(
        "branch '", text::excerpt(name), "' is currently checked out; use pull or merge instead")));

  git_object* tip_obj = nullptr;
  if (int rc = git_reference_peel(&tip_obj, ref->get(), GIT_OBJECT_COMMIT); rc < 0)
    return git2::fail(rc);
  git2::Object tip(tip_obj);

  git2::Object goal;
  std::string label;
  if (target) {
    git_object* spec = nullptr;
    if (int rc = git_revparse_single(&spec, repo, target->c_str()); rc < 0) return git2::fail(rc);
    git2::Object spec_owned(spec);
    git_object* peeled = nullptr;
    if (int rc = git_object_peel(&peeled, spec, GIT_OBJECT_COMMIT); rc < 0) return git2::fail(rc);
    goal.reset(peeled);
    label = *target;
  } else {
    git_reference* up = nullptr;
    if (int rc = remote_config::branch_upstream(&up, ref->get()); rc < 0) return git2::fail(rc);
    git2::Reference upstream(up);
    git_object* peeled = nullptr;
    if (int rc = git_reference_peel(&peeled, up, GIT_OBJECT_COMMIT); rc < 0) return git2::fail(rc);
    goal.reset(peeled);
    const char* shorthand = git_reference_shorthand(up);
    label = shorthand != nullptr && text::is_valid_utf8(shorthand) ? shorthand : "upstream";
  }

  const git_oid* from = git_object_id(tip.get());
  const git_oid* to = git_object_id(goal.get());
  if (git_oid_equal(from, to)) return {};
  const int descends = git_graph_descendant_of(repo, to, from);
  if (descends < 0) return git2::fail(descends);
  if (descends == 0)
    return std::unexpected(
        Error::message(text::cat("cannot fast-forward branch '", text::excerpt(branch), "' to '",
                                 text::excerpt(label), "': not a descendant")));
  const std::string log = text::cat("branch: fast-forward to ", label);
  git_reference* moved = nullptr;
  const int rc = git_reference_set_target(&moved, ref->get(), to, log.c_str());
  git2::Reference moved_owned(moved);
  return git2::check(rc);
}

Result<void> delete_tag(git_repository* repo, std::string_view name) {
  return git2::check(git_tag_delete(repo, std::string(name).c_str()));
}

}  // namespace tessork::core::ref_updates
