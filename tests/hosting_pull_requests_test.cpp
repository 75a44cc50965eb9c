// The pull-request commands against a real HTTPS server that answers as the hosting services'
// REST APIs would, called the way the page calls them, with real repositories and real git.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "core/json.hpp"
#include "credentials/credentials.hpp"
#include "hosting/pull_requests.hpp"
#include "hosting/remote_api.hpp"
#include "hosting_fixture.hpp"
#include "ipc_fixture.hpp"
#include "stores/settings.hpp"

namespace hosting = tessork::app::hosting;
namespace settings = tessork::app::settings;
using tessork::test::Answer;
using tessork::test::FakeService;
using tessork::test::Recorded;
using tessork::test::TempDir;
using tessork::test::TempRepo;
using tessork::test::TestApp;

namespace {

// Gives s as a JSON string literal with its quotes and escapes, for argument text put together by
// hand and for comparing answers that are a single JSON string.
std::string quoted(const std::string& s) {
  std::string out;
  tessork::core::json::append_string(out, s);
  return out;
}

/// A repository whose origin lives on the fake service, saved as a custom host of the given
/// provider with the service's certificate as its root.
struct Hosted {
  // Declared before app, whose handle is given this path: members are destroyed in reverse order,
  // so the directory outlives the app that uses it.
  TempDir config;
  TestApp app;
  FakeService service;
  TempRepo repo;
  settings::Settings saved;
  std::string slug;

  // The order counts. The members are complete when the body runs, so the service already has its
  // port for the API base and the remote URL, and slug is set in the initializer list because
  // remote_url() reads it.
  explicit Hosted(const std::string& provider = "github", std::string project = "owner/repo")
      : slug(std::move(project)) {
    app.handle.config_dir = config.path();
    settings::CustomHost c;
    c.host = "127.0.0.1";
    c.provider = provider;
    // The port goes into the API base and not into c.host: a remote is matched by its host alone,
    // while requests go to this base.
    c.api_base_url = service.origin() + (provider == "gitlab" ? "/api/v4" : "/api/v3");
    c.ca_cert_path = FakeService::cert_path();
    saved.custom_hosts.push_back(c);
    save();
    repo.git({"remote", "add", "origin", remote_url()});
  }
  std::string remote_url(const std::string& user = "") const {
    return "https://" + (user.empty() ? "" : user + "@") +
           "127.0.0.1:" + std::to_string(service.port()) + "/" + slug + ".git";
  }
  // ASSERT_TRUE needs a function returning void, and a failure ends save() alone, not the test
  // that called it. A test that changes saved must call save() again, since the commands read the
  // file.
  void save() { ASSERT_TRUE(settings::save(config.path(), saved)); }
  /// git's credential helpers answer with this password (and record what they were asked).
  void git_token(const std::string& token) {
    // Without this setting git drops the path of an HTTPS URL before it asks a helper, and the
    // tests look for the path= line in the recorded question.
    repo.git({"config", "credential.useHttpPath", "true"});
    // git runs the text after "!" in a shell and appends get, store or erase as the argument.
    // Everything but get exits at once, so a later store or erase cannot overwrite the recorded
    // question. cat saves git's key=value lines to "asked", and the doubled backslashes leave \n
    // for the shell's printf to turn into line breaks.
    repo.git({"config", "credential.helper",
              "!f() { test \"$1\" = get || exit 0; cat > '" + (config.path() / "asked").string() +
                  "'; printf 'username=u\\npassword=" + token + "\\n'; }; f"});
  }
  // extra is pasted unchanged into the argument object, so it must start with a comma and bring
  // its own quoting: ,"prNumber":1 gives {"path":"...","prNumber":1}.
  Answer call(const std::string& name, const std::string& extra = "") const {
    return app.call(name, R"({"path":)" + quoted(repo.str()) + extra + "}");
  }
  // The log grows until forget_requests(), so a test that makes several calls has to clear it
  // before each one it checks this way. With no request the count check fails and an empty
  // Recorded comes back, so the caller's own checks can still run without reading past the end.
  Recorded only_request() const {
    auto seen = service.requests();
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? Recorded{} : seen.front();
  }
};

// A file that cannot be opened reads as an empty text, which then fails the comparison in the
// test.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// --- Resolution: remote, account and token ---------------------------------------------------

TEST(HostingAccounts, MatchingASavedAccount) {
  auto account = [](std::string host, std::string user, std::optional<std::string> email = {}) {
    return settings::Account{std::move(host), std::move(user), {}, std::move(email), {}};
  };
  // The first two hosts differ only in letter case and so compete with each other, while solo is
  // alone on its host. This one list therefore reaches the named, the single and the ambiguous
  // outcome.
  const std::vector<settings::Account> accounts = {
      account("GIT.example", "dev1", " One@Example.com "),
      account("git.example", "dev2", "two@example.com"), account("other.example", "solo")};
  struct Case {
    const char* host;
    std::optional<std::string> user, email;
    std::string want;  // the user name chosen, "none", or the error
  } cases[] = {
      {"git.example", std::string("DEV2"), {}, "dev2"},
      {"git.example", std::string("dev3"), std::string("two@example.com"), "none"},  // no fallback
      {"other.example", std::string("git"), {}, "solo"},
      {"other.example", {}, {}, "solo"},
      {"nowhere.example", {}, {}, "none"},
      {"git.example", std::string("git"), std::string("  one@EXAMPLE.com"), "dev1"},
      {"git.example",
       {},
       {},
       "Ambiguous account for host 'git.example': multiple candidates (dev1, dev2) are configured. "
       "Please specify "
       "an account or remote username."},
      {"git.example",
       {},
       std::string("nobody@example.com"),
       "Ambiguous account for host 'git.example': multiple candidates (dev1, dev2) are configured. "
       "Please specify "
       "an account or remote username."},
  };
  for (const auto& c : cases) {
    auto r = hosting::find_matching_account(accounts, c.host, c.user, c.email);
    // There are two levels to look through: a failed r is an ambiguity, and a successful r that
    // holds nothing means that no account matches.
    std::string got = !r ? r.error().display() : *r ? (*r)->username : "none";
    EXPECT_EQ(got, c.want) << c.host << " " << c.user.value_or("-");
  }
}

TEST(HostingAccounts, AskingGitForAToken) {
  TempRepo repo;
  TempDir dir;
  const std::string asked = (dir.path() / "asked").string();
  // git hands the path on to the helper only with this (and in its own order of keys).
  repo.git({"config", "credential.useHttpPath", "true"});
  // git config replaces the single value, so each call puts a new helper in the place of the one
  // before.
  auto helper = [&](const std::string& answer, int status = 0) {
    repo.git({"config", "credential.helper",
              "!f() { test \"$1\" = get || exit 0; cat > '" + asked + "'; printf '" + answer +
                  "'; exit " + std::to_string(status) + "; }; f"});
  };
  // The blanks around the password are not part of the token: "  tok  " comes back as "tok".
  helper("username=u\\npassword=  tok  \\n");
  EXPECT_EQ(hosting::get_git_credential(repo.str(), "git.example", std::string("dev3"),
                                        std::string("group/project")),
            std::optional<std::string>("tok"));
  // The slug is asked for with .git added, and the remote's user name goes along, so a helper can
  // choose its secret by either.
  EXPECT_EQ(read_text(asked),
            "protocol=https\nhost=git.example\npath=group/project.git\nusername=dev3\n");
  EXPECT_EQ(
      hosting::get_git_credential(repo.str(), "git.example", std::string("git"), std::string("")),
      std::optional<std::string>("tok"));
  // The user name "git" and an empty slug are left out of the question, so only the protocol and
  // host lines remain.
  EXPECT_EQ(read_text(asked), "protocol=https\nhost=git.example\n");
  helper("username=u\\npassword=   \\n");  // a blank password: git itself then fails
  EXPECT_EQ(hosting::get_git_credential(repo.str(), "git.example", {}, {}), std::nullopt);
  // A directory that does not exist gives no token instead of an error, so a caller can go on
  // without credentials.
  EXPECT_EQ(hosting::get_git_credential((dir.path() / "no-repo").string(), "git.example", {}, {}),
            std::nullopt);
}

// Takes one repository through its possible remotes. The two routes answer differently, with an
// empty list for owner/repo and with pull request 1 for up/stream, so the text of the answer tells
// which remote was chosen.
TEST(HostingPullRequests, RemoteChoiceAndWhatHasNoHostingContext) {
  Hosted h;
  h.service.route("GET", "/api/v3/repos/owner/repo/pulls?state=open&page=1&per_page=30", 200, "[]");
  h.service.route("GET", "/api/v3/repos/up/stream/pulls?state=open&page=1&per_page=30", 200,
                  R"([{"number":1}])");
  // "origin" wins over a remote listed before it.
  h.repo.git({"remote", "rename", "origin", "zzz"});
  h.repo.git({"remote", "add", "upstream",
              "https://127.0.0.1:" + std::to_string(h.service.port()) + "/up/stream.git"});
  h.repo.git({"remote", "rename", "zzz", "origin"});
  EXPECT_EQ(h.call("fetch_pull_requests"), (Answer{true, "[]"}));
  // Without a remote named exactly "origin", the first listed.
  h.repo.git({"remote", "rename", "origin", "Zorigin"});
  h.repo.git({"remote", "rename", "Zorigin", "Origin"});
  // The order of the remotes is asked of git rather than assumed, and the expected answer follows
  // from it: pull request 1 if upstream comes first, an empty list if Origin does.
  const bool upstream_first = h.repo.git({"remote"}).out.starts_with("upstream");
  auto first = h.call("fetch_pull_requests");
  EXPECT_EQ(
      first.text,
      upstream_first
          ? R"([{"number":1,"title":"","author":"","sourceBranch":"","targetBranch":"","url":"","isDraft":false,"updatedAt":""}])"
          : "[]");
  // Two listings have made two requests so far. The same count at the end shows that no call in
  // between reached the service.
  EXPECT_EQ(h.service.requests().size(), 2u);

  // A local path, an unknown host and no remote at all: nothing to talk to.
  for (const char* url : {"/srv/git/repo.git", "https://unknown.example/a/b.git"}) {
    // Both remotes get the URL, so the outcome does not depend on which of them is chosen.
    h.repo.git({"remote", "set-url", "Origin", url});
    h.repo.git({"remote", "set-url", "upstream", url});
    // For the listing, having nobody to ask is a success with no entries. The commands that change
    // something, and the details, fail instead, each with its own text, so the page can tell a
    // refused action from an empty list.
    EXPECT_EQ(h.call("fetch_pull_requests"), (Answer{true, "[]"})) << url;
    EXPECT_EQ(
        h.call(
            "create_pull_request",
            R"(,"args":{"title":"t","body":"","sourceBranch":"a","targetBranch":"b","draft":false})"),
        (Answer{false, "No supported remote (GitHub/GitLab) found for this repository."}));
    EXPECT_EQ(h.call("merge_pull_request", R"(,"prNumber":1,"mergeMethod":"merge")"),
              (Answer{false, "No remote configured for merge action"}));
    EXPECT_EQ(h.call("close_pull_request", R"(,"prNumber":1)"),
              (Answer{false, "No remote configured"}));
    EXPECT_EQ(h.call("approve_pull_request", R"(,"prNumber":1)"),
              (Answer{false, "No remote configured"}));
    EXPECT_EQ(h.call("get_pull_request_details", R"(,"prNumber":1)"),
              (Answer{false, "No supported remote host found for pull requests"}));
  }
  h.repo.git({"remote", "remove", "Origin"});
  h.repo.git({"remote", "remove", "upstream"});
  EXPECT_EQ(h.call("fetch_pull_requests"), (Answer{true, "[]"}));
  EXPECT_EQ(h.service.requests().size(), 2u);
  // A path that is no repository is an error, unlike a repository without remotes.
  EXPECT_EQ(tessork::test::TestApp().call("fetch_pull_requests", R"({"path":"/no/such/repo"})").ok,
            false);
}

// Adds the sources of a token one after the other: none, git's helper, the app's own store, and
// git again for a saved account without a token. The log is cleared before each later listing that
// only_request() looks at.
TEST(HostingPullRequests, TokenFromTheAccountsStoreElseFromGit) {
  Hosted h;
  h.service.route("GET", "/api/v3/repos/owner/repo/pulls?state=open&page=1&per_page=30", 200, "[]");
  // The process id sets the account name apart from that of another run, so that storing and
  // deleting the token here cannot touch the other's entry.
  const std::string dev = "dev" + std::to_string(getpid());
  // No token anywhere: the listing goes out without credentials.
  ASSERT_TRUE(h.call("fetch_pull_requests").ok);
  EXPECT_EQ(h.only_request().header("Authorization"), "<absent>");
  EXPECT_EQ(h.only_request().header("Accept"), "application/vnd.github.v3+json");

  // git's helpers, asked with the remote's user name.
  h.service.forget_requests();
  h.git_token("from-git");
  // No account is saved yet, so dev3 is passed on to git just as the URL has it.
  h.repo.git({"remote", "set-url", "origin", h.remote_url("dev3")});
  ASSERT_TRUE(h.call("fetch_pull_requests").ok);
  EXPECT_EQ(h.only_request().header("Authorization"), "Bearer from-git");
  EXPECT_EQ(read_text(h.config.path() / "asked"),
            "protocol=https\nhost=127.0.0.1\npath=owner/repo.git\nusername=dev3\n");

  // A saved account (host written in capitals) with a stored token wins over git.
  h.saved.accounts.push_back({"127.0.0.1", dev, {}, {}, {}});
  h.save();
  // The user name "git" in the URL names nobody, so the one account saved for the host is chosen.
  h.repo.git({"remote", "set-url", "origin", h.remote_url("git")});
  ASSERT_EQ(h.app
                .call("set_account_token",
                      R"({"host":"127.0.0.1","username":")" + dev + R"(","token":"from-store"})")
                .ok,
            true);
  h.service.forget_requests();
  auto listed = h.call("fetch_pull_requests");
  // The token is deleted before anything is asserted about the listing: a failing ASSERT returns
  // from the test and would leave it in the store.
  h.app.call("delete_account_token", R"({"host":"127.0.0.1","username":")" + dev + "\"}");
  ASSERT_TRUE(listed.ok) << listed.text;
  EXPECT_EQ(h.only_request().header("Authorization"), "Bearer from-store");

  // The account without a stored token: git is asked with the account's user name.
  h.service.forget_requests();
  ASSERT_TRUE(h.call("fetch_pull_requests").ok);
  EXPECT_EQ(h.only_request().header("Authorization"), "Bearer from-git");
  EXPECT_EQ(read_text(h.config.path() / "asked"),
            "protocol=https\nhost=127.0.0.1\npath=owner/repo.git\nusername=" + dev + "\n");

  // Two accounts and nothing to tell them apart.
  h.saved.accounts.push_back({"127.0.0.1", "other", {}, {}, {}});
  // The URL's user is still "git" and neither account has an email, so no rule is left to choose
  // by, and the listing fails before git is asked for a token.
  h.save();
  EXPECT_EQ(h.call("fetch_pull_requests"),
            (Answer{false,
                    "Ambiguous account for host '127.0.0.1': multiple candidates (" + dev +
                        ", other) are configured. Please specify an account or remote username."}));
}

// Both failures come up while the remote is being resolved, before a request is made. The listing
// passes their text on as its own error, and the request log stays empty to the end.
TEST(HostingPullRequests, ClientAndApiBaseFailuresEndTheResolution) {
  Hosted h;
  h.saved.custom_hosts[0].ca_cert_path = "/no/such/ca.pem";
  h.save();
  EXPECT_EQ(h.call("fetch_pull_requests"),
            (Answer{false,
                    "Failed to read CA certificate at '/no/such/ca.pem': No such file or directory "
                    "(os error 2)"}));
  // The saved file is not checked again when read: a refused API base still ends the call.
  std::ofstream(h.config.path() / "settings.json")
      << R"({"customHosts":[{"host":"127.0.0.1","provider":"github","apiBaseUrl":"http://127.0.0.1/api"}]})";
  EXPECT_EQ(h.call("fetch_pull_requests"),
            (Answer{false, "Insecure API base URL scheme 'http': HTTPS is required"}));
  EXPECT_TRUE(h.service.requests().empty());
}

// --- Listing and creation ---------------------------------------------------------------------

TEST(HostingPullRequests, GitHubListingAndPaging) {
  Hosted h;
  h.git_token("tok");
  // Three entries: a complete one, one with wrong types and one that is no object. Each keeps its
  // place in the answer, with defaults for what cannot be read: the number -3 becomes 0, the title
  // 5 and the user "nobody" become empty texts, and draft "yes" counts as false.
  h.service.route(
      "GET", "/api/v3/repos/owner/repo/pulls?state=open&page=1&per_page=30", 200,
      R"([{"number":7,"title":"Add x","user":{"login":"octo"},"head":{"ref":"feat"},"base":{"ref":"main"},)"
      R"("html_url":"https://h/7","draft":true,"updated_at":"2024-01-02T03:04:05Z"},)"
      R"({"number":-3,"title":5,"user":"nobody","head":null,"draft":"yes"},"not an object"])");
  EXPECT_EQ(
      h.call("fetch_pull_requests"),
      (Answer{
          true,
          R"([{"number":7,"title":"Add x","author":"octo","sourceBranch":"feat","targetBranch":"main",)"
          R"("url":"https://h/7","isDraft":true,"updatedAt":"2024-01-02T03:04:05Z"},)"
          R"({"number":0,"title":"","author":"","sourceBranch":"","targetBranch":"","url":"","isDraft":false,"updatedAt":""},)"
          R"({"number":0,"title":"","author":"","sourceBranch":"","targetBranch":"","url":"","isDraft":false,"updatedAt":""}])"}));
  const Recorded r = h.only_request();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.header("Accept"), "application/vnd.github.v3+json");
  EXPECT_EQ(r.header("Authorization"), "Bearer tok");
  EXPECT_EQ(r.header("PRIVATE-TOKEN"), "<absent>");

  // Values out of range are corrected, not refused: page 0 becomes 1, perPage 0 becomes 1 and 250
  // becomes 100. A null counts as left out and gives the default of 30.
  struct Case {
    const char* args;
    const char* query;
  } cases[] = {
      {R"(,"page":0,"perPage":null)", "page=1&per_page=30"},
      {R"(,"perPage":0)", "page=1&per_page=1"},
      {R"(,"perPage":250)", "page=1&per_page=100"},
      {R"(,"page":3,"perPage":50)", "page=3&per_page=50"},
  };
  for (const auto& c : cases) {
    h.service.forget_requests();
    // Only the first of these queries has a route. The recorded path is what counts, so the answer
    // is dropped.
    h.call("fetch_pull_requests", c.args);
    EXPECT_EQ(h.only_request().path,
              std::string("/api/v3/repos/owner/repo/pulls?state=open&") + c.query)
        << c.args;
  }
  // A negative page does not fit the argument's type and is refused while the arguments are read,
  // whereas 0 fits and is corrected later.
  EXPECT_EQ(h.call("fetch_pull_requests", R"(,"page":-1)"),
            (Answer{false,
                    "invalid args `page` for command `fetch_pull_requests`: invalid value: integer "
                    "`-1`, expected u32"}));
}

TEST(HostingPullRequests, GitLabListingInASubgroup) {
  // The project lies in a subgroup, and GitLab takes the full slug as one path segment: its
  // slashes are sent as %2F, which gives group%2Fsub%2Fproject.
  Hosted h("gitlab", "group/sub/project");
  h.git_token("gl-tok");
  // work_in_progress counts only where draft is missing. Entry 3 has draft false, which wins over
  // the true beside it; entry 4 has no draft and falls back to true; entry 5 has neither and is no
  // draft.
  h.service.route(
      "GET",
      "/api/v4/projects/group%2Fsub%2Fproject/merge_requests?state=opened&page=1&per_page=30", 200,
      R"([{"iid":3,"title":"T","author":{"username":"tan"},"source_branch":"s","target_branch":"t",)"
      R"("web_url":"https://w/3","draft":false,"work_in_progress":true,"updated_at":"u"},)"
      R"({"iid":4,"work_in_progress":true},{"iid":5}])");
  auto a = h.call("fetch_pull_requests");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(
      a.text,
      R"([{"number":3,"title":"T","author":"tan","sourceBranch":"s","targetBranch":"t","url":"https://w/3","isDraft":false,"updatedAt":"u"},)"
      R"({"number":4,"title":"","author":"","sourceBranch":"","targetBranch":"","url":"","isDraft":true,"updatedAt":""},)"
      R"({"number":5,"title":"","author":"","sourceBranch":"","targetBranch":"","url":"","isDraft":false,"updatedAt":""}])");
  const Recorded r = h.only_request();
  // GitLab gets the token in a header of its own, so a GitLab request carries neither
  // Authorization nor the Accept value meant for GitHub.
  EXPECT_EQ(r.header("PRIVATE-TOKEN"), "gl-tok");
  EXPECT_EQ(r.header("Accept"), "<absent>");
  EXPECT_EQ(r.header("Authorization"), "<absent>");
}

TEST(HostingPullRequests, ListingFailures) {
  const std::string list = "/api/v3/repos/owner/repo/pulls?state=open&page=1&per_page=30";
  const std::string lab =
      "/api/v4/projects/owner%2Frepo/merge_requests?state=opened&page=1&per_page=30";
  // A 401 or 403 points the user to the access token. A 404 depends on whether a token was sent:
  // without one the project may be private, with one the scope may be lacking. Other failures
  // quote the body. A 200 whose JSON is no array is an empty list, while a 200 that is no JSON is
  // an error.
  struct Case {
    const char* provider;
    bool token;
    int status;
    const char* body;
    Answer want;
  } cases[] = {
      {"github",
       false,
       401,
       "{}",
       {false,
        "GitHub authentication error (401 Unauthorized). Check your personal access token in "
        "Settings > Accounts."}},
      {"gitlab",
       true,
       403,
       "{}",
       {false,
        "GitLab authentication error (403 Forbidden). Check your personal access token in Settings "
        "> Accounts."}},
      {"github",
       false,
       404,
       "{}",
       {false,
        "Repository not found or private (authentication required). Configure an account in "
        "Settings > Accounts or git credentials."}},
      {"github",
       true,
       404,
       "{}",
       {false,
        "Repository not found, or access token lacks 'repo' scope permissions for this private "
        "repository."}},
      {"gitlab",
       false,
       404,
       "{}",
       {false,
        "Project not found or private (authentication required). Configure an account in Settings "
        "> Accounts or git credentials."}},
      {"gitlab",
       true,
       404,
       "{}",
       {false,
        "Project not found, or personal access token lacks 'read_api' scope for this private "
        "project."}},
      {"github",
       true,
       500,
       "oops {x}",
       {false, "GitHub API error (500 Internal Server Error): oops {x}"}},
      {"gitlab", true, 302, "", {false, "GitLab API error (302 Found): "}},
      {"github", true, 200, R"({"message":"an object"})", {true, "[]"}},
      {"github", true, 200, "<html>", {false, "error decoding response body"}},
  };
  for (const auto& c : cases) {
    // Each case gets its own repository and service, because the helper's token and the routes of
    // one case would otherwise carry over into the next.
    Hosted h(c.provider);
    if (c.token) h.git_token("t");
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Type", "application/json"}};
    // The target lies on another origin, which the client does not follow, so the 302 itself comes
    // back and is reported as an API error.
    if (c.status == 302) headers.emplace_back("Location", "https://elsewhere.example/");
    h.service.route("GET", std::string(c.provider) == "github" ? list : lab, c.status, c.body,
                    headers);
    EXPECT_EQ(h.call("fetch_pull_requests"), c.want) << c.provider << " " << c.status;
  }
  // No answer at all: the client's own text.
  Hosted h;
  // Without its root the service's certificate is not accepted. The handshake fails, there is no
  // status to report, and the listing shows the client's message with the complete URL.
  h.saved.custom_hosts[0].ca_cert_path.reset();
  h.save();
  EXPECT_EQ(h.call("fetch_pull_requests"),
            (Answer{false, "error sending request for url (" + h.service.origin() + list + ")"}));
}

TEST(HostingPullRequests, CreationBodiesAndAnswers) {
  // A named string because the table keeps its c_str(): it has to live as long as cases does.
  const std::string created_gh =
      R"({"number":12,"title":"T","user":{"login":"me"},"head":{"ref":"feat"},"base":{"ref":"main"},"html_url":"u","draft":false,"updated_at":"d"})";
  // A GitLab draft is marked by draft, by wip and by the title. "Draft: " is put in front unless
  // the title already starts with that or with "WIP: ", the space included: x becomes "Draft: x",
  // "WIP: x" stays, and "Draft:x" becomes "Draft: Draft:x". GitHub's title is sent as it is.
  struct Case {
    const char* provider;
    const char* args;
    const char* answer;  // the service's 201 body
    const char* sent;
    const char* want;
  } cases[] = {
      {"github",
       R"({"title":"Draft: x","body":"","sourceBranch":"feat","targetBranch":"main","draft":true})",
       created_gh.c_str(),
       R"({"base":"main","body":"","draft":true,"head":"feat","title":"Draft: x"})",
       R"({"number":12,"title":"T","author":"me","sourceBranch":"feat","targetBranch":"main","url":"u","isDraft":false,"updatedAt":"d"})"},
      {"gitlab", R"({"title":"x","body":"b","sourceBranch":"s","targetBranch":"t","draft":true})",
       R"({"iid":4,"title":"Draft:x","draft":false})",
       R"({"description":"b","draft":true,"source_branch":"s","target_branch":"t","title":"Draft: x","wip":"yes"})",
       R"({"number":4,"title":"Draft:x","author":"","sourceBranch":"","targetBranch":"","url":"","isDraft":true,"updatedAt":""})"},
      {"gitlab",
       R"({"title":"WIP: x","body":"","sourceBranch":"s","targetBranch":"t","draft":true})",
       R"({"iid":5,"work_in_progress":true})",
       R"({"description":"","draft":true,"source_branch":"s","target_branch":"t","title":"WIP: x","wip":"yes"})",
       R"({"number":5,"title":"","author":"","sourceBranch":"","targetBranch":"","url":"","isDraft":true,"updatedAt":""})"},
      {"gitlab",
       R"({"title":"Draft:x","body":"","sourceBranch":"s","targetBranch":"t","draft":true})", "[]",
       R"({"description":"","draft":true,"source_branch":"s","target_branch":"t","title":"Draft: Draft:x","wip":"yes"})",
       R"({"number":0,"title":"","author":"","sourceBranch":"","targetBranch":"","url":"","isDraft":false,"updatedAt":""})"},
      {"gitlab",
       R"({"title":"Draft: x","body":"","sourceBranch":"s","targetBranch":"t","draft":false})",
       R"({"iid":6,"title":"Draft: x"})",
       R"({"description":"","draft":false,"source_branch":"s","target_branch":"t","title":"Draft: x","wip":"no"})",
       R"({"number":6,"title":"Draft: x","author":"","sourceBranch":"","targetBranch":"","url":"","isDraft":true,"updatedAt":""})"},
  };
  for (const auto& c : cases) {
    Hosted h(c.provider, "group/sub/project");
    h.git_token("tk");
    const bool github = std::string(c.provider) == "github";
    // GitHub's path takes the slug with its slashes, GitLab's takes it as one encoded segment.
    const std::string path = github ? "/api/v3/repos/group/sub/project/pulls"
                                    : "/api/v4/projects/group%2Fsub%2Fproject/merge_requests";
    h.service.route("POST", path, 201, c.answer);
    // Reading the answer is more lenient than writing the title: from GitLab a title of "Draft:x"
    // makes a draft even beside draft false. An answer that is JSON but no object, such as [],
    // still succeeds, with number 0 and empty texts.
    EXPECT_EQ(h.call("create_pull_request", std::string(R"(,"args":)") + c.args),
              (Answer{true, c.want}))
        << c.args;
    const Recorded r = h.only_request();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, path);
    // Compared as text, so the order of the keys counts as well. In these bodies it is
    // alphabetical.
    EXPECT_EQ(r.body, c.sent);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header(github ? "Authorization" : "PRIVATE-TOKEN"), github ? "Bearer tk" : "tk");
  }
}

TEST(HostingPullRequests, CreationFailures) {
  const std::string args =
      R"(,"args":{"title":"t","body":"","sourceBranch":"a","targetBranch":"b","draft":false})";
  {
    Hosted h;
    // Creating needs a token, unlike listing, and the lack of one is reported before a request
    // goes out, as the empty log below shows.
    EXPECT_EQ(h.call("create_pull_request", args),
              (Answer{false,
                      "Authentication token required to create pull requests. Configure an account "
                      "in Settings > Accounts or git credentials."}));
    EXPECT_TRUE(h.service.requests().empty());
    // There is still no token at this point, yet the missing field is what gets reported: the
    // arguments are read first.
    EXPECT_EQ(
        h.call("create_pull_request",
               R"(,"args":{"title":"t","body":"","sourceBranch":"a","targetBranch":"b"})"),
        (Answer{false,
                "invalid args `args` for command `create_pull_request`: missing field `draft`"}));
    h.git_token("t");
    h.service.route("POST", "/api/v3/repos/owner/repo/pulls", 422,
                    R"({"message":"Validation Failed","errors":[{"code":"custom"}]})");
    EXPECT_EQ(
        h.call("create_pull_request", args),
        (Answer{
            false,
            R"(GitHub API error (422 Unprocessable Entity): {"message":"Validation Failed","errors":[{"code":"custom"}]})"}));
    // A 401 on creation quotes the service's body, where the same status on the listing gives
    // advice about the access token instead.
    h.service.route("POST", "/api/v3/repos/owner/repo/pulls", 401, "bad creds");
    EXPECT_EQ(h.call("create_pull_request", args),
              (Answer{false, "GitHub API error (401 Unauthorized): bad creds"}));
    // The status says that the request was created, but without a readable body there is nothing
    // to return, so the call fails.
    h.service.route("POST", "/api/v3/repos/owner/repo/pulls", 201, "created, but not JSON");
    EXPECT_EQ(h.call("create_pull_request", args), (Answer{false, "error decoding response body"}));
  }
}

// --- Merge, close and approve ------------------------------------------------------------------

TEST(HostingPullRequests, ActionsSendOneRequestEach) {
  // A commit title of blanks is left out, while text is sent with its blanks kept: "  "
  // disappears, " T " and " m " stay. GitHub gets the merge method unchecked, even "odd". For
  // GitLab squash becomes a flag, the commit title is not sent, and a plain merge has the body {}.
  struct Case {
    const char* provider;
    const char* command;
    const char* args;
    const char* method;
    const char* path;  // below the project
    const char* body;
    const char* done;
  } cases[] = {
      {"github", "merge_pull_request",
       R"(,"prNumber":9,"mergeMethod":"rebase","commitTitle":"  ","commitMessage":" m ")", "PUT",
       "/pulls/9/merge", R"({"commit_message":" m ","merge_method":"rebase"})",
       "Pull request merged successfully"},
      {"github", "merge_pull_request", R"(,"prNumber":9,"mergeMethod":"odd","commitTitle":" T ")",
       "PUT", "/pulls/9/merge", R"({"commit_title":" T ","merge_method":"odd"})",
       "Pull request merged successfully"},
      {"gitlab", "merge_pull_request",
       R"(,"prNumber":9,"mergeMethod":"squash","commitTitle":"T","commitMessage":"msg")", "PUT",
       "/merge_requests/9/merge", R"({"merge_commit_message":"msg","squash":true})",
       "Merge request merged successfully"},
      {"gitlab", "merge_pull_request", R"(,"prNumber":9,"mergeMethod":"merge")", "PUT",
       "/merge_requests/9/merge", "{}", "Merge request merged successfully"},
      {"github", "close_pull_request", R"(,"prNumber":9)", "PATCH", "/pulls/9",
       R"({"state":"closed"})", "Pull request closed"},
      {"gitlab", "close_pull_request", R"(,"prNumber":9)", "PUT", "/merge_requests/9",
       R"({"state_event":"close"})", "Merge request closed"},
      {"github", "approve_pull_request", R"(,"prNumber":9)", "POST", "/pulls/9/reviews",
       R"({"event":"APPROVE"})", "Pull request approved"},
      {"gitlab", "approve_pull_request", R"(,"prNumber":9)", "POST", "/merge_requests/9/approve",
       "", "Merge request approved"},
  };
  for (const auto& c : cases) {
    Hosted h(c.provider, "group/sub/project");
    h.git_token("tk");
    const bool github = std::string(c.provider) == "github";
    const std::string path = std::string(github ? "/api/v3/repos/group/sub/project"
                                                : "/api/v4/projects/group%2Fsub%2Fproject") +
                             c.path;
    h.service.route(c.method, path, 200, "");  // an empty body still counts as done
    // These commands answer with a sentence, which arrives as a JSON string, hence the quoting
    // before the comparison.
    EXPECT_EQ(h.call(c.command, c.args), (Answer{true, quoted(c.done)})) << c.command << c.args;
    const Recorded r = h.only_request();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.path, path);
    EXPECT_EQ(r.body, c.body) << c.command << c.args;
    // The GitLab approval is the one case without a body, and it must then go out without a
    // Content-Type too.
    EXPECT_EQ(r.header("Content-Type"), *c.body ? "application/json" : "<absent>");
    EXPECT_EQ(r.header(github ? "Authorization" : "PRIVATE-TOKEN"), github ? "Bearer tk" : "tk");
    EXPECT_EQ(r.header("Accept"), github ? "application/vnd.github.v3+json" : "<absent>");
  }
}

TEST(HostingPullRequests, ActionRefusals) {
  {
    Hosted h("gitlab");
    h.git_token("tk");
    // No route is set yet, so this text cannot come from the service. It is the app's own answer
    // to a method that it does not pass on to GitLab.
    EXPECT_EQ(h.call("merge_pull_request", R"(,"prNumber":1,"mergeMethod":"rebase")"),
              (Answer{false,
                      "GitLab does not support rebase-and-merge via API; rebase is controlled by "
                      "GitLab project "
                      "merge methods or must be rebased prior to merging."}));
    // From here the service itself refuses, and the answer joins the action, the status and the
    // body. GitLab's texts say MR where GitHub's below say PR.
    h.service.route("PUT", "/api/v4/projects/owner%2Frepo/merge_requests/1/merge", 405,
                    R"({"message":"405 Method Not Allowed"})");
    EXPECT_EQ(
        h.call("merge_pull_request", R"(,"prNumber":1,"mergeMethod":"merge")"),
        (Answer{
            false,
            R"(Failed to merge MR (405 Method Not Allowed): {"message":"405 Method Not Allowed"})"}));
    h.service.route("POST", "/api/v4/projects/owner%2Frepo/merge_requests/1/approve", 401, "no");
    EXPECT_EQ(h.call("approve_pull_request", R"(,"prNumber":1)"),
              (Answer{false, "Failed to approve MR (401 Unauthorized): no"}));
  }
  {
    // The order matters in this block: the first three calls run before git_token() and meet the
    // missing token, each with its own text and without a request. The calls after it have a
    // token, so the service's refusals come through.
    Hosted h;
    EXPECT_EQ(h.call("merge_pull_request", R"(,"prNumber":1,"mergeMethod":"merge")"),
              (Answer{false,
                      "Authentication required to merge pull request. Please configure an account "
                      "in Settings > Accounts or git credentials."}));
    EXPECT_EQ(h.call("close_pull_request", R"(,"prNumber":1)"),
              (Answer{false, "Authentication required to close pull request."}));
    EXPECT_EQ(h.call("approve_pull_request", R"(,"prNumber":1)"),
              (Answer{false, "Authentication required to approve pull request."}));
    EXPECT_TRUE(h.service.requests().empty());
    h.git_token("tk");
    h.service.route("PUT", "/api/v3/repos/owner/repo/pulls/1/merge", 405, "not mergeable");
    EXPECT_EQ(h.call("merge_pull_request", R"(,"prNumber":1,"mergeMethod":"merge")"),
              (Answer{false, "Failed to merge PR (405 Method Not Allowed): not mergeable"}));
    h.service.route("PATCH", "/api/v3/repos/owner/repo/pulls/1", 404, "{}");
    EXPECT_EQ(h.call("close_pull_request", R"(,"prNumber":1)"),
              (Answer{false, "Failed to close PR (404 Not Found): {}"}));
  }
}

// --- Details ----------------------------------------------------------------------------------

namespace {

/// git's fetches of the remote URL go to a local bare repository for the length of a test
/// (libgit2, which lists the remotes, does not read these variables).
struct GitRedirect {
  // git reads COUNT, KEY_0 and VALUE_0 as one extra config entry. url.TO.insteadOf = FROM makes it
  // use TO wherever a URL begins with FROM, so a fetch of the remote's HTTPS URL reads the local
  // repository while the remote's config stays as it is.
  GitRedirect(const std::string& to, const std::string& from) {
    setenv("GIT_CONFIG_COUNT", "1", 1);
    setenv("GIT_CONFIG_KEY_0", ("url." + to + ".insteadOf").c_str(), 1);
    setenv("GIT_CONFIG_VALUE_0", from.c_str(), 1);
  }
  // The variables belong to the process, so without this the git commands of later tests would be
  // redirected as well. Only entry 0 is used, so two objects cannot be alive at once: the second
  // overwrites the first, and whichever ends first clears them for both.
  ~GitRedirect() {
    unsetenv("GIT_CONFIG_COUNT");
    unsetenv("GIT_CONFIG_KEY_0");
    unsetenv("GIT_CONFIG_VALUE_0");
  }
};

}  // namespace

TEST(HostingPullRequests, GitHubDetailsWithReviewsAndChecks) {
  Hosted h;
  h.git_token("tk");
  // The bare repository takes git's traffic and the fake service takes the API calls. seed exists
  // only to make a commit that the repository under test does not have.
  TempRepo server(true), seed;
  const std::string head = seed.commit("pull request 7");
  // GitHub keeps the head of pull request N under refs/pull/N/head, so the commit has to lie there
  // for the fetch to find it.
  seed.git({"push", "-q", server.str(), "HEAD:refs/pull/7/head"});
  GitRedirect redirect(server.str(), h.remote_url());

  const std::string pulls = "/api/v3/repos/owner/repo/pulls/7";
  // The sha is that of the real commit because the path of the check runs is built from it. In the
  // answer the null body becomes an empty text and deletions -1 becomes 0, while mergeable stays
  // null, which is not the same as false.
  h.service.route(
      "GET", pulls, 200,
      R"({"title":"T","body":null,"user":{"login":"octo","avatar_url":"https://a/o"},"draft":true,)"
      R"("head":{"ref":"feat","sha":")" +
          head +
          R"("},"base":{"ref":"main","sha":"b0"},"mergeable":null,)"
          R"("mergeable_state":"unknown","additions":3,"deletions":-1,"changed_files":2,"html_url":"https://h/7",)"
          R"("updated_at":"u","created_at":"c"})");
  // A user's later review replaces the earlier one but keeps its place: ann goes from APPROVED to
  // CHANGES_REQUESTED and still comes before bob. The review without a user and the one with an
  // empty state are dropped.
  h.service.route(
      "GET", pulls + "/reviews", 200,
      R"([{"user":{"login":"ann"},"state":"APPROVED"},{"user":{"login":"bob"},"state":"COMMENTED"},)"
      R"({"user":{"login":"ann"},"state":"CHANGES_REQUESTED"},{"state":"APPROVED"},{"user":{"login":"cy"},"state":""}])");
  // A run without a name is shown as "check". A null conclusion and an empty one stay different in
  // the answer.
  h.service.route(
      "GET", "/api/v3/repos/owner/repo/commits/" + head + "/check-runs", 200,
      R"({"total_count":2,"check_runs":[{"name":"build","status":"in_progress","conclusion":null},)"
      R"({"status":"completed","conclusion":""}]})");
  EXPECT_EQ(
      h.call("get_pull_request_details", R"(,"prNumber":7)"),
      (Answer{
          true,
          R"({"number":7,"title":"T","body":"","author":"octo","authorAvatar":"https://a/o","state":"open",)"
          R"("isDraft":true,"sourceBranch":"feat","targetBranch":"main","headSha":")" +
              head +
              R"(","baseSha":"b0","mergeable":null,"mergeableState":"unknown",)"
              R"("reviews":[{"user":"ann","state":"CHANGES_REQUESTED"},{"user":"bob","state":"COMMENTED"}],)"
              R"("checks":[{"name":"build","status":"in_progress","conclusion":null},{"name":"check","status":"completed","conclusion":""}],)"
              R"("reviewsError":null,"checksError":null,"additions":3,"deletions":0,"changedFiles":2,)"
              R"("url":"https://h/7","updatedAt":"u","createdAt":"c"})"}));
  // The head was fetched into the local repository before the service was asked.
  EXPECT_EQ(tessork::test::trimmed(h.repo.git({"rev-parse", "refs/pr/7"}).out), head);
  // One request each for the pull request, its reviews and its check runs. The fetch of the head
  // leaves no trace here because it went to the local repository.
  auto seen = h.service.requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("Authorization"), "Bearer tk");
    EXPECT_EQ(r.header("Accept"), "application/vnd.github.v3+json");
  }
}

TEST(HostingPullRequests, GitLabDetailsWithApprovalsAndPipelines) {
  Hosted h("gitlab", "group/sub/project");  // no token: requests go out without one
  const std::string mr = "/api/v4/projects/group%2Fsub%2Fproject/merge_requests/12";
  // draft wins over work_in_progress where both are given, and a missing state counts as open.
  // Mergeable follows has_conflicts, where a missing value means no conflict. changes_count is
  // read as text holding a whole number: "12" and "+12" give 12, while "1000+" and the plain
  // number 12 give 0.
  struct Doc {
    const char* extra;  // members besides the fixed ones
    const char* want;   // the varying keys of the answer
  } docs[] = {
      {R"("state":"opened","work_in_progress":true,"changes_count":"12")",
       R"("state":"open","isDraft":true,"mergeable":true,"mergeableState":"clean","changedFiles":12)"},
      {R"("state":"merged","draft":false,"work_in_progress":true,"has_conflicts":true,"changes_count":"+12")",
       R"("state":"merged","isDraft":false,"mergeable":false,"mergeableState":"dirty","changedFiles":12)"},
      {R"("changes_count":"1000+")",
       R"("state":"open","isDraft":false,"mergeable":true,"mergeableState":"clean","changedFiles":0)"},
      {R"("changes_count":12)",
       R"("state":"open","isDraft":false,"mergeable":true,"mergeableState":"clean","changedFiles":0)"},
  };
  // Approvals are not merged by user, unlike GitHub's reviews: ann is listed twice. The empty user
  // name is dropped.
  h.service.route(
      "GET", mr + "/approvals", 200,
      R"({"approved_by":[{"user":{"username":"ann"}},{"user":{"username":""}},{"user":{"username":"bob"}},{"user":{"username":"ann"}}]})");
  // Each pipeline becomes a check named after its id. running turns into in_progress; pending and
  // created turn into queued; the others are completed, with canceled spelled cancelled and failed
  // given as failure. An id of -8 or none at all gives Pipeline #0, and a missing status gives the
  // conclusion unknown.
  h.service.route(
      "GET", "/api/v4/projects/group%2Fsub%2Fproject/pipelines?sha=abc&per_page=5", 200,
      R"([{"id":1,"status":"success"},{"id":2,"status":"running"},{"id":3,"status":"pending"},{"id":4,"status":"created"},)"
      R"({"id":5,"status":"canceled"},{"id":6,"status":"failed"},{"id":7,"status":"skipped"},{"id":-8},{}])");
  for (const auto& d : docs) {
    h.service.forget_requests();
    // Replaces the document of the round before, while approvals and pipelines stay. The additions
    // of 5 are there to be ignored: the answer has 0 for GitLab.
    h.service.route(
        "GET", mr, 200,
        std::string(
            R"({"title":"T","description":"D","author":{"username":"tan"},"source_branch":"s","target_branch":"t",)"
            R"("sha":"abc","diff_refs":{"base_sha":"b0"},"additions":5,"web_url":"w","updated_at":"u","created_at":"c",)") +
            d.extra + "}");
    auto a = h.call("get_pull_request_details", R"(,"prNumber":12)");
    ASSERT_TRUE(a.ok) << a.text;
    const std::string want_keys = d.want;
    // Cuts the pair for k out of d.want, from the key to the next comma or to the end for the last
    // pair, which works because none of these values holds a comma. Searching with the closing
    // quote and colon keeps mergeable from finding mergeableState.
    auto key = [&](const std::string& k) {
      auto at = want_keys.find("\"" + k + "\":");
      return want_keys.substr(at, want_keys.find(',', at) == std::string::npos
                                      ? std::string::npos
                                      : want_keys.find(',', at) - at);
    };
    EXPECT_EQ(
        a.text,
        R"({"number":12,"title":"T","body":"D","author":"tan","authorAvatar":null,)" +
            key("state") + "," + key("isDraft") +
            R"(,"sourceBranch":"s","targetBranch":"t","headSha":"abc","baseSha":"b0",)" +
            key("mergeable") + "," + key("mergeableState") +
            R"(,"reviews":[{"user":"ann","state":"APPROVED"},{"user":"bob","state":"APPROVED"},{"user":"ann","state":"APPROVED"}],)"
            R"("checks":[{"name":"Pipeline #1","status":"completed","conclusion":"success"},)"
            R"({"name":"Pipeline #2","status":"in_progress","conclusion":null},{"name":"Pipeline #3","status":"queued","conclusion":null},)"
            R"({"name":"Pipeline #4","status":"queued","conclusion":null},{"name":"Pipeline #5","status":"completed","conclusion":"cancelled"},)"
            R"({"name":"Pipeline #6","status":"completed","conclusion":"failure"},{"name":"Pipeline #7","status":"completed","conclusion":"skipped"},)"
            R"({"name":"Pipeline #0","status":"completed","conclusion":"unknown"},{"name":"Pipeline #0","status":"completed","conclusion":"unknown"}],)"
            R"("reviewsError":null,"checksError":null,"additions":0,"deletions":0,)" +
            key("changedFiles") + R"(,"url":"w","updatedAt":"u","createdAt":"c"})")
        << d.extra;
    for (const auto& r : h.service.requests()) {
      EXPECT_EQ(r.header("PRIVATE-TOKEN"), "<absent>");
      EXPECT_EQ(r.header("Authorization"), "<absent>");
    }
  }
}

TEST(HostingPullRequests, DetailsWhenRequestsFail) {
  {
    // No GitRedirect is in place in this test, so the details are answered here without a head
    // fetched from a git server.
    Hosted h;
    // The request for the pull request itself decides: if it fails or its body is no JSON, the
    // call fails. Reviews and checks are secondary, and their failures only fill reviewsError and
    // checksError in a successful answer.
    h.service.route("GET", "/api/v3/repos/owner/repo/pulls/99", 404, R"({"message":"Not Found"})");
    EXPECT_EQ(h.call("get_pull_request_details", R"(,"prNumber":99)"),
              (Answer{false, R"(GitHub API error (404 Not Found): {"message":"Not Found"})"}));
    h.service.route("GET", "/api/v3/repos/owner/repo/pulls/99", 200, "not json");
    EXPECT_EQ(h.call("get_pull_request_details", R"(,"prNumber":99)"),
              (Answer{false, "error decoding response body"}));

    // Reviews refused: their error is set and the checks are still asked for.
    h.service.route("GET", "/api/v3/repos/owner/repo/pulls/99", 200, R"({"head":{"sha":"h1"}})");
    h.service.route("GET", "/api/v3/repos/owner/repo/pulls/99/reviews", 403, "{}");
    // The h1 in this path is the head sha from the document above, so the route is reached only if
    // that value is passed on.
    h.service.route("GET", "/api/v3/repos/owner/repo/commits/h1/check-runs", 500, "{}");
    auto a = h.call("get_pull_request_details", R"(,"prNumber":99)");
    // The secondary errors name the status alone, without the body that the main request's error
    // quotes.
    EXPECT_NE(
        a.text.find(
            R"x("reviews":[],"checks":[],"reviewsError":"Failed to fetch reviews (403 Forbidden)","checksError":"Failed to fetch checks (500 Internal Server Error)")x"),
        std::string::npos)
        << a.text;
    // Secondary answers that are no JSON: empty lists, no error.
    h.service.route("GET", "/api/v3/repos/owner/repo/pulls/99/reviews", 200, "<html>");
    // This one is valid JSON but no object with check_runs, and it counts as no checks as well.
    h.service.route("GET", "/api/v3/repos/owner/repo/commits/h1/check-runs", 200, "[]");
    a = h.call("get_pull_request_details", R"(,"prNumber":99)");
    EXPECT_NE(a.text.find(R"("reviews":[],"checks":[],"reviewsError":null,"checksError":null)"),
              std::string::npos)
        << a.text;
    // Without a head commit no checks are asked for.
    h.service.forget_requests();
    h.service.route("GET", "/api/v3/repos/owner/repo/pulls/99", 200, R"({"head":{"sha":""}})");
    a = h.call("get_pull_request_details", R"(,"prNumber":99)");
    EXPECT_NE(a.text.find(R"("checks":[],"reviewsError":null,"checksError":null)"),
              std::string::npos)
        << a.text;
    // The two are the pull request and its reviews. A third would mean that check runs were asked
    // for with an empty sha.
    EXPECT_EQ(h.service.requests().size(), 2u);
  }
  {
    Hosted h("gitlab");
    h.service.route("GET", "/api/v4/projects/owner%2Frepo/merge_requests/3", 200, R"({"sha":"s"})");
    h.service.route("GET", "/api/v4/projects/owner%2Frepo/merge_requests/3/approvals", 401, "{}");
    // 599 has no standard reason phrase, so the error carries the placeholder text in its place.
    h.service.route("GET", "/api/v4/projects/owner%2Frepo/pipelines?sha=s&per_page=5", 599, "{}");
    auto a = h.call("get_pull_request_details", R"(,"prNumber":3)");
    EXPECT_NE(
        a.text.find(
            R"x("reviewsError":"Failed to fetch approvals (401 Unauthorized)","checksError":"Failed to fetch pipelines (599 <unknown status code>)")x"),
        std::string::npos)
        << a.text;
  }
}

// A checkout goes through git alone: the head is fetched from the remote URL, here redirected to a
// local repository, and a branch is switched to it. The empty request log at the end shows that
// the API is not asked.
TEST(HostingPullRequests, CheckoutRunsOnlyGit) {
  Hosted h;
  TempRepo server(true), seed;
  const std::string head = seed.commit("pull request 5");
  seed.git({"push", "-q", server.str(), "HEAD:refs/pull/5/head"});
  // Gives the repository a HEAD of its own that differs from the pushed commit, so the later look
  // at HEAD proves that the checkout moved it.
  h.repo.commit("local");
  GitRedirect redirect(server.str(), h.remote_url());
  auto a = h.call("checkout_pull_request", R"(,"prNumber":5,"branchName":"review-5")");
  ASSERT_TRUE(a.ok) << a.text;
  // The answer passes on what git printed, so the page can show it.
  EXPECT_NE(a.text.find("Switched to branch 'review-5'"), std::string::npos) << a.text;
  EXPECT_EQ(tessork::test::trimmed(h.repo.git({"rev-parse", "HEAD"}).out), head);
  EXPECT_TRUE(h.service.requests().empty());
}

// A GitLab server of one's own keeps merge requests' heads where gitlab.com does; the form is
// the one of the provider the remote's host matches, as the listing matches it.
TEST(HostingPullRequests, SelfHostedGitLabUsesMergeRequestRefs) {
  Hosted h("gitlab");
  TempRepo server(true), seed;
  const std::string head = seed.commit("merge request 5");
  // The server has the commit under this ref alone, so a fetch of refs/pull/5/head would find
  // nothing.
  seed.git({"push", "-q", server.str(), "HEAD:refs/merge-requests/5/head"});
  h.repo.commit("local");
  GitRedirect redirect(server.str(), h.remote_url());
  auto a = h.call("checkout_pull_request", R"(,"prNumber":5,"branchName":"review-5")");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(tessork::test::trimmed(h.repo.git({"rev-parse", "HEAD"}).out), head);
  // The details fetch the head into refs/pr/N.
  h.service.route("GET", "/api/v4/projects/owner%2Frepo/merge_requests/5", 200, R"({"sha":""})");
  // Only the merge request has a route. The approvals get no usable answer, and the details
  // succeed all the same.
  a = h.call("get_pull_request_details", R"(,"prNumber":5)");
  ASSERT_TRUE(a.ok) << a.text;
  // The local ref is refs/pr/N for both providers; only the ref on the server differs.
  EXPECT_EQ(tessork::test::trimmed(h.repo.git({"rev-parse", "refs/pr/5"}).out), head);
}

TEST(HostingPullRequests, RefFormFollowsTheProviderMatch) {
  using tessork::core::pull_requests::RefForm;
  // The names are chosen to mislead: git.corp.example is GitLab by its entry alone, and
  // gitlab.example.org is saved as GitHub.
  settings::CustomHost lab, hub;
  lab.host = "git.corp.example";
  lab.provider = "GitLab";
  hub.host = "gitlab.example.org";
  hub.provider = "github";
  const std::vector<settings::CustomHost> saved{lab, hub};
  // Hosts are compared ignoring case, for saved and public ones alike. A host that is neither gets
  // the Pull form instead of an error, so a checkout from an unknown server still has a ref to
  // try.
  const struct {
    const char* host;
    RefForm form;
  } cases[] = {
      {"gitlab.com", RefForm::MergeRequest},
      {"GitLab.com", RefForm::MergeRequest},
      {"github.com", RefForm::Pull},
      {"git.corp.example", RefForm::MergeRequest},
      {"GIT.corp.example", RefForm::MergeRequest},
      {"gitlab.example.org", RefForm::Pull},  // saved as GitHub: the name decides nothing
      {"unknown.example", RefForm::Pull},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tessork::app::hosting::request_ref_form(c.host, saved), c.form) << c.host;
}

// --- Hostile remotes and answers --------------------------------------------------------------

// git's credential input is one "key=value" a line and a later "host=" wins: a line break in
// the remote URL's user or path would ask git for another host's secret and send it here.
TEST(HostingPullRequests, ALineBreakInTheRemoteUrlNeverReachesGitsCredentialInput) {
  Hosted h;
  h.service.route("GET", "/api/v3/repos/owner/repo/pulls?state=open&page=1&per_page=30", 200, "[]");
  // This helper would answer any question and write it down, so a missing "asked" file means that
  // git was not asked at all.
  h.git_token("other-hosts-secret");
  const std::string port = std::to_string(h.service.port());
  // One URL for each place and kind of break: a line feed in the user name, a carriage return in
  // the user name, and a line feed in the path.
  for (const std::string& url :
       {"https://u\nhost=other.example@127.0.0.1:" + port + "/owner/repo.git",
        "https://u\rhost=other.example@127.0.0.1:" + port + "/owner/repo.git",
        "https://127.0.0.1:" + port + "/owner/repo\nhost=other.example.git"}) {
    h.service.forget_requests();
    h.repo.git({"config", "remote.origin.url", url});
    (void)h.call("fetch_pull_requests");
    // The file must not appear in any round, so nothing has to be removed between the URLs.
    EXPECT_FALSE(std::filesystem::exists(h.config.path() / "asked")) << url;
    // Whether a listing goes out is left open here. If one does, it must carry no token.
    for (const auto& r : h.service.requests())
      EXPECT_EQ(r.header("Authorization"), "<absent>") << url;
  }
}

// A huge error body comes back only as an excerpt.
TEST(HostingPullRequests, ErrorBodiesComeBackAsAnExcerpt) {
  Hosted h;
  h.git_token("t");
  // 1 << 20 is 1,048,576 bytes, while the complete answer, prefix and status included, has to stay
  // under 1000.
  const std::string huge(1 << 20, 'e');
  const std::string repo = "/api/v3/repos/owner/repo";
  h.service.route("GET", repo + "/pulls?state=open&page=1&per_page=30", 500, huge);
  h.service.route("POST", repo + "/pulls", 422, huge);
  h.service.route("PUT", repo + "/pulls/3/merge", 405, huge);
  h.service.route("PATCH", repo + "/pulls/3", 500, huge);
  h.service.route("POST", repo + "/pulls/3/reviews", 500, huge);
  h.service.route("GET", repo + "/pulls/3", 500, huge);
  // Each command that talks to the service appears once, because each of them builds its error
  // text with a prefix of its own.
  const std::pair<std::string, std::string> calls[] = {
      {"fetch_pull_requests", ""},
      {"create_pull_request",
       R"(,"args":{"title":"t","body":"","sourceBranch":"a","targetBranch":"b","draft":false})"},
      {"merge_pull_request", R"(,"prNumber":3,"mergeMethod":"merge")"},
      {"close_pull_request", R"(,"prNumber":3)"},
      {"approve_pull_request", R"(,"prNumber":3)"},
      {"get_pull_request_details", R"(,"prNumber":3)"},
  };
  for (const auto& [command, extra] : calls) {
    const Answer a = h.call(command, extra);
    EXPECT_FALSE(a.ok) << command;
    // The prefixes differ, so instead of an exact text the test looks for a piece of the body and,
    // below, for a short total. A message from a failing check is cut to 200 characters, since the
    // answer might then hold the whole body.
    EXPECT_NE(a.text.find("eee"), std::string::npos) << command << ": " << a.text.substr(0, 200);
    EXPECT_LT(a.text.size(), 1000u) << command;
  }
}
