/*
 * Checks reference listing, incoming commits and reflog reading against real repositories built
 * with the git command line. Fixtures create the references, a session opens the repository
 * afterwards, and results are flattened into text lines so that whole lists compare at once, order
 * included. One test stores the same references in several ways and expects one answer; another
 * takes its expected lines from git's own output. The remaining tests cover the upstream counts,
 * the naming rules for reflogs, and logs that are absent or name missing objects.
 */
#include "core/ref_lists.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "core/session.hpp"
#include "fixture.hpp"

using tessork::core::session::RepoSession;
using tessork::test::rev;
using tessork::test::TempRepo;
using tessork::test::trimmed;
namespace ref_lists = tessork::core::ref_lists;
namespace types = tessork::core::types;

namespace {

// Gives an absent value its own text, so it cannot pass for an empty string or, in the overload
// below, for a count of zero.
std::string opt(const std::optional<std::string>& v) {
  return v.value_or("<null>");
}
std::string opt(const std::optional<std::uint32_t>& v) {
  return v ? std::to_string(*v) : "<null>";
}

const char* kind_name(types::RefKind k) {
  switch (k) {
    case types::RefKind::LocalBranch:
      return "local";
    case types::RefKind::RemoteBranch:
      return "remote";
    case types::RefKind::Tag:
      return "tag";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return "?";
}

/// One listed reference as a line, so a whole list compares at once.
std::string describe(const types::RefInfo& r) {
  // A branch at a commit abc1234... with no upstream ends in " abc1234 up=<null> <null>/<null>",
  // while one level with its upstream ends in "0/0".
  return r.name + " " + r.short_name + " " + kind_name(r.kind) + " " + r.target_id.substr(0, 7) +
         (r.is_head ? " head" : "") + " up=" + opt(r.upstream) + " " + opt(r.ahead) + "/" +
         opt(r.behind);
}

std::vector<std::string> describe(const std::vector<types::RefInfo>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(describe(r));
  return out;
}

std::vector<std::string> ids(const std::vector<types::CommitInfo>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.id);
  return out;
}

/// An upstream with three commits on main, and a clone-like repository whose main is two
/// behind origin/main, dev one ahead and two behind, "ahead" one ahead only, "solo" without
/// upstream; tags lightweight, annotated and of a tree; origin/HEAD and a notes ref.
struct TrackingRepos {
  TempRepo up;
  TempRepo repo;
  std::string c1, c2, c3, d1, a1;

  // The order matters: the fetch needs the three commits, each branch -u acts on the branch just
  // checked out, and main comes last among the checkouts so that HEAD ends on it.
  TrackingRepos() {
    c1 = up.commit("one");
    c2 = up.commit("two");
    c3 = up.commit("three");
    repo.git({"remote", "add", "origin", up.str()});
    repo.git({"fetch", "-q", "origin"});
    repo.git({"remote", "set-head", "origin", "main"});
    // Starting at c1 and adding one commit puts dev one ahead, with c2 and c3 as the two it is
    // behind.
    repo.git({"checkout", "-q", "-b", "dev", c1});
    repo.git({"branch", "-q", "-u", "origin/main"});
    d1 = repo.commit("dev work", "dev.txt");
    // Starts at c3, so its own commit leaves it 1/0 against origin/main.
    repo.git({"checkout", "-q", "-b", "ahead", "origin/main"});
    repo.git({"branch", "-q", "-u", "origin/main"});
    a1 = repo.commit("ahead work", "ahead.txt");
    repo.git({"branch", "-q", "solo", c2});
    repo.git({"checkout", "-q", "-b", "main", c1});
    repo.git({"branch", "-q", "-u", "origin/main"});
    repo.git({"tag", "light", c1});
    repo.git({"tag", "-a", "-m", "release notes", "release", c3});
    // The peel syntax names the tree of c1, giving a lightweight tag that leads to no commit.
    repo.git({"tag", "treetag", c1 + "^{tree}"});
    repo.git({"notes", "add", "-m", "a note", c1});
  }
};

/// Runs git in `dir` with `input` as its standard input; fails the test when git fails.
void git_with_input(const TempRepo& repo, const std::vector<std::string>& args,
                    const std::string& input) {
  tessork::core::process::Command cmd{.program = "git", .args = args, .cwd = repo.str()};
  auto run = tessork::core::process::run(cmd, input);
  // Standard error exists only if the process finished, hence the separate text for a git that did
  // not run.
  ASSERT_TRUE(run.finished && run.finished->success())
      << (run.finished ? run.finished->err : std::string("git did not run"));
}

/// Every kind of reference the list has to judge, on top of the tracking repositories: tags
/// of trees and blobs, annotated or not, tags of tags, tag objects whose stated type is not
/// their object's, a branch at a missing object, symbolic references (to a branch, to a tag,
/// to nothing, among the remote-tracking branches), branches whose upstream is gone, whose
/// remote is missing, which follow a local branch, a symbolic one or a tag, one with half an
/// upstream configured, a name that is not UTF-8, and a reference outside the listed folders.
struct EveryKind : TrackingRepos {
  std::string tree, blob;
  // The base constructor has already run, so the commit ids are set and HEAD is on main.
  EveryKind() {
    tree = trimmed(repo.git({"rev-parse", c1 + "^{tree}"}).out);
    blob = trimmed(repo.git({"rev-parse", c1 + ":file.txt"}).out);
    repo.git({"tag", "-a", "-m", "a tree", "annotree", tree});
    repo.git({"tag", "blobtag", blob});
    repo.git({"tag", "-a", "-m", "a blob", "annoblob", blob});
    repo.git({"tag", "-a", "-m", "outer", "outer", "release"});
    repo.git({"tag", "-a", "-m", "outer of a tree", "outertree", "annotree"});
    repo.git({"tag", "-a", "-m", "outer of outer", "outerouter", "outer"});
    // The two tags err in opposite directions: one says commit but holds a tree, the other says
    // tree but holds a commit. Neither is in expected(), so a listed tag needs both its stated
    // type and its real object to be a commit.
    liar("says-commit", tree, "commit");
    liar("says-tree", c1, "tree");
    // The upstream is configured under the alias's own name, but the commit comes from dev, so
    // alias is listed at d1 with dev's counts of 1/2.
    repo.git({"symbolic-ref", "refs/heads/alias", "refs/heads/dev"});
    repo.git({"config", "branch.alias.remote", "origin"});
    repo.git({"config", "branch.alias.merge", "refs/heads/main"});
    // Points at a branch that does not exist, so it has no commit and is left out.
    repo.git({"symbolic-ref", "refs/heads/dangling", "refs/heads/nowhere"});
    repo.git({"symbolic-ref", "refs/tags/symtag", "refs/tags/release"});
    // Symbolic references are left out here among the remote-tracking branches, although those
    // among local branches and tags are listed.
    repo.git({"symbolic-ref", "refs/remotes/origin/alias", "refs/remotes/origin/main"});
    // The remote exists but has no such tracking branch; for "lost" the remote itself is not
    // configured. Both are expected to show no upstream at all.
    upstream("gone", c2, "origin", "refs/heads/vanished");
    upstream("lost", c2, "nosuch", "refs/heads/main");
    // The remote "." means this same repository, so the upstream is a local reference.
    upstream("follower", c1, ".", "refs/heads/ahead");
    // Following a symbolic branch, or a tag as on the next line, still names the upstream but
    // gives no counts.
    upstream("symfollow", c1, ".", "refs/heads/alias");
    upstream("tagfollow", c1, ".", "refs/tags/release");
    upstream("feature/deep/x", c3, "origin", "refs/heads/main");
    repo.git({"branch", "-q", "half", c2});
    repo.git({"config", "branch.half.remote", "origin"});  // no merge: no upstream
    repo.git({"update-ref", "refs/other/x", c1});
    // Written as a file because git refuses to point a reference at an object it does not have.
    std::ofstream(repo.path() / ".git/refs/heads/ghost")
        << "0123456789abcdef0123456789abcdef01234567\n";
    // The commit is real, so the name alone, with its lone byte e9, keeps this branch out of the
    // expected list.
    std::ofstream(repo.path() / ".git/refs/heads/caf\xe9") << c1 << "\n";
  }
  /// A tag object stating `type` for the object `target`, made as git would not make it.
  void liar(const std::string& name, const std::string& target, const std::string& type) {
    const std::string text = "object " + target + "\ntype " + type + "\ntag " + name +
                             "\ntagger T <t@example.com> 1700000000 +0000\n\nstated wrongly\n";
    const std::string file = (repo.path() / ".git" / ("liar-" + name)).string();
    // The stream closes at the end of this statement, so hash-object reads the complete text.
    std::ofstream(file) << text;
    // The --literally option skips the format checks, and -w stores the object and prints its id.
    const std::string id =
        trimmed(repo.git({"hash-object", "-t", "tag", "-w", "--literally", file}).out);
    repo.git({"update-ref", "refs/tags/" + name, id});
  }
  /// Every object into one pack, deltas where git finds them. Named one by one: `git repack`
  /// walks the references and refuses the missing object and the lying tags.
  void repack() {
    // Prints one id per line, the form in which pack-objects takes its input.
    const std::string all =
        repo.git({"cat-file", "--batch-all-objects", "--batch-check=%(objectname)"}).out;
    tessork::core::process::Command cmd{.program = "git"};
    cmd.arg("-C").arg(repo.str()).arg("pack-objects").arg("-q").arg("--window=250");
    // The pack prefix is relative and resolves inside the repository because of -C.
    cmd.arg("--depth=50").arg(".git/objects/pack/pack");
    auto packed = tessork::core::process::run(cmd, all);
    ASSERT_TRUE(packed.finished && packed.finished->success());
    // Removes the loose copies, so that later reads have to use the pack.
    repo.git({"prune-packed"});
  }
  // Writes the two config keys directly, since git branch -u would refuse an upstream that does
  // not exist.
  void upstream(const std::string& branch, const std::string& at, const std::string& remote,
                const std::string& merge) {
    repo.git({"branch", "-q", branch, at});
    repo.git({"config", "branch." + branch + ".remote", remote});
    repo.git({"config", "branch." + branch + ".merge", merge});
  }
  /// The list every way of storing these references gives, HEAD on `head` (or detached).
  std::vector<std::string> expected(const std::optional<std::string>& head) const {
    auto c = [](const std::string& id) { return id.substr(0, 7); };
    // An empty head equals no name, so a detached HEAD marks nothing. Only ahead, dev and main can
    // carry the mark; the other lines leave it out.
    auto h = [&](const std::string& name) { return head == name ? " head" : ""; };
    const std::string none = " up=<null> <null>/<null>";
    // Lines are in order of full name. As examples of the counts, follower sits at c1 and lacks
    // c2, c3 and a1 of "ahead", so it is 0/3, and feature/deep/x sits on origin/main itself, so it
    // is 0/0. The tags of tags (outer, outerouter) show the commit c3 at the end of the chain.
    return {
        "refs/heads/ahead ahead local " + c(a1) + h("ahead") + " up=origin/main 1/0",
        "refs/heads/alias alias local " + c(d1) + " up=origin/main 1/2",
        "refs/heads/dev dev local " + c(d1) + h("dev") + " up=origin/main 1/2",
        "refs/heads/feature/deep/x feature/deep/x local " + c(c3) + " up=origin/main 0/0",
        "refs/heads/follower follower local " + c(c1) + " up=ahead 0/3",
        "refs/heads/gone gone local " + c(c2) + none,
        "refs/heads/half half local " + c(c2) + none,
        "refs/heads/lost lost local " + c(c2) + none,
        "refs/heads/main main local " + c(c1) + h("main") + " up=origin/main 0/2",
        "refs/heads/solo solo local " + c(c2) + none,
        "refs/heads/symfollow symfollow local " + c(c1) + " up=alias <null>/<null>",
        "refs/heads/tagfollow tagfollow local " + c(c1) + " up=release <null>/<null>",
        "refs/remotes/origin/main origin/main remote " + c(c3) + none,
        "refs/tags/light light tag " + c(c1) + none,
        "refs/tags/outer outer tag " + c(c3) + none,
        "refs/tags/outerouter outerouter tag " + c(c3) + none,
        "refs/tags/release release tag " + c(c3) + none,
        "refs/tags/symtag symtag tag " + c(c3) + none,
    };
  }
};

}  // namespace

// The same references stored each way the store allows (loose files, packed-refs with and
// without the tags' peeled ids, packed entries shadowed by loose files, a store with a file
// that is no reference, seen from a linked worktree) list the same.
TEST(Refs, EveryKindOfReferenceListsTheSameHoweverStored) {
  struct Case {
    const char* what;
    void (*store)(EveryKind&);
    // The defaults here and for open_at let most rows give just a name and a function.
    std::optional<std::string> head = "main";
    const char* open_at = "";  // below the repository's folder: a linked worktree
  } cases[] = {
      {"loose", [](EveryKind&) {}},
      {"packed",
       [](EveryKind& k) {
         // The --all option packs branches as well as tags; symbolic references stay as loose
         // files.
         k.repo.git({"pack-refs", "--all"});
       }},
      {"packed, shadowed by loose files",
       [](EveryKind& k) {
         // Packs wrong targets first and then writes the right ones as loose files. If the packed
         // entry won, solo would show c3 instead of c2.
         k.repo.git({"update-ref", "refs/heads/solo", k.c3});
         k.repo.git({"update-ref", "refs/tags/light", k.c2});
         k.repo.git({"pack-refs", "--all"});
         std::ofstream(k.repo.path() / ".git/refs/heads/solo") << k.c2 << "\n";
         std::ofstream(k.repo.path() / ".git/refs/tags/light") << k.c1 << "\n";
       }},
      {"packed without the peeled ids",
       [](EveryKind& k) {
         k.repo.git({"pack-refs", "--all"});
         const auto file = k.repo.path() / ".git/packed-refs";
         std::ifstream in(file);
         std::string kept, line;
         while (std::getline(in, line))
           if (!line.starts_with("^") && !line.starts_with("#")) kept += line + "\n";
         // Closed before the same file is opened again for writing.
         in.close();
         std::ofstream(file) << kept;
       }},
      // Targets' types then come from the pack's index and entry headers, deltas included.
      {"objects packed, as deltas where git makes them", [](EveryKind& k) { k.repack(); }},
      {"objects and references packed",
       [](EveryKind& k) {
         k.repack();
         k.repo.git({"pack-refs", "--all"});
       }},
      {"a reference file that is no reference",
       [](EveryKind& k) {
         // A file with unreadable content is skipped; it must not make the whole listing fail.
         std::ofstream(k.repo.path() / ".git/refs/heads/zz-broken") << "not a reference\n";
       }},
      {"a linked worktree",
       [](EveryKind& k) {
         // The worktree shares the references but has its own HEAD, detached at c1, so main is not
         // marked although the main folder still has it checked out.
         k.repo.git({"worktree", "add", "-q", "--detach", (k.repo.path() / "wt").string(), k.c1});
       },
       std::nullopt, "wt"},
  };
  for (const auto& c : cases) {
    // A fresh fixture per row, since each store function changes the repository on disk.
    EveryKind k;
    c.store(k);
    // An empty open_at only adds a trailing separator to the repository's path.
    auto s = RepoSession::open((k.repo.path() / c.open_at).string());
    ASSERT_TRUE(s) << c.what;
    auto list = ref_lists::list_refs(s->repo());
    ASSERT_TRUE(list) << c.what << ": " << list.error().display();
    EXPECT_EQ(describe(*list), k.expected(c.head)) << c.what;
  }
}

// Thousands of references, loose and then packed, as git itself tells their commits, their
// upstreams and how far each is ahead or behind.
TEST(Refs, ManyReferencesAsGitTellsThem) {
  TempRepo repo;
  std::vector<std::string> commits;
  // Gives c0 to c5 on main at indexes 0 to 5; the side commit, branching from c2, becomes index 6.
  for (int i = 0; i < 6; ++i) commits.push_back(repo.commit("c" + std::to_string(i)));
  repo.git({"checkout", "-q", "-b", "side", commits[2]});
  commits.push_back(repo.commit("s1", "side.txt"));
  repo.git({"checkout", "-q", "main"});
  repo.git({"tag", "-a", "-m", "t", "annotated", commits[3]});
  repo.git({"tag", "-a", "-m", "t", "annotated-tree", commits[3] + "^{tree}"});
  const std::string tag = rev(repo, "annotated");
  const std::string tree_tag = rev(repo, "annotated-tree");
  // Nothing is fetched from this path. The remote is needed for its fetch rule, which maps
  // refs/heads/b/N to refs/remotes/origin/b/N.
  repo.git({"remote", "add", "origin", "/nonexistent"});
  std::string updates, config;
  for (std::size_t i = 0; i < 1400; ++i) {
    const std::string n = std::to_string(i);
    // The two index rules spread the distances. For i = 1 the branch is at c1 and its upstream at
    // c5, so 0/4; for i = 3 they are at c3 and c1, so 2/0; for i = 4 they are at c4 and the side
    // commit, so 2/1.
    updates += "create refs/heads/b/" + n + " " + commits[i % commits.size()] + "\n";
    updates += "create refs/remotes/origin/b/" + n + " " + commits[(i * 5) % commits.size()] + "\n";
    // Multiples of six get the tag of a commit, and the other multiples of three the tag of a
    // tree, which should not be listed.
    if (i % 3 == 0)
      updates += "create refs/tags/t" + n + " " + (i % 2 == 0 ? tag : tree_tag) + "\n";
    // Most follow their remote-tracking branch, some one that is gone, some none.
    if (i % 7 != 6)
      config += "[branch \"b/" + n + "\"]\n\tremote = origin\n\tmerge = refs/heads/b/" +
                std::to_string(i % 11 == 0 ? i + 5000 : i) + "\n";
  }
  // One git process creates all the references in one go, instead of one process for each.
  git_with_input(repo, {"update-ref", "--stdin"}, updates);
  // Appended, so the settings already in the file, including the remote, stay.
  std::ofstream(repo.path() / ".git/config", std::ios::app) << config;
  for (bool packed : {false, true}) {
    if (packed) repo.git({"pack-refs", "--all"});
    // Opened again for each pass, after the references have been packed.
    auto s = RepoSession::open(repo.str());
    ASSERT_TRUE(s);
    auto list = ref_lists::list_refs(s->repo());
    ASSERT_TRUE(list) << list.error().display();
    std::vector<std::string> ours;
    for (const auto& r : *list)
      ours.push_back(r.name + " " + r.target_id + " " + opt(r.upstream) + " " + opt(r.ahead) + "/" +
                     opt(r.behind));
    // For anything but an annotated tag the starred fields are empty and leave only extra spaces,
    // so the parser below must read them only when the type is "tag".
    const std::string lines =
        repo.git({"for-each-ref",
                  "--format=%(refname) %(objecttype) %(objectname) %(*objecttype) %(*objectname) "
                  "%(upstream:lstrip=2) %(upstream:track,nobracket)",
                  "refs/heads", "refs/remotes", "refs/tags"})
            .out;
    std::vector<std::string> gits;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
      std::istringstream f(line);
      std::string name, type, id, peeled_type, peeled, up, track;
      f >> name >> type >> id;
      if (type == "tag") f >> peeled_type >> peeled;
      // With no upstream there is nothing left to read: the stream fails, and both up and track
      // stay empty.
      f >> up;
      std::getline(f, track);
      // Strips the separating space so that "gone" and "ahead" can match from the start. For an
      // empty track the search gives npos, which min turns into zero characters.
      track.erase(0, std::min(track.size(), track.find_first_not_of(' ')));
      if (type == "tag") {
        if (peeled_type != "commit") continue;
        id = peeled;
      }
      std::string counts = "<null>/<null>";
      // An empty track together with an upstream means level with it, and falls to the other
      // branch as 0/0.
      if (up.empty() || track == "gone") {
        up = "<null>";
      } else {
        unsigned ahead = 0, behind = 0;
        // For "ahead 2, behind 1" this reads 2 and the search below finds 1. For "behind 3"
        // nothing matches here, and ahead stays 0.
        std::sscanf(track.c_str(), "ahead %u", &ahead);
        if (auto at = track.find("behind "); at != track.npos)
          behind = unsigned(std::stoul(track.substr(at + 7)));
        counts = std::to_string(ahead) + "/" + std::to_string(behind);
      }
      gits.push_back(name + " " + id + " " + up + " " + counts);
    }
    // Only git's lines are sorted, so the list has to come in order by itself. Sorting whole lines
    // agrees with sorting names, because the space after a name is lower than the characters that
    // continue a longer one: b/1 comes before b/10.
    std::sort(gits.begin(), gits.end());
    // Guards against two short lists agreeing. There are 2800 numbered branches, main and side,
    // the tag "annotated" and 234 numbered tags of a commit, 3037 in all.
    EXPECT_GT(ours.size(), 3000u);
    EXPECT_EQ(ours, gits) << (packed ? "packed" : "loose");
  }
}

TEST(Refs, ListsBranchesRemoteBranchesAndTagsWithUpstreams) {
  TrackingRepos t;
  auto s = RepoSession::open(t.repo.str());
  ASSERT_TRUE(s);
  auto list = tessork::core::ref_lists::list_refs(s->repo());
  ASSERT_TRUE(list) << list.error().display();
  auto c = [](const std::string& id) { return id.substr(0, 7); };
  // Sorted by full name; origin/HEAD, the tree tag and the notes ref are left out; the
  // annotated tag names its commit, not the tag object.
  std::vector<std::string> expected = {
      "refs/heads/ahead ahead local " + c(t.a1) + " up=origin/main 1/0",
      "refs/heads/dev dev local " + c(t.d1) + " up=origin/main 1/2",
      "refs/heads/main main local " + c(t.c1) + " head up=origin/main 0/2",
      "refs/heads/solo solo local " + c(t.c2) + " up=<null> <null>/<null>",
      "refs/remotes/origin/main origin/main remote " + c(t.c3) + " up=<null> <null>/<null>",
      "refs/tags/light light tag " + c(t.c1) + " up=<null> <null>/<null>",
      "refs/tags/release release tag " + c(t.c3) + " up=<null> <null>/<null>",
  };
  EXPECT_EQ(describe(*list), expected);
}

TEST(Refs, DetachedHeadMarksNoReference) {
  TrackingRepos t;
  // HEAD stays at main's commit, so a match by commit id alone would still mark main.
  t.repo.git({"checkout", "-q", "--detach", "main"});
  auto s = RepoSession::open(t.repo.str());
  ASSERT_TRUE(s);
  auto list = tessork::core::ref_lists::list_refs(s->repo());
  ASSERT_TRUE(list);
  for (const auto& r : *list) EXPECT_FALSE(r.is_head) << r.name;
  // Four local branches, one remote-tracking branch and two tags.
  EXPECT_EQ(list->size(), 7u);
}

TEST(Refs, UpstreamWithoutItsTrackingBranchGivesNulls) {
  TrackingRepos t;
  // The branch configuration stays and origin/HEAD now points at nothing; neither may make the
  // listing fail.
  t.repo.git({"update-ref", "-d", "refs/remotes/origin/main"});
  auto s = RepoSession::open(t.repo.str());
  ASSERT_TRUE(s);
  auto list = tessork::core::ref_lists::list_refs(s->repo());
  ASSERT_TRUE(list);
  for (const auto& r : *list) {
    EXPECT_FALSE(r.upstream) << r.name;
    EXPECT_FALSE(r.ahead) << r.name;
  }
}

// Incoming commits are those the upstream has and the branch lacks, newest first. A branch that is
// level, ahead or without upstream gives an empty list, but an unknown name is an error that
// mentions it.
TEST(Refs, IncomingCommits) {
  TrackingRepos t;
  auto s = RepoSession::open(t.repo.str());
  ASSERT_TRUE(s);
  struct Case {
    std::optional<std::string> branch;
    std::vector<std::string> expected;
  } cases[] = {
      {std::nullopt, {t.c3, t.c2}},  // HEAD's branch main, two behind
      {"main", {t.c3, t.c2}},
      {"refs/heads/main", {t.c3, t.c2}},  // the prefix is dropped
      {"dev", {t.c3, t.c2}},              // diverged: only what the upstream adds
      {"ahead", {}},                      // ahead and not behind
      {"solo", {}},                       // no upstream
  };
  for (const auto& c : cases) {
    auto got = tessork::core::ref_lists::incoming_commits(s->repo(), c.branch);
    ASSERT_TRUE(got) << opt(c.branch) << ": " << got.error().display();
    EXPECT_EQ(ids(*got), c.expected) << opt(c.branch);
  }
  auto full = tessork::core::ref_lists::incoming_commits(s->repo(), std::nullopt);
  ASSERT_EQ(full->size(), 2u);
  EXPECT_EQ(full->front().summary, "three");
  EXPECT_EQ(full->front().parent_ids, std::vector<std::string>{t.c2});
  EXPECT_EQ(full->front().author_name, "Test User");

  auto missing = tessork::core::ref_lists::incoming_commits(s->repo(), std::string("nope"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("nope"), std::string::npos) << missing.error().display();
}

// With no branch to follow, the answer is an empty list and not an error, both for a detached HEAD
// and for a repository whose branch has no commit yet.
TEST(Refs, IncomingCommitsWithoutABranchOfHead) {
  TrackingRepos t;
  t.repo.git({"checkout", "-q", "--detach", "main"});
  auto detached = RepoSession::open(t.repo.str());
  ASSERT_TRUE(detached);
  auto got = tessork::core::ref_lists::incoming_commits(detached->repo(), std::nullopt);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());

  TempRepo empty;
  auto s = RepoSession::open(empty.str());
  ASSERT_TRUE(s);
  auto none = tessork::core::ref_lists::incoming_commits(s->repo(), std::nullopt);
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_TRUE(none->empty());
}

// Surrounding blanks are trimmed first. Nothing left, or exactly "HEAD", means HEAD; the match is
// case-sensitive, so "head" is a branch. A name already starting with refs/ is kept, and others
// get refs/heads/ in front.
TEST(Refs, ReflogTargetNames) {
  struct Case {
    std::optional<std::string> in;
    std::string out;
  } cases[] = {
      {std::nullopt, "HEAD"},
      {"", "HEAD"},
      {"   ", "HEAD"},
      {" HEAD ", "HEAD"},
      {"head", "refs/heads/head"},
      {"main", "refs/heads/main"},
      {" feature/x\t", "refs/heads/feature/x"},
      {"refs/remotes/origin/main", "refs/remotes/origin/main"},
  };
  for (const auto& c : cases) EXPECT_EQ(ref_lists::reflog_target(c.in), c.out) << opt(c.in);
}

// The action is the first word, after leading blanks and regardless of case, ending at a space or
// colon. Words outside the known set give "other", as does "cherry pick", since only the
// hyphenated form counts.
TEST(Refs, ReflogActionWords) {
  struct Case {
    std::string message, action;
  } cases[] = {
      {"commit: add file", "commit"},
      {"commit (initial): first", "commit"},
      {"commit (amend): fix", "commit"},
      {"commit (merge): Merge dev", "commit"},
      {"Commit in capitals", "commit"},
      {"checkout: moving from main to dev", "checkout"},
      {"  reset: moving to HEAD~1", "reset"},
      {"rebase (finish): returning", "rebase"},
      {"merge dev: Fast-forward", "merge"},
      {"cherry-pick: picked", "cherry-pick"},
      {"pull: Fast-forward", "pull"},
      {"branch: Created from HEAD", "branch"},
      {"clone: from /x", "clone"},
      {"stash: WIP", "stash"},
      {"fetch: fast-forward", "other"},
      {"", "other"},
      {"cherry pick", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(ref_lists::reflog_action(c.message), c.action) << c.message;
}

// Each step that moves HEAD adds one entry: two commits, the checkout and the reset make four, and
// they are returned newest first.
TEST(Refs, ReflogOfHeadAndBranches) {
  TempRepo repo;
  const std::string a = repo.commit("first");
  const std::string b = repo.commit("second");
  repo.git({"checkout", "-q", "-b", "dev"});
  repo.git({"reset", "-q", "--hard", a});
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);

  auto head = tessork::core::ref_lists::reflog_for(s->repo(), std::nullopt, 10);
  ASSERT_TRUE(head) << head.error().display();
  ASSERT_EQ(head->size(), 4u);
  std::vector<std::string> actions;
  for (const auto& e : *head) actions.push_back(e.action);
  EXPECT_EQ(actions, (std::vector<std::string>{"reset", "checkout", "commit", "commit"}));
  const auto& newest = head->front();
  EXPECT_EQ(newest.id, a);
  EXPECT_EQ(newest.old_id, b);
  EXPECT_EQ(newest.commit_summary, "first");
  EXPECT_EQ(newest.author_name, "Test User");
  EXPECT_EQ(newest.short_id, a.substr(0, 7));
  const auto& oldest = head->back();
  // Nothing came before the first commit, so both old ids are absent and not a row of zeros.
  EXPECT_FALSE(oldest.old_id);
  EXPECT_FALSE(oldest.old_short_id);
  EXPECT_EQ(oldest.message.substr(0, 16), "commit (initial)");

  // The limit counts from the newest entry, and the padded name is trimmed to HEAD. A limit of 0
  // below gives an empty list, not an unlimited one.
  auto limited = tessork::core::ref_lists::reflog_for(s->repo(), std::string(" HEAD "), 2);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->size(), 2u);
  auto zero = tessork::core::ref_lists::reflog_for(s->repo(), std::nullopt, 0);
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->empty());

  auto main = tessork::core::ref_lists::reflog_for(s->repo(), std::string("main"), 10);
  ASSERT_TRUE(main);
  // The checkout and the reset happened on dev or HEAD, so main's own log holds just the two
  // commits, while dev's holds its creation and the reset.
  EXPECT_EQ(main->size(), 2u);
  auto dev = tessork::core::ref_lists::reflog_for(s->repo(), std::string("refs/heads/dev"), 10);
  ASSERT_TRUE(dev);
  ASSERT_EQ(dev->size(), 2u);
  EXPECT_EQ(dev->front().action, "reset");

  // A reference without a log reads as empty and leaves no log file behind.
  auto none = tessork::core::ref_lists::reflog_for(s->repo(), std::string("refs/heads/none"), 10);
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(std::filesystem::exists(repo.path() / ".git/logs/refs/heads/none"));
}

TEST(Refs, ReflogRefusesNamesThatAreNoReference) {
  TempRepo repo;
  repo.commit("first");
  tessork::test::TempDir outside;
  // Taken from .git/logs/refs, four steps up lead to the folder that contains the repository, and
  // from there into a neighbouring folder with the name of this one.
  const std::string escape = "../../../../" + outside.path().filename().string() + "/evil";
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);
  struct Case {
    std::string in, name;
  } cases[] = {
      {"refs/" + escape, "refs/" + escape},
      {escape, "refs/heads/" + escape},
      {"a..b", "refs/heads/a..b"},
      {"refs/heads/x y", "refs/heads/x y"},
  };
  for (const auto& c : cases) {
    auto got = tessork::core::ref_lists::reflog_for(s->repo(), c.in, 10);
    ASSERT_FALSE(got) << c.in;
    // The message shows the full name after refs/heads/ was added, so the check applies to the
    // completed name and not to the text passed in.
    EXPECT_EQ(got.error().display(), "invalid reference name: " + c.name);
  }
  EXPECT_FALSE(std::filesystem::exists(outside.path() / "evil"));
}

TEST(Refs, ReflogEntriesOfMissingObjects) {
  TempRepo repo;
  repo.commit("first");
  const std::string gone_old = "1111111111111111111111111111111111111111";
  const std::string gone_new = "2222222222222222222222222222222222222222";
  // Only a log is written, with no reference called ghost. The earlier commit on a branch is what
  // created the logs folder this file goes into.
  std::ofstream(repo.path() / ".git/logs/refs/heads/ghost")
      << gone_old << " " << gone_new
      << " Someone <s@example.com> 1700000123 +0200\t  Reset: keep the spaces  \n";
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);
  auto log = tessork::core::ref_lists::reflog_for(s->repo(), std::string("ghost"), 5);
  ASSERT_TRUE(log) << log.error().display();
  ASSERT_EQ(log->size(), 1u);
  const auto& e = log->front();
  EXPECT_EQ(e.id, gone_new);
  // Eight digits, where an id whose object exists was shortened to seven in the test above.
  EXPECT_EQ(e.short_id, "22222222");
  EXPECT_EQ(e.old_short_id, "11111111");
  // The blanks inside the message survive, although the action is found past them and in lower
  // case.
  EXPECT_EQ(e.message, "  Reset: keep the spaces  ");
  EXPECT_EQ(e.action, "reset");
  EXPECT_FALSE(e.commit_summary);
  // The name in the log line is not used in its place: author and summary come from the commit, so
  // both are absent when it is missing. The time does come from the line, with no shift for the
  // +0200 offset.
  EXPECT_FALSE(e.author_name);
  EXPECT_EQ(e.time, 1700000123);
}

// Strips only a leading refs/heads/ and keeps the slashes after it; other names come back
// unchanged.
TEST(Refs, LocalBranchName) {
  EXPECT_EQ(ref_lists::local_branch_name("refs/heads/a/b"), "a/b");
  EXPECT_EQ(ref_lists::local_branch_name("main"), "main");
  EXPECT_EQ(ref_lists::local_branch_name("refs/remotes/origin/x"), "refs/remotes/origin/x");
}
