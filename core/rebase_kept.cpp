// Commits that another program made during a rebase, kept on a branch before the rebase is
// aborted or continued.
//
// git's `rebase --abort` puts HEAD and the branch back at the commit the rebase started from:
// a commit another git program (an IDE, a terminal) made on the rebase's detached HEAD, or on
// the branch itself, is then on no reference any more. And when the branch moved, git's last
// step, which moves the branch from the commit the rebase started from, fails on every
// `--continue`. The rebase's own commits are known: the HEAD reflog entries git's rebase writes
// ("rebase (pick): …", or its rewritten-list without a reflog) and the amend steps' own
// record. Before git runs, anything else reachable from HEAD or from the branch and not from
// where the rebase started is kept; after it ran, a commit that HEAD's reflog shows was made
// meanwhile (between that look and git's reset) and that no branch holds is kept too. A
// rebase that goes through from its start has the same window at its end: git moves the
// branch to the detached HEAD and then points HEAD back at the branch, so a commit made on
// HEAD between the two is on no branch; it is looked for among the reflog entries the run
// added.
#include <git2.h>
#include <git2/graph.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/git2.hpp"
#include "core/rebase.hpp"
#include "core/text.hpp"

namespace tessork::core::rebase {

namespace fs = std::filesystem;

namespace {

/// The first line of a file of the rebase folder, trimmed; empty when it cannot be read.
std::string first_line(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  std::getline(in, line);
  return std::string(text::trimmed(line));
}

/// Every 40-hex word of a file (rewritten-list: "old new" per line; the amend record).
void ids_in(const fs::path& file, std::set<std::string>& out) {
  std::ifstream in(file, std::ios::binary);
  std::string word;
  while (in >> word)
    if (word.size() == GIT_OID_HEXSZ && git2::parse_oid(word)) out.insert(word);
}

/// The commits the rebase made as HEAD's reflog tells since it started: git's rebase writes
/// each of its own moves as "rebase …", and its start as "rebase (start): …". False when the
/// reflog does not reach back to the start (reflogs turned off).
bool own_reflog_entries(git_repository* repo, std::set<std::string>& out) {
  git_reflog* raw = nullptr;
  if (git_reflog_read(&raw, repo, "HEAD") < 0) {
    git_error_clear();
    return false;
  }
  bool started = false;
  const std::size_t count = git_reflog_entrycount(raw);
  for (std::size_t i = 0; i < count; ++i) {
    const git_reflog_entry* e = git_reflog_entry_byindex(raw, i);
    const char* m = git_reflog_entry_message(e);
    const std::string_view message = m != nullptr ? m : "";
    if (!message.starts_with("rebase")) continue;
    out.insert(git2::oid_hex(*git_reflog_entry_id_new(e)));
    if (message.starts_with("rebase (start)")) {
      started = true;
      break;
    }
  }
  git_reflog_free(raw);
  return started;
}

/// How many commits reachable from `tip` and not from `hidden` are not in `own`.
Result<std::size_t> outside_count(git_repository* repo, const git_oid& tip,
                                  const std::vector<git_oid>& hidden,
                                  const std::set<std::string>& own) {
  git_revwalk* raw = nullptr;
  if (int rc = git_revwalk_new(&raw, repo); rc < 0) return git2::fail(rc);
  git2::Revwalk walk(raw);
  if (int rc = git_revwalk_push(raw, &tip); rc < 0) return git2::fail(rc);
  for (const auto& h : hidden)
    if (int rc = git_revwalk_hide(raw, &h); rc < 0) return git2::fail(rc);
  std::size_t n = 0;
  git_oid id;
  int rc = 0;
  while ((rc = git_revwalk_next(&id, raw)) == 0)
    if (!own.contains(git2::oid_hex(id))) ++n;
  if (rc != GIT_ITEROVER) return git2::fail(rc);
  return n;
}

/// A new branch "<base>-kept-N" (the first free N) at `tip`; its name.
Result<std::string> create_kept_branch(git_repository* repo, const std::string& base,
                                       const git_oid& tip) {
  for (int n = 1; n < 10'000; ++n) {
    const std::string name = text::cat(base, "-kept-", n);
    git_reference* raw = nullptr;
    const int rc =
        git_reference_create(&raw, repo, ("refs/heads/" + name).c_str(), &tip, /*force=*/0,
                             "rebase: kept commits made outside the rebase");
    if (rc == GIT_EEXISTS) {
      git_error_clear();
      continue;
    }
    if (rc < 0) return git2::fail(rc);
    git_reference_free(raw);
    return name;
  }
  return std::unexpected(Error::message("no free name for a branch to keep the commits on"));
}

std::string kept_text(std::size_t n, std::string_view where, std::string_view branch) {
  return text::cat("Kept ", n, n == 1 ? " commit" : " commits", " made outside the rebase (on ",
                   where, ") on the branch ", branch);
}

}  // namespace

Result<OutsideCommits> OutsideCommits::keep_before(git_repository* repo, bool continuing) {
  OutsideCommits out;
  const fs::path folder = fs::path(git_repository_path(repo)) / "rebase-merge";
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return out;
  auto orig = git2::parse_oid(first_line(folder / "orig-head"));
  auto onto = git2::parse_oid(first_line(folder / "onto"));
  if (!orig || !onto) return out;  // git refuses such a folder on its own
  out.active_ = true;
  const std::string head_name = first_line(folder / "head-name");
  const bool on_branch = head_name.starts_with("refs/heads/");
  out.base_ = on_branch ? head_name.substr(11) : std::string("rebase");

  std::set<std::string>& own = out.own_;
  own = {git2::oid_hex(*orig), git2::oid_hex(*onto)};
  ids_in(folder / kAmendRecordFile, own);
  // rewritten-list only without a reflog: git writes it from HEAD after the post-commit hook,
  // so a commit that landed in between is listed there as the rebase's.
  if (!own_reflog_entries(repo, own)) ids_in(folder / "rewritten-list", own);
  const std::vector<git_oid> hidden = {*orig, *onto};

  // The detached HEAD: a continue goes on from it, so its commits stay in the branch; an abort
  // leaves them behind.
  git_oid head;
  if (!continuing && git_reference_name_to_id(&head, repo, "HEAD") == 0) {
    auto n = outside_count(repo, head, hidden, own);
    if (!n) return std::unexpected(n.error());
    if (*n > 0) {
      auto name = create_kept_branch(repo, out.base_, head);
      if (!name) return std::unexpected(name.error());
      out.notes_.push_back(kept_text(*n, "the rebase's HEAD", *name));
    }
  }
  // The branch itself, moved by another program since the rebase started: both an abort and
  // the end of a continue put it back.
  git_oid branch;
  if (on_branch && git_reference_name_to_id(&branch, repo, head_name.c_str()) == 0 &&
      !git_oid_equal(&branch, &*orig)) {
    auto n = outside_count(repo, branch, hidden, {});
    if (!n) return std::unexpected(n.error());
    if (*n > 0) {
      auto name = create_kept_branch(repo, out.base_, branch);
      if (!name) return std::unexpected(name.error());
      out.notes_.push_back(kept_text(*n, out.base_, *name));
    }
    // git's rebase moves the branch at its end only from the commit it started from; once the
    // branch's own commits are kept, it is put back there (compare-and-swap) so that the
    // continue can finish.
    if (continuing) {
      git_reference* raw = nullptr;
      if (int rc = git_reference_create_matching(&raw, repo, head_name.c_str(), &*orig,
                                                 /*force=*/1, &branch,
                                                 "rebase: back to where the rebase started");
          rc < 0)
        return git2::fail(rc);
      git_reference_free(raw);
    }
  }
  return out;
}

OutsideCommits OutsideCommits::note_head(git_repository* repo) {
  OutsideCommits out;
  // A reflog that cannot be read now (a missing one reads as empty) gives no mark to count
  // from: the look afterwards is left out rather than taking old entries for new ones.
  git_reflog* raw = nullptr;
  if (git_reflog_read(&raw, repo, "HEAD") < 0) {
    git_error_clear();
    return out;
  }
  out.reflog_before_ = git_reflog_entrycount(raw);
  git_reflog_free(raw);
  out.active_ = true;
  out.base_ = "rebase";
  git_reference* raw_head = nullptr;
  if (git_reference_lookup(&raw_head, repo, "HEAD") == 0) {
    git2::Reference head(raw_head);
    const char* target = git_reference_symbolic_target(head.get());
    const std::string_view name = target != nullptr ? target : "";
    if (name.starts_with("refs/heads/")) out.base_ = std::string(name.substr(11));
  }
  git_error_clear();
  return out;
}

Result<std::string> OutsideCommits::keep_after(git_repository* repo) {
  if (active_) {
    // A commit another program made on HEAD while git ran (between the look above and git's
    // reset, or as git moved the branch at the end) is in HEAD's reflog: one that neither HEAD
    // nor a branch holds now is kept too.
    std::vector<git_oid> candidates;
    git_reflog* raw = nullptr;
    if (git_reflog_read(&raw, repo, "HEAD") == 0) {
      // Newest first: what git's run added are the first entries. (An expiry during the run,
      // which only drops old entries, makes this look at fewer, never at older ones.)
      std::size_t count = git_reflog_entrycount(raw);
      if (reflog_before_) count = count > *reflog_before_ ? count - *reflog_before_ : 0;
      for (std::size_t i = 0; i < count; ++i) {
        const git_reflog_entry* e = git_reflog_entry_byindex(raw, i);
        const char* m = git_reflog_entry_message(e);
        const std::string_view message = m != nullptr ? m : "";
        if (message.starts_with("rebase (start)")) break;
        if (message.starts_with("rebase")) continue;
        const git_oid* id = git_reflog_entry_id_new(e);
        if (!own_.contains(git2::oid_hex(*id))) candidates.push_back(*id);
      }
      git_reflog_free(raw);
    } else {
      git_error_clear();
    }
    std::vector<git_oid> roots;
    git_oid head;
    if (git_reference_name_to_id(&head, repo, "HEAD") == 0) roots.push_back(head);
    git_branch_iterator* it = nullptr;
    if (git_branch_iterator_new(&it, repo, GIT_BRANCH_LOCAL) == 0) {
      git_reference* ref = nullptr;
      git_branch_t type;
      while (git_branch_next(&ref, &type, it) == 0) {
        if (const git_oid* t = git_reference_target(ref)) roots.push_back(*t);
        git_reference_free(ref);
      }
      git_branch_iterator_free(it);
    }
    git_error_clear();
    for (const auto& c : candidates) {  // newest first: a kept tip holds the older ones
      bool held = false;
      for (const auto& r : roots) held = held || git_oid_equal(&r, &c);
      if (!held && !roots.empty())
        held = git_graph_reachable_from_any(repo, &c, roots.data(), roots.size()) == 1;
      git_error_clear();
      if (held) continue;
      auto name = create_kept_branch(repo, base_, c);
      if (!name) return std::unexpected(name.error());
      notes_.push_back(text::cat("Kept a commit made on HEAD while git ran (",
                                 git2::oid_hex(c).substr(0, 8), ") on the branch ", *name));
      roots.push_back(c);
    }
  }
  std::string out;
  for (const auto& note : notes_) out += (out.empty() ? "" : "\n") + note;
  return out;
}

Result<std::string> OutsideCommits::answer(git_repository* repo, Result<std::string> ran) {
  auto kept = keep_after(repo);
  const std::string note = kept ? *kept : kept.error().display();
  if (note.empty()) return ran;
  if (!ran) return std::unexpected(Error::message(text::cat(ran.error().display(), "\n", note)));
  return text::cat(note, "\n", *ran);
}

}  // namespace tessork::core::rebase
