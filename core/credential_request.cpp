// git's credential-helper input, read apart from the rest of the identity functions: the
// credential helper's small executable links it without libgit2.
#include <string>

#include "core/identity.hpp"
#include "util/lines.hpp"

namespace tessork::core::identity {

CredentialRequest parse_credential_request(std::string_view text) {
  CredentialRequest request;
  for (std::string_view line : util::lines(text, util::LineEnd::CrLf)) {
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    std::string value(line.substr(eq + 1));
    if (key == "protocol")
      request.protocol = std::move(value);
    else if (key == "host")
      request.host = std::move(value);
    else if (key == "username")
      request.username = std::move(value);
  }
  return request;
}

}  // namespace tessork::core::identity
