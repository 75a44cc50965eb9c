// git's credential-helper input, read apart from the rest of the identity functions: the
// credential helper's small executable links it without libgit2.
#include <string>

#include "core/identity.hpp"

namespace tessork::core::identity {

CredentialRequest parse_credential_request(std::string_view text) {
  CredentialRequest request;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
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
