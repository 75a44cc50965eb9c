// A repository's hosting context for one pull-request command: the remote that stands for the
// project, its host and project path, the provider with its API base URL, the saved account,
// the token (credential store, else git's own credential helpers) and the HTTP client.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hosting/http.hpp"
#include "hosting/provider.hpp"
#include "state/state.hpp"
#include "stores/settings.hpp"
#include "util/text_result.hpp"

namespace tessork::app::hosting {

/// What a hosting command uses of the application: the shared state (for repository
/// sessions) and the configuration folder (for the settings).
struct HostingEnv {
  std::shared_ptr<AppState> state;
  std::filesystem::path config_dir;
};

struct RemoteApi {
  HostProvider provider;  ///< GitHub or GitLab, never Unknown
  std::string slug;       ///< the project path on the service
  std::optional<std::string> token;
  HttpClient client;

  /// GitLab's project id: the slug with every "/" as "%2F".
  std::string project_id() const;
};

/// Several saved accounts fit the host and nothing decides between them.
struct AccountResolutionError {
  std::string host;
  std::vector<std::string> candidates;
  std::string display() const;
};

/// The saved account for a host: by the remote's user name when it names one (not "git"),
/// else the only account of the host, else the one whose e-mail is the identity's.
std::expected<const settings::Account*, AccountResolutionError> find_matching_account(
    std::span<const settings::Account> accounts, std::string_view host,
    const std::optional<std::string>& username, const std::optional<std::string>& email);

/// Asks git's credential helpers (in the repository) for a password; every failure is none,
/// and so is a host, user or path holding CR, LF or NUL (never written to git's input).
std::optional<std::string> get_git_credential(const std::string& repo_path, const std::string& host,
                                              const std::optional<std::string>& username,
                                              const std::optional<std::string>& path);

/// An error text, none (nothing the program can talk to; each caller words that itself), or
/// the context.
using Resolution = TextResult<std::optional<RemoteApi>>;
Resolution resolve_remote_api(const HostingEnv& env, const std::string& repo_path);

}  // namespace tessork::app::hosting
