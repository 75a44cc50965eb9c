/*
 * Turns libgit2 diffs into the records the page shows: lists of changed files, one file's hunks,
 * and the Git LFS pointers on either side of a change. A request turns its ids into commits and
 * trees, or takes the index and working tree, and has libgit2 build a diff. Deltas then give
 * status and path, and patches give hunks and lines. One-file reads go through a callback that
 * makes the diff, because a read with little context may need a second, wider one. Objects from
 * libgit2 move into owning wrappers as soon as they are obtained, and its failures come back as
 * error results, except where a lookup is optional and the error is cleared.
 */
#include "core/diff.hpp"

#include <functional>

#include "core/page_paths.hpp"
#include "core/text.hpp"
#include "util/decimal.hpp"

namespace tessork::core::diff {

using types::DiffLineKind;
using types::FileStatus;

namespace {

// Statuses without a counterpart, such as unmodified, ignored or conflicted, give nothing: file
// lists skip them and one-file reads report the file as not found. Untracked counts as added
// because the unstaged diff asks for untracked files too.
std::optional<FileStatus> map_status(git_delta_t status) {
  switch (status) {
    case GIT_DELTA_ADDED:
    case GIT_DELTA_UNTRACKED:
      return FileStatus::Added;
    case GIT_DELTA_DELETED:
      return FileStatus::Deleted;
    case GIT_DELTA_MODIFIED:
      return FileStatus::Modified;
    case GIT_DELTA_RENAMED:
      return FileStatus::Renamed;
    case GIT_DELTA_COPIED:
      return FileStatus::Copied;
    case GIT_DELTA_TYPECHANGE:
      return FileStatus::TypeChange;
    default:
      return std::nullopt;
  }
}

/// Kind of a listed hunk line; the end-of-file markers and header origins are not lines.
std::optional<DiffLineKind> line_kind(char origin) {
  switch (origin) {
    case GIT_DIFF_LINE_ADDITION:
      return DiffLineKind::Addition;
    case GIT_DIFF_LINE_DELETION:
      return DiffLineKind::Deletion;
    case GIT_DIFF_LINE_CONTEXT_EOFNL:
    case GIT_DIFF_LINE_ADD_EOFNL:
    case GIT_DIFF_LINE_DEL_EOFNL:
    case GIT_DIFF_LINE_FILE_HDR:
    case GIT_DIFF_LINE_HUNK_HDR:
    case GIT_DIFF_LINE_BINARY:
      return std::nullopt;
    // Plain context lines land here, so an origin not named above is shown as context and not
    // dropped.
    default:
      return DiffLineKind::Context;
  }
}

/// The line's text as the page shows it: lossy UTF-8 without its line end (however many
/// carriage returns precede the line feed).
std::string line_text(const git_diff_line& line) {
  // libgit2 does not end the content with a NUL; the length is the only bound.
  std::string_view raw(line.content, line.content_len);
  while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.remove_suffix(1);
  return text::lossy_utf8(raw);
}

// A submodule is recorded as a commit entry in a tree. One side is enough, so adding a submodule,
// removing it, or replacing it with a file all count.
bool is_submodule(const git_diff_delta& delta) {
  return delta.old_file.mode == GIT_FILEMODE_COMMIT || delta.new_file.mode == GIT_FILEMODE_COMMIT;
}

// Only a rename or copy has a distinct earlier path worth reporting; for other changes libgit2
// names the same path on both sides.
std::optional<std::string> old_path_of(const git_diff_delta& delta, FileStatus status) {
  if (status != FileStatus::Renamed && status != FileStatus::Copied) return std::nullopt;
  if (delta.old_file.path == nullptr) return std::nullopt;
  return text::lossy_utf8(delta.old_file.path);
}

/// Path components without empty ones, so that "a//b/" and "a/b" compare equal.
std::vector<std::string_view> components(std::string_view path) {
  // The pieces are views into the given path, which has to outlive them.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Reaching start == size is harmless: the piece is empty and gets dropped. "a//b/" gives "a" at
  // 0, an empty piece at 2, "b" at 3 and an empty piece at 5, so the result is {a, b}.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A side without a path matches nothing, not even an empty wanted path.
bool same_path(const char* side, const std::vector<std::string_view>& wanted) {
  return side != nullptr && components(side) == wanted;
}

// Fails when the id is unknown and also when it names an object that is not a commit.
Result<git2::Commit> load_commit(git_repository* repo, const git_oid& id) {
  git_commit* c = nullptr;
  if (int rc = git_commit_lookup(&c, repo, &id); rc < 0) return git2::fail(rc);
  return git2::Commit(c);
}

Result<git2::Tree> commit_tree(git_commit* commit) {
  git_tree* t = nullptr;
  if (int rc = git_commit_tree(&t, commit); rc < 0) return git2::fail(rc);
  return git2::Tree(t);
}

/// Two trees' diff with renames found as git finds them. A file that became a link (or the
/// other way) is one change of type, as git lists it, not a deletion and an addition of the same
/// path. Renames follow `diff.renames` at git's 50% threshold, with white space counted in the
/// similarity as git counts it: libgit2 by default ignores leading white space there, and then
/// pairs files git scores a few percent alike (a test file re-indented into a new one).
Result<git2::Diff> trees_diff(git_repository* repo, git_tree* from, git_tree* to,
                              DiffOptions* options) {
  // Declared out here so that default options live until the libgit2 call below has read them.
  DiffOptions defaults;
  DiffOptions& used = options != nullptr ? *options : defaults;
  // The flag is set on the caller's own options object when one is given, and stays set there
  // afterwards.
  used.add_flags(GIT_DIFF_INCLUDE_TYPECHANGE);
  git_diff* d = nullptr;
  // Either tree may be null, which libgit2 takes as the empty tree; the first commit of a history
  // relies on this.
  if (int rc = git_diff_tree_to_tree(&d, repo, from, to, used.get()); rc < 0) return git2::fail(rc);
  git2::Diff diff(d);
  git_diff_find_options find = GIT_DIFF_FIND_OPTIONS_INIT;
  find.flags = GIT_DIFF_FIND_BY_CONFIG | GIT_DIFF_FIND_DONT_IGNORE_WHITESPACE;
  find.rename_threshold = 50;
  // Rename detection rewrites the diff in place, merging a deletion and an addition into one
  // delta. Delta counts and indexes are therefore only meaningful after this step, which is why it
  // happens before the diff is handed out.
  if (auto ok = git2::check(git_diff_find_similar(diff.get(), &find)); !ok)
    return std::unexpected(ok.error());
  return diff;
}

// Compares the two trees directly, without looking for a common ancestor: what only `to` has is an
// addition, what only `from` has is a deletion. Swapping the ids swaps the two.
Result<git2::Diff> compare_diff(git_repository* repo, const git_oid& from, const git_oid& to,
                                DiffOptions* options) {
  auto a = load_commit(repo, from);
  if (!a) return std::unexpected(a.error());
  auto b = load_commit(repo, to);
  if (!b) return std::unexpected(b.error());
  auto ta = commit_tree(a->get());
  if (!ta) return std::unexpected(ta.error());
  auto tb = commit_tree(b->get());
  if (!tb) return std::unexpected(tb.error());
  return trees_diff(repo, ta->get(), tb->get(), options);
}

/// The index of the delta a one-file diff is about, or FileNotInCommit.
Result<std::size_t> find_delta(git_diff* diff, std::string_view path) {
  // Compared by components, so doubled or trailing slashes in the request do not matter. The first
  // delta with the path on either side wins.
  const auto wanted = components(path);
  const std::size_t n = git_diff_num_deltas(diff);
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff, i);
    if (!same_path(delta->new_file.path, wanted) && !same_path(delta->old_file.path, wanted))
      continue;
    // A match with an unlisted status ends the search as not found. Callers rely on this when they
    // dereference map_status for the returned index without testing it.
    if (!map_status(delta->status)) break;
    return i;
  }
  return std::unexpected(Error::file_not_in_commit(std::string(path)));
}

// Success may still hold an empty patch, as libgit2 makes none for some binary or unchanged files.
// Callers test the patch itself before walking it.
Result<git2::Patch> patch_of(git_diff* diff, std::size_t index) {
  git_patch* p = nullptr;
  if (int rc = git_patch_from_diff(&p, diff, index); rc < 0) return git2::fail(rc);
  return git2::Patch(p);
}

bool patch_is_binary(git_patch* patch) {
  return (git_patch_get_delta(patch)->flags & GIT_DIFF_FLAG_BINARY) != 0;
}

/// Walks the listed lines of every hunk: `on_hunk(header)` then `on_line(kind, line)`.
template <class OnHunk, class OnLine>
Result<void> walk_hunks(git_patch* patch, OnHunk&& on_hunk, OnLine&& on_line) {
  // The header callback runs before the lines of its hunk, so callers can append each line to the
  // last hunk they stored. A failure midway leaves their records half filled, and they return the
  // error in place of the record.
  const std::size_t hunks = git_patch_num_hunks(patch);
  for (std::size_t h = 0; h < hunks; ++h) {
    const git_diff_hunk* hunk = nullptr;
    std::size_t lines = 0;
    if (int rc = git_patch_get_hunk(&hunk, &lines, patch, h); rc < 0) return git2::fail(rc);
    on_hunk(text::trimmed(text::lossy_utf8(std::string_view(hunk->header, hunk->header_len))));
    for (std::size_t l = 0; l < lines; ++l) {
      const git_diff_line* line = nullptr;
      if (int rc = git_patch_get_line_in_hunk(&line, patch, h, l); rc < 0) return git2::fail(rc);
      if (auto kind = line_kind(line->origin)) on_line(*kind, *line);
    }
  }
  return {};
}

// libgit2 gives -1 for the side a line does not exist on: an added line has no old number, a
// deleted one no new number.
std::optional<std::uint32_t> lineno(int n) {
  if (n < 0) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

/// The working-tree diff limited to one path, with the index re-read first so that what git
/// children wrote to it is seen.
Result<git2::Diff> workdir_diff(git_repository* repo, bool staged, DiffOptions& options) {
  // If the index cannot be opened, the wrapper stays null and libgit2 falls back to the
  // repository's own index in the diff calls below.
  git_index* raw_index = nullptr;
  git2::Index index;
  if (git_repository_index(&raw_index, repo) == 0) {
    index.reset(raw_index);
    // The 1 forces a read from disk even if the index looks unchanged, dropping unsaved changes in
    // memory. A failed read is not fatal: the diff goes on with the index as it stands, and the
    // error is cleared so that it does not linger.
    if (git_index_read(index.get(), 1) < 0) git_error_clear();
  } else {
    git_error_clear();
  }
  git_diff* d = nullptr;
  int rc = 0;
  // Staged compares HEAD's tree with the index, unstaged the index with the working tree. Neither
  // runs rename detection, so a moved file appears as a deletion and an addition.
  if (staged) {
    git2::Tree head_tree;
    git_object* peeled = nullptr;
    // The ^{tree} suffix makes libgit2 peel HEAD down to a tree, which is what makes the cast
    // below valid.
    if (git_revparse_single(&peeled, repo, "HEAD^{tree}") == 0)
      head_tree.reset(reinterpret_cast<git_tree*>(peeled));
    else
      git_error_clear();  // an unborn branch: compare with the empty tree
    rc = git_diff_tree_to_index(&d, repo, head_tree.get(), index.get(), options.get());
  } else {
    // Without recursion an untracked folder would be one entry for the folder, and a new file
    // inside it could not be found by its path. Showing the content gives the new file's lines as
    // additions.
    options.add_flags(GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS |
                      GIT_DIFF_SHOW_UNTRACKED_CONTENT);
    rc = git_diff_index_to_workdir(&d, repo, index.get(), options.get());
  }
  if (rc < 0) return git2::fail(rc);
  return git2::Diff(d);
}

bool is_blank(std::string_view line) {
  return text::trim(line).empty();
}

/// A pointer file is a handful of lines; anything longer is ordinary content.
constexpr std::size_t kMaxPointerLines = 8;

/// Makes the diff a one-file read is about with the options it is given.
using MakeDiff = std::function<Result<git2::Diff>(DiffOptions&)>;

/// The one file `path` of the diff `make` gives, with `context_lines` lines of context. A
/// pointer file's version line never changes, so with less than git's default context a
/// changed pointer is no longer whole in its hunk: a short text change read so takes its
/// pointers from a second read with the default context.
Result<types::FileDiff> read_one_file(const MakeDiff& make, const std::string& path,
                                      bool ignore_whitespace, std::uint32_t context_lines) {
  DiffOptions options = make_diff_options(path, ignore_whitespace, context_lines);
  auto diff = make(options);
  if (!diff) return std::unexpected(diff.error());
  auto out = single_file_diff(diff->get(), path);
  // Returned as it is on failure, for binary files, when there are no hunks, and when the context
  // was already wide enough for the pointers to have been read.
  if (!out || out->is_binary || out->hunks.empty() || context_lines >= kDefaultContext) return out;
  std::size_t additions = 0, deletions = 0;
  for (const auto& hunk : out->hunks)
    for (const auto& line : hunk.lines) {
      // Each comparison adds 0 or 1. A pointer whose oid and size change counts 2 additions and 2
      // deletions; read with context 0, its hunk lacks the version line, so the second read
      // follows.
      additions += line.kind == DiffLineKind::Addition;
      deletions += line.kind == DiffLineKind::Deletion;
    }
  if (additions > kMaxPointerLines || deletions > kMaxPointerLines) return out;
  // Same path and white space handling, but the default context. It has to be a separate options
  // object, since the context is part of what the diff is made with.
  DiffOptions whole = make_diff_options(path, ignore_whitespace);
  auto again = make(whole);
  if (!again) return std::unexpected(again.error());
  auto wide = single_file_diff(again->get(), path);
  if (!wide) return std::unexpected(wide.error());
  // Only the pointers are taken from the wide read; the hunks keep the context the caller asked
  // for.
  out->lfs_old = std::move(wide->lfs_old);
  out->lfs_new = std::move(wide->lfs_new);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Options

DiffOptions::DiffOptions() {
  git_diff_options_init(&opts_, GIT_DIFF_OPTIONS_VERSION);
}

// Only stores the path; the pointers libgit2 needs are set in get().
void DiffOptions::set_path(std::string path) {
  path_ = std::move(path);
  // A page-given path names one file, never a pattern.
  opts_.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
}

// The pathspec points into this object, so it is rebuilt on every call: options are returned by
// value, and a pointer set earlier could refer to the object they were moved from. The result is
// valid only while this object lives and its path is unchanged. Without a path the count is 0,
// which means every file.
const git_diff_options* DiffOptions::get() {
  if (path_) {
    path_ptr_ = path_->data();
    opts_.pathspec.strings = &path_ptr_;
    opts_.pathspec.count = 1;
  } else {
    opts_.pathspec.strings = nullptr;
    opts_.pathspec.count = 0;
  }
  return &opts_;
}

DiffOptions make_diff_options(std::optional<std::string_view> path, bool ignore_whitespace,
                              std::uint32_t context_lines) {
  DiffOptions options;
  options.set_context(context_lines);
  if (path) options.set_path(std::string(*path));
  if (ignore_whitespace)
    options.add_flags(GIT_DIFF_IGNORE_WHITESPACE | GIT_DIFF_IGNORE_WHITESPACE_CHANGE |
                      GIT_DIFF_IGNORE_WHITESPACE_EOL);
  return options;
}

// ---------------------------------------------------------------------------------------------
// Commits and comparisons

Result<git2::Diff> diff_for_commit(git_repository* repo, git_commit* commit, DiffOptions* options) {
  // A merge is compared with its first parent only, so it shows what merging brought into that
  // line of history. A commit without parents leaves the parent tree null and lists all its files
  // as added.
  auto tree = commit_tree(commit);
  if (!tree) return std::unexpected(tree.error());
  git2::Tree parent_tree;
  if (git_commit_parentcount(commit) > 0) {
    git_commit* parent = nullptr;
    if (int rc = git_commit_parent(&parent, commit, 0); rc < 0) return git2::fail(rc);
    // Frees the parent commit at the end of this block; the tree taken from it is an object of its
    // own and outlives it.
    git2::Commit owned(parent);
    auto pt = commit_tree(owned.get());
    if (!pt) return std::unexpected(pt.error());
    parent_tree = std::move(*pt);
  }
  return trees_diff(repo, parent_tree.get(), tree->get(), options);
}

Result<std::vector<types::DiffFile>> commit_files_at(git_repository* repo, const git_oid& id) {
  auto commit = load_commit(repo, id);
  if (!commit) return std::unexpected(commit.error());
  auto diff = diff_for_commit(repo, commit->get());
  if (!diff) return std::unexpected(diff.error());
  return diff_files_from_diff(diff->get());
}

Result<types::FileDiff> file_diff(git_repository* repo, const git_oid& id, std::string_view path,
                                  bool ignore_whitespace, std::uint32_t context_lines) {
  auto commit = load_commit(repo, id);
  if (!commit) return std::unexpected(commit.error());
  // The callback can run twice, so the commit is looked up once outside it and captured by
  // reference; it outlives the call.
  return read_one_file(
      [&](DiffOptions& options) { return diff_for_commit(repo, commit->get(), &options); },
      page_paths::with_slashes(path), ignore_whitespace, context_lines);
}

Result<std::vector<types::DiffFile>> commit_files(git_repository* repo, std::string_view id) {
  auto oid = git2::parse_oid(id);
  if (!oid) return std::unexpected(oid.error());
  return commit_files_at(repo, *oid);
}

Result<types::FileDiff> file_diff_opts(git_repository* repo, std::string_view id,
                                       std::string_view path, bool ignore_whitespace,
                                       std::uint32_t context_lines) {
  auto oid = git2::parse_oid(id);
  if (!oid) return std::unexpected(oid.error());
  return file_diff(repo, *oid, path, ignore_whitespace, context_lines);
}

Result<std::vector<types::DiffFile>> compare_commits_files(git_repository* repo,
                                                           std::string_view from_id,
                                                           std::string_view to_id) {
  auto from = git2::parse_oid(from_id);
  if (!from) return std::unexpected(from.error());
  auto to = git2::parse_oid(to_id);
  if (!to) return std::unexpected(to.error());
  auto diff = compare_diff(repo, *from, *to, nullptr);
  if (!diff) return std::unexpected(diff.error());
  return diff_files_from_diff(diff->get());
}

Result<std::string> merge_base(git_repository* repo, std::string_view a, std::string_view b) {
  auto one = git2::parse_oid(a);
  if (!one) return std::unexpected(one.error());
  auto two = git2::parse_oid(b);
  if (!two) return std::unexpected(two.error());
  git_oid base;
  // Histories without a common ancestor make libgit2 return a negative "not found" code, so they
  // come back as an error and not as an empty id.
  if (int rc = git_merge_base(&base, repo, &*one, &*two); rc < 0) return git2::fail(rc);
  return git2::oid_hex(base);
}

Result<types::FileDiff> compare_commits_file_diff(git_repository* repo, std::string_view from_id,
                                                  std::string_view to_id, std::string_view path,
                                                  bool ignore_whitespace,
                                                  std::uint32_t context_lines) {
  auto from = git2::parse_oid(from_id);
  if (!from) return std::unexpected(from.error());
  auto to = git2::parse_oid(to_id);
  if (!to) return std::unexpected(to.error());
  return read_one_file(
      [&](DiffOptions& options) { return compare_diff(repo, *from, *to, &options); },
      page_paths::with_slashes(path), ignore_whitespace, context_lines);
}

// ---------------------------------------------------------------------------------------------
// Working tree

Result<types::FileDiff> workdir_file_diff_opts(git_repository* repo, std::string_view path,
                                               bool staged, bool ignore_whitespace,
                                               std::uint32_t context_lines) {
  // The callback opens and re-reads the index each time it runs, so a second read for pointers
  // sees the index as it is by then.
  return read_one_file([&](DiffOptions& options) { return workdir_diff(repo, staged, options); },
                       page_paths::with_slashes(path), ignore_whitespace, context_lines);
}

// Unlike the page's FileDiff, this keeps each line's exact bytes, line end included, with no UTF-8
// repair, and white space changes are never ignored.
Result<RawFileDiff> workdir_raw_diff(git_repository* repo, std::string_view path, bool staged,
                                     std::uint32_t context_lines) {
  const std::string normal = page_paths::with_slashes(path);
  DiffOptions options = make_diff_options(normal, false, context_lines);
  auto diff = workdir_diff(repo, staged, options);
  if (!diff) return std::unexpected(diff.error());
  auto index = find_delta(diff->get(), normal);
  if (!index) return std::unexpected(index.error());
  const git_diff_delta& delta = *git_diff_get_delta(diff->get(), *index);
  RawFileDiff out;
  out.status = *map_status(delta.status);
  // The path as the repository spells it (the page may have sent backslashes).
  const char* known = delta.new_file.path ? delta.new_file.path : delta.old_file.path;
  out.path = known ? known : normal;
  auto patch = patch_of(diff->get(), *index);
  if (!patch) return std::unexpected(patch.error());
  // Without a patch the record still carries status and path, with no hunks.
  if (!*patch) return out;
  auto walked = walk_hunks(
      patch->get(),
      [&](std::string header) {
        out.hunks.push_back({std::move(header), {}});
      },
      [&](DiffLineKind kind, const git_diff_line& line) {
        // A last line without a line feed is recognisable here by its text not ending in one.
        out.hunks.back().lines.push_back({kind, std::string(line.content, line.content_len)});
      });
  if (!walked) return std::unexpected(walked.error());
  return out;
}

// ---------------------------------------------------------------------------------------------
// From libgit2 diffs to records

Result<std::vector<types::DiffFile>> diff_files_from_diff(git_diff* diff) {
  // Builds a patch for each listed delta to count its lines, so the cost grows with the changed
  // content and not just the number of files. One failing patch fails the whole list.
  std::vector<types::DiffFile> files;
  const std::size_t n = git_diff_num_deltas(diff);
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta& delta = *git_diff_get_delta(diff, i);
    auto status = map_status(delta.status);
    if (!status) continue;
    auto patch = patch_of(diff, i);
    if (!patch) return std::unexpected(patch.error());
    types::DiffFile file;
    file.status = *status;
    file.path = delta_path(delta);
    file.old_path = old_path_of(delta, *status);
    file.is_submodule = is_submodule(delta);
    // Line counts keep their defaults for binary files, as there are no lines to count.
    if (!*patch || patch_is_binary(patch->get())) {
      file.is_binary = true;
    } else {
      std::size_t context = 0, additions = 0, deletions = 0;
      if (int rc = git_patch_line_stats(&context, &additions, &deletions, patch->get()); rc < 0)
        return git2::fail(rc);
      file.additions = static_cast<std::uint32_t>(additions);
      file.deletions = static_cast<std::uint32_t>(deletions);
      // A pointer has a version, an oid and a size line, so adding one is 3 additions. Larger
      // changes skip the walk over the lines and keep the flag's default.
      if (additions <= 4 && deletions <= 4) {
        auto [old_side, new_side] = lfs_sides(patch->get());
        // One pointer side is enough. When only oid and size change, the version line is seen only
        // as context, so a diff made with too little context can miss the pointer.
        file.is_lfs = old_side.has_value() || new_side.has_value();
      }
    }
    files.push_back(std::move(file));
  }
  return files;
}

Result<types::FileDiff> single_file_diff(git_diff* diff, std::string_view path) {
  auto index = find_delta(diff, path);
  if (!index) return std::unexpected(index.error());
  const git_diff_delta& delta = *git_diff_get_delta(diff, *index);
  types::FileDiff out;
  out.status = *map_status(delta.status);
  out.path = delta_path(delta);
  out.old_path = old_path_of(delta, out.status);
  out.is_submodule = is_submodule(delta);
  auto patch = patch_of(diff, *index);
  if (!patch) return std::unexpected(patch.error());
  // No patch means no content to show; the file is reported as binary with its status and paths.
  if (!*patch) {
    out.is_binary = true;
    return out;
  }
  // libgit2 1.5 sets the binary flag only once the patch has looked at the content.
  out.is_binary = patch_is_binary(patch->get());
  auto walked = walk_hunks(
      patch->get(),
      [&](std::string header) {
        out.hunks.push_back({std::move(header), {}});
      },
      [&](DiffLineKind kind, const git_diff_line& line) {
        out.hunks.back().lines.push_back(
            {kind, lineno(line.old_lineno), lineno(line.new_lineno), line_text(line)});
        // Only a side's last line can lack its line end: where git writes its "\ No newline
        // at end of file" after it.
        if (line.content_len > 0 && line.content[line.content_len - 1] == '\n') return;
        // A context line belongs to both sides and sets both flags. Changing a last line "end" to
        // "end\n" gives a deletion without a line feed, setting only the old flag, and an addition
        // with one, setting nothing.
        if (kind != DiffLineKind::Addition) out.old_no_newline = true;
        if (kind != DiffLineKind::Deletion) out.new_no_newline = true;
      });
  if (!walked) return std::unexpected(walked.error());
  std::tie(out.lfs_old, out.lfs_new) = lfs_sides(patch->get());
  return out;
}

// The new side comes first, so a renamed file is listed under its present name; with neither side
// known the path is empty.
std::string delta_path(const git_diff_delta& delta) {
  if (delta.new_file.path) return text::lossy_utf8(delta.new_file.path);
  if (delta.old_file.path) return text::lossy_utf8(delta.old_file.path);
  return {};
}

// ---------------------------------------------------------------------------------------------
// Git LFS pointers

std::pair<std::optional<types::LfsPointer>, std::optional<types::LfsPointer>> lfs_sides(
    git_patch* patch) {
  // Rebuilds the start of both file versions from the hunks: deletions go to the old side,
  // additions to the new, context to both. With oid and size changed and version as context, each
  // side gets 3 lines.
  std::vector<std::string> old_lines, new_lines;
  const std::size_t hunks = git_patch_num_hunks(patch);
  for (std::size_t h = 0; h < hunks; ++h) {
    const git_diff_hunk* hunk = nullptr;
    std::size_t lines = 0;
    if (git_patch_get_hunk(&hunk, &lines, patch, h) < 0) {
      // Pointers are an extra to the diff, so an unreadable hunk or line is skipped and its error
      // cleared, not passed on.
      git_error_clear();
      continue;
    }
    for (std::size_t l = 0; l < lines; ++l) {
      const git_diff_line* line = nullptr;
      if (git_patch_get_line_in_hunk(&line, patch, h, l) < 0) {
        git_error_clear();
        continue;
      }
      auto kind = line_kind(line->origin);
      if (!kind) continue;
      std::string content = line_text(*line);
      if (*kind == DiffLineKind::Addition) {
        new_lines.push_back(std::move(content));
      } else if (*kind == DiffLineKind::Deletion) {
        old_lines.push_back(std::move(content));
      } else {
        // Copy first, move second: the other order would give the old side an emptied string.
        old_lines.push_back(content);
        new_lines.push_back(std::move(content));
      }
      // The ninth line on either side ends the search for both. Replacing a 100-line text with a
      // 3-line pointer therefore reports no pointer, not even for the new side.
      if (old_lines.size() > kMaxPointerLines || new_lines.size() > kMaxPointerLines)
        return {std::nullopt, std::nullopt};
    }
  }
  return {parse_lfs_pointer(old_lines), parse_lfs_pointer(new_lines)};
}

std::optional<types::LfsPointer> parse_lfs_pointer(const std::vector<std::string>& lines) {
  // The prefix stops before the version number, so the pointer is accepted whatever version
  // follows.
  static constexpr std::string_view kVersion = "version https://git-lfs.github.com/spec/";
  auto it = lines.begin();
  while (it != lines.end() && is_blank(*it)) ++it;
  // The version line must be the first line that is not blank; otherwise the text is ordinary
  // content, even if oid and size lines follow.
  if (it == lines.end() || !std::string_view(*it).starts_with(kVersion)) return std::nullopt;
  std::optional<std::string> oid;
  std::optional<std::uint64_t> size;
  for (++it; it != lines.end(); ++it) {
    std::string_view line = *it;
    // The length test drops lines too short to hold the "oid " key. Lines with other keys fall
    // through both tests below and are ignored.
    if (is_blank(line) || line.size() < 4) continue;
    if (line.starts_with("oid ")) {
      // Keeps the hash name with the value: "oid sha256:ab12" gives "sha256:ab12". A repeated key
      // overwrites the earlier value.
      oid = text::trimmed(line.substr(4));
    } else if (line.size() >= 5 && line.starts_with("size ")) {
      size = util::decimal_count(text::trim(line.substr(5)));
    }
  }
  // A pointer needs both values; a version line alone, as in a hunk that cuts the rest off, is not
  // reported as one.
  if (!oid || !size) return std::nullopt;
  return types::LfsPointer{*oid, *size};
}

}  // namespace tessork::core::diff
