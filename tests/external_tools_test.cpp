/*
 * Checks how git's difftool and mergetool are put together and run for a repository. The
 * diff_tool_run and merge_tool_run calls return a command that is compared argument by argument
 * without being started, while the launch functions really run git. For those, WithTool configures
 * a recording script in the repository, and the tests read its record file right after the call,
 * so a launch has to return after the tool is done. Failures are compared as display texts through
 * error_of.
 */
#include "core/external_tools.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/session.hpp"
#include "fixture.hpp"

namespace tools = tessork::core::external_tools;
using tessork::test::open;
using tessork::test::TempDir;
using tessork::test::TempRepo;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

namespace {

// A success gives a placeholder, so comparing it with an expected error text fails readably
// instead of asking a successful result for its error.
std::string error_of(const auto& r) {
  return r ? std::string("(no error)") : r.error().display();
}

// A file that can't be opened reads as an empty string, so a tool that never ran shows up as a
// mismatch in the comparison.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// A repository whose diff and merge tool is a script that writes one line per call: the
/// file git names as merged, then the contents of the two (three) sides.
struct WithTool {
  TempRepo repo;
  // Has to stay declared before record, whose initialiser uses its path.
  TempDir area;
  fs::path record = area.path() / "calls.txt";
  // Ids of the two commits, in which f.txt holds "one" and then "two".
  std::string first, second;
  WithTool() {
    first = repo.commit("one", "f.txt", "one\n");
    second = repo.commit("two", "f.txt", "two\n");
    const fs::path script = area.path() / "tool.sh";
    // The arguments arrive as local side, remote side, merged name, and the name is printed first.
    // The $(cat) drops the final newline, so a call gives one line such as "f.txt|one|two".
    // Appending with >> keeps earlier calls, which lets a test check their order.
    std::ofstream(script) << "#!/bin/sh\n"
                             "printf '%s|%s|%s\\n' \"$3\" \"$(cat \"$1\")\" \"$(cat \"$2\")\" >> '"
                          << record.string()
                          << "'\n"
                             "exit \"${TOOL_EXIT:-0}\"\n";
    fs::permissions(script, fs::perms::owner_all);
    // The single quotes keep the script path in one piece for the shell that git uses. $LOCAL,
    // $REMOTE and $MERGED stay unexpanded here, as git sets them for each call.
    const std::string cmd = "'" + script.string() + "' \"$LOCAL\" \"$REMOTE\" \"$MERGED\"";
    repo.git({"config", "diff.tool", "rec"});
    repo.git({"config", "difftool.rec.cmd", cmd});
    repo.git({"config", "merge.tool", "rec"});
    repo.git({"config", "mergetool.rec.cmd", cmd});
  }
};

}  // namespace

TEST(ExternalTools, DiffToolArguments) {
  WithTool w;
  auto s = open(w.repo);
  // Made-up ids are enough, since this part compares arguments and runs nothing.
  const std::string a = "1111111", b = "2222222";
  struct Case {
    bool staged;
    std::optional<std::string> from, to;
    Args revisions;
  };
  const std::vector<Case> cases = {
      {true, a, b, {a, b}},                    // both commits: cached does not count
      {false, std::nullopt, b, {b + "^", b}},  // only the new one: against its first parent
      {false, a, std::nullopt, {}},            // a lone old commit is not used
      {true, std::nullopt, std::nullopt, {"--cached"}},
  };
  const std::string dir = w.repo.str();
  for (const auto& c : cases) {
    auto run =
        tessork::core::external_tools::diff_tool_run(s.repo(), "f.txt", c.staged, c.from, c.to);
    ASSERT_TRUE(run) << error_of(run);
    // The revisions go between the fixed options and "--", so the file name can't be read as a
    // revision or an option. For the second case the tail is "2222222^", "2222222", "--", "f.txt".
    Args want = {"-C", dir, "difftool", "--no-prompt", "--trust-exit-code"};
    want.insert(want.end(), c.revisions.begin(), c.revisions.end());
    want.insert(want.end(), {"--", "f.txt"});
    EXPECT_EQ(run->command.args, want);
    EXPECT_EQ(run->command.cwd, dir);
    EXPECT_EQ(run->label, "external diff tool");
  }
  auto merge_all = tessork::core::external_tools::merge_tool_run(s.repo(), std::nullopt);
  ASSERT_TRUE(merge_all);
  EXPECT_EQ(merge_all->command.args,
            (Args{"-C", dir, "-c", "mergetool.trustExitCode=true", "mergetool", "--no-prompt"}));
  auto merge_one = tessork::core::external_tools::merge_tool_run(s.repo(), std::string("f.txt"));
  ASSERT_TRUE(merge_one);
  EXPECT_EQ(merge_one->command.args.back(), "f.txt");

  // Page-given revisions never become options, and paths stay inside the tree.
  const fs::path marker = w.area.path() / "ran";
  // If this reached git as an option, difftool would run touch and create the marker. The missing
  // marker below shows that the value was turned down before anything started.
  const std::string extcmd = "--extcmd=touch " + marker.string();
  EXPECT_EQ(error_of(tessork::core::external_tools::launch_diff_tool(s.repo(), "f.txt", false,
                                                                     extcmd, std::string("HEAD"))),
            "invalid revision: " + extcmd);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(error_of(tessork::core::external_tools::diff_tool_run(
                s.repo(), "f.txt", false, std::nullopt, std::string("--output=x"))),
            "invalid revision: --output=x");
  // The old side is checked as well, even though the new side, HEAD, is acceptable.
  EXPECT_EQ(error_of(tessork::core::external_tools::diff_tool_run(
                s.repo(), "f.txt", false, std::string("-R"), std::string("HEAD"))),
            "invalid revision: -R");
  EXPECT_FALSE(tessork::core::external_tools::diff_tool_run(s.repo(), "../f.txt", false,
                                                            std::nullopt, std::nullopt));
  EXPECT_FALSE(tessork::core::external_tools::merge_tool_run(s.repo(), std::string("/etc/passwd")));
}

TEST(ExternalTools, DiffToolRunsTheConfiguredTool) {
  WithTool w;
  // This uncommitted change gives the first launch something to show. Without a difference git
  // would not call the tool, and the record would lack its first line.
  w.repo.write("f.txt", "three\n");
  auto s = open(w.repo);
  auto worktree = tessork::core::external_tools::launch_diff_tool(s.repo(), "f.txt", false,
                                                                  std::nullopt, std::nullopt);
  ASSERT_TRUE(worktree) << error_of(worktree);
  auto commit = tessork::core::external_tools::launch_diff_tool(s.repo(), "f.txt", false,
                                                                std::nullopt, w.second);
  ASSERT_TRUE(commit) << error_of(commit);
  // The commits are passed newest first, and the record shows "two|one": the order is kept as
  // given, and the staged flag has no effect when both are present.
  auto pair =
      tessork::core::external_tools::launch_diff_tool(s.repo(), "f.txt", true, w.second, w.first);
  ASSERT_TRUE(pair) << error_of(pair);
  EXPECT_EQ(slurp(w.record), "f.txt|two|three\nf.txt|one|two\nf.txt|two|one\n");
}

TEST(ExternalTools, FailuresAreReadable) {
  WithTool w;
  w.repo.write("f.txt", "three\n");
  auto s = open(w.repo);
  // Changed after the session was opened, yet it takes effect, because the git process started by
  // the launch reads the configuration itself.
  w.repo.git({"config", "difftool.rec.cmd", "exit 1"});
  EXPECT_EQ(error_of(tessork::core::external_tools::launch_diff_tool(s.repo(), "f.txt", false,
                                                                     std::nullopt, std::nullopt)),
            "external diff tool failed: fatal: external diff died, stopping at f.txt");
  // Nothing to merge: git says so, and the label names the merge tool.
  auto merge = tessork::core::external_tools::launch_merge_tool(s.repo(), std::nullopt);
  EXPECT_TRUE(merge) << error_of(merge);
  // In a wait status the exit code sits in the second byte, so 1 << 8 is 256 and means exit code
  // 1. A signal number sits in the low bits, so a plain 9 means killed by signal 9.
  EXPECT_EQ(tools::exit_status_text(1 << 8), "exit status: 1");
  EXPECT_EQ(tools::exit_status_text(9), "signal: 9");

  // A bare repository has no files to compare, and the expected text is the session's own error
  // rather than a message from git.
  TempRepo bare(true);
  auto sb = open(bare);
  EXPECT_EQ(error_of(tessork::core::external_tools::launch_diff_tool(sb.repo(), "f.txt", false,
                                                                     std::nullopt, std::nullopt)),
            "this repository has no working directory");
}

TEST(ExternalTools, MergeToolResolvesAConflict) {
  WithTool w;
  // Branching from the first commit makes both sides change the same line: the base is "one", main
  // has "two" and the other branch gets "theirs". That guarantees the conflict.
  w.repo.git({"checkout", "-q", "-b", "other", w.first});
  w.repo.commit("theirs", "f.txt", "theirs\n");
  w.repo.git({"checkout", "-q", "main"});
  // A conflict makes git merge exit with a non-zero code, so failure has to be allowed here.
  w.repo.git({"merge", "-q", "other"}, true);
  // The tool writes its merged result over the file; the trusted exit code marks it resolved.
  // git 2.39 reads that trust only per tool (the -c mergetool.trustExitCode=true of the run is
  // ignored for a custom tool), so without it git would compare second-resolution file times.
  w.repo.git({"config", "mergetool.rec.cmd", "echo merged > \"$MERGED\""});
  w.repo.git({"config", "mergetool.rec.trustExitCode", "true"});
  auto s = open(w.repo);
  auto r = tessork::core::external_tools::launch_merge_tool(s.repo(), std::string("f.txt"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(w.repo.read("f.txt"), "merged\n");
  // Lists the paths still unmerged. An empty list shows that git accepted the result and cleared
  // the conflict from the index, beyond the file's content being right.
  EXPECT_EQ(w.repo.git({"diff", "--name-only", "--diff-filter=U"}).out, "");
}
