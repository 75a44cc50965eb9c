#include "credentials/credential_helper.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <vector>

#include "core/error.hpp"
#include "core/identity.hpp"
#include "core/text.hpp"
#include "credentials/credentials.hpp"

namespace tessork::app {

int credential_helper(std::string_view operation) {
  if (operation != "get") return 0;  // store and erase are git's to do; nothing to say
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (std::cin.bad() || !core::text::is_valid_utf8(input)) return 0;

  const auto request = core::identity::parse_credential_request(input);
  if (!request.host || !request.username) return 0;
  // A NUL or a line break in any field it reads would make the lookup key differ from what
  // git meant (a host "example.com:alice\0" must not reach alice's entry) or let a value
  // inject further keys into git's input.
  auto unsafe = [](std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos;
  };
  if (unsafe(*request.host) || unsafe(*request.username) ||
      (request.protocol && unsafe(*request.protocol)))
    return 0;
  // A token saved for a host is only ever sent over an encrypted connection.
  if (request.protocol != "https") return 0;

  auto entry = credentials::vault_entry(*request.host, *request.username);
  if (!entry) return 0;
  auto secret = credentials::get_secret(*entry);
  if (!secret) return 0;
  if (unsafe(*secret)) return 0;
  std::cout << "username=" << *request.username << "\n"
            << "password=" << *secret << "\n";
  std::cout.flush();
  return 0;
}

std::string helper_command_for(std::string_view executable) {
  std::string path = core::text::lossy_utf8(executable);
  for (char& c : path)
    if (c == '\\') c = '/';
  // Inside single quotes the shell takes everything literally except a single quote, which
  // is closed, escaped and reopened.
  std::string quoted;
  for (char c : path) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return "!'" + quoted + "' credential-helper";
}

std::expected<std::string, std::string> helper_command() {
  std::vector<char> buf(4096);
  while (true) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::unexpected(core::os_error_text(errno));
    if (static_cast<std::size_t>(n) < buf.size())
      return helper_command_for(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace tessork::app
