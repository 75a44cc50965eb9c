// Reading a built graph: rows, pages with the edges entering them, and the graph search.
#include <unordered_set>

#include "git2.hpp"
#include "graph_internal.hpp"
#include "text.hpp"

namespace tessork::core::graph {

namespace detail {

Result<types::GraphRow> build_row(git_repository* repo, const Entry& entry, std::uint32_t index) {
  git_commit* raw = nullptr;
  if (int rc = git_commit_lookup(&raw, repo, &entry.id); rc < 0)
    return std::unexpected(last_git_error(rc));
  git2::Commit commit(raw);
  types::GraphRow row;
  row.index = index;
  row.id = git2::oid_hex(entry.id);
  const char* summary = git_commit_summary(raw);
  row.summary = summary != nullptr ? text::utf8_or_empty(summary) : std::string();
  const git_signature* author = git_commit_author(raw);
  row.author_name = author != nullptr && author->name != nullptr ? text::utf8_or_empty(author->name)
                                                                  : std::string();
  row.time = git_commit_time(raw);
  row.lane = entry.lane;
  row.parent_indices = entry.parent_indices;
  row.parent_lanes = entry.parent_lanes;
  row.is_signed = is_signed(repo, entry.id);
  return row;
}

}  // namespace detail

bool is_signed(git_repository* repo, const git_oid& id) {
  git2::Buf signature, signed_data;
  git_oid copy = id;
  const int rc = git_commit_extract_signature(&signature.buf, &signed_data.buf, repo, &copy, nullptr);
  if (rc < 0) git_error_clear();
  return rc == 0;
}

Result<types::GraphPage> GraphIndex::page(git_repository* repo, std::uint32_t offset,
                                          std::uint32_t limit) const {
  types::GraphPage page;
  const std::uint64_t rows = entries.size();
  const std::uint64_t end = std::min<std::uint64_t>(rows, std::uint64_t(offset) + limit);
  for (std::uint64_t i = offset; i < end; ++i) {
    auto row = detail::build_row(repo, entries[i], std::uint32_t(i));
    if (!row) return std::unexpected(row.error());
    page.rows.push_back(std::move(*row));
  }
  struct EdgeHash {
    std::size_t operator()(std::uint64_t v) const noexcept { return std::hash<std::uint64_t>{}(v); }
  };
  std::unordered_set<std::uint64_t, EdgeHash> seen;
  const std::uint64_t above = std::min<std::uint64_t>(offset, rows);
  for (std::uint64_t r = 0; r < above; ++r) {
    const Entry& e = entries[r];
    for (std::size_t k = 0; k < e.parent_indices.size(); ++k) {
      if (e.parent_indices[k] < offset) continue;
      const std::uint64_t key = (std::uint64_t(e.parent_lanes[k]) << 32) | e.parent_indices[k];
      if (seen.insert(key).second) page.incoming.push_back({e.parent_lanes[k], e.parent_indices[k]});
    }
  }
  return page;
}

Result<std::optional<types::GraphRow>> GraphIndex::row_at(git_repository* repo,
                                                          std::uint32_t index) const {
  if (index >= entries.size()) return std::optional<types::GraphRow>();
  auto row = detail::build_row(repo, entries[index], index);
  if (!row) return std::unexpected(row.error());
  return std::optional<types::GraphRow>(std::move(*row));
}

std::optional<std::uint32_t> GraphIndex::row_of(const git_oid& id) const {
  for (std::uint32_t r = 0; r < entries.size(); ++r)
    if (git_oid_equal(&entries[r].id, &id)) return r;
  return std::nullopt;
}

namespace {

Result<SearchText> make_search_text(git_repository* repo, const git_oid& id) {
  git_commit* raw = nullptr;
  if (int rc = git_commit_lookup(&raw, repo, &id); rc < 0) return std::unexpected(last_git_error(rc));
  git2::Commit commit(raw);
  auto part = [](const char* s) { return s != nullptr ? text::utf8_or_empty(s) : std::string(); };
  const git_signature* author = git_commit_author(raw);
  std::string joined = part(git_commit_summary(raw));
  joined += '\n';
  joined += author != nullptr ? part(author->name) : std::string();
  joined += '\n';
  joined += author != nullptr ? part(author->email) : std::string();
  return SearchText{text::to_lower(joined), git2::oid_hex(id)};
}

}  // namespace

Result<std::vector<types::GraphRow>> GraphIndex::search(git_repository* repo, CommitCache& cache,
                                                        std::string_view query,
                                                        std::uint32_t limit) {
  std::vector<types::GraphRow> found;
  const std::string q = text::to_lower(query);
  if (q.empty()) return found;
  if (!search_texts) {
    std::vector<SearchText> texts;
    texts.reserve(entries.size());
    for (const Entry& e : entries) {
      if (auto it = cache.texts.find(e.id); it != cache.texts.end()) {
        texts.push_back(it->second);
        continue;
      }
      auto made = make_search_text(repo, e.id);
      if (!made) return std::unexpected(made.error());
      cache.texts.emplace(e.id, *made);
      texts.push_back(std::move(*made));
    }
    search_texts = std::move(texts);
  }
  for (std::uint32_t r = 0; r < entries.size(); ++r) {
    if (found.size() >= limit) break;
    const SearchText& t = (*search_texts)[r];
    if (t.text.find(q) == std::string::npos && !t.id.starts_with(q)) continue;
    auto row = detail::build_row(repo, entries[r], r);
    if (!row) return std::unexpected(row.error());
    found.push_back(std::move(*row));
  }
  return found;
}

}  // namespace tessork::core::graph
