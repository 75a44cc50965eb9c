/*
 * Reads commits, their signature state and file contents out of a repository. Object data comes
 * from libgit2, while signatures are judged by a git child process whose formatted output is split
 * and mapped to status words. Ids and revision expressions are resolved first, and a failure at
 * that point ends the call. Text fields pass through one decoding helper, so lists and details
 * show the same commit alike. Raw libgit2 handles go into owning wrappers right after the call
 * that made them, which keeps the early returns free of leaks.
 */
#include "core/commits.hpp"

#include <filesystem>

#include "core/commit_walk.hpp"
#include "core/git2.hpp"
#include "core/git_runner.hpp"
#include "core/graph.hpp"
#include "core/page_paths.hpp"
#include "core/text.hpp"

namespace tessork::core::commits {

namespace {

/// A text field of the commit in UTF-8, decoded by the commit's own encoding header.
std::string field(const git_commit* commit, const char* s) {
  // git_commit_body gives null for a message with only a summary, so `s` can be null here and
  // commit_text has to accept that.
  return text::commit_text(s, git_commit_message_encoding(commit));
}

/// The text without trailing white space: libgit2 trims only ASCII white space off the body,
/// and the page's rule is Unicode White_Space.
std::string without_trailing_space(std::string_view s) {
  std::string_view t = text::trim(s);
  if (t.empty()) return {};
  // Relies on trim returning a view into `s`: the pointer difference is the length of the leading
  // white space, which is kept. For "  a b \n" the trimmed view starts at 2 and has 3 bytes, so
  // the first 5 bytes stay.
  return std::string(s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size()));
}

std::vector<std::string> parent_ids(const git_commit* commit) {
  std::vector<std::string> out;
  const unsigned n = git_commit_parentcount(commit);
  out.reserve(n);
  for (unsigned i = 0; i < n; ++i) out.push_back(git2::oid_hex(*git_commit_parent_id(commit, i)));
  return out;
}

/// A revision expression resolved to its commit.
Result<git2::Commit> revision_commit(git_repository* repo, std::string_view revision) {
  git_object* obj = nullptr;
  const std::string rev(revision);
  if (int rc = git_revparse_single(&obj, repo, rev.c_str()); rc < 0) return git2::fail(rc);
  git2::Object owned(obj);
  git_object* peeled = nullptr;
  // Peeling follows an annotated tag to its commit and fails for a tree or blob, which makes the
  // cast below valid. The peeled object has its own reference, separate from `obj`, so both are
  // freed.
  if (int rc = git_object_peel(&peeled, obj, GIT_OBJECT_COMMIT); rc < 0) return git2::fail(rc);
  return git2::Commit(reinterpret_cast<git_commit*>(peeled));
}

std::optional<std::string> field_or_null(std::string_view s) {
  std::string t = text::trimmed(s);
  if (t.empty()) return std::nullopt;
  return t;
}

// Returns at least one piece, even for empty input, so callers may read element 0 unchecked. Empty
// pieces are kept to hold later fields in position: "G,,K" split at ',' gives "G", "" and "K". The
// pieces point into `s` and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find(sep, start);
    if (at == s.npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

Result<std::optional<std::string>> blob_content(git_repository* repo, const git_oid& oid) {
  git_blob* blob = nullptr;
  // Fails when the id is not a blob, so a path naming a directory in a tree is an error rather
  // than a missing file.
  if (int rc = git_blob_lookup(&blob, repo, &oid); rc < 0) return git2::fail(rc);
  git2::Blob owned(blob);
  const auto* data = static_cast<const char*>(git_blob_rawcontent(blob));
  // The size is passed explicitly because file contents may hold NUL bytes.
  return std::optional<std::string>(
      std::string(data, static_cast<std::size_t>(git_blob_rawsize(blob))));
}

}  // namespace

Result<types::CommitInfo> commit_info(git_commit* commit) {
  auto short_id = git2::short_id(reinterpret_cast<git_object*>(commit));
  if (!short_id) return std::unexpected(short_id.error());
  return commit_info(commit, std::move(*short_id));
}

types::CommitInfo commit_info(git_commit* commit, std::string short_id) {
  types::CommitInfo info;
  info.id = git2::oid_hex(*git_commit_id(commit));
  info.short_id = std::move(short_id);
  info.summary = field(commit, git_commit_summary(commit));
  if (const git_signature* a = git_commit_author(commit)) {
    info.author_name = field(commit, a->name);
    info.author_email = field(commit, a->email);
  }
  // This is the committer's time, which differs from the author's after an amend or a rebase.
  info.time = static_cast<std::int64_t>(git_commit_time(commit));
  info.parent_ids = parent_ids(commit);
  return info;
}

std::optional<types::SignatureInfo> parse_details_signature(std::string_view output) {
  auto fields = split(output, '\0');
  std::string status = "none";
  // A first field that is not exactly one character, as with empty output, leaves the status at
  // "none" and so yields null.
  if (fields[0].size() == 1) {
    switch (fields[0][0]) {
      case 'G':
        status = "good";
        break;
      case 'B':
        status = "bad";
        break;
      case 'U':
        status = "unknown";
        break;
      case 'X':
        status = "expired";
        break;
      case 'Y':
        status = "expired_key";
        break;
      case 'R':
        status = "revoked";
        break;
      // Git's N (no signature) and E (cannot be checked) both end here and are reported as null.
      default:
        break;
    }
  }
  if (status == "none") return std::nullopt;
  types::SignatureInfo sig;
  sig.is_signed = true;
  sig.status = std::move(status);
  // The size checks allow for output cut short. field_or_null also drops a line end left on the
  // last field and turns a blank one into null.
  if (fields.size() > 1) sig.signer = field_or_null(fields[1]);
  if (fields.size() > 2) sig.key = field_or_null(fields[2]);
  return sig;
}

// Unlike parse_details_signature, this gives a record for whatever it is passed, since the caller
// already knows the commit is signed. Its status words differ too: U is "good-untrusted" here and
// "unknown" there, so the two tables cannot be merged without changing results.
types::SignatureInfo parse_signature_lines(std::string_view output) {
  std::vector<std::string_view> lines;
  if (!output.empty()) {
    for (std::string_view line : split(output, '\n')) {
      if (line.ends_with('\r')) line.remove_suffix(1);
      lines.push_back(line);
    }
  }
  types::SignatureInfo sig;
  sig.is_signed = true;
  // Stays in place for empty output and for letters not listed below, such as E when the key is
  // not available.
  sig.status = "unverifiable";
  if (!lines.empty()) {
    std::string_view letter = text::trim(lines[0]);
    if (letter.size() == 1) {
      switch (letter[0]) {
        case 'G':
          sig.status = "good";
          break;
        case 'B':
          sig.status = "bad";
          break;
        case 'U':
          sig.status = "good-untrusted";
          break;
        case 'X':
          sig.status = "expired";
          break;
        case 'Y':
          sig.status = "expired-key";
          break;
        case 'R':
          sig.status = "revoked";
          break;
        default:
          break;
      }
    }
  }
  if (lines.size() > 1) sig.signer = field_or_null(lines[1]);
  if (lines.size() > 2) sig.key = field_or_null(lines[2]);
  return sig;
}

Result<types::CommitDetails> commit_details(git_repository* repo, std::string_view id) {
  auto oid = git2::parse_oid(id);
  if (!oid) return std::unexpected(oid.error());
  auto commit = git2::lookup_commit(repo, *oid);
  if (!commit) return std::unexpected(commit.error());
  git_commit* c = commit->get();

  types::CommitDetails d;
  d.id = git2::oid_hex(*oid);
  d.summary = field(c, git_commit_summary(c));
  d.body = without_trailing_space(field(c, git_commit_body(c)));
  if (const git_signature* a = git_commit_author(c)) {
    d.author_name = field(c, a->name);
    d.author_email = field(c, a->email);
    d.author_time = static_cast<std::int64_t>(a->when.time);
  }
  if (const git_signature* k = git_commit_committer(c)) {
    d.committer_name = field(c, k->name);
    d.committer_email = field(c, k->email);
    d.committer_time = static_cast<std::int64_t>(k->when.time);
  }
  d.parent_ids = parent_ids(c);

  // The full hex of the parsed id goes to git, never the page's text: it cannot turn into an
  // option, and it names exactly the commit looked up above. A user's log.showSignature would
  // put gpg's report in front of the fields.
  auto out = git_runner::git_with_env(
      page_paths::run_dir_of(repo),
      {"log", "-1", "--no-show-signature", "--format=%G?%x00%GS%x00%GK", d.id});
  // A failed git run only leaves the signature null; the details read through libgit2 are still
  // returned.
  if (out) d.signature = parse_details_signature(*out);
  return d;
}

Result<types::SignatureInfo> commit_signature(git_repository* repo, std::string_view id) {
  auto oid = git2::parse_oid(id);
  if (!oid) return std::unexpected(oid.error());
  // Answers unsigned commits without the cost of starting a process.
  if (!graph::is_signed(repo, *oid))
    return types::SignatureInfo{.is_signed = false, .status = "none"};
  auto workdir = page_paths::workdir_of(repo);
  if (!workdir) return std::unexpected(workdir.error());
  auto out = git_runner::git_with_env(*workdir, {"log", "-1", "--no-show-signature",
                                                 "--format=%G?%n%GS%n%GK", git2::oid_hex(*oid)});
  // Here the signature is the whole answer, so a failed run is an error, unlike in commit_details.
  if (!out) return std::unexpected(out.error());
  return parse_signature_lines(*out);
}

Result<std::vector<types::CommitInfo>> recent_commits(git_repository* repo, std::size_t limit) {
  std::vector<types::CommitInfo> out;
  int empty = git_repository_is_empty(repo);
  if (empty < 0) return git2::fail(empty);
  // An empty repository has no HEAD commit to start from, and opening the walk would fail, so it
  // gets an empty list instead.
  if (empty == 1 || limit == 0) return out;

  auto walk = commit_walk::open(repo, commit_walk::kListOrder, nullptr);
  if (!walk) return std::unexpected(walk.error());
  while (out.size() < limit) {
    auto commit = commit_walk::next(repo, walk->get());
    if (!commit) return std::unexpected(commit.error());
    // The history may be shorter than `limit`.
    if (!*commit) break;
    auto info = commit_info(commit->value().get());
    if (!info) return std::unexpected(info.error());
    out.push_back(std::move(*info));
  }
  return out;
}

Result<std::optional<std::string>> read_file_blob(git_repository* repo,
                                                  const std::optional<std::string>& revision,
                                                  std::string_view path_in) {
  const std::string path = page_paths::with_slashes(path_in);
  // The page names files relative to the working tree; anything that could reach outside it
  // (absolute, "..", empty) is refused for every source, not only for the working tree.
  if (auto ok = page_paths::check_relative(path); !ok) return std::unexpected(ok.error());

  if (!revision) {
    const char* wd = git_repository_workdir(repo);
    // A bare repository has no working tree, so the file counts as absent.
    if (wd == nullptr) return std::optional<std::string>();
    auto joined = page_paths::safe_join(std::string(wd), path);
    if (!joined) return std::unexpected(joined.error());
    return page_paths::read_regular_file(*joined);
  }

  // The word is tested before revision lookup, so a branch of this name cannot be read by that
  // short name.
  if (*revision == "INDEX") {
    git_index* index_raw = nullptr;
    if (int rc = git_repository_index(&index_raw, repo); rc < 0) return git2::fail(rc);
    git2::Index index(index_raw);
    // The handle's index may be older than what git children wrote since.
    if (int rc = git_index_read(index_raw, 0); rc < 0) return git2::fail(rc);
    // Stage 0 is the merged entry. A path in conflict has entries only at stages 1 to 3 and
    // therefore gives null.
    const git_index_entry* entry = git_index_get_bypath(index_raw, path.c_str(), 0);
    if (entry == nullptr) return std::optional<std::string>();
    // The entry is borrowed from the index, which has to stay alive until the blob is read.
    return blob_content(repo, entry->id);
  }

  auto commit = revision_commit(repo, *revision);
  if (!commit) return std::unexpected(commit.error());
  git_tree* tree_raw = nullptr;
  if (int rc = git_commit_tree(&tree_raw, commit->get()); rc < 0) return git2::fail(rc);
  git2::Tree tree(tree_raw);
  git_tree_entry* entry = nullptr;
  int rc = git_tree_entry_bypath(&entry, tree_raw, path.c_str());
  if (rc == GIT_ENOTFOUND) {
    // An absent path is a normal answer here, so libgit2's stored error is cleared to keep it from
    // showing up in a later report.
    git_error_clear();
    return std::optional<std::string>();
  }
  if (rc < 0) return git2::fail(rc);
  // Unlike an index entry, one found by path in a tree belongs to the caller and must be freed.
  git2::TreeEntry owned(entry);
  return blob_content(repo, *git_tree_entry_id(entry));
}

Result<bool> is_merged_into_head(git_repository* repo, std::string_view revision) {
  auto commit = revision_commit(repo, revision);
  if (!commit) return std::unexpected(commit.error());
  git_reference* head_raw = nullptr;
  if (int rc = git_repository_head(&head_raw, repo); rc < 0) return git2::fail(rc);
  git2::Reference head(head_raw);
  git_object* head_obj = nullptr;
  if (int rc = git_reference_peel(&head_obj, head_raw, GIT_OBJECT_COMMIT); rc < 0)
    return git2::fail(rc);
  git2::Object head_commit(head_obj);
  const git_oid* rev_id = git_commit_id(commit->get());
  const git_oid* head_id = git_object_id(head_obj);
  // libgit2 does not count a commit as its own descendant, so equality needs its own test.
  if (git_oid_equal(rev_id, head_id)) return true;
  // The possible descendant comes first, then the ancestor. With history A, B, C and HEAD at C,
  // asking about A gives 1; with HEAD at A, asking about C gives 0. Swapping the arguments would
  // reverse the question.
  int rc = git_graph_descendant_of(repo, head_id, rev_id);
  if (rc < 0) return git2::fail(rc);
  return rc == 1;
}

}  // namespace tessork::core::commits
