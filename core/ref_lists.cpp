#include "core/ref_lists.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "core/commit_walk.hpp"
#include "core/commits.hpp"
#include "core/git2.hpp"
#include "core/graph_internal.hpp"
#include "core/pack_index.hpp"
#include "core/remote_config.hpp"
#include "core/text.hpp"

namespace tessork::core::ref_lists {

namespace {

std::optional<std::string> utf8_or_null(const char* s) {
  if (s == nullptr || !text::is_valid_utf8(s)) return std::nullopt;
  return std::string(s);
}

/// The kind of a listed reference, or nothing for references the list leaves out.
std::optional<types::RefKind> kind_of(std::string_view name, bool symbolic) {
  if (name.starts_with("refs/heads/")) return types::RefKind::LocalBranch;
  if (name.starts_with("refs/remotes/")) {
    // A remote's HEAD only points at one of its branches, which is listed itself.
    if (symbolic) return std::nullopt;
    return types::RefKind::RemoteBranch;
  }
  if (name.starts_with("refs/tags/")) return types::RefKind::Tag;
  return std::nullopt;
}

/// The name libgit2 gives as a reference's shorthand: without its first folders.
std::string_view shorthand(std::string_view name) {
  for (std::string_view prefix : {"refs/heads/", "refs/tags/", "refs/remotes/", "refs/"})
    if (name.starts_with(prefix)) return name.substr(prefix.size());
  return name;
}

/// The type of object `id`: from the pack indexes and entry headers when a pack holds it (a
/// mapped index answers in a few page reads, where libgit2 would open its own view of every
/// pack first), else from the object database's header reading.
/// What the packs tell of many objects at once (see pack_index::packed_types), by id.
using KnownTypes = graph::OidMap<int>;

std::optional<git_object_t> type_of(git_odb* odb, const std::vector<pack_index::SharedPack>& packs,
                                    const KnownTypes& known, const git_oid& id) {
  std::optional<int> packed;
  if (const auto it = known.find(id); it != known.end())
    packed = it->second;
  else
    packed = pack_index::packed_type(packs, id);
  if (packed) {
    switch (*packed) {
      case pack_index::kPackCommit:
        return GIT_OBJECT_COMMIT;
      case pack_index::kPackTree:
        return GIT_OBJECT_TREE;
      case pack_index::kPackBlob:
        return GIT_OBJECT_BLOB;
      case pack_index::kPackTag:
        return GIT_OBJECT_TAG;
      default:
        break;
    }
  }
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  if (git_odb_read_header(&size, &type, odb, &id) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  return type;
}

/// The packs of `objects_dir`, the last listed repository's kept mapped for the next listing:
/// as libgit2 keeps a repository's packs open, so that a list in a session that has not
/// built its graph (whose packs the list shares otherwise) does not map them and fault in
/// the same index pages every time.
std::vector<pack_index::SharedPack> packs_of(const std::string& objects_dir) {
  static std::mutex mutex;
  static std::vector<pack_index::SharedPack> last;
  // Mapped again only where a pack changed: map_all shares what is still held.
  auto packs = pack_index::map_all(objects_dir);
  std::lock_guard lock(mutex);
  last = packs;
  return packs;
}

/// The commit `id` finally names, as git_reference_peel finds it: the object itself when it
/// is a commit, else through annotated tags, each tag's target taken only when it is of the
/// type the tag states. Only the object headers are read for the type, and only the tags are
/// loaded: listing thousands of references must not load and parse every commit they name.
std::optional<git_oid> commit_named(git_repository* repo, git_odb* odb,
                                    const std::vector<pack_index::SharedPack>& packs,
                                    const KnownTypes& known, git_oid id) {
  git_object_t stated = GIT_OBJECT_ANY;
  for (;;) {
    const auto type = type_of(odb, packs, known, id);
    if (!type) return std::nullopt;
    if (stated != GIT_OBJECT_ANY && *type != stated) return std::nullopt;
    if (*type == GIT_OBJECT_COMMIT) return id;
    if (*type != GIT_OBJECT_TAG) return std::nullopt;
    git_tag* tag = nullptr;
    if (git_tag_lookup(&tag, repo, &id) < 0) {
      git_error_clear();
      return std::nullopt;
    }
    id = *git_tag_target_id(tag);
    stated = git_tag_target_type(tag);
    git_tag_free(tag);
  }
}

/// Fills upstream, ahead and behind of a local branch; failures leave them null.
void fill_upstream(git_repository* repo, git_reference* branch, const git_oid& tip,
                   types::RefInfo& info) {
  git_reference* up_raw = nullptr;
  if (remote_config::branch_upstream(&up_raw, branch) < 0) {
    git_error_clear();
    return;
  }
  git2::Reference up(up_raw);
  info.upstream = utf8_or_null(git_reference_shorthand(up_raw));
  const git_oid* target = git_reference_target(up_raw);
  if (target == nullptr) return;
  std::size_t ahead = 0, behind = 0;
  if (git_graph_ahead_behind(&ahead, &behind, repo, &tip, target) < 0) {
    git_error_clear();
    return;
  }
  info.ahead = static_cast<std::uint32_t>(ahead);
  info.behind = static_cast<std::uint32_t>(behind);
}

/// The same for the branch of that name.
void fill_upstream(git_repository* repo, const std::string& name, const git_oid& tip,
                   types::RefInfo& info) {
  git_reference* branch_raw = nullptr;
  if (git_reference_lookup(&branch_raw, repo, name.c_str()) < 0) {
    git_error_clear();
    return;
  }
  git2::Reference branch(branch_raw);
  fill_upstream(repo, branch_raw, tip, info);
}

std::optional<std::string> head_name(git_repository* repo) {
  git_reference* head_raw = nullptr;
  if (git_repository_head(&head_raw, repo) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  git2::Reference head(head_raw);
  return utf8_or_null(git_reference_name(head_raw));
}

/// A reflog entry's id as libgit2 abbreviates it, or its first 8 digits when the object is gone.
std::string reflog_short_id(git_repository* repo, const git_oid& id) {
  git_object* obj = nullptr;
  if (git_object_lookup(&obj, repo, &id, GIT_OBJECT_ANY) == 0) {
    git2::Object owned(obj);
    if (auto s = git2::short_id(obj)) return *s;
  }
  git_error_clear();
  return git2::oid_hex(id).substr(0, 8);
}

}  // namespace

std::string_view local_branch_name(std::string_view name) {
  constexpr std::string_view prefix = "refs/heads/";
  if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
  return name;
}

Result<std::vector<types::RefInfo>> list_refs(git_repository* repo) {
  const std::optional<std::string> head = head_name(repo);
  git_odb* odb_raw = nullptr;
  if (int rc = git_repository_odb(&odb_raw, repo); rc < 0) return git2::fail(rc);
  git2::Odb odb(odb_raw);
  const auto packs = packs_of(std::string(git_repository_commondir(repo)) + "objects");
  const auto with_upstream_keys = remote_config::branches_with_upstream_keys(repo);

  std::vector<types::RefInfo> out;
  KnownTypes known;
  auto add = [&](std::string_view name, bool symbolic, const git_oid& target,
                 const std::optional<git_oid>& peeled) {
    if (!text::is_valid_utf8(name)) return;
    const auto kind = kind_of(name, symbolic);
    if (!kind) return;
    // A packed tag's recorded peeled id is where libgit2 starts too.
    const auto tip = symbolic ? graph::detail::peel_by_name(repo, std::string(name))
                              : commit_named(repo, odb_raw, packs, known, peeled.value_or(target));
    if (!tip) return;
    types::RefInfo info;
    info.name = std::string(name);
    info.short_name = std::string(shorthand(name));
    info.kind = *kind;
    info.target_id = git2::oid_hex(*tip);
    info.is_head = head && *head == name;
    if (*kind == types::RefKind::LocalBranch &&
        (!with_upstream_keys || with_upstream_keys->contains(std::string(local_branch_name(name)))))
      fill_upstream(repo, info.name, *tip, info);
    out.push_back(std::move(info));
  };

  // The reference files read directly (on several threads when there are thousands); the
  // stores that reader leaves alone are listed by libgit2.
  if (auto listed = graph::detail::read_refs(repo, nullptr, /*in_order=*/false)) {
    out.reserve(listed->size());
    std::vector<git_oid> starts;
    starts.reserve(listed->size());
    for (const auto& ref : *listed)
      if (ref.symbolic.empty()) starts.push_back(ref.peeled.value_or(ref.target));
    const auto types = pack_index::packed_types(packs, starts);
    known.reserve(starts.size());
    for (std::size_t k = 0; k < starts.size(); ++k)
      if (types[k]) known.emplace(starts[k], *types[k]);
    for (const auto& ref : *listed) add(ref.name, !ref.symbolic.empty(), ref.target, ref.peeled);
  } else {
    git_reference_iterator* iter_raw = nullptr;
    if (int rc = git_reference_iterator_new(&iter_raw, repo); rc < 0) return git2::fail(rc);
    git2::ReferenceIterator iter(iter_raw);
    // An unreadable reference is skipped; a backend that keeps failing in place must not hold
    // the call forever, so a long run of failures ends the walk.
    int failures_in_a_row = 0;
    while (true) {
      git_reference* ref_raw = nullptr;
      int rc = git_reference_next(&ref_raw, iter_raw);
      if (rc == GIT_ITEROVER) break;
      if (rc < 0) {
        git_error_clear();
        if (++failures_in_a_row > 1000) break;
        continue;
      }
      failures_in_a_row = 0;
      git2::Reference ref(ref_raw);
      const char* name = git_reference_name(ref_raw);
      if (name == nullptr) continue;
      const bool symbolic = git_reference_type(ref_raw) == GIT_REFERENCE_SYMBOLIC;
      const git_oid* target = git_reference_target(ref_raw);
      const git_oid* peeled = git_reference_target_peel(ref_raw);
      if (!symbolic && target == nullptr) continue;
      add(name, symbolic, symbolic ? git_oid{} : *target,
          peeled != nullptr && !git_oid_is_zero(peeled) ? std::optional(*peeled) : std::nullopt);
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const types::RefInfo& a, const types::RefInfo& b) {
    return a.name < b.name;
  });
  return out;
}

Result<std::vector<types::CommitInfo>> incoming_commits(git_repository* repo,
                                                        const std::optional<std::string>& branch) {
  std::vector<types::CommitInfo> out;
  git_reference* branch_raw = nullptr;
  if (branch) {
    const std::string name(local_branch_name(*branch));
    if (int rc = git_branch_lookup(&branch_raw, repo, name.c_str(), GIT_BRANCH_LOCAL); rc < 0)
      return git2::fail(rc);
  } else {
    git_reference* head_raw = nullptr;
    if (git_repository_head(&head_raw, repo) < 0) {
      git_error_clear();
      return out;
    }
    git2::Reference head(head_raw);
    if (!git_reference_is_branch(head_raw)) return out;
    const char* shorthand = git_reference_shorthand(head_raw);
    if (int rc = git_branch_lookup(&branch_raw, repo, shorthand, GIT_BRANCH_LOCAL); rc < 0)
      return git2::fail(rc);
  }
  git2::Reference local(branch_raw);

  git_reference* up_raw = nullptr;
  if (remote_config::branch_upstream(&up_raw, branch_raw) < 0) {
    git_error_clear();
    return out;
  }
  git2::Reference upstream(up_raw);
  git_object* up_obj = nullptr;
  if (git_reference_peel(&up_obj, up_raw, GIT_OBJECT_COMMIT) < 0) {
    git_error_clear();
    return out;
  }
  git2::Object up_commit(up_obj);
  git_object* local_obj = nullptr;
  if (git_reference_peel(&local_obj, branch_raw, GIT_OBJECT_COMMIT) < 0) {
    git_error_clear();
    return out;
  }
  git2::Object local_commit(local_obj);

  auto walk = commit_walk::open(repo, commit_walk::kListOrder, git_object_id(up_obj),
                                git_object_id(local_obj));
  if (!walk) return std::unexpected(walk.error());
  while (true) {
    auto commit = commit_walk::next(repo, walk->get());
    if (!commit) return std::unexpected(commit.error());
    if (!*commit) break;
    auto info = commits::commit_info(commit->value().get());
    if (!info) return std::unexpected(info.error());
    out.push_back(std::move(*info));
  }
  return out;
}

std::string reflog_target(const std::optional<std::string>& reference) {
  if (!reference) return "HEAD";
  std::string name = text::trimmed(*reference);
  if (name.empty() || name == "HEAD") return "HEAD";
  if (name.starts_with("refs/")) return name;
  return "refs/heads/" + name;
}

std::string reflog_action(std::string_view message) {
  static constexpr std::array<std::string_view, 10> kActions = {
      "commit",      "checkout", "reset",  "rebase", "merge",
      "cherry-pick", "pull",     "branch", "clone",  "stash"};
  std::string_view rest = text::trim(message);
  std::string lowered(rest.substr(0, 16));
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view action : kActions)
    if (std::string_view(lowered).starts_with(action)) return std::string(action);
  return "other";
}

Result<std::vector<types::ReflogEntry>> reflog_for(git_repository* repo,
                                                   const std::optional<std::string>& reference,
                                                   std::size_t limit) {
  std::vector<types::ReflogEntry> out;
  const std::string name = reflog_target(reference);
  // libgit2 builds the reflog's file path from the name unchecked and creates the file when it
  // is missing: a name with ".." would make an empty file outside the repository, and every
  // read of a reference without a log would leave an empty log behind. So the name must be a
  // valid reference name, and a reference without a log is answered without reading one.
  int valid = 0;
  if (int rc = git_reference_name_is_valid(&valid, name.c_str()); rc < 0) return git2::fail(rc);
  if (!valid)
    return std::unexpected(Error::message("invalid reference name: " + text::excerpt(name)));
  const int has_log = git_reference_has_log(repo, name.c_str());
  if (has_log < 0) return git2::fail(has_log);
  if (has_log == 0) return out;

  git_reflog* log_raw = nullptr;
  int rc = git_reflog_read(&log_raw, repo, name.c_str());
  if (rc == GIT_ENOTFOUND) {
    git_error_clear();
    return out;
  }
  if (rc < 0) return git2::fail(rc);
  git2::Reflog log(log_raw);

  const std::size_t count = std::min(git_reflog_entrycount(log_raw), limit);
  out.reserve(count);
  // Index 0 is the newest entry.
  for (std::size_t i = 0; i < count; ++i) {
    const git_reflog_entry* e = git_reflog_entry_byindex(log_raw, i);
    if (e == nullptr) break;
    const git_oid* new_id = git_reflog_entry_id_new(e);
    const git_oid* old_id = git_reflog_entry_id_old(e);
    types::ReflogEntry entry;
    entry.id = git2::oid_hex(*new_id);
    entry.short_id = reflog_short_id(repo, *new_id);
    if (!git_oid_is_zero(old_id)) {
      entry.old_id = git2::oid_hex(*old_id);
      entry.old_short_id = reflog_short_id(repo, *old_id);
    }
    const char* msg = git_reflog_entry_message(e);
    entry.message = msg != nullptr ? text::utf8_or_empty(msg) : "";
    entry.action = reflog_action(entry.message);
    git_commit* c = nullptr;
    if (git_commit_lookup(&c, repo, new_id) == 0) {
      git2::Commit commit(c);
      entry.commit_summary = utf8_or_null(git_commit_summary(c));
      if (const git_signature* a = git_commit_author(c)) entry.author_name = utf8_or_null(a->name);
    } else {
      git_error_clear();
    }
    if (const git_signature* who = git_reflog_entry_committer(e))
      entry.time = static_cast<std::int64_t>(who->when.time);
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace tessork::core::ref_lists
