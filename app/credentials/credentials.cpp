#include "credentials/credentials.hpp"

#include <keyutils.h>
#include <libsecret/secret.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "core/error.hpp"
#include "core/text.hpp"

namespace tessork::app::credentials {

namespace {

using core::text::cat;

/// A Secret Service that owns its bus name but never answers must not hang a worker or git's
/// helper: every call is cancelled after this long.
constexpr auto kStoreDeadline = std::chrono::seconds(5);

/// Bounds from what both stores accept for an attribute or description.
constexpr std::size_t kMaxAttribute = 4096;

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.tessork.app.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"host", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          // The joined "host:username" of the entries saved before host and user were apart.
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &s;
}

/// The name an entry had when host and user were joined with ":", when only that pair can have
/// had it: with a ":" in either part ("example.com:8443" and "alice", or "example.com" and
/// "8443:alice") two pairs share the name, and the old entry could be the other pair's.
std::optional<std::string> legacy_account(const Entry& e) {
  if (e.host.find(':') != std::string::npos || e.username.find(':') != std::string::npos)
    return std::nullopt;
  return cat(e.host, ":", e.username);
}

/// A GCancellable that cancels itself at the deadline unless the call ends first.
class Deadline {
 public:
  Deadline() : cancellable_(g_cancellable_new()) {
    timer_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      if (!done_cv_.wait_for(lock, kStoreDeadline, [this] { return done_; }))
        g_cancellable_cancel(cancellable_);
    });
  }
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    timer_.join();
    g_object_unref(cancellable_);
  }
  GCancellable* get() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread timer_;
};

struct GErrorHolder {
  GError* error = nullptr;
  ~GErrorHolder() {
    if (error) g_error_free(error);
  }
  std::string message() const { return error && error->message ? error->message : "unknown error"; }
};

/// The Secret Service, or null when none answers on this session.
SecretService* secret_service() {
  Deadline deadline;
  GErrorHolder err;
  SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.get(), &err.error);
  return err.error ? nullptr : service;
}

/// The attributes of an entry, or of its legacy name; the table borrows the strings.
GHashTable* attributes(const Entry& e) {
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(e.service.c_str()));
  g_hash_table_insert(attrs, const_cast<char*>("host"), const_cast<char*>(e.host.c_str()));
  g_hash_table_insert(attrs, const_cast<char*>("user"), const_cast<char*>(e.username.c_str()));
  return attrs;
}
GHashTable* legacy_attributes(const Entry& e, const std::string& account) {
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(e.service.c_str()));
  g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  return attrs;
}

/// The secret of the first item with exactly these attributes; takes the table.
std::expected<std::string, StoreError> service_find(SecretService* service, GHashTable* attrs) {
  Deadline deadline;
  GErrorHolder err;
  GList* items = secret_service_search_sync(service, schema(), attrs,
                                            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL),
                                            deadline.get(), &err.error);
  g_hash_table_unref(attrs);
  if (err.error)
    return std::unexpected(StoreError{StoreError::Kind::PlatformFailure, err.message()});
  if (items == nullptr) return std::unexpected(StoreError{StoreError::Kind::NoEntry, {}});
  auto* item = static_cast<SecretItem*>(items->data);
  std::expected<std::string, StoreError> result =
      std::unexpected(StoreError{StoreError::Kind::NoEntry, {}});
  if (secret_item_get_locked(item)) {
    result = std::unexpected(StoreError{StoreError::Kind::Locked, {}});
  } else if (!secret_item_load_secret_sync(item, deadline.get(), &err.error)) {
    result = std::unexpected(StoreError{StoreError::Kind::PlatformFailure, err.message()});
  } else if (SecretValue* value = secret_item_get_secret(item); value == nullptr) {
    result = std::unexpected(StoreError{StoreError::Kind::NoEntry, {}});
  } else {
    gsize len = 0;
    const gchar* bytes = secret_value_get(value, &len);
    std::string s(bytes, len);
    secret_value_unref(value);
    if (!core::text::is_valid_utf8(s))
      result = std::unexpected(StoreError{StoreError::Kind::BadEncoding, {}});
    else
      result = std::move(s);
  }
  g_list_free_full(items, g_object_unref);
  return result;
}

/// Removes every item with exactly these attributes (NoEntry when there was none); takes the
/// table.
std::expected<void, StoreError> service_clear(GHashTable* attrs) {
  Deadline deadline;
  GErrorHolder err;
  gboolean removed = secret_password_clearv_sync(schema(), attrs, deadline.get(), &err.error);
  g_hash_table_unref(attrs);
  if (err.error)
    return std::unexpected(StoreError{StoreError::Kind::PlatformFailure, err.message()});
  if (!removed) return std::unexpected(StoreError{StoreError::Kind::NoEntry, {}});
  return {};
}

std::expected<std::string, StoreError> service_get(SecretService* service, const Entry& e) {
  auto found = service_find(service, attributes(e));
  if (found || found.error().kind != StoreError::Kind::NoEntry) return found;
  if (auto legacy = legacy_account(e)) return service_find(service, legacy_attributes(e, *legacy));
  return found;
}

std::expected<void, StoreError> service_set(const Entry& e, std::string_view secret) {
  Deadline deadline;
  GErrorHolder err;
  const std::string label = cat(kService, " ", e.username, " @ ", e.host);
  const std::string value(secret);
  GHashTable* attrs = attributes(e);
  gboolean ok =
      secret_password_storev_sync(schema(), attrs, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                  value.c_str(), deadline.get(), &err.error);
  g_hash_table_unref(attrs);
  if (!ok) return std::unexpected(StoreError{StoreError::Kind::PlatformFailure, err.message()});
  // The entry under the old name would outlive a later removal and answer with an old token.
  if (auto legacy = legacy_account(e)) (void)service_clear(legacy_attributes(e, *legacy));
  return {};
}

std::expected<void, StoreError> service_delete(const Entry& e) {
  auto removed = service_clear(attributes(e));
  if (!removed && removed.error().kind != StoreError::Kind::NoEntry) return removed;
  if (auto legacy = legacy_account(e)) {
    auto old = service_clear(legacy_attributes(e, *legacy));
    if (old || old.error().kind != StoreError::Kind::NoEntry) return old;
  }
  return removed;
}

// The kernel's user keyring: keys of type "user" described as "service/host/user", each part
// with "%" and "/" escaped; the entries saved before are described "service:host:user".

std::string escaped(std::string_view part) {
  std::string out;
  for (char c : part) {
    if (c == '%')
      out += "%25";
    else if (c == '/')
      out += "%2F";
    else
      out += c;
  }
  return out;
}

std::string key_description(const Entry& e) {
  return cat(e.service, "/", escaped(e.host), "/", escaped(e.username));
}

std::optional<std::string> legacy_key_description(const Entry& e) {
  auto legacy = legacy_account(e);
  if (!legacy) return std::nullopt;
  return cat(e.service, ":", *legacy);
}

StoreError keyring_error(int errnum) {
  return StoreError{StoreError::Kind::PlatformFailure, core::os_error_text(errnum)};
}

bool no_key(int errnum) {
  return errnum == ENOKEY || errnum == EKEYEXPIRED || errnum == EKEYREVOKED;
}

// Keys are looked for in the user keyring itself, where they were written: request_key
// searches the session's keyrings, and a session keyring that does not link the user keyring
// (a fresh `keyctl session`, some login setups) never finds them there.

std::expected<std::string, StoreError> keyring_read(const std::string& description) {
  // A key found through the user keyring is this process's to read, but by its serial number
  // alone it is not when the session does not reach the user keyring (only the owner's "view"
  // is granted then): linked into this thread's own keyring for the read, it is.
  key_serial_t key =
      keyctl_search(KEY_SPEC_USER_KEYRING, "user", description.c_str(), KEY_SPEC_THREAD_KEYRING);
  if (key < 0) {
    if (no_key(errno)) return std::unexpected(StoreError{StoreError::Kind::NoEntry, {}});
    return std::unexpected(keyring_error(errno));
  }
  void* buffer = nullptr;
  long len = keyctl_read_alloc(key, &buffer);
  const int read_errno = errno;
  (void)keyctl_unlink(key, KEY_SPEC_THREAD_KEYRING);
  if (len < 0) return std::unexpected(keyring_error(read_errno));
  std::string s(static_cast<const char*>(buffer), static_cast<std::size_t>(len));
  free(buffer);
  if (!core::text::is_valid_utf8(s))
    return std::unexpected(StoreError{StoreError::Kind::BadEncoding, {}});
  return s;
}

std::expected<void, StoreError> keyring_unlink(const std::string& description) {
  key_serial_t key = keyctl_search(KEY_SPEC_USER_KEYRING, "user", description.c_str(), 0);
  if (key < 0) {
    if (no_key(errno)) return std::unexpected(StoreError{StoreError::Kind::NoEntry, {}});
    return std::unexpected(keyring_error(errno));
  }
  if (keyctl_unlink(key, KEY_SPEC_USER_KEYRING) < 0) return std::unexpected(keyring_error(errno));
  return {};
}

std::expected<std::string, StoreError> keyring_get(const Entry& e) {
  auto found = keyring_read(key_description(e));
  if (found || found.error().kind != StoreError::Kind::NoEntry) return found;
  if (auto legacy = legacy_key_description(e)) return keyring_read(*legacy);
  return found;
}

std::expected<void, StoreError> keyring_set(const Entry& e, std::string_view secret) {
  key_serial_t key = add_key("user", key_description(e).c_str(), secret.data(), secret.size(),
                             KEY_SPEC_USER_KEYRING);
  if (key < 0) return std::unexpected(keyring_error(errno));
  if (auto legacy = legacy_key_description(e)) (void)keyring_unlink(*legacy);
  return {};
}

std::expected<void, StoreError> keyring_delete(const Entry& e) {
  auto removed = keyring_unlink(key_description(e));
  if (!removed && removed.error().kind != StoreError::Kind::NoEntry) return removed;
  if (auto legacy = legacy_key_description(e)) {
    auto old = keyring_unlink(*legacy);
    if (old || old.error().kind != StoreError::Kind::NoEntry) return old;
  }
  return removed;
}

}  // namespace

std::string StoreError::display() const {
  switch (kind) {
    case Kind::NoEntry:
      return "No matching entry found in secure storage";
    case Kind::PlatformFailure:
      return "Platform secure storage failure: " + detail;
    case Kind::NoStorageAccess:
      return "Couldn't access platform secure storage: " + detail;
    case Kind::BadEncoding:
      return "Data is not UTF-8 encoded";
    case Kind::Invalid:
      return detail;
    case Kind::Locked:
      return "Couldn't access platform secure storage: the keyring is locked; unlock it and try "
             "again";
  }
  return detail;
}

std::expected<Entry, StoreError> vault_entry(std::string_view host, std::string_view username) {
  Entry e{kService, std::string(host), std::string(username)};
  if (e.host.size() + 1 + e.username.size() > kMaxAttribute)
    return std::unexpected(StoreError{
        StoreError::Kind::Invalid,
        cat("Attribute 'account' is longer than platform limit of ", kMaxAttribute, " chars")});
  // Both stores keep C strings: "host\0x" would be the entry of "host".
  if (e.host.find('\0') != std::string::npos || e.username.find('\0') != std::string::npos)
    return std::unexpected(
        StoreError{StoreError::Kind::Invalid, "Attribute 'account' holds a NUL byte"});
  return e;
}

// A secret is written where the session can keep it: the Secret Service when one answers, the
// kernel keyring when none did (a bare session, before the desktop's service started). The same
// user later has a session bus and a service: a token kept in the keyring then must still
// answer, and must not outlive its replacement or its removal there.

std::expected<std::string, StoreError> get_secret(const Entry& entry) {
  if (SecretService* service = secret_service()) {
    auto r = service_get(service, entry);
    g_object_unref(service);
    if (r || r.error().kind != StoreError::Kind::NoEntry) return r;
  }
  return keyring_get(entry);
}

std::expected<void, StoreError> set_secret(const Entry& entry, std::string_view secret) {
  if (SecretService* service = secret_service()) {
    g_object_unref(service);
    auto stored = service_set(entry, secret);
    if (stored) (void)keyring_delete(entry);
    return stored;
  }
  return keyring_set(entry, secret);
}

std::expected<void, StoreError> delete_secret(const Entry& entry) {
  auto in_keyring = keyring_delete(entry);
  if (SecretService* service = secret_service()) {
    g_object_unref(service);
    auto in_service = service_delete(entry);
    // Removed when either store had it; a store's failure is the answer otherwise.
    if (in_service || in_keyring) return {};
    if (in_service.error().kind != StoreError::Kind::NoEntry) return in_service;
  }
  return in_keyring;
}

}  // namespace tessork::app::credentials

namespace tessork::app::credentials {

std::string active_backend() {
  if (SecretService* service = secret_service()) {
    g_object_unref(service);
    return "secret-service";
  }
  return "kernel-keyring";
}

}  // namespace tessork::app::credentials
