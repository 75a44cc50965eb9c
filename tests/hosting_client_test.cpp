// Providers and API bases, and the HTTP client against a real HTTPS server on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "hosting/http.hpp"
#include "hosting/provider.hpp"
#include "hosting_fixture.hpp"

namespace hosting = tessork::app::hosting;
namespace settings = tessork::app::settings;
using tessork::test::FakeService;
using tessork::test::TempDir;

namespace {

settings::CustomHost custom(std::string host, std::string provider,
                            std::optional<std::string> api = {}) {
  settings::CustomHost c;
  c.host = std::move(host);
  c.provider = std::move(provider);
  c.api_base_url = std::move(api);
  return c;
}

std::string shown(const std::expected<hosting::HostProvider, std::string>& p) {
  if (!p) return "error: " + p.error();
  switch (p->kind) {
    case hosting::HostProvider::Kind::GitHub:
      return "GitHub " + p->api_base;
    case hosting::HostProvider::Kind::GitLab:
      return "GitLab " + p->api_base;
    case hosting::HostProvider::Kind::Unknown:
      return "Unknown";
  }
  return "?";
}

/// A client that trusts the fake service's certificate.
hosting::HttpClient trusting_client() {
  settings::CustomHost c = custom("127.0.0.1", "github");
  c.ca_cert_path = FakeService::cert_path();
  auto client = hosting::create_http_client(&c);
  EXPECT_TRUE(client) << client.error();
  return *client;
}

}  // namespace

TEST(HostingProvider, CustomHostsThenPublicServices) {
  struct Case {
    const char* host;
    std::vector<settings::CustomHost> customs;
    const char* want;
  } cases[] = {
      {"github.com", {}, "GitHub https://api.github.com"},
      {" GitHub.COM ", {}, "GitHub https://api.github.com"},
      {"gitlab.com", {}, "GitLab https://gitlab.com/api/v4"},
      {"git.example", {}, "Unknown"},
      {" GIT.Example ", {custom("git.example", "GitLab")}, "GitLab https://git.example/api/v4"},
      {"git.example", {custom(" git.example ", "github")}, "GitHub https://git.example/api/v3"},
      {"git.example", {custom("git.example", "")}, "GitHub https://git.example/api/v3"},
      {"git.example", {custom("git.example", "forge")}, "GitHub https://git.example/api/v3"},
      {"git.example", {custom("git.example", " gitlab")}, "GitHub https://git.example/api/v3"},
      // A custom entry for the public host overrides the built-in API base.
      {"github.com", {custom("github.com", "github")}, "GitHub https://github.com/api/v3"},
      {"git.example",
       {custom("git.example", "gitlab", "https://GIT.example:8443/api/v4/")},
       "GitLab https://git.example:8443/api/v4"},
      // Only the first entry counts, even when its API base is refused.
      {"git.example",
       {custom("git.example", "gitlab", "http://git.example/api"), custom("git.example", "gitlab")},
       "error: Insecure API base URL scheme 'http': HTTPS is required"},
      // The key is lower-cased fully, the entry compared ignoring ASCII case only.
      {"GÍT.example", {custom("GÍT.example", "gitlab")}, "Unknown"},
      {"gít.example", {custom("gít.example", "gitlab")}, "GitLab https://gít.example/api/v4"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shown(hosting::resolve_host_provider(c.host, c.customs)), c.want) << c.host;
}

TEST(HostingClient, StatusTexts) {
  EXPECT_EQ(hosting::status_text(404), "404 Not Found");
  EXPECT_EQ(hosting::status_text(422), "422 Unprocessable Entity");
  EXPECT_EQ(hosting::status_text(405), "405 Method Not Allowed");
  EXPECT_EQ(hosting::status_text(500), "500 Internal Server Error");
  EXPECT_EQ(hosting::status_text(599), "599 <unknown status code>");
}

TEST(HostingClient, CertificateFileOfACustomHost) {
  TempDir dir;
  auto write = [&](const char* name, const std::string& text) {
    std::ofstream((dir.path() / name).string()) << text;
    return (dir.path() / name).string();
  };
  settings::CustomHost c = custom("git.example", "github");
  c.ca_cert_path = "   ";
  EXPECT_TRUE(hosting::create_http_client(&c));  // blank: ignored
  c.ca_cert_path = " " + (dir.path() / "missing.pem").string() + " ";
  auto missing = hosting::create_http_client(&c);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to read CA certificate at '" +
                                 (dir.path() / "missing.pem").string() +
                                 "': No such file or directory (os error 2)");
  c.ca_cert_path = write("none.pem", "no certificate here\n");
  EXPECT_TRUE(hosting::create_http_client(&c));
  c.ca_cert_path = write(
      "bad.pem", "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n");
  auto bad = hosting::create_http_client(&c);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Invalid PEM certificate at '" + *c.ca_cert_path + "': "))
      << bad.error();
  // Both options together: the file is still read and its errors still count.
  c.accept_invalid_certs = true;
  EXPECT_FALSE(hosting::create_http_client(&c));
  c.ca_cert_path = FakeService::cert_path();
  EXPECT_TRUE(hosting::create_http_client(&c));
}

TEST(HostingClient, TrustsOnlyItsOwnRootsUnlessTheHostAcceptsInvalidCertificates) {
  FakeService service;
  service.route("GET", "/ok", 200, "{}");
  const std::string url = service.origin() + "/ok";

  // The machine's store is not used and the test certificate is in no public set.
  auto plain = hosting::create_http_client(nullptr);
  ASSERT_TRUE(plain);
  auto refused = plain->send({"GET", url, {}, {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "error sending request for url (" + url + ")");

  auto trusted = trusting_client().send({"GET", url, {}, {}});
  ASSERT_TRUE(trusted) << trusted.error().detail;
  EXPECT_EQ(trusted->status, 200);

  settings::CustomHost lax = custom("127.0.0.1", "github");
  lax.accept_invalid_certs = true;
  auto accepted = hosting::create_http_client(&lax)->send({"GET", url, {}, {}});
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->status, 200);

  // Only the two completed exchanges reached the handler.
  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("User-Agent"), "Tessork/0.2.0");
  EXPECT_EQ(seen[0].header("Accept"), "<absent>");
}

TEST(HostingClient, KeepsConnectionsOnlyForClientsThatTrustTheSameRoots) {
  FakeService service;
  service.route("GET", "/kept", 200, "{}", {{"Connection", "keep-alive"}});
  const std::string url = service.origin() + "/kept";
  // Two clients of two operations: the second goes over the first one's connection.
  ASSERT_TRUE(trusting_client().send({"GET", url, {}, {}}));
  ASSERT_TRUE(trusting_client().send({"GET", url, {}, {}}));
  // A client without the test's root finds no connection it may use: the open one was
  // verified against roots it does not trust, and its own handshake fails.
  auto plain = hosting::create_http_client(nullptr);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->send({"GET", url, {}, {}}));
  settings::CustomHost lax = custom("127.0.0.1", "github");
  lax.accept_invalid_certs = true;
  ASSERT_TRUE(hosting::create_http_client(&lax)->send({"GET", url, {}, {}}));
  ASSERT_TRUE(trusting_client().send({"GET", url, {}, {}}));

  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].peer, seen[0].peer);
  EXPECT_NE(seen[2].peer, seen[0].peer);
  EXPECT_EQ(seen[3].peer, seen[0].peer);
}

TEST(HostingClient, RequestsCarryTheirHeadersAndJsonBodies) {
  FakeService service;
  service.route("POST", "/p", 201, "{}");
  service.route("POST", "/empty", 200, "");
  auto client = trusting_client();
  auto r = client.send(
      {"POST", service.origin() + "/p", {{"PRIVATE-TOKEN", "t0k"}}, std::string(R"({"a":1})")});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 201);
  ASSERT_TRUE(client.send({"POST", service.origin() + "/empty", {}, std::nullopt}));
  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("PRIVATE-TOKEN"), "t0k");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_EQ(seen[1].header("Content-Type"), "<absent>");
  EXPECT_EQ(seen[1].header("Content-Length"), "0");
}

TEST(HostingClient, RefusesAHeaderValueThatWouldSplitTheRequest) {
  FakeService service;
  auto r = trusting_client().send(
      {"GET", service.origin() + "/x", {{"Authorization", "Bearer a\r\nX-Injected: 1"}}, {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "error sending request for url (" + service.origin() + "/x)");
  EXPECT_TRUE(service.requests().empty());
}

TEST(HostingClient, FollowsRedirectsOnlyOnTheFirstUrlsOrigin) {
  FakeService service;
  const std::string local = service.origin("localhost");
  const int port = service.port();
  struct Case {
    const char* name;
    std::string location;
    bool followed;
  } cases[] = {
      {"same host in capitals", "https://LOCALHOST:" + std::to_string(port) + "/end", true},
      {"relative", "/end", true},
      {"another host", "https://127.0.0.1:" + std::to_string(port) + "/end", false},
      {"plain http", "http://localhost:" + std::to_string(port) + "/end", false},
      {"another port", "https://localhost:" + std::to_string(port + 1) + "/end", false},
  };
  service.route("GET", "/end", 200, "done");
  auto client = trusting_client();
  for (const auto& c : cases) {
    service.route("GET", "/start", 302, "moved", {{"Location", c.location}});
    auto r = client.send({"GET", local + "/start", {}, {}});
    ASSERT_TRUE(r) << c.name << ": " << r.error().detail;
    EXPECT_EQ(r->status, c.followed ? 200 : 302) << c.name;
    EXPECT_EQ(r->body, c.followed ? "done" : "moved") << c.name;
    if (!c.followed) {
      EXPECT_EQ(r->header("location").value_or(""), c.location) << c.name;
    }
  }
}

TEST(HostingClient, FollowsAtMostFourRedirects) {
  FakeService service;
  for (int i = 1; i <= 6; ++i)
    service.route("GET", "/r" + std::to_string(i), 302, "hop " + std::to_string(i),
                  {{"Location", "/r" + std::to_string(i + 1)}});
  auto r = trusting_client().send({"GET", service.origin() + "/r1", {}, {}});
  ASSERT_TRUE(r);
  // r1 .. r5 were asked for; the fifth redirect response is handed over unchanged.
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->body, "hop 5");
  EXPECT_EQ(service.requests().size(), 5u);

  service.forget_requests();
  service.route("GET", "/r5", 200, "arrived");
  auto four = trusting_client().send({"GET", service.origin() + "/r1", {}, {}});
  ASSERT_TRUE(four);
  EXPECT_EQ(four->body, "arrived");
}

TEST(HostingClient, RedirectsKeepOrDropTheMethodAsHttpSays) {
  FakeService service;
  service.route("POST", "/see", 303, "", {{"Location", "/target"}});
  service.route("POST", "/keep", 307, "", {{"Location", "/target"}});
  service.route("GET", "/target", 200, "got");
  service.route("POST", "/target", 200, "posted");
  auto client = trusting_client();
  auto see = client.send({"POST", service.origin() + "/see", {}, std::string("{}")});
  auto keep = client.send({"POST", service.origin() + "/keep", {}, std::string(R"({"k":1})")});
  ASSERT_TRUE(see && keep);
  EXPECT_EQ(see->body, "got");
  EXPECT_EQ(keep->body, "posted");
  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].body, R"({"k":1})");
}

TEST(HostingClient, ProxiesFromTheStandardVariables) {
  FakeService service;
  service.route("GET", "/p", 200, "direct");
  const std::string url = service.origin() + "/p";
  // A proxy nobody listens on: requests through it cannot be answered.
  setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
  auto proxied = trusting_client().send({"GET", url, {}, {}});
  setenv("NO_PROXY", "127.0.0.1", 1);
  auto bypassed = trusting_client().send({"GET", url, {}, {}});
  unsetenv("HTTPS_PROXY");
  unsetenv("NO_PROXY");
  EXPECT_FALSE(proxied);
  ASSERT_TRUE(bypassed) << bypassed.error().detail;
  EXPECT_EQ(bypassed->body, "direct");
}

// --- Hostile settings and servers -------------------------------------------------------------

// A certificate file is read only when it is a regular file of bounded size: a device would
// be read until memory runs out, a FIFO would wait for a writer for ever.
TEST(HostingClient, CertificateFileIsARegularFileOfBoundedSize) {
  TempDir dir;
  const std::string fifo = (dir.path() / "fifo.pem").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = (dir.path() / "big.pem").string();
  std::ofstream(big) << std::string(hosting::kMaxCertificateFileBytes + 1, '\n');
  const std::string folder = dir.str();
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/zero", "not a regular file"}, {"/dev/urandom", "not a regular file"},
      {fifo, "not a regular file"},        {folder, "not a regular file"},
      {big, "larger than 4 MiB"},
  };
  for (const auto& [path, why] : cases) {
    settings::CustomHost c = custom("git.example", "github");
    c.ca_cert_path = path;
    auto client = hosting::create_http_client(&c);
    ASSERT_FALSE(client) << path;
    EXPECT_EQ(client.error(), "Failed to read CA certificate at '" + path + "': " + why);
  }
}

namespace {

/// A listener on 127.0.0.1 whose connections wait in its backlog: they are made, but nothing
/// is ever read or answered.
struct SilentServer {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  SilentServer() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0)
      throw std::runtime_error("cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~SilentServer() { ::close(fd); }
  std::string origin(const char* scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
  }
};

}  // namespace

// A server that never completes the connection, or stops sending, is given up on with a text
// that says which; a slow answer that keeps coming is waited for however long it takes.
TEST(HostingClient, GivesUpOnAStalledServerButNotOnASlowOne) {
  hosting::ClientOptions options;
  options.connect_limit_seconds = 1;
  options.stall_limit_seconds = 1;
  const hosting::HttpClient client(options);
  SilentServer silent;

  // The TLS handshake never gets an answer: the connection is not made in time.
  auto handshake = client.send({"GET", silent.origin("https") + "/x", {}, {}});
  ASSERT_FALSE(handshake);
  EXPECT_EQ(handshake.error().display(), "error sending request for url (" +
                                             silent.origin("https") +
                                             "/x): no connection to the server within 1 seconds");
  // Connected, the request sent, and then nothing.
  auto stalled = client.send({"GET", silent.origin("http") + "/x", {}, {}});
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().display(), "error sending request for url (" + silent.origin("http") +
                                           "/x): the server sent nothing for 1 seconds");

  // An answer that comes a byte at a time, for longer than the stall limit in all.
  // The two refused connections are still in the backlog: take them out first.
  for (int i = 0; i < 2; ++i) ::close(::accept(silent.fd, nullptr, nullptr));
  const std::string body = "[1,2,3,4,5,6,7,8,9]";
  std::thread slow([&] {
    const int c = ::accept(silent.fd, nullptr, nullptr);
    if (c < 0) return;
    char buf[4096];
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    (void)::send(c, head.data(), head.size(), MSG_NOSIGNAL);
    for (char ch : body) {
      (void)::send(c, &ch, 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    ::close(c);
  });
  auto answered = client.send({"GET", silent.origin("http") + "/slow", {}, {}});
  slow.join();
  ASSERT_TRUE(answered) << answered.error().detail;
  EXPECT_EQ(answered->body, body);
}
