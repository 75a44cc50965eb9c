// The HTTP client of the hosting APIs: one client per hosting operation, with the program's
// user agent, a redirect policy that never leaves the first URL's origin, the built-in public
// root certificates (not the system's store) plus a custom host's own root, and the proxies of
// the standard environment variables. The roots are parsed once per process, and connections
// are kept between clients that trust the same roots. A connection must be made within a time
// limit and a transfer must not stall; a slow transfer that keeps moving has no overall limit.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "stores/settings.hpp"
#include "util/text_result.hpp"

namespace tessork::app::hosting {

inline constexpr std::string_view kUserAgent = "Tessork/" TESSORK_VERSION;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  /// Sent with "Content-Type: application/json" when present.
  std::optional<std::string> json_body;
};

struct Response {
  long status = 0;
  Headers headers;  ///< of the final response, names as the server wrote them
  std::string body;
  /// The first header of that name, compared ignoring ASCII case.
  std::optional<std::string> header(std::string_view name) const;
  bool success() const { return status >= 200 && status <= 299; }
};

/// A request that got no response. `display()` never holds a header value (tokens travel in
/// headers), only the URL.
struct SendError {
  std::string url;
  std::string detail;  ///< the transport's own words, for diagnostics
  std::string reason;  ///< why, when the request ran out of time; else empty
  std::string display() const {
    return "error sending request for url (" + core::text::excerpt(url) + ")" +
           (reason.empty() ? "" : ": " + reason);
  }
};

/// The text of a success body that is not JSON.
inline constexpr const char* kDecodeError = "error decoding response body";

/// How long a connection (with its TLS handshake) may take, and how long a transfer may go
/// without moving a byte.
inline constexpr long kConnectLimitSeconds = 30;
inline constexpr long kStallLimitSeconds = 60;

/// The most a custom host's certificate file may hold.
inline constexpr std::size_t kMaxCertificateFileBytes = 4u << 20;

struct ClientOptions {
  bool accept_invalid_certs = false;
  std::string extra_roots_pem;  ///< a custom host's roots, next to the built-in ones
  /// Always the limits above for the application's clients (no setting or variable changes
  /// them); a test makes a client with shorter ones.
  long connect_limit_seconds = kConnectLimitSeconds;
  long stall_limit_seconds = kStallLimitSeconds;
};

class HttpClient {
 public:
  explicit HttpClient(ClientOptions options)
      : options_(std::make_shared<const ClientOptions>(std::move(options))) {}
  /// Sends the request, following redirects that stay on its origin (at most four).
  std::expected<Response, SendError> send(const Request& request) const;
  const ClientOptions& options() const { return *options_; }

 private:
  std::shared_ptr<const ClientOptions> options_;
};

/// The client for a host; `custom` is the custom host that matched it, if any. Reads the
/// custom host's certificate file; makes no network access.
TextResult<HttpClient> create_http_client(const settings::CustomHost* custom);

/// "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
std::string status_text(long status);

/// Whether a redirect from the first URL of a request to `target` may be followed: same
/// scheme, same host ignoring ASCII case, same effective port.
bool same_origin(std::string_view first, std::string_view target);

/// The built-in public root certificates (PEM), embedded at build time.
std::string_view builtin_roots();

}  // namespace tessork::app::hosting
