// Branches, references, checkouts, resets, fast-forwards, merges and tags.
#include "commands/frame.hpp"
#include "commands/handlers.hpp"

namespace tessork::app::commands {

using core::session::RepoSession;

// Needs nothing beyond the repository's path, so the callback gets just the session and what it
// returns becomes the answer.
void list_refs(const AppHandle& app, InvokeRequest request) {
  answer_path_only(app, request, [](RepoSession& s) { return s.refs(); });
}

// Decoded by hand because it mixes a required name with an optional target, while the text helpers
// used in this file hand their callbacks plain strings. Each failed argument rejects the request
// and returns, so the session is not asked for until all three have been read.
void create_branch(const AppHandle& app, InvokeRequest request) {
  Args args(request.name, request.payload);
  auto path = args.path("path");
  if (!path) return reject(request, path.error());
  auto name = args.string("name");
  if (!name) return reject(request, name.error());
  auto target = args.opt_string("target");
  // Catches a target that could not be read. A request without one passes this check, and
  // `*target` hands the empty optional on to the session, which decides what to use instead.
  if (!target) return reject(request, target.error());
  answer_with_session(app, request, *path, [&](RepoSession& s) { return s.create_branch(*name, *target); });
}

void checkout_branch(const AppHandle& app, InvokeRequest request) {
  answer_with_text(app, request, "name", [](RepoSession& s, const std::string& n) { return s.checkout_branch(n); });
}

void checkout_remote_branch(const AppHandle& app, InvokeRequest request) {
  answer_with_text(app, request, "name",
                   [](RepoSession& s, const std::string& n) { return s.checkout_remote_branch(n); });
}

void checkout_commit(const AppHandle& app, InvokeRequest request) {
  answer_with_text(app, request, "id", [](RepoSession& s, const std::string& id) { return s.checkout_commit(id); });
}

void reset_to_commit(const AppHandle& app, InvokeRequest request) {
  // The callback's `a` is the id and `b` the mode, following the order of the keys. Both are
  // strings, so the compiler would not notice a swap.
  answer_with_two_texts(app, request, "id", "mode",
                        [](RepoSession& s, const std::string& a, const std::string& b) {
                          return s.reset_to_commit(a, b);
                        });
}

void delete_branch(const AppHandle& app, InvokeRequest request) {
  answer_with_text(app, request, "name", [](RepoSession& s, const std::string& n) { return s.delete_branch(n); });
}

void rename_branch(const AppHandle& app, InvokeRequest request) {
  // `a` is the branch's present name and `b` the one it gets; the keys and the session call must
  // keep the same order.
  answer_with_two_texts(app, request, "name", "newName",
                        [](RepoSession& s, const std::string& a, const std::string& b) {
                          return s.rename_branch(a, b);
                        });
}

void fast_forward_branch(const AppHandle& app, InvokeRequest request) {
  Args args(request.name, request.payload);
  auto path = args.path("path");
  if (!path) return reject(request, path.error());
  auto branch = args.string("branchName");
  if (!branch) return reject(request, branch.error());
  auto target = args.opt_string("target");
  if (!target) return reject(request, target.error());
  // The callback borrows `branch` and `target` from this function's frame, so it has to run before
  // the handler returns and cannot be stored for later as it stands.
  answer_with_session(app, request, *path,
                      [&](RepoSession& s) { return s.fast_forward_branch(*branch, *target); });
}

void merge_branch(const AppHandle& app, InvokeRequest request) {
  answer_with_text(app, request, "name", [](RepoSession& s, const std::string& n) { return s.merge_branch(n); });
}

void create_tag(const AppHandle& app, InvokeRequest request) {
  Args args(request.name, request.payload);
  auto path = args.path("path");
  if (!path) return reject(request, path.error());
  auto name = args.string("name");
  if (!name) return reject(request, name.error());
  auto target = args.opt_string("target");
  if (!target) return reject(request, target.error());
  // A missing message is not an error: the optional goes on as it is, and the session decides what
  // a tag without one becomes.
  auto message = args.opt_string("message");
  if (!message) return reject(request, message.error());
  answer_with_session(app, request, *path,
                      [&](RepoSession& s) { return s.create_tag(*name, *target, *message); });
}

void delete_tag(const AppHandle& app, InvokeRequest request) {
  answer_with_text(app, request, "name", [](RepoSession& s, const std::string& n) { return s.delete_tag(n); });
}

}  // namespace tessork::app::commands
