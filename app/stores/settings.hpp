// The user's settings: the record, its file and IPC forms, and the file "settings.json".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json.hpp"
#include "stores/storage.hpp"
#include "util/text_result.hpp"

namespace tessork::app::settings {

/// One code-hosting account; its token lives in the credential store under host and username.
struct Account {
  std::string host;
  std::string username;
  std::optional<std::string> display_name;
  std::optional<std::string> email;
  std::optional<std::string> avatar_url;
};

/// A saved commit identity.
struct IdentityPreset {
  std::string label;
  std::string name;
  std::string email;
};

/// A self-hosted GitHub or GitLab server.
struct CustomHost {
  std::string host;
  std::string provider;
  std::optional<std::string> api_base_url;
  std::optional<std::string> trusted_api_host;
  std::optional<std::string> ca_cert_path;
  std::optional<bool> accept_invalid_certs;
};

/// Everything the settings file holds. The backend uses only the accounts and custom hosts;
/// the page acts on the rest. The member initialisers are the defaults of missing keys.
struct Settings {
  std::optional<std::string> default_clone_dir;
  std::optional<std::uint32_t> diff_font_size;
  bool auto_open_last = true;
  bool auto_fetch = true;
  std::optional<std::uint32_t> auto_fetch_interval_minutes = 3;
  std::optional<std::string> editor;
  bool advanced_working_tree = false;
  bool auto_check_updates = true;
  std::vector<Account> accounts;
  std::vector<IdentityPreset> identities;
  std::vector<CustomHost> custom_hosts;
};

// Compact JSON (the IPC form; the file re-indents it). Every key written, none as null.
void write(core::json::Writer& w, const Account& a);
void write(core::json::Writer& w, const IdentityPreset& p);
void write(core::json::Writer& w, const CustomHost& h);
void write(core::json::Writer& w, const Settings& s);

/// Strict readers (object or array form) for the file and for IPC arguments.
std::expected<Account, storage::ReadError> read_json(const core::json::Value& v,
                                                     storage::Source source,
                                                     std::type_identity<Account>);
std::expected<IdentityPreset, storage::ReadError> read_json(const core::json::Value& v,
                                                            storage::Source source,
                                                            std::type_identity<IdentityPreset>);
std::expected<CustomHost, storage::ReadError> read_json(const core::json::Value& v,
                                                        storage::Source source,
                                                        std::type_identity<CustomHost>);
std::expected<Settings, storage::ReadError> read_json(const core::json::Value& v,
                                                      storage::Source source,
                                                      std::type_identity<Settings>);

/// The `settings` argument of `save_settings`: the reader's text on failure.
TextResult<Settings> read_settings(const core::json::Value& v);

/// "settings.json" in the configuration folder; none when the folder is unknown (empty).
std::optional<std::filesystem::path> store_path(const std::filesystem::path& config_dir);

/// The settings with the load error visible (for the page).
TextResult<Settings> load_result(const std::filesystem::path& config_dir);

/// The settings, never failing: an error is printed and the defaults used.
Settings load(const std::filesystem::path& config_dir);

/// Checks every custom host's API base URL, then writes the settings exactly as given.
TextResult<void> save(const std::filesystem::path& config_dir, const Settings& settings);

}  // namespace tessork::app::settings
