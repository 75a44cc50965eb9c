#include "core/range_diff.hpp"

#include "core/git2.hpp"
#include "core/git_runner.hpp"
#include "core/page_paths.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "util/decimal.hpp"
#include "util/lines.hpp"

namespace tessork::core::range_diff {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

/// A position as git prints it ("3:"): trailing colons dropped, an optional "+", digits only.
std::optional<std::uint64_t> number(std::string_view word) {
  while (word.ends_with(':')) word.remove_suffix(1);
  return util::decimal_count(word);
}

std::optional<std::string> id_word(const std::vector<std::string_view>& words, std::size_t i) {
  if (i >= words.size() || words[i].find('-') != std::string_view::npos) return std::nullopt;
  return std::string(words[i]);
}

std::optional<std::string> short_of(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  return id->substr(0, 8);
}

const char* status_of(std::string_view marker) {
  if (marker == "=") return "equal";
  if (marker == "!") return "modified";
  if (marker == "<") return "deleted";
  return "added";
}

bool is_marker(std::string_view w) {
  return w == "=" || w == "!" || w == "<" || w == ">";
}

/// One side's position as git prints it: digits and a colon, or "-:" for the missing side.
bool is_position(std::string_view w) {
  if (!w.ends_with(':')) return false;
  w.remove_suffix(1);
  if (w == "-") return true;
  return !w.empty() && w.find_first_not_of("0123456789") == std::string_view::npos;
}

/// One side's commit as git prints it: an abbreviated id, or a row of hyphens when missing.
bool is_commit(std::string_view w) {
  if (w.empty()) return false;
  if (w.find_first_not_of('-') == std::string_view::npos) return true;
  return w.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

/// git's pair line: "N:  id ! M:  id subject", with "-:  -------" on a missing side. The inner
/// diff's lines are indented and start with a diff marker, so none of them reads as one.
std::optional<types::RangeDiffEntry> header(std::string_view line) {
  auto words = words_of(line);
  if (words.size() < 5 || !is_position(words[0]) || !is_commit(words[1]) || !is_marker(words[2]) ||
      !is_position(words[3]) || !is_commit(words[4]))
    return std::nullopt;
  constexpr std::size_t m = 2;
  types::RangeDiffEntry e;
  e.status = status_of(words[m]);
  e.old_num = number(words[0]);
  e.old_id = id_word(words, 1);
  e.new_num = number(words[m + 1]);
  e.new_id = id_word(words, m + 2);
  for (std::size_t i = m + 3; i < words.size(); ++i) {
    if (!e.summary.empty()) e.summary += ' ';
    e.summary += words[i];
  }
  e.old_short_id = short_of(e.old_id);
  e.new_short_id = short_of(e.new_id);
  return e;
}

/// git prints abbreviated ids; the page copies and jumps to commits by their full id. An
/// abbreviation that names no single commit is kept as git printed it.
void expand_ids(git_repository* repo, types::RangeDiffEntry& e) {
  for (auto* id : {&e.old_id, &e.new_id}) {
    if (!*id || (*id)->size() >= GIT_OID_HEXSZ) continue;
    git_oid prefix;
    if (git_oid_fromstrn(&prefix, (*id)->data(), (*id)->size()) < 0) {
      git_error_clear();
      continue;
    }
    git_commit* commit = nullptr;
    if (git_commit_lookup_prefix(&commit, repo, &prefix, (*id)->size()) < 0) {
      git_error_clear();
      continue;
    }
    *id = git2::oid_hex(*git_commit_id(commit));
    git_commit_free(commit);
  }
  e.old_short_id = short_of(e.old_id);
  e.new_short_id = short_of(e.new_id);
}

}  // namespace

std::vector<types::RangeDiffEntry> parse(std::string_view output) {
  std::vector<types::RangeDiffEntry> entries;
  std::optional<types::RangeDiffEntry> current;
  for (std::string_view line : util::lines(output, util::LineEnd::CrLf)) {
    if (auto h = header(line)) {
      if (current) entries.push_back(std::move(*current));
      current = std::move(*h);
    } else if (current) {
      current->diff_lines.emplace_back(line);
    }
  }
  if (current) entries.push_back(std::move(*current));
  return entries;
}

Result<types::RangeDiffResult> range_diff(git_repository* repo, std::string_view range1,
                                          std::string_view range2) {
  auto dir = page_paths::workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  for (std::string_view r : {range1, range2})
    if (r.starts_with('-')) return std::unexpected(Error::message(text::cat("invalid range: ", r)));
  process::Command cmd = git_runner::git_command();
  cmd.arg("range-diff").arg("--no-color").arg(std::string(range1)).arg(std::string(range2));
  cmd.cwd = *dir;
  process::Outcome outcome = process::run(cmd, std::nullopt);
  if (!outcome.finished)
    return std::unexpected(Error::message(
        text::cat("failed to run git range-diff: ", os_error_text(outcome.failure->errnum))));
  if (!outcome.finished->success())
    return std::unexpected(
        Error::message("git range-diff failed: " + text::lossy_utf8(outcome.finished->err)));
  auto entries = parse(text::lossy_utf8(outcome.finished->out));
  for (auto& e : entries) expand_ids(repo, e);
  return types::RangeDiffResult{
      .range1 = std::string(range1), .range2 = std::string(range2), .entries = std::move(entries)};
}

}  // namespace tessork::core::range_diff
