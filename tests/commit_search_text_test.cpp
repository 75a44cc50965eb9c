/*
 * Checks a fast reader that makes a commit's lower-cased search text straight from its raw bytes,
 * using libgit2 as the reference. Each raw commit goes to the reader under test and is also
 * written to an in-memory repository and read back through libgit2. Where the reader produces a
 * text, both must agree byte for byte; where it declines, the caller's buffer must be untouched.
 */
#include "core/commit_search_text.hpp"

#include <gtest/gtest.h>

#include <git2/sys/mempack.h>
#include <git2/sys/repository.h>

#include <string>
#include <vector>

#include "core/git2.hpp"
#include "core/text.hpp"

namespace git2 = tessork::core::git2;
namespace text = tessork::core::text;
using namespace std::string_literals;

namespace {

/// A repository in memory whose commits are written and read back through libgit2.
struct MemoryRepo {
  // Both handles are created in the constructor and freed in the destructor.
  git_odb* odb = nullptr;
  git_repository* repo = nullptr;
  MemoryRepo() {
    // libgit2 has to be initialised before any other call into it.
    git2::init();
    git_odb_backend* store = nullptr;
    EXPECT_EQ(git_odb_new(&odb), 0);
    // The mempack backend keeps the written objects in memory, so no case touches the disk.
    EXPECT_EQ(git_mempack_new(&store), 0);
    // The object database takes over the backend here, which is why the destructor does not free
    // `store`.
    EXPECT_EQ(git_odb_add_backend(odb, store, 1), 0);
    // Wraps the bare object database as a repository, because commits can only be looked up
    // through one.
    EXPECT_EQ(git_repository_wrap_odb(&repo, odb), 0);
  }
  ~MemoryRepo() {
    git_repository_free(repo);
    git_odb_free(odb);
  }
  /// The search text libgit2's reading of `raw` gives; nullopt when libgit2 refuses it.
  std::optional<std::string> libgit2_text(const std::string& raw) {
    git_oid id;
    // Writing stores the bytes under their hash; they are read as a commit only by the lookup
    // below.
    if (git_odb_write(&id, odb, raw.data(), raw.size(), GIT_OBJECT_COMMIT) < 0) return {};
    git_commit* commit = nullptr;
    if (git_commit_lookup(&commit, repo, &id) < 0) {
      git_error_clear();
      return std::nullopt;
    }
    // Frees the commit on every way out. The summary and the signature point into it, so they are
    // copied into `joined` before it goes.
    git2::Commit owned(commit);
    auto part = [](const char* s) { return s != nullptr ? text::utf8_or_empty(s) : std::string(); };
    const git_signature* author = git_commit_author(commit);
    std::string joined = part(git_commit_summary(commit)) + "\n" +
                         (author != nullptr ? part(author->name) : "") + "\n" +
                         (author != nullptr ? part(author->email) : "");
    return text::to_lower(joined);
  }
};

}  // namespace

// Texts are made from the commits' bytes without libgit2; whatever they make must be what
// libgit2's reading gives, and a commit libgit2 refuses must be left to it.
TEST(CommitSearchText, MatchesLibgit2ReadingOrLeavesItToLibgit2) {
  // These objects are never written to the store. Looking up a commit reads their ids without
  // loading them.
  const std::string tree = "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n";
  const std::string parent = "parent 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n";
  const std::string author = "author A U Thor <Au@Example.com> 1700000000 +0100\n";
  const std::string committer = "committer C <c@example.com> 1700000000 -0230\n";
  const std::string head = tree + parent + author + committer;
  struct Case {
    std::string raw;
    // False does not claim that libgit2 refuses the commit as well, only that the decision is left
    // to it.
    bool made;  ///< whether the bytes are read here rather than left to libgit2
  } cases[] = {
      {head + "\nSubject Line\n\nBody text\n", true},
      {tree + author + committer + "\nroot commit\n", true},
      {tree + parent + parent + author + committer + "\nMerge branch 'x'\n", true},
      {head + "\n  Leading  spaces kept\n", true},
      {head + "\none\ntwo\n   three\n\nbody\n", true},
      {head + "\none\r\ntwo\r\n\r\nbody\r\n", true},
      {head + "\none\n \t\ntwo\n", true},
      {head + "\n\n\nafter blank lines\n", true},
      {head + "\ntrailing   \t\n", true},
      {head + "\n\v\fodd\tspaces\v\n", true},
      {head + "\n", true},
      {head, true},
      {head + "encoding ISO-8859-1\n\ncaf\xe9 au lait\n", true},
      {head +
           "gpgsig -----BEGIN PGP SIGNATURE-----\n abc\n -----END PGP SIGNATURE-----\n\nsigned\n",
       true},
      {head + "mergetag object 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n type commit\n\nmerged\n",
       true},
      {tree +
           "author \xc3\x89MILE \xce\xa3\xce\x8a\xce\xa3\xce\xa5\xce\xa6\xce\x9f\xce\xa3 "
           "<\xc3\x89@X.ORG> 1 +0000\n" +
           committer + "\n\xc3\x80\xc3\x89\xc3\x8e \xce\xa3 \xc4\xb0stanbul\n",
       true},
      {tree + "author N\xff <bad\xfe@x> 1 +0000\n" + committer + "\nok summary\n", true},
      {tree + "author   Spaced  Name \t <  mail@x  > 1 +0000\n" + committer + "\ns\n", true},
      {tree + "author A > B <a@b> 1 +0000\n" + committer + "\ns\n", true},
      {tree + "author 'A. U. Thor.', <\"au@x.org\";.> 1 +0000\n" + committer + "\ns\n", true},
      {tree + "author \x01\x1f;Ctl\x7f\\ <\\x:> 1 +0000\n" + committer + "\ns\n", true},
      {tree + "author A <a@b>\n" + committer + "\nno time\n", true},
      {tree + "author A <a@b> 12 junk\n" + committer + "\nodd zone\n", true},
      {tree + "author <> 1 +0000\n" + committer + "\nempty name\n", true},
      {tree + "author A <a@b> x +0000\n" + committer + "\nbad time\n", false},
      {tree + "author A <a@b> -5 +0000\n" + committer + "\nsigned time\n", false},
      {tree + "author A a@b 1 +0000\n" + committer + "\nno e-mail\n", false},
      {tree + "author A >a@b< 1 +0000\n" + committer + "\nswapped\n", false},
      {tree + author + author + committer + "\ntwo authors\n", false},
      {tree + author + "\nno committer\n", false},
      {tree + committer + "\nno author\n", false},
      {head + "\nNUL\0inside\n"s, false},
      {"tree 4b825dc642\n" + author + committer + "\nshort tree\n", false},
      {"parent 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n" + author + committer + "\nno tree\n",
       false},
  };
  // One store serves all cases, as each different text gets an id of its own.
  MemoryRepo mem;
  for (const auto& c : cases) {
    // The buffer starts with text in it, so the checks can tell appending from overwriting and
    // catch a half-written result when the reader gives up.
    std::string got = "kept|";
    const bool made = tessork::core::graph::append_search_text(c.raw, got);
    EXPECT_EQ(made, c.made) << c.raw;
    const auto want = mem.libgit2_text(c.raw);
    if (made) {
      // A text made here for a commit that libgit2 refuses would be an error too, so the reference
      // must exist before it is compared.
      ASSERT_TRUE(want) << c.raw;
      EXPECT_EQ(got, "kept|" + *want) << c.raw;
    } else {
      EXPECT_EQ(got, "kept|") << c.raw;
    }
  }
}
