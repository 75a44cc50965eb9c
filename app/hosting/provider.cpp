/*
 * Turns a host name into a service kind and a REST base URL, asking the configured custom hosts
 * before the two public names. Both entry points normalize the host alike and search the list with
 * the same lookup, so kind and base URL come from the same entry. A custom entry for a public name
 * therefore replaces the public defaults.
 */
#include "hosting/provider.hpp"

#include "core/text.hpp"
#include "hosting/url.hpp"

namespace tessork::app::hosting {

namespace text = core::text;

bool iequals_ascii(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The result points into the caller's list and lives no longer than it does.
const settings::CustomHost* find_custom_host(std::string_view host,
                                             std::span<const settings::CustomHost> custom_hosts) {
  const std::string_view key = text::trim(host);
  for (const auto& c : custom_hosts)
    if (iequals_ascii(text::trim(c.host), key)) return &c;
  return nullptr;
}

HostProvider::Kind host_provider_kind(std::string_view host,
                                      std::span<const settings::CustomHost> custom_hosts) {
  // The key is lower-cased fully, the comparison with a custom host ignores ASCII case only:
  // an entry written with a non-ASCII capital never matches.
  const std::string key = text::to_lower(text::trim(host));
  // The provider text is compared untrimmed, and whatever is not "gitlab", an empty text included,
  // means GitHub.
  if (const settings::CustomHost* c = find_custom_host(key, custom_hosts))
    return iequals_ascii(c->provider, "gitlab") ? HostProvider::Kind::GitLab
                                                : HostProvider::Kind::GitHub;
  if (key == kGitHubHost) return HostProvider::Kind::GitHub;
  if (key == kGitLabHost) return HostProvider::Kind::GitLab;
  return HostProvider::Kind::Unknown;
}

TextResult<HostProvider> resolve_host_provider(std::string_view host,
                                               std::span<const settings::CustomHost> custom_hosts) {
  const std::string key = text::to_lower(text::trim(host));
  HostProvider p;
  p.kind = host_provider_kind(key, custom_hosts);
  if (const settings::CustomHost* c = find_custom_host(key, custom_hosts)) {
    if (c->api_base_url) {
      auto base = validate_and_normalize_api_url(*c->api_base_url, key, c->trusted_api_host);
      if (!base) return std::unexpected(base.error());
      p.api_base = std::move(*base);
    } else {
      p.api_base = "https://" + key + (p.gitlab() ? "/api/v4" : "/api/v3");
    }
    return p;
  }
  // A host that is neither custom nor public still succeeds, with kind Unknown and an empty base,
  // so callers must test the kind before building a URL.
  if (p.github()) p.api_base = "https://" + std::string(kGitHubApiHost);
  if (p.gitlab()) p.api_base = "https://" + std::string(kGitLabHost) + "/api/v4";
  return p;
}

}  // namespace tessork::app::hosting
