/*
 * Splits absolute URLs into parts and checks API base URLs by those parts. The parser takes the
 * scheme and fragment off by hand, then follows one of three routes: a plain split for schemes
 * that are not special, a short one for "file", and libcurl for the rest. The validator runs the
 * parser first, applies its rules in a fixed order and builds its answer anew from the checked
 * parts instead of returning the input. No state is shared between calls.
 */
#include "hosting/url.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <new>

#include "core/text.hpp"

namespace tessork::app::hosting {

namespace text = core::text;

namespace {

// Compares exactly, so the scheme must already be in lower case.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// None for "file" and for schemes that are not special; a port compared with none always differs
// and is therefore kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

/// libcurl's URL handle, freed with its scope.
struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() {
    if (h != nullptr) curl_url_cleanup(h);
  }
  CurlUrl() = default;
  // A copy would free the same handle twice.
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;

  // With flags 0 libcurl returns the part as stored: percent escapes in it are not decoded, and a
  // port missing from the URL is reported as missing, not as the scheme's default.
  std::optional<std::string> get(CURLUPart part) const {
    char* value = nullptr;
    if (curl_url_get(h, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    // The string belongs to libcurl's allocator, so it is copied first and then released with
    // curl_free.
    curl_free(value);
    return out;
  }
};

/// The parser's texts for what libcurl refuses in the authority.
std::string error_text(CURLUcode rc) {
  switch (rc) {
    case CURLUE_NO_HOST:
      return "empty host";
    case CURLUE_BAD_HOSTNAME:
      return "invalid domain character";
    case CURLUE_BAD_IPV6:
      return "invalid IPv6 address";
    case CURLUE_BAD_PORT_NUMBER:
      return "invalid port number";
    default:
      return curl_url_strerror(rc);
  }
}

}  // namespace

TextResult<Url> parse_url(std::string_view input) {
  // Leading and trailing C0 controls and spaces are dropped, tabs and line breaks anywhere.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
    input.remove_prefix(1);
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
  // An address without a scheme can still pass here: "host:8443/api" is read as scheme "host" with
  // path "8443/api". The validator then refuses it for not being https.
  if (i >= s.size() || s[i] != ':') return std::unexpected("relative URL without a base");
  url.scheme = s.substr(0, i);
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(), ascii_lower);
  std::string_view rest = std::string_view(s).substr(i + 1);

  // The fragment comes off first: a bare "#" is a fragment too, which libcurl drops.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    // Set even when nothing follows the "#", so that the validator can tell a bare "#" from no
    // fragment.
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }

  if (!is_special(url.scheme)) {
    // Any other scheme keeps its remainder as it stands.
    if (auto q = rest.find('?'); q != std::string_view::npos) {
      // Cut off before the authority is looked for, so a "/" or "@" inside the query cannot be
      // taken for part of it.
      url.query = std::string(rest.substr(q + 1));
      rest = rest.substr(0, q);
    }
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      const auto slash = rest.find('/');
      std::string_view authority = rest.substr(0, slash);
      rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
      // The last "@" ends the user information: "a@b@host" gives user "a@b" and host "host". The
      // first ":" within it then starts the password.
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

  // A special URL's slashes and backslashes before the authority are one "//".
  std::string body(rest);
  std::replace(body.begin(), body.end(), '\\', '/');
  std::string_view b = body;
  while (b.starts_with('/')) b.remove_prefix(1);
  if (url.scheme == "file") {
    url.host = std::string();
    url.path = text::cat("/", b.substr(std::min(b.find('/'), b.size())));
    if (auto q = url.path.find('?'); q != std::string::npos) {
      url.query = url.path.substr(q + 1);
      url.path.resize(q);
    }
    return url;
  }

  CurlUrl parsed;
  // A null handle means that libcurl could not allocate it, so this is thrown as a memory failure
  // and not reported as a malformed URL.
  if (parsed.h == nullptr) throw std::bad_alloc();
  const std::string full = url.scheme + "://" + std::string(b);
  // The flags accept special schemes this libcurl has no protocol support for, such as "ws" in
  // some builds, and let spaces through, to be percent-encoded.
  if (CURLUcode rc = curl_url_set(parsed.h, CURLUPART_URL, full.c_str(),
                                  CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE);
      rc != CURLUE_OK)
    return std::unexpected(error_text(rc));
  url.username = parsed.get(CURLUPART_USER).value_or("");
  // An empty password, as in "user:@host", counts as none.
  if (auto password = parsed.get(CURLUPART_PASSWORD); password && !password->empty())
    url.password = std::move(*password);
  const std::string host = parsed.get(CURLUPART_HOST).value_or("");
  if (host.empty()) return std::unexpected("empty host");
  // Checked before the host is put in lower case and before it can be quoted in an error text.
  if (!text::is_valid_utf8(host)) return std::unexpected("invalid domain character");
  url.host = text::to_lower(host);
  if (auto port = parsed.get(CURLUPART_PORT)) {
    // libcurl has already refused ports that are not numbers or exceed 65535, so neither the
    // conversion nor the cast can fail or lose digits.
    const auto number = static_cast<std::uint16_t>(std::stoul(*port));
    // With https, 443 is dropped and 8443 kept; 443 with http is kept, because the default there
    // is 80.
    if (default_port(url.scheme) != number) url.port = number;
  }
  url.path = parsed.get(CURLUPART_PATH).value_or("/");
  url.query = parsed.get(CURLUPART_QUERY);
  return url;
}

TextResult<std::string> validate_and_normalize_api_url(
    std::string_view raw, std::string_view git_host,
    const std::optional<std::string>& trusted_api_host) {
  const std::string trimmed = text::trimmed(raw);
  if (trimmed.empty()) return std::unexpected("API base URL cannot be empty");
  auto url = parse_url(trimmed);
  if (!url)
    return std::unexpected("Malformed API base URL '" + text::excerpt(trimmed) +
                           "': " + url.error());
  if (url->scheme != "https")
    return std::unexpected("Insecure API base URL scheme '" + text::excerpt(url->scheme) +
                           "': HTTPS is required");
  if (!url->username.empty() || url->password)
    return std::unexpected("API base URL must not contain embedded user credentials");
  // Tests for presence, not content, so a trailing bare "#" is refused too.
  if (url->fragment) return std::unexpected("API base URL must not contain a URL fragment (#)");
  if (url->query) return std::unexpected("API base URL must not contain query parameters (?)");
  if (!url->host || url->host->empty())
    return std::unexpected("API base URL must specify a valid host");

  const std::string api_host = text::to_lower(text::trim(*url->host));
  const std::string git = text::to_lower(text::trim(git_host));
  bool trusted = false;
  if (trusted_api_host) {
    const std::string_view t = text::trim(*trusted_api_host);
    // The sizes must be compared first: std::equal reads as many characters from `api_host` as `t`
    // has.
    trusted = t.size() == api_host.size() &&
              std::equal(t.begin(), t.end(), api_host.begin(),
                         [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
  }
  // The one built-in pair of differing hosts. Elsewhere a subdomain is not enough: "api.corp" does
  // not match the git host "corp" unless it is the trusted API host.
  const bool public_github = git == kGitHubHost && api_host == kGitHubApiHost;
  if (api_host != git && !trusted && !public_github)
    return std::unexpected("Origin mismatch: API host '" + text::excerpt(api_host) +
                           "' does not match configured Git host '" + text::excerpt(git) + "'");

  // "/api/v4//" becomes "/api/v4" and a lone "/" becomes empty, so a request path starting with
  // "/" can be appended without doubling the slash.
  std::string path = url->path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (url->port) return text::cat("https://", api_host, ":", *url->port, path);
  return text::cat("https://", api_host, path);
}

}  // namespace tessork::app::hosting
