/*
 * Exports uncommitted changes, commits and comparisons as patch text, applies patches, and proves
 * some of the exports by applying them with git itself. Exporting a commit also works in a bare
 * repository, while applying is refused there because it needs a working tree. Revisions that
 * could pass for git options are refused. The last test runs these operations, along with merges,
 * picks and remote changes, as commands and checks which of them drop the cached commit graph.
 */
#include "core/patches.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/commit_ops.hpp"
#include "core/remote.hpp"
#include "core/session.hpp"
#include "fixture.hpp"
#include "ipc_fixture.hpp"

using tessork::core::ErrorKind;
using tessork::core::session::RepoSession;
using tessork::test::TempDir;
using tessork::test::TempRepo;
using tessork::test::WithOrigin;
namespace fs = std::filesystem;

using tessork::test::open;

using tessork::test::trimmed;

namespace {

// Empty when HEAD, index and working tree agree and no file is untracked, so an empty answer shows
// that an operation left nothing behind.
std::string status(const TempRepo& repo) {
  return repo.git({"status", "--porcelain"}).out;
}

/// Saves `patch` the way the page does and applies it with git itself.
tessork::test::Run git_apply_file(const TempRepo& repo, const std::string& patch) {
  TempDir dir;
  const fs::path file = dir.path() / "saved.patch";
  // Binary mode keeps line feeds as they are, and the temporary stream is flushed and closed at
  // the end of this statement, before git reads the file.
  std::ofstream(file, std::ios::binary) << patch;
  return repo.git({"apply", file.string()}, /*may_fail=*/true);
}

/// A file whose last context line is blank, so a trimmed export loses a hunk line.
const std::string kBlankEnd = "one\ntwo\nthree\n\n";

}  // namespace

TEST(PatchExport, WorkdirPatchAppliesWithGit) {
  TempRepo repo;
  // The file with the blank last line sorts last, so its hunk ends the patch.
  repo.commit("first", "z.txt", kBlankEnd);
  auto s = open(repo);
  repo.write("z.txt", "one\nTWO\nthree\n\n");
  repo.write("staged.txt", "new\n");
  repo.git({"add", "staged.txt"});

  auto patch = tessork::core::patches::format_workdir_patch(s.repo(), false);
  ASSERT_TRUE(patch) << patch.error().display();
  // A blank context line is written as a lone space. Trimming it away would leave the hunk one
  // line short of its header's count, and git would call the patch corrupt.
  EXPECT_TRUE(patch->ends_with("\n \n")) << *patch;         // the blank context line, whole
  EXPECT_NE(patch->find("staged.txt"), std::string::npos);  // diff HEAD: staged and unstaged

  // Removes both changes, staged.txt included since it is in the index, so the patch has to
  // restore everything by itself.
  repo.git({"reset", "-q", "--hard"});
  auto applied = git_apply_file(repo, *patch);
  EXPECT_EQ(applied.exit_code, 0) << applied.err;
  EXPECT_EQ(repo.read("z.txt"), "one\nTWO\nthree\n\n");
  EXPECT_EQ(repo.read("staged.txt"), "new\n");
}

TEST(PatchExport, StagedOnlyAndNoCommitYet) {
  TempRepo repo;
  auto s = open(repo);
  repo.write("a.txt", "a\n");
  repo.git({"add", "a.txt"});
  repo.write("a.txt", "a\nmore\n");
  // No commit yet: plain "diff", the working tree against the index.
  auto plain = tessork::core::patches::format_workdir_patch(s.repo(), false);
  ASSERT_TRUE(plain) << plain.error().display();
  EXPECT_NE(plain->find("+more"), std::string::npos) << *plain;
  // The file is already in the index, so against it the change is an added line and not a new
  // file. The staged patch below has no commit to compare with, so there a.txt is new, and "more"
  // is missing because it was not staged.
  EXPECT_EQ(plain->find("new file mode"), std::string::npos) << *plain;

  auto staged = tessork::core::patches::format_workdir_patch(s.repo(), true);
  ASSERT_TRUE(staged) << staged.error().display();
  EXPECT_NE(staged->find("new file mode"), std::string::npos) << *staged;
  EXPECT_EQ(staged->find("+more"), std::string::npos) << *staged;
}

TEST(PatchExport, CommitAndComparison) {
  TempRepo repo;
  const std::string a = repo.commit("first", "f.txt", kBlankEnd);
  const std::string b = repo.commit("second", "f.txt", "one\n2\nthree\n\n");
  auto s = open(repo);

  auto mail = tessork::core::patches::format_commit_patch(s.repo(), b);
  ASSERT_TRUE(mail) << mail.error().display();
  EXPECT_TRUE(mail->starts_with("From " + b)) << *mail;
  EXPECT_NE(mail->find("Subject: [PATCH] second"), std::string::npos);
  EXPECT_TRUE(mail->ends_with("\n"));

  auto cmp = tessork::core::patches::format_comparison_patch(s.repo(), a, b);
  ASSERT_TRUE(cmp) << cmp.error().display();
  // The patch leads from a to b, so it needs the content of a in the working tree.
  repo.git({"checkout", "-q", a});
  auto applied = git_apply_file(repo, *cmp);
  EXPECT_EQ(applied.exit_code, 0) << applied.err;
  EXPECT_EQ(repo.read("f.txt"), "one\n2\nthree\n\n");

  auto bad = tessork::core::patches::format_commit_patch(s.repo(), "no-such-revision");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::Message);
}

TEST(PatchExport, RevisionsNeverBecomeOptions) {
  TempRepo repo;
  repo.commit("first");
  auto s = open(repo);
  TempDir out;
  const std::string file = (out.path() / "written").string();
  EXPECT_FALSE(
      tessork::core::patches::format_comparison_patch(s.repo(), "--output=" + file, "HEAD"));
  EXPECT_FALSE(tessork::core::patches::format_commit_patch(s.repo(), "--output=" + file));
  // Taken as an option, --output would make git write its diff to this path, so the missing file
  // shows that the text was not read that way.
  EXPECT_FALSE(fs::exists(file));
  // "--" would end the revisions and export HEAD's patch.
  for (const char* rev : {"--", "-", "-1"}) {
    auto r = tessork::core::patches::format_commit_patch(s.repo(), rev);
    ASSERT_FALSE(r) << rev;
    EXPECT_EQ(r.error().display(), std::string("invalid revision: ") + rev);
  }
}

TEST(PatchApply, CheckApplyAndThreeWay) {
  TempRepo repo;
  const std::string base = repo.commit("base", "f.txt", "1\n2\n3\n4\n5\n6\n7\n8\n");
  repo.commit("change five", "f.txt", "1\n2\n3\n4\nFIVE\n6\n7\n8\n");
  auto s = open(repo);
  const std::string patch =
      *tessork::core::patches::format_comparison_patch(s.repo(), base, "HEAD");

  // On a branch whose context differs (line 2), the plain apply fails and the three-way
  // apply merges.
  repo.git({"checkout", "-q", "-b", "moved", base});
  repo.commit("change two", "f.txt", "1\nTWO\n3\n4\n5\n6\n7\n8\n");
  auto check = tessork::core::patches::check_patch(s.repo(), patch);
  ASSERT_FALSE(check);
  EXPECT_NE(check.error().display().find("patch does not apply"), std::string::npos)
      << check.error().display();
  ASSERT_FALSE(tessork::core::patches::apply_patch(s.repo(), patch, false));
  EXPECT_EQ(status(repo), "");
  auto merged = tessork::core::patches::apply_patch(s.repo(), patch, true);
  ASSERT_TRUE(merged) << merged.error().display();
  EXPECT_EQ(repo.read("f.txt"), "1\nTWO\n3\n4\nFIVE\n6\n7\n8\n");

  // An applicable patch checks clean and changes nothing; a broken one gives git's text.
  repo.git({"reset", "-q", "--hard", base});
  ASSERT_TRUE(tessork::core::patches::check_patch(s.repo(), patch));
  EXPECT_EQ(status(repo), "");
  auto broken = tessork::core::patches::check_patch(s.repo(), "this is not a patch\n");
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().display().empty());
  auto plain = tessork::core::patches::apply_patch(s.repo(), patch, false);
  ASSERT_TRUE(plain) << plain.error().display();
  // The blank in the first column means the index is unchanged: a plain apply writes only the
  // working tree.
  EXPECT_EQ(status(repo), " M f.txt\n");
}

TEST(PatchBare, RunsInTheGitDirectoryNotItsParent) {
  // A bare repository inside another repository's working tree: the parent folder would be
  // that other repository.
  TempRepo outer;
  outer.commit("outer");
  TempRepo inner;
  // This commit exists only in the inner repository and its clone, so exporting it by id proves
  // that git did not run in the outer one.
  const std::string id = inner.commit("inner", "i.txt", "inner\n");
  const fs::path bare = outer.path() / "inner.git";
  tessork::test::git(outer.path(), {"clone", "-q", "--bare", inner.str(), bare.string()});
  auto s = RepoSession::open(bare.string());
  ASSERT_TRUE(s);
  auto mail = tessork::core::patches::format_commit_patch(s->repo(), id);
  ASSERT_TRUE(mail) << mail.error().display();
  EXPECT_NE(mail->find("Subject: [PATCH] inner"), std::string::npos);

  for (auto r : {tessork::core::commit_ops::merge_branch(s->repo(), "main"),
                 tessork::core::commit_ops::cherry_pick(s->repo(), id),
                 tessork::core::remote::push_tags(s->repo()),
                 tessork::core::remote::prune_remote(s->repo(), "origin")})
    EXPECT_EQ(r.error().kind, ErrorKind::NoWorkdir);
}

TEST(PatchBare, ApplyingNeverWritesIntoTheGitDirectory) {
  TempRepo bare(true);
  auto s = RepoSession::open(bare.str());
  ASSERT_TRUE(s);
  // Paths in a patch are relative to the directory it is applied in. In the bare repository's own
  // directory this one would create an executable hook.
  const std::string hook =
      "diff --git a/hooks/post-update b/hooks/post-update\nnew file mode 100755\n"
      "--- /dev/null\n+++ b/hooks/post-update\n@@ -0,0 +1 @@\n+touch ran\n";
  ASSERT_TRUE(tessork::core::patches::check_patch(s->repo(), hook));  // checking writes nothing
  for (bool three_way : {false, true}) {
    auto r = tessork::core::patches::apply_patch(s->repo(), hook, three_way);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::NoWorkdir);
  }
  EXPECT_FALSE(fs::exists(bare.path() / "hooks/post-update"));
}

TEST(PatchGraphCache, DroppedAsEachOperationSays) {
  WithOrigin w(WithOrigin::Upstream::None);
  w.repo.git({"push", "-q", "origin", "main:old"});
  const std::string first = w.repo.head();
  const std::string second = w.repo.commit("second", "f.txt", "f\n");
  auto s = open(w.repo);
  const std::string patch =
      *tessork::core::patches::format_comparison_patch(s.repo(), first, second);
  // The second commit was needed only to make the patch. Its object stays readable by id after the
  // reset, which the exports case relies on.
  w.repo.git({"reset", "-q", "--hard", first});
  tessork::test::CommandRepo c(w.repo.str());
  // `dropped` is independent of `succeeds`: a refused merge drops the graph although it fails, and
  // the exports succeed and keep it.
  struct Case {
    const char* what;
    std::function<bool()> run;
    bool succeeds, dropped;
  } cases[] = {
      {"apply broken",
       [&] { return c.call("apply_patch", R"("patchContent":"garbage\n","threeWay":false)").ok; },
       false, false},
      {"apply",
       [&] {
         return c
             .call("apply_patch",
                   R"("patchContent":)" + tessork::test::js(patch) + R"(,"threeWay":false)")
             .ok;
       },
       true, true},
      {"check",
       [&] { return c.call("check_patch", R"("patchContent":)" + tessork::test::js(patch)).ok; },
       false, false},
      {"exports",
       [&] {
         return c.call("format_commit_patch", R"("commitId":)" + tessork::test::js(second)).ok &&
                c.call("format_workdir_patch", R"("stagedOnly":false)").ok;
       },
       true, false},
      {"push tag refused", [&] { return c.call("push_tag", R"("name":"missing-tag")").ok; }, false,
       false},
      {"prune", [&] { return c.call("prune_remote", R"("name":"origin")").ok; }, true, false},
      {"merge refused", [&] { return c.call("merge_branch", R"("name":"no-such-branch")").ok; },
       false, true},
      {"cherry-pick malformed", [&] { return c.call("cherry_pick", R"("id":"zz")").ok; }, false,
       true},
      {"revert malformed", [&] { return c.call("revert_commit", R"("id":"zz")").ok; }, false, true},
      {"delete missing remote branch",
       [&] { return c.call("delete_remote_branch", R"("remote":"origin","name":"nope")").ok; },
       false, false},
      {"delete remote branch",
       [&] { return c.call("delete_remote_branch", R"("remote":"origin","name":"old")").ok; }, true,
       true},
  };
  // The order matters, as the cases share one repository: "check" fails because "apply" has
  // already put the patch in place, and "old" can be deleted because it was pushed above.
  for (const auto& k : cases) {
    // Each case starts with a graph built anew, or one dropped earlier would be counted against a
    // later case.
    ASSERT_TRUE(c.build_graph()) << k.what;
    EXPECT_EQ(k.run(), k.succeeds) << k.what;
    EXPECT_EQ(c.has_graph(), !k.dropped) << k.what;
  }

  // Without a working tree the refusals drop it too.
  TempRepo bare(true);
  // Gives the bare repository a real main, so the merge is not refused merely for an unknown
  // branch.
  tessork::test::git(bare.path(), {"fetch", "-q", w.repo.str(), "main:main"});
  tessork::test::CommandRepo b(bare.str());
  for (auto [name, args] :
       {std::pair{"merge_branch", R"("name":"main")"}, std::pair{"cherry_pick", R"("id":"zz")"}}) {
    ASSERT_TRUE(b.build_graph());
    EXPECT_FALSE(b.call(name, args).ok) << name;
    EXPECT_FALSE(b.has_graph()) << name;
  }
}
