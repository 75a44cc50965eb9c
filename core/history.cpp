// File history of one path: the walk lists the commits (core/history_walk.hpp), their details
// are read meanwhile (core/history_details.hpp), and git lists whatever the walk cannot read for
// certain.
#include "core/history.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/history_details.hpp"
#include "core/history_reading.hpp"
#include "core/history_walk.hpp"
#include "core/text.hpp"

namespace tessork::core::history {

using namespace detail;

namespace {

/// The file history as file_history lists it; with a sink, its rows go there as they are read
/// (each once, in the listing's order) and the history is absent when the sink stopped it.
Result<std::optional<std::vector<types::CommitInfo>>> history_of(const RepoLocation& at,
                                                                 std::string_view path_in,
                                                                 std::size_t limit,
                                                                 const HistorySink* sink) {
  using Listing = std::optional<std::vector<types::CommitInfo>>;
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
  if (limit == 0) return Listing(std::move(out));
  std::atomic<bool> unwanted{false};
  // The rows the sink has had; those read later are handed on from there.
  std::size_t handed = 0;
  auto hand_on = [&](const std::vector<types::CommitInfo>& rows) {
    if (sink == nullptr || !sink->found || handed >= rows.size() || unwanted.load()) return;
    if (!sink->found(std::span<const types::CommitInfo>(rows).subspan(handed)))
      unwanted.store(true);
    handed = rows.size();
  };
  const std::function<bool()> no_wanted;
  // The walk here lists what git's listing below lists; git answers whatever it cannot read
  // for certain (a shallow history, grafts, an object it cannot find or parse).
  if (auto parts = path_parts(path)) {
    PathWalk walk(repo, std::move(*parts));
    if (walk.start()) {
      CommitDetails details(walk.packs(), walk.objects(), walk.object_folders());
      const bool readable = details.open(repo);
      std::optional<DetailsAhead> ahead;
      if (readable) ahead.emplace(details, sink, unwanted);
      auto changed = walk.changes(
          head, limit,
          [&](std::span<const git_oid> ids) {
            if (ahead) ahead->offer(ids);
          },
          unwanted, sink != nullptr ? sink->wanted : no_wanted);
      // Rows the reading ahead handed on before the walk gave up are not handed on again:
      // git lists the same commits in the same order.
      if (!changed && ahead) handed = ahead->close().size();
      if (changed && unwanted.load()) {
        if (ahead) ahead->close();
        return Listing();
      }
      if (changed) {
        std::vector<types::CommitInfo> listed;
        if (ahead) listed = ahead->close();
        handed = listed.size();
        if (unwanted.load()) return Listing();
        // The details of what was not read meanwhile, in the listing's order, handed on a
        // few times a second.
        auto read_rest = [&] {
          if (!readable) return false;
          auto last = std::chrono::steady_clock::now();
          for (std::size_t k = listed.size(); k < changed->size(); ++k) {
            auto info = details.info((*changed)[k]);
            if (!info) return false;
            listed.push_back(std::move(*info));
            const auto now = std::chrono::steady_clock::now();
            if (sink != nullptr && now - last >= std::chrono::milliseconds(sink->flush_ms)) {
              hand_on(listed);
              last = now;
              if (unwanted.load()) return true;
            }
          }
          return true;
        };
        // The walk's memory goes before the rest of the details are read: a long walk's
        // first, so that the two do not add up, a short one's meanwhile on a thread of its own
        // (the two touch nothing in common).
        bool ok = false;
        if (walk.long_walk()) {
          walk.finish();
          ok = read_rest();
        } else {
          std::jthread freeing;
          try {
            freeing = std::jthread([&walk] { walk.finish(); });
          } catch (const std::system_error&) {
            walk.finish();  // no thread to spare: freed first, as a long walk's is
          }
          ok = read_rest();
        }
        if (ok) {
          hand_on(listed);
          if (unwanted.load()) return Listing();
          return Listing(std::move(listed));
        }
        for (const git_oid& id : *changed) {
          auto info = info_of(repo, id);
          if (!info) return std::unexpected(info.error());
          out.push_back(std::move(*info));
        }
        hand_on(out);
        if (unwanted.load()) return Listing();
        return Listing(std::move(out));
      }
    }
  }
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
      auto info = info_of(repo, id);
      if (!info) return std::unexpected(info.error());
      out.push_back(std::move(*info));
    }
    // Fewer commits than asked for: git listed all there are.
    if (out.size() >= limit || records < ask) {
      hand_on(out);
      if (unwanted.load()) return Listing();
      return Listing(std::move(out));
    }
    ask *= 2;
  }
}

}  // namespace

Result<std::vector<types::CommitInfo>> file_history(const RepoLocation& at, std::string_view path,
                                                    std::size_t limit) {
  auto listed = history_of(at, path, limit, nullptr);
  if (!listed) return std::unexpected(listed.error());
  // Without a sink nothing stops the listing.
  return std::move(listed->value());
}

Result<std::optional<std::vector<types::CommitInfo>>> file_history_streaming(
    const RepoLocation& at, std::string_view path, std::size_t limit, const HistorySink& sink) {
  return history_of(at, path, limit, &sink);
}

}  // namespace tessork::core::history
