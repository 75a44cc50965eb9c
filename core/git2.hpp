// Owning handles for libgit2 objects and the small helpers every module uses around them.
#pragma once

#include <git2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tessork::core::git2 {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};

template <class T, void (*Free)(T*)>
using Handle = std::unique_ptr<T, Deleter<T, Free>>;

using Repository = Handle<git_repository, git_repository_free>;
using Reference = Handle<git_reference, git_reference_free>;
using Object = Handle<git_object, git_object_free>;
using Commit = Handle<git_commit, git_commit_free>;
using Tree = Handle<git_tree, git_tree_free>;
using Blob = Handle<git_blob, git_blob_free>;
using Index = Handle<git_index, git_index_free>;
using Config = Handle<git_config, git_config_free>;
using Revwalk = Handle<git_revwalk, git_revwalk_free>;
using Diff = Handle<git_diff, git_diff_free>;
using Patch = Handle<git_patch, git_patch_free>;
using Remote = Handle<git_remote, git_remote_free>;
using Reflog = Handle<git_reflog, git_reflog_free>;
using Signature = Handle<git_signature, git_signature_free>;
using Status = Handle<git_status_list, git_status_list_free>;
using Odb = Handle<git_odb, git_odb_free>;
using TreeEntry = Handle<git_tree_entry, git_tree_entry_free>;
using Blame = Handle<git_blame, git_blame_free>;
using ReferenceIterator = Handle<git_reference_iterator, git_reference_iterator_free>;

/// A git_buf that frees itself.
struct Buf {
  git_buf buf = GIT_BUF_INIT;
  Buf() = default;
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;
  ~Buf() { git_buf_dispose(&buf); }
  std::string str() const { return buf.ptr ? std::string(buf.ptr, buf.size) : std::string(); }
};

/// A git_strarray that frees itself.
struct StrArray {
  git_strarray array{};
  StrArray() = default;
  StrArray(const StrArray&) = delete;
  StrArray& operator=(const StrArray&) = delete;
  ~StrArray() { git_strarray_dispose(&array); }
};

/// The one way from a failed libgit2 call (`rc` < 0) to the core error, captured at once:
/// `if (int rc = git_x(...); rc < 0) return git2::fail(rc);`
inline std::unexpected<Error> fail(int rc) {
  return std::unexpected(last_git_error(rc));
}

/// The same as a Result, for a call whose success carries nothing.
inline Result<void> check(int rc) {
  if (rc < 0) return fail(rc);
  return {};
}

/// 40 lower-case hexadecimal digits.
std::string oid_hex(const git_oid& oid);

/// Parses an object id the way libgit2 does for text given by the page: up to 40 hexadecimal
/// digits, a shorter text standing for an id whose remaining digits are zero.
Result<git_oid> parse_oid(std::string_view text);

/// The commit with id `oid`.
Result<Commit> lookup_commit(git_repository* repo, const git_oid& oid);

/// The commit whose id the page gave, the id read as `parse_oid` reads it.
Result<Commit> lookup_commit(git_repository* repo, std::string_view id);

/// libgit2's short id of the object, falling back to a fixed seven digits when the
/// repository's core.abbrev is one that libgit2 1.5 cannot read ("auto", "no").
Result<std::string> short_id(git_object* obj);

/// The refusal of a command that found the index lock held by someone else.
Error index_locked();

/// One key of `config`, looked up by its exact name (libgit2's pattern matching loses memory
/// on every failed match): nothing when it is not set, an empty inner value when the key is
/// written without one (which reads as true).
std::optional<std::optional<std::string>> config_entry(git_config* config, const std::string& key);

/// Makes sure libgit2 is initialised once for the process.
void init();

}  // namespace tessork::core::git2
