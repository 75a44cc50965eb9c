/*
 * Checks code search at two levels: the argument lists built for git, and the answers that come
 * back when those searches run on real temporary repositories. `Searched` prepares one small
 * history that the repository tests share, and `ids` reduces graph rows to commit ids so that a
 * whole result, order included, compares in one step. Sessions are opened after the commits exist,
 * then queried through `search_code` for commits or `code_search_files` for the files of one
 * commit.
 */
#include "core/search.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/session.hpp"
#include "fixture.hpp"

namespace search = tessork::core::search;
namespace types = tessork::core::types;
using tessork::core::session::RepoSession;
using tessork::test::TempRepo;
namespace fs = std::filesystem;

// Mode names match exactly, case included: "REGEX", an empty string and a missing mode all fall
// back to `-S`. For `git log` the selector and the query stay two separate arguments.
TEST(CodeSearch, ArgumentsByMode) {
  using V = std::vector<std::string>;
  struct Case {
    std::optional<std::string> mode;
    std::string selector;
  } cases[] = {{"regex", "-G"}, {"-G", "-G"},      {"path", "--"},  {std::nullopt, "-S"},
               {"S", "-S"},     {"pickaxe", "-S"}, {"REGEX", "-S"}, {"", "-S"}};
  for (const auto& c : cases)
    EXPECT_EQ(search::code_search_args(c.mode, "src/main.c", 25),
              (V{"log", "--all", "--format=%H", "-n", "25", c.selector, "src/main.c"}))
        << c.mode.value_or("<null>");
  // Here the query is glued to `-S`, and `--end-of-options` precedes the revision, so a revision
  // that starts with a dash is still read as a revision.
  EXPECT_EQ(search::code_search_files_args("abc", "needle"),
            (V{"diff-tree", "--no-commit-id", "-r", "-Sneedle", "--name-only", "--end-of-options",
               "abc"}));
}

namespace {

// Newest first, the history is change, other, add, start. The text "needle" goes from 0 to 1
// occurrence in `add` and from 1 to 0 in `change`; `other` touches a different file.
struct Searched {
  TempRepo repo;
  std::string add, change, other;
  Searched() {
    repo.commit("start", "src/main.c", "int main() {}\n");
    add = repo.commit("add needle", "src/main.c", "int main() { needle(); }\n");
    other = repo.commit("docs", "README", "nothing here\n");
    change = repo.commit("drop needle", "src/main.c", "int main() { return 0; }\n");
  }
};

std::vector<std::string> ids(const std::vector<types::GraphRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

}  // namespace

TEST(CodeSearch, FindsCommitsAsGraphRows) {
  Searched s;
  auto session = RepoSession::open(s.repo.str());
  ASSERT_TRUE(session);
  using V = std::vector<std::string>;
  // The padding around the query is trimmed. `-S` picks commits that change the number of
  // occurrences, so both the adding and the removing commit match.
  auto by_text = session->search_code(std::nullopt, "  needle ", 10);
  ASSERT_TRUE(by_text);
  EXPECT_EQ(ids(by_text->rows), (V{s.change, s.add}));
  EXPECT_FALSE(by_text->error);
  // `index` is the row's place in the full graph, not in the result: `change` is row 0, the
  // unmatched `other` is row 1, so `add` keeps 2.
  EXPECT_EQ(by_text->rows.front().index, 0u);
  EXPECT_EQ(by_text->rows.back().index, 2u);

  EXPECT_EQ(ids(session->search_code("regex", "need.e\\(", 10)->rows), (V{s.change, s.add}));
  EXPECT_EQ(ids(session->search_code("path", "README", 10)->rows), (V{s.other}));
  // The limit counts matches from the newest on, so 1 keeps `change` and 0 gives no rows.
  EXPECT_EQ(ids(session->search_code(std::nullopt, "needle", 1)->rows), (V{s.change}));
  EXPECT_TRUE(session->search_code(std::nullopt, "needle", 0)->rows.empty());
}

TEST(CodeSearch, GitsFailureComesWithItsTextAndTheCommitsFoundBefore) {
  Searched s;
  auto session = RepoSession::open(s.repo.str());
  ASSERT_TRUE(session);
  // A malformed pattern: git stops before it prints anything.
  auto bad = session->search_code("regex", "foo([", 10);
  // A failing git still yields a successful outer result; its text travels in `error` next to
  // whatever rows were found.
  ASSERT_TRUE(bad);
  EXPECT_TRUE(bad->rows.empty());
  ASSERT_TRUE(bad->error);
  EXPECT_NE(bad->error->find("fatal: invalid regex"), std::string::npos) << *bad->error;

  // The first version of the file is gone: git prints the newest match, then stops at the
  // commit whose change needs the missing blob.
  ASSERT_TRUE(session->build_graph());
  const std::string blob =
      tessork::test::trimmed(s.repo.git({"rev-parse", s.add + "~1:src/main.c"}).out);
  // A loose object lies in a folder named after the first two digits of its id, with the remaining
  // digits as its file name.
  fs::remove(s.repo.path() / ".git" / "objects" / blob.substr(0, 2) / blob.substr(2));
  auto cut = session->search_code(std::nullopt, "needle", 10);
  ASSERT_TRUE(cut);
  // `change` compares two versions that still exist. The limit of 10 is not reached, so git goes
  // on to `add`, whose older side is the removed blob.
  EXPECT_EQ(ids(cut->rows), (std::vector<std::string>{s.change}));
  ASSERT_TRUE(cut->error);
  EXPECT_EQ(*cut->error, "fatal: unable to read " + blob);
}

TEST(CodeSearch, BlankQueryRunsNoGitButBuildsTheGraph) {
  Searched s;
  auto session = RepoSession::open(s.repo.str());
  ASSERT_TRUE(session);
  auto none = session->search_code(std::nullopt, " \t ", 10);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->rows.empty());
  EXPECT_FALSE(none->error);
  // A session has no graph right after opening, so the search call itself must have built it,
  // although the query was blank.
  EXPECT_TRUE(session->has_graph());
}

TEST(CodeSearch, CommitsOutsideTheGraphAreLeftOut) {
  Searched s;
  s.repo.git({"checkout", "-q", "-b", "side"});
  const std::string side = s.repo.commit("side needle", "side.c", "needle\n");
  s.repo.git({"checkout", "-q", "main"});
  auto session = RepoSession::open(s.repo.str());
  ASSERT_TRUE(session);
  // `log --all` also reaches the commit on `side`, but rows come from the graph, which this scope
  // restricts to the checked-out `main`. The scope is set before the search so that the graph is
  // built with it.
  ASSERT_TRUE(session->set_graph_scope(types::GraphScope::Current));
  auto found = session->search_code(std::nullopt, "needle", 10);
  ASSERT_TRUE(found);
  EXPECT_EQ(ids(found->rows), (std::vector<std::string>{s.change, s.add}));
  (void)side;
}

// The result is a plain list, so no match, a blank query and an unknown revision all look the same
// to the caller: empty.
TEST(CodeSearch, FilesOfOneCommit) {
  Searched s;
  auto session = RepoSession::open(s.repo.str());
  ASSERT_TRUE(session);
  using V = std::vector<std::string>;
  EXPECT_EQ(tessork::core::search::code_search_files(session->repo(), s.add, " needle "),
            (V{"src/main.c"}));
  EXPECT_TRUE(tessork::core::search::code_search_files(session->repo(), s.other, "needle").empty());
  EXPECT_TRUE(tessork::core::search::code_search_files(session->repo(), s.add, "   ").empty());
  EXPECT_TRUE(
      tessork::core::search::code_search_files(session->repo(), std::string(40, '0'), "needle")
          .empty());
  EXPECT_TRUE(
      tessork::core::search::code_search_files(session->repo(), "no-such-revision", "needle")
          .empty());
}

TEST(CodeSearch, PageSuppliedTextsNeverBecomeOptions) {
  Searched s;
  auto session = RepoSession::open(s.repo.str());
  ASSERT_TRUE(session);
  const fs::path written = s.repo.path() / "written-by-git";
  // Git would create this file if it took the text for an option, so the file's absence shows how
  // the text was read.
  const std::string option = "--output=" + written.string();
  EXPECT_TRUE(tessork::core::search::code_search_files(session->repo(), option, "needle").empty());
  EXPECT_FALSE(fs::exists(written));
  for (const std::optional<std::string>& mode :
       {std::optional<std::string>(), std::optional<std::string>("regex"),
        std::optional<std::string>("path")}) {
    // With `-S` and `-G` the text is consumed as the selector's value; in path mode it follows
    // `--`, after which git accepts no options.
    auto found = session->search_code(mode, option, 10);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->rows.empty());
    EXPECT_FALSE(fs::exists(written)) << mode.value_or("<null>");
  }
}
