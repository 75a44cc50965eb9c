// API base URLs of self-hosted servers: the parse every hosting address goes through and the
// rules a user-supplied API base URL must meet.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/text_result.hpp"

namespace tessork::app::hosting {

/// An absolute URL: the web's special schemes read by libcurl's URL parser (host in lower case,
/// "." and ".." segments resolved); any other scheme is kept with its remainder as an opaque
/// path.
struct Url {
  std::string scheme;  ///< lower case
  std::string username;
  std::optional<std::string> password;
  std::optional<std::string> host;    ///< lower case; none for a URL without authority
  std::optional<std::uint16_t> port;  ///< none when absent or the scheme's default
  std::string path;
  std::optional<std::string> query;     ///< without its "?"
  std::optional<std::string> fragment;  ///< without its "#"
};

/// Parses an absolute URL; the parser's error text ("relative URL without a base", "empty
/// host", "invalid port number", "invalid domain character", "invalid IPv6 address").
TextResult<Url> parse_url(std::string_view text);

/// The public GitHub host and its API host.
inline constexpr std::string_view kGitHubHost = "github.com";
inline constexpr std::string_view kGitHubApiHost = "api.github.com";

/// Checks a custom host's API base URL against the git host it serves (or a trusted API host)
/// and gives it in one normal form: "https://", the host in lower case, a port other than 443,
/// the path without trailing slashes. The first rule that fails gives its fixed text.
TextResult<std::string> validate_and_normalize_api_url(
    std::string_view raw, std::string_view git_host,
    const std::optional<std::string>& trusted_api_host);

}  // namespace tessork::app::hosting
