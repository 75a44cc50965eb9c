/*
 * Wraps common libgit2 calls so that failures become core errors and returned objects are owned by
 * handles that free them. Ids given as text pass through parse_oid before the commit lookup, while
 * short_id and config_entry also clear the error state left by configuration reads whose failure
 * they absorb.
 */
#include "core/git2.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

namespace tessork::core::git2 {

std::string oid_hex(const git_oid& oid) {
  // The extra byte holds the terminating NUL that git_oid_tostr writes.
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, &oid);
  return std::string(buf, GIT_OID_HEXSZ);
}

Result<git_oid> parse_oid(std::string_view text) {
  git_oid oid;
  // git_oid_fromstrp would read past a 40-digit prefix; the explicit length refuses that.
  if (int rc = git_oid_fromstrn(&oid, text.data(), text.size()); rc < 0) return fail(rc);
  return oid;
}

Result<Commit> lookup_commit(git_repository* repo, const git_oid& oid) {
  git_commit* c = nullptr;
  if (int rc = git_commit_lookup(&c, repo, &oid); rc < 0) return fail(rc);
  return Commit(c);
}

// This is no prefix search: "abc" is looked up as abc followed by 37 zeros.
Result<Commit> lookup_commit(git_repository* repo, std::string_view id) {
  auto oid = parse_oid(id);
  if (!oid) return std::unexpected(oid.error());
  return lookup_commit(repo, *oid);
}

Result<std::string> short_id(git_object* obj) {
  Buf buf;
  int rc = git_object_short_id(&buf.buf, obj);
  if (rc == 0) return buf.str();
  // Captured before the configuration calls below, which could overwrite libgit2's message.
  Error failure = last_git_error(rc);
  // libgit2 1.5 refuses core.abbrev values that git accepts ("auto", "no"): fall back to git's
  // default length there, and pass every other failure on.
  git_config* cfg = nullptr;
  if (git_repository_config_snapshot(&cfg, git_object_owner(obj)) == 0) {
    Config owned(cfg);
    Buf value;
    int32_t number = 0;
    bool abbrev_set = git_config_get_string_buf(&value.buf, cfg, "core.abbrev") == 0;
    bool abbrev_numeric = git_config_get_int32(&number, cfg, "core.abbrev") == 0;
    git_error_clear();
    // A value that reads as a string but not as an integer, such as "auto", gets the first seven
    // digits, with no check that they are unique. With a numeric or unset value the captured
    // failure is returned.
    if (abbrev_set && !abbrev_numeric) return oid_hex(*git_object_id(obj)).substr(0, 7);
  }
  return std::unexpected(std::move(failure));
}

std::optional<std::optional<std::string>> config_entry(git_config* config, const std::string& key) {
  git_config_entry* entry = nullptr;
  // Any failure counts as "not set", not just a missing key, and its error is cleared so that it
  // cannot be mistaken for a later one.
  if (git_config_get_entry(&entry, config, key.c_str()) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  std::optional<std::string> value;
  // Copied because the entry is freed before the return.
  if (entry->value != nullptr) value = entry->value;
  git_config_entry_free(entry);
  // Even when `value` is empty the outer optional is filled, which keeps a key without a value
  // apart from a missing key.
  return value;
}

Error index_locked() {
  return Error::message(
      "the index is locked: another git program is working in this repository (or one that "
      "crashed left its index.lock behind); nothing was changed");
}

void init() {
  // Threads that arrive together wait until the first has finished initialising.
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

}  // namespace tessork::core::git2
