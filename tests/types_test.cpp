/*
 * Fixes the JSON form of the core records in both directions. The writer tests fill in a few
 * fields and compare the whole text, so key names, key order and the defaults of unset fields are
 * all pinned. The reader tests feed parsed JSON to the readers and compare the exact error text,
 * with an empty or named result for accepted input. Records may arrive as objects or as arrays in
 * field order, and the tables cover both.
 */
#include "core/types.hpp"

#include <gtest/gtest.h>

namespace json = tessork::core::json;
namespace types = tessork::core::types;
using json::to_json;

namespace {
// Malformed JSON in a test is reported as a failure, but a default Value is returned so that the
// remaining cases still run.
json::Value parse(std::string_view s) {
  auto v = json::parse(s);
  EXPECT_TRUE(v.has_value()) << s;
  return v ? *v : json::Value{};
}
}  // namespace

TEST(TypesWriter, EveryKeyWrittenInDeclarationOrder) {
  // The kind is not set, so "localBranch" in the text is the default. Unset optional fields are
  // written as null rather than left out.
  types::RefInfo ref{.name = "refs/heads/main", .short_name = "main", .target_id = "ab"};
  EXPECT_EQ(to_json(ref),
            R"({"name":"refs/heads/main","shortName":"main","kind":"localBranch","targetId":"ab",)"
            R"("isHead":false,"upstream":null,"ahead":null,"behind":null})");

  // A time before the epoch must keep its sign, and tabs and quotes in the summary must be
  // escaped.
  types::CommitInfo root{.id = "c", .short_id = "c", .summary = "s\t\"q\"", .time = -3600};
  EXPECT_EQ(to_json(root),
            R"({"id":"c","shortId":"c","summary":"s\t\"q\"","authorName":"","authorEmail":"",)"
            R"("time":-3600,"parentIds":[]})");

  types::FileDiff binary{.path = "img.png", .status = types::FileStatus::Added, .is_binary = true};
  EXPECT_EQ(to_json(binary), R"({"path":"img.png","oldPath":null,"status":"added","isBinary":true,)"
                             R"("isSubmodule":false,"lfsOld":null,"lfsNew":null,"hunks":[],)"
                             R"("oldNoNewline":false,"newNoNewline":false})");

  EXPECT_EQ(to_json(types::GraphStats{}), R"({"rowCount":0,"laneCount":0})");
  // The head text makes )" appear inside the expected JSON, which would end a plain raw string;
  // the j delimiter in the comparison below avoids that.
  types::RepoInfo empty{.path = "/r", .head = "(no commits yet)", .is_empty = true};
  EXPECT_EQ(to_json(empty),
            R"j({"path":"/r","head":"(no commits yet)","isDetached":false,"isEmpty":true,)j"
            R"("isMerging":false,"mergeMessage":null,"opInProgress":null})");
}

TEST(TypesWriter, NestedRecordsAndEnumerations) {
  // The size is above 4294967295, so it would be cut if it passed through 32 bits anywhere.
  types::FileDiff diff{.path = "a",
                       .status = types::FileStatus::TypeChange,
                       .lfs_new = types::LfsPointer{"4d7a", 12345678901ull},
                       .old_no_newline = true};
  // A deleted line has a number only on the old side, so the new one must come out as null.
  diff.hunks.push_back({"@@ -1 +1 @@", {{types::DiffLineKind::Deletion, 1, std::nullopt, "x"}}});
  EXPECT_EQ(to_json(diff),
            R"({"path":"a","oldPath":null,"status":"typeChange","isBinary":false,)"
            R"("isSubmodule":false,"lfsOld":null,"lfsNew":{"oid":"4d7a","size":12345678901},)"
            R"("hunks":[{"header":"@@ -1 +1 @@","lines":[{"kind":"deletion","oldLineno":1,)"
            R"("newLineno":null,"content":"x"}]}],"oldNoNewline":true,"newNoNewline":false})");

  types::GraphPage page;
  // The two parent lists run side by side: the parent in row 1 is on lane 1, the one in row 2 on
  // lane 0.
  page.rows.push_back(
      {.index = 0, .id = "i", .lane = 1, .parent_indices = {1, 2}, .parent_lanes = {1, 0}});
  page.incoming.push_back({2, 7});
  EXPECT_EQ(to_json(page),
            R"({"rows":[{"index":0,"id":"i","summary":"","authorName":"","time":0,"lane":1,)"
            R"("parentIndices":[1,2],"parentLanes":[1,0],"isSigned":false}],)"
            R"("incoming":[{"lane":2,"parentIndex":7}]})");
}

TEST(TypesWriter, WorkflowAndPullRequestRecords) {
  // The key is locked_at here, while the other records use camelCase; a change to lockedAt must
  // fail this test.
  EXPECT_EQ(to_json(types::LfsLock{"1", "a.psd", "2024-01-01T00:00:00Z", std::nullopt}),
            R"({"id":"1","path":"a.psd","locked_at":"2024-01-01T00:00:00Z","owner":null})");

  // Only the message is set, yet the nested status must be written in full with its defaults, not
  // as null.
  types::BisectStepResult step{.message = "done"};
  EXPECT_EQ(to_json(step),
            R"({"status":{"active":false,"currentCommit":null,"badCommit":null,"goodCommits":[],)"
            R"("stepsRemaining":null,"commitsRemaining":null,"log":[],"firstBadCommit":null},)"
            R"("message":"done"})");

  types::RangeDiffEntry added{
      .status = "added", .new_num = 1, .new_id = "abc", .new_short_id = "abc", .summary = "s"};
  EXPECT_EQ(to_json(added),
            R"({"status":"added","oldNum":null,"oldId":null,"oldShortId":null,"newNum":1,)"
            R"("newId":"abc","newShortId":"abc","summary":"s","diffLines":[]})");

  // Two lists can be empty for different reasons: here reviewsError says why one is, while
  // checksError stays null.
  types::PullRequestDetails pr{.number = 7, .reviews_error = "HTTP 500"};
  EXPECT_EQ(to_json(pr),
            R"({"number":7,"title":"","body":"","author":"","authorAvatar":null,"state":"",)"
            R"("isDraft":false,"sourceBranch":"","targetBranch":"","headSha":"","baseSha":"",)"
            R"("mergeable":null,"mergeableState":null,"reviews":[],"checks":[],)"
            R"("reviewsError":"HTTP 500","checksError":null,"additions":0,"deletions":0,)"
            R"("changedFiles":0,"url":"","updatedAt":"","createdAt":""})");
  EXPECT_EQ(to_json(types::PullRequestCheck{"ci", "in_progress", std::nullopt}),
            R"({"name":"ci","status":"in_progress","conclusion":null})");
}

TEST(TypesReader, GraphScope) {
  // A scope is either a bare name or an object with that name as its single key and null as its
  // value. Names are case-sensitive, so "All" is refused, and an object with no key or with two is
  // refused before its names matter.
  struct Case {
    std::string json;
    std::string result;  // the scope's name, or the error text
  } cases[] = {
      {R"("all")", "all"},
      {R"("current")", "current"},
      {R"({"local":null})", "local"},
      {R"("All")", "unknown variant `All`, expected one of `all`, `current`, `local`"},
      {R"({"all":null,"local":null})", "invalid value: map, expected map with a single key"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"current":1})", "invalid type: integer `1`, expected unit"},
      {R"({"nope":null})", "unknown variant `nope`, expected one of `all`, `current`, `local`"},
      {"2", "invalid type: integer `2`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
  };
  for (const auto& c : cases) {
    auto r = types::read_graph_scope(parse(c.json));
    // Turns success and failure into one string, so a single column can hold either the name or
    // the error.
    EXPECT_EQ(r ? std::string(types::to_string(*r)) : r.error(), c.result) << c.json;
  }
}

TEST(TypesReader, GitFlowConfig) {
  // Six of the seven fields, without versionTagPrefix, so that a case can add the last one or show
  // what its absence gives.
  const std::string full =
      R"("initialized":true,"masterBranch":"main","developBranch":"develop",)"
      R"("featurePrefix":"feature/","releasePrefix":"release/","hotfixPrefix":"hotfix/")";
  // In the array form initialized comes first and versionTagPrefix last, so the array that starts
  // with "v" fails on its first element. A wrong type is reported before missing fields:
  // {"initialized":"yes"} lacks six others, but the error names the boolean. Unknown keys such as
  // "extra" are skipped, while a repeated known key is an error.
  struct Case {
    std::string json;
    std::string error;  // empty: accepted
  } cases[] = {
      {"{" + full + R"(,"versionTagPrefix":"v","extra":[1]})", ""},
      {R"(["v",false,"m","d","f/","r/","h/"])", "invalid type: string \"v\", expected a boolean"},
      {R"([false,"m","d","f/","r/","h/","v"])", ""},
      {"{" + full + "}", "missing field `versionTagPrefix`"},
      {R"({"initialized":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"masterBranch":1})", "invalid type: integer `1`, expected a string"},
      {R"({"initialized":true,"initialized":false})", "duplicate field `initialized`"},
      {R"([true,"m"])", "invalid length 2, expected struct GitFlowConfig with 7 elements"},
      {R"([true,"m","d","f","r","h","v","x"])",
       "invalid length 8, expected fewer elements in array"},
      {"\"x\"", "invalid type: string \"x\", expected struct GitFlowConfig"},
  };
  for (const auto& c : cases) {
    auto r = types::read_gitflow_config(parse(c.json));
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.json;
  }
  auto ok = types::read_gitflow_config(parse("{" + full + R"(,"versionTagPrefix":"v"})"));
  ASSERT_TRUE(ok);
  // Reading and writing back gives the same text, because the input already has the writer's key
  // order.
  EXPECT_EQ(to_json(*ok), "{" + full + R"(,"versionTagPrefix":"v"})");
}

TEST(TypesReader, RebaseSteps) {
  using tessork::core::types::read_rebase_steps;
  // The message may be left out in both forms: an array of two is accepted, but one of one element
  // lacks its id and is refused. The refusal still speaks of 3 elements, the full length. Object
  // keys may come in any order, and one array may mix both forms of step.
  struct Case {
    std::string json;
    std::string error;  // empty: accepted
    // Compared only for accepted input, so the refused rows leave it at 0.
    std::size_t count = 0;
  } cases[] = {
      {"[]", "", 0},
      {R"([{"action":"pick","id":"a"},["reword","b","new"],["drop","c"],)"
       R"({"id":"d","action":"squash","message":null,"x":1}])",
       "", 4},
      {R"({"action":"pick"})", "invalid type: map, expected a sequence"},
      {R"([{"id":"a"}])", "missing field `action`"},
      {R"([{"action":"pick"}])", "missing field `id`"},
      {R"([{"action":"pick","id":"a","id":"b"}])", "duplicate field `id`"},
      {R"([["pick"]])", "invalid length 1, expected struct RebaseStep with 3 elements"},
      {R"([["pick","a","m","x"]])", "invalid length 4, expected fewer elements in array"},
      {R"([{"action":"pick","id":"a","message":5}])",
       "invalid type: integer `5`, expected a string"},
      {R"([7])", "invalid type: integer `7`, expected struct RebaseStep"},
  };
  for (const auto& c : cases) {
    auto r = read_rebase_steps(parse(c.json));
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.json;
    // An error holds no vector to measure, so the count is checked only after success.
    if (r) {
      EXPECT_EQ(r->size(), c.count);
    }
  }
  // Elements keep their order, and a message that was not given is nullopt rather than an empty
  // string.
  auto steps = read_rebase_steps(parse(R"([["reword","b","new"],{"action":"pick","id":"a"}])"));
  ASSERT_TRUE(steps);
  EXPECT_EQ((*steps)[0].message, "new");
  EXPECT_EQ((*steps)[1].message, std::nullopt);
}

TEST(TypesReader, CreatePullRequestArgs) {
  // All five fields are required, including draft, which has no default, but an empty body is
  // accepted. A boolean must be a real one: the string "true" is refused, and so is null for a
  // title.
  struct Case {
    std::string json;
    std::string error;  // empty: accepted
  } cases[] = {
      {R"({"title":"t","body":"","sourceBranch":"f","targetBranch":"main","draft":false})", ""},
      {R"(["t","b","f","main",true])", ""},
      {R"({"title":"t","body":"","sourceBranch":"f","targetBranch":"main"})",
       "missing field `draft`"},
      {R"({"draft":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"title":null})", "invalid type: null, expected a string"},
      {R"(["t","b"])", "invalid length 2, expected struct CreatePullRequestArgs with 5 elements"},
      {"1.5", "invalid type: floating point `1.5`, expected struct CreatePullRequestArgs"},
  };
  for (const auto& c : cases) {
    // Success becomes an empty string, which is how the table marks accepted input.
    auto r = types::read_create_pull_request_args(parse(c.json));
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.json;
  }
}
