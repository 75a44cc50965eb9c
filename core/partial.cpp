#include "core/partial.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "core/git_runner.hpp"
#include "core/index_lock.hpp"
#include "core/page_paths.hpp"
#include "core/text.hpp"
#include "util/decimal.hpp"
#include "util/escape.hpp"

namespace tessork::core::partial {

using types::DiffLineKind;

namespace {

std::optional<std::uint32_t> parse_start(std::string_view part) {
  const auto n = util::decimal_count(part.substr(0, part.find(',')));
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

/// One line of the rebuilt body before line ends are settled.
struct BodyLine {
  char prefix;
  std::string_view bytes;
};

bool has_line_end(std::string_view bytes) {
  return !bytes.empty() && bytes.back() == '\n';
}

constexpr std::string_view kNoNewline = "\\ No newline at end of file\n";

void write_line(std::string& out, char prefix, std::string_view bytes, bool last_of_side) {
  out += prefix;
  out += bytes;
  if (has_line_end(bytes)) return;
  if (last_of_side) {
    out += '\n';
    out += kNoNewline;
  } else {
    // The file's last line is no longer last on this side: it gains the line end it now needs.
    out += '\n';
  }
}

/// Writes the body. A line without a final newline stays so only on a side where it is still
/// the last line; a context line that is last on one side only is split into a deletion and an
/// addition so that each side gets its own ending.
void write_body(std::string& out, const std::vector<BodyLine>& body) {
  auto on_old = [](char p) { return p == ' ' || p == '-'; };
  auto on_new = [](char p) { return p == ' ' || p == '+'; };
  for (std::size_t i = 0; i < body.size(); ++i) {
    const BodyLine& line = body[i];
    bool later_old = false, later_new = false;
    if (!has_line_end(line.bytes)) {
      for (std::size_t j = i + 1; j < body.size(); ++j) {
        later_old = later_old || on_old(body[j].prefix);
        later_new = later_new || on_new(body[j].prefix);
      }
    }
    if (line.prefix == ' ' && later_old != later_new) {
      write_line(out, '-', line.bytes, !later_old);
      write_line(out, '+', line.bytes, !later_new);
    } else if (line.prefix == '-') {
      write_line(out, '-', line.bytes, !later_old);
    } else if (line.prefix == '+') {
      write_line(out, '+', line.bytes, !later_new);
    } else {
      write_line(out, ' ', line.bytes, !later_old);
    }
  }
}

/// git's hunk-header rule: a side with lines starts at its first one (counted from 1), an
/// empty side at the line before where its lines would be (0 at the top of the file). `at` is
/// the hunk's place as a count of the lines above it.
std::uint32_t header_start(std::uint32_t at, std::uint32_t count) {
  return count == 0 ? at : at + 1;
}

}  // namespace

std::optional<HunkStarts> parse_hunk_header(std::string_view header) {
  if (header.size() < 4 || !header.starts_with("@@ -")) return std::nullopt;
  std::string_view rest = header.substr(4);
  const std::size_t plus = rest.find(" +");
  if (plus == std::string_view::npos) return std::nullopt;
  std::string_view old_part = rest.substr(0, plus);
  rest = rest.substr(plus + 2);
  const std::size_t close = rest.find(" @@");
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view new_part = rest.substr(0, close);
  auto old_start = parse_start(old_part);
  auto new_start = parse_start(new_part);
  if (!old_start || !new_start) return std::nullopt;
  return HunkStarts{*old_start, *new_start};
}

std::string quote_patch_path(std::string_view prefix, std::string_view path) {
  // git's C quoting: letter escapes where C has them, three octal digits for the other bytes.
  static constexpr util::LetterEscape letters[] = {{'"', '"'},  {'\\', '\\'}, {'\a', 'a'},
                                                   {'\b', 'b'}, {'\t', 't'},  {'\n', 'n'},
                                                   {'\v', 'v'}, {'\f', 'f'},  {'\r', 'r'}};
  const auto needs = [](unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x7f; };
  const std::string name = std::string(prefix) + std::string(path);
  std::string out;
  if (std::none_of(name.begin(), name.end(),
                   [&](char c) { return needs(static_cast<unsigned char>(c)); })) {
    out = name;
  } else {
    out += '"';
    util::append_escaped(out, name, letters, needs, [](std::string& o, unsigned char c) {
      o += '\\';
      o += static_cast<char>('0' + ((c >> 6) & 7));
      o += static_cast<char>('0' + ((c >> 3) & 7));
      o += static_cast<char>('0' + (c & 7));
    });
    out += '"';
  }
  if (out.find(' ') != std::string::npos) out += '\t';
  return out;
}

Result<std::string> build_patch(const diff::RawHunk& hunk, std::string_view path,
                                const std::optional<std::vector<std::uint32_t>>& selection,
                                PartialMode mode, types::FileStatus status) {
  auto starts = parse_hunk_header(hunk.header);
  if (!starts) return std::unexpected(Error::message("unparsable hunk header: " + hunk.header));

  std::unordered_set<std::uint32_t> chosen;
  if (selection) chosen.insert(selection->begin(), selection->end());
  const bool forwards = mode == PartialMode::Stage;

  std::vector<BodyLine> body;
  std::uint32_t old_count = 0, new_count = 0, changes = 0;
  for (std::size_t i = 0; i < hunk.lines.size(); ++i) {
    const diff::RawLine& line = hunk.lines[i];
    const bool selected = !selection || chosen.contains(static_cast<std::uint32_t>(i));
    switch (line.kind) {
      case DiffLineKind::Context:
        body.push_back({' ', line.bytes});
        ++old_count, ++new_count;
        break;
      case DiffLineKind::Addition:
        if (selected) {
          body.push_back({'+', line.bytes});
          ++new_count, ++changes;
        } else if (!forwards) {
          // Applied backwards the target holds the new side, where this line exists.
          body.push_back({' ', line.bytes});
          ++old_count, ++new_count;
        }
        break;
      case DiffLineKind::Deletion:
        if (selected) {
          body.push_back({'-', line.bytes});
          ++old_count, ++changes;
        } else if (forwards) {
          // Applied forwards the target holds the old side, where this line exists.
          body.push_back({' ', line.bytes});
          ++old_count, ++new_count;
        }
        break;
    }
  }
  if (changes == 0) return std::unexpected(Error::message("no changed lines selected"));

  std::string patch;
  // A side that has no file at all is /dev/null: otherwise git keeps an empty file where the
  // whole of a deleted file is staged, or the whole of a new file unstaged or discarded.
  const bool no_old = status == types::FileStatus::Added && old_count == 0;
  const bool no_new = status == types::FileStatus::Deleted && new_count == 0;
  patch += "--- " + (no_old ? std::string("/dev/null") : quote_patch_path("a/", path)) + "\n";
  patch += "+++ " + (no_new ? std::string("/dev/null") : quote_patch_path("b/", path)) + "\n";
  // The one-hunk patch goes onto the side it was read against (the old side forwards, the
  // new side backwards), where no other hunk of the diff is applied: both its sides start at
  // the hunk's place on that side. git finds a hunk by its lines, but one with neither context
  // nor removed lines (a line put in with no context) by its start alone, and a start shifted
  // by the hunks above would put it in the wrong place.
  const std::uint32_t base_start = forwards ? starts->old_start : starts->new_start;
  const std::uint32_t base_count = forwards ? old_count : new_count;
  const std::uint32_t at = base_count == 0 || base_start == 0 ? base_start : base_start - 1;
  patch += text::cat("@@ -", header_start(at, old_count), ",", old_count, " +",
                     header_start(at, new_count), ",", new_count, " @@\n");
  write_body(patch, body);
  return patch;
}

namespace {

Result<void> apply_partial_locked(git_repository* repo, std::string_view path,
                                  std::uint32_t hunk_index,
                                  const std::optional<std::vector<std::uint32_t>>& selection,
                                  PartialMode mode, std::uint32_t context_lines,
                                  const std::vector<git_runner::EnvPair>& env) {
  auto diff = diff::workdir_raw_diff(repo, path, mode == PartialMode::Unstage, context_lines);
  if (!diff) return std::unexpected(diff.error());
  if (hunk_index >= diff->hunks.size())
    return std::unexpected(Error::message(
        text::cat("hunk ", hunk_index, " no longer exists for ", text::excerpt(path))));
  // The patch names the file as the repository knows it, which also keeps it inside the tree.
  auto patch = build_patch(diff->hunks[hunk_index], diff->path, selection, mode, diff->status);
  if (!patch) return std::unexpected(patch.error());

  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return std::unexpected(Error::no_workdir());

  std::vector<std::string> args = {"apply"};
  if (mode != PartialMode::Discard) args.emplace_back("--cached");
  if (mode != PartialMode::Stage) args.emplace_back("--reverse");
  // Without context git cannot tell a hunk at the end of the file from one anywhere else and
  // would ask every hunk to match at the end; this tells it the patch has no context.
  if (context_lines == 0) args.emplace_back("--unidiff-zero");
  args.emplace_back("--whitespace=nowarn");
  args.emplace_back("-");
  auto ran = git_runner::git_with_stdin(page_paths::display_path(workdir), args, *patch, env);
  if (!ran) return std::unexpected(ran.error());
  return {};
}

}  // namespace

Result<void> apply_partial(git_repository* repo, std::string_view path, std::uint32_t hunk_index,
                           const std::optional<std::vector<std::uint32_t>>& selection,
                           PartialMode mode, std::uint32_t context_lines) {
  // The hunk is read and applied with the index lock held: git applies it to the index the
  // page's diff was made from.
  return index_lock::with_git(repo, [&](const std::vector<git_runner::EnvPair>& env) {
    return apply_partial_locked(repo, path, hunk_index, selection, mode, context_lines, env);
  });
}

Result<void> stage_hunk(git_repository* repo, std::string_view path, std::uint32_t hunk,
                        const std::optional<std::vector<std::uint32_t>>& lines,
                        std::uint32_t context_lines) {
  return apply_partial(repo, path, hunk, lines, PartialMode::Stage, context_lines);
}

Result<void> unstage_hunk(git_repository* repo, std::string_view path, std::uint32_t hunk,
                          const std::optional<std::vector<std::uint32_t>>& lines,
                          std::uint32_t context_lines) {
  return apply_partial(repo, path, hunk, lines, PartialMode::Unstage, context_lines);
}

Result<void> discard_hunk(git_repository* repo, std::string_view path, std::uint32_t hunk,
                          const std::optional<std::vector<std::uint32_t>>& lines,
                          std::uint32_t context_lines) {
  return apply_partial(repo, path, hunk, lines, PartialMode::Discard, context_lines);
}

}  // namespace tessork::core::partial
