/*
 * Tests the bisect functions, mostly against git repositories made for the single test. Many build
 * a straight line of commits, start a bisect with known ends, and compare the status with what the
 * commit positions predict; where a value depends on git's own choice, git is asked for it. The
 * bisect state lives in the repository, so it is read again through bisect_status as well as taken
 * from a call's answer. Some tests go through the command layer, to see which commands drop the
 * commit graph.
 */
#include "core/bisect.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/git2.hpp"
#include "core/session.hpp"
#include "core/types.hpp"
#include "fixture.hpp"
#include "ipc_fixture.hpp"

using tessork::core::session::RepoSession;
using tessork::core::types::BisectStatus;
using tessork::test::open;
using tessork::test::TempRepo;
using tessork::test::trimmed;
namespace bisect = tessork::core::bisect;

namespace {

// Gives a placeholder on success, so comparing it with an expected message fails readably instead
// of reading an error that is not there.
std::string error_of(const auto& r) {
  return r ? std::string("(no error)") : r.error().display();
}

/// A straight line of `n` commits "c0" … "c{n-1}"; from commit `bug` on the file "bug" exists.
/// Returns the ids, oldest first.
std::vector<std::string> line_of(TempRepo& repo, int n, int bug = -1) {
  std::vector<std::string> ids;
  for (int i = 0; i < n; ++i) {
    // Written just before commit i is made, so c{bug} is the first commit to hold the file. The
    // default of -1 never equals i and leaves the line without it.
    if (i == bug) repo.write("bug", "here\n");
    ids.push_back(repo.commit("c" + std::to_string(i)));
  }
  return ids;
}

/// The status in one line, for comparisons in tables.
std::string shown(const BisectStatus& s) {
  // An absent number shows as "-", which keeps "not known yet" apart from a real 0, as in steps=0
  // once the culprit is found.
  auto opt = [](const auto& v) { return v ? std::to_string(*v) : std::string("-"); };
  return std::string(s.active ? "active" : "inactive") +
         " current=" + (s.current_commit ? s.current_commit->summary : "-") +
         " bad=" + (s.bad_commit ? s.bad_commit->substr(0, 8) : "-") +
         " good=" + std::to_string(s.good_commits.size()) + " commits=" + opt(s.commits_remaining) +
         " steps=" + opt(s.steps_remaining) +
         " first=" + (s.first_bad_commit ? s.first_bad_commit->summary : "-");
}

}  // namespace

// The expected value is the smallest s with 2^s >= count: 5 lies between 4 and 8 and needs 3.
// Counts 0 and 1 need no test, and the largest 64-bit count gives 64, where computing 2^s in 64
// bits would overflow.
TEST(Bisect, StepsAreTheRoundedUpLogarithm) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 0}, {1, 0}, {2, 1}, {3, 2},     {4, 2},
      {5, 3}, {8, 3}, {9, 4}, {1000, 10}, {~std::uint64_t{0}, 64}};
  for (auto [count, steps] : cases) EXPECT_EQ(bisect::steps_for(count), steps) << count;
}

TEST(Bisect, StatusFollowsStartAndMarks) {
  struct Case {
    const char* name;
    // On a straight line the commits left are bad - good: 9 - 1 = 8 takes 3 steps, 4 - 0 = 4 takes
    // 2, and 9 - 8 = 1 takes none because the bad commit is then the first bad one.
    std::optional<int> bad, good;  // indexes into a line of ten commits
    std::string expected;
  } cases[] = {
      {"neither", std::nullopt, std::nullopt,
       "active current=c9 bad=- good=0 commits=- steps=- first=-"},
      {"bad only", 9, std::nullopt, "active current=c9 bad={bad} good=0 commits=- steps=- first=-"},
      // The count leaves out every good commit and holds the bad one: c2 … c9.
      {"eight below", 9, 1, "active current={current} bad={bad} good=1 commits=8 steps=3 first=-"},
      {"good, three more, bad", 4, 0,
       "active current={current} bad={bad} good=1 commits=4 steps=2 first=-"},
      {"only the bad one left", 9, 8,
       "active current=c9 bad={bad} good=1 commits=1 steps=0 first=c9"},
      // A lone good commit stays good instead of becoming the bad one.
      {"good only", std::nullopt, 3, "active current=c9 bad=- good=1 commits=- steps=- first=-"},
  };
  for (const auto& c : cases) {
    TempRepo repo;
    auto ids = line_of(repo, 10);
    auto s = open(repo);
    // Turns an index into a full id and passes an absent mark on as absent, so one table covers
    // starts with either end, both or neither.
    auto rev = [&](std::optional<int> i) { return i ? std::optional(ids[*i]) : std::nullopt; };
    auto status = tessork::core::bisect::bisect_start(s.repo(), rev(c.bad), rev(c.good));
    ASSERT_TRUE(status) << c.name << ": " << error_of(status);
    std::string expected = c.expected;
    // The ids differ from run to run, so the table holds placeholders. 5 and 9 are the lengths of
    // "{bad}" and "{current}".
    if (auto at = expected.find("{bad}"); at != std::string::npos)
      expected.replace(at, 5, ids[*c.bad].substr(0, 8));
    // Which commit near the middle is checked out is git's choice, so the expected summary is
    // taken from HEAD after the start.
    if (auto at = expected.find("{current}"); at != std::string::npos)
      expected.replace(at, 9, trimmed(repo.git({"log", "-1", "--format=%s"}).out));
    EXPECT_EQ(shown(*status), expected) << c.name;
    // A fresh read must agree with the answer of the start, which shows that the answer holds
    // nothing the repository does not record.
    EXPECT_EQ(shown(tessork::core::bisect::bisect_status(s.repo())), expected) << c.name;
    if (c.good) {
      EXPECT_EQ(status->good_commits, std::vector<std::string>{ids[*c.good]}) << c.name;
    }
    auto started = std::find_if(status->log.begin(), status->log.end(), [](const std::string& l) {
      return l.starts_with("git bisect start");
    });
    EXPECT_NE(started, status->log.end()) << c.name;
  }
}

TEST(Bisect, StatusOutsideABisectIsEmpty) {
  TempRepo repo;
  repo.commit("one");
  auto s = open(repo);
  EXPECT_EQ(shown(tessork::core::bisect::bisect_status(s.repo())),
            "inactive current=- bad=- good=0 commits=- steps=- first=-");
  // `shown` leaves the log out, so it is checked separately.
  EXPECT_TRUE(tessork::core::bisect::bisect_status(s.repo()).log.empty());
}

TEST(Bisect, MarkingGoodAndBadFindsTheFirstBadCommit) {
  TempRepo repo;
  // With c0 good and c11 bad there are 11 candidates, c1 to c11, and c7 is the first that has the
  // file.
  auto ids = line_of(repo, 12, 7);
  auto s = open(repo);
  // The steps run through their commands, which drop the graph before git moves HEAD.
  tessork::test::CommandRepo c(repo.str());
  ASSERT_TRUE(c.build_graph());
  auto started = c.call("bisect_start", R"("bad":"HEAD","good":)" + tessork::test::js(ids[0]));
  ASSERT_TRUE(started.ok) << started;
  EXPECT_FALSE(c.has_graph());

  std::optional<BisectStatus> last;
  std::string last_answer;
  // Halving 11 candidates takes about 4 steps; the limit of 10 only keeps a search that makes no
  // progress from running forever.
  for (int i = 0; i < 10; ++i) {
    // Rebuilt before each step, so that its absence afterwards is the work of this step and not of
    // an earlier one.
    ASSERT_TRUE(c.build_graph());
    // The checked-out files decide the mark: the commit under test is bad exactly when it contains
    // "bug".
    const bool bad = std::filesystem::exists(repo.path() / "bug");
    auto step =
        c.call("bisect_step", std::string(R"("decision":")") + (bad ? "bad" : "good") + "\"");
    ASSERT_TRUE(step.ok) << step;
    EXPECT_FALSE(c.has_graph());
    last = tessork::core::bisect::bisect_status(s.repo());
    last_answer = step.text;
    // Either sign ends the loop; the assertions below then require both the recorded status and
    // git's message to name the culprit.
    if (last->first_bad_commit || last_answer.find("is the first bad commit") != std::string::npos)
      break;
  }
  ASSERT_TRUE(last && last->first_bad_commit);
  EXPECT_EQ(last->first_bad_commit->id, ids[7]);
  EXPECT_EQ(last->first_bad_commit->summary, "c7");
  EXPECT_EQ(last->first_bad_commit->parent_ids, std::vector<std::string>{ids[6]});
  EXPECT_NE(last_answer.find(ids[7] + " is the first bad commit"), std::string::npos)
      << last_answer;
  // The culprit itself is still counted, so one commit remains and no step.
  EXPECT_EQ(last->commits_remaining, 1u);
  EXPECT_EQ(last->steps_remaining, 0u);
  ASSERT_TRUE(c.build_graph());
  auto status = c.call("bisect_status");
  ASSERT_TRUE(status.ok) << status;
  EXPECT_NE(status.text.find(ids[7]), std::string::npos) << status;
  // Read once more after the status command: the result stays available until the reset.
  EXPECT_EQ(tessork::core::bisect::bisect_status(s.repo()).first_bad_commit->id, ids[7]);
  EXPECT_TRUE(c.has_graph());  // reading the state keeps the graph

  ASSERT_TRUE(c.build_graph());
  auto reset = c.call("bisect_reset");
  ASSERT_TRUE(reset.ok) << reset;
  EXPECT_FALSE(c.has_graph());
  // Bisecting leaves HEAD detached on the tested commit, so a symbolic HEAD shows that the reset
  // went back to the branch and not merely to its commit.
  EXPECT_EQ(trimmed(repo.git({"symbolic-ref", "HEAD"}).out), "refs/heads/main");
  EXPECT_FALSE(tessork::core::bisect::bisect_status(s.repo()).active);
  EXPECT_FALSE(std::filesystem::exists(repo.path() / ".git" / "BISECT_START"));
}

// Until git knows a good and a bad commit it tests none: the page marks the row the user chose.
TEST(Bisect, AMarkNamesAnyCommitUntilGitTestsOne) {
  TempRepo repo;
  auto ids = line_of(repo, 8, 5);
  auto s = open(repo);
  // Only the bad end is given, so git has nothing to halve yet and the checked-out commit stays
  // c7.
  ASSERT_TRUE(tessork::core::bisect::bisect_start(s.repo(), std::string("HEAD"), std::nullopt));

  // Only the full id of an existing commit is accepted: a relative revision, a 12-digit
  // abbreviation, an option, a well-formed id that names no commit, and an id with a line end
  // after it are each refused with the same message.
  for (const std::string& bad_id : {std::string("HEAD~3"), ids[0].substr(0, 12), std::string("-x"),
                                    std::string(40, '0'), ids[0] + "\n"}) {
    EXPECT_EQ(error_of(tessork::core::bisect::bisect_step(s.repo(), "good", bad_id)),
              "invalid revision: " + bad_id);
  }
  EXPECT_TRUE(
      tessork::core::bisect::bisect_status(s.repo()).good_commits.empty());  // git never ran

  // c1 is the missing good end, so this mark starts the actual search between c1 and c7.
  auto marked = tessork::core::bisect::bisect_step(s.repo(), "good", ids[1]);
  ASSERT_TRUE(marked) << error_of(marked);
  EXPECT_EQ(marked->status.good_commits, std::vector<std::string>{ids[1]});
  ASSERT_TRUE(marked->status.current_commit);
  EXPECT_NE(marked->status.current_commit->id, ids[7]);  // git checked out a commit to test
  EXPECT_EQ(marked->status.first_bad_commit, std::nullopt);
}

// Marking the bad commit good leaves nothing to search: git refuses, and no culprit is named.
TEST(Bisect, TheBadCommitMarkedGoodIsAnErrorNotACulprit) {
  TempRepo repo;
  line_of(repo, 4);
  auto s = open(repo);
  ASSERT_TRUE(tessork::core::bisect::bisect_start(s.repo(), std::string("HEAD"), std::nullopt));
  // Without an id the mark falls on the checked-out commit, which is still HEAD, the one already
  // marked bad.
  auto both = tessork::core::bisect::bisect_step(s.repo(), "good");
  ASSERT_FALSE(both);
  EXPECT_NE(error_of(both).find("was both good and bad"), std::string::npos) << error_of(both);
  EXPECT_EQ(tessork::core::bisect::bisect_status(s.repo()).first_bad_commit, std::nullopt);
}

TEST(Bisect, StepRefusalsAndGitComplaints) {
  TempRepo repo;
  line_of(repo, 3);
  auto s = open(repo);

  // Not bisecting: git's complaint is the message, not an error.
  auto idle = tessork::core::bisect::bisect_step(s.repo(), "good");
  ASSERT_TRUE(idle) << error_of(idle);
  EXPECT_FALSE(idle->status.active);
  EXPECT_FALSE(idle->message.empty());

  ASSERT_TRUE(tessork::core::bisect::bisect_start(s.repo(), std::string("HEAD"), std::nullopt));
  // Git records its marks in the log, so an unchanged log serves as proof that a refused call did
  // not reach git.
  const auto log_before = tessork::core::bisect::bisect_status(s.repo()).log;
  tessork::test::CommandRepo c(repo.str());
  // The decision must match exactly: other letter case, a blank on either side and an empty word
  // are all refused, not normalised.
  for (const char* word : {"Good", "BAD", " skip", "good ", ""}) {
    ASSERT_TRUE(c.build_graph());
    EXPECT_EQ(c.call("bisect_step", R"("decision":)" + tessork::test::js(word)),
              (tessork::test::Answer{false, std::string("invalid bisect decision: ") + word +
                                                " (expected 'good', 'bad', or 'skip')"}));
    EXPECT_FALSE(c.has_graph()) << word;  // dropped all the same
  }
  EXPECT_EQ(tessork::core::bisect::bisect_status(s.repo()).log, log_before);  // and git never ran

  // Text that git would take as an option is refused in either position, and so cannot alter the
  // start command.
  for (auto rev : {std::optional<std::string>("--no-checkout"), std::optional<std::string>("-x")}) {
    EXPECT_EQ(error_of(tessork::core::bisect::bisect_start(s.repo(), rev, std::nullopt)),
              "invalid revision: " + *rev);
    EXPECT_EQ(error_of(tessork::core::bisect::bisect_start(s.repo(), std::string("HEAD"), rev)),
              "invalid revision: " + *rev);
  }
  EXPECT_EQ(tessork::core::bisect::bisect_status(s.repo()).log, log_before);

  // git's own refusal, with its standard error as it stands.
  auto both =
      tessork::core::bisect::bisect_start(s.repo(), std::string("HEAD"), std::string("HEAD"));
  EXPECT_TRUE(error_of(both).starts_with("git bisect start failed: ")) << error_of(both);
  EXPECT_TRUE(error_of(both).ends_with("\n")) << error_of(both);
}

// The script's exit status is the mark: `test ! -e bug` gives 0, good, where the file is missing
// and 1, bad, where it exists, so git must end at c5. The echo reports what the script sees, and
// `${NAME-unset}` prints "unset" only when the variable is not set at all.
TEST(Bisect, RunTestsEveryCandidateWithTheScript) {
  TempRepo repo;
  auto ids = line_of(repo, 9, 5);
  auto s = open(repo);
  ASSERT_TRUE(tessork::core::bisect::bisect_start(s.repo(), std::string("HEAD"), ids[0]));
  // The script runs in the working directory and sees the environment as it is.
  unsetenv("GIT_TERMINAL_PROMPT");
  auto run = tessork::core::bisect::bisect_run(
      s.repo(), "echo \"dir=$(pwd) prompt=${GIT_TERMINAL_PROMPT-unset}\"; test ! -e bug");
  ASSERT_TRUE(run) << error_of(run);
  EXPECT_NE(run->message.find("dir=" + repo.str() + " prompt=unset"), std::string::npos)
      << run->message;
  ASSERT_TRUE(run->status.first_bad_commit) << run->message;
  EXPECT_EQ(run->status.first_bad_commit->id, ids[5]);
  EXPECT_EQ(run->status.commits_remaining, 1u);
}

TEST(Bisect, AFailingRunIsNoError) {
  TempRepo repo;
  auto ids = line_of(repo, 6);
  auto s = open(repo);
  ASSERT_TRUE(tessork::core::bisect::bisect_start(s.repo(), std::string("HEAD"), ids[0]));
  const auto before = tessork::core::bisect::bisect_status(s.repo());
  // An exit status of 128 or more makes git give up.
  auto run = tessork::core::bisect::bisect_run(s.repo(), "exit 129");
  ASSERT_TRUE(run) << error_of(run);
  EXPECT_FALSE(run->message.empty());
  EXPECT_TRUE(run->status.active);
  // Giving up records no mark for the commit under test, so the count stays where the start left
  // it.
  EXPECT_EQ(run->status.commits_remaining, before.commits_remaining);
  EXPECT_FALSE(run->status.first_bad_commit);
}

TEST(Bisect, ResetOutsideABisectIsUpToGit) {
  TempRepo repo;
  repo.commit("one");
  auto s = open(repo);
  // The streamed part is evaluated only if the expectation fails, so the second reset does not run
  // in a passing test.
  EXPECT_TRUE(tessork::core::bisect::bisect_reset(s.repo()))
      << error_of(tessork::core::bisect::bisect_reset(s.repo()));
}

TEST(Bisect, LogLinesAreTrimmedAndBlankOnesDropped) {
  TempRepo repo;
  line_of(repo, 3);
  auto s = open(repo);
  ASSERT_TRUE(tessork::core::bisect::bisect_start(s.repo(), std::string("HEAD"), std::nullopt));
  {
    // Appends to git's own log an empty line, one of blanks only, and a note wrapped in a tab,
    // blanks and a carriage return, which must come back as the bare "# a note".
    std::ofstream log(repo.path() / ".git" / "BISECT_LOG", std::ios::app);
    log << "\n   \n\t# a note  \r\n\n";
  }
  auto lines = tessork::core::bisect::bisect_status(s.repo()).log;
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "# a note");
  for (const auto& l : lines) EXPECT_FALSE(l.empty());
}

TEST(Bisect, FirstBadCommitFromGitsMessage) {
  TempRepo repo;
  auto ids = line_of(repo, 3);
  auto s = open(repo);
  // The messages cover the line's form and the id's: leading blanks and CRLF are tolerated, a
  // later line beats an earlier one only if its id resolves to a commit, and forty letters a are
  // well-formed hexadecimal that names none.
  struct Case {
    const char* name;
    std::string message;
    std::string expected;  // the summary found, or "-"
  } cases[] = {
      {"plain", ids[1] + " is the first bad commit\ncommit " + ids[1], "c1"},
      {"leading blanks and CRLF", "Bisecting\r\n   " + ids[2] + " is the first bad commit\r\n",
       "c2"},
      {"the last line that resolves wins",
       ids[0] + " is the first bad commit\n" + ids[1] + " is the first bad commit\n", "c1"},
      {"a word that is no id is skipped",
       ids[2] + " is the first bad commit\nzzz is the first bad commit", "c2"},
      {"an id of no commit", std::string(40, 'a') + " is the first bad commit", "-"},
      {"no such line", ids[1] + " is a fine commit", "-"},
  };
  for (const auto& c : cases) {
    auto found = bisect::first_bad_in(s.repo(), c.message);
    EXPECT_EQ(found ? found->summary : "-", c.expected) << c.name;
  }
}

TEST(Bisect, CommitInformation) {
  TempRepo repo;
  repo.commit("one");
  // Stored as it is only when the message claims another encoding.
  repo.git({"-c", "i18n.commitEncoding=ISO-8859-1", "commit", "-q", "--allow-empty", "-m",
            "\xff\xfe not text"});
  const std::string bad = repo.head();
  auto s = open(repo);
  git_oid oid;
  ASSERT_EQ(git_oid_fromstr(&oid, bad.c_str()), 0);
  git_commit* raw = nullptr;
  ASSERT_EQ(git_commit_lookup(&raw, s.repo(), &oid), 0);
  tessork::core::git2::Commit commit(raw);
  auto info = bisect::commit_to_info(commit.get());
  EXPECT_EQ(info.id, bad);
  // The bytes ff fe cannot occur in UTF-8; such a summary is given as empty, while the other
  // fields are still filled.
  EXPECT_EQ(info.summary, "");
  EXPECT_EQ(info.author_name, trimmed(repo.git({"log", "-1", "--format=%an"}).out));
  // Compared with git's own abbreviation, since its length depends on the repository and is not
  // fixed.
  EXPECT_EQ(info.short_id, trimmed(repo.git({"rev-parse", "--short", "HEAD"}).out));
  // %ct is the committer's time, so the time shown is not the author's.
  EXPECT_EQ(info.time, std::stoll(trimmed(repo.git({"log", "-1", "--format=%ct"}).out)));
}

// Starting, stepping, running and resetting need files to check out and so report the missing
// working directory. Reading the status is no error here; it is simply inactive.
TEST(Bisect, ABareRepositoryHasNothingToBisect) {
  TempRepo bare(true);
  auto s = RepoSession::open(bare.str());
  ASSERT_TRUE(s);
  const std::string no_workdir = "this repository has no working directory";
  EXPECT_EQ(error_of(tessork::core::bisect::bisect_start(s->repo(), std::nullopt, std::nullopt)),
            no_workdir);
  EXPECT_EQ(error_of(tessork::core::bisect::bisect_step(s->repo(), "good")), no_workdir);
  EXPECT_EQ(error_of(tessork::core::bisect::bisect_run(s->repo(), "true")), no_workdir);
  EXPECT_EQ(error_of(tessork::core::bisect::bisect_reset(s->repo())), no_workdir);
  EXPECT_FALSE(tessork::core::bisect::bisect_status(s->repo()).active);
}
