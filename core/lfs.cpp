#include "lfs.hpp"

#include <fstream>
#include <sstream>

#include "git2.hpp"
#include "git_runner.hpp"
#include "json.hpp"
#include "process.hpp"
#include "text.hpp"
#include "workpath.hpp"

namespace tessork::core::lfs {

namespace {

using types::LfsLock;
using types::LfsLockOwner;

/// Runs `git -C WORKDIR lfs ARGS`.
Result<std::string> run_lfs(git_repository* repo, std::vector<std::string> args) {
  auto dir = workpath::workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  args.insert(args.begin(), "lfs");
  return git_runner::git_with_env(*dir, args);
}

/// Runs `git -C WORKDIR lfs ARGS` for its JSON: on success only standard output, since git-lfs
/// may add hints on standard error (a remote that is a local path gets one on every call).
Result<std::string> run_lfs_json(git_repository* repo, std::vector<std::string> args) {
  auto dir = workpath::workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  args.insert(args.begin(), "lfs");
  auto finished = git_runner::git_finished(*dir, args);
  if (!finished) return std::unexpected(finished.error());
  if (!finished->success()) return git_runner::collect_output(*finished);
  return text::trimmed(text::lossy_utf8(finished->out));
}

/// Where a syntax fault sits, as " at line L column C" (both from 1).
std::string position(std::string_view text, std::size_t byte) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < byte && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return text::cat(" at line ", line, " column ", column);
}

std::expected<json::Value, std::string> parse(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error().message + position(text, v.error().byte));
  return std::move(*v);
}

json::ReadResult read_owner(const json::Value& v, LfsLock& lock) {
  static constexpr json::Field<LfsLockOwner> fields[] = {
      {"name", true,
       [](const json::Value& e, LfsLockOwner& r) { return json::read_into(e, r.name, json::read_string); }},
  };
  auto owner = json::read_record<LfsLockOwner>(v, "struct LfsLockOwner", fields);
  if (!owner) return std::unexpected(owner.error());
  lock.owner = std::move(*owner);
  return {};
}

std::expected<LfsLock, std::string> read_lock(const json::Value& v) {
  static constexpr json::Field<LfsLock> fields[] = {
      {"id", true, [](const json::Value& e, LfsLock& r) { return json::read_into(e, r.id, json::read_string); }},
      {"path", true, [](const json::Value& e, LfsLock& r) { return json::read_into(e, r.path, json::read_string); }},
      {"locked_at", true,
       [](const json::Value& e, LfsLock& r) { return json::read_into(e, r.locked_at, json::read_string); }},
      {"owner", false, read_owner},
  };
  return json::read_record<LfsLock>(v, "struct LfsLock", fields);
}

std::expected<std::vector<LfsLock>, std::string> read_locks(const json::Value& v) {
  if (v.type != json::Value::Type::Array) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<LfsLock> out;
  out.reserve(v.array.size());
  for (const auto& element : v.array) {
    auto lock = read_lock(element);
    if (!lock) return std::unexpected(lock.error());
    out.push_back(std::move(*lock));
  }
  return out;
}

/// The page's pattern or path as git-lfs gets it: inside the working tree, never an option.
Result<void> check_inside(std::string_view path) { return workpath::check_relative(path); }

/// Whether an attributes file's text gives some pattern the `lfs` filter.
bool names_lfs_filter(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') continue;
    if (line.find("filter=lfs") != std::string_view::npos) return true;
  }
  return false;
}

/// The file's text, or empty when it cannot be read (a missing file is the common case).
std::string read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::optional<std::string> config_value(git_repository* repo, const char* key) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) < 0) return std::nullopt;
  git2::Config cfg(raw);
  git2::Buf buf;
  if (git_config_get_string_buf(&buf.buf, cfg.get(), key) < 0) return std::nullopt;
  return buf.str();
}

}  // namespace

bool uses_lfs(git_repository* repo) {
  if (config_value(repo, "lfs.url")) return true;
  std::vector<std::string> files = {std::string(git_repository_path(repo)) + "info/attributes"};
  if (auto global = config_value(repo, "core.attributesFile"); global && !global->empty()) {
    if (global->starts_with("~/")) {
      if (const char* home = std::getenv("HOME")) *global = std::string(home) + global->substr(1);
    }
    files.push_back(*global);
  }
  if (const char* wd = git_repository_workdir(repo); wd != nullptr) {
    const std::string workdir = wd;
    files.push_back(workdir + ".gitattributes");
    // The endpoint may also come with the tree, in its .lfsconfig.
    if (read_small_file(workdir + ".lfsconfig").find("url") != std::string::npos) return true;
    // The attributes files deeper in the tree, as the index lists them.
    git_index* raw = nullptr;
    if (git_repository_index(&raw, repo) == 0) {
      git2::Index index(raw);
      const std::size_t n = git_index_entrycount(index.get());
      for (std::size_t i = 0; i < n; ++i) {
        const git_index_entry* e = git_index_get_byindex(index.get(), i);
        const std::string_view path = e->path;
        if (path.ends_with("/.gitattributes")) files.push_back(workdir + std::string(path));
      }
    }
  }
  for (const auto& f : files)
    if (names_lfs_filter(read_small_file(f))) return true;
  return false;
}

Result<std::string> lfs_version() {
  process::Command cmd = git_runner::git_command();
  cmd.arg("lfs").arg("version");
  process::Outcome outcome = process::run(cmd, std::nullopt);
  if (!outcome.finished)
    return std::unexpected(git_runner::run_failure("failed to run git lfs", outcome.failure->errnum));
  const process::Finished& done = *outcome.finished;
  if (done.success()) return text::trimmed(text::lossy_utf8(done.out));
  std::string err = text::trimmed(text::lossy_utf8(done.err));
  if (err.empty()) return std::unexpected(Error::message("git lfs is not available"));
  return std::unexpected(Error::message(std::move(err)));
}

std::expected<std::vector<LfsLock>, std::string> read_lock_list(std::string_view text) {
  auto v = parse(text);
  if (!v) return std::unexpected(v.error());
  return read_locks(*v);
}

std::expected<std::vector<LfsLock>, std::string> read_lock_answer(std::string_view text) {
  auto v = parse(text);
  if (!v) return std::unexpected(v.error());
  if (auto one = read_lock(*v)) return std::vector<LfsLock>{std::move(*one)};
  if (auto list = read_locks(*v)) return std::move(*list);
  return std::unexpected("data did not match any variant of untagged enum LockOutput");
}

Result<std::vector<LfsLock>> list_locks(git_repository* repo,
                                        const std::optional<std::string>& remote) {
  if (auto dir = workpath::workdir_of(repo); !dir) return std::unexpected(dir.error());
  if (!uses_lfs(repo)) return std::vector<LfsLock>{};
  std::vector<std::string> args = {"locks", "--json"};
  if (remote) {
    args.emplace_back("--remote");
    args.push_back(*remote);
  }
  auto out = run_lfs_json(repo, std::move(args));
  if (!out) return std::unexpected(out.error());
  const std::string& trimmed = *out;
  if (trimmed.empty() || trimmed == "[]") return std::vector<LfsLock>{};
  auto locks = read_lock_list(trimmed);
  if (!locks)
    return std::unexpected(Error::message(
        text::cat("failed to parse lfs locks JSON: ", locks.error(), " (output: ", trimmed, ")")));
  return std::move(*locks);
}

Result<LfsLock> lock_file(git_repository* repo, std::string_view path,
                          const std::optional<std::string>& remote) {
  if (auto dir = workpath::workdir_of(repo); !dir) return std::unexpected(dir.error());
  if (auto inside = check_inside(path); !inside) return std::unexpected(inside.error());
  std::vector<std::string> args = {"lock", "--json"};
  if (remote) {
    args.emplace_back("--remote");
    args.push_back(*remote);
  }
  args.emplace_back("--");
  args.emplace_back(path);
  auto out = run_lfs_json(repo, std::move(args));
  if (!out) return std::unexpected(out.error());
  const std::string& trimmed = *out;
  if (trimmed.empty()) return std::unexpected(Error::message("git lfs lock returned empty output"));
  auto locks = read_lock_answer(trimmed);
  if (!locks)
    return std::unexpected(Error::message(
        text::cat("failed to parse lfs lock output: ", locks.error(), " (output: ", trimmed, ")")));
  if (locks->empty()) return std::unexpected(Error::message("git lfs lock returned empty lock list"));
  return std::move(locks->back());
}

Result<std::string> unlock_file(git_repository* repo, const std::optional<std::string>& path,
                                const std::optional<std::string>& id, bool force,
                                const std::optional<std::string>& remote) {
  if (auto dir = workpath::workdir_of(repo); !dir) return std::unexpected(dir.error());
  if (!id && !path) return std::unexpected(Error::message("must specify either path or id to unlock"));
  if (!id) {
    if (auto inside = check_inside(*path); !inside) return std::unexpected(inside.error());
  }
  std::vector<std::string> args = {"unlock"};
  if (force) args.emplace_back("--force");
  if (remote) {
    args.emplace_back("--remote");
    args.push_back(*remote);
  }
  if (id) {
    args.emplace_back("--id");
    args.push_back(*id);
  } else {
    args.emplace_back("--");
    args.push_back(*path);
  }
  return run_lfs(repo, std::move(args));
}

namespace {

Result<std::string> checked_pattern(git_repository* repo, std::string_view pattern) {
  if (auto dir = workpath::workdir_of(repo); !dir) return std::unexpected(dir.error());
  std::string p = text::trimmed(pattern);
  if (p.empty()) return std::unexpected(Error::message("pattern cannot be empty"));
  if (auto inside = check_inside(p); !inside) return std::unexpected(inside.error());
  return p;
}

}  // namespace

Result<std::string> track_pattern(git_repository* repo, std::string_view pattern, bool lockable) {
  auto p = checked_pattern(repo, pattern);
  if (!p) return std::unexpected(p.error());
  std::vector<std::string> args = {"track"};
  if (lockable) args.emplace_back("--lockable");
  args.emplace_back("--");
  args.push_back(std::move(*p));
  return run_lfs(repo, std::move(args));
}

Result<std::string> untrack_pattern(git_repository* repo, std::string_view pattern) {
  auto p = checked_pattern(repo, pattern);
  if (!p) return std::unexpected(p.error());
  return run_lfs(repo, {"untrack", "--", std::move(*p)});
}

Result<std::vector<types::LfsTrackRule>> list_tracked_patterns(git_repository* repo) {
  if (auto dir = workpath::workdir_of(repo); !dir) return std::unexpected(dir.error());
  if (!uses_lfs(repo)) return std::vector<types::LfsTrackRule>{};
  auto out = run_lfs(repo, {"track"});
  if (!out) return std::unexpected(out.error());
  return parse_track_output(*out);
}

Result<std::string> prune_cache(git_repository* repo, bool dry_run, bool verbose) {
  std::vector<std::string> args = {"prune"};
  if (dry_run) args.emplace_back("--dry-run");
  if (verbose) args.emplace_back("--verbose");
  return run_lfs(repo, std::move(args));
}

std::vector<types::LfsTrackRule> parse_track_output(std::string_view output) {
  std::vector<types::LfsTrackRule> rules;
  bool listing = false;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t nl = output.find('\n', start);
    std::string_view line = output.substr(start, nl == output.npos ? output.npos : nl - start);
    start = nl == output.npos ? output.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view t = text::trim(line);
    if (t.empty()) continue;
    if (t.starts_with("Listing tracked patterns")) {
      listing = true;
      continue;
    }
    if (t.starts_with("Listing excluded patterns")) break;
    if (!listing && !line.starts_with("    ") && !line.starts_with("\t")) continue;
    std::size_t open = t.rfind('(');
    if (open == t.npos || !t.ends_with(')')) continue;
    std::string source = text::trimmed(t.substr(open + 1, t.size() - open - 2));
    std::string_view rest = text::trim(t.substr(0, open));
    bool lockable = false;
    constexpr std::string_view kLockable = "[lockable]";
    if (rest.ends_with(kLockable)) {
      lockable = true;
      rest = text::trim(rest.substr(0, rest.size() - kLockable.size()));
    }
    if (rest.empty()) continue;
    rules.push_back({.pattern = std::string(rest), .lockable = lockable, .source = std::move(source)});
  }
  return rules;
}

}  // namespace tessork::core::lfs
