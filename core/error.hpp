// The core's one error type: every fallible core operation returns std::expected<T, Error>.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace tessork::core {

/// A libgit2 failure, captured the moment the call failed (libgit2 keeps the message per thread
/// and the next call overwrites it).
struct GitError {
  std::string message;
  int klass = 0;  ///< git_error_t, 0 when libgit2 named no class
  int code = -1;  ///< git_error_code, GIT_ERROR (-1) is the generic code
};

/// The seven kinds of core failure, in their fixed order.
enum class ErrorKind {
  NotARepository,
  FileNotInCommit,
  NoWorkdir,
  CannotDeleteCurrentBranch,
  StashNotFound,
  Message,
  Git,
};

struct Error {
  ErrorKind kind = ErrorKind::Message;
  std::string text;         ///< the path (NotARepository, FileNotInCommit) or free text (Message)
  std::uint32_t index = 0;  ///< StashNotFound
  GitError git;             ///< Git

  static Error not_a_repository(std::string path);
  static Error file_not_in_commit(std::string path);
  static Error no_workdir();
  static Error cannot_delete_current_branch();
  static Error stash_not_found(std::uint32_t index);
  static Error message(std::string text);
  static Error from_git(GitError e);

  /// The text the user sees; the only thing of an error that leaves the core.
  std::string display() const;
};

template <class T>
using Result = std::expected<T, Error>;

/// Captures libgit2's last error for a call that returned `code` (< 0).
/// git_error_last() may be NULL in libgit2 1.5; the text then says so.
Error last_git_error(int code);

/// libgit2's class and code names as the display text writes them ("Reference", "NotFound");
/// "Unknown" for numbers this table does not know.
const char* git_error_class_name(int klass);
const char* git_error_code_name(int code);

/// "<description> (os error N)", the form every system error takes inside a message.
std::string os_error_text(int errnum);

}  // namespace tessork::core
