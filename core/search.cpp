#include "core/search.hpp"

#include "core/git2.hpp"
#include "core/git_runner.hpp"
#include "core/page_paths.hpp"
#include "core/text.hpp"

namespace tessork::core::search {

namespace {

/// Lines of git's output, each trimmed, empty ones left out.
std::vector<std::string> output_lines(std::string_view out) {
  std::vector<std::string> lines;
  while (!out.empty()) {
    const auto nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    out = nl == std::string_view::npos ? std::string_view() : out.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim(line);
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

}  // namespace

std::vector<std::string> code_search_args(const std::optional<std::string>& mode,
                                          std::string_view query, std::uint32_t limit) {
  std::string selector = "-S";
  if (mode == "regex" || mode == "-G")
    selector = "-G";
  else if (mode == "path")
    selector = "--";
  // "-S" and "-G" take the next argument as their value and "--" ends the options, so a
  // query that starts with "-" stays a query.
  return {"log", "--all", "--format=%H", "-n", text::cat(limit), selector, std::string(query)};
}

types::CodeSearchResult search_code(git_repository* repo, const graph::GraphIndex& graph,
                                    std::string_view dir, const std::optional<std::string>& mode,
                                    std::string_view query, std::uint32_t limit) {
  types::CodeSearchResult found;
  const std::string_view q = text::trim(query);
  if (q.empty()) return found;
  // A run that stops part way (a bad pattern, an object it cannot read) has printed the
  // commits it found before: they are kept, with git's own words on why it stopped.
  auto finished = git_runner::git_finished(dir, code_search_args(mode, q, limit));
  if (!finished) {
    found.error = finished.error().display();
    return found;
  }
  if (auto failed = git_runner::collect_output(*finished); !failed)
    found.error = failed.error().display();
  auto& rows = found.rows;
  for (const auto& line : output_lines(text::lossy_utf8(finished->out))) {
    auto id = git2::parse_oid(line);
    if (!id) continue;
    auto index = graph.row_of(*id);
    if (!index) continue;
    auto row = graph.row_at(repo, *index);
    if (!row || !*row) continue;
    rows.push_back(std::move(**row));
  }
  return found;
}

std::vector<std::string> code_search_files_args(std::string_view commit, std::string_view query) {
  // The commit comes from the page: after --end-of-options a text such as "--output=FILE"
  // is refused as a revision instead of being obeyed as an option.
  return {"diff-tree",        "--no-commit-id",   "-r", text::cat("-S", query), "--name-only",
          "--end-of-options", std::string(commit)};
}

std::vector<std::string> code_search_files(git_repository* repo, std::string_view commit,
                                           std::string_view query) {
  const std::string_view q = text::trim(query);
  if (q.empty()) return {};
  auto out =
      git_runner::git_with_env(page_paths::run_dir_of(repo), code_search_files_args(commit, q));
  if (!out) return {};
  return output_lines(*out);
}

}  // namespace tessork::core::search
