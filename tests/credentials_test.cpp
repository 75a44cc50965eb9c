#include "credentials/credentials.hpp"

#include <gtest/gtest.h>
#include <keyutils.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace credentials = tessork::app::credentials;

namespace {

/// The store this run is meant to exercise, when the test script set one up.
std::string expected_backend() {
  const char* b = std::getenv("TESSORK_TEST_CREDENTIAL_BACKEND");
  return b ? b : "";
}

/// An entry as the program saved it before host and user were kept apart: named
/// "host:username" (the account attribute of the Secret Service, "Tessork:" + it in the kernel
/// keyring).
struct LegacyEntry {
  std::string account;

  static const SecretSchema* schema() {
    static const SecretSchema s = {"com.tessork.app.Credential",
                                   SECRET_SCHEMA_NONE,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    return &s;
  }
  std::string key() const { return "Tessork:" + account; }
  bool secret_service() const { return credentials::active_backend() == "secret-service"; }

  void save(const std::string& secret) const {
    if (secret_service()) {
      GError* error = nullptr;
      ASSERT_TRUE(secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "legacy",
                                             secret.c_str(), nullptr, &error, "service", "Tessork",
                                             "account", account.c_str(), nullptr))
          << (error ? error->message : "");
    } else {
      ASSERT_GT(add_key("user", key().c_str(), secret.data(), secret.size(), KEY_SPEC_USER_KEYRING),
                0)
          << errno;
    }
  }
  bool present() const {
    if (secret_service()) {
      gchar* found = secret_password_lookup_sync(schema(), nullptr, nullptr, "service", "Tessork",
                                                 "account", account.c_str(), nullptr);
      const bool there = found != nullptr;
      secret_password_free(found);
      return there;
    }
    return keyctl_search(KEY_SPEC_USER_KEYRING, "user", key().c_str(), 0) > 0;
  }
  void remove() const {
    if (secret_service())
      secret_password_clear_sync(schema(), nullptr, nullptr, "service", "Tessork", "account",
                                 account.c_str(), nullptr);
    else if (key_serial_t k = keyctl_search(KEY_SPEC_USER_KEYRING, "user", key().c_str(), 0); k > 0)
      keyctl_unlink(k, KEY_SPEC_USER_KEYRING);
  }
};

}  // namespace

TEST(CredentialStore, RoundTripOnTheActiveStore) {
  if (!expected_backend().empty()) {
    EXPECT_EQ(credentials::active_backend(), expected_backend());
  }
  // Test runs may share a store: each process uses hosts of its own.
  const std::string host = "git" + std::to_string(getpid()) + ".example.com";
  auto entry = credentials::vault_entry(host, "alice");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->service, "Tessork");
  EXPECT_EQ(entry->host, host);
  EXPECT_EQ(entry->username, "alice");

  (void)credentials::delete_secret(*entry);
  auto missing = credentials::get_secret(*entry);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "No matching entry found in secure storage");

  ASSERT_TRUE(credentials::set_secret(*entry, "tok\xC3\xA9n 1"));
  EXPECT_EQ(credentials::get_secret(*entry).value_or("<none>"), "tok\xC3\xA9n 1");
  ASSERT_TRUE(credentials::set_secret(*entry, "second"));  // replaces, does not add
  EXPECT_EQ(credentials::get_secret(*entry).value_or("<none>"), "second");

  auto other = credentials::vault_entry(host, "bob");
  ASSERT_TRUE(other);
  EXPECT_FALSE(credentials::get_secret(*other));

  EXPECT_TRUE(credentials::delete_secret(*entry));
  auto again = credentials::delete_secret(*entry);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, credentials::StoreError::Kind::NoEntry);
}

TEST(CredentialStore, RefusesAnAccountTooLongToStore) {
  auto entry = credentials::vault_entry(std::string(5000, 'h'), "u");
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().display(),
            "Attribute 'account' is longer than platform limit of 4096 chars");
}

// "example.com:8443" with "alice" and "example.com" with "8443:alice" (a URL's
// "8443%3Aalice@example.com") are two accounts; one's token must never answer for the other.
TEST(CredentialStore, AColonInHostOrUserNamesAnotherEntry) {
  const std::string host = "c" + std::to_string(getpid()) + ".example.com";
  auto port = credentials::vault_entry(host + ":8443", "alice");
  auto user = credentials::vault_entry(host, "8443:alice");
  ASSERT_TRUE(port && user);
  ASSERT_TRUE(credentials::set_secret(*port, "port-token"));
  auto other = credentials::get_secret(*user);
  ASSERT_FALSE(other) << *other;
  EXPECT_EQ(other.error().kind, credentials::StoreError::Kind::NoEntry);

  ASSERT_TRUE(credentials::set_secret(*user, "user-token"));
  EXPECT_EQ(credentials::get_secret(*port).value_or("<none>"), "port-token");
  EXPECT_EQ(credentials::get_secret(*user).value_or("<none>"), "user-token");
  // The kernel keyring's names escape "/" and "%": these pairs are apart too.
  auto slash = credentials::vault_entry(host + "/x", "y");
  auto slash2 = credentials::vault_entry(host, "x/y");
  auto percent = credentials::vault_entry(host + "%2Fx", "y");
  ASSERT_TRUE(slash && slash2 && percent);
  ASSERT_TRUE(credentials::set_secret(*slash, "slash-token"));
  EXPECT_FALSE(credentials::get_secret(*slash2));
  EXPECT_FALSE(credentials::get_secret(*percent));

  EXPECT_TRUE(credentials::delete_secret(*port));
  EXPECT_EQ(credentials::get_secret(*user).value_or("<none>"), "user-token");
  EXPECT_TRUE(credentials::delete_secret(*user));
  EXPECT_TRUE(credentials::delete_secret(*slash));

  auto nul = credentials::vault_entry(host + std::string("\0x", 2), "alice");
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().kind, credentials::StoreError::Kind::Invalid);
}

// Entries saved under the joined name are still read, replaced and removed where the name has
// one reading, and never where another pair shares it.
TEST(CredentialStore, EntriesSavedUnderTheJoinedName) {
  const std::string host = "l" + std::to_string(getpid()) + ".example.com";
  const LegacyEntry plain{host + ":alice"};
  plain.save("old-token");
  auto alice = credentials::vault_entry(host, "alice");
  ASSERT_TRUE(alice);
  EXPECT_EQ(credentials::get_secret(*alice).value_or("<none>"), "old-token");
  // Saving again moves the token to the new name; the old one does not stay behind.
  ASSERT_TRUE(credentials::set_secret(*alice, "new-token"));
  EXPECT_FALSE(plain.present());
  EXPECT_EQ(credentials::get_secret(*alice).value_or("<none>"), "new-token");
  EXPECT_TRUE(credentials::delete_secret(*alice));
  EXPECT_FALSE(credentials::get_secret(*alice));

  plain.save("old-token");
  EXPECT_TRUE(credentials::delete_secret(*alice));
  EXPECT_FALSE(plain.present());

  // "host:8443:alice" may have been either pair's: neither gets it.
  const LegacyEntry shared{host + ":8443:alice"};
  shared.save("whose-token");
  for (auto [h, u] : {std::pair{host + ":8443", std::string("alice")}, {host, "8443:alice"}}) {
    auto entry = credentials::vault_entry(h, u);
    ASSERT_TRUE(entry);
    EXPECT_FALSE(credentials::get_secret(*entry)) << h << " " << u;
    EXPECT_FALSE(credentials::delete_secret(*entry)) << h << " " << u;
  }
  EXPECT_TRUE(shared.present());
  shared.remove();
}

// A token saved while no Secret Service answered sits in the kernel keyring; once the session
// has a bus and a service, it still answers, and saving or removing it leaves no old copy there
// to answer later.
TEST(CredentialStore, ATokenKeptInTheKernelKeyringAnswersOnEitherSession) {
  const std::string host = "k" + std::to_string(getpid()) + ".example.com";
  const std::string key = "Tessork/" + host + "/alice";
  const auto keep = [&](const std::string& secret) {
    ASSERT_GT(add_key("user", key.c_str(), secret.data(), secret.size(), KEY_SPEC_USER_KEYRING), 0)
        << errno;
  };
  const auto kept = [&] {
    return keyctl_search(KEY_SPEC_USER_KEYRING, "user", key.c_str(), 0) > 0;
  };
  auto entry = credentials::vault_entry(host, "alice");
  ASSERT_TRUE(entry);

  keep("kept-token");
  EXPECT_EQ(credentials::get_secret(*entry).value_or("<none>"), "kept-token");
  ASSERT_TRUE(credentials::set_secret(*entry, "new-token"));
  EXPECT_EQ(credentials::get_secret(*entry).value_or("<none>"), "new-token");
  if (credentials::active_backend() == "secret-service") {
    EXPECT_FALSE(kept()) << "the keyring's old token stays behind the service's new one";
  }
  EXPECT_TRUE(credentials::delete_secret(*entry));
  EXPECT_FALSE(credentials::get_secret(*entry));

  keep("kept-token");
  EXPECT_TRUE(credentials::delete_secret(*entry));
  EXPECT_FALSE(kept());
  auto again = credentials::delete_secret(*entry);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, credentials::StoreError::Kind::NoEntry);
}
