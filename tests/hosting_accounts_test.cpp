// Account tokens in the credential store and their check at the service's user endpoint,
// called the way the page calls them.
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/json.hpp"
#include "credentials/credentials.hpp"
#include "hosting/accounts.hpp"
#include "hosting_fixture.hpp"
#include "ipc_fixture.hpp"
#include "stores/settings.hpp"

namespace settings = tessork::app::settings;
using tessork::test::Answer;
using tessork::test::FakeService;
using tessork::test::TempDir;
using tessork::test::TestApp;

namespace {

// Gives s as a complete JSON string literal, with its quotes and escapes. Callers splice the
// result straight after a colon in a raw literal that adds no quotes of its own, so a token such
// as "  s3cret \n" still makes valid JSON.
std::string quoted(const std::string& s) {
  std::string out;
  tessork::core::json::append_string(out, s);
  return out;
}

/// Hosts of this process only: test runs may share the credential store.
std::string own_host(const std::string& name) {
  // The process id goes between name and suffix, so "tokens" in process 4321 gives
  // "tokens4321.example". Repeated calls in one process agree, which lets a test store under a
  // host and look the same entry up again later.
  return name + std::to_string(getpid()) + ".example";
}

// GoogleTest builds a new fixture for each test, so the config directory, app and fake service
// start fresh every time. Pointing config_dir at the temporary directory keeps saved settings
// apart. The credential store has no such separation, so tests that write to it need names of
// their own and must delete their entries.
struct AccountsTest : ::testing::Test {
  TempDir config;
  TestApp app;
  FakeService service;
  AccountsTest() { app.handle.config_dir = config.path(); }

  /// verify_account_token for the fake service as host 127.0.0.1, with its certificate.
  Answer verify(const std::string& provider, const std::string& token,
                const std::string& extra = "") {
    // extra goes in raw just before the closing brace, so it must be empty or begin with a comma,
    // as in ,"username":"given". The base URL ends in /api and the check appends /user, so tests
    // register their route at /api/user.
    return app.call("verify_account_token",
                    R"({"host":"127.0.0.1","token":)" + quoted(token) + R"(,"provider":)" +
                        quoted(provider) + R"(,"apiBaseUrl":)" + quoted(service.origin() + "/api") +
                        R"(,"caCertPath":)" + quoted(FakeService::cert_path()) + extra + "}");
  }
};

}  // namespace

TEST_F(AccountsTest, TokensLiveInTheCredentialStore) {
  // Left without its closing brace so that each call can add further fields or just close the
  // object.
  const std::string args = R"({"host":)" + quoted(own_host("tokens")) + R"(,"username":"alice")";
  const Answer null{true, "null"};
  EXPECT_EQ(app.call("has_account_token", args + "}"), (Answer{true, "false"}));
  EXPECT_EQ(app.call("delete_account_token", args + "}"), null);  // nothing to delete: fine
  EXPECT_EQ(app.call("set_account_token", args + R"(,"token":" tok en "})"), null);
  EXPECT_EQ(app.call("has_account_token", args + "}"), (Answer{true, "true"}));
  // Reads the store directly, because has_account_token only tells whether a token exists and not
  // what was kept.
  auto entry = tessork::app::credentials::vault_entry(own_host("tokens"), "alice");
  EXPECT_EQ(tessork::app::credentials::get_secret(*entry).value_or("<none>"),
            " tok en ");  // unchanged
  EXPECT_EQ(app.call("delete_account_token", args + "}"), null);
  EXPECT_EQ(app.call("has_account_token", args + "}"), (Answer{true, "false"}));
  EXPECT_EQ(app.call("set_account_token", args + "}"),
            (Answer{false,
                    "invalid args `token` for command `set_account_token`: command "
                    "set_account_token missing required key token"}));
  // The 5000-character host pushes the account attribute past its limit of 4096. Storing reports
  // that as an error, while asking whether a token exists answers false instead of failing.
  const std::string huge = R"({"host":")" + std::string(5000, 'h') + R"(","username":"u")";
  EXPECT_EQ(app.call("set_account_token", huge + R"(,"token":"t"})"),
            (Answer{false, "Attribute 'account' is longer than platform limit of 4096 chars"}));
  EXPECT_EQ(app.call("has_account_token", huge + "}"), (Answer{true, "false"}));
}

TEST_F(AccountsTest, GitHubProfileWithScopes) {
  // The scopes header is split at commas, each part is trimmed and empty parts are dropped: "
  // repo, ,read:org " becomes ["repo","read:org"].
  service.route(
      "GET", "/api/user", 200,
      R"({"login":"octo","name":"Octo Cat","email":null,"avatar_url":"https://a.example/o.png","id":7})",
      {{"Content-Type", "application/json"}, {"X-OAuth-Scopes", " repo, ,read:org "}});
  EXPECT_EQ(
      verify("github", "  s3cret \n"),
      (Answer{true,
              R"({"host":"127.0.0.1","username":"octo","displayName":"Octo Cat","email":null,)"
              R"("avatarUrl":"https://a.example/o.png","scopes":["repo","read:org"]})"}));
  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/api/user");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer s3cret");  // trimmed when sent
  EXPECT_EQ(seen[0].header("Accept"), "application/vnd.github+json");
  EXPECT_EQ(seen[0].header("User-Agent"), "Tessork/0.2.0");
  // The fake service's header() gives "<absent>" for a header the request did not carry.
  EXPECT_EQ(seen[0].header("PRIVATE-TOKEN"), "<absent>");
}

TEST_F(AccountsTest, GitLabProfileHasNoScopes) {
  // A name that is not a string counts as missing, so 7 becomes a null displayName. The scopes
  // header is sent on purpose: it must be ignored for GitLab and leave the list empty.
  service.route("GET", "/api/user", 200,
                R"({"username":"tanuki","name":7,"email":"t@example.com"})",
                {{"X-OAuth-Scopes", "api"}});
  // The provider is given in mixed case to show that its spelling does not matter.
  EXPECT_EQ(verify("GitLab", "tok"),
            (Answer{true, R"({"host":"127.0.0.1","username":"tanuki","displayName":null,)"
                          R"("email":"t@example.com","avatarUrl":null,"scopes":[]})"}));
  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Accept"), "<absent>");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
}

TEST_F(AccountsTest, ProviderFromTheHostNameWhenNoneIsGiven) {
  // Both routes stay registered with different user names, so the answer itself shows which API
  // was asked.
  service.route("GET", "/api/v4/user", 200, R"({"username":"lab"})");
  service.route("GET", "/api/v3/user", 200, R"({"login":"hub"})");
  struct Case {
    const char* host;
    const char* path;
    const char* user;
  } cases[] = {{"My.GitLab.example", "/api/v4/user", "lab"},
               {"code.example", "/api/v3/user", "hub"}};
  for (const auto& c : cases) {
    // Without this the second round would still hold the first round's request and the count of
    // one would fail.
    service.forget_requests();
    const std::string path = c.path;
    auto a = app.call("verify_account_token",
                      std::string(R"({"host":")") + c.host + R"(","token":"t","apiBaseUrl":)" +
                          quoted(service.origin() + path.substr(0, path.size() - 5)) +
                          R"(,"trustedApiHost":"127.0.0.1","caCertPath":)" +
                          quoted(FakeService::cert_path()) + "}");
    ASSERT_TRUE(a.ok) << c.host << ": " << a.text;
    EXPECT_NE(a.text.find(std::string("\"username\":\"") + c.user + "\""), std::string::npos)
        << a.text;
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].path, c.path);
  }
}

TEST_F(AccountsTest, ServiceAnswersThatFailTheCheck) {
  // The 401 row carries a usable login, so it shows that the status is judged before the body. The
  // body "[]" is valid JSON without a user name and so gets the user name error, not the parse
  // error. In the last row the profile has no login and the user name from the arguments takes its
  // place.
  struct Case {
    const char* provider;
    int status;
    const char* body;
    const char* extra;
    Answer want;
  } cases[] = {
      {"github",
       401,
       R"({"login":"x"})",
       "",
       {false, "Invalid token or token has expired (HTTP 401)."}},
      {"github", 403, "{}", "", {false, "GitHub API error: HTTP 403 Forbidden"}},
      {"gitlab", 599, "{}", "", {false, "GitLab API error: HTTP 599 <unknown status code>"}},
      {"github",
       200,
       "<html>",
       "",
       {false, "Failed to parse GitHub response: error decoding response body"}},
      {"gitlab",
       200,
       "not json",
       "",
       {false, "Failed to parse GitLab response: error decoding response body"}},
      {"github",
       200,
       R"({"login":5})",
       "",
       {false, "Could not determine GitHub username from token"}},
      {"gitlab", 200, "[]", "", {false, "Could not determine GitLab username from token"}},
      {"github",
       200,
       R"({"name":"N"})",
       R"(,"username":"given")",
       {true,
        R"({"host":"127.0.0.1","username":"given","displayName":"N","email":null,"avatarUrl":null,"scopes":[]})"}},
  };
  for (const auto& c : cases) {
    // Every row uses the same path, so the answer set here has to replace the one from the row
    // before.
    service.route("GET", "/api/user", c.status, c.body);
    EXPECT_EQ(verify(c.provider, "tok", c.extra), c.want)
        << c.provider << " " << c.status << " " << c.body;
  }
}

TEST_F(AccountsTest, FailuresBeforeAnyRequest) {
  // A readable certificate is needed to get past the file check and reach the origin check.
  const std::string cert = quoted(FakeService::cert_path());
  struct Case {
    std::string args;
    std::string want;
  } cases[] = {
      // The certificate file is read before the API base URL is looked at.
      {R"({"host":"127.0.0.1","token":"t","apiBaseUrl":"http://x","caCertPath":"/no/such.pem"})",
       "Failed to read CA certificate at '/no/such.pem': No such file or directory (os error 2)"},
      {R"({"host":"127.0.0.1","token":"t","apiBaseUrl":"https://elsewhere.example/api","caCertPath":)" +
           cert + "}",
       "Origin mismatch: API host 'elsewhere.example' does not match configured Git host "
       "'127.0.0.1'"},
      // A host that no provider rule recognises needs a user name and is not asked.
      {R"({"host":"GÍT.example","token":"t"})", "Username is required for custom hosts"},
      {R"({"host":"GÍT.example","token":"t","username":"  "})",
       "Username is required for custom hosts"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app.call("verify_account_token", c.args), (Answer{false, c.want})) << c.args;
  // With a user name the unrecognised host is accepted without a request. The name comes back
  // untrimmed as " bob ", although a blank one counts as missing.
  EXPECT_EQ(
      app.call("verify_account_token", R"({"host":"GÍT.example","token":"t","username":" bob "})"),
      (Answer{
          true,
          R"({"host":"GÍT.example","username":" bob ","displayName":null,"email":null,"avatarUrl":null,"scopes":[]})"}));
  EXPECT_TRUE(service.requests().empty());
}

// Calls the provider choice directly, without fixture, command or network, so real public host
// names can be used.
TEST(AccountTokenCheck, PublicServicesAreAskedAtTheirPublicApi) {
  using tessork::app::hosting::HostProvider;
  using Kind = HostProvider::Kind;
  // For github.com and gitlab.com the host decides, even against the given provider: "GitLab.com"
  // with "github" still yields GitLab. Other hosts follow the provider, which also sets the path:
  // /api/v3 for GitHub, /api/v4 for GitLab. Hosts are trimmed and lower-cased, and a trailing
  // slash on the base URL is dropped.
  struct Case {
    const char* host;
    std::optional<std::string> provider, api_base_url;
    Kind kind;
    std::string api_base;
  } cases[] = {
      {"github.com", std::nullopt, std::nullopt, Kind::GitHub, "https://api.github.com"},
      {" GitHub.COM ", "custom", std::nullopt, Kind::GitHub, "https://api.github.com"},
      {"gitlab.com", std::nullopt, std::nullopt, Kind::GitLab, "https://gitlab.com/api/v4"},
      {"GitLab.com", "github", std::nullopt, Kind::GitLab, "https://gitlab.com/api/v4"},
      // An API base URL given for the public host is the custom-host rule's to check.
      {"github.com", "github", "https://api.github.com/", Kind::GitHub, "https://api.github.com"},
      {"code.example", "github", std::nullopt, Kind::GitHub, "https://code.example/api/v3"},
      {"Lab.Example", "gitlab", std::nullopt, Kind::GitLab, "https://lab.example/api/v4"},
  };
  for (const auto& c : cases) {
    settings::CustomHost options;
    options.host = c.host;
    // Rows without a provider run with "github", so the plain gitlab.com row also shows the host
    // overriding it.
    options.provider = c.provider.value_or("github");
    options.api_base_url = c.api_base_url;
    auto p = tessork::app::hosting::token_check_provider(options);
    ASSERT_TRUE(p) << c.host << ": " << p.error();
    EXPECT_EQ(p->kind, c.kind) << c.host;
    EXPECT_EQ(p->api_base, c.api_base) << c.host;
  }
}

TEST_F(AccountsTest, ConnectionErrorsNameTheHostButNeverTheToken) {
  // The certificate is not trusted without its root: the exchange never completes.
  auto untrusted = app.call("verify_account_token",
                            R"({"host":"127.0.0.1","token":"very-secret","apiBaseUrl":)" +
                                quoted(service.origin() + "/api") + "}");
  EXPECT_EQ(untrusted,
            (Answer{false, "Connection error to 127.0.0.1: error sending request for url (" +
                               service.origin() + "/api/user)"}));
  // EXPECT_EQ does not end the test, so this still reports a leaked token when the message wording
  // above has changed.
  EXPECT_EQ(untrusted.text.find("very-secret"), std::string::npos);
  // Accepting invalid certificates for the host lets it through.
  service.route("GET", "/api/user", 200, R"({"login":"ok"})");
  auto lax = app.call("verify_account_token",
                      R"({"host":"127.0.0.1","token":"t","acceptInvalidCerts":true,"apiBaseUrl":)" +
                          quoted(service.origin() + "/api") + "}");
  EXPECT_TRUE(lax.ok) << lax.text;
}

TEST_F(AccountsTest, SavedAccountUsesItsStoredTokenAndCustomHost) {
  const std::string host = "127.0.0.1";
  // No stored token: nothing is sent.
  const std::string user = "nobody" + std::to_string(getpid());
  // The host must be the fake service's address and cannot be made unique, so the process id goes
  // into the user name instead.
  EXPECT_EQ(app.call("test_saved_account", R"({"host":"127.0.0.1","username":")" + user + "\"}"),
            (Answer{false, "No token in vault: No matching entry found in secure storage"}));
  EXPECT_TRUE(service.requests().empty());

  settings::Settings s;
  settings::CustomHost c;
  c.host = " 127.0.0.1 ";
  c.provider = "GITLAB";
  c.api_base_url = service.origin() + "/gl/api/v4";
  c.ca_cert_path = FakeService::cert_path();
  s.custom_hosts.push_back(c);
  // Has to come before test_saved_account, which gets only host and user name and takes the API
  // URL, provider and certificate from these settings.
  ASSERT_TRUE(settings::save(config.path(), s));
  const std::string saved_user = "saved" + std::to_string(getpid());
  ASSERT_EQ(app.call("set_account_token", R"({"host":"127.0.0.1","username":")" + saved_user +
                                              R"(","token":" stored "})"),
            (Answer{true, "null"}));
  // The profile has no username, so the answer must fall back to the saved account's name.
  service.route("GET", "/gl/api/v4/user", 200, R"({"name":"Saved"})");
  auto a =
      app.call("test_saved_account", R"({"host":"127.0.0.1","username":")" + saved_user + "\"}");
  // Deleted before the result is checked, because a failing ASSERT below would leave the test
  // early and the token would stay in the shared store.
  app.call("delete_account_token", R"({"host":"127.0.0.1","username":")" + saved_user + "\"}");
  EXPECT_EQ(
      a,
      (Answer{true, R"({"host":"127.0.0.1","username":")" + saved_user +
                        R"(","displayName":"Saved","email":null,"avatarUrl":null,"scopes":[]})"}));
  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The token was stored as " stored " and is trimmed only when sent.
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer stored");
  // GitHub requests carry their own Accept value, so its absence confirms that "GITLAB" was
  // recognised.
  EXPECT_EQ(seen[0].header("Accept"), "<absent>");
  (void)host;
}
