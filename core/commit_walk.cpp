/*
 * Sets up a libgit2 revision walker and steps it, turning its return codes into Results. open
 * picks the order and the starting commit, next_id tells the end of a walk from a failure, and
 * next loads the commit behind that id.
 */
#include "core/commit_walk.hpp"

namespace tessork::core::commit_walk {

Result<git2::Revwalk> open(git_repository* repo, unsigned sorting, const git_oid* from,
                           const git_oid* hide) {
  git_revwalk* raw = nullptr;
  if (int rc = git_revwalk_new(&raw, repo); rc < 0) return git2::fail(rc);
  // Ownership is taken before anything else can fail, so the error returns below free the walker.
  git2::Revwalk walk(raw);
  if (int rc = git_revwalk_sorting(raw, sorting); rc < 0) return git2::fail(rc);
  const int pushed = from != nullptr ? git_revwalk_push(raw, from) : git_revwalk_push_head(raw);
  if (pushed < 0) return git2::fail(pushed);
  if (hide != nullptr)
    if (int rc = git_revwalk_hide(raw, hide); rc < 0) return git2::fail(rc);
  return walk;
}

Result<std::optional<git_oid>> next_id(git_revwalk* walk) {
  git_oid oid;
  const int rc = git_revwalk_next(&oid, walk);
  if (rc == GIT_ITEROVER) return std::nullopt;
  if (rc < 0) return git2::fail(rc);
  return oid;
}

Result<std::optional<git2::Commit>> next(git_repository* repo, git_revwalk* walk) {
  auto id = next_id(walk);
  if (!id) return std::unexpected(id.error());
  // The check above is for a failure; this one is for a finished walk.
  if (!*id) return std::nullopt;
  auto commit = git2::lookup_commit(repo, **id);
  if (!commit) return std::unexpected(commit.error());
  return std::move(*commit);
}

}  // namespace tessork::core::commit_walk
