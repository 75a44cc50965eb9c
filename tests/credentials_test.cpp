#include "credentials/credentials.hpp"

#include <gtest/gtest.h>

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
  EXPECT_EQ(entry->account, host + ":alice");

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
  EXPECT_EQ(entry.error().display(), "Attribute 'account' is longer than platform limit of 4096 chars");
}
