/*
 * Checks the Git LFS layer at three levels: parsers fed with fixed text, calls that run the real
 * git-lfs in temporary repositories, and commands sent through the app as JSON. Set-up such as an
 * lfs.url, a remote or an attributes file is put in place before a session is opened, and the
 * calls then work on that session's repo(). Tests that need locks to succeed start a LockServer,
 * point the repository at it with serve(), and leave it to the destructor to stop the process.
 * err() turns a result into text for comparison, also when it holds no error.
 */
#include "core/lfs.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/process.hpp"
#include "core/session.hpp"
#include "core/types.hpp"
#include "fixture.hpp"
#include "ipc_fixture.hpp"

using tessork::core::ErrorKind;
using tessork::core::session::RepoSession;
using tessork::core::types::LfsLock;
using tessork::core::types::LfsTrackRule;
using tessork::test::Answer;
using tessork::test::open;
using tessork::test::TempRepo;
using tessork::test::TestApp;
namespace lfs = tessork::core::lfs;
namespace process = tessork::core::process;

namespace {

/// The test locking server (tests/lfs/lock_server.py) on a free port of 127.0.0.1, ended with
/// the test. Locks it is started with belong to "Other Person"; the others to "Test User".
class LockServer {
 public:
  // Each entry of foreign becomes one "--foreign" pair on the command line, so {"art/other.psd"}
  // starts the server with one lock already held. The constructor returns only after the server
  // has printed its address, so a test can use it at once. A failed start, or a first line of
  // another form, throws and ends the test.
  explicit LockServer(const std::vector<std::string>& foreign = {}) {
    process::Command cmd{.program = "python3", .args = {TESSORK_LFS_LOCK_SERVER}};
    for (const auto& f : foreign) cmd.arg("--foreign").arg(f);
    // The destructor is the usual end of the server; this covers a test process that goes away
    // without running it.
    cmd.end_with_parent = true;
    auto child = process::spawn_piped(cmd);
    if (!child) throw std::runtime_error("the lock server did not start");
    child_ = *child;
    std::string line;
    // Reading one byte at a time takes nothing past the first newline out of the pipe. End of file
    // and a read error stop the loop as well, so a server that dies early leaves a short or empty
    // line for the check below instead of a hang.
    char c = 0;
    while (::read(child_.out_fd, &c, 1) == 1 && c != '\n') line += c;
    const std::string lead = "listening on ";
    if (!line.starts_with(lead)) throw std::runtime_error("unexpected lock server line: " + line);
    // The rest of the line is the base address; serve() appends the repository part to it.
    url_ = line.substr(lead.size());
  }
  // The signal has to come before the wait: the server runs until it is told to stop, so waiting
  // first would block. The wait then reaps the process, and the two pipe ends are closed last,
  // when nobody writes to them any more.
  ~LockServer() {
    ::kill(child_.pid, SIGTERM);
    (void)process::wait(child_.pid);
    ::close(child_.out_fd);
    ::close(child_.err_fd);
  }
  // A copy would signal the same pid and close the same descriptors a second time, when both may
  // already belong to something else.
  LockServer(const LockServer&) = delete;
  LockServer& operator=(const LockServer&) = delete;

  /// Points the repository's LFS endpoint at this server.
  void serve(const TempRepo& repo) const {
    // An lfs.url in the repository's own configuration is enough for git-lfs to find the server,
    // so the repository needs no remote. It must be set before the first lock call.
    repo.git({"config", "lfs.url", url_ + "/repo.git/info/lfs"});
  }

 private:
  // Owns the process and both pipe ends until the destructor gives them up.
  process::Child child_;
  std::string url_;
};

// Takes any result whose error has display(), whatever its value type. A success gives a marker
// text rather than an access to an error that is not there, so a comparison with an expected
// message fails readably.
std::string err(const auto& r) {
  return r ? std::string("<no error>") : r.error().display();
}

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

/// For each case of a table of set-ups (`what`, `set_up`): a repository with one commit, set
/// up, opened, and handed to `check` with the case.
template <class Case, class Check>
void for_each_set_up(const std::vector<Case>& cases, Check&& check) {
  // Each round builds its own repository, so no case sees the configuration or files of another.
  // The trace adds the case's label to every failure reported from inside check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempRepo repo;
    repo.commit("one");
    // The set-up runs before the session is opened, so the session meets the repository in its
    // final state. A fatal assertion inside check returns from that lambda only, and the next case
    // still runs.
    c.set_up(repo);
    auto s = open(repo);
    check(c, repo, s);
  }
}

}  // namespace

TEST(Lfs, VersionNeedsNoRepository) {
  auto v = lfs::lfs_version();
  ASSERT_TRUE(v) << err(v);
  EXPECT_TRUE(v->starts_with("git-lfs/")) << *v;
  // Equal to its own trimmed form: the newline that ends the output of git-lfs must not reach the
  // caller.
  EXPECT_EQ(*v, tessork::test::trimmed(*v));
}

TEST(Lfs, TrackListAndUntrackInARealRepository) {
  TempRepo repo;
  repo.commit("one");
  auto s = open(repo);
  // Blanks and the newline around the pattern are dropped before git-lfs sees it, so "  *.psd \n"
  // is stored and later listed as "*.psd".
  auto psd = tessork::core::lfs::track_lfs_pattern(s.repo(), "  *.psd \n", false);
  ASSERT_TRUE(psd) << err(psd);
  EXPECT_TRUE(contains(*psd, "*.psd")) << *psd;
  ASSERT_TRUE(tessork::core::lfs::track_lfs_pattern(s.repo(), "*.bin", true));
  // A pattern with an inner blank stays one pattern; one that starts with "-" is a pattern too.
  ASSERT_TRUE(tessork::core::lfs::track_lfs_pattern(s.repo(), "my assets/*.wav", false));
  ASSERT_TRUE(tessork::core::lfs::track_lfs_pattern(s.repo(), "-odd.dat", false))
      << "a leading dash is not an option";
  // Read from the file itself, since a dash pattern taken for an option could succeed without
  // adding a rule.
  EXPECT_TRUE(contains(repo.read(".gitattributes"), "-odd.dat filter=lfs"));

  auto rules = tessork::core::lfs::list_lfs_tracks(s.repo());
  ASSERT_TRUE(rules) << err(rules);
  // Four track calls give four rules, in the order in which they were added. The session stays
  // open throughout, so each listing has to reflect the file as it is now, not as it was at
  // opening.
  ASSERT_EQ(rules->size(), 4u);
  EXPECT_EQ((*rules)[0].pattern, "*.psd");
  EXPECT_FALSE((*rules)[0].lockable);
  EXPECT_EQ((*rules)[0].source, ".gitattributes");
  EXPECT_EQ((*rules)[1].pattern, "*.bin");
  EXPECT_TRUE((*rules)[1].lockable);

  // The pattern is trimmed here too, or " *.psd " would match no rule. With the first of the four
  // gone, "*.bin" moves up to index 0.
  ASSERT_TRUE(tessork::core::lfs::untrack_lfs_pattern(s.repo(), " *.psd "));
  rules = tessork::core::lfs::list_lfs_tracks(s.repo());
  ASSERT_TRUE(rules);
  ASSERT_EQ(rules->size(), 3u);
  EXPECT_EQ((*rules)[0].pattern, "*.bin");
  EXPECT_FALSE(contains(repo.read(".gitattributes"), "*.psd"));
}

TEST(Lfs, PatternsAndPathsAreCheckedBeforeGitRuns) {
  TempRepo repo;
  repo.commit("one");
  auto s = open(repo);
  struct Case {
    const char* pattern;
    const char* error;
  };
  // Tracking and untracking share the same input rules: a pattern of blanks only is empty, and one
  // that climbs out of the repository or starts at the file system root is refused with the
  // pattern quoted in the message.
  for (const Case& c :
       {Case{"", "pattern cannot be empty"}, Case{" \t\n", "pattern cannot be empty"},
        Case{"../*.bin", "invalid repository path: ../*.bin"},
        Case{"/etc/*.bin", "invalid repository path: /etc/*.bin"}}) {
    EXPECT_EQ(err(tessork::core::lfs::track_lfs_pattern(s.repo(), c.pattern, true)), c.error)
        << c.pattern;
    EXPECT_EQ(err(tessork::core::lfs::untrack_lfs_pattern(s.repo(), c.pattern)), c.error)
        << c.pattern;
  }
  // A refused pattern must leave no trace; git-lfs would have created this file for the first rule
  // it added.
  EXPECT_FALSE(std::filesystem::exists(repo.path() / ".gitattributes"));
  EXPECT_EQ(err(tessork::core::lfs::lock_lfs_file(s.repo(), "../outside.bin", std::nullopt)),
            "invalid repository path: ../outside.bin");
  EXPECT_EQ(err(tessork::core::lfs::unlock_lfs_file(s.repo(), std::string("/abs.bin"), std::nullopt,
                                                    false, std::nullopt)),
            "invalid repository path: /abs.bin");
  // Neither force nor a remote says which lock is meant, so at least one of path and id has to be
  // given.
  EXPECT_EQ(err(tessork::core::lfs::unlock_lfs_file(s.repo(), std::nullopt, std::nullopt, true,
                                                    std::string("origin"))),
            "must specify either path or id to unlock");

  // Without a working directory every call but the version stops first, whatever its input.
  TempRepo bare(true);
  auto b = open(bare);
  const std::string no_workdir = "this repository has no working directory";
  // The blank pattern, the "../x" path and the unlock without a target would each fail for their
  // own reason in a normal repository. Getting the other message shows that the working directory
  // is tested before the input.
  EXPECT_EQ(err(tessork::core::lfs::track_lfs_pattern(b.repo(), "  ", false)), no_workdir);
  EXPECT_EQ(err(tessork::core::lfs::untrack_lfs_pattern(b.repo(), "*.bin")), no_workdir);
  EXPECT_EQ(err(tessork::core::lfs::list_lfs_tracks(b.repo())), no_workdir);
  EXPECT_EQ(err(tessork::core::lfs::list_lfs_locks(b.repo(), std::nullopt)), no_workdir);
  EXPECT_EQ(err(tessork::core::lfs::lock_lfs_file(b.repo(), "../x", std::nullopt)), no_workdir);
  EXPECT_EQ(err(tessork::core::lfs::unlock_lfs_file(b.repo(), std::nullopt, std::nullopt, false,
                                                    std::nullopt)),
            no_workdir);
  EXPECT_EQ(err(tessork::core::lfs::prune_lfs_cache(b.repo(), true, false)), no_workdir);
  EXPECT_TRUE(tessork::core::lfs::lfs_version());
}

TEST(Lfs, TrackListingRules) {
  struct Case {
    const char* name;
    std::string output;
    std::vector<LfsTrackRule> rules;
  };
  // What makes a line a rule: it is indented, it ends in a parenthesised source and it has a
  // pattern in front of that. So "noise (x)" fails on the indent, "*.c (src) tail" on the end and
  // "(.gitattributes)" on the missing pattern. The header for excluded patterns closes the list,
  // which keeps "*.tmp" out, while a carriage return or a missing last newline does no harm.
  const std::vector<Case> cases = {
      {"the listing up to the excluded patterns",
       "Listing tracked patterns\n    *.psd (.gitattributes)\n    *.bin [lockable] "
       "(.gitattributes)\n"
       "Listing excluded patterns\n    *.tmp (.gitattributes)\n",
       {{"*.psd", false, ".gitattributes"}, {"*.bin", true, ".gitattributes"}}},
      {"indented lines before a header count, others do not",
       "\ta.psd (sub/.gitattributes)\nnoise (x)\n    b.bin (.gitattributes)\r\n",
       {{"a.psd", false, "sub/.gitattributes"}, {"b.bin", false, ".gitattributes"}}},
      {"lines without a trailing source or pattern are skipped",
       "Listing tracked patterns\n    *.a .gitattributes\n    (.gitattributes)\n    *.c (src) "
       "tail\n\n",
       {}},
      {"the last parenthesised group is the source",
       "Listing tracked patterns\n    file (1).psd (.gitattributes)",
       {{"file (1).psd", false, ".gitattributes"}}},
      {"nothing at all", "", {}},
  };
  for (const auto& c : cases) {
    auto got = lfs::parse_track_output(c.output);
    // Fatal, because the loop below indexes the expected rules by the number of parsed ones.
    ASSERT_EQ(got.size(), c.rules.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].pattern, c.rules[i].pattern) << c.name;
      EXPECT_EQ(got[i].lockable, c.rules[i].lockable) << c.name;
      EXPECT_EQ(got[i].source, c.rules[i].source) << c.name;
    }
  }
}

// Covers the two readers of git-lfs JSON. The list reader wants an array and reports the exact
// place of an error; the answer reader takes one lock object or an array of them and has a single
// message for everything else.
TEST(Lfs, LockJsonReaders) {
  struct Case {
    std::string json;
    bool answer;                   ///< read as the answer of a lock request, else as the lock list
    std::vector<std::string> ids;  ///< when it reads
    std::string error;             ///< when it does not: the whole text
  };
  // A lock without an owner is complete: the other three fields are required, the owner is not.
  const std::string a = R"({"id":"1","path":"a.bin","locked_at":"2024-01-01T00:00:00Z"})";
  // The extra keys, both in the lock and in its owner, must be skipped rather than refused.
  const std::string b =
      R"({"id":"2","path":"b.bin","owner":{"name":"Ann","x":1},"locked_at":"t","extra":[1]})";
  // Columns count from 1 and point at the character where reading stopped. In
  // [{"id":"1","path":"a"}] the brace that closes the object is character 22, so the missing
  // locked_at is reported there; in [{"id":1,...}] the number itself is character 8. A lock may
  // also be written as an array of its fields in order, where the owner in fourth place can be
  // left out: three elements are enough, two are too few and a fifth is trailing.
  const std::vector<Case> cases = {
      {"[ ]", false, {}, ""},
      {"[" + a + "," + b + "]", false, {"1", "2"}, ""},
      {R"([{"id":"1","path":"a","owner":null,"locked_at":"t"}])", false, {"1"}, ""},
      {R"([["3","c.bin","t"]])", false, {"3"}, ""},
      {R"([{"id":"1","path":"a"}])", false, {}, "missing field `locked_at` at line 1 column 22"},
      {R"([{"id":"1","path":"a","locked_at":"t","owner":{}}])",
       false,
       {},
       "missing field `name` at line 1 column 48"},
      {R"([{"id":1,"path":"a","locked_at":"t"}])",
       false,
       {},
       "invalid type: integer `1`, expected a string at line 1 column 8"},
      {"[\n  {\"id\": 2}\n]",
       false,
       {},
       "invalid type: integer `2`, expected a string at line 2 column 10"},
      {R"([{"id":"1","id":"2","path":"a","locked_at":"t"}])",
       false,
       {},
       "duplicate field `id` at line 1 column 15"},
      {R"([["3","c.bin"]])",
       false,
       {},
       "invalid length 2, expected struct LfsLock with 4 elements at line 1 column 14"},
      {R"([["3","c","t",null,5]])", false, {}, "trailing characters at line 1 column 20"},
      {R"([["3","c","t",["Ann"]]])", false, {"3"}, ""},
      {R"([["3","c","t",[]]])",
       false,
       {},
       "invalid length 0, expected struct LfsLockOwner with 1 element at line 1 column 16"},
      {R"([["3","c","t",["a","b"]]])", false, {}, "trailing characters at line 1 column 20"},
      {R"([["3","c","t",7]])",
       false,
       {},
       "invalid type: integer `7`, expected struct LfsLockOwner at line 1 column 15"},
      {R"({"id":"1"})", false, {}, "invalid type: map, expected a sequence at line 1 column 1"},
      {a, false, {}, "invalid type: map, expected a sequence at line 1 column 1"},
      {"[" + a + "] x", false, {}, ""},
      {a, true, {"1"}, ""},
      {"[" + a + "," + b + "]", true, {"1", "2"}, ""},
      {"[]", true, {}, ""},
      {R"({"id":"1"})", true, {}, "data did not match any variant of untagged enum LockOutput"},
      {"[1]", true, {}, "data did not match any variant of untagged enum LockOutput"},
  };
  for (const auto& c : cases) {
    auto got = c.answer ? lfs::read_lock_answer(c.json) : lfs::read_lock_list(c.json);
    // The row with text after the array leaves its error empty, as only the position part of the
    // message is checked. It has to be caught before the branches below, which would take an empty
    // error for a case that reads.
    if (c.error.empty() && c.json.ends_with(" x")) {
      ASSERT_FALSE(got) << c.json;
      EXPECT_TRUE(contains(got.error(), " at line 1 column ")) << got.error();
      continue;
    }
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.json;
      // These errors are plain strings, so they are compared directly and not through err().
      EXPECT_EQ(got.error(), c.error) << c.json;
      continue;
    }
    ASSERT_TRUE(got) << c.json << " -> " << got.error();
    std::vector<std::string> ids;
    for (const auto& l : *got) ids.push_back(l.id);
    EXPECT_EQ(ids, c.ids) << c.json;
  }
  auto owned = lfs::read_lock_list("[" + b + "]");
  ASSERT_TRUE(owned);
  ASSERT_TRUE((*owned)[0].owner);
  EXPECT_EQ((*owned)[0].owner->name, "Ann");
  // A missing owner stays absent; it does not turn into an owner with an empty name.
  EXPECT_EQ(lfs::read_lock_list("[" + a + "]")->at(0).owner.has_value(), false);
}

TEST(Lfs, LocksAgainstARealLockingServer) {
  // The server starts with one lock of the other person, which gives the test something to be
  // refused and something to force open.
  LockServer server({"art/other.psd"});
  TempRepo repo;
  repo.commit("one");
  server.serve(repo);
  auto s = open(repo);

  auto locked = tessork::core::lfs::lock_lfs_file(s.repo(), "art/mine.psd", std::nullopt);
  ASSERT_TRUE(locked) << err(locked);
  EXPECT_EQ(locked->path, "art/mine.psd");
  ASSERT_TRUE(locked->owner);
  // The owner is named by the server, not by the repository's user settings.
  EXPECT_EQ(locked->owner->name, "Test User");
  EXPECT_FALSE(locked->locked_at.empty());
  // A path that starts with a dash is locked as a path.
  auto dashed = tessork::core::lfs::lock_lfs_file(s.repo(), "-dash.bin", std::nullopt);
  ASSERT_TRUE(dashed) << err(dashed);
  EXPECT_EQ(dashed->path, "-dash.bin");

  auto list = tessork::core::lfs::list_lfs_locks(s.repo(), std::nullopt);
  ASSERT_TRUE(list) << err(list);
  // The lock the server started with comes first, followed by the two made above.
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].path, "art/other.psd");
  EXPECT_EQ((*list)[0].owner->name, "Other Person");

  // The server's refusals come back as git-lfs words them.
  auto twice = tessork::core::lfs::lock_lfs_file(s.repo(), "art/mine.psd", std::nullopt);
  EXPECT_TRUE(contains(err(twice), "already created lock")) << err(twice);
  // Without force, a lock held by somebody else stays in place, so its id from the list is still
  // valid for the forced unlock that follows.
  auto theirs = tessork::core::lfs::unlock_lfs_file(s.repo(), std::string("art/other.psd"),
                                                    std::nullopt, false, std::nullopt);
  EXPECT_TRUE(contains(err(theirs), "owned by Other Person")) << err(theirs);

  // By id (the path is then not used) and forced; and by path.
  auto forced = tessork::core::lfs::unlock_lfs_file(s.repo(), std::string("no/such/path"),
                                                    (*list)[0].id, true, std::nullopt);
  ASSERT_TRUE(forced) << err(forced);
  // No force is needed for one's own lock.
  auto mine = tessork::core::lfs::unlock_lfs_file(s.repo(), std::string("art/mine.psd"),
                                                  std::nullopt, false, std::nullopt);
  ASSERT_TRUE(mine) << err(mine);
  EXPECT_TRUE(contains(*mine, "art/mine.psd")) << *mine;
  list = tessork::core::lfs::list_lfs_locks(s.repo(), std::nullopt);
  ASSERT_TRUE(list);
  // Three locks less the forced one and the own one leave the dashed path.
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].path, "-dash.bin");

  // A remote name goes to git-lfs as a value; the configured endpoint still serves it.
  auto named = tessork::core::lfs::list_lfs_locks(s.repo(), std::string("origin"));
  ASSERT_TRUE(named) << err(named);
  EXPECT_EQ(named->size(), 1u);
}

// The repository has neither an lfs.url nor a remote. Listing answers such a repository with
// nothing, but a lock or unlock asks for a change that only a server can make, so both must report
// failure.
TEST(Lfs, LocksWithoutAServerFailWithGitLfsWords) {
  TempRepo repo;
  repo.commit("one");
  auto s = open(repo);
  auto locked = tessork::core::lfs::lock_lfs_file(s.repo(), "a.bin", std::nullopt);
  ASSERT_FALSE(locked);
  EXPECT_TRUE(contains(locked.error().display(), "Locking a.bin failed"))
      << locked.error().display();
  EXPECT_FALSE(tessork::core::lfs::unlock_lfs_file(s.repo(), std::string("a.bin"), std::nullopt,
                                                   false, std::nullopt));
}

TEST(Lfs, HintsOnStandardErrorDoNotSpoilTheJson) {
  // git-lfs answers a remote that is a local path with its JSON and a hint on standard error.
  TempRepo repo;
  repo.commit("one");
  // This line makes the repository count as one that uses Git LFS. Without it the listing would
  // answer empty on its own, git-lfs would not be run, and the hint would not appear.
  repo.write(".git/info/attributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n");
  TempRepo bare(true);
  repo.git({"remote", "add", "origin", bare.str()});
  auto s = open(repo);
  auto locks = tessork::core::lfs::list_lfs_locks(s.repo(), std::nullopt);
  ASSERT_TRUE(locks) << err(locks);
  // The listing has to read standard output alone: the hint joined to it would no longer be valid
  // JSON.
  EXPECT_TRUE(locks->empty());
  // git's failures still carry what git-lfs said on either stream.
  auto locked = tessork::core::lfs::lock_lfs_file(s.repo(), "a.bin", std::nullopt);
  ASSERT_FALSE(locked);
  EXPECT_TRUE(contains(locked.error().display(), "a.bin")) << locked.error().display();
}

TEST(Lfs, OnlyARepositoryThatUsesGitLfsIsAskedForLocksAndNothingIsWrittenIntoTheOthers) {
  // Each case is one way a repository comes to use Git LFS, or a near miss that does not.
  struct Case {
    const char* what;
    std::function<void(TempRepo&)> set_up;
    bool uses;
  };
  // The sources are tried one at a time, some committed and some only written to disk, so each has
  // to be enough alone. The second row has "filter=lfs" inside a comment line, which a plain text
  // search would wrongly accept.
  const std::vector<Case> cases = {
      {"nothing", [](TempRepo&) {}, false},
      {"other attributes only",
       [](TempRepo& r) {
         r.commit("attrs", ".gitattributes", "*.txt text eol=lf\n# *.bin filter=lfs\n");
       },
       false},
      {"an lfs.url",
       [](TempRepo& r) {
         r.git({"config", "lfs.url", "https://127.0.0.1:1/lfs"});
       },
       true},
      {"the root's .gitattributes",
       [](TempRepo& r) {
         r.commit("attrs", ".gitattributes", "*.psd filter=lfs diff=lfs merge=lfs -text\n");
       },
       true},
      {"a deeper .gitattributes",
       [](TempRepo& r) { r.commit("attrs", "art/raw/.gitattributes", "*.psd filter=lfs -text\n"); },
       true},
      {".git/info/attributes",
       [](TempRepo& r) { r.write(".git/info/attributes", "*.iso filter=lfs\n"); }, true},
      {"a .lfsconfig",
       [](TempRepo& r) { r.write(".lfsconfig", "[lfs]\n\turl = https://127.0.0.1:1/lfs\n"); },
       true},
  };
  for_each_set_up(cases, [](const Case& c, const TempRepo& repo, RepoSession& s) {
    EXPECT_EQ(lfs::uses_lfs(s.repo()), c.uses);
    // For the repositories that use Git LFS only the detection is checked; going on would send the
    // lock listing to addresses where no server is expected.
    if (c.uses) return;
    // Looking at the repository (the working tree's lock marks, the Git LFS dialog's lists)
    // answers with nothing and leaves no folder of git-lfs behind.
    auto locks = tessork::core::lfs::list_lfs_locks(s.repo(), std::nullopt);
    ASSERT_TRUE(locks) << err(locks);
    EXPECT_TRUE(locks->empty());
    auto tracks = tessork::core::lfs::list_lfs_tracks(s.repo());
    ASSERT_TRUE(tracks) << err(tracks);
    EXPECT_TRUE(tracks->empty());
    // Asking for the server runs git-lfs, with its storage outside the repository.
    auto server = lfs::lfs_endpoint_known(s.repo());
    ASSERT_TRUE(server) << err(server);
    EXPECT_FALSE(*server);
    // Comes after the three calls, so it covers the folder that any one of them might have left.
    EXPECT_FALSE(std::filesystem::exists(repo.path() / ".git" / "lfs"));
  });
}

TEST(Lfs, AServerIsKnownWhereGitLfsEnvNamesAnEndpoint) {
  // Each case is a way git-lfs comes to have a server or not; `env` is what `git lfs env`
  // prints for it (part of its Endpoint lines), the premise of the case.
  struct Case {
    const char* what;
    std::function<void(TempRepo&)> set_up;
    bool known;
    const char* env;
  };
  // Using Git LFS and having a server are separate questions: attributes alone give no server,
  // while an ordinary remote gives one although nothing is tracked. For a remote, git-lfs derives
  // the address itself, adding "/info/lfs" to one that ends in "r.git". The blank after each
  // expected address marks its end, and in the last row shows that it is empty.
  const std::vector<Case> cases = {
      {"nothing", [](TempRepo&) {}, false, ""},
      {"Git LFS attributes without a remote",
       [](TempRepo& r) { r.commit("attrs", ".gitattributes", "*.psd filter=lfs -text\n"); }, false,
       ""},
      {"an lfs.url",
       [](TempRepo& r) {
         r.git({"config", "lfs.url", "https://127.0.0.1:1/lfs"});
       },
       true, "Endpoint=https://127.0.0.1:1/lfs "},
      {"a .lfsconfig",
       [](TempRepo& r) { r.write(".lfsconfig", "[lfs]\n\turl = https://127.0.0.1:2/lfs\n"); }, true,
       "Endpoint=https://127.0.0.1:2/lfs "},
      {"an origin",
       [](TempRepo& r) {
         r.git({"remote", "add", "origin", "https://127.0.0.1:3/r.git"});
       },
       true, "Endpoint=https://127.0.0.1:3/r.git/info/lfs "},
      {"one remote of another name",
       [](TempRepo& r) {
         r.git({"remote", "add", "up", "https://127.0.0.1:4/r.git"});
       },
       true, "Endpoint (up)=https://127.0.0.1:4/r.git/info/lfs "},
      {"a remote with an empty address",
       [](TempRepo& r) {
         r.git({"config", "remote.up.url", ""});
       },
       false, "Endpoint (up)= "},
  };
  for_each_set_up(cases, [](const Case& c, const TempRepo& repo, RepoSession& s) {
    auto known = lfs::lfs_endpoint_known(s.repo());
    ASSERT_TRUE(known) << err(known);
    EXPECT_EQ(*known, c.known);
    // Must stand before the direct run of "git lfs env" below, which works with the repository's
    // own storage and could create this folder.
    EXPECT_FALSE(std::filesystem::exists(repo.path() / ".git" / "lfs"));
    const std::string env = repo.git({"lfs", "env"}).out;
    // An empty env stands for the stronger premise that the output has no Endpoint line at all.
    if (*c.env)
      EXPECT_TRUE(contains(env, c.env)) << env;
    else
      EXPECT_FALSE(contains(env, "Endpoint")) << env;
  });
}

// One line with a non-empty address is enough, even after one without: "Endpoint= (auth=none)"
// followed by "Endpoint (b)=/srv/b.git/info/lfs" counts. The word must start the line and be
// followed by "=" or a name in parentheses, so an indented line and "EndpointX=" do not count. The
// name may be empty, and the address may be a plain path.
TEST(Lfs, EndpointLinesOfGitLfsEnv) {
  struct Case {
    const char* output;
    bool known;
  } cases[] = {
      {"git-lfs/3.3.0 (GitHub; linux amd64; go 1.19.8)\ngit version 2.39.5\n\n"
       "LocalWorkingDir=/r\nLocalGitDir=/r/.git\n",
       false},
      {"Endpoint=https://h/r.git/info/lfs (auth=none)\n", true},
      {"Endpoint=https://h/r.git/info/lfs (auth=basic)\n  SSH=git@h:r.git\n", true},
      {"Endpoint (up)=https://h/r.git/info/lfs (auth=none)\r\n", true},
      {"Endpoint (up)= (auth=none)\n", false},
      {"Endpoint ()=https://h/o.git/info/lfs (auth=none)\n", true},
      {"Endpoint= (auth=none)\nEndpoint (b)=/srv/b.git/info/lfs (auth=none)\n", true},
      {"  Endpoint=https://h (auth=none)\n", false},
      {"EndpointX=https://h (auth=none)\n", false},
      {"LocalMediaDir=/r/.git/lfs/objects\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lfs::env_names_endpoint(c.output), c.known) << c.output;
}

TEST(LfsCommands, RowsReachGitLfsAndAnswerTheirJsonForms) {
  LockServer server;
  TempRepo repo;
  repo.commit("one");
  server.serve(repo);
  TestApp app;
  // The shared start of the arguments. The path is put in without JSON escaping, so it has to be
  // free of quotes and backslashes.
  const std::string p = R"("path":")" + repo.str() + "\"";

  Answer version = app.call("lfs_version", "{" + p + "}");
  ASSERT_TRUE(version.ok) << version;
  EXPECT_TRUE(version.text.starts_with("\"git-lfs/")) << version;

  Answer lock = app.call("lfs_lock_file", "{" + p + R"(,"filePath":"big.bin","remote":null})");
  ASSERT_TRUE(lock.ok) << lock;
  // The time of the lock differs from run to run, so the answer is checked up to it and after it.
  // The id is "1" because this server started without locks.
  EXPECT_TRUE(lock.text.starts_with(R"({"id":"1","path":"big.bin","locked_at":")")) << lock;
  EXPECT_TRUE(lock.text.ends_with(R"(","owner":{"name":"Test User"}})")) << lock;
  Answer locks = app.call("lfs_list_locks", "{" + p + "}");
  ASSERT_TRUE(locks.ok) << locks;
  // A lock has the same JSON form in the answer of the lock command and in the list.
  EXPECT_EQ(locks.text, "[" + lock.text + "]");
  Answer unlock =
      app.call("lfs_unlock_file", "{" + p + R"(,"filePath":"big.bin","id":"1","force":null})");
  ASSERT_TRUE(unlock.ok) << unlock;
  // A null remote and, above, a missing one mean the same; the null force of the unlock likewise
  // counts as not forced.
  EXPECT_EQ(app.call("lfs_list_locks", "{" + p + R"(,"remote":null})"), (Answer{true, "[]"}));
  EXPECT_EQ(app.call("lfs_unlock_file", "{" + p + "}"),
            (Answer{false, "must specify either path or id to unlock"}));

  ASSERT_TRUE(
      app.call("lfs_track_pattern", "{" + p + R"(,"pattern":" *.bin ","lockable":true})").ok);
  EXPECT_EQ(app.call("lfs_list_tracks", "{" + p + "}"),
            (Answer{true, R"([{"pattern":"*.bin","lockable":true,"source":".gitattributes"}])"}));
  ASSERT_TRUE(app.call("lfs_untrack_pattern", "{" + p + R"(,"pattern":"*.bin"})").ok);
  EXPECT_EQ(app.call("lfs_list_tracks", "{" + p + "}"), (Answer{true, "[]"}));
  EXPECT_EQ(app.call("lfs_track_pattern", "{" + p + R"(,"pattern":"  "})"),
            (Answer{false, "pattern cannot be empty"}));

  // True through the lfs.url that serve() has set; the repository has no remote.
  EXPECT_EQ(app.call("lfs_endpoint_known", "{" + p + "}"), (Answer{true, "true"}));
  TempRepo bare(true);
  EXPECT_EQ(app.call("lfs_endpoint_known", R"({"path":")" + bare.str() + "\"}"),
            (Answer{false, "this repository has no working directory"}));
  // In a raw string the escape reaches the JSON reader as written and becomes a NUL byte there.
  // The path is then refused as an argument, before a repository is looked for.
  EXPECT_EQ(app.call("lfs_endpoint_known", R"({"path":")" + repo.str() + R"(\u0000x"})"),
            (Answer{false,
                    "invalid args `path` for command `lfs_endpoint_known`: file name contained an "
                    "unexpected NUL byte"}));

  Answer prune = app.call("lfs_prune_cache", "{" + p + R"(,"dryRun":true})");
  ASSERT_TRUE(prune.ok) << prune;
  EXPECT_FALSE(app.call("lfs_lock_file", "{" + p + "}").ok) << "filePath is required";
}
