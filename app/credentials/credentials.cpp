#include "credentials/credentials.hpp"

#include <keyutils.h>
#include <libsecret/secret.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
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
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &s;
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

GHashTable* attributes(const Entry& e) {
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(e.service.c_str()));
  g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(e.account.c_str()));
  return attrs;
}

std::expected<std::string, StoreError> service_get(SecretService* service, const Entry& e) {
  Deadline deadline;
  GErrorHolder err;
  GHashTable* attrs = attributes(e);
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

std::expected<void, StoreError> service_set(const Entry& e, std::string_view secret) {
  Deadline deadline;
  GErrorHolder err;
  const std::string label = cat(kService, " ", e.account);
  const std::string value(secret);
  gboolean ok = secret_password_store_sync(
      schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), deadline.get(), &err.error,
      "service", e.service.c_str(), "account", e.account.c_str(), nullptr);
  if (!ok) return std::unexpected(StoreError{StoreError::Kind::PlatformFailure, err.message()});
  return {};
}

std::expected<void, StoreError> service_delete(const Entry& e) {
  Deadline deadline;
  GErrorHolder err;
  gboolean removed =
      secret_password_clear_sync(schema(), deadline.get(), &err.error, "service", e.service.c_str(),
                                 "account", e.account.c_str(), nullptr);
  if (err.error)
    return std::unexpected(StoreError{StoreError::Kind::PlatformFailure, err.message()});
  if (!removed) return std::unexpected(StoreError{StoreError::Kind::NoEntry, {}});
  return {};
}

// The kernel's user keyring: keys of type "user" described as "service:account".

std::string key_description(const Entry& e) {
  return e.service + ":" + e.account;
}

StoreError keyring_error(int errnum) {
  return StoreError{StoreError::Kind::PlatformFailure, core::os_error_text(errnum)};
}

std::expected<std::string, StoreError> keyring_get(const Entry& e) {
  key_serial_t key =
      request_key("user", key_description(e).c_str(), nullptr, KEY_SPEC_USER_KEYRING);
  if (key < 0) {
    if (errno == ENOKEY || errno == EKEYEXPIRED || errno == EKEYREVOKED)
      return std::unexpected(StoreError{StoreError::Kind::NoEntry, {}});
    return std::unexpected(keyring_error(errno));
  }
  void* buffer = nullptr;
  long len = keyctl_read_alloc(key, &buffer);
  if (len < 0) return std::unexpected(keyring_error(errno));
  std::string s(static_cast<const char*>(buffer), static_cast<std::size_t>(len));
  free(buffer);
  if (!core::text::is_valid_utf8(s))
    return std::unexpected(StoreError{StoreError::Kind::BadEncoding, {}});
  return s;
}

std::expected<void, StoreError> keyring_set(const Entry& e, std::string_view secret) {
  key_serial_t key = add_key("user", key_description(e).c_str(), secret.data(), secret.size(),
                             KEY_SPEC_USER_KEYRING);
  if (key < 0) return std::unexpected(keyring_error(errno));
  return {};
}

std::expected<void, StoreError> keyring_delete(const Entry& e) {
  key_serial_t key =
      request_key("user", key_description(e).c_str(), nullptr, KEY_SPEC_USER_KEYRING);
  if (key < 0) {
    if (errno == ENOKEY || errno == EKEYEXPIRED || errno == EKEYREVOKED)
      return std::unexpected(StoreError{StoreError::Kind::NoEntry, {}});
    return std::unexpected(keyring_error(errno));
  }
  if (keyctl_unlink(key, KEY_SPEC_USER_KEYRING) < 0) return std::unexpected(keyring_error(errno));
  return {};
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
  Entry e{kService, cat(host, ":", username)};
  if (e.account.size() > kMaxAttribute)
    return std::unexpected(StoreError{
        StoreError::Kind::Invalid,
        cat("Attribute 'account' is longer than platform limit of ", kMaxAttribute, " chars")});
  return e;
}

std::expected<std::string, StoreError> get_secret(const Entry& entry) {
  if (SecretService* service = secret_service()) {
    auto r = service_get(service, entry);
    g_object_unref(service);
    return r;
  }
  return keyring_get(entry);
}

std::expected<void, StoreError> set_secret(const Entry& entry, std::string_view secret) {
  if (SecretService* service = secret_service()) {
    g_object_unref(service);
    return service_set(entry, secret);
  }
  return keyring_set(entry, secret);
}

std::expected<void, StoreError> delete_secret(const Entry& entry) {
  if (SecretService* service = secret_service()) {
    g_object_unref(service);
    return service_delete(entry);
  }
  return keyring_delete(entry);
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
