#include "hosting/url.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "text.hpp"

namespace tessork::app::hosting {

namespace text = core::text;

namespace {

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

/// The host of a special URL: an IPv6 literal kept in brackets, else a domain decoded and
/// lower-cased, refused when it holds a character no domain may hold.
std::expected<std::string, std::string> parse_host(std::string_view raw) {
  if (raw.starts_with('[')) {
    if (!raw.ends_with(']') || raw.size() < 4) return std::unexpected("invalid IPv6 address");
    for (char c : raw.substr(1, raw.size() - 2))
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'))
        return std::unexpected("invalid IPv6 address");
    std::string out(raw);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
  }
  const std::string decoded = percent_decode(raw);
  if (!text::is_valid_utf8(decoded)) return std::unexpected("invalid domain character");
  static constexpr std::string_view kForbidden = " #%/:<>?@[\\]^|";
  for (unsigned char c : decoded)
    if (c < 0x20 || c == 0x7F || kForbidden.find(static_cast<char>(c)) != std::string_view::npos)
      return std::unexpected("invalid domain character");
  std::string host = text::to_lower(decoded);
  if (host.empty()) return std::unexpected("empty host");
  return host;
}

/// "." and ".." segments resolved, as the URL standard does for special URLs.
std::string normalize_path(std::string_view raw) {
  if (raw.starts_with('/')) raw.remove_prefix(1);
  std::vector<std::string> segments;
  std::size_t start = 0;
  bool trailing_dir = false;
  while (start <= raw.size()) {
    const auto end = raw.find('/', start);
    const std::string_view seg =
        raw.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const bool last = end == std::string_view::npos;
    std::string lower(seg);
    std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
    const bool dot = lower == "." || lower == "%2e";
    const bool dotdot = lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
    if (dotdot) {
      if (!segments.empty()) segments.pop_back();
      trailing_dir = last;
    } else if (dot) {
      trailing_dir = last;
    } else {
      segments.emplace_back(seg);
      trailing_dir = false;
    }
    if (last) break;
    start = end + 1;
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  if (trailing_dir || out.empty()) out += "/";
  return out;
}

}  // namespace

std::expected<Url, std::string> parse_url(std::string_view input) {
  // Leading and trailing C0 controls and spaces are dropped, tabs and line breaks anywhere.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string s;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') s += c;

  Url url;
  std::size_t i = 0;
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0])))
    return std::unexpected("relative URL without a base");
  while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '+' ||
                          s[i] == '-' || s[i] == '.'))
    ++i;
  if (i >= s.size() || s[i] != ':') return std::unexpected("relative URL without a base");
  url.scheme = s.substr(0, i);
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(), ascii_lower);
  std::string_view rest = std::string_view(s).substr(i + 1);

  // Fragment and query come off first; what is left is authority and path.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  const bool special = is_special(url.scheme);
  if (!special) {
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      const auto slash = rest.find('/');
      std::string_view authority = rest.substr(0, slash);
      rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
      if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view info = authority.substr(0, at);
        authority = authority.substr(at + 1);
        const auto colon = info.find(':');
        url.username = std::string(info.substr(0, colon));
        if (colon != std::string_view::npos) url.password = std::string(info.substr(colon + 1));
      }
      url.host = std::string(authority);
    }
    url.path = std::string(rest);
    return url;
  }

  std::string body(rest);
  std::replace(body.begin(), body.end(), '\\', '/');
  std::string_view b = body;
  while (b.starts_with('/')) b.remove_prefix(1);
  const auto path_start = b.find('/');
  std::string_view authority = b.substr(0, path_start);
  const std::string_view raw_path =
      path_start == std::string_view::npos ? std::string_view{} : b.substr(path_start);

  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view info = authority.substr(0, at);
    authority = authority.substr(at + 1);
    const auto colon = info.find(':');
    url.username = std::string(info.substr(0, colon));
    if (colon != std::string_view::npos && colon + 1 < info.size())
      url.password = std::string(info.substr(colon + 1));
  }

  std::string_view host_text = authority;
  std::optional<std::string_view> port_text;
  const auto bracket = authority.rfind(']');
  const auto colon = authority.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host_text = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  if (host_text.empty()) {
    if (url.scheme == "file") {
      url.host = std::string();
      url.path = normalize_path(raw_path);
      return url;
    }
    return std::unexpected("empty host");
  }
  auto host = parse_host(host_text);
  if (!host) return std::unexpected(host.error());
  url.host = std::move(*host);

  if (port_text && !port_text->empty()) {
    std::uint32_t port = 0;
    for (char c : *port_text) {
      if (c < '0' || c > '9') return std::unexpected("invalid port number");
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      if (port > 65535) return std::unexpected("invalid port number");
    }
    if (default_port(url.scheme) != static_cast<std::uint16_t>(port))
      url.port = static_cast<std::uint16_t>(port);
  }
  url.path = normalize_path(raw_path);
  return url;
}

std::expected<std::string, std::string> validate_and_normalize_api_url(
    std::string_view raw, std::string_view git_host,
    const std::optional<std::string>& trusted_api_host) {
  const std::string trimmed = text::trimmed(raw);
  if (trimmed.empty()) return std::unexpected("API base URL cannot be empty");
  auto url = parse_url(trimmed);
  if (!url) return std::unexpected("Malformed API base URL '" + text::excerpt(trimmed) + "': " + url.error());
  if (url->scheme != "https")
    return std::unexpected("Insecure API base URL scheme '" + text::excerpt(url->scheme) + "': HTTPS is required");
  if (!url->username.empty() || url->password)
    return std::unexpected("API base URL must not contain embedded user credentials");
  if (url->fragment) return std::unexpected("API base URL must not contain a URL fragment (#)");
  if (url->query) return std::unexpected("API base URL must not contain query parameters (?)");
  if (!url->host || url->host->empty()) return std::unexpected("API base URL must specify a valid host");

  const std::string api_host = text::to_lower(text::trim(*url->host));
  const std::string git = text::to_lower(text::trim(git_host));
  bool trusted = false;
  if (trusted_api_host) {
    const std::string_view t = text::trim(*trusted_api_host);
    trusted = t.size() == api_host.size() &&
              std::equal(t.begin(), t.end(), api_host.begin(),
                         [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
  }
  const bool public_github = git == kGitHubHost && api_host == kGitHubApiHost;
  if (api_host != git && !trusted && !public_github)
    return std::unexpected("Origin mismatch: API host '" + text::excerpt(api_host) +
                           "' does not match configured Git host '" + text::excerpt(git) + "'");

  std::string path = url->path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  std::string out = "https://" + api_host;
  if (url->port) out += ":" + std::to_string(*url->port);
  return out + path;
}

}  // namespace tessork::app::hosting
