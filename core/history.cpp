#include "history.hpp"

#include <optional>
#include <string>
#include <unordered_map>

#include "commits.hpp"
#include "git2.hpp"
#include "text.hpp"

namespace tessork::core::history {

namespace {

/// The id of the path's entry in the tree, or nothing when the tree has no such entry.
std::optional<git_oid> entry_id(git_tree* tree, const std::string& path) {
  git_tree_entry* entry = nullptr;
  if (git_tree_entry_bypath(&entry, tree, path.c_str()) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  git2::TreeEntry owned(entry);
  return *git_tree_entry_id(entry);
}

/// The path's entry in the first parent's tree; a commit without a readable parent has none.
Result<std::optional<git_oid>> first_parent_entry(git_commit* commit, const std::string& path) {
  if (git_commit_parentcount(commit) == 0) return std::optional<git_oid>();
  git_commit* parent_raw = nullptr;
  if (git_commit_parent(&parent_raw, commit, 0) < 0) {
    git_error_clear();
    return std::optional<git_oid>();
  }
  git2::Commit parent(parent_raw);
  git_tree* tree_raw = nullptr;
  if (int rc = git_commit_tree(&tree_raw, parent_raw); rc < 0) return git2::fail(rc);
  git2::Tree tree(tree_raw);
  return entry_id(tree_raw, path);
}

}  // namespace

Result<std::vector<types::BlameLine>> blame_file(git_repository* repo, std::string_view path_in) {
  const std::string path(path_in);
  git_blame_options opts = GIT_BLAME_OPTIONS_INIT;
  git_blame* blame_raw = nullptr;
  if (int rc = git_blame_file(&blame_raw, repo, path.c_str(), &opts); rc < 0) return git2::fail(rc);
  git2::Blame blame(blame_raw);

  git_reference* head_raw = nullptr;
  if (int rc = git_repository_head(&head_raw, repo); rc < 0) return git2::fail(rc);
  git2::Reference head(head_raw);
  git_object* tree_obj = nullptr;
  if (int rc = git_reference_peel(&tree_obj, head_raw, GIT_OBJECT_TREE); rc < 0) return git2::fail(rc);
  git2::Tree tree(reinterpret_cast<git_tree*>(tree_obj));
  git_tree_entry* entry = nullptr;
  if (int rc = git_tree_entry_bypath(&entry, tree.get(), path.c_str()); rc < 0) {
    if (rc == GIT_ENOTFOUND) {
      git_error_clear();
      return std::unexpected(Error::file_not_in_commit(path));
    }
    return git2::fail(rc);
  }
  git2::TreeEntry owned_entry(entry);
  const git_oid blob_id = *git_tree_entry_id(entry);
  git_blob* blob_raw = nullptr;
  if (int rc = git_blob_lookup(&blob_raw, repo, &blob_id); rc < 0) return git2::fail(rc);
  git2::Blob blob(blob_raw);
  if (git_blob_is_binary(blob_raw))
    return std::unexpected(Error::message("cannot blame binary file " + text::excerpt(path)));

  const std::string content =
      text::lossy_utf8(std::string_view(static_cast<const char*>(git_blob_rawcontent(blob_raw)),
                                        static_cast<std::size_t>(git_blob_rawsize(blob_raw))));

  // Each distinct commit is looked up once, for its summary only: author and time come from
  // the hunk itself.
  std::unordered_map<std::string, std::string> summaries;
  std::vector<types::BlameLine> out;
  std::size_t start = 0;
  std::uint32_t number = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    std::string_view line = std::string_view(content).substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? content.size() : end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    ++number;

    const git_blame_hunk* hunk = git_blame_get_hunk_byline(blame_raw, number);
    if (hunk == nullptr) continue;
    types::BlameLine bl;
    bl.line = number;
    bl.content = std::string(line);
    bl.id = git2::oid_hex(hunk->final_commit_id);
    bl.short_id = bl.id.substr(0, 8);
    if (const git_signature* sig = hunk->final_signature) {
      bl.author_name = sig->name != nullptr ? text::utf8_or_empty(sig->name) : "";
      bl.time = static_cast<std::int64_t>(sig->when.time);
    }
    auto cached = summaries.find(bl.id);
    if (cached == summaries.end()) {
      std::string summary;
      git_commit* c = nullptr;
      if (git_commit_lookup(&c, repo, &hunk->final_commit_id) == 0) {
        git2::Commit commit(c);
        const char* s = git_commit_summary(c);
        summary = s != nullptr ? text::utf8_or_empty(s) : "";
      } else {
        git_error_clear();
      }
      cached = summaries.emplace(bl.id, std::move(summary)).first;
    }
    bl.summary = cached->second;
    out.push_back(std::move(bl));
  }
  return out;
}

Result<std::vector<types::CommitInfo>> file_history(git_repository* repo, std::string_view path_in,
                                                    std::size_t limit) {
  const std::string path(path_in);
  std::vector<types::CommitInfo> out;
  auto walk = commits::head_walk(repo);
  if (!walk) return std::unexpected(walk.error());
  git_revwalk* walk_raw = walk->get();

  git_oid oid;
  while (out.size() < limit) {
    int rc = git_revwalk_next(&oid, walk_raw);
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) return git2::fail(rc);
    git_commit* c = nullptr;
    if (int r = git_commit_lookup(&c, repo, &oid); r < 0) return git2::fail(r);
    git2::Commit commit(c);
    git_tree* tree_raw = nullptr;
    if (int r = git_commit_tree(&tree_raw, c); r < 0) return git2::fail(r);
    git2::Tree tree(tree_raw);
    const std::optional<git_oid> here = entry_id(tree_raw, path);
    auto before = first_parent_entry(c, path);
    if (!before) return std::unexpected(before.error());
    const bool changed =
        here.has_value() != before->has_value() || (here && !git_oid_equal(&*here, &**before));
    if (!changed) continue;
    auto info = commits::commit_info(c);
    if (!info) return std::unexpected(info.error());
    out.push_back(std::move(*info));
  }
  return out;
}

}  // namespace tessork::core::history
