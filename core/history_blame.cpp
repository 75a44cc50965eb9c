// Blame of one file: git finds the commits (`git blame`), libgit2 reads their details through
// a kept repository handle.
#include <git2.h>

#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/history.hpp"
#include "core/history_reading.hpp"
#include "core/history_repos.hpp"
#include "core/text.hpp"

namespace tessork::core::history {

using namespace detail;

namespace {

/// What a blame settles before git runs: the file's checked path, the repository on loan, the
/// commit HEAD names (by id, so that a HEAD moved meanwhile does not mix two versions) and the
/// file's blob there.
struct BlameTarget {
  std::string path;
  KeptRepos::Loan repo;
  std::string head_hex;
  git_oid blob_id;
};

Result<BlameTarget> blame_target(const RepoLocation& at, std::string_view path_in) {
  auto checked = tree_path(path_in);
  if (!checked) return std::unexpected(checked.error());
  std::string path = std::move(*checked);
  auto opened = KeptRepos::instance().take(at);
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
  return BlameTarget{std::move(path), std::move(*opened),
                     git2::oid_hex(*git_commit_id(head_commit.get())), *git_tree_entry_id(entry)};
}

/// The blamed file's text; binary files are refused.
Result<std::string> target_text(const BlameTarget& target) {
  git_blob* blob_raw = nullptr;
  if (int rc = git_blob_lookup(&blob_raw, target.repo.get(), &target.blob_id); rc < 0)
    return git2::fail(rc);
  git2::Blob blob(blob_raw);
  if (git_blob_is_binary(blob_raw))
    return std::unexpected(
        Error::message("cannot blame binary file " + text::excerpt(target.path)));
  return text::lossy_utf8(std::string_view(static_cast<const char*>(git_blob_rawcontent(blob_raw)),
                                           static_cast<std::size_t>(git_blob_rawsize(blob_raw))));
}

/// The file's lines as blame numbers them, without their line ends.
std::vector<std::string_view> lines_of(const std::string& content) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = content.find('\n', start);
    std::string_view line = std::string_view(content).substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? content.size() : end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

/// A commit's author, time and summary as the repository's lookup gives them; empty when
/// it cannot be read.
BlameCommit about_commit(git_repository* repo, const git_oid& id) {
  BlameCommit a;
  a.id = git2::oid_hex(id);
  a.short_id = a.id.substr(0, 8);
  git_commit* c = nullptr;
  if (git_commit_lookup(&c, repo, &id) == 0) {
    git2::Commit commit(c);
    const char* s = git_commit_summary(c);
    const char* encoding = git_commit_message_encoding(c);
    a.summary = text::commit_text(s, encoding);
    if (const git_signature* sig = git_commit_author(c)) {
      a.author_name = text::commit_text(sig->name, encoding);
      a.time = static_cast<std::int64_t>(sig->when.time);
    }
  } else {
    git_error_clear();
  }
  return a;
}

/// The numbers after the id of a blame entry's first line: "<original> <final>[ <count>]".
bool entry_numbers(std::string_view numbers, std::uint32_t& final_line, std::uint32_t& count) {
  std::uint32_t values[3] = {0, 0, 1};
  std::size_t k = 0;
  for (std::size_t at = 0; at <= numbers.size() && k < 3; ++k) {
    const std::size_t space = std::min(numbers.find(' ', at), numbers.size());
    if (space == at) return false;
    std::uint64_t v = 0;
    for (char c : numbers.substr(at, space - at)) {
      if (c < '0' || c > '9' || v > UINT32_MAX / 10) return false;
      v = v * 10 + std::uint64_t(c - '0');
    }
    values[k] = std::uint32_t(v);
    at = space + 1;
    if (space == numbers.size()) {
      ++k;
      break;
    }
  }
  if (k < 2) return false;
  final_line = values[1];
  count = values[2];
  return true;
}

}  // namespace

Result<std::vector<types::BlameLine>> blame_file(const RepoLocation& at, std::string_view path_in) {
  auto blamed = blame_target(at, path_in);
  if (!blamed) return std::unexpected(blamed.error());
  auto content = target_text(*blamed);
  if (!content) return std::unexpected(content.error());
  const std::string& path = blamed->path;
  git_repository* repo = blamed->repo.get();

  // git finds which commit last changed each line of the commit HEAD names.
  auto porcelain = run_git(at, reader_args({"blame", "--porcelain", blamed->head_hex, "--", path}));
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

  // Each distinct commit is read once, for its author, time and summary.
  std::unordered_map<std::string, BlameCommit> about;
  std::vector<types::BlameLine> out;
  std::uint32_t number = 0;
  for (const std::string_view line : lines_of(*content)) {
    ++number;
    const auto found = commit_of_line.find(number);
    if (found == commit_of_line.end()) continue;
    types::BlameLine bl;
    bl.line = number;
    bl.content = std::string(line);
    bl.id = git2::oid_hex(found->second);
    auto cached = about.find(bl.id);
    if (cached == about.end())
      cached = about.emplace(bl.id, about_commit(repo, found->second)).first;
    bl.short_id = cached->second.short_id;
    bl.author_name = cached->second.author_name;
    bl.time = cached->second.time;
    bl.summary = cached->second.summary;
    out.push_back(std::move(bl));
  }
  return out;
}

Result<std::optional<std::uint32_t>> blame_file_streaming(const RepoLocation& at,
                                                          std::string_view path_in,
                                                          const BlameSink& sink) {
  auto blamed = blame_target(at, path_in);
  if (!blamed) return std::unexpected(blamed.error());
  const std::string& path = blamed->path;
  git_repository* repo = blamed->repo.get();
  // git starts first: its first lines take hundreds of milliseconds on a long history, and the
  // file's text is read and sent meanwhile, at git's first word or first quiet tick.
  std::string content;
  std::vector<std::string_view> lines;
  std::uint32_t total = 0;
  bool read_text = false;
  std::optional<Error> bad;
  auto send_text = [&]() -> bool {
    read_text = true;
    auto text = target_text(*blamed);
    if (!text) {
      bad = text.error();
      return false;
    }
    content = std::move(*text);
    lines = lines_of(content);
    total = std::uint32_t(lines.size());
    if (sink.text) sink.text(std::vector<std::string>(lines.begin(), lines.end()));
    return true;
  };

  // "<id> <original line> <final line> <count>" opens each entry; the commit's headers
  // follow the first time it is named, and "filename <name>" closes the entry.
  std::unordered_map<std::string, std::uint32_t> index_of;
  std::vector<BlameCommit> fresh;
  std::vector<BlameStretch> stretches;
  std::string pending;  // a line git has not ended yet
  std::uint32_t blamed_lines = 0;
  bool expect_entry = true;
  auto last_flush = std::chrono::steady_clock::now();
  bool flushed = false;
  auto flush = [&](bool now) {
    // Asked with nothing new too, while git is quiet: the sink may no longer want the blame.
    if (fresh.empty() && stretches.empty() && !now) return true;
    const auto at_now = std::chrono::steady_clock::now();
    // The first lines go at once; after them, a few batches a second.
    if (!now && flushed && at_now - last_flush < std::chrono::milliseconds(sink.flush_ms) &&
        blamed_lines != total)
      return true;
    flushed = flushed || !stretches.empty();
    last_flush = at_now;
    const bool wanted = !sink.found || sink.found(fresh, stretches);
    fresh.clear();
    stretches.clear();
    return wanted;
  };
  auto take_line = [&](std::string_view line) {
    if (line.starts_with("filename ")) {
      expect_entry = true;
      return;
    }
    if (!expect_entry) return;
    expect_entry = false;
    git_oid id;
    std::uint32_t first = 0, count = 0;
    if (line.size() < GIT_OID_HEXSZ + 4 || git_oid_fromstrn(&id, line.data(), GIT_OID_HEXSZ) < 0 ||
        line[GIT_OID_HEXSZ] != ' ' ||
        !entry_numbers(line.substr(GIT_OID_HEXSZ + 1), first, count) || first == 0 || count == 0 ||
        first > total || count > total - first + 1) {
      if (!bad) bad = Error::message("unexpected blame output: " + text::excerpt(line));
      return;
    }
    const std::string hex(line.substr(0, GIT_OID_HEXSZ));
    auto [it, added] = index_of.try_emplace(hex, std::uint32_t(index_of.size()));
    if (added) fresh.push_back(about_commit(repo, id));
    stretches.push_back({first, count, it->second});
    blamed_lines += count;
  };
  auto ran = run_git_reading(
      at, reader_args({"blame", "--incremental", blamed->head_hex, "--", path}),
      [&](std::string_view bytes) {
        if (!read_text && !send_text()) return false;
        std::size_t start = 0;
        for (std::size_t nl; (nl = bytes.find('\n', start)) != std::string_view::npos;
             start = nl + 1) {
          if (pending.empty()) {
            take_line(bytes.substr(start, nl - start));
          } else {
            pending.append(bytes.substr(start, nl - start));
            take_line(pending);
            pending.clear();
          }
        }
        pending.append(bytes.substr(start));
        if (bad) return false;
        return flush(bytes.empty());
      });
  if (bad) return std::unexpected(*bad);
  if (!ran) return std::unexpected(ran.error());
  if (!*ran) return std::optional<std::uint32_t>();
  if (!flush(true)) return std::optional<std::uint32_t>();
  return std::optional<std::uint32_t>(blamed_lines);
}

}  // namespace tessork::core::history
