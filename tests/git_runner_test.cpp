/*
 * Checks how the git runner turns a child process into one result: which stream supplies the text,
 * how input and environment reach the child, and when progress lines arrive. Most tests feed a
 * shell snippet through script(), so exit status and output are fixed by the test, and compare the
 * outcome through text_of(). Real git commands appear where the working directory matters.
 * MissingGit alters the PATH of the whole process, so it must put it back before another test
 * starts git.
 */
#include "core/git_runner.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fixture.hpp"

namespace git_runner = tessork::core::git_runner;
using tessork::test::TempDir;

namespace {

/// Arguments that make git run a shell snippet as an alias, so a test decides exactly what
/// "git" writes and how it exits.
std::vector<std::string> script(const std::string& sh) {
  // The leading ! makes git hand the rest to a shell. Passing the alias with -c needs no
  // configuration file, so it also works in a folder that is not a repository.
  return {"-c", "alias.t=!" + sh, "t"};
}

// Folds success and failure into one comparable string. The prefix keeps a failure without a
// message ("ERROR:") apart from a success without output ("").
std::string text_of(const tessork::core::Result<std::string>& r) {
  return r ? *r : "ERROR:" + r.error().display();
}

}  // namespace

// On success stdout comes first and stderr follows on a new line; on failure stderr is the
// message, with stdout used when stderr is empty. Output that is not valid UTF-8 is repaired: byte
// 0xFF becomes U+FFFD. That expected literal is split because "b" would otherwise be read as part
// of the hex escape.
TEST(GitRunner, ResultRule) {
  TempDir dir;
  struct Case {
    std::string sh;
    std::string result;
  } cases[] = {
      {"echo one", "one"},
      {"echo fetched >&2", "fetched"},
      {"echo out; echo err >&2", "out\nerr"},
      {"echo bad >&2; exit 1", "ERROR:bad"},
      {"echo only-out; exit 1", "ERROR:only-out"},
      {"exit 2", "ERROR:"},
      {"printf 'a\\377b'",
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text_of(git_runner::git_with_env(dir.str(), script(c.sh))), c.result) << c.sh;
}

TEST(GitRunner, EnvironmentAndDirectory) {
  TempDir dir;
  EXPECT_EQ(
      text_of(git_runner::git_with_env(dir.str(), script("printf %s \"$GIT_TERMINAL_PROMPT\""))),
      "0");
  // A variable given by the caller overrides the runner's own default of 0.
  EXPECT_EQ(
      text_of(git_runner::git_with_env(dir.str(), script("printf %s \"$GIT_TERMINAL_PROMPT\""),
                                       {{"GIT_TERMINAL_PROMPT", "1"}})),
      "1");
  // When a name is given twice the last value wins: A ends as z, so "$A$B" prints "zy".
  EXPECT_EQ(text_of(git_runner::git_with_env(dir.str(), script("printf %s \"$A$B\""),
                                             {{"A", "x"}, {"B", "y"}, {"A", "z"}})),
            "zy");
  // The directory reaches git through -C: a repository there is the one git works on.
  tessork::test::TempRepo repo;
  EXPECT_EQ(text_of(git_runner::git_with_env(repo.str(), {"rev-parse", "--show-toplevel"})),
            repo.str());
}

TEST(GitRunner, StdinIsNullDeviceOrTheGivenInput) {
  TempDir dir;
  // cat meets end of file at once; a stdin inherited from the test process could make it wait.
  EXPECT_EQ(text_of(git_runner::git_with_env(dir.str(), script("cat; echo end"))), "end");
  EXPECT_EQ(text_of(git_runner::git_with_stdin(dir.str(), script("cat"), "  hello\n")), "hello");
  EXPECT_EQ(text_of(git_runner::git_with_stdin(dir.str(), script("cat"), "")), "");
}

TEST(GitRunner, LargeInputAndOutputDoNotDeadlock) {
  TempDir dir;
  std::string input(8 << 20, 'x');  // far beyond any pipe buffer, echoed back as it is read
  // A distinct last byte shows that the tail came through, not merely the right number of bytes.
  input.back() = 'y';
  auto r = git_runner::git_with_stdin(dir.str(), script("cat; cat /dev/null >&2"), input);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->size(), input.size());
  EXPECT_EQ(r->back(), 'y');
}

// The input exceeds what a pipe holds, so the write fails once the child has gone, and the
// resulting SIGPIPE must not end the test process. Git's own failure message takes precedence over
// the write error; if git exits with 0, the write error is the result.
TEST(GitRunner, GitThatStopsReadingEarlyIsReportedNotFatal) {
  TempDir dir;
  std::string input(8 << 20, 'x');
  auto failed = git_runner::git_with_stdin(dir.str(), script("echo refused >&2; exit 3"), input);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "refused");
  auto ok = git_runner::git_with_stdin(dir.str(), script("exit 0"), input);
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().display(), "failed to write to git: Broken pipe (os error 32)");
}

TEST(GitRunner, MissingGit) {
  TempDir dir;
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  std::string saved = std::getenv("PATH");
  setenv("PATH", dir.str().c_str(), 1);
  const std::string expected = "failed to run git: No such file or directory (os error 2)";
  // These checks are EXPECT, not ASSERT, so that a mismatch still reaches the line restoring PATH.
  EXPECT_EQ(git_runner::git_with_env(dir.str(), {"status"}).error().display(), expected);
  EXPECT_EQ(git_runner::git_with_stdin(dir.str(), {"status"}, "x").error().display(), expected);
  EXPECT_EQ(git_runner::git_streaming_cancelable(dir.str(), {"status"}, std::nullopt, {})
                .error()
                .display(),
            expected);
  setenv("PATH", saved.c_str(), 1);
}

// The callback gets each non-blank piece of stderr ended by \r, \n or the end of output, while
// stdout goes only into the result. The result keeps what follows the last \r of a line:
// "first\rsecond\nok\n" delivers three lines but yields "second\nok". For "line\r\nnext\n" nothing
// follows the \r, so only "next" remains after trimming.
TEST(GitRunner, StreamingPassesProgressLinesInOrder) {
  TempDir dir;
  struct Case {
    std::string sh;
    std::vector<std::string> lines;
    std::string result;
  } cases[] = {
      {"printf 'first\\rsecond\\nok\\n' >&2", {"first", "second", "ok"}, "second\nok"},
      {"printf 'line\\r\\nnext\\n' >&2", {"line", "next"}, "next"},
      {"printf 'a\\r\\r\\n   \\nb' >&2", {"a", "b"}, "b"},
      {"echo out; printf '50%%\\r100%%\\n' >&2", {"50%", "100%"}, "out\n100%"},
      {"printf 'x\\ry\\n' >&2; exit 1", {"x", "y"}, "ERROR:y"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    auto r = git_runner::git_streaming_cancelable(dir.str(), script(c.sh), std::nullopt,
                                                  [&](const std::string& l) { seen.push_back(l); });
    EXPECT_EQ(seen, c.lines) << c.sh;
    EXPECT_EQ(text_of(r), c.result) << c.sh;
  }
}

TEST(GitRunner, StreamingDeliversLinesWhileGitRuns) {
  TempDir dir;
  std::vector<std::string> seen;
  bool early = false;
  // The second line is written only after the first has been delivered: a runner that
  // buffered until exit would never create the flag file and time out.
  const std::string flag = dir.str() + "/seen";
  auto r = git_runner::git_streaming_cancelable(
      dir.str(),
      script("echo first >&2; i=0; while [ ! -e " + flag +
             " ] && [ $i -lt 400 ]; do sleep 0.01; i=$((i+1)); done; echo second >&2"),
      std::pair<std::string, std::string>{"X", "1"}, [&](const std::string& l) {
        seen.push_back(l);
        if (l == "first") {
          early = true;
          // The script tests only for existence, so an empty file is enough to end its loop.
          std::FILE* f = std::fopen(flag.c_str(), "w");
          if (f) std::fclose(f);
        }
      });
  EXPECT_TRUE(early);
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(text_of(r), "first\nsecond");
}

TEST(GitRunner, ReduceProgress) {
  // Each line is cut to the text after its last \r while its \n stays: "a\rb" gives "b" and "c\r"
  // gives an empty line. Nothing is trimmed at this stage.
  EXPECT_EQ(git_runner::reduce_progress("a\rb\nc\r\n\nd"), "b\n\n\nd");
  EXPECT_EQ(git_runner::reduce_progress(""), "");
  EXPECT_EQ(git_runner::reduce_progress("x\n"), "x\n");
}
