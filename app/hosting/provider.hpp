// Which hosting service serves a host, and at which REST API base URL.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "stores/settings.hpp"
#include "util/text_result.hpp"

namespace tessork::app::hosting {

/// The public GitLab host (the public GitHub hosts are in url.hpp).
inline constexpr std::string_view kGitLabHost = "gitlab.com";

struct HostProvider {
  enum class Kind { GitHub, GitLab, Unknown };
  Kind kind = Kind::Unknown;
  std::string api_base;  ///< request paths are appended directly; empty for Unknown

  bool github() const { return kind == Kind::GitHub; }
  bool gitlab() const { return kind == Kind::GitLab; }
};

/// The kind of provider of a host: the first custom host of that name decides alone, else the
/// public services, else Unknown (resolve_host_provider's match, without its API base URL).
HostProvider::Kind host_provider_kind(std::string_view host,
                                      std::span<const settings::CustomHost> custom_hosts);

/// The provider of a host: the first custom host of that name decides alone (its API base URL
/// checked, its error the result), else the public services, else Unknown.
TextResult<HostProvider> resolve_host_provider(std::string_view host,
                                               std::span<const settings::CustomHost> custom_hosts);

/// The first custom host whose name, trimmed, equals `host` trimmed, ignoring ASCII case.
const settings::CustomHost* find_custom_host(std::string_view host,
                                             std::span<const settings::CustomHost> custom_hosts);

/// Equality ignoring the case of ASCII letters only.
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace tessork::app::hosting
