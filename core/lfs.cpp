/*
 * Runs the `git lfs` extension as a child process and turns what it prints into typed results. The
 * calls on a repository need a working tree; values that come from the page are checked before git
 * starts, and the two listings ask uses_lfs first so that they can answer an empty list without a
 * process. JSON about locks is read twice: json::parse builds the values, then Spans walks the
 * same text for byte offsets, and LockReader pairs the two by index to say where a fault sits.
 * Plain output is read line by line. No state is kept between calls.
 */
#include "core/lfs.hpp"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "core/git2.hpp"
#include "core/git_runner.hpp"
#include "core/json.hpp"
#include "core/page_paths.hpp"
#include "core/process.hpp"
#include "core/remote.hpp"
#include "core/text.hpp"
#include "util/file.hpp"
#include "util/lines.hpp"

namespace tessork::core::lfs {

namespace {

using types::LfsLock;
using types::LfsLockOwner;

/// Runs `git -C WORKDIR lfs ARGS`.
Result<std::string> run_lfs(git_repository* repo, std::vector<std::string> args) {
  auto dir = page_paths::workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  // Callers pass only what follows `lfs`, so {"track"} runs as `lfs track`.
  args.insert(args.begin(), "lfs");
  return git_runner::git_with_env(*dir, args);
}

/// Runs `git -C WORKDIR lfs ARGS` for its JSON: on success only standard output, since git-lfs
/// may add hints on standard error (a remote that is a local path gets one on every call).
Result<std::string> run_lfs_json(git_repository* repo, std::vector<std::string> args) {
  auto dir = page_paths::workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  args.insert(args.begin(), "lfs");
  auto finished = git_runner::git_finished(*dir, args);
  if (!finished) return std::unexpected(finished.error());
  // collect_output turns a failed run into an error, so text from a failed git never reaches the
  // JSON readers.
  if (!finished->success()) return git_runner::collect_output(*finished);
  // Trimming here lets callers compare the whole text with "" or "[]". The lines and columns in
  // later fault texts count from this trimmed text.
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

// Syntax faults get the same position suffix that LockReader gives its own, so both kinds of
// message end alike.
std::expected<json::Value, std::string> parse(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error().message + position(text, v.error().byte));
  return std::move(*v);
}

/// Where the values of a text that parsed (so is well-formed JSON) begin and end, found again
/// by walking it: the reader's faults name the line and column they sit at.
class Spans {
 public:
  explicit Spans(std::string_view text) : t_(text) {}

  // Answers the first offset at or after `i` that is not JSON white space, which may be the end of
  // the text.
  std::size_t skip_space(std::size_t i) const {
    while (i < t_.size() && (t_[i] == ' ' || t_[i] == '\t' || t_[i] == '\r' || t_[i] == '\n')) ++i;
    return i;
  }

  /// Just past the value that begins at `i`.
  std::size_t end_of(std::size_t i) const {
    // An offset at the end comes back unchanged, so the walks below stop there instead of reading
    // outside the text.
    if (i >= t_.size()) return i;
    if (t_[i] == '"') return past_string(i);
    if (t_[i] == '[' || t_[i] == '{') {
      // One counter serves both kinds of bracket, which is enough because the text is known to be
      // well formed. Strings are jumped over whole, so a bracket inside one is not counted: in
      // {"a":"]"} the value at 0 ends at 9, not at the quoted bracket.
      std::size_t depth = 0;
      while (i < t_.size()) {
        const char c = t_[i];
        if (c == '"') {
          i = past_string(i);
          continue;
        }
        if (c == '[' || c == '{') ++depth;
        // The depth drops only on a closing bracket, because && skips the decrement for other
        // characters.
        if ((c == ']' || c == '}') && --depth == 0) return i + 1;
        ++i;
      }
      return i;
    }
    // Numbers, true, false and null have no end mark of their own, so they run up to the next
    // comma, closing bracket or white space: in [12,3] the value at 1 ends at 3.
    while (i < t_.size() && std::string_view(",]} \t\r\n").find(t_[i]) == std::string_view::npos)
      ++i;
    return i;
  }

  /// The last character of the value at `i`, or its opening bracket: where a reader that
  /// wanted another kind of value stops.
  std::size_t fault(std::size_t i) const {
    // For a string such as "ab" at 0 the answer is 3, its closing quote; an array or object is
    // already the wrong kind at its first character.
    if (i < t_.size() && (t_[i] == '[' || t_[i] == '{')) return i;
    const std::size_t end = end_of(i);
    return end == 0 ? 0 : end - 1;
  }

  /// The closing bracket of the array or object at `i`.
  std::size_t close_of(std::size_t i) const {
    // end_of answers the offset after the bracket, hence the step back. The test for 0 keeps the
    // unsigned subtraction from wrapping on an empty text.
    const std::size_t end = end_of(i);
    return end == 0 ? 0 : end - 1;
  }

  /// Where each element of the array at `open` begins.
  std::vector<std::size_t> elements(std::size_t open) const {
    // Only the outer array's elements are recorded, since end_of jumps over nested values: [1,
    // [2,3]] gives 1 and 4. The order is that of the text, so entry k belongs to element k of the
    // parsed array.
    std::vector<std::size_t> out;
    std::size_t i = skip_space(open + 1);
    while (i < t_.size() && t_[i] != ']') {
      out.push_back(i);
      i = skip_space(end_of(i));
      if (i < t_.size() && t_[i] == ',') i = skip_space(i + 1);
    }
    return out;
  }

  // Two offsets for two kinds of fault: a repeated key is reported at the key, a value of the
  // wrong type at the value.
  struct Member {
    std::size_t key_last;  ///< the key's closing quote
    std::size_t value;
  };
  /// Each member of the object at `open`, in document order.
  std::vector<Member> members(std::size_t open) const {
    // A repeated key gets an entry of its own. LockReader matches entry m with v.object[m], so
    // dropping one here would shift the offsets of those after it.
    std::vector<Member> out;
    std::size_t i = skip_space(open + 1);
    while (i < t_.size() && t_[i] == '"') {
      // past_string answers the offset after the closing quote, so one less is the quote itself.
      // In {"id": 7} the key ends at 5, which makes key_last 4 and, past the colon and the space,
      // value 7.
      const std::size_t key_end = past_string(i);
      std::size_t v = skip_space(key_end);
      if (v < t_.size() && t_[v] == ':') v = skip_space(v + 1);
      out.push_back({key_end - 1, v});
      i = skip_space(end_of(v));
      if (i < t_.size() && t_[i] == ',') i = skip_space(i + 1);
    }
    return out;
  }

 private:
  std::size_t past_string(std::size_t i) const {
    for (++i; i < t_.size(); ++i) {
      if (t_[i] == '\\')
        ++i;
      else if (t_[i] == '"')
        return i + 1;
    }
    return i;
  }
  // A view, not a copy: the text must outlive this object.
  std::string_view t_;
};

/// The lock readers over one text: every fault text ends with where it sits.
class LockReader {
 public:
  // Both members look at the caller's text, which must be the very text the json::Value was parsed
  // from, or the offsets would not fit the values.
  explicit LockReader(std::string_view text) : text_(text), spans_(text) {}

  std::size_t root() const { return spans_.skip_space(0); }

  // The first bad element ends the reading with its fault; no partial list is given back.
  std::expected<std::vector<LfsLock>, std::string> locks(const json::Value& v,
                                                         std::size_t at) const {
    if (v.type != json::Value::Type::Array)
      return fail(json::invalid_type(v, "a sequence"), spans_.fault(at));
    const auto starts = spans_.elements(at);
    std::vector<LfsLock> out;
    out.reserve(v.array.size());
    for (std::size_t i = 0; i < v.array.size(); ++i) {
      auto lock = this->lock(v.array[i], starts[i]);
      if (!lock) return std::unexpected(lock.error());
      out.push_back(std::move(*lock));
    }
    return out;
  }

  // Takes a lock in two shapes: an object read by key, or an array read by position as id, path,
  // locked_at and owner. `at` must be where `v` begins in the text.
  std::expected<LfsLock, std::string> lock(const json::Value& v, std::size_t at) const {
    LfsLock lock;
    // Runs parallel to the first three entries of kKeys, so the order of both must change
    // together. Index 3 is the owner, which is not a plain text and has its own reader.
    std::string* texts[] = {&lock.id, &lock.path, &lock.locked_at};
    static constexpr std::string_view kKeys[] = {"id", "path", "locked_at", "owner"};
    if (v.type == json::Value::Type::Object) {
      bool seen[4] = {};
      const auto spans = spans_.members(at);
      for (std::size_t m = 0; m < v.object.size(); ++m) {
        const auto& [key, value] = v.object[m];
        for (std::size_t k = 0; k < 4; ++k) {
          // Keys outside the four are passed over, and repeating one of those is no fault.
          if (key != kKeys[k]) continue;
          // A known key may appear once only, even when both values are equal; the fault sits at
          // the closing quote of the second one.
          if (seen[k]) return fail(json::duplicate_field(key), spans[m].key_last);
          seen[k] = true;
          if (auto r = k < 3 ? read_text(value, spans[m].value, *texts[k])
                             : owner(value, spans[m].value, lock);
              !r)
            return std::unexpected(r.error());
        }
      }
      // Only the first three keys are required, so a lock without an owner is accepted. When
      // several are missing, the first in kKeys order is named, at the object's closing brace.
      for (std::size_t k = 0; k < 3; ++k)
        if (!seen[k]) return fail(json::missing_field(kKeys[k]), spans_.close_of(at));
      return lock;
    }
    if (v.type == json::Value::Type::Array) {
      const auto starts = spans_.elements(at);
      // The first three positions are required. ["1","a.bin"] fails at k = 2 with a length of 2,
      // placed at the closing bracket.
      for (std::size_t k = 0; k < 3; ++k) {
        if (k >= v.array.size())
          return fail(json::invalid_length(k, "struct LfsLock with 4 elements"),
                      spans_.close_of(at));
        if (auto r = read_text(v.array[k], starts[k], *texts[k]); !r)
          return std::unexpected(r.error());
      }
      // A fourth element is read as the owner; with just three, the owner stays unset.
      if (v.array.size() > 3)
        if (auto r = owner(v.array[3], starts[3], lock); !r) return std::unexpected(r.error());
      if (v.array.size() > 4) return fail("trailing characters", starts[4]);
      return lock;
    }
    return fail(json::invalid_type(v, "struct LfsLock"), spans_.fault(at));
  }

 private:
  std::unexpected<std::string> fail(std::string message, std::size_t byte) const {
    return std::unexpected(message + position(text_, byte));
  }

  // On a value of another type `out` is left as it was.
  json::ReadResult read_text(const json::Value& v, std::size_t at, std::string& out) const {
    if (v.type != json::Value::Type::String)
      return fail(json::invalid_type(v, "a string"), spans_.fault(at));
    out = v.str;
    return {};
  }

  json::ReadResult owner(const json::Value& v, std::size_t at, LfsLock& lock) const {
    // A null owner counts as no owner. In an object the key is still marked as seen by then, so a
    // second "owner" after a null is refused as a duplicate.
    if (v.is_null()) return {};
    LfsLockOwner owner;
    if (v.type == json::Value::Type::Object) {
      bool seen = false;
      const auto spans = spans_.members(at);
      for (std::size_t m = 0; m < v.object.size(); ++m) {
        // Other keys of the owner are ignored; "name" must appear exactly once and be a string.
        if (v.object[m].first != "name") continue;
        if (seen) return fail(json::duplicate_field("name"), spans[m].key_last);
        seen = true;
        if (auto r = read_text(v.object[m].second, spans[m].value, owner.name); !r) return r;
      }
      if (!seen) return fail(json::missing_field("name"), spans_.close_of(at));
    } else if (v.type == json::Value::Type::Array) {
      const auto starts = spans_.elements(at);
      // The array form must hold exactly one element: none is a length fault at the closing
      // bracket, and a second one is a fault where it begins.
      if (v.array.empty())
        return fail(json::invalid_length(0, "struct LfsLockOwner with 1 element"),
                    spans_.close_of(at));
      if (auto r = read_text(v.array[0], starts[0], owner.name); !r) return r;
      if (v.array.size() > 1) return fail("trailing characters", starts[1]);
    } else {
      return fail(json::invalid_type(v, "struct LfsLockOwner"), spans_.fault(at));
    }
    // Stored only after the whole owner was read, so a fault does not leave half an owner in the
    // lock.
    lock.owner = std::move(owner);
    return {};
  }

  std::string_view text_;
  Spans spans_;
};

/// The page's pattern or path as git-lfs gets it: inside the working tree, never an option.
Result<void> check_inside(std::string_view path) {
  return page_paths::check_relative(path);
}

/// Whether an attributes file's text gives some pattern the `lfs` filter.
bool names_lfs_filter(std::string_view text) {
  for (std::string_view line : util::lines(text)) {
    const std::size_t first = line.find_first_not_of(" \t");
    // Blank lines and comments are skipped, so a rule that is commented out does not count.
    if (first == std::string_view::npos || line[first] == '#') continue;
    if (line.find("filter=lfs") != std::string_view::npos) return true;
  }
  return false;
}

/// The file's text, or empty when it cannot be read (a missing file is the common case).
std::string read_small_file(const std::string& path) {
  return util::read_file(path.c_str()).value_or(std::string());
}

// Answers nullopt both when the configuration cannot be read and when the key is missing. A key
// set to an empty text still has a value, which is why a caller that needs a path tests for empty
// as well.
std::optional<std::string> config_value(git_repository* repo, const char* key) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) < 0) return std::nullopt;
  git2::Config cfg(raw);
  git2::Buf buf;
  if (git_config_get_string_buf(&buf.buf, cfg.get(), key) < 0) return std::nullopt;
  return buf.str();
}

}  // namespace

// Gathers the attributes files that could hold the filter and reads them last, stopping at the
// first that names it. An `lfs.url` setting or a .lfsconfig with "url" in it answers sooner.
// Without a working tree only the configuration, info/attributes and core.attributesFile are
// looked at.
bool uses_lfs(git_repository* repo) {
  if (config_value(repo, "lfs.url")) return true;
  // libgit2 gives the git folder, and the working tree below, with a trailing slash, so names are
  // appended without one.
  std::vector<std::string> files = {std::string(git_repository_path(repo)) + "info/attributes"};
  if (auto global = config_value(repo, "core.attributesFile"); global && !global->empty()) {
    // With HOME at /home/u, "~/attrs" becomes "/home/u/attrs": substr(1) drops the tilde and keeps
    // the slash. Without HOME the path stays as written.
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
    // When the index cannot be opened, the files gathered so far still decide the answer.
    if (git_repository_index(&raw, repo) == 0) {
      git2::Index index(raw);
      const std::size_t n = git_index_entrycount(index.get());
      for (std::size_t i = 0; i < n; ++i) {
        const git_index_entry* e = git_index_get_byindex(index.get(), i);
        const std::string_view path = e->path;
        // The slash in the suffix leaves out the root's own file, which is already in the list,
        // and names such as "my.gitattributes". A listed file that is not on disk reads as empty
        // text and so names nothing.
        if (path.ends_with("/.gitattributes")) files.push_back(workdir + std::string(path));
      }
    }
  }
  for (const auto& f : files)
    if (names_lfs_filter(read_small_file(f))) return true;
  return false;
}

namespace {

/// A folder of its own under the system's temporary folder, removed with its content when it
/// goes; empty when none could be made.
class ScratchFolder {
 public:
  ScratchFolder() {
    // temp_directory_path gives an empty path on failure, which would make the pattern relative to
    // the current folder; `ec` is therefore tested before mkdtemp. mkdtemp writes the final name
    // into `pattern` itself, so the text is copied to path_ only afterwards.
    std::error_code ec;
    std::string pattern =
        (std::filesystem::temp_directory_path(ec) / "tessork-lfs-XXXXXX").string();
    if (!ec && ::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    // The error_code form keeps a failed removal from throwing out of the destructor; the folder
    // then stays behind.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the same folder a second time, possibly while the other object still uses
  // it.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

bool env_names_endpoint(std::string_view env_output) {
  for (std::string_view line : util::lines(env_output, util::LineEnd::CrLf)) {
    if (!line.starts_with("Endpoint")) continue;
    std::string_view rest = line.substr(8);
    // Skips a remote's name: from " (origin)=URL" the cut at close + 1 leaves "=URL", the same
    // form as the line without a remote.
    if (rest.starts_with(" (")) {
      const std::size_t close = rest.find(")=");
      if (close == std::string_view::npos) continue;
      rest = rest.substr(close + 1);
    }
    // Turns away lines that merely begin with the word, since the value must follow directly.
    if (!rest.starts_with("=")) continue;
    rest.remove_prefix(1);
    // "Endpoint= (auth=none)" has nothing before the auth part, so the address is empty and the
    // search moves on to the next line. Searching from the end cuts only the last such part.
    const std::size_t auth = rest.rfind(" (auth=");
    if (auth != std::string_view::npos) rest = rest.substr(0, auth);
    if (!text::trim(rest).empty()) return true;
  }
  return false;
}

Result<bool> lfs_endpoint_known(git_repository* repo) {
  auto dir = page_paths::workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  // git-lfs makes its object and temporary folders wherever its storage is, before it looks at
  // anything else: here that is a folder of this call's own, not the repository's git folder.
  const ScratchFolder scratch;
  if (scratch.path().empty())
    return std::unexpected(Error::message("cannot make a temporary folder for git lfs env"));
  // `-c` is an option of git itself and must stand before `lfs`. The setting holds for this run
  // alone, and `scratch` lives until the function returns, so the folder is there for the whole
  // run.
  auto finished = git_runner::git_finished(
      *dir, {"-c", "lfs.storage=" + scratch.path() + "/lfs", "lfs", "env"});
  if (!finished) return std::unexpected(finished.error());
  // A failed git gives its own words (collect_output fails for a failed run).
  if (!finished->success()) return std::unexpected(git_runner::collect_output(*finished).error());
  return env_names_endpoint(finished->out);
}

Result<std::string> lfs_version() {
  process::Command cmd = git_runner::git_command();
  cmd.arg("lfs").arg("version");
  process::Outcome outcome = process::run(cmd, std::nullopt);
  // An outcome without `finished` means that no result of a run exists, so the system's error
  // number explains it; a git that ran and failed is handled below by its own output.
  if (!outcome.finished)
    return std::unexpected(
        git_runner::run_failure("failed to run git lfs", outcome.failure->errnum));
  const process::Finished& done = *outcome.finished;
  if (done.success()) return text::trimmed(text::lossy_utf8(done.out));
  std::string err = text::trimmed(text::lossy_utf8(done.err));
  // A failed run that printed nothing on standard error gets a fixed text, so the error is not
  // blank.
  if (err.empty()) return std::unexpected(Error::message("git lfs is not available"));
  return std::unexpected(Error::message(std::move(err)));
}

std::expected<std::vector<LfsLock>, std::string> read_lock_list(std::string_view text) {
  auto v = parse(text);
  if (!v) return std::unexpected(v.error());
  const LockReader reader(text);
  return reader.locks(*v, reader.root());
}

std::expected<std::vector<LfsLock>, std::string> read_lock_answer(std::string_view text) {
  auto v = parse(text);
  if (!v) return std::unexpected(v.error());
  const LockReader reader(text);
  // A single lock is tried first, then a list. "[]" fails as a lock for its length and passes as
  // an empty list, while an array of three strings is taken as one lock by position. When both
  // fail, their own fault texts are dropped for the general one below.
  if (auto one = reader.lock(*v, reader.root())) return std::vector<LfsLock>{std::move(*one)};
  if (auto list = reader.locks(*v, reader.root())) return std::move(*list);
  return std::unexpected("data did not match any variant of untagged enum LockOutput");
}

Result<std::vector<LfsLock>> list_lfs_locks(git_repository* repo,
                                            const std::optional<std::string>& remote) {
  if (auto dir = page_paths::workdir_of(repo); !dir) return std::unexpected(dir.error());
  // A hostile remote is refused whether or not the repository uses Git LFS.
  if (remote)
    if (auto refused = remote::refuse_transport(*remote); !refused)
      return std::unexpected(refused.error());
  if (!uses_lfs(repo)) return std::vector<LfsLock>{};
  std::vector<std::string> args = {"locks", "--json"};
  if (remote) {
    args.emplace_back("--remote");
    args.push_back(*remote);
  }
  auto out = run_lfs_json(repo, std::move(args));
  if (!out) return std::unexpected(out.error());
  const std::string& trimmed = *out;
  // Both forms of "no locks" are answered before parsing, since empty text is not valid JSON and
  // would be reported as a fault.
  if (trimmed.empty() || trimmed == "[]") return std::vector<LfsLock>{};
  auto locks = read_lock_list(trimmed);
  if (!locks)
    return std::unexpected(Error::message(
        text::cat("failed to parse lfs locks JSON: ", locks.error(), " (output: ", trimmed, ")")));
  return std::move(*locks);
}

// Refusals come in a fixed order before git starts: no working tree, a path outside it, then the
// remote. Unlike the listing, this does not ask uses_lfs.
Result<LfsLock> lock_lfs_file(git_repository* repo, std::string_view path,
                              const std::optional<std::string>& remote) {
  if (auto dir = page_paths::workdir_of(repo); !dir) return std::unexpected(dir.error());
  if (auto inside = check_inside(path); !inside) return std::unexpected(inside.error());
  std::vector<std::string> args = {"lock", "--json"};
  if (remote) {
    if (auto refused = remote::refuse_transport(*remote); !refused)
      return std::unexpected(refused.error());
    args.emplace_back("--remote");
    args.push_back(*remote);
  }
  args.emplace_back("--");
  args.emplace_back(path);
  auto out = run_lfs_json(repo, std::move(args));
  if (!out) return std::unexpected(out.error());
  const std::string& trimmed = *out;
  // A lock request must report a lock, so empty output is an error here, where list_lfs_locks
  // takes it as no locks.
  if (trimmed.empty()) return std::unexpected(Error::message("git lfs lock returned empty output"));
  auto locks = read_lock_answer(trimmed);
  if (!locks)
    return std::unexpected(Error::message(
        text::cat("failed to parse lfs lock output: ", locks.error(), " (output: ", trimmed, ")")));
  // Also guards back() below, which needs at least one element.
  if (locks->empty())
    return std::unexpected(Error::message("git lfs lock returned empty lock list"));
  return std::move(locks->back());
}

Result<std::string> unlock_lfs_file(git_repository* repo, const std::optional<std::string>& path,
                                    const std::optional<std::string>& id, bool force,
                                    const std::optional<std::string>& remote) {
  if (auto dir = page_paths::workdir_of(repo); !dir) return std::unexpected(dir.error());
  if (!id && !path)
    return std::unexpected(Error::message("must specify either path or id to unlock"));
  // The id wins when both are given: the path is then neither checked nor passed to git.
  if (!id) {
    if (auto inside = check_inside(*path); !inside) return std::unexpected(inside.error());
  }
  std::vector<std::string> args = {"unlock"};
  if (force) args.emplace_back("--force");
  if (remote) {
    if (auto refused = remote::refuse_transport(*remote); !refused)
      return std::unexpected(refused.error());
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

// The checks run on the trimmed text, and that text is what is returned, so git gets exactly what
// was checked.
Result<std::string> checked_pattern(git_repository* repo, std::string_view pattern) {
  if (auto dir = page_paths::workdir_of(repo); !dir) return std::unexpected(dir.error());
  std::string p = text::trimmed(pattern);
  if (p.empty()) return std::unexpected(Error::message("pattern cannot be empty"));
  // One pattern is one line of .gitattributes: a line break inside would add rules nobody
  // asked for ("*" tracking every file).
  if (p.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    return std::unexpected(
        Error::message("a Git LFS pattern cannot hold a line break or a NUL byte"));
  if (auto inside = check_inside(p); !inside) return std::unexpected(inside.error());
  return p;
}

}  // namespace

Result<std::string> track_lfs_pattern(git_repository* repo, std::string_view pattern,
                                      bool lockable) {
  auto p = checked_pattern(repo, pattern);
  if (!p) return std::unexpected(p.error());
  std::vector<std::string> args = {"track"};
  if (lockable) args.emplace_back("--lockable");
  args.emplace_back("--");
  args.push_back(std::move(*p));
  return run_lfs(repo, std::move(args));
}

Result<std::string> untrack_lfs_pattern(git_repository* repo, std::string_view pattern) {
  auto p = checked_pattern(repo, pattern);
  if (!p) return std::unexpected(p.error());
  return run_lfs(repo, {"untrack", "--", std::move(*p)});
}

Result<std::vector<types::LfsTrackRule>> list_lfs_tracks(git_repository* repo) {
  if (auto dir = page_paths::workdir_of(repo); !dir) return std::unexpected(dir.error());
  // Asked before running git-lfs, so a repository without the filter answers an empty list even
  // where the extension is not installed.
  if (!uses_lfs(repo)) return std::vector<types::LfsTrackRule>{};
  auto out = run_lfs(repo, {"track"});
  if (!out) return std::unexpected(out.error());
  return parse_track_output(*out);
}

// The two flags are independent and may be combined. The missing working tree is caught in
// run_lfs.
Result<std::string> prune_lfs_cache(git_repository* repo, bool dry_run, bool verbose) {
  std::vector<std::string> args = {"prune"};
  if (dry_run) args.emplace_back("--dry-run");
  if (verbose) args.emplace_back("--verbose");
  return run_lfs(repo, std::move(args));
}

// Reads lines of the form PATTERN [lockable] (SOURCE). "*.psd [lockable] (.gitattributes)" gives
// the pattern "*.psd", lockable, with the source ".gitattributes". Lines that do not fit are
// skipped, not reported.
std::vector<types::LfsTrackRule> parse_track_output(std::string_view output) {
  std::vector<types::LfsTrackRule> rules;
  bool listing = false;
  for (std::string_view line : util::lines(output, util::LineEnd::CrLf)) {
    std::string_view t = text::trim(line);
    if (t.empty()) continue;
    if (t.starts_with("Listing tracked patterns")) {
      listing = true;
      continue;
    }
    // Everything from this heading on is left unread, so excluded patterns do not turn up as
    // tracked ones.
    if (t.starts_with("Listing excluded patterns")) break;
    // Before the heading only indented lines are taken as rules. The test looks at `line`, because
    // `t` has lost its indentation.
    if (!listing && !line.starts_with("    ") && !line.starts_with("\t")) continue;
    // The last bracket opens the source, so a pattern with brackets stays whole: "a(1).bin
    // (.gitattributes)" gives "a(1).bin".
    std::size_t open = t.rfind('(');
    if (open == t.npos || !t.ends_with(')')) continue;
    // The 2 stands for both brackets: in "x (ab)" the size is 6 and `open` is 2, which leaves a
    // length of 2.
    std::string source = text::trimmed(t.substr(open + 1, t.size() - open - 2));
    std::string_view rest = text::trim(t.substr(0, open));
    bool lockable = false;
    constexpr std::string_view kLockable = "[lockable]";
    if (rest.ends_with(kLockable)) {
      lockable = true;
      rest = text::trim(rest.substr(0, rest.size() - kLockable.size()));
    }
    if (rest.empty()) continue;
    rules.push_back(
        {.pattern = std::string(rest), .lockable = lockable, .source = std::move(source)});
  }
  return rules;
}

}  // namespace tessork::core::lfs
