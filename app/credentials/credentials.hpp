// The credential store: one secret per (service, account), shared by the saved hosting accounts
// and git's credential-helper requests.
//
// Secrets live in the desktop's Secret Service (durable and encrypted). Where no Secret Service
// answers (no session bus, no service running), they live in the kernel's user keyring for the
// current boot instead, so the program still works on a bare session. A secret is looked for in
// both (the service first), since either may hold it; saving to the service or removing takes
// the keyring's copy away too.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tessork::app::credentials {

/// The service name of every entry.
inline constexpr const char* kService = "Tessork";

/// One entry: service "Tessork", the host (with its port, when git names one) and the user
/// name, each kept whole. Entries saved before were named "host:username", which two different
/// pairs can share when either part holds a ":"; those are still read and removed where the
/// name has a single reading (neither part holds a ":").
struct Entry {
  std::string service;
  std::string host;
  std::string username;
};

struct StoreError {
  enum class Kind { NoEntry, PlatformFailure, NoStorageAccess, BadEncoding, Invalid, Locked };
  Kind kind;
  std::string detail;
  /// The text the page shows ("No matching entry found in secure storage", ...).
  std::string display() const;
};

/// The entry for a host and user name; refuses attributes the store cannot hold (too long, or
/// holding a NUL, which both stores would cut there).
std::expected<Entry, StoreError> vault_entry(std::string_view host, std::string_view username);

std::expected<std::string, StoreError> get_secret(const Entry& entry);
std::expected<void, StoreError> set_secret(const Entry& entry, std::string_view secret);
/// Removes the secret; NoEntry when there was none.
std::expected<void, StoreError> delete_secret(const Entry& entry);

/// Which store answers on this session: "secret-service" or "kernel-keyring".
std::string active_backend();

}  // namespace tessork::app::credentials
