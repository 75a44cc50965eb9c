/*
 * Checks how an API base URL is validated against a Git host and reduced to one normalized form,
 * and how a URL is split into its parts. The first test runs whole inputs through the validator
 * and compares either the resulting URL or the exact error text. The second reads the parser's
 * fields directly, so a parsing fault can be told from a fault in the rules.
 */
#include "hosting/url.hpp"

#include <gtest/gtest.h>

namespace hosting = tessork::app::hosting;

// Rows that break two rules pin the order of the checks: "?a=1#x" has a query and a fragment, and
// the fragment is what gets reported. A bare "#" or "?" is refused as well, although nothing
// follows it.
TEST(HostingApiUrl, RulesInOrder) {
  struct Case {
    const char* raw;
    const char* git_host;
    // A further host accepted besides git_host. It is matched without regard to case or outer
    // blanks: " api.OTHER.example " admits "API.Other.Example".
    std::optional<std::string> trusted;
    const char* want;  // the normalized URL, or the error
    bool ok;
  } cases[] = {
      {"   ", "h.example", {}, "API base URL cannot be empty", false},
      {"git.example/api",
       "git.example",
       {},
       "Malformed API base URL 'git.example/api': relative URL without a base",
       false},
      {" https:// ", "git.example", {}, "Malformed API base URL 'https://': empty host", false},
      {"https://git.example:99999/",
       "git.example",
       {},
       "Malformed API base URL 'https://git.example:99999/': invalid port number",
       false},
      {"http://git.example/api",
       "git.example",
       {},
       "Insecure API base URL scheme 'http': HTTPS is required",
       false},
      {"ftp://git.example/api",
       "git.example",
       {},
       "Insecure API base URL scheme 'ftp': HTTPS is required",
       false},
      {"https://me@git.example/api",
       "git.example",
       {},
       "API base URL must not contain embedded user credentials",
       false},
      {"https://me:pw@git.example/api",
       "git.example",
       {},
       "API base URL must not contain embedded user credentials",
       false},
      {"https://git.example/api#",
       "git.example",
       {},
       "API base URL must not contain a URL fragment (#)",
       false},
      {"https://git.example/api?",
       "git.example",
       {},
       "API base URL must not contain query parameters (?)",
       false},
      {"https://git.example/api?a=1#x",
       "git.example",
       {},
       "API base URL must not contain a URL fragment (#)",
       false},
      {"https://API.Other.Example/v4",
       "Git.Example",
       {},
       "Origin mismatch: API host 'api.other.example' does not match configured Git host "
       "'git.example'",
       false},
      {"https://API.Other.Example/v4", "git.example", std::string(" api.OTHER.example "),
       "https://api.other.example/v4", true},
      {"https://api.github.com", " GitHub.com ", {}, "https://api.github.com", true},
      {"https://api.github.com",
       "git.example",
       {},
       "Origin mismatch: API host 'api.github.com' does not match configured Git host "
       "'git.example'",
       false},
      {"HTTPS://GIT.Example:443/api/", "git.example", {}, "https://git.example/api", true},
      {"https://git.example:8443/api//", "git.example", {}, "https://git.example:8443/api", true},
      {"https://git.example/", "git.example", {}, "https://git.example", true},
      {"  https://git.example/a/./b/../c  ", "git.example", {}, "https://git.example/a/c", true},
  };
  for (const auto& c : cases) {
    auto r = hosting::validate_and_normalize_api_url(c.raw, c.git_host, c.trusted);
    // Stops the test at the first row with the wrong outcome, so the next check compares two URLs
    // or two errors, never one of each.
    ASSERT_EQ(r.has_value(), c.ok) << c.raw << " -> " << (r ? *r : r.error());
    EXPECT_EQ(r ? *r : r.error(), c.want) << c.raw;
  }
}

TEST(HostingApiUrl, ParserPieces) {
  auto u = hosting::parse_url("https://user:pw@Host.Example:8080/p?q=1#f");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->username, "user");
  EXPECT_EQ(u->password, "pw");
  // The host comes back in lower case, which lets hosts be compared as plain text.
  EXPECT_EQ(u->host, "host.example");
  EXPECT_EQ(u->port, 8080);
  EXPECT_EQ(u->path, "/p");
  EXPECT_EQ(u->query, "q=1");
  EXPECT_EQ(u->fragment, "f");
  EXPECT_EQ(hosting::parse_url("https://h e/").error(), "invalid domain character");
  // The brackets stay part of the host, so the colons of an IPv6 address are not taken for the
  // start of a port.
  EXPECT_EQ(hosting::parse_url("https://[::1]:444/")->host, "[::1]");
  EXPECT_EQ(hosting::parse_url("https://h:443")->port, std::nullopt);
}
