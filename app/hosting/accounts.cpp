/*
 * Keeps one secret per host and user name in the credential store, and checks a token by asking
 * the service's user endpoint who owns it. Storing, looking up and deleting each build a vault
 * entry first, so a host or name the store cannot hold is turned away before any secret is
 * touched. A check gathers its arguments into one custom host, which configures both the HTTP
 * client and the choice of API, then turns the JSON answer into a profile. Testing a saved account
 * reads the secret and the saved host options, then runs that same check. Failures come back as
 * text ready for display.
 */
#include "hosting/accounts.hpp"

#include "core/text.hpp"
#include "credentials/credentials.hpp"
#include "hosting/http.hpp"
#include "hosting/lenient.hpp"
#include "hosting/url.hpp"
#include "stores/settings.hpp"

namespace tessork::app::hosting {

namespace {

using core::text::cat;

/// The token's scopes from GitHub's header: only a value of visible ASCII and tabs counts.
std::vector<std::string> scopes_of(const Response& r) {
  std::vector<std::string> out;
  auto value = r.header("x-oauth-scopes");
  if (!value) return out;
  // A single byte outside the accepted range discards the whole header, not just the scope it sits
  // in.
  for (unsigned char c : *value)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7F))) return out;
  std::size_t start = 0;
  // The bound includes the size itself because a trailing comma leaves start there: "repo, gist,"
  // gives "repo" and "gist", then start is 11, the last part is empty and dropped, and the loop
  // ends.
  while (start <= value->size()) {
    auto comma = value->find(',', start);
    std::string part = core::text::trimmed(std::string_view(*value).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!part.empty()) out.push_back(std::move(part));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

TextResult<HostProvider> token_check_provider(const settings::CustomHost& options) {
  // The public services serve their API from a host of its own (GitHub) or a path of their
  // own: the host's "/api/v3" is no API there.
  const std::string key = core::text::to_lower(core::text::trim(options.host));
  // Passing no custom hosts leaves the choice to the built-in rules. An explicit API base URL
  // skips this branch, even for a public host.
  if (!options.api_base_url && (key == kGitHubHost || key == kGitLabHost))
    return resolve_host_provider(key, {});
  return resolve_host_provider(options.host, std::span(&options, 1));
}

void write(core::json::Writer& w, const AccountProfile& p) {
  core::json::Object o(w);
  o("host", p.host)("username", p.username)("displayName", p.display_name)("email", p.email)(
      "avatarUrl", p.avatar_url)("scopes", p.scopes);
}

TextResult<void> set_account_token(const std::string& host, const std::string& username,
                                   const std::string& token) {
  auto entry = credentials::vault_entry(host, username);
  if (!entry) return std::unexpected(entry.error().display());
  if (auto r = credentials::set_secret(*entry, token); !r)
    return std::unexpected(r.error().display());
  return {};
}

TextResult<bool> has_account_token(const std::string& host, const std::string& username) {
  auto entry = credentials::vault_entry(host, username);
  // A locked or unreachable store gives the same false as a missing secret, so false does not
  // prove that nothing is stored.
  return entry && credentials::get_secret(*entry).has_value();
}

TextResult<void> delete_account_token(const std::string& host, const std::string& username) {
  auto entry = credentials::vault_entry(host, username);
  if (!entry) return std::unexpected(entry.error().display());
  auto r = credentials::delete_secret(*entry);
  // Treating NoEntry as success lets a deletion be repeated; other store failures are still
  // reported.
  if (!r && r.error().kind != credentials::StoreError::Kind::NoEntry)
    return std::unexpected(r.error().display());
  return {};
}

TextResult<AccountProfile> verify_account_token(const std::string& host, const std::string& token,
                                                const std::optional<std::string>& username,
                                                const std::optional<std::string>& provider,
                                                const std::optional<std::string>& api_base_url,
                                                const std::optional<std::string>& trusted_api_host,
                                                const std::optional<std::string>& ca_cert_path,
                                                const std::optional<bool>& accept_invalid_certs) {
  // One custom host made of the arguments: the client's options and the provider rule's only
  // entry at once.
  settings::CustomHost options;
  options.host = host;
  // Without a given provider the host name decides: "GitLab.example.com" becomes gitlab,
  // "git.example.com" becomes github.
  options.provider =
      provider
          ? *provider
          : (core::text::to_lower(host).find("gitlab") != std::string::npos ? "gitlab" : "github");
  options.api_base_url = api_base_url;
  options.trusted_api_host = trusted_api_host;
  options.ca_cert_path = ca_cert_path;
  options.accept_invalid_certs = accept_invalid_certs;

  // Creating the client reads and parses the custom CA file, so a bad certificate path fails here,
  // before the token is sent anywhere.
  auto client = create_http_client(&options);
  if (!client) return std::unexpected(client.error());
  auto chosen = token_check_provider(options);
  if (!chosen) return std::unexpected(chosen.error());

  // No request is made for an unknown provider, so this profile says nothing about whether the
  // token works. The user name is trimmed only for the emptiness test and returned as given.
  if (chosen->kind == HostProvider::Kind::Unknown) {
    if (!username || core::text::trim(*username).empty())
      return std::unexpected(std::string("Username is required for custom hosts"));
    return AccountProfile{host, *username, std::nullopt, std::nullopt, std::nullopt, {}};
  }

  const bool github = chosen->github();
  const char* service = github ? "GitHub" : "GitLab";
  Request request;
  request.url = chosen->api_base + "/user";
  // The token is stored unchanged, so it is trimmed here: a line break left in the value would
  // make send refuse the header.
  request.headers.emplace_back("Authorization", "Bearer " + core::text::trimmed(token));
  if (github) request.headers.emplace_back("Accept", "application/vnd.github+json");
  auto response = client->send(request);
  if (!response)
    return std::unexpected(
        cat("Connection error to ", core::text::excerpt(host), ": ", response.error().display()));
  // Must come before the general status test, which would otherwise report an expired token as a
  // plain API error. A 403 from GitHub goes on to read "GitHub API error: HTTP 403 Forbidden".
  if (response->status == 401)
    return std::unexpected(std::string("Invalid token or token has expired (HTTP 401)."));
  if (!response->success())
    return std::unexpected(cat(service, " API error: HTTP ", status_text(response->status)));

  std::vector<std::string> scopes;
  if (github) scopes = scopes_of(*response);
  auto doc = core::json::parse(response->body);
  if (!doc) return std::unexpected(cat("Failed to parse ", service, " response: ", kDecodeError));

  const core::json::Value* root = &*doc;
  AccountProfile profile;
  profile.host = host;
  // The name the service reports wins over the caller's, which is only a fallback, so the
  // profile's user name can differ from the one passed in.
  if (auto login = lenient::opt_text(lenient::member(root, github ? "login" : "username")))
    profile.username = std::move(*login);
  else if (username)
    profile.username = *username;
  else
    return std::unexpected(cat("Could not determine ", service, " username from token"));
  profile.display_name = lenient::opt_text(lenient::member(root, "name"));
  profile.email = lenient::opt_text(lenient::member(root, "email"));
  profile.avatar_url = lenient::opt_text(lenient::member(root, "avatar_url"));
  profile.scopes = std::move(scopes);
  return profile;
}

TextResult<AccountProfile> test_saved_account(const std::filesystem::path& config_dir,
                                              const std::string& host,
                                              const std::string& username) {
  auto entry = credentials::vault_entry(host, username);
  if (!entry) return std::unexpected(entry.error().display());
  auto secret = credentials::get_secret(*entry);
  if (!secret) return std::unexpected("No token in vault: " + secret.error().display());
  const settings::Settings saved = settings::load(config_dir);
  std::optional<std::string> provider, api_base_url, trusted_api_host, ca_cert_path;
  std::optional<bool> accept_invalid_certs;
  // With no saved entry for the host all five options stay empty, and the check falls back to
  // guessing the provider from the host name and to verifying certificates.
  if (const settings::CustomHost* c = find_custom_host(host, saved.custom_hosts)) {
    provider = c->provider;
    api_base_url = c->api_base_url;
    trusted_api_host = c->trusted_api_host;
    ca_cert_path = c->ca_cert_path;
    accept_invalid_certs = c->accept_invalid_certs;
  }
  return verify_account_token(host, *secret, username, provider, api_base_url, trusted_api_host,
                              ca_cert_path, accept_invalid_certs);
}

}  // namespace tessork::app::hosting
