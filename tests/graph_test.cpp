#include "core/graph.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include <git2/sys/mempack.h>
#include <git2/sys/odb_backend.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/git2.hpp"
#include "core/graph_internal.hpp"
#include "core/process.hpp"
#include "core/session.hpp"
#include "fixture.hpp"
#include "ipc_fixture.hpp"

namespace core = tessork::core;
namespace graph = tessork::core::graph;
namespace git2 = tessork::core::git2;
namespace types = tessork::core::types;
using tessork::test::TempRepo;
namespace fs = std::filesystem;

namespace {

/// A repository whose commits are written object by object, so that a history states its
/// parents and committer times exactly (and may name parents that do not exist).
class History {
 public:
  History() {
    git2::init();
    git_repository* raw = nullptr;
    EXPECT_EQ(git_repository_open(&raw, repo_.str().c_str()), 0);
    handle_.reset(raw);
    git_odb* odb = nullptr;
    EXPECT_EQ(git_repository_odb(&odb, raw), 0);
    odb_.reset(odb);
    EXPECT_EQ(git_odb_write(&tree_, odb, "", 0, GIT_OBJECT_TREE), 0);
  }

  /// A commit with the given parents (names of earlier commits, or "?" for a missing one).
  void commit(const std::string& name, const std::vector<std::string>& parents, std::int64_t time,
              const std::string& author = "Test User") {
    std::string body = "tree " + git2::oid_hex(tree_) + "\n";
    for (const auto& p : parents)
      body += "parent " + (p == "?" ? std::string(40, 'e') : ids_.at(p)) + "\n";
    const std::string when = std::to_string(time) + " +0000\n";
    body += "author " + author + " <" + name + "@example.com> " + when;
    body += "committer Test User <test@example.com> " + when;
    body += "\n" + name + " summary\n";
    git_oid id;
    EXPECT_EQ(git_odb_write(&id, odb_.get(), body.data(), body.size(), GIT_OBJECT_COMMIT), 0);
    ids_[name] = git2::oid_hex(id);
    names_[git2::oid_hex(id)] = name;
  }

  /// A reference to a commit by name, or to the empty tree with "tree".
  void ref(const std::string& refname, const std::string& target) {
    git_oid id = tree_;
    if (target != "tree") id = *git2::parse_oid(ids_.at(target));
    git_reference* out = nullptr;
    ASSERT_EQ(git_reference_create(&out, handle_.get(), refname.c_str(), &id, 1, nullptr), 0);
    git_reference_free(out);
  }

  /// An annotated tag object naming a commit.
  void annotated_tag(const std::string& tag, const std::string& target) {
    const std::string body = "object " + ids_.at(target) + "\ntype commit\ntag " + tag +
                             "\ntagger Test User <test@example.com> 1 +0000\n\nmessage\n";
    git_oid id;
    ASSERT_EQ(git_odb_write(&id, odb_.get(), body.data(), body.size(), GIT_OBJECT_TAG), 0);
    git_reference* out = nullptr;
    ASSERT_EQ(
        git_reference_create(&out, handle_.get(), ("refs/tags/" + tag).c_str(), &id, 1, nullptr),
        0);
    git_reference_free(out);
  }

  void head_to(const std::string& refname) {
    ASSERT_EQ(git_repository_set_head(handle_.get(), refname.c_str()), 0);
  }

  std::string name_of(const git_oid& id) const { return names_.at(git2::oid_hex(id)); }
  const std::string& id(const std::string& name) const { return ids_.at(name); }
  git_repository* repo() const { return handle_.get(); }
  const TempRepo& dir() const { return repo_; }

 private:
  TempRepo repo_;
  git2::Repository handle_;
  git2::Odb odb_;
  git_oid tree_{};
  std::map<std::string, std::string> ids_, names_;
};

/// One row written as "NAME lane [parentRow/lane ...]".
std::vector<std::string> describe(const History& h, const graph::GraphIndex& g) {
  std::vector<std::string> rows;
  for (std::uint32_t r = 0; r < g.size(); ++r) {
    const graph::Entry e = g.entry(r);
    std::string row = h.name_of(e.id) + " " + std::to_string(e.lane);
    for (std::size_t k = 0; k < e.parent_indices.size(); ++k)
      row += " " + std::to_string(e.parent_indices[k]) + "/" + std::to_string(e.parent_lanes[k]);
    rows.push_back(row);
  }
  return rows;
}

std::string describe(const std::vector<types::IncomingEdge>& edges) {
  std::string out;
  for (const auto& e : edges)
    out += "{" + std::to_string(e.lane) + "," + std::to_string(e.parent_index) + "}";
  return out;
}

struct Case {
  const char* name;
  void (*make)(History&);
  std::vector<std::string> rows;
  std::uint32_t lanes;
  std::map<std::uint32_t, std::string> incoming;  ///< page offset -> edges entering it
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"linear",
       [](History& h) {
         h.commit("A", {}, 1);
         h.commit("B", {"A"}, 2);
         h.commit("C", {"B"}, 3);
         h.ref("refs/heads/main", "C");
       },
       {"C 0 1/0", "B 0 2/0", "A 0"},
       1,
       {{0, ""}, {1, "{0,1}"}, {2, "{0,2}"}, {3, ""}}},
      {"fork",
       [](History& h) {
         h.commit("F", {}, 1);
         h.commit("X", {"F"}, 3);
         h.commit("Y", {"F"}, 2);
         h.ref("refs/heads/main", "X");
         h.ref("refs/heads/y", "Y");
       },
       {"X 0 2/0", "Y 1 2/1", "F 0"},
       2,
       {{1, "{0,2}"}, {2, "{0,2}{1,2}"}}},
      {"merge",
       [](History& h) {
         h.commit("A", {}, 1);
         h.commit("B", {"A"}, 2);
         h.commit("C", {"A"}, 3);
         h.commit("M", {"C", "B"}, 4);
         h.ref("refs/heads/main", "M");
       },
       {"M 0 1/0 2/1", "C 0 3/0", "B 1 3/1", "A 0"},
       2,
       {{2, "{1,2}{0,3}"}, {3, "{0,3}{1,3}"}}},
      {"octopus",
       [](History& h) {
         h.commit("R", {}, 1);
         h.commit("P1", {"R"}, 2);
         h.commit("P2", {"R"}, 3);
         h.commit("P3", {"R"}, 4);
         h.commit("O", {"P1", "P2", "P3"}, 5);
         h.ref("refs/heads/main", "O");
       },
       {"O 0 3/0 2/1 1/2", "P3 2 4/2", "P2 1 4/1", "P1 0 4/0", "R 0"},
       3,
       {{1, "{0,3}{1,2}{2,1}"}, {4, "{2,4}{1,4}{0,4}"}}},
      {"equal committer times: the greater id first",
       [](History& h) {
         h.commit("Z", {}, 1);
         h.commit("U", {"Z"}, 5);
         h.commit("V", {"Z"}, 5);
         h.ref("refs/heads/main", "U");
         h.ref("refs/heads/v", "V");
       },
       // U's id (d8d1dcc…) is greater than V's (cdfb106…).
       {"U 0 2/0", "V 1 2/1", "Z 0"},
       2,
       {}},
      {"a child older than its parent stays above it",
       [](History& h) {
         h.commit("A", {}, 10);
         h.commit("B", {"A"}, 5);
         h.commit("C", {"A"}, 7);
         h.ref("refs/heads/main", "B");
         h.ref("refs/heads/c", "C");
       },
       {"C 0 2/0", "B 1 2/1", "A 0"},
       2,
       {}},
      {"a shallow boundary: missing parents get no row and no edge",
       [](History& h) {
         h.commit("S1", {"?"}, 1);
         h.commit("S2", {"S1"}, 2);
         h.commit("B", {}, 3);
         // The first parent is missing: the merge's own slot is free for the second parent.
         h.commit("M", {"?", "B"}, 4);
         h.ref("refs/heads/main", "S2");
         h.ref("refs/heads/m", "M");
       },
       {"M 0 1/0", "B 0", "S2 0 3/0", "S1 0"},
       1,
       {{1, "{0,1}"}, {3, "{0,3}"}}},
      {"tips: a tag of a tree, other namespaces, duplicates, annotated tags",
       [](History& h) {
         h.commit("A", {}, 1);
         h.commit("B", {"A"}, 2);
         h.commit("N", {}, 9);
         h.commit("T", {"A"}, 3);
         h.ref("refs/heads/main", "B");
         h.ref("refs/tags/same", "B");
         h.ref("refs/tags/tree", "tree");
         h.ref("refs/notes/commits", "N");
         h.ref("refs/stash", "N");
         h.annotated_tag("v1", "T");
       },
       {"T 0 2/0", "B 1 2/1", "A 0"},
       2,
       {}},
      {"a merge edge reusing an awaiting slot crosses a page once",
       [](History& h) {
         h.commit("P", {}, 1);
         h.commit("Q", {"P"}, 2);
         h.commit("M", {"Q", "P"}, 3);
         h.commit("X", {"P"}, 4);
         h.ref("refs/heads/main", "M");
         h.ref("refs/heads/x", "X");
       },
       {"X 0 3/0", "M 1 2/1 3/0", "Q 1 3/1", "P 0"},
       2,
       {{2, "{0,3}{1,2}"}, {3, "{0,3}{1,3}"}}},
  };
  return table;
}

void check_case(const Case& c, graph::CommitSource source) {
  History h;
  c.make(h);
  if (source == graph::CommitSource::Automatic)
    h.dir().git({"commit-graph", "write", "--reachable"}, /*may_fail=*/true);
  graph::CommitCache cache;
  auto g = graph::GraphIndex::build_scoped(h.repo(), cache, types::GraphScope::All, source);
  ASSERT_TRUE(g) << g.error().display();
  EXPECT_EQ(describe(h, *g), c.rows);
  EXPECT_EQ(g->lane_count, c.lanes);
  for (const auto& [offset, expected] : c.incoming) {
    auto page = g->page(h.repo(), offset, 0);
    ASSERT_TRUE(page) << page.error().display();
    EXPECT_TRUE(page->rows.empty());
    EXPECT_EQ(describe(page->incoming), expected) << "offset " << offset;
  }
}

}  // namespace

TEST(GraphLayout, HistoriesFromObjects) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    check_case(c, graph::CommitSource::ObjectsOnly);
  }
}

TEST(GraphLayout, HistoriesWithACommitGraphFile) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    check_case(c, graph::CommitSource::Automatic);
  }
}

TEST(GraphBuild, EmptyRepositoryHasNoRows) {
  History h;
  graph::CommitCache cache;
  auto g = graph::GraphIndex::build_scoped(h.repo(), cache, types::GraphScope::All);
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->size() == 0);
  EXPECT_EQ(g->lane_count, 0u);
  auto page = g->page(h.repo(), 0, 50);
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->rows.empty());
  EXPECT_TRUE(page->incoming.empty());
  auto found = g->search(h.repo(), cache, "a", 10);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->empty());
}

namespace {

/// Three commits off one root: main at B, the remote branch origin/r at R, and D, which no
/// reference names.
void three_off_one_root(History& h) {
  h.commit("A", {}, 1);
  h.commit("B", {"A"}, 2);
  h.commit("R", {"A"}, 3);
  h.commit("D", {"A"}, 4);
  h.ref("refs/heads/main", "B");
  h.ref("refs/remotes/origin/r", "R");
}

}  // namespace

TEST(GraphBuild, ScopesChooseTheirTips) {
  History h;
  three_off_one_root(h);
  h.ref("refs/heads/detached-base", "A");
  // A detached HEAD on a commit no reference names.
  git_oid d = *git2::parse_oid(h.id("D"));
  ASSERT_EQ(git_repository_set_head_detached(h.repo(), &d), 0);
  struct Scope {
    types::GraphScope scope;
    std::vector<std::string> rows;
  } scopes[] = {{types::GraphScope::All, {"D 0 3/0", "R 1 3/1", "B 2 3/2", "A 0"}},
                {types::GraphScope::Local, {"D 0 2/0", "B 1 2/1", "A 0"}},
                {types::GraphScope::Current, {"D 0 1/0", "A 0"}}};
  for (const auto& s : scopes) {
    graph::CommitCache cache;
    auto g = graph::GraphIndex::build_scoped(h.repo(), cache, s.scope);
    ASSERT_TRUE(g);
    EXPECT_EQ(describe(h, *g), s.rows) << types::to_string(s.scope);
  }
}

// HEAD is a tip in every scope, whatever its file says: a branch, a reference no scope
// shows, a branch yet to be born, a chain of symbolic references, a bare id.
TEST(GraphBuild, HeadIsATipWhateverItsFileNames) {
  History h;
  three_off_one_root(h);
  const fs::path git_dir = h.dir().path() / ".git";
  std::ofstream(git_dir / "refs/remotes/origin/link") << "ref: refs/remotes/origin/r\n";
  struct Case {
    std::string head;
    std::vector<std::string> rows;  ///< in the scope "local", which shows no remote branch
  } cases[] = {
      {"ref: refs/heads/main\n", {"B 0 1/0", "A 0"}},
      {"ref: refs/heads/main", {"B 0 1/0", "A 0"}},
      {"ref: refs/remotes/origin/r\n", {"R 0 2/0", "B 1 2/1", "A 0"}},
      {"ref: refs/heads/unborn\n", {"B 0 1/0", "A 0"}},
      {"ref: refs/remotes/origin/link\n", {"R 0 2/0", "B 1 2/1", "A 0"}},
      {h.id("D") + "\n", {"D 0 2/0", "B 1 2/1", "A 0"}},
  };
  for (const auto& c : cases) {
    std::ofstream(git_dir / "HEAD", std::ios::trunc) << c.head;
    graph::CommitCache cache;
    auto g = graph::GraphIndex::build_scoped(h.repo(), cache, types::GraphScope::Local);
    ASSERT_TRUE(g) << c.head;
    EXPECT_EQ(describe(h, *g), c.rows) << c.head;
  }
}

// Commits dropped from the store one at a time, among ids that crowd the same few slots
// (runs of colliding ids, runs that wrap past the table's end), growth and pruning: the
// store answers every lookup as a plain set of the ids would, with each commit's data.
TEST(GraphStore, EraseAddAndPruneAnswerAsASetWould) {
  std::uint64_t state = 7;
  auto next = [&](std::uint64_t bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % bound;
  };
  // The first bytes choose the slot an id hashes to: near the end of a table of 1,024 slots
  // and at its start, so that runs collide and wrap.
  auto make = [](std::uint32_t home, std::uint32_t serial) {
    git_oid id{};
    id.id[0] = std::uint8_t(home & 0xff);
    id.id[1] = std::uint8_t((home >> 8) & 0x03);
    std::memcpy(id.id + 8, &serial, sizeof serial);
    return id;
  };
  const std::uint32_t homes[] = {1020, 1021, 1023, 0, 1, 5, 512};
  graph::CommitStore store;
  std::map<std::uint32_t, git_oid> model;  // serial -> id, for what the store should hold
  auto data_of = [](std::uint32_t serial) {
    graph::CachedCommit c;
    c.time = std::int64_t(serial) * 3;
    git_oid p{};
    std::memcpy(p.id, &serial, sizeof serial);
    c.parents.assign(serial % 3, p);
    return c;
  };
  auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    ASSERT_EQ(store.size(), model.size());
    for (std::uint32_t serial = 0; serial < 1500; ++serial) {
      const git_oid id = make(homes[serial % 7], serial);
      const bool held = model.contains(serial);
      ASSERT_EQ(store.contains(id), held) << "serial " << serial;
      if (!held) continue;
      const std::uint32_t n = store.find(id);
      ASSERT_EQ(std::memcmp(store.id(n).id, id.id, GIT_OID_RAWSZ), 0);
      const auto want = data_of(serial);
      ASSERT_EQ(store.time(n), want.time);
      ASSERT_EQ(store.parents(n).size(), want.parents.size());
    }
  };
  struct Round {
    const char* name;
    std::uint32_t adds, erases;
    bool prune;
    std::size_t expect = 0;  ///< slots sized up front for this many, before the round's adds
  };
  const Round rounds[] = {
      {"few ids in crowded slots", 60, 20, false},
      {"slots sized for many more, with erased ids held", 0, 0, false, 5000},
      {"erase most of them", 0, 45, false},
      {"grow past the first table", 900, 100, false},
      {"prune half", 0, 0, true},
      {"erase many, compacting on the way", 0, 500, false},
      {"add back ids erased before", 600, 50, false},
  };
  std::uint32_t serials = 0;
  for (const auto& round : rounds) {
    if (round.expect != 0) store.expect(round.expect);
    for (std::uint32_t k = 0; k < round.adds; ++k) {
      // New ids, or ones erased earlier coming back.
      std::uint32_t serial =
          serials < 1500 && next(3) != 0 ? serials++ : std::uint32_t(next(serials + 1));
      if (serial >= 1500 || model.contains(serial)) continue;
      const git_oid id = make(homes[serial % 7], serial);
      store.add(id, data_of(serial));
      model.emplace(serial, id);
    }
    for (std::uint32_t k = 0; k < round.erases && !model.empty(); ++k) {
      auto it = model.begin();
      std::advance(it, std::ptrdiff_t(next(model.size())));
      store.erase(it->second);
      model.erase(it);
      // Erasing what is not held changes nothing.
      store.erase(make(homes[it == model.end() ? 0 : 1], 5000 + k));
    }
    if (round.prune) {
      store.keep_if([&](const git_oid& id) {
        std::uint32_t serial;
        std::memcpy(&serial, id.id + 8, sizeof serial);
        return serial % 2 == 0;
      });
      std::erase_if(model, [](const auto& kv) { return kv.first % 2 != 0; });
    }
    check(round.name);
  }
}

TEST(GraphBuild, CacheIsReusedAndPrunedToWhatTheTipsReach) {
  TempRepo repo;
  const std::string a = repo.commit("a");
  const std::string b = repo.commit("b");
  repo.git({"branch", "side"});
  const std::string c = repo.commit("c");
  repo.git({"checkout", "-q", "side"});
  const std::string d = repo.commit("d", "other.txt");
  repo.git({"checkout", "-q", "main"});
  git_repository* raw = nullptr;
  git2::init();
  ASSERT_EQ(git_repository_open(&raw, repo.str().c_str()), 0);
  git2::Repository handle(raw);

  graph::CommitCache cache;
  ASSERT_TRUE(graph::GraphIndex::build_scoped(raw, cache, types::GraphScope::All));
  EXPECT_EQ(cache.commits.size(), 4u);

  // The loose object of a cached commit disappears: a rebuild still places it from the cache.
  fs::remove(repo.path() / ".git" / "objects" / b.substr(0, 2) / b.substr(2));
  auto again = graph::GraphIndex::build_scoped(raw, cache, types::GraphScope::All);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 4u);
  // Rows are read anew, so the page that shows it now fails as a whole.
  EXPECT_FALSE(again->page(raw, 0, 10));
  auto first = again->page(raw, 0, 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->rows.size(), 1u);

  repo.git({"branch", "-D", "side"});
  auto pruned = graph::GraphIndex::build_scoped(raw, cache, types::GraphScope::All);
  ASSERT_TRUE(pruned);
  EXPECT_EQ(pruned->size(), 3u);
  EXPECT_EQ(cache.commits.size(), 3u);
  EXPECT_FALSE(cache.commits.contains(*git2::parse_oid(d)));

  // A build that finds no tip at all leaves the cache as it was.
  auto none = graph::GraphIndex::build_scoped(raw, cache, types::GraphScope::Current);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->size(), 3u);
  repo.git({"update-ref", "-d", "refs/heads/main"});
  auto empty = graph::GraphIndex::build_scoped(raw, cache, types::GraphScope::All);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->size() == 0);
  EXPECT_EQ(cache.commits.size(), 3u);
  (void)a;
  (void)c;
}

namespace {

/// Appends a tangled history to the repository in one git fast-import run: several lines that
/// fork, merge each other and main, octopus merges, equal committer times and children older
/// than their parents.
// git with glibc's heap kept grown: fast-import and pack-objects otherwise give memory back and
// take it again thousands of times, and each round costs a TLB flush on every core (on the
// virtual machines tests run on, 30 times slower than the work: 9 s against 0.6 s for 3,000
// commits).
void quick_git(const TempRepo& repo, std::initializer_list<std::string> args,
               const std::string& input = {}) {
  tessork::core::process::Command cmd{.program = "git"};
  cmd.set_env("GLIBC_TUNABLES",
              "glibc.malloc.trim_threshold=268435456:glibc.malloc.top_pad=67108864");
  cmd.arg("-C").arg(repo.str());
  for (const auto& a : args) cmd.arg(a);
  auto outcome = tessork::core::process::run(cmd, input);
  ASSERT_TRUE(outcome.finished && outcome.finished->success())
      << (outcome.finished ? outcome.finished->err : "");
}

void make_tangled(const TempRepo& repo, int first, int count) {
  std::string in;
  std::uint64_t state = 7 + first;
  auto next = [&](std::uint64_t bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % bound;
  };
  for (int n = first; n < first + count; ++n) {
    const int line = n < 3 ? 0 : int(next(5));
    const std::string ref =
        "refs/heads/" + (line == 0 ? std::string("main") : "l" + std::to_string(line));
    // Times move in steps that repeat and sometimes go back.
    const std::uint64_t when = 1700000000 + std::uint64_t(n / 2) * 60 - next(3) * 200;
    const std::string msg = "change " + std::to_string(n) + "\n";
    in += "commit " + ref + "\nmark :" + std::to_string(n + 1) + "\n";
    in += "committer C <c@example.com> " + std::to_string(when) + " +0000\n";
    in += "data " + std::to_string(msg.size()) + "\n" + msg;
    if (n > 0) {
      // A line's first commit forks from main's latest mark.
      in += "from " +
            (n == first && first > 0 ? std::string("refs/heads/main^0") : ":" + std::to_string(n)) +
            "\n";
    }
    // Marks live for one run only: later runs merge only what they made themselves.
    auto merge = [&](int mark) {
      if (mark > first) in += "merge :" + std::to_string(mark) + "\n";
    };
    if (n > 6 && next(4) == 0) merge(n - 2 - int(next(4)));
    if (n > 6 && next(9) == 0) merge(n - 5);
    in += "M 644 inline f" + std::to_string(line) + "\ndata " + std::to_string(msg.size()) + "\n" +
          msg + "\n";
  }
  quick_git(repo, {"fast-import", "--quiet", "--force"}, in);
}

std::vector<std::string> layout_of(git_repository* repo, graph::CommitSource source) {
  graph::CommitCache cache;
  auto g = graph::GraphIndex::build_scoped(repo, cache, types::GraphScope::All, source);
  EXPECT_TRUE(g);
  std::vector<std::string> rows;
  if (!g) return rows;
  for (std::uint32_t r = 0; r < g->size(); ++r) {
    const graph::Entry e = g->entry(r);
    std::string row = git2::oid_hex(e.id) + " " + std::to_string(e.lane);
    for (std::size_t k = 0; k < e.parent_indices.size(); ++k)
      row += " " + std::to_string(e.parent_indices[k]) + "/" + std::to_string(e.parent_lanes[k]);
    rows.push_back(row);
  }
  rows.push_back("lanes " + std::to_string(g->lane_count));
  return rows;
}

}  // namespace

TEST(GraphBuild, CommitGraphFileGivesTheSameGraphAsTheObjects) {
  TempRepo repo;
  make_tangled(repo, 0, 300);
  git_repository* raw = nullptr;
  git2::init();
  ASSERT_EQ(git_repository_open(&raw, repo.str().c_str()), 0);
  git2::Repository handle(raw);
  const auto reference = layout_of(raw, graph::CommitSource::ObjectsOnly);
  ASSERT_EQ(reference.size(), 301u);
  EXPECT_EQ(layout_of(raw, graph::CommitSource::Automatic), reference) << "no commit-graph";

  repo.git({"commit-graph", "write", "--reachable"});
  ASSERT_TRUE(fs::exists(repo.path() / ".git/objects/info/commit-graph"));
  EXPECT_EQ(layout_of(raw, graph::CommitSource::Automatic), reference) << "single file";

  // A chain of layers, with newer commits in no layer at all.
  fs::remove(repo.path() / ".git/objects/info/commit-graph");
  repo.git({"commit-graph", "write", "--reachable", "--split=no-merge"});
  make_tangled(repo, 300, 40);
  repo.git({"commit-graph", "write", "--reachable", "--split=no-merge"});
  make_tangled(repo, 340, 20);
  ASSERT_TRUE(fs::exists(repo.path() / ".git/objects/info/commit-graphs/commit-graph-chain"));
  const auto grown = layout_of(raw, graph::CommitSource::ObjectsOnly);
  EXPECT_EQ(layout_of(raw, graph::CommitSource::Automatic), grown) << "chain";
}

namespace {

/// The bytes of the single commit-graph file's chunk `id`, for a case to damage in place:
/// `edit` gets the chunk's begin and end and where the chunk table names it.
void damage_chunk(
    const TempRepo& repo, const char* id,
    const std::function<void(std::string&, std::size_t, std::size_t, std::size_t)>& edit) {
  const fs::path file = repo.path() / ".git/objects/info/commit-graph";
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(bytes.size(), 8u);
  auto be64 = [&](std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  const unsigned chunks = static_cast<unsigned char>(bytes[6]);
  for (unsigned i = 0; i < chunks; ++i) {
    const std::size_t row = 8 + i * 12;
    if (bytes.compare(row, 4, id) == 0) edit(bytes, be64(row + 4), be64(row + 16), row);
  }
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void damage_commit_data(const TempRepo& repo,
                        const std::function<void(std::string&, std::size_t, std::size_t)>& edit) {
  damage_chunk(repo, "CDAT", [&](std::string& b, std::size_t begin, std::size_t end, std::size_t) {
    edit(b, begin, end);
  });
}

/// A file as a git that computed no generation numbers of that kind writes it: the chunk
/// is there under a name no reader knows.
void hide_chunk(const TempRepo& repo, const char* id) {
  damage_chunk(repo, id,
               [](std::string& b, std::size_t, std::size_t, std::size_t row) { b[row] = 'X'; });
}

void zero_levels(const TempRepo& repo) {
  damage_commit_data(repo, [](std::string& b, std::size_t begin, std::size_t end) {
    for (std::size_t row = begin; row + 36 <= end; row += 36)
      b[row + 28] = b[row + 29] = b[row + 30] = 0,
              b[row + 31] = char(static_cast<unsigned char>(b[row + 31]) & 0x3);
  });
}

/// Clocks that were wrong: commits on main whose first is dated in 2096 and whose later ones
/// are back in the present, and a branch off `main~120` a year and a half ahead.
/// Their descendants' corrected dates lie far above their own dates (the first past what 31
/// bits of offset hold, so git writes its overflow chunk), and the row order follows the dates.
void skew_clocks(const TempRepo& repo) {
  std::string in;
  auto branch = [&](const std::string& name, const std::string& from, std::uint64_t first) {
    for (int k = 0; k < 20; ++k) {
      const std::uint64_t when = k == 0 ? first : 1700004000 + std::uint64_t(k) * 97;
      in += "commit refs/heads/" + name + "\ncommitter C <c@example.com> " + std::to_string(when) +
            " +0000\ndata 5\nskew\n";
      if (k == 0) in += "from " + from + "\n";
      in += "\n";
    }
  };
  branch("main", "refs/heads/main^0", 4000000000);
  branch("ahead", "refs/heads/main~120", 1750000000);
  quick_git(repo, {"fast-import", "--quiet", "--force"}, in);
  repo.git({"commit-graph", "write", "--reachable"});
}

}  // namespace

namespace {

struct FileCase {
  const char* name;
  std::function<void(TempRepo&)> prepare;  // after a file was written for 300 commits
  bool levels;                             // whether the file still gives generation numbers
};

std::vector<FileCase> commit_graph_cases() {
  const fs::path info = ".git/objects/info/commit-graph";
  return {
      {"every commit in the file", [](TempRepo&) {}, true},
      {"newer commits in no file", [](TempRepo& repo) { make_tangled(repo, 300, 40); }, true},
      {"a new branch from deep down, and a tag on the root",
       [](TempRepo& repo) {
         // The top row's parent stands near the bottom: the early rows wait for its place.
         std::string in =
             "commit refs/heads/deep\ncommitter C <c@example.com> 1800000000 +0000\n"
             "data 5\ndeep\nfrom refs/heads/main~200\n\n";
         quick_git(repo, {"fast-import", "--quiet", "--force"}, in);
         repo.git({"tag", "root", "main~250"});
       },
       true},
      {"parents named out of the file's range",
       [](TempRepo& repo) {
         // Every seventh commit's first parent points past the file's end: those commits are
         // read from their objects, and the walk goes on through them.
         damage_commit_data(repo, [](std::string& b, std::size_t begin, std::size_t end) {
           for (std::size_t row = begin; row + 36 <= end; row += 36 * 7)
             b.replace(row + 20, 4, "\x6f\xff\xff\xff", 4);
         });
       },
       true},
      {"a file written without generation numbers",
       [](TempRepo& repo) {
         zero_levels(repo);
         hide_chunk(repo, "GDA2");
       },
       false},
      {"levels without corrected dates", [](TempRepo& repo) { hide_chunk(repo, "GDA2"); }, true},
      {"corrected dates without levels", [](TempRepo& repo) { zero_levels(repo); }, true},
      {"clocks that were wrong", [](TempRepo& repo) { skew_clocks(repo); }, true},
      {"clocks that were wrong, ordered by levels",
       [](TempRepo& repo) {
         skew_clocks(repo);
         hide_chunk(repo, "GDA2");
       },
       true},
      {"an offset past 31 bits without the overflow chunk",
       [](TempRepo& repo) {
         skew_clocks(repo);
         hide_chunk(repo, "GDO2");
       },
       false},
      {"a truncated file",
       [info](TempRepo& repo) {
         const fs::path file = repo.path() / info;
         fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
         fs::resize_file(file, fs::file_size(file) / 2);
       },
       false},
      {"an octopus and a commit from 1970 above the file, then in it",
       [](TempRepo& repo) {
         std::string in;
         in +=
             "commit refs/heads/octopus\nmark :1\ncommitter C <c@example.com> 1800000000 "
             "+0000\ndata 4\nocto"
             "\nfrom refs/heads/main^0\nmerge refs/heads/l1^0\nmerge refs/heads/l2^0\nmerge "
             "refs/heads/l3^0\n\n";
         in +=
             "commit refs/heads/old\ncommitter C <c@example.com> 0 +0000\ndata 3\nold\nfrom :1\n\n";
         in +=
             "commit refs/heads/old\ncommitter C <c@example.com> 1800000100 +0000\ndata "
             "5\nafter\n\n";
         quick_git(repo, {"fast-import", "--quiet", "--force"}, in);
         repo.git({"commit-graph", "write", "--reachable"});
       },
       true},
  };
}

}  // namespace

TEST(GraphBuild, CommitGraphFileCasesGiveTheSameGraphAsTheObjects) {
  git2::init();
  for (const auto& c : commit_graph_cases()) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    make_tangled(repo, 0, 300);
    repo.git({"commit-graph", "write", "--reachable"});
    c.prepare(repo);
    git_repository* raw = nullptr;
    ASSERT_EQ(git_repository_open(&raw, repo.str().c_str()), 0);
    git2::Repository handle(raw);
    const auto reference = layout_of(raw, graph::CommitSource::ObjectsOnly);
    ASSERT_GE(reference.size(), 301u);
    EXPECT_EQ(layout_of(raw, graph::CommitSource::Automatic), reference);
  }
}

namespace {

std::string row_text(const types::GraphRow& r) {
  std::string t = std::to_string(r.index) + " " + r.id + " " + std::to_string(r.lane) + " " +
                  r.summary + " " + r.author_name + " " + std::to_string(r.time) +
                  (r.is_signed ? " signed" : "");
  for (std::size_t k = 0; k < r.parent_indices.size(); ++k)
    t += " " + std::to_string(r.parent_indices[k]) + "/" + std::to_string(r.parent_lanes[k]);
  return t;
}

}  // namespace

// The rows a build offers before its layout is done are the finished graph's top rows, and
// the finished graph is the one a build without them gives.
TEST(GraphBuild, EarlyRowsAreTheFinishedGraphsTopRows) {
  git2::init();
  for (const auto& c : commit_graph_cases()) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    make_tangled(repo, 0, 300);
    repo.git({"commit-graph", "write", "--reachable"});
    c.prepare(repo);
    git_repository* raw = nullptr;
    ASSERT_EQ(git_repository_open(&raw, repo.str().c_str()), 0);
    git2::Repository handle(raw);
    for (const auto scope : {types::GraphScope::All, types::GraphScope::Current}) {
      graph::CommitCache cache;
      int offers = 0;
      std::optional<types::GraphPage> early;
      auto g = graph::GraphIndex::build_scoped(raw, cache, scope, graph::CommitSource::Automatic,
                                               [&](std::optional<types::GraphPage> page) {
                                                 ++offers;
                                                 early = std::move(page);
                                               });
      ASSERT_TRUE(g);
      EXPECT_EQ(offers, 1);
      EXPECT_EQ(early.has_value(), c.levels);
      graph::CommitCache plain_cache;
      auto plain = graph::GraphIndex::build_scoped(raw, plain_cache, scope);
      ASSERT_TRUE(plain);
      ASSERT_EQ(g->size(), plain->size());
      EXPECT_EQ(g->lane_count, plain->lane_count);
      auto top = g->page(raw, 0, 200);
      ASSERT_TRUE(top);
      auto plain_top = plain->page(raw, 0, 200);
      ASSERT_TRUE(plain_top);
      ASSERT_EQ(top->rows.size(), plain_top->rows.size());
      for (std::size_t r = 0; r < top->rows.size(); ++r)
        ASSERT_EQ(row_text(top->rows[r]), row_text(plain_top->rows[r])) << "row " << r;
      if (!early) continue;
      ASSERT_EQ(early->rows.size(), top->rows.size());
      EXPECT_TRUE(early->incoming.empty());
      for (std::size_t r = 0; r < top->rows.size(); ++r)
        ASSERT_EQ(row_text(early->rows[r]), row_text(top->rows[r])) << "row " << r;
    }
  }
}

// Down corrected dates the walk ahead stops a little below the first page's oldest parent.
// Down levels a recent branch with a root of its own (git's own history has several) held it
// until everything above that branch's low levels was expanded: nearly the whole history.
TEST(GraphBuild, EarlyWalkStopsNearTheFirstPage) {
  git2::init();
  TempRepo repo;
  make_tangled(repo, 0, 3000);
  quick_git(repo, {"fast-import", "--quiet", "--force"},
            "commit refs/heads/own-root\ncommitter C <c@example.com> 1700088000 +0000\n"
            "data 4\nroot\n\ncommit refs/heads/own-root\ncommitter C <c@example.com> "
            "1700088100 +0000\ndata 4\nnext\n\n");
  repo.git({"commit-graph", "write", "--reachable"});
  for (const bool dated : {true, false}) {
    SCOPED_TRACE(dated ? "corrected dates" : "levels");
    if (!dated) hide_chunk(repo, "GDA2");
    git_repository* raw = nullptr;
    ASSERT_EQ(git_repository_open(&raw, repo.str().c_str()), 0);
    git2::Repository handle(raw);
    graph::CommitCache cache;
    auto g = graph::GraphIndex::build_scoped(raw, cache, types::GraphScope::All);
    ASSERT_TRUE(g);
    graph::detail::Reader reader(raw, graph::CommitSource::Automatic);
    auto layout = graph::detail::lay_out_first_rows(reader, g->tips, 200, SIZE_MAX);
    ASSERT_TRUE(layout);
    const std::string tip = rev(repo, "own-root");
    auto own_root = std::find_if(layout->ids.begin(), layout->ids.end(),
                                 [&](const git_oid& id) { return git_oid_tostr_s(&id) == tip; });
    ASSERT_NE(own_root, layout->ids.end()) << "the branch is among the first rows";
    // The long walk's tables grow as it goes: the rows are still the finished graph's.
    ASSERT_EQ(layout->ids.size(), 200u);
    for (std::uint32_t r = 0; r < 200; ++r) {
      const graph::Entry e = g->entry(r);
      ASSERT_TRUE(git_oid_equal(&e.id, &layout->ids[r])) << "row " << r;
      EXPECT_EQ(e.lane, layout->lanes[r]) << "row " << r;
      const auto from = layout->parent_begin[r], to = layout->parent_begin[r + 1];
      EXPECT_EQ(e.parent_indices, std::vector<std::uint32_t>(layout->parent_rows.begin() + from,
                                                             layout->parent_rows.begin() + to));
      EXPECT_EQ(e.parent_lanes, std::vector<std::uint32_t>(layout->parent_lanes.begin() + from,
                                                           layout->parent_lanes.begin() + to));
    }
    if (dated)
      EXPECT_LT(layout->walked, 1000u);
    else
      EXPECT_GT(layout->walked, 2900u);
  }
}

// The session offers them to a caller on another thread while the build holds the session,
// and a build from the last graph offers none.
TEST(GraphSession, FirstPageComesFromTheBuildThatRuns) {
  git2::init();
  TempRepo repo;
  make_tangled(repo, 0, 300);
  repo.git({"commit-graph", "write", "--reachable"});
  auto session = core::session::RepoSession::open(repo.str());
  ASSERT_TRUE(session);
  auto first = std::async(std::launch::async, [&] { return session->graph_first_page(); });
  auto stats = session->build_graph();
  ASSERT_TRUE(stats);
  auto page = first.get();
  ASSERT_TRUE(page);
  auto top = session->graph_page(0, 200);
  ASSERT_TRUE(top);
  ASSERT_EQ(page->rows.size(), top->rows.size());
  for (std::size_t r = 0; r < top->rows.size(); ++r)
    ASSERT_EQ(row_text(page->rows[r]), row_text(top->rows[r])) << "row " << r;
  // Asked once the build has answered: the same rows.
  auto late = session->graph_first_page();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->rows.size(), page->rows.size());
  session->invalidate_graph();
  auto again = std::async(std::launch::async, [&] { return session->graph_first_page(); });
  ASSERT_TRUE(session->build_graph());
  EXPECT_FALSE(again.get());
  // A caller waits without a thread of its own; with no build coming it is answered, with
  // nothing, when the session goes.
  std::promise<bool> offered;
  auto answered = offered.get_future();
  {
    auto other = core::session::RepoSession::open(repo.str());
    ASSERT_TRUE(other);
    other->when_first_page(
        [&](std::optional<types::GraphPage> p) { offered.set_value(p.has_value()); });
    EXPECT_EQ(answered.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  }
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_FALSE(answered.get());
}

// Through the command, as the page asks: the early page is asked for before the build and
// answered with the finished graph's top rows; a path that is not a repository is refused.
TEST(GraphSession, FirstPageCommandAnswersWithTheBuildsTopRows) {
  git2::init();
  TempRepo repo;
  make_tangled(repo, 0, 300);
  repo.git({"commit-graph", "write", "--reachable"});
  tessork::test::TestApp app;
  const std::string args = "{\"path\":" + tessork::core::json::to_json(repo.str()) + "}";
  ASSERT_TRUE(app.call("open_repo", args).ok);
  auto early = app.send("graph_first_page", args);
  ASSERT_TRUE(app.call("build_graph", args).ok);
  const auto first = early.get();
  ASSERT_TRUE(first.ok) << first;
  ASSERT_NE(first.text, "null");
  auto session = core::session::RepoSession::open(repo.str());
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->build_graph());
  auto top = session->graph_page(0, 200);
  ASSERT_TRUE(top);
  EXPECT_EQ(first.text, tessork::core::json::to_json(std::optional<types::GraphPage>(*top)));
  const auto refused = app.call("graph_first_page", "{\"path\":\"/nonexistent/repo\"}");
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(refused.text.empty());
}

// The file is searched by guessing where an id stands from its value before halving the
// range: with thousands of commits a search takes the guessing steps, which a small history
// never reaches. Every commit git lists must be found, each at a position of its own, and
// nothing else, in a single file and in a chain of layers.
TEST(GraphBuild, CommitGraphFileFindsEveryCommitItListsAndNothingElse) {
  git2::init();
  for (const bool chain : {false, true}) {
    SCOPED_TRACE(chain ? "chain" : "single file");
    TempRepo repo;
    // What each writing of the file listed: a later run moves some branches away from
    // commits an older layer keeps.
    std::set<std::string> listed;
    auto list = [&] {
      std::istringstream lines(repo.git({"rev-list", "--all"}).out);
      for (std::string hex; std::getline(lines, hex);) listed.insert(hex);
    };
    make_tangled(repo, 0, 9000);
    if (chain) {
      repo.git({"commit-graph", "write", "--reachable", "--split=no-merge"});
      list();
      make_tangled(repo, 9000, 3000);
      repo.git({"commit-graph", "write", "--reachable", "--split=no-merge"});
    } else {
      repo.git({"commit-graph", "write", "--reachable"});
    }
    list();
    const auto file = graph::detail::CommitGraphFile::load((repo.path() / ".git/objects").string());
    ASSERT_TRUE(file.has_value());
    std::vector<git_oid> commits;
    for (const auto& hex : listed) commits.push_back(*git2::parse_oid(hex));
    ASSERT_GT(commits.size(), chain ? 11000u : 8000u);
    ASSERT_EQ(file->size(), commits.size());
    std::set<std::uint32_t> positions;
    for (const auto& id : commits) {
      const auto at = file->position(id);
      ASSERT_TRUE(at.has_value()) << git2::oid_hex(id);
      EXPECT_LT(*at, file->size());
      positions.insert(*at);
    }
    EXPECT_EQ(positions.size(), commits.size());
    // Ids just beside listed ones, and the two ends of the id space.
    std::vector<git_oid> others(2);
    std::memset(others[0].id, 0x00, GIT_OID_RAWSZ);
    std::memset(others[1].id, 0xff, GIT_OID_RAWSZ);
    for (std::size_t i = 0; i < commits.size(); i += 7) {
      git_oid near = commits[i];
      near.id[GIT_OID_RAWSZ - 1] ^= 1;
      others.push_back(near);
      near = commits[i];
      near.id[7] ^= 0x80;
      others.push_back(near);
    }
    for (const auto& id : others) {
      if (listed.count(git2::oid_hex(id)) != 0) continue;
      EXPECT_FALSE(file->position(id).has_value()) << git2::oid_hex(id);
    }
  }
}

// A pipe put where git keeps its commit-graph files must not hang a build: the build reads
// the commits from their objects instead. Each case's build runs aside, so that a build that
// does wait is let go (the pipe given a writer) and the case fails instead of the whole run.
TEST(GraphBuild, APipeInPlaceOfACommitGraphFileIsPassedOver) {
  struct PipeCase {
    const char* name;
    std::vector<std::string> write;                 // how git writes the files first
    std::function<fs::path(const TempRepo&)> pipe;  // the file the pipe replaces
  };
  const fs::path graphs = ".git/objects/info/commit-graphs";
  const std::vector<PipeCase> cases = {
      {"the single file",
       {"commit-graph", "write", "--reachable"},
       [](const TempRepo& repo) { return repo.path() / ".git/objects/info/commit-graph"; }},
      {"the chain file",
       {"commit-graph", "write", "--reachable", "--split"},
       [graphs](const TempRepo& repo) { return repo.path() / graphs / "commit-graph-chain"; }},
      {"a layer the chain names",
       {"commit-graph", "write", "--reachable", "--split"},
       [graphs](const TempRepo& repo) {
         for (const auto& e : fs::directory_iterator(repo.path() / graphs))
           if (e.path().extension() == ".graph") return e.path();
         return fs::path();
       }},
  };
  git2::init();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    make_tangled(repo, 0, 40);
    repo.git(c.write);
    const fs::path pipe = c.pipe(repo);
    ASSERT_FALSE(pipe.empty());
    fs::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    git_repository* raw = nullptr;
    ASSERT_EQ(git_repository_open(&raw, repo.str().c_str()), 0);
    git2::Repository handle(raw);
    auto automatic = std::async(std::launch::async,
                                [&] { return layout_of(raw, graph::CommitSource::Automatic); });
    if (automatic.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
      ADD_FAILURE() << "the build waits on the pipe";
      // A writer that comes and goes lets each open through, and each read ends at once.
      do {
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
      } while (automatic.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout);
      continue;
    }
    const auto rows = automatic.get();
    EXPECT_EQ(rows.size(), 41u);
    EXPECT_EQ(rows, layout_of(raw, graph::CommitSource::ObjectsOnly));
  }
}

TEST(GraphRows, RowContentsAndRowAt) {
  TempRepo repo;
  repo.commit("first line\n\nbody text");
  const std::string second = repo.commit("second");
  git_repository* raw = nullptr;
  git2::init();
  ASSERT_EQ(git_repository_open(&raw, repo.str().c_str()), 0);
  git2::Repository handle(raw);
  graph::CommitCache cache;
  auto g = graph::GraphIndex::build_scoped(raw, cache, types::GraphScope::All);
  ASSERT_TRUE(g);
  auto row = g->row_at(raw, 0);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->id, second);
  EXPECT_EQ((*row)->summary, "second");
  EXPECT_EQ((*row)->author_name, "Test User");
  EXPECT_EQ((*row)->time, 1700000120);
  EXPECT_EQ((*row)->parent_indices, (std::vector<std::uint32_t>{1}));
  EXPECT_FALSE((*row)->is_signed);
  auto root = g->row_at(raw, 1);
  ASSERT_TRUE(root && *root);
  EXPECT_EQ((*root)->summary, "first line");
  auto past = g->row_at(raw, 2);
  ASSERT_TRUE(past);
  EXPECT_FALSE(*past);
  // Offsets at and past the end, and offsets near the top of the 32-bit range.
  for (std::uint32_t offset : {2u, 3u, UINT32_MAX}) {
    auto page = g->page(raw, offset, UINT32_MAX);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->rows.empty());
    EXPECT_TRUE(page->incoming.empty());
  }
}

TEST(GraphRows, SignedCommitIsFlagged) {
  History h;
  h.commit("A", {}, 1);
  git_repository* repo = h.repo();
  // A commit with a gpgsig header; the signature itself is never verified.
  const std::string body = "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\nparent " + h.id("A") +
                           "\nauthor X <x@example.com> 2 +0000\ncommitter X <x@example.com> 2 "
                           "+0000\ngpgsig -----BEGIN PGP SIGNATURE-----\n abc\n "
                           "-----END PGP SIGNATURE-----\n\nsigned\n";
  git_odb* odb = nullptr;
  ASSERT_EQ(git_repository_odb(&odb, repo), 0);
  git2::Odb owned(odb);
  git_oid id;
  ASSERT_EQ(git_odb_write(&id, odb, body.data(), body.size(), GIT_OBJECT_COMMIT), 0);
  EXPECT_TRUE(graph::is_signed(repo, id));
  EXPECT_FALSE(graph::is_signed(repo, *git2::parse_oid(h.id("A"))));
  EXPECT_FALSE(graph::is_signed(repo, *git2::parse_oid(std::string(40, '1'))));
}

TEST(GraphSearch, MatchRules) {
  History h;
  h.commit("alpha", {}, 1, "Ünïcode Writer");
  h.commit("beta", {"alpha"}, 2);
  h.commit("gamma", {"beta"}, 3);
  h.ref("refs/heads/main", "gamma");
  graph::CommitCache cache;
  auto g = graph::GraphIndex::build_scoped(h.repo(), cache, types::GraphScope::All);
  ASSERT_TRUE(g);
  auto names = [&](std::string_view q, std::uint32_t limit) {
    std::vector<std::string> out;
    auto found = g->search(h.repo(), cache, q, limit);
    EXPECT_TRUE(found) << q;
    if (found)
      for (const auto& r : *found) out.push_back(h.name_of(*git2::parse_oid(r.id)));
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names("", 10), V{});
  EXPECT_EQ(g->search_texts, nullptr) << "an empty query builds nothing";
  EXPECT_EQ(names("BETA SUMMARY", 10), V{"beta"});
  EXPECT_EQ(names("ÜNÏCODE", 10), V{"alpha"});
  EXPECT_EQ(names("gamma@example", 10), V{"gamma"});
  EXPECT_EQ(names(" ", 10), (V{"gamma", "beta", "alpha"}));
  EXPECT_EQ(names(" ", 2), (V{"gamma", "beta"}));
  EXPECT_EQ(names("summary", 0), V{});
  std::string upper = h.id("beta").substr(0, 8);
  for (auto& ch : upper) ch = char(std::toupper(ch));
  EXPECT_EQ(names(upper, 10), V{"beta"});
  // A piece from the middle of an id is no match.
  EXPECT_TRUE(names(h.id("beta").substr(10, 12), 10).empty());
  ASSERT_NE(g->search_texts, nullptr);
  EXPECT_EQ(g->search_texts->size(), 3u);
  ASSERT_NE(cache.texts, nullptr);
  EXPECT_EQ(cache.texts->size(), 3u);
  EXPECT_EQ(g->search_texts->text(2), "alpha summary\nünïcode writer\nalpha@example.com");
  EXPECT_EQ(git2::oid_hex(g->search_texts->id(2)), h.id("alpha"));
}

TEST(GraphSession, CacheRulesOfTheGraphMethods) {
  TempRepo repo;
  repo.commit("a");
  const std::string b = repo.commit("b");
  auto s = tessork::core::session::RepoSession::open(repo.str());
  ASSERT_TRUE(s);

  // A malformed id fails before anything is built.
  auto bad = s->graph_row_of("xyz");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(s->has_graph());

  auto row = s->graph_row_of(b);
  ASSERT_TRUE(row);
  EXPECT_EQ(*row, std::optional<std::uint32_t>(0));
  EXPECT_TRUE(s->has_graph());
  EXPECT_EQ(*s->graph_row_of(std::string(40, 'a')), std::nullopt);

  // The cached graph stays until something drops it.
  const std::string c = repo.commit("c");
  EXPECT_EQ(s->graph_page(0, 10)->rows.size(), 2u);
  auto stats = s->build_graph();
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->row_count, 3u);
  EXPECT_EQ(stats->lane_count, 1u);
  EXPECT_EQ(s->graph_page(0, 10)->rows.front().id, c);

  auto same = s->set_graph_scope(types::GraphScope::All);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->row_count, 3u);
  s->invalidate_graph();
  EXPECT_FALSE(s->has_graph());
  auto found = s->search_commits("B", 5);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().id, b);
  EXPECT_TRUE(s->has_graph());
}

TEST(GraphSession, ASupersededSearchStopsAndTheNextOneAnswers) {
  TempRepo repo;
  repo.commit("alpha");
  const std::string b = repo.commit("beta");
  auto s = tessork::core::session::RepoSession::open(repo.str());
  ASSERT_TRUE(s);
  std::atomic<std::uint64_t> searches{1};
  // Asked for as search 1, while search 2 has come already: nobody waits for its answer,
  // before the texts are read and after (the second time they are all there).
  for (int round = 0; round < 2; ++round) {
    searches = 2;
    auto stopped = s->search_commits_until("beta", 5, {&searches, 1});
    ASSERT_FALSE(stopped) << round;
    EXPECT_EQ(stopped.error().display(), tessork::core::graph::kSearchSuperseded);
    auto found = s->search_commits_until("beta", 5, {&searches, 2});
    ASSERT_TRUE(found) << found.error().display();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().id, b);
  }
}

TEST(GraphSession, FailedBuildsCacheNothingAndBuildGraphKeepsTheOld) {
  TempRepo repo;
  repo.commit("a");
  auto s = tessork::core::session::RepoSession::open(repo.str());
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->build_graph());
  // An unreadable reference store makes the reference list fail to open.
  const fs::path refs = repo.path() / ".git" / "refs";
  fs::rename(refs, repo.path() / ".git" / "refs-away");
  auto failed = s->build_graph();
  fs::rename(repo.path() / ".git" / "refs-away", refs);
  if (failed) GTEST_SKIP() << "libgit2 lists references without a refs folder here";
  EXPECT_TRUE(s->has_graph());
  fs::rename(refs, repo.path() / ".git" / "refs-away");
  EXPECT_FALSE(s->set_graph_scope(types::GraphScope::Local));
  EXPECT_FALSE(s->has_graph());
  EXPECT_EQ(s->graph_scope(), types::GraphScope::Local);
  fs::rename(repo.path() / ".git" / "refs-away", refs);
}

namespace {

/// Whether a thread of this process waits in the system call that opens `path`: the kernel
/// shows each waiting thread's call and its arguments, and the path argument points into this
/// process's own memory. Reads the path only of a thread waiting in an open.
bool thread_waits_opening(const fs::path& path) {
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "syscall");
    long number = -1;
    std::string dirfd, name;
    if (!(in >> number >> dirfd >> name) || number != SYS_openat) continue;
    const auto* text = reinterpret_cast<const char*>(std::stoull(name, nullptr, 16));
    if (text != nullptr && path == text) return true;
  }
  return false;
}

}  // namespace

// A build holds the session for as long as it runs (seconds on a large history); the scope the
// page asks for meanwhile is stored, and must be answered at once. The build here waits at a
// gate: libgit2's opening of the object database's alternates file, a pipe with no writer
// (libgit2 opens it as it would a file, and the open waits for a writer; once it has one,
// libgit2 reads nothing of an empty file and goes on). The gated call is a scope change, which
// stores its scope before it builds.
TEST(GraphSession, GraphScopeAnswersWhileABuildRuns) {
  TempRepo repo;
  repo.commit("a");
  tessork::test::TestApp app;
  const std::string p = "\"path\":" + tessork::core::json::to_json(repo.str());
  ASSERT_EQ(app.call("get_graph_scope", "{" + p + "}"), (tessork::test::Answer{true, "\"all\""}));
  const fs::path chain = repo.path() / ".git/objects/info/alternates";
  fs::create_directories(chain.parent_path());
  ASSERT_EQ(::mkfifo(chain.c_str(), 0600), 0);
  auto pending = std::async(std::launch::async, [&] {
    return app.call("set_graph_scope", "{" + p + ",\"scope\":\"local\"}");
  });
  // The gate opens by opening its writing end, which the build's open waits for; however the
  // test ends, so that the build does not wait for ever. Opening a writer before there is a
  // reader would fail, and once there is one it lets the build on: the test waits until a
  // thread is seen waiting in the open instead.
  struct Gate {
    const fs::path& chain;
    bool opened = false;
    void open() {
      if (std::exchange(opened, true)) return;
      const int fd = ::open(chain.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      // Gone while the writer is open: later opens of the object database find no alternates
      // file, or a writer, and do not wait.
      fs::remove(chain);
      if (fd >= 0) ::close(fd);
    }
    ~Gate() { open(); }
  } gate{chain};
  bool waiting = false;
  for (int tries = 0; !waiting && tries < 12000; ++tries) {
    waiting = thread_waits_opening(chain);
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(waiting) << "the build never opened the alternates file";

  EXPECT_EQ(app.call("get_graph_scope", "{" + p + "}"), (tessork::test::Answer{true, "\"local\""}));
  // It answered while the build still waits at the gate.
  EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  gate.open();
  EXPECT_EQ(pending.get(), (tessork::test::Answer{true, R"({"rowCount":1,"laneCount":1})"}));
  EXPECT_EQ(app.call("get_graph_scope", "{" + p + "}"), (tessork::test::Answer{true, "\"local\""}));
}

TEST(GraphSession, ShallowCloneStopsAtItsBoundary) {
  TempRepo origin;
  origin.commit("a");
  origin.commit("b");
  origin.commit("c");
  tessork::test::TempDir dir;
  tessork::test::git(dir.path(), {"clone", "-q", "--depth", "2", "file://" + origin.str(), "c"});
  auto s = tessork::core::session::RepoSession::open(dir.str() + "/c");
  ASSERT_TRUE(s);
  auto page = s->graph_page(0, 10);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->rows.size(), 2u);
  EXPECT_EQ(page->rows[0].parent_indices, (std::vector<std::uint32_t>{1}));
  EXPECT_TRUE(page->rows[1].parent_indices.empty());
}

namespace {

/// A wide history in one fast-import run: `lines` lines of development, each a few commits
/// deep, with merges between neighbours, so that one generation holds many unread commits.
void make_wide(const TempRepo& repo, int lines, int depth) {
  std::string in;
  int mark = 0;
  in +=
      "commit refs/heads/main\nmark :1\ncommitter C <c@example.com> 1700000000 +0000\ndata "
      "5\nroot\n";
  mark = 1;
  std::vector<int> tips(std::size_t(lines), 1);
  for (int d = 0; d < depth; ++d) {
    for (int l = 0; l < lines; ++l) {
      const std::string msg = "line " + std::to_string(l) + " step " + std::to_string(d) + "\n";
      in += "commit refs/heads/w" + std::to_string(l) + "\nmark :" + std::to_string(++mark) + "\n";
      in += "committer C <c@example.com> " + std::to_string(1700000000 + d * 100 + l % 7) +
            " +0000\n";
      in += "data " + std::to_string(msg.size()) + "\n" + msg;
      in += "from :" + std::to_string(tips[std::size_t(l)]) + "\n";
      if (d % 3 == 2 && l > 0) in += "merge :" + std::to_string(tips[std::size_t(l - 1)]) + "\n";
      tips[std::size_t(l)] = mark;
    }
  }
  // Annotated tags on some commits, one of them the only way to reach its commit.
  in += "commit refs/heads/gone\nmark :" + std::to_string(++mark) +
        "\ncommitter C <c@example.com> 1600000000 +0000\ndata 5\ngone\nfrom :1\n";
  for (int t = 0; t < 4; ++t) {
    const int target = t == 0 ? mark : 2 + t * 7;
    in += "tag v" + std::to_string(t) + "\nfrom :" + std::to_string(target) +
          "\ntagger C <c@example.com> 1700000000 +0000\ndata 4\ntag\n";
  }
  tessork::core::process::Command cmd{.program = "git"};
  cmd.arg("-C").arg(repo.str()).arg("fast-import").arg("--quiet");
  auto outcome = tessork::core::process::run(cmd, in);
  ASSERT_TRUE(outcome.finished && outcome.finished->success())
      << (outcome.finished ? outcome.finished->err : "");
  repo.git({"update-ref", "-d", "refs/heads/gone"});
}

/// Makes every object loose: moves the packs out and unpacks them back into the repository.
void unpack_all(const TempRepo& repo) {
  std::vector<std::string> packs;
  for (const auto& entry : fs::directory_iterator(repo.path() / ".git/objects/pack"))
    if (entry.path().extension() == ".pack")
      packs.push_back(repo.read(fs::relative(entry.path(), repo.path()).string()));
  ASSERT_FALSE(packs.empty());
  fs::remove_all(repo.path() / ".git/objects/pack");
  fs::create_directories(repo.path() / ".git/objects/pack");
  for (const auto& bytes : packs) {
    tessork::core::process::Command cmd{.program = "git"};
    cmd.arg("-C").arg(repo.str()).arg("unpack-objects").arg("-q");
    auto outcome = tessork::core::process::run(cmd, bytes);
    ASSERT_TRUE(outcome.finished && outcome.finished->success());
  }
}

std::vector<std::string> layout_at(const TempRepo& repo, graph::CommitSource source) {
  git_repository* raw = nullptr;
  EXPECT_EQ(git_repository_open(&raw, repo.str().c_str()), 0);
  git2::Repository handle(raw);
  return layout_of(raw, source);
}

}  // namespace

// Commits read straight from the packs (on several threads when a generation is wide), commits
// a pack stores as deltas, and loose commits must all give one and the same graph.
TEST(GraphBuild, PackedDeltifiedAndLooseCommitsGiveTheSameGraph) {
  git2::init();
  TempRepo repo;
  make_wide(repo, 60, 6);
  const auto packed = layout_at(repo, graph::CommitSource::ObjectsOnly);
  ASSERT_EQ(packed.size(), 1u + 1 + 60 * 6 + 1);

  repo.git({"repack", "-adf", "--depth=50", "--window=250"});
  EXPECT_EQ(layout_at(repo, graph::CommitSource::ObjectsOnly), packed) << "repacked";

  unpack_all(repo);
  EXPECT_EQ(layout_at(repo, graph::CommitSource::ObjectsOnly), packed) << "loose";

  repo.git({"commit-graph", "write", "--reachable"});
  EXPECT_EQ(layout_at(repo, graph::CommitSource::Automatic), packed) << "commit-graph";
}

// The build reads commits the pack stores as deltas itself rather than through libgit2 (which
// reads every pack behind one lock): each commit's bytes must be exactly git's, through the
// mappings and copied out of the files alike, and the entry headers alone must tell that the
// object is a commit.
TEST(GraphBuild, PackReaderGivesDeltaStoredCommitsAsGitDoes) {
  git2::init();
  TempRepo repo;
  make_wide(repo, 60, 6);
  // A commit whose stream is longer than a first read of the file takes: a message that does
  // not compress.
  std::string noise;
  std::uint32_t state = 1;
  for (int k = 0; k < 12000; ++k) {
    state = state * 1103515245u + 12345u;
    noise.push_back(char('!' + (state >> 16) % 90));
  }
  // Its files make the pack large enough that its files are kept open for copying out.
  std::string files;
  for (int k = 0; k < 17000; ++k) {
    const std::string body = "file " + std::to_string(k) + "\n";
    files += "M 100644 inline f/" + std::to_string(k) + "\ndata " + std::to_string(body.size()) +
             "\n" + body + "\n";
  }
  quick_git(repo, {"fast-import", "--quiet"},
            "commit refs/heads/long\ncommitter C <c@example.com> 1700000000 +0000\ndata " +
                std::to_string(noise.size()) + "\n" + noise + "\nfrom refs/heads/main^0\n" + files +
                "\n");
  repo.git({"repack", "-adfq", "--depth=50", "--window=250"});
  // The fixture must hold what it is about: commits stored as deltas.
  std::size_t delta_commits = 0;
  for (const auto& entry : fs::directory_iterator(repo.path() / ".git/objects/pack")) {
    if (entry.path().extension() != ".idx") continue;
    std::istringstream lines(repo.git({"verify-pack", "-v", entry.path().string()}).out);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
      if (f.size() == 7 && f[1] == "commit") ++delta_commits;
    }
  }
  ASSERT_GT(delta_commits, 50u);

  using Lookup = graph::detail::PackFiles::Lookup;
  const auto packs = graph::detail::PackFiles::open((repo.path() / ".git/objects").string());
  std::istringstream ids(repo.git({"rev-list", "--all"}).out);
  std::string hex, text;
  std::size_t read = 0;
  for (; std::getline(ids, hex); ++read) {
    git_oid id;
    ASSERT_EQ(git_oid_fromstr(&id, hex.c_str()), 0);
    EXPECT_TRUE(packs.holds_commit(id)) << hex;
    const std::string want = repo.git({"cat-file", "commit", hex}).out;
    for (const Lookup lookup : {Lookup::Mapped, Lookup::Reading}) {
      ASSERT_TRUE(packs.read_commit(id, text, lookup)) << hex;
      EXPECT_EQ(text, want) << hex;
    }
  }
  EXPECT_EQ(read, 1u + 60 * 6 + 1 + 1);
  // Other objects are no commits, however they are stored.
  const std::string tree = repo.git({"rev-parse", "main^{tree}"}).out.substr(0, 40);
  const std::string tag = repo.git({"rev-parse", "v1"}).out.substr(0, 40);
  for (const std::string& other : {tree, tag}) {
    git_oid id;
    ASSERT_EQ(git_oid_fromstr(&id, other.c_str()), 0);
    EXPECT_FALSE(packs.holds_commit(id)) << other;
    EXPECT_FALSE(packs.read_commit(id, text, Lookup::Mapped)) << other;
    EXPECT_FALSE(packs.read_commit(id, text, Lookup::Reading)) << other;
  }
  git_oid tag_id;
  ASSERT_EQ(git_oid_fromstr(&tag_id, tag.c_str()), 0);
  ASSERT_TRUE(packs.read_tag(tag_id, text));
  EXPECT_EQ(text, repo.git({"cat-file", "tag", tag}).out);
}

// A first search over a large history reads its commits from the packs on several threads;
// the texts must be the ones a plain reading through the repository gives.
TEST(GraphSearch, TextsReadFromPacksMatchAPlainReading) {
  git2::init();
  TempRepo repo;
  make_tangled(repo, 0, 2300);
  auto texts_of = [&](std::vector<std::string>& out) {
    git_repository* raw = nullptr;
    ASSERT_EQ(git_repository_open(&raw, repo.str().c_str()), 0);
    git2::Repository handle(raw);
    graph::CommitCache cache;
    auto g = graph::GraphIndex::build_scoped(raw, cache, types::GraphScope::All);
    ASSERT_TRUE(g);
    auto found = g->search(raw, cache, "change 22", 1000);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 111u);  // change 22, 220-229, 2200-2299
    ASSERT_TRUE(g->search_texts);
    for (std::size_t k = 0; k < g->search_texts->size(); ++k)
      out.push_back(git2::oid_hex(g->search_texts->id(k)) + " " +
                    std::string(g->search_texts->text(k)));
  };
  std::vector<std::string> packed, loose;
  texts_of(packed);
  ASSERT_EQ(packed.size(), 2300u);
  unpack_all(repo);
  texts_of(loose);
  EXPECT_EQ(packed, loose);
}

// Rows read each commit once; their signature flag must still be the signature test's answer,
// also for messages that merely mention the header's name.
TEST(GraphRows, SignedFlagOfRowsIsTheSignatureTest) {
  History h;
  h.commit("A", {}, 1);
  git_odb* odb = nullptr;
  ASSERT_EQ(git_repository_odb(&odb, h.repo()), 0);
  git2::Odb owned(odb);
  const std::string base =
      "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\nparent " + h.id("A") +
      "\nauthor X <x@example.com> 2 +0000\ncommitter X <x@example.com> 2 +0000\n";
  const std::string bodies[] = {
      base + "gpgsig -----BEGIN PGP SIGNATURE-----\n abc\n -----END PGP SIGNATURE-----\n\nsigned\n",
      base + "\nmentions gpgsig in passing\n",
      base + "\nsummary\n\ngpgsig a line of the message\n",
      base + "gpgsigx not the header\n\nclose\n",
      base + "\nplain\n",
  };
  for (const auto& body : bodies) {
    git_oid id;
    ASSERT_EQ(git_odb_write(&id, odb, body.data(), body.size(), GIT_OBJECT_COMMIT), 0);
    git_reference* ref = nullptr;
    ASSERT_EQ(git_reference_create(&ref, h.repo(), "refs/heads/main", &id, 1, nullptr), 0);
    git_reference_free(ref);
    graph::CommitCache cache;
    auto g = graph::GraphIndex::build_scoped(h.repo(), cache, types::GraphScope::All);
    ASSERT_TRUE(g);
    auto row = g->row_at(h.repo(), 0);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->is_signed, graph::is_signed(h.repo(), id)) << body;
  }
}

// A page reads its commits straight from the packs on several threads and takes the edges
// entering it from the nearest checkpoint above it; both must give what reading every row
// through the repository and walking every row above the page give. The history spans several
// checkpoints, has edges running past many of them, a signed commit, a summary that is not
// UTF-8, commits the pack stores as deltas and loose commits.
TEST(GraphRows, PagesMatchRowsReadOneByOneAndEdgesWalkedFromTheTop) {
  git2::init();
  TempRepo repo;
  make_tangled(repo, 0, 9500);
  auto import = [&](const std::string& in) {
    quick_git(repo, {"fast-import", "--quiet", "--force"}, in);
  };
  // An old side line merged at the top: its edges cross every checkpoint on the way down.
  import(
      "commit refs/heads/old\nmark :1\ncommitter C <c@example.com> 1700000100 +0000\ndata 4\nold\n"
      "from refs/heads/main~1500\n\n"
      "commit refs/heads/main\ncommitter C <c@example.com> 1800000000 +0000\ndata 6\nmerge\n"
      "from refs/heads/main^0\nmerge :1\nmerge refs/heads/l2~700\n\n");
  quick_git(repo, {"repack", "-adf", "--depth=50", "--window=250"});
  {
    git_repository* raw = nullptr;
    ASSERT_EQ(git_repository_open(&raw, repo.str().c_str()), 0);
    git2::Repository handle(raw);
    git_odb* odb = nullptr;
    ASSERT_EQ(git_repository_odb(&odb, raw), 0);
    git2::Odb owned(odb);
    git_oid main_id;
    ASSERT_EQ(git_reference_name_to_id(&main_id, raw, "refs/heads/main"), 0);
    // Loose commits on top of the packed history.
    const std::string head = "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\nparent " +
                             git2::oid_hex(main_id) +
                             "\nauthor X <x@example.com> 1800000100 +0000\ncommitter X "
                             "<x@example.com> 1800000100 +0000\n";
    const std::string bodies[] = {
        head +
            "gpgsig -----BEGIN PGP SIGNATURE-----\n abc\n -----END PGP SIGNATURE-----\n\nsigned\n",
        head + "\nnot \xff utf-8\n",
    };
    int n = 0;
    for (const auto& body : bodies) {
      git_oid id;
      ASSERT_EQ(git_odb_write(&id, odb, body.data(), body.size(), GIT_OBJECT_COMMIT), 0);
      git_reference* ref = nullptr;
      ASSERT_EQ(git_reference_create(&ref, raw, ("refs/heads/loose" + std::to_string(n++)).c_str(),
                                     &id, 1, nullptr),
                0);
      git_reference_free(ref);
    }
  }
  // Packed as well, so that the packs hold the signed and the non-UTF-8 commit too.
  for (const bool packed_again : {false, true}) {
    SCOPED_TRACE(packed_again ? "all packed" : "some loose");
    if (packed_again) quick_git(repo, {"repack", "-ad"});
    git_repository* raw = nullptr;
    ASSERT_EQ(git_repository_open(&raw, repo.str().c_str()), 0);
    git2::Repository handle(raw);
    graph::CommitCache cache;
    auto g = graph::GraphIndex::build_scoped(raw, cache, types::GraphScope::All);
    ASSERT_TRUE(g);
    const std::uint32_t rows = g->size();
    ASSERT_GT(rows, 2 * graph::GraphIndex::kCrossingStep + 200);
    std::vector<std::uint32_t> offsets = {0, 1, rows - 200, rows - 1, rows};
    for (std::uint32_t step = 1; step * graph::GraphIndex::kCrossingStep < rows; ++step)
      for (int d = -2; d <= 2; ++d)
        offsets.push_back(rows - 1 - step * graph::GraphIndex::kCrossingStep + d);
    for (std::uint32_t o = 0; o < rows; o += 389) offsets.push_back(o);
    bool saw_signed = false;
    for (const std::uint32_t o : offsets) {
      auto page = g->page(raw, o, 200);
      ASSERT_TRUE(page);
      std::string want, got;
      for (std::uint32_t r = o; r < std::min(rows, o + 200); ++r) {
        auto row = g->row_at(raw, r);
        ASSERT_TRUE(row && *row);
        const auto& v = **row;
        saw_signed = saw_signed || v.is_signed;
        want += std::to_string(v.index) + " " + v.id + " " + v.summary + " " + v.author_name + " " +
                std::to_string(v.time) + " " + std::to_string(v.lane) +
                (v.is_signed ? " signed" : "");
        for (std::size_t k = 0; k < v.parent_indices.size(); ++k)
          want +=
              " " + std::to_string(v.parent_indices[k]) + "/" + std::to_string(v.parent_lanes[k]);
        want += "\n";
      }
      std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
      for (std::uint32_t r = 0; r < std::min(o, rows); ++r) {
        const graph::Entry e = g->entry(r);
        for (std::size_t k = 0; k < e.parent_indices.size(); ++k)
          if (e.parent_indices[k] >= o &&
              seen.insert({e.parent_lanes[k], e.parent_indices[k]}).second)
            want += "{" + std::to_string(e.parent_lanes[k]) + "," +
                    std::to_string(e.parent_indices[k]) + "}";
      }
      for (const auto& v : page->rows) {
        got += std::to_string(v.index) + " " + v.id + " " + v.summary + " " + v.author_name + " " +
               std::to_string(v.time) + " " + std::to_string(v.lane) +
               (v.is_signed ? " signed" : "");
        for (std::size_t k = 0; k < v.parent_indices.size(); ++k)
          got +=
              " " + std::to_string(v.parent_indices[k]) + "/" + std::to_string(v.parent_lanes[k]);
        got += "\n";
      }
      for (const auto& e : page->incoming)
        got += "{" + std::to_string(e.lane) + "," + std::to_string(e.parent_index) + "}";
      ASSERT_EQ(got, want) << "page at " << o;
    }
    EXPECT_TRUE(saw_signed);
  }
}

// Pages and searches hand commits read from the packs, unhashed, to an in-memory store under
// the id they were asked for: libgit2 must refuse bytes that do not match that id, so that a
// damaged pack entry is read again through the repository (which reports the damage).
TEST(GraphRows, InMemoryStoreRefusesBytesThatDoNotMatchTheirId) {
  git2::init();
  git_odb* odb = nullptr;
  git_odb_backend* store = nullptr;
  ASSERT_EQ(git_odb_new(&odb), 0);
  git2::Odb owned(odb);
  ASSERT_EQ(git_mempack_new(&store), 0);
  ASSERT_EQ(git_odb_add_backend(odb, store, 1), 0);
  git_repository* raw = nullptr;
  ASSERT_EQ(git_repository_wrap_odb(&raw, odb), 0);
  git2::Repository repo(raw);
  const std::string body =
      "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\nauthor X <x@example.com> 1 +0000\n"
      "committer X <x@example.com> 1 +0000\n\nhello\n";
  git_oid right;
  ASSERT_EQ(git_odb_hash(&right, body.data(), body.size(), GIT_OBJECT_COMMIT), 0);
  git_oid wrong = right;
  wrong.id[7] ^= 1;
  for (const git_oid& id : {right, wrong})
    ASSERT_EQ(store->write(store, &id, body.data(), body.size(), GIT_OBJECT_COMMIT), 0);
  git_commit* commit = nullptr;
  ASSERT_EQ(git_commit_lookup(&commit, raw, &right), 0);
  git_commit_free(commit);
  EXPECT_LT(git_commit_lookup(&commit, raw, &wrong), 0);
  git_error_clear();
}

// A graph keeps the packs it was built from mapped for its pages. Once git has rewritten them
// without a commit the graph still shows, a page holding that row fails as a reading through
// the repository does, instead of showing the commit from the removed pack.
TEST(GraphRows, PageOfACommitGitHasPrunedFails) {
  git2::init();
  TempRepo repo;
  make_tangled(repo, 0, 300);
  repo.git({"checkout", "-q", "-f", "main"});
  repo.git({"branch", "side", "l1"});
  repo.git({"commit", "-q", "--allow-empty", "-m", "side only"});  // on main, then moved away
  const std::string gone = repo.head();
  repo.git({"update-ref", "refs/heads/side", gone});
  repo.git({"reset", "-q", "--hard", "HEAD~1"});
  repo.git({"repack", "-adq"});
  git_repository* raw = nullptr;
  ASSERT_EQ(git_repository_open(&raw, repo.str().c_str()), 0);
  git2::Repository handle(raw);
  graph::CommitCache cache;
  auto g = graph::GraphIndex::build_scoped(raw, cache, types::GraphScope::All);
  ASSERT_TRUE(g);
  git_oid gone_id;
  ASSERT_EQ(git_oid_fromstr(&gone_id, gone.c_str()), 0);
  const auto row = g->row_of(gone_id);
  ASSERT_TRUE(row);
  ASSERT_TRUE(g->page(raw, 0, 200));

  repo.git({"branch", "-D", "side"});
  repo.git({"reflog", "expire", "--expire=now", "--all"});
  repo.git({"gc", "-q", "--prune=now"});
  git_odb* odb = nullptr;
  ASSERT_EQ(git_repository_odb(&odb, raw), 0);
  git2::Odb owned(odb);
  git_odb_refresh(odb);
  ASSERT_FALSE(git_odb_exists(odb, &gone_id));
  auto page = g->page(raw, 0, 200);
  EXPECT_FALSE(page);
  auto later = g->page(raw, *row + 1, 200);  // rows below it are all still there
  EXPECT_TRUE(later);
}
