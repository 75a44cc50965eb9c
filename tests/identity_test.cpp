/*
 * Runs the identity functions on temporary repositories and, for what they write, asks the real
 * git what the configuration now holds. Tests of the user name and email first redirect the global
 * configuration level, then create a repository and open a session on it, so the machine's own
 * settings do not decide the result. The functions that only take text apart or rebuild it are
 * driven by tables and need no repository.
 */
#include "core/identity.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/git2.hpp"
#include "core/process.hpp"
#include "core/remote.hpp"
#include "core/session.hpp"
#include "fixture.hpp"

namespace identity = tessork::core::identity;
using tessork::core::session::RepoSession;
using tessork::test::TempDir;
using tessork::test::TempRepo;
namespace fs = std::filesystem;

using tessork::test::open;

namespace {

/// Points libgit2's global configuration level at a private file for the length of a test, so
/// a test decides what "global" holds. The test binary runs its tests one at a time.
class GlobalConfig {
 public:
  // The library has to be initialized before its options are used, and the old search path has to
  // be read before the new one replaces it.
  explicit GlobalConfig(const std::string& content) {
    tessork::core::git2::init();
    git_buf old = GIT_BUF_INIT;
    git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, &old);
    // Copied into a string because the buffer's memory is released on the next line.
    saved_ = old.ptr != nullptr ? std::string(old.ptr, old.size) : std::string();
    git_buf_dispose(&old);
    // The stream is a temporary, closed at the end of this statement, so the content is on disk
    // before libgit2 is pointed at the folder.
    std::ofstream(dir_.path() / ".gitconfig") << content;
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, dir_.str().c_str());
  }
  // A destructor's body runs before the members are destroyed, so the search path has left dir_ by
  // the time that folder object goes away.
  ~GlobalConfig() {
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, saved_.c_str());
  }

 private:
  TempDir dir_;
  std::string saved_;
};

// Reads the entries through git, one per line in file order. An empty entry shows as a bare
// newline, so "\nstore\n" means an empty entry followed by "store". With no entry at all git exits
// with an error status and the result is "".
std::string local_helpers(const TempRepo& repo) {
  return repo.git({"config", "--local", "--get-all", "credential.helper"}, true).out;
}

}  // namespace

TEST(Identity, SourceOfTheEffectiveValues) {
  // source is "local" as soon as one of the two values comes from the repository: in the second
  // row the name G is global, and the local email alone decides it. global_name is what the global
  // level holds even when a local name hides it, as in the last row, where name is L and
  // global_name is G.
  struct Case {
    std::string global, local;
    std::optional<std::string> name, email;
    std::string source;
    std::optional<std::string> global_name;
  } cases[] = {
      {"[user]\n\tname = G\n", "", "G", std::nullopt, "global", "G"},
      {"[user]\n\tname = G\n", "[user]\n\temail = l@x\n", "G", "l@x", "local", "G"},
      {"", "", std::nullopt, std::nullopt, "none", std::nullopt},
      {"[user]\n\tname = G\n\temail = g@x\n", "[user]\n\tname = L\n", "L", "g@x", "local", "G"},
  };
  for (const auto& c : cases) {
    // Declared before the repository and the session so that both see the redirected level. It is
    // destroyed at the end of each pass, so no row inherits the global values of the one before.
    GlobalConfig global(c.global);
    TempRepo repo;
    // Appends, because the repository's own settings are already in this file and a truncating
    // write would drop them.
    if (!c.local.empty()) std::ofstream(repo.path() / ".git" / "config", std::ios::app) << c.local;
    auto s = open(repo);
    auto info = tessork::core::identity::identity(s.repo());
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(info->name, c.name) << c.global << c.local;
    EXPECT_EQ(info->email, c.email) << c.global << c.local;
    EXPECT_EQ(info->source, c.source) << c.global << c.local;
    EXPECT_EQ(info->global_name, c.global_name) << c.global << c.local;
  }
}

TEST(Identity, SetAndClearLocalIdentity) {
  GlobalConfig global("[user]\n\tname = G\n\temail = g@x\n");
  TempRepo repo;
  auto s = open(repo);
  // The blanks around the name are part of the value. Git's configuration format ignores outer
  // blanks unless they are quoted, so reading " Ann " back through git shows that they were stored
  // in a form that keeps them.
  ASSERT_TRUE(tessork::core::identity::set_local_identity(s.repo(), " Ann ", "ann@x"));
  EXPECT_EQ(repo.git({"config", "--local", "user.name"}).out, " Ann \n");
  auto info = tessork::core::identity::identity(s.repo());
  EXPECT_EQ(info->source, "local");
  EXPECT_EQ(info->name, " Ann ");
  // The global email is still reported while the local one hides it.
  EXPECT_EQ(info->global_email, "g@x");

  ASSERT_TRUE(tessork::core::identity::clear_local_identity(s.repo()));
  // Read through the session opened at the start: the change has to be visible without opening the
  // repository again.
  info = tessork::core::identity::identity(s.repo());
  EXPECT_EQ(info->source, "global");
  EXPECT_EQ(info->name, "G");
  // Clearing what is not set still succeeds.
  EXPECT_TRUE(tessork::core::identity::clear_local_identity(s.repo()));
}

TEST(Identity, CredentialHelperEntries) {
  TempRepo repo;
  auto s = open(repo);
  EXPECT_FALSE(*tessork::core::identity::uses_custom_helper(s.repo()));
  // The leading "!" tells git to run the rest as a shell command instead of looking for a helper
  // program of that name.
  const std::string value = "!'/opt/app' credential-helper";
  ASSERT_TRUE(tessork::core::identity::set_credential_helper(s.repo(), value));
  // The second identical call must replace the entries, not add to them: the list below still
  // holds one empty entry and one value.
  ASSERT_TRUE(tessork::core::identity::set_credential_helper(s.repo(), value));
  // Git takes an empty helper entry as an order to forget the helpers collected so far, such as
  // those of the global level. It therefore has to stand before the value, or it would cancel that
  // too.
  EXPECT_EQ(local_helpers(repo), "\n" + value + "\n");
  EXPECT_TRUE(*tessork::core::identity::uses_custom_helper(s.repo()));

  ASSERT_TRUE(tessork::core::identity::set_credential_helper(s.repo(), std::string("store")));
  EXPECT_EQ(local_helpers(repo), "\nstore\n");
  EXPECT_FALSE(*tessork::core::identity::uses_custom_helper(s.repo()));

  // No value removes both entries. An empty one left behind would go on switching off the user's
  // global helpers.
  ASSERT_TRUE(tessork::core::identity::set_credential_helper(s.repo(), std::nullopt));
  EXPECT_EQ(local_helpers(repo), "");
  EXPECT_TRUE(tessork::core::identity::set_credential_helper(
      s.repo(), std::nullopt));  // nothing left to unset

  // A bare repository is refused before anything is written, as the empty list at the end shows.
  TempRepo bare(true);
  auto b = open(bare);
  auto r = tessork::core::identity::set_credential_helper(b.repo(), value);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "this repository has no working directory");
  EXPECT_EQ(local_helpers(bare), "");
}

// The helper value is run by git through the shell: stored as given, a program path quoted
// with the '\'' form (one with a single quote and a ";" in it) still starts that program and
// nothing else.
// A configuration file another program holds locked is not cleared: the clear reports it and
// the values stay. Only "nothing to remove" counts as removed.
TEST(Identity, ClearingALockedConfigurationFails) {
  TempRepo repo;
  auto s = open(repo);
  ASSERT_TRUE(tessork::core::identity::set_local_identity(s.repo(), "Ann", "ann@x"));
  ASSERT_TRUE(tessork::core::identity::set_credential_helper(s.repo(), std::string("store")));
  const fs::path lock = repo.path() / ".git" / "config.lock";
  // Git claims a configuration file by creating this lock beside it, so an empty file is enough to
  // play the other program. It stays after the stream is closed.
  std::ofstream(lock) << "";

  auto cleared = tessork::core::identity::clear_local_identity(s.repo());
  ASSERT_FALSE(cleared);
  EXPECT_NE(cleared.error().display().find("lock"), std::string::npos) << cleared.error().display();
  auto unset = tessork::core::identity::set_credential_helper(s.repo(), std::nullopt);
  ASSERT_FALSE(unset);
  EXPECT_NE(unset.error().display().find("lock"), std::string::npos) << unset.error().display();

  fs::remove(lock);
  EXPECT_EQ(repo.git({"config", "--local", "user.name"}).out, "Ann\n");
  EXPECT_EQ(local_helpers(repo), "\nstore\n");
}

TEST(Identity, CredentialHelperValueSurvivesTheShell) {
  TempDir dir;
  // The quote and the ";" are characters the shell acts on: were the path not quoted correctly,
  // the text after the ";" would be read as a second command.
  const fs::path folder = dir.path() / "it's; touch pwned";
  fs::create_directories(folder);
  const fs::path program = folder / "helper";
  // The script answers only when its arguments are "credential-helper", which comes from the
  // stored value, and "get", which git appends. The expected output thus proves that both arrived.
  std::ofstream(program) << "#!/bin/sh\n[ \"$1\" = credential-helper ] && [ \"$2\" = get ] && "
                            "printf 'username=u\\npassword=p\\n'\n";
  fs::permissions(program, fs::perms::owner_all);

  TempRepo repo;
  auto s = open(repo);
  std::string quoted;
  // Inside single quotes the shell has no escape, so each quote becomes '\'': close, a literal
  // quote, open again. "it's" turns into it'\''s.
  for (char c : program.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  ASSERT_TRUE(tessork::core::identity::set_credential_helper(
      s.repo(), "!'" + quoted + "' credential-helper"));
  tessork::core::process::Command cmd{.program = "git"};
  cmd.arg("-C").arg(repo.str()).arg("credential").arg("fill");
  cmd.cwd = dir.str();
  // The empty line ends the request. Git then asks the helper for what is missing and prints the
  // request with the username and password added.
  auto outcome = tessork::core::process::run(cmd, "protocol=https\nhost=h\n\n");
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.finished->out, "protocol=https\nhost=h\nusername=u\npassword=p\n")
      << outcome.finished->err;
  // The two folders in which a stray command could have run: the one git was started in and the
  // one it enters through -C.
  EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
  EXPECT_FALSE(fs::exists(repo.path() / "pwned"));
}

TEST(Identity, RewriteUrlUsername) {
  const std::string https_only =
      "ERROR:only HTTPS remotes carry an account in the URL; SSH remotes authenticate via your "
      "SSH configuration";
  // A missing user and an empty one both remove the user part. An old password goes with the old
  // user, so "u:secret@h" becomes "v@h". An "@" after the first slash belongs to the path and is
  // left alone.
  struct Case {
    std::string url;
    std::optional<std::string> user;
    std::string out;
  } cases[] = {
      {"https://old@h:8443/a/b.git", "new", "https://new@h:8443/a/b.git"},
      {"https://old@h:8443/a/b.git", std::nullopt, "https://h:8443/a/b.git"},
      {"https://old@h:8443/a/b.git", "", "https://h:8443/a/b.git"},
      {"https://u:secret@h/a.git", "v", "https://v@h/a.git"},
      {"http://h", "v", "http://v@h"},
      {"https://h/a@b/c", "v", "https://v@h/a@b/c"},
      // Characters that would end the user part are encoded: the host stays h.
      {"https://h/a.git", "me@evil.com/x#", "https://me%40evil.com%2Fx%23@h/a.git"},
      {"https://h/a.git", "a:b?c", "https://a%3Ab%3Fc@h/a.git"},
      {"https://h/a.git", "j.doe-1_x~", "https://j.doe-1_x~@h/a.git"},
      {"git@h:a/b.git", "v", https_only},
      {"ssh://git@h/a", "v", https_only},
      {"HTTPS://h/a", "v", https_only},
  };
  for (const auto& c : cases) {
    auto r = identity::rewrite_url_username(c.url, c.user);
    EXPECT_EQ(r ? *r : "ERROR:" + r.error().display(), c.out) << c.url;
    if (r) {
      EXPECT_EQ(tessork::core::remote::parse_remote_url(*r).host, "h") << *r;
    }
  }
}

TEST(Identity, SetRemoteUsername) {
  TempRepo repo;
  repo.git({"remote", "add", "origin", "https://old@h/a/b.git"});
  // A separate push URL, there to show that only the fetch URL is rewritten.
  repo.git({"remote", "set-url", "--push", "origin", "https://push@h/a/b.git"});
  repo.git({"remote", "add", "ssh", "git@h:a/b.git"});
  auto s = open(repo);
  ASSERT_TRUE(
      tessork::core::identity::set_remote_username(s.repo(), "origin", std::string("me@corp")));
  EXPECT_EQ(repo.git({"config", "remote.origin.url"}).out, "https://me%40corp@h/a/b.git\n");
  EXPECT_EQ(repo.git({"config", "remote.origin.pushurl"}).out, "https://push@h/a/b.git\n");
  ASSERT_TRUE(tessork::core::identity::set_remote_username(s.repo(), "origin", std::nullopt));
  EXPECT_EQ(repo.git({"config", "remote.origin.url"}).out, "https://h/a/b.git\n");

  auto r = tessork::core::identity::set_remote_username(s.repo(), "ssh", std::string("x"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("only HTTPS remotes")) << r.error().display();
  // The refused call has left the URL as it was.
  EXPECT_EQ(repo.git({"config", "remote.ssh.url"}).out, "git@h:a/b.git\n");

  r = tessork::core::identity::set_remote_username(s.repo(), "missing", std::string("x"));
  ASSERT_FALSE(r);
  // An unknown remote is reported as a failure from git, unlike the refusal of an SSH remote
  // above.
  EXPECT_EQ(r.error().kind, tessork::core::ErrorKind::Git);
}

TEST(Identity, ParseRemoteSlug) {
  // The slug is the lower-case host and the path, without user, port, outer slashes or a closing
  // ".git". The path keeps all its groups, as in "group/sub/project". The suffix is dropped only
  // at the very end of the text: "git@h:/o/r.git/" ends in a slash and gives "o/r.git".
  struct Case {
    std::string url;
    std::optional<std::pair<std::string, std::string>> slug;
  } cases[] = {
      {"  https://H/owner/repo.git \n", std::pair{"h", "owner/repo"}},
      {"https://h/", std::nullopt},
      {"https://h", std::nullopt},
      {"git@H:owner/repo", std::pair{"h", "owner/repo"}},
      {"https://h:8443/group/sub/project.git", std::pair{"h", "group/sub/project"}},
      {"https://u:p@GitLab.com//g/p//", std::pair{"gitlab.com", "g/p"}},
      {"ssh://git@h:2222/o/r.git", std::pair{"h", "o/r"}},
      {"git@h:/o/r.git/", std::pair{"h", "o/r.git"}},
      {"git@h:", std::nullopt},
      {"h:o/r", std::nullopt},
      {"/srv/o/r.git", std::nullopt},
      {".git", std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = identity::parse_remote_slug(c.url);
    // Has to come first: once both sides agree on whether there is a slug, the reads of c.slug
    // further down cannot meet an empty one.
    ASSERT_EQ(s.has_value(), c.slug.has_value()) << c.url;
    if (!s) continue;
    EXPECT_EQ(s->host, c.slug->first) << c.url;
    EXPECT_EQ(s->path, c.slug->second) << c.url;
  }
}

TEST(Identity, ParseCredentialRequest) {
  using O = std::optional<std::string>;
  // Each line is split at its first "=", so "username=u=v" gives "u=v", and of two hosts the last
  // counts. "host=" yields an empty string, which is not the same as no host. Keys are matched by
  // case, lines without "=" are skipped, and an empty line does not end the reading: the protocol
  // after it still counts.
  struct Case {
    std::string text;
    O protocol, host, username;
  } cases[] = {
      {"protocol=https\r\nhost=h\r\npath=x\r\n\r\n", "https", "h", std::nullopt},
      {"host=a\nhost=b\nusername=u=v\n", std::nullopt, "b", "u=v"},
      {"host=\nnoequals\n\nprotocol=http", "http", "", std::nullopt},
      {"Host=h\npassword=p\n", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = identity::parse_credential_request(c.text);
    EXPECT_EQ(r.protocol, c.protocol) << c.text;
    EXPECT_EQ(r.host, c.host) << c.text;
    EXPECT_EQ(r.username, c.username) << c.text;
  }
}
