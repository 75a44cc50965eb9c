/*
 * Checks the read-only queries on commits: details, signatures, recent history, file contents at a
 * revision and whether a commit is merged into HEAD. Each test builds a temporary repository with
 * git, opens a session on it and compares the answers with values known from the setup. Many are
 * tables of inputs and expected texts, where small helpers turn optional values into strings so
 * that an absent value and an empty one stay distinct. The signature tests sign with a fresh SSH
 * key and are skipped where that does not work.
 */
#include "core/commits.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "core/session.hpp"
#include "fixture.hpp"

using tessork::core::ErrorKind;
using tessork::core::session::RepoSession;
using tessork::test::TempDir;
using tessork::test::TempRepo;
namespace commits = tessork::core::commits;
namespace process = tessork::core::process;
namespace types = tessork::core::types;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Keeps an absent value apart from an empty string, which a plain default of "" would mix up.
std::string opt(const std::optional<std::string>& v) {
  return v.value_or("<null>");
}

// Puts the whole record on one line, so a single comparison covers each field and a failure prints
// them all.
std::string describe(const std::optional<types::SignatureInfo>& s) {
  if (!s) return "<null>";
  return std::string(s->is_signed ? "signed " : "unsigned ") + s->status +
         " signer=" + opt(s->signer) + " key=" + opt(s->key);
}

}  // namespace

TEST(Commits, DetailsOfAnUnsignedCommit) {
  TempRepo repo;
  const std::string first = repo.commit("first");
  repo.write("f.txt", "x\n");
  repo.git({"add", "f.txt"});
  // The author differs from the committer, so mixed-up fields would show. The subject spans two
  // lines and the message ends in surplus blank lines, which covers the folding of the summary and
  // the trimming of the body.
  repo.git({"commit", "-q", "--author=Other Person <other@example.com>", "--date=1600000000 +0200",
            "-m", "Subject line\ncontinued\n\nBody paragraph one.\n\nSecond paragraph.\n\n\n"});
  const std::string id = repo.head();
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);

  auto d = tessork::core::commits::commit_details(s->repo(), id);
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_EQ(d->id, id);
  EXPECT_EQ(d->summary, "Subject line continued");
  EXPECT_EQ(d->body, "Body paragraph one.\n\nSecond paragraph.");
  EXPECT_EQ(d->author_name, "Other Person");
  EXPECT_EQ(d->author_email, "other@example.com");
  EXPECT_EQ(d->author_time, 1600000000);
  EXPECT_EQ(d->committer_name, "Test User");
  EXPECT_EQ(d->committer_email, "test@example.com");
  EXPECT_EQ(d->parent_ids, std::vector<std::string>{first});
  // The details carry no signature record at all for an unsigned commit, whereas the separate
  // check below answers with a record that says "unsigned".
  EXPECT_FALSE(d->signature);

  // Upper-case hex names the same commit; the record always carries the canonical id.
  std::string upper = id;
  // The cast to unsigned char is needed because `toupper` is undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto again = tessork::core::commits::commit_details(s->repo(), upper);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->id, id);

  auto sig = tessork::core::commits::commit_signature(s->repo(), id);
  ASSERT_TRUE(sig);
  EXPECT_EQ(describe(*sig), "unsigned none signer=<null> key=<null>");
}

TEST(Commits, MalformedAndMissingIds) {
  TempRepo repo;
  repo.commit("first");
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);
  const std::string missing(40, '7');
  TempDir out;
  // If this text reached git as an argument, it would be read as an option and create a file. The
  // check after the loop shows that none was written.
  const std::string trap = "--output=" + out.str() + "/written";
  // Covers text that is not hex, an empty id, an option, and hex that is one digit too long.
  for (const std::string& bad : {std::string("xyz"), std::string(""), trap, std::string(41, 'a')}) {
    auto d = tessork::core::commits::commit_details(s->repo(), bad);
    ASSERT_FALSE(d) << bad;
    EXPECT_EQ(d.error().kind, ErrorKind::Git) << bad;
    auto sig = tessork::core::commits::commit_signature(s->repo(), bad);
    ASSERT_FALSE(sig) << bad;
    EXPECT_EQ(sig.error().kind, ErrorKind::Git) << bad;
  }
  EXPECT_FALSE(fs::exists(out.path() / "written"));

  // Forty valid digits that name no object: the id is well formed, so it is the lookup that fails.
  auto d = tessork::core::commits::commit_details(s->repo(), missing);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind, ErrorKind::Git);
  // The signature check alone answers a missing commit as unsigned, without git.
  auto sig = tessork::core::commits::commit_signature(s->repo(), missing);
  ASSERT_TRUE(sig) << sig.error().display();
  EXPECT_EQ(describe(*sig), "unsigned none signer=<null> key=<null>");
}

TEST(Commits, SignatureVocabularies) {
  // The two readers report the same letters in different words; both are what the page shows.
  struct Case {
    // One status letter from git and the word each reader makes of it; "<null>" means that the
    // details show no signature.
    std::string letter, details, check;
  } cases[] = {
      {"G", "good", "good"},
      {"B", "bad", "bad"},
      {"U", "unknown", "good-untrusted"},
      {"X", "expired", "expired"},
      {"Y", "expired_key", "expired-key"},
      {"R", "revoked", "revoked"},
      {"E", "<null>", "unverifiable"},
      {"N", "<null>", "unverifiable"},
      {"", "<null>", "unverifiable"},
      {"GG", "<null>", "unverifiable"},
  };
  for (const auto& c : cases) {
    // The details reader takes its fields separated by NUL bytes. The `s` suffix keeps the bytes
    // after the first NUL, and the spaces around the name must be trimmed away.
    auto d = commits::parse_details_signature(c.letter + "\0 Signer Name \0KEY1"s);
    EXPECT_EQ(d ? d->status : "<null>", c.details) << c.letter;
    // The other reader takes one field per line and has to cope with carriage returns as well.
    auto s = commits::parse_signature_lines(c.letter + "\r\n Signer Name \r\nKEY1");
    EXPECT_EQ(s.status, c.check) << c.letter;
    // This reader reports a signature for each letter, "N" and the empty one included; doubt shows
    // only in the status.
    EXPECT_TRUE(s.is_signed);
    EXPECT_EQ(opt(s.signer), "Signer Name") << c.letter;
    EXPECT_EQ(opt(s.key), "KEY1") << c.letter;
    if (d) {
      EXPECT_EQ(opt(d->signer), "Signer Name");
      EXPECT_EQ(opt(d->key), "KEY1");
    }
  }
  // Empty fields become absent values, and so do fields missing altogether in the next check.
  EXPECT_EQ(describe(commits::parse_details_signature("G\0\0"s)),
            "signed good signer=<null> key=<null>");
  EXPECT_EQ(describe(commits::parse_details_signature("G")),
            "signed good signer=<null> key=<null>");
  // Even empty output counts as signed but unverifiable here.
  EXPECT_EQ(describe(commits::parse_signature_lines("")),
            "signed unverifiable signer=<null> key=<null>");
  EXPECT_EQ(describe(commits::parse_signature_lines(" U \n\n")),
            "signed good-untrusted signer=<null> key=<null>");
}

namespace {

/// A repository whose commits are signed with a fresh SSH key, the way git verifies without a
/// keyring: an allowed-signers file in the repository's own configuration.
struct SignedRepo {
  TempDir keys;
  TempRepo repo;
  std::string unsigned_id, signed_id, fingerprint;
  // Set only at the very end, so a setup that stops early leaves it false and the tests skip.
  bool ok = false;

  SignedRepo() {
    process::Command gen{.program = "ssh-keygen"};
    // The empty passphrase after `-N` keeps ssh-keygen from asking for one, and git can sign
    // without a prompt later.
    gen.arg("-q").arg("-t").arg("ed25519").arg("-N").arg("").arg("-C").arg("test@example.com");
    gen.arg("-f").arg(keys.str() + "/key");
    auto made = process::run(gen, std::nullopt);
    // The program may be missing or may fail; both leave `ok` false.
    if (!made.finished || !made.finished->success()) return;
    std::ifstream pub(keys.path() / "key.pub");
    std::string pubkey;
    std::getline(pub, pubkey);
    // An allowed-signers line is the identity followed by the public key. The stream is a
    // temporary, so the file is closed and complete by the end of this statement, before git reads
    // it.
    std::ofstream(keys.path() / "allowed") << "test@example.com " << pubkey << "\n";
    // Has to be made before signing is switched on below, or it would be signed too.
    unsigned_id = repo.commit("plain");
    repo.git({"config", "gpg.format", "ssh"});
    repo.git({"config", "user.signingkey", keys.str() + "/key.pub"});
    repo.git({"config", "gpg.ssh.allowedSignersFile", keys.str() + "/allowed"});
    repo.git({"config", "commit.gpgsign", "true"});
    signed_id = repo.commit("signed");
    // The expected key comes from git itself, because the key is generated anew on each run. The
    // newline at the end of the output is removed below.
    fingerprint = tessork::test::git(repo.path(), {"log", "-1", "--format=%GK"}).out;
    while (!fingerprint.empty() && fingerprint.back() == '\n') fingerprint.pop_back();
    ok = !fingerprint.empty();
  }
};

}  // namespace

TEST(Commits, SignedCommits) {
  SignedRepo t;
  if (!t.ok) GTEST_SKIP() << "ssh-keygen cannot sign here";
  // A user who has git show signatures in every log still gets the fields alone.
  t.repo.git({"config", "log.showSignature", "true"});
  auto s = RepoSession::open(t.repo.str());
  ASSERT_TRUE(s);
  const std::string key = " key=" + t.fingerprint;

  auto d = tessork::core::commits::commit_details(s->repo(), t.signed_id);
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_EQ(describe(d->signature), "signed good signer=test@example.com" + key);
  auto sig = tessork::core::commits::commit_signature(s->repo(), t.signed_id);
  ASSERT_TRUE(sig) << sig.error().display();
  EXPECT_EQ(describe(*sig), "signed good signer=test@example.com" + key);

  // A key git does not trust: U, which the two readers name differently.
  TempDir other;
  // Creates an empty list of allowed signers: the signature still matches the commit, but no
  // identity can be given for its key, so the signer is absent.
  std::ofstream(other.path() / "allowed") << "";
  t.repo.git({"config", "gpg.ssh.allowedSignersFile", other.str() + "/allowed"});
  EXPECT_EQ(describe(tessork::core::commits::commit_details(s->repo(), t.signed_id)->signature),
            "signed unknown signer=<null>" + key);
  EXPECT_EQ(describe(*tessork::core::commits::commit_signature(s->repo(), t.signed_id)),
            "signed good-untrusted signer=<null>" + key);

  // A signature git cannot check at all is no signature in the details, "unverifiable" alone.
  t.repo.git({"config", "--unset", "gpg.ssh.allowedSignersFile"});
  auto unchecked = tessork::core::commits::commit_details(s->repo(), t.signed_id);
  ASSERT_TRUE(unchecked);
  EXPECT_FALSE(unchecked->signature) << describe(unchecked->signature);
  EXPECT_EQ(tessork::core::commits::commit_signature(s->repo(), t.signed_id)->status,
            "unverifiable");
  // Brings the good list back, so that the forged commit below fails because of its content and
  // not for lack of a list.
  t.repo.git({"config", "gpg.ssh.allowedSignersFile", t.keys.str() + "/allowed"});

  // A commit whose content no longer matches its signature.
  std::string raw = t.repo.git({"cat-file", "commit", t.signed_id}).out;
  // Searches from the end, where the message stands. The replacement has the same length and
  // leaves the signature in the header alone.
  raw.replace(raw.rfind("signed\n"), 7, "forged\n");
  std::ofstream(t.keys.path() / "forged") << raw;
  std::string forged =
      t.repo.git({"hash-object", "-t", "commit", "-w", t.keys.str() + "/forged"}).out;
  // Drops the newline that git prints after the id.
  forged.pop_back();
  EXPECT_EQ(tessork::core::commits::commit_details(s->repo(), forged)->signature->status, "bad");
  EXPECT_EQ(tessork::core::commits::commit_signature(s->repo(), forged)->status, "bad");
}

TEST(Commits, SignaturesInABareRepository) {
  SignedRepo t;
  if (!t.ok) GTEST_SKIP() << "ssh-keygen cannot sign here";
  TempDir bare;
  tessork::test::git(bare.path(), {"clone", "-q", "--bare", t.repo.str(), "r.git"});
  const fs::path dir = bare.path() / "r.git";
  // A clone does not copy the configuration of its source, so the list of allowed signers has to
  // be set here again.
  tessork::test::git(dir, {"config", "gpg.ssh.allowedSignersFile", t.keys.str() + "/allowed"});
  auto s = RepoSession::open(dir.string());
  ASSERT_TRUE(s);

  // An unsigned commit is answered even without a working directory; only the signed one below
  // gets as far as needing it.
  auto unsigned_sig = tessork::core::commits::commit_signature(s->repo(), t.unsigned_id);
  ASSERT_TRUE(unsigned_sig);
  EXPECT_FALSE(unsigned_sig->is_signed);
  auto signed_sig = tessork::core::commits::commit_signature(s->repo(), t.signed_id);
  ASSERT_FALSE(signed_sig);
  EXPECT_EQ(signed_sig.error().display(), "this repository has no working directory");

  // The details ask git inside the repository itself, so a bare repository shows signatures.
  auto d = tessork::core::commits::commit_details(s->repo(), t.signed_id);
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_EQ(d->signature ? d->signature->status : "<null>", "good");
}

TEST(Commits, RecentCommits) {
  // HEAD points at a branch without commits, which gives an empty list and not an error.
  TempRepo empty;
  auto e = RepoSession::open(empty.str());
  ASSERT_TRUE(e);
  auto none = tessork::core::commits::recent_commits(e->repo(), 10);
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_TRUE(none->empty());

  TempRepo repo;
  const std::string a = repo.commit("a");
  const std::string b = repo.commit("b");
  repo.git({"checkout", "-q", "-b", "side", a});
  // Uses a file of its own, so the merge below cannot conflict.
  const std::string s1 = repo.commit("s1", "side.txt");
  repo.git({"checkout", "-q", "main"});
  repo.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
  const std::string m = repo.head();
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);

  struct Case {
    std::size_t limit;
    std::vector<std::string> expected;
  } cases[] = {{0, {}}, {1, {m}}, {3, {m, s1, b}}, {100, {m, s1, b, a}}};
  for (const auto& c : cases) {
    auto got = tessork::core::commits::recent_commits(s->repo(), c.limit);
    ASSERT_TRUE(got) << got.error().display();
    std::vector<std::string> ids;
    for (const auto& ci : *got) ids.push_back(ci.id);
    EXPECT_EQ(ids, c.expected) << c.limit;
  }
  auto top = tessork::core::commits::recent_commits(s->repo(), 1);
  EXPECT_EQ(top->front().summary, "merge side");
  // The first parent is the commit main stood on, the second the branch that was merged in.
  EXPECT_EQ(top->front().parent_ids, (std::vector<std::string>{b, s1}));
  EXPECT_EQ(top->front().short_id, m.substr(0, 7));
  EXPECT_EQ(top->front().author_email, "test@example.com");
}

TEST(Commits, ReadFileBlob) {
  TempRepo repo;
  TempDir outside;
  std::ofstream(outside.path() / "secret.txt") << "secret";
  repo.commit("one", "dir/file.txt", "old\n");
  repo.git({"branch", "index"});  // a branch that lower-case "index" resolves to
  // The carriage return and the NUL byte must come back unchanged, so the content can neither be
  // converted nor cut at the NUL.
  repo.commit("two", "dir/file.txt", "new\r\n\0bytes"s);
  // From here on the same path has a different content in HEAD, in the index and in the working
  // tree, so the answer tells which of them was read.
  repo.write("dir/file.txt", "staged");
  repo.git({"add", "dir/file.txt"});
  repo.write("dir/file.txt", "working");
  repo.write("untracked.txt", "u");
  // Leads out of the repository, unlike the link on the next line, whose target is inside.
  fs::create_symlink(outside.path(), repo.path() / "link");
  fs::create_symlink("dir/file.txt", repo.path() / "inner");
  // Opening a pipe to read waits until someone writes to it. A reader that did not check the file
  // type first would hang here.
  ASSERT_EQ(::mkfifo((repo.path() / "pipe").c_str(), 0600), 0);
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);

  using R = std::optional<std::string>;
  struct Case {
    // No value means the working tree, the exact word "INDEX" the staged version, and anything
    // else is a revision; lower-case "index" therefore finds the branch made above.
    R revision;
    std::string path;
    std::string expected;  // the bytes, "<null>", or "error: " and the error's text
  } cases[] = {
      {std::nullopt, "dir\\file.txt", "working"},
      {std::nullopt, "inner", "working"},  // a link that stays inside the tree
      {std::nullopt, "untracked.txt", "u"},
      {std::nullopt, "missing.txt", "<null>"},
      {std::nullopt, "dir", "<null>"},
      {std::nullopt, "pipe", "<null>"},
      {"INDEX", "dir/file.txt", "staged"},
      {"INDEX", "untracked.txt", "<null>"},
      {"HEAD", "dir\\file.txt", "new\r\n\0bytes"s},
      {"HEAD~1", "dir/file.txt", "old\n"},
      {"index", "dir/file.txt", "old\n"},
      {"HEAD", "missing.txt", "<null>"},
      {"HEAD", "dir", "error: Git"},
      {"no-such-rev", "dir/file.txt", "error: Git"},
      // Nothing outside the working tree is read, whatever the source.
      {std::nullopt, "../" + outside.path().filename().string() + "/secret.txt",
       "error: invalid repository path: ../" + outside.path().filename().string() + "/secret.txt"},
      {std::nullopt, (outside.path() / "secret.txt").string(),
       "error: invalid repository path: " + (outside.path() / "secret.txt").string()},
      {std::nullopt, "", "error: invalid repository path: "},
      {std::nullopt, "dir\\..\\..\\x", "error: invalid repository path: dir/../../x"},
      {std::nullopt, "link/secret.txt", "error: path leaves the working tree: link/secret.txt"},
      {"HEAD", "../x", "error: invalid repository path: ../x"},
      {"INDEX", "/etc/passwd", "error: invalid repository path: /etc/passwd"},
  };
  for (const auto& c : cases) {
    auto got = tessork::core::commits::read_file_blob(s->repo(), c.revision, c.path);
    std::string text;
    // For git errors only the kind is compared. The refusals of a path are worded by the program,
    // so their text is compared in full.
    if (!got)
      text = "error: " + (got.error().kind == ErrorKind::Git ? "Git" : got.error().display());
    else
      text = got->value_or("<null>");
    EXPECT_EQ(text, c.expected) << opt(c.revision) << " " << c.path;
  }

  TempRepo bare(true);
  auto b = RepoSession::open(bare.str());
  ASSERT_TRUE(b);
  // With no working tree there is no file to read, and the answer is an absent value and not an
  // error.
  auto none = tessork::core::commits::read_file_blob(b->repo(), std::nullopt, "file.txt");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(Commits, IsMergedIntoHead) {
  TempRepo repo;
  const std::string a = repo.commit("a");
  repo.commit("b");
  repo.git({"checkout", "-q", "-b", "side", a});
  const std::string s1 = repo.commit("s1", "side.txt");
  repo.git({"checkout", "-q", "main"});
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);
  struct Case {
    std::string revision;
    // "error" stands for a failed call, which is different from "false": a tree or an unknown name
    // is neither merged nor unmerged. HEAD counts as merged into itself.
    std::string expected;
  } cases[] = {{"HEAD", "true"}, {"main~1", "true"},       {a, "true"},      {"side", "false"},
               {s1, "false"},    {"HEAD^{tree}", "error"}, {"nope", "error"}};
  for (const auto& c : cases) {
    auto got = tessork::core::commits::is_merged_into_head(s->repo(), c.revision);
    EXPECT_EQ(got ? (*got ? "true" : "false") : "error", c.expected) << c.revision;
  }

  // The new branch has no commit yet, so there is no HEAD to compare with, although main still
  // exists.
  repo.git({"checkout", "-q", "--orphan", "fresh"});
  auto unborn = tessork::core::commits::is_merged_into_head(s->repo(), "main");
  ASSERT_FALSE(unborn);
  EXPECT_EQ(unborn.error().kind, ErrorKind::Git);
}

/// Commits whose text is not UTF-8 show it as git's log does: converted by the commit's
/// `encoding` header, or decoded lossily when it has none.
TEST(Commits, TextInAnotherEncodingShows) {
  struct Case {
    const char* name;
    // `header` is the whole `encoding` line with its newline, or empty for none, so that it can be
    // put into the raw commit as it is.
    std::string header, author, message;
    std::string summary, body, author_name;
  } cases[] = {
      {"Latin-1 named", "encoding ISO8859-1\n", "David K\xe5gedal", "Caf\xe9\n\nbody \xe9\n",
       "Caf\u00e9", "body \u00e9", "David K\u00e5gedal"},
      {"Hebrew named", "encoding iso-8859-8\n", "\xf9\xec\xe5\xed", "\xf9\n", "\u05e9", "",
       "\u05e9\u05dc\u05d5\u05dd"},
      {"nothing named", "", "David K\xe5gedal", "Make git-branch a builtin \xe9\n",
       "Make git-branch a builtin \ufffd", "", "David K\ufffdgedal"},
      {"UTF-8 named", "encoding UTF-8\n", "J\u00f6rg", "s\u00fc\n", "s\u00fc", "", "J\u00f6rg"},
  };
  TempRepo repo;
  const std::string base = repo.commit("base");
  // Borrowed from the base commit, so that each commit made by hand refers to a tree that exists.
  const std::string tree = tessork::test::trimmed(repo.git({"rev-parse", "HEAD^{tree}"}).out);
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written by hand so that the exact bytes and the chosen header end up in the commit. The
    // order is fixed by the format: tree, author, committer, encoding, an empty line, message.
    repo.write("raw-commit", "tree " + tree + "\nauthor " + c.author +
                                 " <a@example.com> 1600000000 +0000\ncommitter C <c@example.com> "
                                 "1600000000 +0000\n" +
                                 c.header + "\n" + c.message);
    // Stores the file as a commit object without moving a branch, and `--literally` keeps git from
    // rejecting unusual content.
    const std::string id = tessork::test::trimmed(
        repo.git({"hash-object", "-t", "commit", "-w", "--literally", "raw-commit"}).out);
    auto d = commits::commit_details(s->repo(), id);
    ASSERT_TRUE(d) << d.error().display();
    // The byte e9 becomes U+00E9 under the Latin-1 header. In the commit without a header it is
    // invalid as UTF-8 and becomes the replacement character U+FFFD.
    EXPECT_EQ(d->summary, c.summary);
    EXPECT_EQ(d->body, c.body);
    EXPECT_EQ(d->author_name, c.author_name);
  }
}
