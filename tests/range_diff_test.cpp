/*
 * Checks how git range-diff text becomes entries, first on fixed strings and then against a real
 * repository. The parser test flattens each entry into one line of text, so a whole result
 * compares as a list of strings and a mismatch shows every field. The repository test builds two
 * versions of a two-commit branch, compares their ranges through an open session, and then passes
 * ranges that must be refused.
 */
#include "core/range_diff.hpp"

#include <gtest/gtest.h>

#include "core/session.hpp"
#include "core/types.hpp"
#include "fixture.hpp"

using tessork::core::types::RangeDiffEntry;
using tessork::test::open;
using tessork::test::TempRepo;
namespace range_diff = tessork::core::range_diff;

namespace {

// Takes any result type. A success gives a fixed text, so a comparison with an expected error
// fails readably instead of reading an error that is not there.
std::string error_of(const auto& r) {
  return r ? std::string("(no error)") : r.error().display();
}

/// One entry as a line: status, both sides (num/id/short or -), summary, diff line count.
std::string shown(const RangeDiffEntry& e) {
  // An absent optional prints as "-", so an added entry's old side reads "-/-/-".
  auto side = [](const auto& num, const auto& id, const auto& shortid) {
    return (num ? std::to_string(*num) : "-") + "/" + id.value_or("-") + "/" +
           shortid.value_or("-");
  };
  return e.status + " " + side(e.old_num, e.old_id, e.old_short_id) + " " +
         side(e.new_num, e.new_id, e.new_short_id) + " [" + e.summary + "] " +
         std::to_string(e.diff_lines.size());
}

}  // namespace

TEST(RangeDiff, Parse) {
  struct Case {
    const char* name;
    std::string output;
    std::vector<std::string> entries;
  };
  // The third word of a pair line sets the status: "!" modified, ">" added, "<" deleted, "="
  // equal. In "-: x y = z" the "=" comes fourth, so that line stays a diff line. Short ids are cut
  // to eight characters, and runs of blanks in a subject become one.
  const std::vector<Case> cases = {
      {"modified with its diff lines",
       "1:  abc1234 ! 1:  def5678 change it\n    @@ Metadata\n     -old\n",
       {"modified 1/abc1234/abc1234 1/def5678/def5678 [change it] 2"}},
      {"added", "-:  ------- > 1:  4bc994a add  b\n", {"added -/-/- 1/4bc994a/4bc994a [add b] 0"}},
      {"deleted",
       "2:  1577616 < -:  ------- add c\n",
       {"deleted 2/1577616/1577616 -/-/- [add c] 0"}},
      {"long id, five words, no line end",
       "3:  0123456789abc = 3:  fedcba9876543",
       {"equal 3/0123456789abc/01234567 3/fedcba9876543/fedcba98 [] 0"}},
      {"text before the first pair is dropped; a four-word line is a diff line",
       "warning: x\n1: a = 1: b subject\na b c d\n\n",
       {"equal 1/a/a 1/b/b [subject] 2"}},
      {"no pair at all", "nothing to see here\n", {}},
      {"inner diff lines with a lone marker among five words stay diff lines",
       "1:  abc1234 ! 1:  def5678 sum\n    @@ f.c\n    -    int x = a + b;\n    +    if (a < b && "
       "c > d) return !e;\n"
       "    -: x y = z\n10:  0123abc = 10:  0123abc next one\n",
       {"modified 1/abc1234/abc1234 1/def5678/def5678 [sum] 4",
        "equal 10/0123abc/0123abc 10/0123abc/0123abc [next one] 0"}},
      {"padded positions and a subject with markers in it",
       " 9:  aaaaaaa < -:  ------- a = b ! c\n",
       {"deleted 9/aaaaaaa/aaaaaaa -/-/- [a = b ! c] 0"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& e : range_diff::parse(c.output)) got.push_back(shown(e));
    EXPECT_EQ(got, c.entries) << c.name;
  }
  // The count alone would not show the text kept: indentation stays, a carriage return goes, and
  // an empty line counts as a line.
  auto lines = range_diff::parse("1:  a ! 1:  b s\n    @@ x\r\n\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].diff_lines, (std::vector<std::string>{"    @@ x", ""}));
}

TEST(RangeDiff, AgainstGit) {
  TempRepo repo;
  repo.commit("base", "a.txt");
  // Nine shared lines keep both versions of "add b" alike enough for git to pair them as one
  // modified commit, not a deletion and an addition.
  const std::string lines = "1\n2\n3\n4\n5\n6\n7\n8\n9\n";
  repo.commit("add b", "b.txt", lines + "b\n");
  repo.commit("add c", "c.txt");
  repo.git({"checkout", "-q", "-b", "v2", "HEAD~2"});
  repo.commit("add b", "b.txt", lines + "b2\n");
  repo.commit("add c", "c.txt");
  auto s = open(repo);
  auto r = tessork::core::range_diff::range_diff(s.repo(), "main~2..main", "v2~2..v2");
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(r->range1, "main~2..main");
  ASSERT_EQ(r->entries.size(), 2u);
  EXPECT_EQ(r->entries[0].status, "modified");
  EXPECT_EQ(r->entries[0].summary, "add b");
  EXPECT_FALSE(r->entries[0].diff_lines.empty());
  EXPECT_EQ(r->entries[1].status, "equal");
  // Full ids, so that the page can copy them and find them in the graph; short ids of eight.
  EXPECT_EQ(r->entries[0].old_id, repo.git({"rev-parse", "main~1"}).out.substr(0, 40));
  // Forty characters are the full hash without the line break that rev-parse prints.
  EXPECT_EQ(r->entries[0].new_id, repo.git({"rev-parse", "v2~1"}).out.substr(0, 40));
  EXPECT_EQ(r->entries[1].new_short_id, r->entries[1].new_id->substr(0, 8));

  auto bad = tessork::core::range_diff::range_diff(s.repo(), "nope..main", "v2~2..v2");
  EXPECT_TRUE(error_of(bad).starts_with("git range-diff failed: ")) << error_of(bad);
  EXPECT_TRUE(error_of(bad).ends_with("\n")) << error_of(bad);
  // A range that git would read as an option gets its own message, without the "git range-diff
  // failed" prefix.
  EXPECT_EQ(error_of(tessork::core::range_diff::range_diff(s.repo(), "--output=x", "v2~2..v2")),
            "invalid range: --output=x");
}
