// Account tokens in the credential store and their check against the service's user endpoint.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "hosting/provider.hpp"
#include "stores/settings.hpp"
#include "util/text_result.hpp"

namespace tessork::app::hosting {

/// The profile of a token's owner, as the service reports it.
struct AccountProfile {
  std::string host;  ///< exactly as the command received it
  std::string username;
  std::optional<std::string> display_name;
  std::optional<std::string> email;
  std::optional<std::string> avatar_url;
  std::vector<std::string> scopes;  ///< GitHub's token scopes; empty for GitLab
};
void write(core::json::Writer& w, const AccountProfile& p);

/// Stores the token, unchanged, as the account's secret (replacing an earlier one).
TextResult<void> set_account_token(const std::string& host, const std::string& username,
                                   const std::string& token);
/// Whether a secret can be read for the account; every failure is false.
TextResult<bool> has_account_token(const std::string& host, const std::string& username);
/// Deletes the account's secret; a missing one counts as deleted.
TextResult<void> delete_account_token(const std::string& host, const std::string& username);

/// Checks a token at the host's user endpoint (or, for a host no provider rule knows, only
/// insists on a user name) and answers its owner's profile.
TextResult<AccountProfile> verify_account_token(const std::string& host, const std::string& token,
                                                const std::optional<std::string>& username,
                                                const std::optional<std::string>& provider,
                                                const std::optional<std::string>& api_base_url,
                                                const std::optional<std::string>& trusted_api_host,
                                                const std::optional<std::string>& ca_cert_path,
                                                const std::optional<bool>& accept_invalid_certs);

/// Where a token for `options.host` is checked: a public service (no API base URL given) at
/// the public API the pull-request commands use for it, any other host by `options` as its
/// one custom host.
TextResult<HostProvider> token_check_provider(const settings::CustomHost& options);

/// The same check for a saved account: its stored token and its saved custom host's options.
TextResult<AccountProfile> test_saved_account(const std::filesystem::path& config_dir,
                                              const std::string& host, const std::string& username);

}  // namespace tessork::app::hosting
