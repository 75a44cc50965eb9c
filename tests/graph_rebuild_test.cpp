// A graph rebuilt from the previous one must be the graph a build from nothing gives, page for
// page; the references read straight from the files must be the ones libgit2 lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "core/git2.hpp"
#include "core/graph.hpp"
#include "core/graph_internal.hpp"
#include "core/pack_index.hpp"
#include "core/process.hpp"
#include "core/session.hpp"
#include "fixture.hpp"

namespace graph = tessork::core::graph;
namespace git2 = tessork::core::git2;
namespace types = tessork::core::types;
using tessork::test::TempRepo;
namespace fs = std::filesystem;
namespace pack_index = tessork::core::pack_index;

namespace {

// --force lets a stream move a branch to a commit that does not descend from its old tip, which
// the amends and force-pushes below need. A failed assertion returns only from this helper; the
// caller goes on with the test already marked as failed.
void fast_import(const TempRepo& repo, const std::string& stream) {
  tessork::core::process::Command cmd{.program = "git"};
  cmd.arg("-C").arg(repo.str()).arg("fast-import").arg("--quiet").arg("--force");
  auto outcome = tessork::core::process::run(cmd, stream);
  ASSERT_TRUE(outcome.finished && outcome.finished->success())
      << (outcome.finished ? outcome.finished->err : "");
}

/// A tangled history: lines l1 … l4 forking from main, merging each other and main, with
/// repeated and backward committer times; `first` continues an earlier run.
void tangled(const TempRepo& repo, int first, int count) {
  std::string in;
  // The generator is seeded from first alone, so a given call produces the same history in each
  // run and a failure can be reproduced.
  std::uint64_t state = 11 + std::uint64_t(first);
  auto next = [&](std::uint64_t bound) {
    // Unsigned overflow wraps and is part of the generator. The result is taken from the upper
    // bits because the low bits of such a generator repeat after short periods.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % bound;
  };
  for (int n = first; n < first + count; ++n) {
    // The first three commits go to main without drawing a number; after them next(5) picks main
    // or one of l1 to l4.
    const int line = n < 3 ? 0 : int(next(5));
    const std::string ref = line == 0 ? "refs/heads/main" : "refs/heads/l" + std::to_string(line);
    // Neighbouring commits share a base time and then lose 0, 200 or 400 seconds. For n = 10 the
    // base is 1700000300, and a draw of 2 gives 1699999900, earlier than the base of the first
    // commit.
    const std::uint64_t when = 1700000000 + std::uint64_t(n / 2) * 60 - next(3) * 200;
    const std::string msg = "change " + std::to_string(n) + "\n";
    in += "commit " + ref + "\nmark :" + std::to_string(n + 1) + "\n";
    in += "committer C <c@example.com> " + std::to_string(when) + " +0000\n";
    in += "data " + std::to_string(msg.size()) + "\n" + msg;
    // Commit n carries mark n + 1, so ":n" is the commit written just before, whatever line it was
    // on. Marks do not outlive a stream, so a later run starts from main's tip instead. Only
    // commit 0 has no parent.
    if (n > 0)
      in += "from " + (n == first ? std::string("refs/heads/main^0") : ":" + std::to_string(n)) +
            "\n";
    // The mark lies between n - 4 and n - 1, so it never names the first parent, mark n. From n =
    // first + 7 on, the lowest is first + 3, which this stream has already defined.
    if (n > first + 6 && next(4) == 0)
      in += "merge :" + std::to_string(n - 1 - int(next(4))) + "\n";
    in += "M 644 inline f" + std::to_string(line) + "\ndata " + std::to_string(msg.size()) + "\n" +
          msg + "\n";
  }
  fast_import(repo, in);
}

/// Many commits on top of every line's tip, merging each other now and then, as a fetch brings.
void grow_lines(const TempRepo& repo, int count) {
  // The branches main and l1 to l4 must exist already, because the first commit on each line
  // starts from its present tip.
  std::string in;
  // Holds the newest mark of each line in this stream. Marks start at 1, so 0 means the line has
  // no commit here yet and its parent is written as "ref^0", the tip before the import.
  std::vector<int> last(5, 0);
  for (int n = 1; n <= count; ++n) {
    const int line = n % 5;
    const std::string ref = line == 0 ? "refs/heads/main" : "refs/heads/l" + std::to_string(line);
    in += "commit " + ref + "\nmark :" + std::to_string(n) + "\n";
    in += "committer C <c@example.com> " + std::to_string(1700009000 + n * 7 - (n % 3) * 30) +
          " +0000\n";
    in += "data 5\ngrow\n";
    in += "from " + (last[line] ? ":" + std::to_string(last[line]) : ref + "^0") + "\n";
    if (n > 10 && n % 7 == 0) in += "merge :" + std::to_string(n - 3) + "\n";
    last[line] = n;
  }
  fast_import(repo, in);
}

/// One commit made by fast-import on top of `from` (a revision), at `time`.
void commit_at(const TempRepo& repo, const std::string& ref, const std::string& from,
               std::int64_t time, const std::string& merge = "") {
  // No file commands follow, so the commit keeps its first parent's tree. Naming an older revision
  // such as "l1^1" replaces the tip and thereby imitates an amend. An empty from gives a new
  // branch a root commit.
  std::string in = "commit " + ref + "\ncommitter C <c@example.com> " + std::to_string(time) +
                   " +0000\ndata 4\nnew\n";
  if (!from.empty()) in += "from " + from + "\n";
  if (!merge.empty()) in += "merge " + merge + "\n";
  fast_import(repo, in);
}

// Parents are written as row index and lane together, so a row differs even if only the lane of
// one of its edges does.
std::string row_text(const graph::GraphIndex& g, std::uint32_t r) {
  const graph::Entry e = g.entry(r);
  std::string row = git2::oid_hex(e.id) + " " + std::to_string(e.lane);
  for (std::size_t k = 0; k < e.parent_indices.size(); ++k)
    row += " " + std::to_string(e.parent_indices[k]) + "/" + std::to_string(e.parent_lanes[k]);
  return row;
}

// Two pages count as equal only if this text is equal, so a field left out here would go
// unchecked. Incoming edges are written in the order given, which makes their order part of the
// comparison.
std::string page_text(const types::GraphPage& page) {
  std::string out;
  for (const auto& r : page.rows) {
    out += std::to_string(r.index) + " " + r.id + " " + r.summary + " " + r.author_name + " " +
           std::to_string(r.time) + " " + std::to_string(r.lane) + (r.is_signed ? " signed" : "");
    for (std::size_t k = 0; k < r.parent_indices.size(); ++k)
      out += " " + std::to_string(r.parent_indices[k]) + "/" + std::to_string(r.parent_lanes[k]);
    out += "\n";
  }
  for (const auto& e : page.incoming)
    out += "{" + std::to_string(e.lane) + "," + std::to_string(e.parent_index) + "}";
  return out;
}

/// Every row, the lane count, the edges entering every `edges_every`-th offset and every page
/// of 40 rows.
void expect_same_graph(git_repository* repo, const graph::GraphIndex& got,
                       const graph::GraphIndex& want, std::uint32_t edges_every = 1) {
  // The sizes are asserted first because the loops below index both graphs by the rows of want.
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(got.lane_count, want.lane_count);
  for (std::uint32_t r = 0; r < want.size(); ++r)
    ASSERT_EQ(row_text(got, r), row_text(want, r)) << "row " << r;
  // A page of zero rows leaves just the edges entering at that offset. The loop may reach
  // want.size() itself, the position after the last row. A larger edges_every thins out this check
  // alone; rows and pages are still compared in full.
  for (std::uint32_t o = 0; o <= want.size(); o += edges_every) {
    auto a = got.page(repo, o, 0);
    auto b = want.page(repo, o, 0);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(page_text(*a), page_text(*b)) << "edges entering row " << o;
  }
  for (std::uint32_t o = 0; o < want.size(); o += 40) {
    auto a = got.page(repo, o, 40);
    auto b = want.page(repo, o, 40);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(page_text(*a), page_text(*b)) << "page at " << o;
  }
}

// The route a rebuild has to take: from the previous graph, or from nothing. Either leaves the
// route unchecked, while the resulting graph is still compared.
enum class Path { Rebuilt, Afresh, Either };

// prepare may be null, change may not. scope holds for the first build, the rebuild and the build
// they are compared with.
struct Change {
  const char* name;
  std::function<void(TempRepo&)> prepare;  ///< before the first build
  std::function<void(TempRepo&)> change;   ///< between the builds
  Path path;
  types::GraphScope scope = types::GraphScope::All;
};

}  // namespace

TEST(GraphRebuild, EveryChangeGivesTheGraphOfABuildFromNothing) {
  git2::init();
  const std::vector<Change> changes = {
      {"nothing changed", nullptr, [](TempRepo&) {}, Path::Rebuilt},
      {"a commit on a branch", nullptr,
       [](TempRepo& r) { commit_at(r, "refs/heads/l1", "refs/heads/l1^0", 1800000000); },
       Path::Rebuilt},
      {"a commit dated before most of the history", nullptr,
       [](TempRepo& r) { commit_at(r, "refs/heads/l2", "refs/heads/l2^0", 1700000100); },
       Path::Rebuilt},
      {"a commit dated before all of the history", nullptr,
       [](TempRepo& r) { commit_at(r, "refs/heads/l3", "refs/heads/l3^0", 1000); }, Path::Rebuilt},
      {"a merge of two lines", nullptr,
       [](TempRepo& r) {
         // The fifth argument adds a second parent, so l3's tip gains a child on another line.
         commit_at(r, "refs/heads/main", "refs/heads/main^0", 1800000000, "refs/heads/l3^0");
       },
       Path::Rebuilt},
      {"a new branch on an old commit", nullptr,
       [](TempRepo& r) {
         r.git({"branch", "nb", "main~6"});
       },
       Path::Rebuilt},
      {"a new branch with commits of its own on an old commit", nullptr,
       [](TempRepo& r) {
         r.git({"branch", "nb", "l4~4"});
         // The imported history spans about 9000 seconds from 1700000000, so these dates fall
         // inside it rather than after it.
         commit_at(r, "refs/heads/nb", "refs/heads/nb^0", 1700003000);
         commit_at(r, "refs/heads/nb", "refs/heads/nb^0", 1700003100);
       },
       Path::Rebuilt},
      {"an annotated tag on an old commit", nullptr,
       [](TempRepo& r) {
         // The new reference points to a tag object, which has to be followed to its commit. It
         // adds a tip but no row.
         r.git({"tag", "-a", "-m", "t", "t1", "l1~3"});
       },
       Path::Rebuilt},
      {"a deleted branch whose commits stay reachable",
       [](TempRepo& r) {
         r.git({"branch", "extra", "main~2"});
       },
       [](TempRepo& r) {
         r.git({"branch", "-D", "extra"});
       },
       Path::Rebuilt},
      {"a branch moved back while another keeps its commits",
       [](TempRepo& r) {
         r.git({"branch", "keep", "l2"});
       },
       [](TempRepo& r) {
         r.git({"update-ref", "refs/heads/l2", "l2~3"});
       },
       Path::Rebuilt},
      {"a fetch of many commits on every line", nullptr, [](TempRepo& r) { grow_lines(r, 200); },
       Path::Rebuilt},
      {"a fetch that moves lines away from their old tips", nullptr,
       [](TempRepo& r) { tangled(r, 300, 200); }, Path::Either},
      {"a new history with its own root", nullptr,
       [](TempRepo& r) { commit_at(r, "refs/heads/orphan", "", 1800000000); }, Path::Rebuilt},
      {"a deleted branch with commits of its own",
       [](TempRepo& r) {
         r.git({"branch", "gone", "main~1"});
         // Only this branch reaches the new commit, so deleting the branch takes exactly one row
         // away.
         commit_at(r, "refs/heads/gone", "refs/heads/gone^0", 1800000000);
       },
       [](TempRepo& r) {
         r.git({"branch", "-D", "gone"});
       },
       Path::Rebuilt},
      {"an amended commit",
       [](TempRepo& r) { commit_at(r, "refs/heads/tip", "refs/heads/main^0", 1800000000); },
       [](TempRepo& r) {
         r.git({"checkout", "-q", "-f", "tip"});
         // The old tip leaves and its replacement arrives within a single rebuild.
         r.git({"commit", "-q", "--amend", "--allow-empty", "-m", "amended"});
       },
       Path::Rebuilt},
      {"a rebased branch",
       [](TempRepo& r) {
         r.git({"checkout", "-q", "-f", "-b", "topic", "main~5"});
         r.commit("one", "topic-1.txt");
         r.commit("two", "topic-2.txt");
       },
       [](TempRepo& r) {
         // Both topic commits are replaced by copies on top of main, while the commits they forked
         // from stay reachable through main.
         r.git({"rebase", "-q", "main", "topic"});
       },
       Path::Rebuilt},
      {"a reset of a branch",
       [](TempRepo& r) {
         r.git({"checkout", "-q", "-f", "-b", "work", "main"});
         r.commit("one", "work-1.txt");
         r.commit("two", "work-2.txt");
       },
       [](TempRepo& r) {
         // This takes work back to main's tip, so its two commits leave and nothing new arrives.
         r.git({"reset", "-q", "--hard", "HEAD~2"});
       },
       Path::Rebuilt},
      {"a deleted branch whose own commits stand deep in the history",
       [](TempRepo& r) {
         r.git({"branch", "old", "l2~30"});
         commit_at(r, "refs/heads/old", "refs/heads/old^0", 1700000400);
         commit_at(r, "refs/heads/old", "refs/heads/old^0", 1700000500);
       },
       [](TempRepo& r) {
         r.git({"branch", "-D", "old"});
       },
       Path::Rebuilt},
      {"commits leaving deep in the history while new ones come on top",
       [](TempRepo& r) {
         r.git({"branch", "old", "l1~20"});
         commit_at(r, "refs/heads/old", "refs/heads/old^0", 1700001000);
       },
       [](TempRepo& r) {
         r.git({"branch", "-D", "old"});
         commit_at(r, "refs/heads/l3", "refs/heads/l3^0", 1800000000);
         commit_at(r, "refs/heads/l4", "refs/heads/l4^0", 1800000100, "refs/heads/l1~2");
       },
       Path::Rebuilt},
      {"a force-push that rewrites a branch below a merge of it",
       [](TempRepo& r) {
         r.git({"branch", "topic", "main~8"});
         commit_at(r, "refs/heads/topic", "refs/heads/topic^0", 1800000000);
         commit_at(r, "refs/heads/topic", "refs/heads/topic^0", 1800000100);
         commit_at(r, "refs/heads/main", "refs/heads/main^0", 1800000200, "refs/heads/topic^0");
         commit_at(r, "refs/heads/topic", "refs/heads/topic^0", 1800000300);
         commit_at(r, "refs/heads/topic", "refs/heads/topic^0", 1800000400);
       },
       [](TempRepo& r) {
         // topic had four commits of its own, and topic~3 is the first of them. The second stays
         // reachable through the merge in main, the third and fourth leave, and two new ones grow
         // from the first.
         r.git({"update-ref", "refs/heads/topic", "topic~3"});
         commit_at(r, "refs/heads/topic", "refs/heads/topic^0", 1800000500);
         commit_at(r, "refs/heads/topic", "refs/heads/topic^0", 1700000700);
       },
       Path::Rebuilt},
      {"a force-push of a merge whose side line leaves with it",
       [](TempRepo& r) {
         r.git({"branch", "side", "l2~5"});
         commit_at(r, "refs/heads/side", "refs/heads/side^0", 1800000000);
         commit_at(r, "refs/heads/l3", "refs/heads/l3^0", 1800000100, "refs/heads/side^0");
         // From here on the side commit is reachable only as the second parent of the merge at
         // l3's tip.
         r.git({"branch", "-D", "side"});
       },
       [](TempRepo& r) {
         // Starting from l3^1 replaces that merge with another one, so the side commit loses its
         // last way in and must leave together with the old merge.
         commit_at(r, "refs/heads/l3", "refs/heads/l3^1", 1800000200, "refs/heads/l4^0");
       },
       Path::Rebuilt},
      {"a tag deleted with the commits only it showed",
       [](TempRepo& r) {
         r.git({"branch", "tagged", "main~4"});
         commit_at(r, "refs/heads/tagged", "refs/heads/tagged^0", 1700004000);
         // The tag has to be made before the branch is deleted, because it is then the only thing
         // that keeps the commit reachable.
         r.git({"tag", "-a", "-m", "t", "t2", "tagged"});
         r.git({"branch", "-D", "tagged"});
       },
       [](TempRepo& r) {
         r.git({"tag", "-d", "t2"});
       },
       Path::Rebuilt},
      {"every commit of the previous graph gone", nullptr,
       [](TempRepo& r) {
         r.git({"checkout", "-q", "-f", "--orphan", "fresh"});
         r.commit("new root", "root.txt");
         // HEAD has already moved to fresh, so main can be deleted too. With all five lines gone,
         // no old row is left to start from.
         for (const char* b : {"main", "l1", "l2", "l3", "l4"}) r.git({"branch", "-D", b});
       },
       Path::Afresh},
      {"a commit read through the commit-graph file of the previous build",
       [](TempRepo& r) {
         // The commit added between the builds is not in this file, so the rebuild has to combine
         // commits the file knows with one it does not.
         r.git({"commit-graph", "write", "--reachable"});
       },
       [](TempRepo& r) { commit_at(r, "refs/heads/l1", "refs/heads/l1^0", 1800000000); },
       Path::Rebuilt},
      {"a commit-graph file replaced by git with one that holds the new commits",
       [](TempRepo& r) {
         r.git({"commit-graph", "write", "--reachable"});
       },
       [](TempRepo& r) {
         commit_at(r, "refs/heads/l2", "refs/heads/l2^0", 1800000000);
         grow_lines(r, 40);
         // The file is replaced while the repository is still open in the test, and the new one
         // covers commits that the first build never saw.
         r.git({"commit-graph", "write", "--reachable"});
       },
       Path::Rebuilt},
      {"a commit in the scope of HEAD alone", nullptr,
       [](TempRepo& r) { commit_at(r, "refs/heads/main", "refs/heads/main^0", 1800000000); },
       Path::Rebuilt, types::GraphScope::Current},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    tangled(repo, 0, 300);
    // fast-import moves branches without touching the index or the working tree; -f brings both in
    // line with main whatever they held.
    repo.git({"checkout", "-q", "-f", "main"});
    if (c.prepare) c.prepare(repo);
    git_repository* raw = nullptr;
    ASSERT_EQ(git_repository_open(&raw, repo.str().c_str()), 0);
    git2::Repository handle(raw);
    // The first build and the rebuild share this cache, so the rebuild can also be checked for
    // what it leaves in it.
    graph::CommitCache cache;
    auto first = graph::GraphIndex::build_scoped(raw, cache, c.scope);
    ASSERT_TRUE(first);
    c.change(repo);
    // The size has to be taken now, because a rebuild that starts from first leaves it empty.
    const std::uint32_t before = first->size();
    auto again = graph::GraphIndex::rebuild(raw, cache, c.scope, *first, false);
    ASSERT_TRUE(again);
    // The previous graph is used up exactly when it was the starting point.
    const bool rebuilt = first->size() == 0 && before > 0;
    if (c.path == Path::Rebuilt) {
      EXPECT_TRUE(rebuilt);
    } else if (c.path == Path::Afresh) {
      EXPECT_FALSE(rebuilt);
    }

    // A cache of its own keeps the comparison independent: nothing the rebuild stored can reach
    // this build.
    graph::CommitCache fresh_cache;
    auto fresh = graph::GraphIndex::build_scoped(raw, fresh_cache, c.scope);
    ASSERT_TRUE(fresh);
    expect_same_graph(raw, *again, *fresh);
    // Equal sizes together with the lookup of each id below mean that both caches hold the same
    // commits. Commits that left the graph must therefore have left the cache too.
    EXPECT_EQ(cache.commits.size(), fresh_cache.commits.size());
    for (std::uint32_t r = 0; r < fresh->size(); ++r)
      ASSERT_TRUE(cache.commits.contains(fresh->id(r)));
  }
}

// Rebuilding one graph after another keeps it right, whatever came before.
TEST(GraphRebuild, ChainOfRebuildsInASessionMatchesNewSessions) {
  TempRepo repo;
  tangled(repo, 0, 120);
  repo.git({"checkout", "-q", "-f", "main"});
  auto s = tessork::test::open(repo);
  // Gives the session a graph before the first change, so that the first step already has a
  // previous one.
  ASSERT_TRUE(s.graph_page(0, 10));
  // The session s goes through all the steps, while fresh is opened anew in each. An error carried
  // over from an earlier rebuild would therefore show in a later step.
  auto compare = [&](const char* step) {
    SCOPED_TRACE(step);
    auto fresh = tessork::test::open(repo);
    auto stats = s.build_graph();
    auto want = fresh.build_graph();
    ASSERT_TRUE(stats && want);
    EXPECT_EQ(stats->row_count, want->row_count);
    EXPECT_EQ(stats->lane_count, want->lane_count);
    for (std::uint32_t o = 0; o < want->row_count; o += 25) {
      auto a = s.graph_page(o, 25);
      auto b = fresh.graph_page(o, 25);
      ASSERT_TRUE(a && b);
      EXPECT_EQ(page_text(*a), page_text(*b)) << "page at " << o;
    }
  };
  commit_at(repo, "refs/heads/l1", "refs/heads/l1^0", 1800000000);
  // Dropping the graph and keeping it are two different states in which build_graph can find the
  // session; the steps alternate between them and expect the same result.
  s.invalidate_graph();
  compare("commit, graph dropped");
  commit_at(repo, "refs/heads/l2", "refs/heads/l2^0", 1700000500);
  compare("commit, graph kept");
  grow_lines(repo, 80);
  compare("fetch");
  repo.git({"branch", "-D", "l4"});
  s.invalidate_graph();
  compare("deleted branch");
  ASSERT_TRUE(s.set_graph_scope(types::GraphScope::Local));
  compare("scope changed");
  commit_at(repo, "refs/heads/main", "refs/heads/main^0", 1800000100, "refs/heads/l3^0");
  compare("merge");
  ASSERT_TRUE(s.set_graph_scope(types::GraphScope::All));
  compare("scope back to all");
  // The new commit is a sibling of the old tip of l1 and takes its place, as an amend would.
  commit_at(repo, "refs/heads/l1", "refs/heads/l1^1", 1800000200);
  s.invalidate_graph();
  compare("amend, graph dropped");
  // Continuing from the first parent drops the merge made earlier, while l3 remains reachable
  // through its own branch.
  commit_at(repo, "refs/heads/main", "refs/heads/main^1", 1800000300);
  compare("merge amended away, graph kept");
  repo.git({"update-ref", "refs/heads/l2", "l2~4"});
  compare("reset");
}

namespace {

/// What libgit2's reference iterator lists: name and target (or symbolic target), in order.
std::vector<std::string> listed_by_libgit2(git_repository* repo) {
  std::vector<std::string> out;
  git_reference_iterator* it = nullptr;
  EXPECT_EQ(git_reference_iterator_new(&it, repo), 0);
  git_reference* ref = nullptr;
  while (git_reference_next(&ref, it) == 0) {
    // This is null for a direct reference, and git_reference_target is null for a symbolic one, so
    // the test decides which of the two may be read.
    const char* sym = git_reference_symbolic_target(ref);
    out.push_back(
        std::string(git_reference_name(ref)) + " " +
        (sym != nullptr ? std::string("-> ") + sym : git2::oid_hex(*git_reference_target(ref))));
    // Each reference handed out by the iterator belongs to the caller.
    git_reference_free(ref);
  }
  git_reference_iterator_free(it);
  return out;
}

// Writes the same text as the libgit2 listing so the two can be compared as vectors, order
// included. It reads without a memo, so later tests also use it as a check on remembered readings.
std::vector<std::string> listed_directly(git_repository* repo) {
  std::vector<std::string> out;
  auto refs = graph::detail::read_refs(repo);
  EXPECT_TRUE(refs);
  if (!refs) return out;
  for (const auto& r : *refs)
    out.push_back(r.name + " " +
                  (r.symbolic.empty() ? git2::oid_hex(r.target) : "-> " + r.symbolic));
  return out;
}

}  // namespace

TEST(GraphRefs, ReadStraightFromTheFilesAsLibgit2ListsThem) {
  git2::init();
  struct Layout {
    const char* name;
    std::function<void(TempRepo&)> make;
  };
  const std::vector<Layout> layouts = {
      {"no references at all", [](TempRepo&) {}},
      {"loose references",
       [](TempRepo& r) {
         r.commit("a");
         // These three names test the order. By full name it is a-b, a.b, a/b, since '-' and '.'
         // sort before '/'. A walk that sorted each folder by itself would visit folder a first
         // and list a/b before the others.
         r.git({"branch", "a-b"});
         r.git({"branch", "a/b"});
         r.git({"branch", "a.b"});
         r.git({"branch", "Z"});
         r.git({"tag", "v1"});
         // The listing must give the id of the tag object here, not of the commit it points to.
         r.git({"tag", "-a", "-m", "m", "v2"});
         r.git({"update-ref", "refs/remotes/origin/main", "HEAD"});
         r.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
         r.git({"update-ref", "refs/notes/commits", "HEAD"});
         r.git({"update-ref", "refs/pull/1/head", "HEAD"});
       }},
      {"packed references, peeled tags",
       [](TempRepo& r) {
         r.commit("a");
         r.git({"branch", "side"});
         r.git({"tag", "-a", "-m", "m", "v2"});
         r.git({"tag", "v1"});
         r.git({"update-ref", "refs/remotes/origin/main", "HEAD"});
         r.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
         // The file now holds an extra line with the peeled commit after the annotated tag, which
         // must not be listed as a reference. The symbolic origin/HEAD stays loose, so both kinds
         // of storage are read together.
         r.git({"pack-refs", "--all"});
       }},
      {"loose references shadowing packed ones, a lock file, a dangling symbolic reference",
       [](TempRepo& r) {
         r.commit("a");
         r.git({"branch", "side"});
         r.git({"branch", "packed-only"});
         r.git({"pack-refs", "--all"});
         r.commit("b");
         // main and side now have loose files that differ from their packed lines, and the loose
         // value must win. packed-only still has just its packed line.
         r.git({"branch", "-f", "side"});
         r.git({"branch", "loose-only"});
         // git keeps such a file beside a reference while writing it; it must not be listed as a
         // branch.
         r.write(".git/refs/heads/being-written.lock", "0000\n");
         // The target does not exist, yet the reference is still listed with the name it points
         // to.
         r.git({"symbolic-ref", "refs/heads/dangling", "refs/heads/nowhere"});
       }},
  };
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.name);
    TempRepo repo;
    l.make(repo);
    git_repository* raw = nullptr;
    ASSERT_EQ(git_repository_open(&raw, repo.str().c_str()), 0);
    git2::Repository handle(raw);
    EXPECT_EQ(listed_directly(raw), listed_by_libgit2(raw));
  }
}

// What the direct reading does not handle is left to libgit2, with the same tips either way.
TEST(GraphRefs, UnusualReferenceStoresFallBackToLibgit2) {
  git2::init();
  TempRepo repo;
  repo.commit("a");
  repo.git({"branch", "side"});
  // The content has the form of an object id, but a space is not allowed in a reference name.
  // read_refs then gives up the whole reading rather than skip one file.
  repo.write(".git/refs/heads/bad name", std::string(40, 'a') + "\n");
  git_repository* raw = nullptr;
  ASSERT_EQ(git_repository_open(&raw, repo.str().c_str()), 0);
  git2::Repository handle(raw);
  EXPECT_FALSE(graph::detail::read_refs(raw));
  graph::CommitCache cache;
  auto g = graph::GraphIndex::build_scoped(raw, cache, types::GraphScope::All);
  ASSERT_TRUE(g);
  // main and side share one commit, and the misnamed file adds no tip.
  EXPECT_EQ(g->size(), 1u);
}

// The second reading takes settled files from the memo; a file written again (in place, as
// some tools do, or just now) is read again.
TEST(GraphRefs, RememberedFilesAreReadAgainWhenTheyChange) {
  git2::init();
  TempRepo repo;
  const std::string a = repo.commit("a");
  const std::string b = repo.commit("b");
  repo.git({"branch", "side", a});
  repo.git({"branch", "other", b});
  git_repository* raw = nullptr;
  ASSERT_EQ(git_repository_open(&raw, repo.str().c_str()), 0);
  git2::Repository handle(raw);
  const fs::path side = repo.path() / ".git/refs/heads/side";
  // Files are trusted once their times are a little in the past (a change within the file
  // system's timestamp granularity would not show).
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  graph::RefFileMemo memo;
  // Each call is a complete reading through the same memo, so the order of calls in this test
  // decides what is remembered. An empty string means the reference is not listed.
  auto target_of = [&](const std::string& name) {
    auto refs = graph::detail::read_refs(raw, &memo);
    EXPECT_TRUE(refs);
    for (const auto& r : refs ? *refs : std::vector<graph::detail::ListedRef>{})
      if (r.name == name) return git2::oid_hex(r.target);
    return std::string();
  };
  EXPECT_EQ(target_of("refs/heads/side"), a);
  // The three files are main, side and other.
  EXPECT_EQ(memo.files.size(), 3u) << "settled files are remembered";
  EXPECT_EQ(listed_directly(raw), listed_by_libgit2(raw));

  // Rewritten in place: same inode, same size, only the times differ.
  { std::ofstream(side, std::ios::binary | std::ios::trunc) << b << "\n"; }
  EXPECT_EQ(target_of("refs/heads/side"), b);
  EXPECT_TRUE(memo.files.count("refs/heads/side") == 0 || !memo.files.at("refs/heads/side").settled)
      << "a file written just now is not trusted";
  { std::ofstream(side, std::ios::binary | std::ios::trunc) << a << "\n"; }
  EXPECT_EQ(target_of("refs/heads/side"), a);
  repo.git({"branch", "-D", "other"});
  EXPECT_EQ(target_of("refs/heads/other"), "");
  // A deleted reference must leave the memo too, or its old target could be served again.
  EXPECT_EQ(memo.files.count("refs/heads/other"), 0u);

  // Once every file is settled and remembered, a reading with nothing changed looks at no
  // file, and whatever changes in the folders after it is seen all the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(target_of("refs/heads/side"), a);
  // The call above remembers what was written since the last wait; this one starts with every file
  // settled.
  EXPECT_EQ(target_of("refs/heads/side"), a);
  { std::ofstream(side, std::ios::binary | std::ios::trunc) << b << "\n"; }
  EXPECT_EQ(target_of("refs/heads/side"), b) << "written in place after a vouched reading";
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  // Remembers the new content once it has settled, so that the next changes again start from a
  // vouched state.
  EXPECT_EQ(target_of("refs/heads/side"), b);
  repo.git({"branch", "late", a});
  EXPECT_EQ(target_of("refs/heads/late"), a) << "made by git after a vouched reading";
  repo.git({"update-ref", "refs/heads/nested/deep", b});
  EXPECT_EQ(target_of("refs/heads/nested/deep"), b) << "in a new folder";
  EXPECT_EQ(listed_directly(raw), listed_by_libgit2(raw));

  // While the watch vouches, the files it names changed are read again and the others are
  // not looked at: changes within the timestamp granularity, one after another, still show.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(target_of("refs/heads/side"), b);
  EXPECT_EQ(target_of("refs/heads/side"), b);
  // The table below has meaning only from this state, because it checks that single changes do not
  // end the vouching.
  ASSERT_TRUE(memo.watch.vouches());
  // change runs first, then ref is looked up and must give want, where an empty want stands for a
  // reference that is gone. The rows build on each other: side keeps the target a that "moved by
  // git" gave it.
  struct Quick {
    const char* name;
    std::function<void()> change;
    std::string ref, want;
  };
  const std::vector<Quick> quick = {
      {"written in place",
       [&] { std::ofstream(side, std::ios::binary | std::ios::trunc) << a << "\n"; },
       "refs/heads/side", a},
      {"written in place again, same size",
       [&] { std::ofstream(side, std::ios::binary | std::ios::trunc) << b << "\n"; },
       "refs/heads/side", b},
      {"moved by git",
       [&] {
         repo.git({"update-ref", "refs/heads/side", a});
       },
       "refs/heads/side", a},
      {"made by git",
       [&] {
         repo.git({"branch", "quick", b});
       },
       "refs/heads/quick", b},
      {"deleted by git",
       [&] {
         repo.git({"branch", "-D", "quick"});
       },
       "refs/heads/quick", ""},
      {"made symbolic",
       [&] {
         repo.git({"symbolic-ref", "refs/heads/alias", "refs/heads/side"});
       },
       "refs/heads/side", a},
  };
  for (const auto& q : quick) {
    SCOPED_TRACE(q.name);
    q.change();
    EXPECT_EQ(target_of(q.ref), q.want);
    EXPECT_TRUE(memo.watch.vouches()) << "read again without listing every folder";
    EXPECT_EQ(listed_directly(raw), listed_by_libgit2(raw));
  }
  // Guards the lookup below, since at() throws when the key is missing.
  ASSERT_TRUE(memo.files.count("refs/heads/alias"));
  EXPECT_EQ(memo.files.at("refs/heads/alias").symbolic, "refs/heads/side");

  // A new folder has every folder listed again, its file written just now: the watch, set
  // before the files were read, vouches at once, and a change made right after still shows.
  repo.git({"update-ref", "refs/heads/fresh/one", a});
  EXPECT_EQ(target_of("refs/heads/fresh/one"), a);
  EXPECT_TRUE(memo.watch.vouches()) << "vouched for files not yet settled";
  const fs::path fresh_one = repo.path() / ".git/refs/heads/fresh/one";
  { std::ofstream(fresh_one, std::ios::binary | std::ios::trunc) << b << "\n"; }
  EXPECT_EQ(target_of("refs/heads/fresh/one"), b) << "written in place just after";
  { std::ofstream(fresh_one, std::ios::binary | std::ios::trunc) << a << "\n"; }
  EXPECT_EQ(target_of("refs/heads/fresh/one"), a) << "and again";
  EXPECT_EQ(listed_directly(raw), listed_by_libgit2(raw));

  // packed-refs is remembered once settled, and read again whenever git replaces it or
  // anything writes it in place.
  repo.git({"update-ref", "refs/heads/side", b});
  // Packing removes the loose files, so from here on the answer for side comes from packed-refs
  // alone.
  repo.git({"pack-refs", "--all"});
  EXPECT_EQ(target_of("refs/heads/side"), b) << "packed just now";
  // The file was written a moment ago, so its content is used but not yet remembered.
  EXPECT_FALSE(memo.packed.valid);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(target_of("refs/heads/side"), b);
  EXPECT_TRUE(memo.packed.valid);
  EXPECT_EQ(target_of("refs/heads/side"), b) << "from the memo";
  const fs::path packed_file = repo.path() / ".git/packed-refs";
  std::string packed_text = repo.read(".git/packed-refs");
  const auto at = packed_text.find(b + " refs/heads/side");
  ASSERT_NE(at, std::string::npos);
  // Both ids have the same length, so the file keeps its size and the change shows in its times,
  // not its length.
  packed_text.replace(at, b.size(), a);
  { std::ofstream(packed_file, std::ios::binary | std::ios::trunc) << packed_text; }
  EXPECT_EQ(target_of("refs/heads/side"), a) << "packed-refs written in place";
  repo.git({"branch", "-f", "side", b});
  repo.git({"pack-refs", "--all"});
  EXPECT_EQ(target_of("refs/heads/side"), b) << "packed-refs replaced";
  fs::remove(packed_file);
  // The last pack-refs left no loose file for side, so removing packed-refs removes the branch.
  EXPECT_EQ(target_of("refs/heads/side"), "") << "packed-refs gone";
}

// A commit on a line whose tip stands deep moves the lanes of the long-lived lines below it
// for good: the rebuild lays out every row below (past the point where it stops looking for
// the layouts to meet) and must still be the build from nothing.
TEST(GraphRebuild, LanesShiftedForGoodAreLaidOutToTheEnd) {
  git2::init();
  TempRepo repo;
  tangled(repo, 0, 20);
  grow_lines(repo, 6000);
  // These 60 commits are dated after all the others and put main's tip at the top, with the tips
  // of the other lines below them.
  std::string in;
  for (int n = 1; n <= 60; ++n) {
    in += "commit refs/heads/main\nmark :" + std::to_string(n) + "\ncommitter C <c@example.com> " +
          std::to_string(1800000000 + n) + " +0000\ndata 5\nmain\n";
    in +=
        n == 1 ? std::string("from refs/heads/main^0\n") : "from :" + std::to_string(n - 1) + "\n";
  }
  fast_import(repo, in);
  git_repository* raw = nullptr;
  ASSERT_EQ(git_repository_open(&raw, repo.str().c_str()), 0);
  git2::Repository handle(raw);
  graph::CommitCache cache;
  auto first = graph::GraphIndex::build_scoped(raw, cache, types::GraphScope::All);
  ASSERT_TRUE(first);
  // The newest date puts this commit in the first row. Its edge has to pass the 60 commits of main
  // before it reaches l2's old tip, which takes up a lane over that whole stretch.
  commit_at(repo, "refs/heads/l2", "refs/heads/l2^0", 1900000000);
  auto again = graph::GraphIndex::rebuild(raw, cache, types::GraphScope::All, *first, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(first->size(), 0u) << "rebuilt from the previous graph";
  graph::CommitCache fresh_cache;
  auto fresh = graph::GraphIndex::build_scoped(raw, fresh_cache, types::GraphScope::All);
  ASSERT_TRUE(fresh);
  // The graph has thousands of rows, so entering edges are checked only at every 97th offset.
  expect_same_graph(raw, *again, *fresh, 97);
}

// Long-lived lines moved for good over thousands of rows that only carry their lanes on, with
// lanes opening and meeting deep below (side lines forking and merging, a line idle for most of
// the history): the rebuild carries the stretches between such rows on at once from the
// checkpoints, and each of those rows, laid out again, must still give the build from nothing.
// A second change then starts from the graph the first one carried on.
TEST(GraphRebuild, LongStretchesCarriedOnThroughTheMapMatchABuildFromNothing) {
  git2::init();
  TempRepo repo;
  std::string in;
  std::map<std::string, int> last;  // line → mark of its tip
  int mark = 0;
  // A from or merge of 0 means no such parent. All commits go into one stream, so marks stay valid
  // throughout. Times rise by ten seconds with when, so a higher round is also a newer commit.
  auto commit = [&](const std::string& line, int from, int merge, int when) {
    ++mark;
    in += "commit refs/heads/" + line + "\nmark :" + std::to_string(mark) +
          "\ncommitter C <c@example.com> " + std::to_string(1700000000 + when * 10) +
          " +0000\ndata 2\nc\n";
    if (from > 0) in += "from :" + std::to_string(from) + "\n";
    if (merge > 0) in += "merge :" + std::to_string(merge) + "\n";
    last[line] = mark;
  };
  commit("a", 0, 0, 0);
  for (const char* line : {"b", "c", "d"}) commit(line, 1, 0, 1);
  commit("idle", 1, 0, 2);
  const char* lines[] = {"a", "b", "c", "d"};
  constexpr int kRounds = 12000;
  for (int i = 3; i < kRounds; ++i) {
    const std::string line = lines[i % 4];
    // From round 3 on this holds at 3001, 6001 and 9001. Side line side-3001, for example, forks
    // from b there, gets two more commits at 3002 and 3003, and is merged into c at 3013.
    if (i % 3000 == 1) {  // a side line forks from b here and is merged into c a few rows up
      const std::string side = "side-" + std::to_string(i);
      commit(side, last["b"], 0, i);
      continue;
    }
    if (i % 3000 == 2 || i % 3000 == 3) {
      // Gives the name chosen at the fork: 3003 - 3 + 1 = 3001. In round 3 there is no side-1 yet,
      // so its mark reads as 0 and the commit becomes a root of its own, merged into c in round
      // 13.
      const std::string side = "side-" + std::to_string(i - i % 3000 + 1);
      commit(side, last[side], 0, i);
      continue;
    }
    if (i % 3000 == 13) {
      commit("c", last["c"], last["side-" + std::to_string(i - 12)], i);
      continue;
    }
    // In round 11900 the idle line gets its second commit. The first was made at when = 2, so the
    // edge between them spans nearly the whole graph.
    if (i == kRounds - 100) {
      commit("idle", last["idle"], 0, i);  // an edge running past every checkpoint
      continue;
    }
    // The last four rounds, 11996 to 11999, go to a, b, c and d in that order, which leaves a's
    // tip the lowest of the four.
    commit(line, last[line], 0, i);
  }
  fast_import(repo, in);
  repo.git({"checkout", "-q", "-f", "a"});
  git_repository* raw = nullptr;
  ASSERT_EQ(git_repository_open(&raw, repo.str().c_str()), 0);
  git2::Repository handle(raw);
  graph::CommitCache cache;
  auto first = graph::GraphIndex::build_scoped(raw, cache, types::GraphScope::All);
  ASSERT_TRUE(first);
  // With fewer rows than this there would be no long stretches to carry on, and the test could
  // pass without reaching that code.
  ASSERT_GT(first->size(), 2 * graph::GraphIndex::kCrossingStep);
  auto expect_fresh = [&](const graph::GraphIndex& got) {
    graph::CommitCache fresh_cache;
    auto fresh = graph::GraphIndex::build_scoped(raw, fresh_cache, types::GraphScope::All);
    ASSERT_TRUE(fresh);
    // expect_same_graph does not look at the lane breaks, so they are compared here.
    EXPECT_EQ(got.lane_breaks, fresh->lane_breaks);
    expect_same_graph(raw, got, *fresh, 97);
  };
  // The line whose tip stands lowest of the four gets the top lane: every line moves.
  commit_at(repo, "refs/heads/a", "refs/heads/a^0", 1800000000);
  auto again = graph::GraphIndex::rebuild(raw, cache, types::GraphScope::All, *first, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(first->size(), 0u) << "rebuilt from the previous graph";
  expect_fresh(*again);
  commit_at(repo, "refs/heads/b", "refs/heads/b^0", 1800000100);
  // The starting point is the result of the first rebuild, so anything that rebuild carried on
  // wrongly would now spread.
  auto third = graph::GraphIndex::rebuild(raw, cache, types::GraphScope::All, *again, false);
  ASSERT_TRUE(third);
  EXPECT_EQ(again->size(), 0u) << "rebuilt from the previous graph";
  expect_fresh(*third);
}

// With the same tips nothing can differ (commits never change): the rebuild hands the previous
// graph back as it was, its search texts included, and a moved reference still rebuilds.
TEST(GraphRebuild, SameTipsKeepThePreviousGraph) {
  git2::init();
  TempRepo repo;
  repo.commit("a");
  const std::string b = repo.commit("b");
  git_repository* raw = nullptr;
  ASSERT_EQ(git_repository_open(&raw, repo.str().c_str()), 0);
  git2::Repository handle(raw);
  graph::CommitCache cache;
  auto first = graph::GraphIndex::build_scoped(raw, cache, types::GraphScope::All);
  ASSERT_TRUE(first);
  // The texts exist only after a search. Their presence later tells the previous graph, handed
  // back, from a newly built one.
  ASSERT_TRUE(first->search(raw, cache, "b", 5));
  ASSERT_NE(first->search_texts, nullptr);
  auto same = graph::GraphIndex::rebuild(raw, cache, types::GraphScope::All, *first, false);
  ASSERT_TRUE(same);
  // The previous graph is emptied even though nothing changed: it was moved into the result, not
  // copied.
  EXPECT_EQ(first->size(), 0u);
  EXPECT_EQ(same->size(), 2u);
  EXPECT_NE(same->search_texts, nullptr) << "the very graph, not a new one";
  const std::string c = repo.commit("c");
  auto moved = graph::GraphIndex::rebuild(raw, cache, types::GraphScope::All, *same, false);
  ASSERT_TRUE(moved);
  ASSERT_EQ(moved->size(), 3u);
  // Row 0 is the newest commit, so the moved branch was noticed and not taken for the unchanged
  // case.
  EXPECT_EQ(git2::oid_hex(moved->id(0)), c);
}

// A rebuild reads through the previous graph's packs (and keeps its page helpers) while the
// repository's packs are those very files, and maps them anew once git has rewritten them.
TEST(GraphRebuild, PacksAreSharedWhileTheyAreTheRepositorysOwn) {
  git2::init();
  TempRepo repo;
  tangled(repo, 0, 60);
  // Gathers all objects in one pack, so the first build has a pack to map.
  repo.git({"repack", "-q", "-a", "-d"});
  git_repository* raw = nullptr;
  ASSERT_EQ(git_repository_open(&raw, repo.str().c_str()), 0);
  git2::Repository handle(raw);
  const std::string objects = (repo.path() / ".git" / "objects").string();
  graph::CommitCache cache;
  auto first = graph::GraphIndex::build_scoped(raw, cache, types::GraphScope::All);
  ASSERT_TRUE(first && first->packs && first->helpers);
  // Held here so that a new one cannot take a freed one's address.
  auto packs = first->packs;
  auto helpers = first->helpers;
  EXPECT_TRUE(packs->same_as(objects));

  struct Step {
    const char* name;
    std::function<void()> change;
    // Says whether packs and helpers must be the very objects of the step before. A false is
    // checked as strictly as a true: after a repack they must not be shared.
    bool same_packs;
  };
  const std::vector<Step> steps = {
      {"a loose commit", [&] { commit_at(repo, "refs/heads/l1", "refs/heads/l1^0", 1800000000); },
       true},
      {"an amend of it", [&] { commit_at(repo, "refs/heads/l1", "refs/heads/l1^1", 1800000100); },
       true},
      {"a new pack beside the old",
       [&] {
         commit_at(repo, "refs/heads/l2", "refs/heads/l2^0", 1800000200);
         // Without -a only the loose objects are packed, so the old pack file stays and a second
         // one appears next to it.
         repo.git({"repack", "-q", "-d"});
       },
       false},
      {"every pack rewritten",
       [&] {
         repo.git({"repack", "-q", "-a", "-d"});
       },
       false},
  };
  // Each rebuild uses up the graph it starts from, so the latest result is moved into this
  // variable at the end of every step.
  graph::GraphIndex current = std::move(*first);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    auto again = graph::GraphIndex::rebuild(raw, cache, types::GraphScope::All, current, false);
    ASSERT_TRUE(again && again->packs);
    EXPECT_EQ(again->packs == packs, step.same_packs);
    EXPECT_EQ(again->helpers == helpers, step.same_packs);
    EXPECT_TRUE(again->packs->same_as(objects));
    graph::CommitCache fresh_cache;
    auto fresh = graph::GraphIndex::build_scoped(raw, fresh_cache, types::GraphScope::All);
    ASSERT_TRUE(fresh);
    expect_same_graph(raw, *again, *fresh);
    // The rows the helpers read ahead are the rows a plain reading gives.
    auto top = fresh->page(raw, 0, 60);
    ASSERT_TRUE(top);
    for (const auto& row : top->rows) {
      auto plain = fresh->row_at(raw, row.index);
      // The outer value says that the reading worked, the inner one that the row exists; both are
      // needed before the row is taken out.
      ASSERT_TRUE(plain && *plain);
      // Each row is put in a page of its own so that page_text can compare the two field by field.
      types::GraphPage one;
      one.rows = {**plain};
      types::GraphPage got;
      got.rows = {row};
      EXPECT_EQ(page_text(got), page_text(one));
    }
    // The old packs and helpers are released only here, after the comparison and while their
    // successors are alive, so a new object cannot have received the address of an old one.
    packs = again->packs;
    helpers = again->helpers;
    current = std::move(*again);
  }
}

// Every reader of a pack in the process (the graph's commit reader, file history's object
// reader) shares one mapping of it while the file is the same; a new pack is mapped alone,
// and a file put in a pack's place is mapped anew even under the same name.
TEST(GraphRebuild, EachPackFileIsMappedOnceWhileItIsTheSame) {
  git2::init();
  TempRepo repo;
  tangled(repo, 0, 40);
  repo.git({"repack", "-q", "-a", "-d"});
  const std::string objects = (repo.path() / ".git" / "objects").string();
  using Packs = std::vector<pack_index::SharedPack>;
  // Sharing is judged by address: the same path with the same pointer means one mapping, and the
  // same path with another pointer means the file was mapped anew.
  auto by_path = [](const Packs& packs) {
    std::map<std::string, const pack_index::MappedPack*> out;
    for (const auto& p : packs) out[p->pack_path] = p.get();
    return out;
  };
  const Packs first = pack_index::map_all(objects);
  ASSERT_EQ(first.size(), 1u);
  git_repository* raw = nullptr;
  ASSERT_EQ(git_repository_open(&raw, repo.str().c_str()), 0);
  git2::Repository handle(raw);
  git_odb* odb = nullptr;
  ASSERT_EQ(git_repository_odb(&odb, raw), 0);
  git2::Odb odb_owned(odb);
  struct Step {
    const char* name;
    std::function<void()> change;
    std::size_t packs, shared;  ///< how many packs the reading maps, how many of them it shares
  };
  const std::vector<Step> steps = {
      {"nothing changed", [] {}, 1, 1},
      {"a loose commit", [&] { commit_at(repo, "refs/heads/l1", "refs/heads/l1^0", 1800000000); },
       1, 1},
      {"a new pack beside the old",
       [&] {
         repo.git({"repack", "-q", "-d"});
       },
       2, 1},
      {"a copy put in place of each pack",
       [&] {
         for (const auto& entry :
              fs::directory_iterator(repo.path() / ".git" / "objects" / "pack")) {
           // Takes the packs but not their index files. It also passes over a copy the listing may
           // show, because that name ends in .copy.
           if (entry.path().extension() != ".pack") continue;
           const fs::path copy = entry.path().string() + ".copy";
           fs::copy_file(entry.path(), copy);
           // The path and the bytes stay the same, but the file behind the name is another one.
           // This is the case that a comparison by name alone would miss.
           fs::rename(copy, entry.path());
         }
       },
       2, 0},
      {"every pack rewritten",
       [&] {
         repo.git({"repack", "-q", "-a", "-d"});
       },
       1, 0},
  };
  // Held, so that no mapping of an earlier step is freed and its address taken again.
  std::vector<Packs> held = {first};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const Packs earlier = held.back();
    const Packs now = pack_index::map_all(objects);
    // Runs while now is still held, so each mapping it needs is alive and can be shared.
    const Packs again = pack_index::map_all(objects);
    ASSERT_EQ(now.size(), step.packs);
    EXPECT_EQ(by_path(now), by_path(again)) << "a second reader shares every mapping";
    std::size_t shared = 0;
    for (const auto& [path, mapped] : by_path(now)) {
      const auto before = by_path(earlier);
      const auto at = before.find(path);
      // Counts a pack only if the step before had the same path and the same mapping.
      shared += at != before.end() && at->second == mapped ? 1 : 0;
    }
    EXPECT_EQ(shared, step.shared);
    // What the new mappings give is what the repository holds.
    graph::detail::PackFiles files = graph::detail::PackFiles::open(objects);
    EXPECT_TRUE(files.same_as(objects));
    std::istringstream listed(repo.git({"rev-list", "--all"}).out);
    std::size_t read = 0;
    for (std::string hex; std::getline(listed, hex);) {
      git_oid id;
      ASSERT_EQ(git_oid_fromstr(&id, hex.c_str()), 0);
      // Commits that are still loose, such as the one added in the second step, are in no pack and
      // are skipped.
      if (!files.holds_commit(id)) continue;
      std::string text;
      ASSERT_TRUE(files.read_commit(id, text)) << hex;
      git_odb_object* object = nullptr;
      ASSERT_EQ(git_odb_read(&object, odb, &id), 0);
      // libgit2 reads the same object on its own, so the bytes taken from the mapping are compared
      // with an independent reading.
      EXPECT_EQ(text, std::string(static_cast<const char*>(git_odb_object_data(object)),
                                  git_odb_object_size(object)))
          << hex;
      git_odb_object_free(object);
      ++read;
    }
    // The history has at least 40 commits. Without this bound the loop could skip all of them and
    // still pass.
    EXPECT_GT(read, 30u);
    held.push_back(now);
  }
}

namespace {

/// Commits made by fast-import on top of `ref`, each with its own message and author.
struct Authored {
  std::string message, name, email;
};
void commit_authored(const TempRepo& repo, const std::string& ref,
                     const std::vector<Authored>& commits, std::int64_t time) {
  const std::int64_t first_time = time;
  // Lengths are counted in bytes, as the data command of fast-import expects, so messages with
  // multi-byte characters come through whole.
  std::string in;
  for (const auto& c : commits) {
    in += "commit " + ref + "\nauthor " + c.name + " <" + c.email + "> " + std::to_string(time) +
          " +0000\ncommitter C <c@example.com> " + std::to_string(time) + " +0000\ndata " +
          std::to_string(c.message.size()) + "\n" + c.message + "\n";
    // Only the first commit has the starting time and names its parent; the others follow the
    // branch within the same stream.
    if (time == first_time) in += "from " + ref + "^0\n";
    time += 60;
  }
  fast_import(repo, in);
}

/// Every search text of `g`, with its commit.
std::vector<std::string> all_texts(const graph::GraphIndex& g) {
  // A graph that has not been searched has no texts and gives an empty list. The stored order is
  // kept, so comparing two lists also compares the order.
  std::vector<std::string> out;
  if (g.search_texts == nullptr) return out;
  for (std::size_t k = 0; k < g.search_texts->size(); ++k)
    out.push_back(git2::oid_hex(g.search_texts->id(k)) + " " +
                  std::string(g.search_texts->text(k)));
  return out;
}

}  // namespace

// A rebuilt graph's first search takes the texts the cache kept from the graph before and reads
// only the others: its texts and matches are those of a graph built and searched from nothing,
// whether the old rows stayed where they were (commits on top) or moved (a fetch merging lines,
// a branch deleted), and after a search superseded before it read anything.
TEST(GraphRebuild, SearchTextsCarriedAcrossRebuildsMatchAFreshSearch) {
  git2::init();
  TempRepo repo;
  tangled(repo, 0, 2300);  // enough commits to be read on several threads
  commit_authored(repo, "refs/heads/main",
                  {{"", "Leer Autor", "leer@example.com"},
                   {"ÄÖÜ Straße\n\nbody line", "Ñandú Écrivain", "NANDU@Example.COM"}},
                  1700100000);
  git_repository* raw = nullptr;
  ASSERT_EQ(git_repository_open(&raw, repo.str().c_str()), 0);
  git2::Repository handle(raw);
  graph::CommitCache cache;
  auto g = graph::GraphIndex::build_scoped(raw, cache, types::GraphScope::All);
  ASSERT_TRUE(g);
  // This first search makes the texts that the rebuilds below are meant to carry over.
  ASSERT_TRUE(g->search(raw, cache, "change 1", 5));

  struct Case {
    const char* what;
    std::function<void()> change;
  };
  // The cases run in turn on one repository and one chain of graphs, so each starts from what the
  // previous one left.
  const std::vector<Case> cases = {
      {"commits on top",
       [&] {
         commit_authored(
             repo, "refs/heads/main",
             {{"", "Zweiter Leer", "z@example.com"}, {"ΣΊΣΥΦΟΣ top", "Ωmega", "omega@example.com"}},
             1700200000);
       }},
      {"lines grown and merged", [&] { grow_lines(repo, 300); }},
      {"a branch deleted",
       [&] {
         tessork::core::process::Command cmd{.program = "git"};
         cmd.arg("-C").arg(repo.str()).arg("branch").arg("-D").arg("l3");
         auto done = tessork::core::process::run(cmd, std::nullopt);
         ASSERT_TRUE(done.finished && done.finished->success());
       }},
  };
  // Several queries differ from the stored texts in letter case, outside ASCII too. The Greek one
  // ends in the final form of sigma while the message has capitals, so both forms have to fold to
  // the same letter.
  const std::vector<std::string> queries = {
      "change 22", "ñandú",   "ÑANDÚ écrivain",    "straße",    "äöü",
      "leer",      "σίσυφος", "nandu@example.com", "body line", "grow"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    auto again = graph::GraphIndex::rebuild(raw, cache, types::GraphScope::All, *g, false);
    ASSERT_TRUE(again);
    g = std::move(again);
    // The counter stands at 1 while the search is given 0, so it counts as superseded from the
    // start. It must stop with that error and leave the next search nothing half done.
    std::atomic<std::uint64_t> counter{1};
    auto stopped = g->search(raw, cache, "change", 5, graph::Superseded{&counter, 0});
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().display(), std::string(graph::kSearchSuperseded));

    graph::CommitCache fresh_cache;
    auto fresh = graph::GraphIndex::build_scoped(raw, fresh_cache, types::GraphScope::All);
    ASSERT_TRUE(fresh);
    for (const auto& q : queries) {
      // The limit is above the roughly 2600 commits made here, so no match is cut off and the
      // complete lists are compared, order included.
      auto a = g->search(raw, cache, q, 10000);
      auto b = fresh->search(raw, fresh_cache, q, 10000);
      ASSERT_TRUE(a && b) << q;
      std::vector<std::string> ids_a, ids_b;
      for (const auto& r : *a) ids_a.push_back(r.id);
      for (const auto& r : *b) ids_b.push_back(r.id);
      EXPECT_EQ(ids_a, ids_b) << q;
    }
    EXPECT_EQ(all_texts(*g), all_texts(*fresh));
  }
  EXPECT_EQ(g->search(raw, cache, "ñandú", 10)->size(), 1u);
  EXPECT_EQ(g->search(raw, cache, "σίσυφος", 10)->size(), 1u);
  // One match comes from the first import and one from "commits on top". Both commits have empty
  // messages, so they are found by their author.
  EXPECT_EQ(g->search(raw, cache, "leer", 10)->size(), 2u);
}
