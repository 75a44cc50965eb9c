#include "credentials/credential_helper.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <optional>
#include <vector>

#include "core/error.hpp"
#include "core/identity.hpp"
#include "core/text.hpp"
#include "credentials/credentials.hpp"

namespace tessork::app {

namespace {

/// The longest line of a request read. git's own helpers stop at lines of a few KiB; a host,
/// a user name or a path longer than this is no request to answer.
constexpr std::size_t kMaxLine = 64 * 1024;
/// The most lines read: git sends half a dozen.
constexpr std::size_t kMaxLines = 64;

/// The request on standard input up to its blank line (or the end of the input), each line
/// ended by "\n"; none when a line is too long, there are too many or the read fails. Read in
/// blocks, never a character at a time, and nothing past the blank line.
std::optional<std::string> read_request() {
  std::string request, pending;
  std::size_t lines = 0;
  char block[16 * 1024];
  while (true) {
    ssize_t n = read(STDIN_FILENO, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) {
      // A last line without its line break still counts, as git reads it.
      if (!pending.empty() && pending != "\r") request += pending + "\n";
      return request;
    }
    std::string_view chunk(block, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const std::size_t nl = chunk.find('\n');
      const std::size_t take = nl == chunk.npos ? chunk.size() : nl;
      if (pending.size() + take > kMaxLine) return std::nullopt;
      pending.append(chunk.substr(0, take));
      if (nl == chunk.npos) break;
      chunk.remove_prefix(nl + 1);
      // A blank line ends the request, with or without git's optional CR.
      if (pending.empty() || pending == "\r") return request;
      if (++lines > kMaxLines) return std::nullopt;
      request += pending;
      request += '\n';
      pending.clear();
    }
  }
}

}  // namespace

int credential_helper(std::string_view operation) {
  if (operation != "get") return 0;  // store and erase are git's to do; nothing to say
  const auto read = read_request();
  if (!read || !core::text::is_valid_utf8(*read)) return 0;
  const std::string& input = *read;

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

TextResult<std::string> helper_command() {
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
