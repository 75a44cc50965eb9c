#include "core/history.hpp"

#include <optional>
#include <string>
#include <unordered_map>

#include "core/commits.hpp"
#include "core/git2.hpp"
#include "core/git_runner.hpp"
#include "core/text.hpp"
#include "core/workpath.hpp"

namespace tessork::core::history {

namespace {

Result<git2::Repository> open_at(const RepoLocation& at) {
  git_repository* raw = nullptr;
  if (int rc =
          git_repository_open_ext(&raw, at.git_dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
      rc < 0)
    return git2::fail(rc);
  return git2::Repository(raw);
}

/// The page's path as trees name it, refused when it could reach outside the working tree.
Result<std::string> tree_path(std::string_view path_in) {
  std::string path = workpath::with_slashes(path_in);
  if (path.find('\0') != std::string::npos)
    return std::unexpected(Error::message("invalid path " + text::excerpt(path)));
  if (auto ok = workpath::check_relative(path); !ok) return std::unexpected(ok.error());
  return path;
}

/// git as a reader of this repository's history only: the path is taken literally, replace
/// references are ignored as libgit2 ignores them, and settings that would change what a
/// plain listing shows (following renames, checking signatures) are off.
std::vector<std::string> reader_args(std::initializer_list<std::string> rest) {
  std::vector<std::string> args = {
      "--literal-pathspecs",    "--no-replace-objects", "-c", "log.follow=false", "-c",
      "log.showSignature=false"};
  args.insert(args.end(), rest);
  return args;
}

Result<std::string> run_git(const RepoLocation& at, const std::vector<std::string>& args) {
  auto done = git_runner::git_finished(at.run_dir, args);
  if (!done) return std::unexpected(done.error());
  if (!done->success()) {
    auto failed = git_runner::collect_output(*done);
    return std::unexpected(failed ? Error::message(*failed) : failed.error());
  }
  return std::move(done->out);
}

}  // namespace

Result<std::vector<types::BlameLine>> blame_file(const RepoLocation& at, std::string_view path_in) {
  auto checked = tree_path(path_in);
  if (!checked) return std::unexpected(checked.error());
  const std::string& path = *checked;
  auto opened = open_at(at);
  if (!opened) return std::unexpected(opened.error());
  git_repository* repo = opened->get();

  git_reference* head_raw = nullptr;
  if (int rc = git_repository_head(&head_raw, repo); rc < 0) return git2::fail(rc);
  git2::Reference head(head_raw);
  git_object* commit_obj = nullptr;
  if (int rc = git_reference_peel(&commit_obj, head_raw, GIT_OBJECT_COMMIT); rc < 0)
    return git2::fail(rc);
  git2::Commit head_commit(reinterpret_cast<git_commit*>(commit_obj));
  git_tree* tree_raw = nullptr;
  if (int rc = git_commit_tree(&tree_raw, head_commit.get()); rc < 0) return git2::fail(rc);
  git2::Tree tree(tree_raw);
  git_tree_entry* entry = nullptr;
  if (int rc = git_tree_entry_bypath(&entry, tree.get(), path.c_str()); rc < 0) {
    if (rc == GIT_ENOTFOUND) {
      git_error_clear();
      return std::unexpected(Error::file_not_in_commit(path));
    }
    return git2::fail(rc);
  }
  git2::TreeEntry owned_entry(entry);
  if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB)
    return std::unexpected(Error::file_not_in_commit(path));
  const git_oid blob_id = *git_tree_entry_id(entry);
  git_blob* blob_raw = nullptr;
  if (int rc = git_blob_lookup(&blob_raw, repo, &blob_id); rc < 0) return git2::fail(rc);
  git2::Blob blob(blob_raw);
  if (git_blob_is_binary(blob_raw))
    return std::unexpected(Error::message("cannot blame binary file " + text::excerpt(path)));

  // git finds which commit last changed each line of the commit HEAD names (by id, so that a
  // HEAD moved meanwhile does not mix two versions).
  const std::string head_hex = git2::oid_hex(*git_commit_id(head_commit.get()));
  auto porcelain = run_git(at, reader_args({"blame", "--porcelain", head_hex, "--", path}));
  if (!porcelain) return std::unexpected(porcelain.error());
  // "<id> <original line> <final line>[ <group size>]" opens each line's entry; the line's
  // text follows after a tab.
  std::unordered_map<std::uint32_t, git_oid> commit_of_line;
  {
    std::string_view rest = *porcelain;
    bool expect_header = true;
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      const std::string_view line = rest.substr(0, nl);
      rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
      if (!line.empty() && line.front() == '\t') {
        expect_header = true;
        continue;
      }
      if (!expect_header) continue;
      expect_header = false;
      git_oid id;
      if (line.size() < GIT_OID_HEXSZ + 4 || git_oid_fromstrn(&id, line.data(), GIT_OID_HEXSZ) < 0)
        return std::unexpected(Error::message("unexpected blame output: " + text::excerpt(line)));
      const std::string_view numbers = line.substr(GIT_OID_HEXSZ + 1);
      const std::size_t space = numbers.find(' ');
      if (space == std::string_view::npos)
        return std::unexpected(Error::message("unexpected blame output: " + text::excerpt(line)));
      std::uint32_t final_line = 0;
      for (char c : numbers.substr(space + 1)) {
        if (c == ' ') break;
        if (c < '0' || c > '9') break;
        final_line = final_line * 10 + std::uint32_t(c - '0');
      }
      commit_of_line[final_line] = id;
    }
  }

  const std::string content =
      text::lossy_utf8(std::string_view(static_cast<const char*>(git_blob_rawcontent(blob_raw)),
                                        static_cast<std::size_t>(git_blob_rawsize(blob_raw))));

  // Each distinct commit is read once, for its author, time and summary.
  struct About {
    std::string author, summary;
    std::int64_t time = 0;
  };
  std::unordered_map<std::string, About> about;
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

    const auto found = commit_of_line.find(number);
    if (found == commit_of_line.end()) continue;
    types::BlameLine bl;
    bl.line = number;
    bl.content = std::string(line);
    bl.id = git2::oid_hex(found->second);
    bl.short_id = bl.id.substr(0, 8);
    auto cached = about.find(bl.id);
    if (cached == about.end()) {
      About a;
      git_commit* c = nullptr;
      if (git_commit_lookup(&c, repo, &found->second) == 0) {
        git2::Commit commit(c);
        const char* s = git_commit_summary(c);
        a.summary = s != nullptr ? text::utf8_or_empty(s) : "";
        if (const git_signature* sig = git_commit_author(c)) {
          a.author = sig->name != nullptr ? text::utf8_or_empty(sig->name) : "";
          a.time = static_cast<std::int64_t>(sig->when.time);
        }
      } else {
        git_error_clear();
      }
      cached = about.emplace(bl.id, std::move(a)).first;
    }
    bl.author_name = cached->second.author;
    bl.time = cached->second.time;
    bl.summary = cached->second.summary;
    out.push_back(std::move(bl));
  }
  return out;
}

Result<std::vector<types::CommitInfo>> file_history(const RepoLocation& at,
                                                    std::string_view path_in, std::size_t limit) {
  auto checked = tree_path(path_in);
  if (!checked) return std::unexpected(checked.error());
  const std::string& path = *checked;
  auto opened = open_at(at);
  if (!opened) return std::unexpected(opened.error());
  git_repository* repo = opened->get();
  // An unborn HEAD has no history to show, as a walk from it fails.
  git_oid head;
  if (int rc = git_reference_name_to_id(&head, repo, "HEAD"); rc < 0) return git2::fail(rc);
  std::vector<types::CommitInfo> out;
  if (limit == 0) return out;
  const std::string head_hex = git2::oid_hex(head);

  // git lists every commit whose version of the path differs from one of its parents, newest
  // first, as it walks (an order that waits for the whole walk first, such as --date-order,
  // would keep git from stopping at the limit), each with the names under the path that
  // differ from its first parent: a merge without any is the same as its first parent there
  // and is left out. When that drops some, git is asked for more.
  // Most of what git lists is kept: twice the limit usually spares a second run.
  std::size_t ask = limit > (std::size_t(1) << 30) ? limit : limit * 2;
  for (;;) {
    auto listed =
        run_git(at, reader_args({"log", "--full-history", "--no-decorate", "--format=%x00%H %P",
                                 "--name-only", "--diff-merges=first-parent", "-n",
                                 std::to_string(ask), head_hex, "--", path}));
    if (!listed) return std::unexpected(listed.error());
    out.clear();
    std::size_t records = 0;
    std::string_view rest = *listed;
    while (!rest.empty()) {
      const std::size_t nul = rest.find('\0');
      if (nul == std::string_view::npos) break;
      rest.remove_prefix(nul + 1);
      const std::size_t next = rest.find('\0');
      std::string_view record = rest.substr(0, next);
      ++records;
      if (out.size() >= limit) continue;
      const std::size_t nl = record.find('\n');
      const std::string_view header = record.substr(0, nl);
      const std::string_view names =
          nl == std::string_view::npos ? std::string_view() : record.substr(nl + 1);
      git_oid id;
      if (header.size() < GIT_OID_HEXSZ || git_oid_fromstrn(&id, header.data(), GIT_OID_HEXSZ) < 0)
        return std::unexpected(Error::message("unexpected log output: " + text::excerpt(header)));
      if (names.find_first_not_of('\n') == std::string_view::npos) continue;
      git_commit* c = nullptr;
      if (int r = git_commit_lookup(&c, repo, &id); r < 0) return git2::fail(r);
      git2::Commit commit(c);
      auto info = commits::commit_info(c);
      if (!info) return std::unexpected(info.error());
      out.push_back(std::move(*info));
    }
    // Fewer commits than asked for: git listed all there are.
    if (out.size() >= limit || records < ask) return out;
    ask *= 2;
  }
}

}  // namespace tessork::core::history
