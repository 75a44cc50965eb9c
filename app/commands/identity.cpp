// The credential mode of a repository: read as a word, and switched to the program's own
// helper (whose command line is computed before any session work).
#include "core/identity.hpp"
#include "commands/frame.hpp"
#include "commands/handlers.hpp"
#include "credentials/credential_helper.hpp"

namespace tessork::app::commands {

using core::session::RepoSession;

core::Result<std::string> credential_mode(RepoSession& s) {
  auto custom = core::identity::uses_custom_helper(s.repo());
  if (!custom) return std::unexpected(custom.error());
  return std::string(*custom ? "vault" : "default");
}

void set_credential_mode(const AppHandle& app, InvokeRequest request) {
  auto args = decode_args<std::tuple<std::string, bool>, "path", "vault">(request);
  if (!args) return reject(request, args.error());
  const auto& [path, vault] = *args;
  std::optional<std::string> helper;
  if (vault) {
    auto command = helper_command();
    if (!command) return reject(request, command.error());
    helper = std::move(*command);
  }
  answer_with_session(app, request, path, Access::Changes, [&](RepoSession& s) {
    return core::identity::set_credential_helper(s.repo(), helper);
  });
}

}  // namespace tessork::app::commands
