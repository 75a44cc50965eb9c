// Who the user is towards git and the hosting services: commit identity, the repository's
// credential helper, user names in remote URLs, hosted-remote slugs, git's credential input.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/types.hpp"

namespace tessork::core::identity {

/// The fields of git's credential-helper input this program acts on; every other key is
/// ignored.
struct CredentialRequest {
  std::optional<std::string> protocol;
  std::optional<std::string> host;
  std::optional<std::string> username;
};

/// The hosting-service view of a remote URL: lower-cased host and the owner/repository path
/// (all its segments, without ".git").
struct RemoteSlug {
  std::string host;
  std::string path;
};

/// The effective user.name and user.email, where they come from, and the global values.
Result<types::IdentityInfo> identity(git_repository* repo);

/// Sets user.name then user.email, unchanged, at the highest-priority level (normally the
/// repository's own configuration).
Result<void> set_local_identity(git_repository* repo, std::string_view name,
                                std::string_view email);

/// Removes user.name and user.email from the repository's own configuration; clearing what
/// is not set succeeds.
Result<void> clear_local_identity(git_repository* repo);

/// True when a local credential.helper entry runs this program as a helper.
Result<bool> uses_custom_helper(git_repository* repo);

/// Replaces the local credential helpers: with a value, an empty entry (which makes git
/// forget the global and system helpers) and then the value; without one, none at all.
Result<void> set_credential_helper(git_repository* repo, const std::optional<std::string>& value);

/// Puts a user name into (or, when absent or empty, removes it from) an HTTP(S) remote's
/// fetch URL. The push URL is left alone.
Result<void> set_remote_username(git_repository* repo, std::string_view remote,
                                 const std::optional<std::string>& user);

/// The URL with its user part (and password) replaced by `user`, percent-encoded, or
/// removed. Only http:// and https:// URLs carry one.
Result<std::string> rewrite_url_username(std::string_view url,
                                         const std::optional<std::string>& user);

/// Host and owner/repository path of a hosted remote, or nothing when the URL has none.
std::optional<RemoteSlug> parse_remote_slug(std::string_view url);

/// Reads git's credential-helper input: key=value lines, a later line overriding an earlier.
CredentialRequest parse_credential_request(std::string_view text);

}  // namespace tessork::core::identity
