/*
 * Pins the texts that an Error turns into, for the project's own cases, for errors built from
 * libgit2 data and for operating system codes. The libgit2 test also covers how last_git_error
 * picks up the message of a call that has just failed.
 */
#include "core/error.hpp"

#include <git2.h>
#include <gtest/gtest.h>

using tessork::core::Error;
using tessork::core::GitError;

// A git error reads as message, class, code. The class part is dropped for GIT_ERROR_NONE and the
// code part for the generic GIT_ERROR, while numbers without a known name stay visible, as in
// "Unknown (99)".
TEST(Error, DisplayTexts) {
  struct Case {
    Error error;
    std::string text;
  } cases[] = {
      {Error::not_a_repository("/tmp/x"), "not a git repository: /tmp/x"},
      {Error::file_not_in_commit("a/b.txt"), "file not changed in this commit: a/b.txt"},
      {Error::no_workdir(), "this repository has no working directory"},
      {Error::cannot_delete_current_branch(), "cannot delete the current branch"},
      {Error::stash_not_found(3), "stash entry not found: stash@{3}"},
      {Error::message("free text"), "free text"},
      {Error::from_git({"reference 'refs/heads/x' not found", GIT_ERROR_REFERENCE, GIT_ENOTFOUND}),
       "reference 'refs/heads/x' not found; class=Reference (4); code=NotFound (-3)"},
      {Error::from_git({"generic", GIT_ERROR_OS, GIT_ERROR}), "generic; class=Os (2)"},
      {Error::from_git({"no class", GIT_ERROR_NONE, GIT_EEXISTS}), "no class; code=Exists (-4)"},
      {Error::from_git({"odd", 99, -99}), "odd; class=Unknown (99); code=Unknown (-99)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

TEST(Error, CapturesLibgit2MessageAndSurvivesAMissingOne) {
  // libgit2 has to be initialised before its other functions are called.
  git_libgit2_init();
  git_repository* repo = nullptr;
  int rc = git_repository_open(&repo, "/nonexistent/tessork/path");
  ASSERT_LT(rc, 0);
  // Read straight after the failing call, because a later libgit2 call may replace the stored
  // message.
  Error e = tessork::core::last_git_error(rc);
  EXPECT_EQ(e.git.code, GIT_ENOTFOUND);
  EXPECT_NE(e.git.message.find("/nonexistent/tessork/path"), std::string::npos);

  // With the stored message cleared, the fixed fallback text is expected, without class or code.
  git_error_clear();
  Error none = tessork::core::last_git_error(GIT_ERROR);
  EXPECT_EQ(none.display(), "an unknown git error occurred");
}

TEST(Error, OsErrorText) {
  EXPECT_EQ(tessork::core::os_error_text(2), "No such file or directory (os error 2)");
}
