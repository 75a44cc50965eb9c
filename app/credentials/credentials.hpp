// The credential store: one secret per (service, account), shared by the saved hosting accounts
// and git's credential-helper requests.
//
// Secrets live in the desktop's Secret Service (durable and encrypted). Where no Secret Service
// answers (no session bus, no service running), they live in the kernel's user keyring for the
// current boot instead, so the program still works on a bare session.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tessork::app::credentials {

/// The service name of every entry.
inline constexpr const char* kService = "Tessork";

/// One entry: service "Tessork", account "host:username".
struct Entry {
  std::string service;
  std::string account;
};

struct StoreError {
  enum class Kind { NoEntry, PlatformFailure, NoStorageAccess, BadEncoding, Invalid, Locked };
  Kind kind;
  std::string detail;
  /// The text the page shows ("No matching entry found in secure storage", ...).
  std::string display() const;
};

/// The entry for a host and user name; refuses attributes the store cannot hold.
std::expected<Entry, StoreError> vault_entry(std::string_view host, std::string_view username);

std::expected<std::string, StoreError> get_secret(const Entry& entry);
std::expected<void, StoreError> set_secret(const Entry& entry, std::string_view secret);
/// Removes the secret; NoEntry when there was none.
std::expected<void, StoreError> delete_secret(const Entry& entry);

/// Which store answers on this session: "secret-service" or "kernel-keyring".
std::string active_backend();

}  // namespace tessork::app::credentials
