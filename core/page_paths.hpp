// The one rule for paths the page gives inside a working tree.
#pragma once

#include <git2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tessork::core::page_paths {

/// Joins a page-supplied relative path to the working directory, refusing what would leave it:
/// an empty or absolute path or a ".." component ("invalid repository path: {path}"), a path
/// inside a ".git" folder, and a path that resolves through a symbolic link to a place outside
/// the working tree ("path leaves the working tree: {path}"). A missing working directory is
/// NoWorkdir. Links that stay inside the tree are allowed and not resolved in the result.
Result<std::filesystem::path> safe_join(const std::optional<std::string>& workdir,
                                        std::string_view path);

/// Only the lexical half of safe_join (empty, absolute, ".."), for paths that are looked up in
/// trees and indexes rather than on disk.
Result<void> check_relative(std::string_view path);

/// The repository's working directory without its trailing slash, or NoWorkdir: where git
/// runs for everything that changes the working tree.
Result<std::string> workdir_of(git_repository* repo);

/// The working directory, else the git directory itself, without the trailing slash: where
/// git runs for what can work without a working tree. The git directory's parent is never
/// used: for a bare repository it is an unrelated folder, possibly another repository's tree.
std::string run_dir_of(git_repository* repo);

/// Whether `folder` itself is a repository: a working tree whose ".git" is right there, or a
/// bare repository's folder. A folder inside one, or any other folder, is not.
bool is_repository_folder(const std::filesystem::path& folder);

/// The normal form of a repository path for showing and comparing: trailing '/' and '\'
/// removed while at least one character remains.
std::string display_path(std::string_view path);

/// Every backslash turned into a slash, as file look-ups by page-given paths do first.
std::string with_slashes(std::string_view path);

/// Writes a file of git's folder afresh (a plan, a message): what stands there (a stale file,
/// or a link planted to redirect the write) is removed, never followed, and the new file is
/// made exclusively, so a link planted in between makes the write fail instead of landing
/// elsewhere. A failed write leaves no file; `what` names the file in the error.
Result<void> write_fresh_file(const std::filesystem::path& path, std::string_view content,
                              std::string_view what);

/// The file's bytes, or nothing when it cannot be read as a regular file (links to one
/// included). A pipe or a device in its place is opened without blocking and never read, so
/// that it can neither hang the reader nor stream to it for ever.
std::optional<std::string> read_regular_file(const std::filesystem::path& p);

}  // namespace tessork::core::page_paths
