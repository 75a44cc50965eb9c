#include "credentials/credential_helper.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "core/process.hpp"
#include "credentials/credentials.hpp"
#include "fixture.hpp"

namespace app = tessork::app;
namespace credentials = tessork::app::credentials;
using tessork::test::TempRepo;

TEST(CredentialHelper, HelperValueQuotesThePathForTheShell) {
  EXPECT_EQ(app::helper_command_for("/opt/app/bin/tool"), "!'/opt/app/bin/tool' credential-helper");
  EXPECT_EQ(app::helper_command_for("/opt/it's/tool"), "!'/opt/it'\\''s/tool' credential-helper");
  EXPECT_EQ(app::helper_command_for("C:\\apps\\tool"), "!'C:/apps/tool' credential-helper");
  auto own = app::helper_command();
  ASSERT_TRUE(own) << own.error();
  EXPECT_TRUE(own->starts_with("!'/")) << *own;
}

namespace {

/// `git credential fill` in the repository, as git asks a helper when it needs a password.
tessork::test::Run fill(const TempRepo& repo, const std::string& request) {
  tessork::core::process::Command cmd{.program = "git"};
  cmd.arg("-C").arg(repo.str()).arg("credential").arg("fill");
  cmd.set_env("GIT_TERMINAL_PROMPT", "0").set_env("GIT_ASKPASS", "").set_env("SSH_ASKPASS", "");
  auto outcome = tessork::core::process::run(cmd, request);
  tessork::test::Run r;
  r.exit_code = outcome.finished && outcome.finished->success() ? 0 : 1;
  if (outcome.finished) r.out = outcome.finished->out, r.err = outcome.finished->err;
  return r;
}

}  // namespace

TEST(CredentialHelper, AnswersGitFromTheStore) {
#ifdef TESSORK_EXECUTABLE_PATH
  const char* exe = TESSORK_EXECUTABLE_PATH;
#else
  const char* exe = nullptr;
  GTEST_SKIP() << "the application is not part of this build";
#endif
  const std::string host = "h" + std::to_string(getpid()) + ".example.com";
  auto entry = credentials::vault_entry(host, "alice");
  ASSERT_TRUE(entry);
  ASSERT_TRUE(credentials::set_secret(*entry, "s3cret"));

  TempRepo repo;
  repo.git({"config", "--add", "credential.helper", ""});
  repo.git({"config", "--add", "credential.helper", app::helper_command_for(exe)});

  auto answered = fill(repo, "protocol=https\nhost=" + host + "\nusername=alice\n\n");
  EXPECT_EQ(answered.exit_code, 0) << answered.err;
  EXPECT_NE(answered.out.find("password=s3cret\n"), std::string::npos) << answered.out;

  // Plain http never gets a saved token, and nor does another user or another host.
  for (const std::string& req :
       {"protocol=http\nhost=" + host + "\nusername=alice\n\n",
        "protocol=https\nhost=" + host + "\nusername=bob\n\n",
        std::string("protocol=https\nhost=other.example.com\nusername=alice\n\n")}) {
    auto refused = fill(repo, req);
    EXPECT_EQ(refused.out.find("password="), std::string::npos) << req << refused.out;
  }
  EXPECT_TRUE(credentials::delete_secret(*entry));
}

// git hands the helper whatever bytes a URL held; a NUL or a line break in any field must not
// make the lookup land on another account (the store keeps C strings, so "host:alice\0" and
// "host:alice" would be one entry).
TEST(CredentialHelper, RefusesNulAndLineBreaksInEveryField) {
#ifdef TESSORK_EXECUTABLE_PATH
  const char* exe = TESSORK_EXECUTABLE_PATH;
#else
  const char* exe = nullptr;
  GTEST_SKIP() << "the application is not part of this build";
#endif
  const std::string host = "n" + std::to_string(getpid()) + ".example.com";
  auto entry = credentials::vault_entry(host + ":alice", "bob");
  ASSERT_TRUE(entry);
  auto alice = credentials::vault_entry(host, "alice");
  ASSERT_TRUE(alice);
  ASSERT_TRUE(credentials::set_secret(*alice, "alices-secret"));

  auto ask = [&](const std::string& request) {
    tessork::core::process::Command cmd{.program = exe};
    cmd.arg("credential-helper").arg("get");
    auto outcome = tessork::core::process::run(cmd, request);
    return outcome.finished ? outcome.finished->out : std::string("<did not run>");
  };
  ASSERT_NE(
      ask("protocol=https\nhost=" + host + "\nusername=alice\n\n").find("password=alices-secret"),
      std::string::npos);
  using namespace std::string_literals;
  for (const std::string& request : {
           "protocol=https\nhost="s + host + ":alice\0\nusername=bob\n\n"s,
           "protocol=https\nhost="s + host + "\0x\nusername=alice\n\n"s,
           "protocol=https\nhost="s + host + "\r\r\nusername=alice\n\n"s,
           "protocol=https\0\nhost="s + host + "\nusername=alice\n\n"s,
           "protocol=https\nhost="s + host + "\nusername=alice\0\n\n"s,
       })
    EXPECT_EQ(ask(request), "") << request;
  EXPECT_TRUE(credentials::delete_secret(*alice));
}

// The request is read by lines with a bound: a line longer than any field git sends ends the
// request unanswered (reading it whole took seconds and a gigabyte for a 256 MiB line), while
// requests of every ordinary shape are answered.
TEST(CredentialHelper, ReadsTheRequestByBoundedLines) {
#ifdef TESSORK_EXECUTABLE_PATH
  const char* exe = TESSORK_EXECUTABLE_PATH;
#else
  const char* exe = nullptr;
  GTEST_SKIP() << "the application is not part of this build";
#endif
  const std::string host = "b" + std::to_string(getpid()) + ".example.com";
  auto alice = credentials::vault_entry(host, "alice");
  ASSERT_TRUE(alice);
  ASSERT_TRUE(credentials::set_secret(*alice, "bounded-secret"));
  auto ask = [&](const std::string& request) {
    tessork::core::process::Command cmd{.program = exe};
    cmd.arg("credential-helper").arg("get");
    auto outcome = tessork::core::process::run(cmd, request);
    return outcome.finished ? outcome.finished->out : std::string("<did not run>");
  };
  const std::string fields = "protocol=https\nhost=" + host + "\nusername=alice\n";
  const std::string answer = "username=alice\npassword=bounded-secret\n";
  const struct {
    const char* what;
    std::string request;
    std::string answer;
  } cases[] = {
      {"plain", fields + "\n", answer},
      {"without the blank line", fields, answer},
      {"CR LF line ends", "protocol=https\r\nhost=" + host + "\r\nusername=alice\r\n\r\n", answer},
      {"a long path", fields + "path=" + std::string(8 << 10, 'p') + "\n\n", answer},
      {"an over-long line", fields + "path=" + std::string(1 << 20, 'p') + "\n\n", ""},
      {"an over-long last line", fields + "path=" + std::string(1 << 20, 'p'), ""},
      {"an over-long first line", "path=" + std::string(1 << 20, 'p') + "\n" + fields + "\n", ""},
      {"nothing after the blank line", fields + "\nhost=other.example.com\n", answer},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(c.request), c.answer) << c.what;
  EXPECT_TRUE(credentials::delete_secret(*alice));
}

// git decodes "8443%3Aalice" in a URL's user part and asks for user "8443:alice" at the host
// without a port: the token saved for that host's port 8443 and user "alice" is not that.
TEST(CredentialHelper, AUserNameWithAColonGetsNoOtherPortsToken) {
#ifdef TESSORK_EXECUTABLE_PATH
  const char* exe = TESSORK_EXECUTABLE_PATH;
#else
  const char* exe = nullptr;
  GTEST_SKIP() << "the application is not part of this build";
#endif
  const std::string host = "p" + std::to_string(getpid()) + ".example.com";
  auto saved = credentials::vault_entry(host + ":8443", "alice");
  ASSERT_TRUE(saved);
  ASSERT_TRUE(credentials::set_secret(*saved, "port-8443-token"));
  TempRepo repo;
  repo.git({"config", "--add", "credential.helper", ""});
  repo.git({"config", "--add", "credential.helper", app::helper_command_for(exe)});
  auto own = fill(repo, "url=https://alice@" + host + ":8443/x.git\n\n");
  EXPECT_NE(own.out.find("password=port-8443-token\n"), std::string::npos) << own.out << own.err;
  auto other = fill(repo, "url=https://8443%3Aalice@" + host + "/x.git\n\n");
  EXPECT_EQ(other.out.find("password="), std::string::npos) << other.out;
  EXPECT_TRUE(credentials::delete_secret(*saved));
}
