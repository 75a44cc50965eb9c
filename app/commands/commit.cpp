// Commit details, signatures, the files of a commit, and making a commit.
#include "commands/frame.hpp"
#include "commands/handlers.hpp"

namespace tessork::app::commands {

using core::session::RepoSession;

// Like the three handlers below, this one only names the session method; whatever that method
// returns, value or error, becomes the answer.
void commit_details(const AppHandle& app, InvokeRequest request) {
  answer_with_text(app, request, "id", [](RepoSession& s, const std::string& id) { return s.commit_details(id); });
}

void commit_signature(const AppHandle& app, InvokeRequest request) {
  answer_with_text(app, request, "id", [](RepoSession& s, const std::string& id) { return s.commit_signature(id); });
}

void commit_files(const AppHandle& app, InvokeRequest request) {
  answer_with_text(app, request, "id", [](RepoSession& s, const std::string& id) { return s.commit_files(id); });
}

void is_merged_into_head(const AppHandle& app, InvokeRequest request) {
  answer_with_text(app, request, "id", [](RepoSession& s, const std::string& id) { return s.is_merged_into_head(id); });
}

// Arguments are decoded in the order path, message, amend, and the first failure rejects the call,
// so the repository is not touched until all three have decoded.
void create_commit(const AppHandle& app, InvokeRequest request) {
  Args args(request.name, request.payload);
  auto path = args.path("path");
  if (!path) return reject(request, path.error());
  auto message = args.string("message");
  if (!message) return reject(request, message.error());
  auto amend = args.boolean("amend");
  if (!amend) return reject(request, amend.error());
  // The lambda captures the decoded values by reference, which holds because the job finishes
  // before this function returns; a job that outlived the call would need copies.
  answer_with_session(app, request, *path, [&](RepoSession& s) { return s.create_commit(*message, *amend); });
}

}  // namespace tessork::app::commands
