// Reading a whole file into memory: the one loop every reader of small files goes through.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace tessork::util {

/// What a reader may refuse before or while it reads.
struct ReadLimits {
  /// Anything but a regular file is refused before a byte is read, and the file is opened
  /// without blocking: a FIFO would wait for a writer, a device could stream for ever.
  bool regular_only = false;
  /// Files larger than this are refused, by their size when opened or as they grow.
  std::optional<std::uintmax_t> max_bytes;
};

/// Why a file was not read. The caller words it: the texts differ by what is being read.
struct ReadFailure {
  enum class Kind { System, NotRegular, TooLarge };
  Kind kind = Kind::System;
  int errnum = 0;   ///< System: the errno of the open, the status or the read that failed
  mode_t mode = 0;  ///< NotRegular: the file's type and permissions
  /// TooLarge: the size the file had when opened; absent when it grew past the limit while
  /// it was read.
  std::optional<std::uintmax_t> size;
};

/// The whole content of the file at `path`.
std::expected<std::string, ReadFailure> read_file(const char* path, ReadLimits limits = {});

/// The whole content of a file the caller has just opened as `fd` (closed here). A negative
/// `fd` is the open's failure and reads as that errno, so that a caller may open with its
/// own flags (relative to a folder, no links followed) and still have the open's errno.
std::expected<std::string, ReadFailure> read_opened(int fd, ReadLimits limits = {});

}  // namespace tessork::util
