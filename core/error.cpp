/*
 * Builds the core's errors and turns them into the text the user reads. Each factory sets the kind
 * and whichever field that kind uses, leaving the rest at their defaults, and display() reads back
 * that same field, so the two must agree. A libgit2 failure enters through last_git_error, which
 * copies the thread's last message and passes it to from_git; display() then names its class and
 * code through the two lookup functions.
 */
#include "core/error.hpp"

#include <git2.h>

#include <cstring>

#include "core/text.hpp"

namespace tessork::core {

Error Error::not_a_repository(std::string path) {
  return Error{.kind = ErrorKind::NotARepository, .text = std::move(path)};
}
Error Error::file_not_in_commit(std::string path) {
  return Error{.kind = ErrorKind::FileNotInCommit, .text = std::move(path)};
}
Error Error::no_workdir() {
  return Error{.kind = ErrorKind::NoWorkdir};
}
Error Error::cannot_delete_current_branch() {
  return Error{.kind = ErrorKind::CannotDeleteCurrentBranch};
}
Error Error::stash_not_found(std::uint32_t index) {
  return Error{.kind = ErrorKind::StashNotFound, .index = index};
}
Error Error::message(std::string text) {
  return Error{.kind = ErrorKind::Message, .text = std::move(text)};
}
Error Error::from_git(GitError e) {
  return Error{.kind = ErrorKind::Git, .git = std::move(e)};
}

std::string Error::display() const {
  // There is no default case, so a compiler that checks enum switches can point out a newly added
  // kind that has no text here.
  switch (kind) {
    case ErrorKind::NotARepository:
      return "not a git repository: " + text::excerpt(text);
    case ErrorKind::FileNotInCommit:
      return "file not changed in this commit: " + text::excerpt(text);
    case ErrorKind::NoWorkdir:
      return "this repository has no working directory";
    case ErrorKind::CannotDeleteCurrentBranch:
      return "cannot delete the current branch";
    case ErrorKind::StashNotFound:
      return text::cat("stash entry not found: stash@{", index, "}");
    // Returned whole, unlike the paths above: the code that builds the message decides its length,
    // as git_runner does when it bounds git's lines beforehand.
    case ErrorKind::Message:
      return text;
    case ErrorKind::Git: {
      // libgit2 repeats names it refuses; a huge one is shortened like every echoed argument.
      std::string out = text::excerpt(git.message, 2 * text::kExcerptLimit);
      // Class and code are added when they say something beyond "none" and "generic". A missing
      // reference, class 4 with code -3, ends in "; class=Reference (4); code=NotFound (-3)".
      if (git.klass != GIT_ERROR_NONE)
        out += text::cat("; class=", git_error_class_name(git.klass), " (", git.klass, ")");
      if (git.code != GIT_ERROR)
        out += text::cat("; code=", git_error_code_name(git.code), " (", git.code, ")");
      return out;
    }
  }
  // Reached when kind holds a number that is none of the enumerators; without it the function
  // would end without returning a value.
  return text;
}

// Must run before any other libgit2 call on this thread, including one made for cleanup, because
// that call may replace the message.
Error last_git_error(int code) {
  const git_error* last = git_error_last();
  GitError e;
  e.code = code;
  // The message belongs to libgit2, so it is copied into the string. Without a message the class
  // is none, yet the caller's code is kept and display() can still name it.
  if (last != nullptr && last->message != nullptr) {
    e.message = last->message;
    e.klass = last->klass;
  } else {
    e.message = "an unknown git error occurred";
    e.klass = GIT_ERROR_NONE;
  }
  return Error::from_git(std::move(e));
}

const char* git_error_class_name(int klass) {
  // The position is the git_error_t value, so the order must follow libgit2's enum and new names
  // go at the end. Index 4 gives "Reference"; 36, one past the last entry, gives "Unknown".
  static constexpr const char* names[] = {
      "None",       "NoMemory", "Os",       "Invalid",    "Reference", "Zlib",
      "Repository", "Config",   "Regex",    "Odb",        "Index",     "Object",
      "Net",        "Tag",      "Tree",     "Indexer",    "Ssl",       "Submodule",
      "Thread",     "Stash",    "Checkout", "FetchHead",  "Merge",     "Ssh",
      "Filter",     "Revert",   "Callback", "CherryPick", "Describe",  "Rebase",
      "Filesystem", "Patch",    "Worktree", "Sha1",       "Http",      "Internal"};
  if (klass >= 0 && klass < static_cast<int>(std::size(names))) return names[klass];
  return "Unknown";
}

// Codes are negative and have gaps, so they are matched by constant where the classes use a table.
const char* git_error_code_name(int code) {
  switch (code) {
    case GIT_OK:
      return "Ok";
    case GIT_ERROR:
      return "GenericError";
    case GIT_ENOTFOUND:
      return "NotFound";
    case GIT_EEXISTS:
      return "Exists";
    case GIT_EAMBIGUOUS:
      return "Ambiguous";
    case GIT_EBUFS:
      return "BufSize";
    case GIT_EUSER:
      return "User";
    case GIT_EBAREREPO:
      return "BareRepo";
    case GIT_EUNBORNBRANCH:
      return "UnbornBranch";
    case GIT_EUNMERGED:
      return "Unmerged";
    case GIT_ENONFASTFORWARD:
      return "NotFastForward";
    case GIT_EINVALIDSPEC:
      return "InvalidSpec";
    case GIT_ECONFLICT:
      return "Conflict";
    case GIT_ELOCKED:
      return "Locked";
    case GIT_EMODIFIED:
      return "Modified";
    case GIT_EAUTH:
      return "Auth";
    case GIT_ECERTIFICATE:
      return "Certificate";
    case GIT_EAPPLIED:
      return "Applied";
    case GIT_EPEEL:
      return "Peel";
    case GIT_EEOF:
      return "Eof";
    case GIT_EINVALID:
      return "Invalid";
    case GIT_EUNCOMMITTED:
      return "Uncommitted";
    case GIT_EDIRECTORY:
      return "Directory";
    case GIT_EMERGECONFLICT:
      return "MergeConflict";
    case GIT_PASSTHROUGH:
      return "Passthrough";
    case GIT_ITEROVER:
      return "IterOver";
    case GIT_RETRY:
      return "Retry";
    case GIT_EMISMATCH:
      return "HashsumMismatch";
    case GIT_EINDEXDIRTY:
      return "IndexDirty";
    case GIT_EAPPLYFAIL:
      return "ApplyFail";
    case GIT_EOWNER:
      return "Owner";
    default:
      return "Unknown";
  }
}

}  // namespace tessork::core
