/*
 * Each test runs Git Flow operations on a throwaway repository and then asks git itself about the
 * branches, tags, messages and config keys left behind. Some calls go straight to the gitflow
 * functions through an opened session. Others pass JSON through the command layer, where the
 * dropped or kept commit graph can be seen as well. Much of the checking concerns refusals: a
 * failed start, init or finish must leave no key, merge or tag. Steps within a test build on each
 * other, since they share one repository and its checked-out branch.
 */
#include "core/gitflow.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/session.hpp"
#include "core/types.hpp"
#include "fixture.hpp"
#include "ipc_fixture.hpp"

using tessork::core::types::GitFlowConfig;
using tessork::test::Answer;
using tessork::test::open;
using tessork::test::TempRepo;
using tessork::test::TestApp;
using tessork::test::trimmed;

namespace {

// A success yields "<no error>" rather than reading an error that is not there, so an expected
// failure that did not happen shows up as a plain text mismatch.
std::string err(const auto& r) {
  return r ? std::string("<no error>") : r.error().display();
}

// The values are positional and must follow the field order of GitFlowConfig. Passing another
// master names a production branch the repository may lack.
GitFlowConfig defaults(std::string master = "main") {
  return {true, std::move(master), "develop", "feature/", "release/", "hotfix/", "v"};
}

std::string branch(const TempRepo& repo) {
  return trimmed(repo.git({"rev-parse", "--abbrev-ref", "HEAD"}).out);
}
// With --verify -q a missing reference gives only a non-zero exit code, which is the answer wanted
// here.
bool has_ref(const TempRepo& repo, const std::string& ref) {
  return repo.git({"rev-parse", "--verify", "-q", ref}, true).exit_code == 0;
}
std::string subject(const TempRepo& repo, const std::string& rev) {
  return trimmed(repo.git({"log", "-1", "--format=%s", rev}).out);
}
// An absent key and a key set empty both read as "". Where the difference matters, the exit code
// of git config has to be checked instead. --local keeps the settings of the machine's user out of
// the answer.
std::string key(const TempRepo& repo, const std::string& k) {
  return trimmed(repo.git({"config", "--local", "--get", k}, true).out);
}

}  // namespace

TEST(GitFlow, SettingsAndTheirDefaults) {
  TempRepo repo;
  repo.commit("one");
  auto s = open(repo);
  auto c = tessork::core::gitflow::gitflow_config(s.repo());
  ASSERT_TRUE(c) << err(c);
  EXPECT_EQ(
      tessork::core::json::to_json(*c),
      R"({"initialized":false,"masterBranch":"main","developBranch":"develop","featurePrefix":"feature/",)"
      R"("releasePrefix":"release/","hotfixPrefix":"hotfix/","versionTagPrefix":"v"})");
  // Without a branch named main the production default is master.
  repo.git({"branch", "-m", "main", "trunk"});
  // The fallback is only a name: no branch called master exists here either.
  EXPECT_EQ(tessork::core::gitflow::gitflow_config(s.repo())->master_branch, "master");
  // The development branch alone makes it initialized; a key set empty stays empty.
  repo.git({"branch", "develop"});
  repo.git({"config", "gitflow.prefix.feature", ""});
  c = tessork::core::gitflow::gitflow_config(s.repo());
  EXPECT_TRUE(c->initialized);
  EXPECT_EQ(c->feature_prefix, "");
  EXPECT_EQ(c->release_prefix, "release/");
}

TEST(GitFlow, InitWritesTheKeysAndMakesTheDevelopmentBranch) {
  TempRepo repo;
  const std::string tip = repo.commit("one");
  auto s = open(repo);
  tessork::test::CommandRepo cmd(repo.str());
  ASSERT_TRUE(cmd.build_graph());
  GitFlowConfig c = defaults();
  c.initialized = false;  // not read
  // A prefix other than the default proves that the key written below came from the argument.
  c.feature_prefix = "feat-";
  auto init = cmd.call("gitflow_init", R"("config":)" + tessork::core::json::to_json(c));
  ASSERT_TRUE(init.ok) << init;
  EXPECT_EQ(key(repo, "gitflow.branch.master"), "main");
  EXPECT_EQ(key(repo, "gitflow.prefix.feature"), "feat-");
  EXPECT_EQ(key(repo, "gitflow.prefix.versiontag"), "v");
  EXPECT_EQ(trimmed(repo.git({"rev-parse", "develop"}).out), tip);
  EXPECT_EQ(branch(repo), "main") << "HEAD is not touched";
  EXPECT_TRUE(cmd.has_graph()) << "init keeps the graph";
  EXPECT_TRUE(tessork::core::gitflow::gitflow_config(s.repo())->initialized);

  // Neither branch there: refused before a key is written, so nothing counts as initialized.
  TempRepo other;
  other.commit("one");
  other.git({"branch", "-m", "main", "trunk"});
  auto o = open(other);
  auto failed = tessork::core::gitflow::gitflow_init(o.repo(), defaults("prod"));
  EXPECT_EQ(err(failed), "Production branch 'prod' is not a local branch");
  // Exit code 1 is how git config reports a key that is not set, so this also rules out a key
  // written with an empty value.
  EXPECT_EQ(other.git({"config", "--get", "gitflow.branch.master"}, true).exit_code, 1);
  EXPECT_FALSE(tessork::core::gitflow::gitflow_config(o.repo())->initialized);

  // Branch names git would read as options are refused before anything is written.
  GitFlowConfig dashed = defaults();
  dashed.develop_branch = "--orphan=x";
  TempRepo third;
  third.commit("one");
  auto t = open(third);
  EXPECT_EQ(err(tessork::core::gitflow::gitflow_init(t.repo(), dashed)),
            "Invalid branch name '--orphan=x'");
  EXPECT_EQ(key(third, "gitflow.branch.develop"), "");
}

TEST(GitFlow, StartNamesKindsAndBases) {
  TempRepo repo;
  const std::string tip = repo.commit("one");
  auto s = open(repo);
  tessork::test::CommandRepo cmd(repo.str());
  ASSERT_TRUE(cmd.build_graph());
  // No development branch yet: it is made from main first, and the keys are written.
  auto started = cmd.call("gitflow_start", R"("kind":"feature","name":"  feature/login ")");
  ASSERT_TRUE(started.ok) << started;
  // The answer is JSON, hence the quotes. The spaces were trimmed and the prefix already typed was
  // not added twice.
  EXPECT_EQ(started.text, R"("feature/login")");
  EXPECT_EQ(branch(repo), "feature/login");
  EXPECT_EQ(trimmed(repo.git({"rev-parse", "develop"}).out), tip);
  EXPECT_EQ(key(repo, "gitflow.branch.develop"), "develop");
  EXPECT_FALSE(cmd.has_graph()) << "a start drops the graph";

  // Each row must fail without disturbing the next. "feature/" loses its prefix and "   " its
  // spaces, so both end up empty; "Feature" shows that kinds are case-sensitive; "login" becomes
  // feature/login, which exists, and git's own message comes through.
  struct Case {
    const char* kind;
    const char* name;
    const char* error;
  };
  for (const Case& c :
       {Case{"feature", "feature/", "Branch name cannot be empty"},
        Case{"release", "   ", "Branch name cannot be empty"},
        Case{"Feature", "x", "Unknown Git Flow kind: Feature"},
        Case{"feature", "login", "fatal: a branch named 'feature/login' already exists"}}) {
    EXPECT_EQ(err(tessork::core::gitflow::gitflow_start(s.repo(), c.kind, c.name)), c.error)
        << c.kind << " " << c.name;
  }
  auto hotfix = tessork::core::gitflow::gitflow_start(s.repo(), "hotfix", "1.0.1");
  ASSERT_TRUE(hotfix) << err(hotfix);
  // Nothing has been committed since the first commit, so main still stands at tip.
  EXPECT_EQ(trimmed(repo.git({"rev-parse", "hotfix/1.0.1"}).out), tip);

  // A hotfix needs the production branch and writes nothing without it.
  TempRepo bare_main;
  bare_main.commit("one");
  // After the rename the production branch falls back to master, which does not exist.
  bare_main.git({"branch", "-m", "main", "trunk"});
  auto b = open(bare_main);
  EXPECT_EQ(err(tessork::core::gitflow::gitflow_start(b.repo(), "hotfix", "1.0.1")),
            "Base branch 'master' not found");
  EXPECT_EQ(key(bare_main, "gitflow.branch.master"), "");

  // With an empty prefix a name that starts with a dash would be an option: refused.
  repo.git({"config", "gitflow.prefix.feature", ""});
  // With the default prefix the name would have become feature/-b, which git cannot take for an
  // option.
  EXPECT_EQ(err(tessork::core::gitflow::gitflow_start(s.repo(), "feature", "-b")),
            "Invalid branch name '-b'");
}

TEST(GitFlow, FinishReleaseTagsAndMergesBothWays) {
  TempRepo repo;
  repo.commit("one");
  auto s = open(repo);
  ASSERT_TRUE(tessork::core::gitflow::gitflow_start(s.repo(), "release", "1.2.0"));
  // The start left release/1.2.0 checked out, so this commit lands on it and gives the finish
  // something to merge.
  repo.commit("release work", "notes.txt", "1.2.0\n");
  tessork::test::CommandRepo cmd(repo.str());
  ASSERT_TRUE(cmd.build_graph());
  auto finished = cmd.call("gitflow_finish", R"("kind":"release","name":"release/1.2.0")");
  ASSERT_TRUE(finished.ok) << finished;
  EXPECT_FALSE(cmd.has_graph());
  EXPECT_EQ(branch(repo), "develop");
  EXPECT_FALSE(has_ref(repo, "refs/heads/release/1.2.0"));
  // An annotated tag is an object of type tag; a lightweight one would answer commit.
  EXPECT_EQ(trimmed(repo.git({"cat-file", "-t", "v1.2.0"}).out), "tag");
  EXPECT_EQ(trimmed(repo.git({"tag", "-l", "--format=%(contents:subject)", "v1.2.0"}).out),
            "Release v1.2.0");
  // Merge commits on both branches, with git-flow's messages.
  EXPECT_EQ(subject(repo, "main"), "Merge branch 'release/1.2.0' into main");
  EXPECT_EQ(subject(repo, "develop"), "Merge branch 'release/1.2.0' into develop");
  // main has not moved since the release forked, so git could have fast-forwarded it. The count of
  // one shows that a merge commit was made all the same.
  EXPECT_EQ(trimmed(repo.git({"rev-list", "--count", "--merges", "main"}).out), "1");
}

TEST(GitFlow, FinishFeatureHotfixAndTheirFailures) {
  TempRepo repo;
  repo.commit("one");
  auto s = open(repo);
  ASSERT_TRUE(tessork::core::gitflow::gitflow_start(s.repo(), "feature", "login"));
  repo.commit("login", "login.txt", "x\n");
  EXPECT_EQ(err(tessork::core::gitflow::gitflow_finish(s.repo(), "feature", "logout", std::nullopt,
                                                       false)),
            "Branch 'feature/logout' does not exist");
  // Kept on request: merged into develop, the branch stays.
  ASSERT_TRUE(
      tessork::core::gitflow::gitflow_finish(s.repo(), "feature", "login", std::nullopt, true));
  EXPECT_EQ(subject(repo, "develop"), "Merge branch 'feature/login' into develop");
  EXPECT_TRUE(has_ref(repo, "refs/heads/feature/login"));
  EXPECT_EQ(branch(repo), "develop");

  // A hotfix with a given tag message, in a repository without a development branch.
  TempRepo lone;
  lone.commit("one");
  auto l = open(lone);
  // Unlike the feature start above, a hotfix start does not create develop. The refused release at
  // the end of this test depends on that.
  ASSERT_TRUE(tessork::core::gitflow::gitflow_start(l.repo(), "hotfix", "1.0.1"));
  lone.commit("fix", "fix.txt", "x\n");
  ASSERT_TRUE(tessork::core::gitflow::gitflow_finish(l.repo(), "hotfix", "1.0.1",
                                                     std::string("urgent"), false));
  // With no develop to merge into, the finish ends on the production branch.
  EXPECT_EQ(branch(lone), "main");
  EXPECT_EQ(trimmed(lone.git({"tag", "-l", "--format=%(contents:subject)", "v1.0.1"}).out),
            "urgent");
  EXPECT_FALSE(has_ref(lone, "refs/heads/hotfix/1.0.1"));

  // A release there is refused before its merge and tag: it needs the development branch.
  lone.git({"branch", "release/2.0"});
  lone.git({"checkout", "-q", "release/2.0"});
  lone.commit("two", "two.txt", "2\n");
  const std::string main_before = trimmed(lone.git({"rev-parse", "main"}).out);
  ASSERT_TRUE(l.build_graph());
  auto failed =
      tessork::core::gitflow::gitflow_finish(l.repo(), "release", "2.0", std::nullopt, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(err(failed), "Development branch 'develop' is not a local branch");
  EXPECT_FALSE(has_ref(lone, "refs/tags/v2.0"));
  EXPECT_EQ(trimmed(lone.git({"rev-parse", "main"}).out), main_before);
  // The refusal comes before any checkout, so HEAD is still on the release branch.
  EXPECT_EQ(branch(lone), "release/2.0");
  EXPECT_TRUE(has_ref(lone, "refs/heads/release/2.0"));
}

TEST(GitFlowCommands, RowsAndTheConfigArgument) {
  TempRepo repo;
  repo.commit("one");
  TestApp app;
  // A fragment without braces, so that each call below can join further members to it.
  const std::string p = R"("path":")" + repo.str() + "\"";
  const std::string config =
      R"("config":{"initialized":true,"masterBranch":"main","developBranch":"develop","featurePrefix":"f/",)"
      R"("releasePrefix":"r/","hotfixPrefix":"h/","versionTagPrefix":"v","extra":1})";
  // Every key is required, "initialized" too, although it is not used.
  Answer missing = app.call("gitflow_init", "{" + p + R"(,"config":{"masterBranch":"main"}})");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("missing field `initialized`"), std::string::npos) << missing;
  // A command that returns no value answers with the JSON text null. The unknown member "extra" is
  // accepted, and the reading below shows that it is not kept.
  EXPECT_EQ(app.call("gitflow_init", "{" + p + "," + config + "}"), (Answer{true, "null"}));
  Answer read = app.call("gitflow_config", "{" + p + "}");
  EXPECT_EQ(
      read.text,
      R"({"initialized":true,"masterBranch":"main","developBranch":"develop","featurePrefix":"f/",)"
      R"("releasePrefix":"r/","hotfixPrefix":"h/","versionTagPrefix":"v"})");
  EXPECT_EQ(app.call("gitflow_start", "{" + p + R"(,"kind":"feature","name":"x"})"),
            (Answer{true, "\"f/x\""}));
  EXPECT_EQ(
      app.call("gitflow_finish",
               "{" + p + R"(,"kind":"feature","name":"x","tagMessage":null,"keepBranch":false})"),
      (Answer{true, "null"}));
  EXPECT_FALSE(has_ref(repo, "refs/heads/f/x"));
  // tagMessage and keepBranch are left out here, yet the call gets as far as looking for the
  // branch, so both are optional. The branch is gone because the finish above had keepBranch
  // false.
  EXPECT_EQ(app.call("gitflow_finish", "{" + p + R"(,"kind":"feature","name":"x"})"),
            (Answer{false, "Branch 'f/x' does not exist"}));
}
