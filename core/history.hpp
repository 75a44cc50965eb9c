// Blame and file history of one path: git finds the commits, libgit2 reads them.
//
// Both read the repository through handles of their own, so that they can run while the
// repository's session serves other commands.
#pragma once

#include <git2.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/types.hpp"

namespace tessork::core::history {

/// Where a read outside the session finds the repository.
struct RepoLocation {
  std::string git_dir;  ///< what libgit2 opens
  std::string run_dir;  ///< where git runs
};

/// For every line of the file as of HEAD, the commit that last changed it with its author,
/// time and summary. Binary files are refused.
Result<std::vector<types::BlameLine>> blame_file(const RepoLocation& at, std::string_view path);

/// A commit as a blame names it: what each of its lines shows.
struct BlameCommit {
  std::string id, short_id, author_name, summary;
  std::int64_t time = 0;
};

/// Lines `line` to `line + count - 1` (counted from 1), last changed by commit `commit` (an
/// index into the commits handed on so far).
struct BlameStretch {
  std::uint32_t line = 0, count = 0, commit = 0;
};

/// Where a blame read as it goes hands on what it has: the file's lines once, before git's
/// first answer, then at most every `flush_ms` the commits met for the first time since (their
/// indexes following the earlier ones) and the stretches found since; while git is quiet it
/// is asked with nothing new every few tens of milliseconds. `found` answers false when the
/// blame is no longer wanted.
struct BlameSink {
  std::function<void(const std::vector<std::string>& lines)> text;
  std::function<bool(std::span<const BlameCommit> commits, std::span<const BlameStretch> stretches)>
      found;
  int flush_ms = 40;
};

/// blame_file read as git finds the lines (`git blame --incremental`), each stretch handed to
/// `sink` as it comes: the same lines, commits and details as blame_file's answer. Answers the
/// number of lines blamed, or absent when the sink stopped it (git is then killed).
Result<std::optional<std::uint32_t>> blame_file_streaming(const RepoLocation& at,
                                                          std::string_view path,
                                                          const BlameSink& sink);

/// The commits reachable from HEAD, newest first, whose version of the path differs from their
/// first parent's; at most `limit`. Renames are not followed.
Result<std::vector<types::CommitInfo>> file_history(const RepoLocation& at, std::string_view path,
                                                    std::size_t limit);

/// Where a file history read as it goes hands on its rows: `found` gets the rows read since its
/// last call (each row once, in the listing's order; the first at once, then at most every
/// `flush_ms`), from one thread at a time though not always the same one, and answers false
/// when the history is no longer wanted; `wanted`, when set, is asked the same now and then
/// while the walk finds nothing.
struct HistorySink {
  std::function<bool(std::span<const types::CommitInfo> rows)> found;
  std::function<bool()> wanted;
  int flush_ms = 40;
};

/// file_history with its rows handed to `sink` as they are read: the same listing in the end,
/// or absent when the sink stopped it.
Result<std::optional<std::vector<types::CommitInfo>>> file_history_streaming(
    const RepoLocation& at, std::string_view path, std::size_t limit, const HistorySink& sink);

}  // namespace tessork::core::history
