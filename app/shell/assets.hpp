// The page's files, carried inside the executable and served to the web view (and to the test
// transport) decompressed, with their MIME types and the content security policy.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessork::app::assets {

/// One embedded file: its path below the site root (with a leading "/"), its bytes compressed
/// with zlib, and its size once decompressed.
struct EmbeddedFile {
  std::string_view path;
  std::string_view compressed;
  std::size_t size;
};

/// The policy the page runs under, before the script hashes are added to `script-src`.
inline constexpr std::string_view kBasePolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' asset: https: data: blob:; font-src 'self' data:; "
    "connect-src 'self' ipc: http://ipc.localhost;";

/// Every embedded file, sorted by path.
std::span<const EmbeddedFile> files();

/// "'sha256-…'" for every script file and every inline script of the HTML pages, computed when
/// the page was built.
std::span<const std::string_view> script_hashes();

/// The file stored under exactly this path, or null.
const EmbeddedFile* find(std::string_view path);

/// The file's bytes, decompressed; none when the stored data is damaged.
std::optional<std::string> contents(const EmbeddedFile& file);

/// The Content-Type for a path by its extension ("text/html; charset=utf-8", ...).
std::string_view mime_type(std::string_view path);

/// The base policy with the script hashes added to its `script-src` directive.
std::string content_security_policy();

/// One answer to a request for a page file.
struct Response {
  int status = 200;  ///< 200, or 404 for a path that is not embedded
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  ///< Content-Type included
};

/// Answers a request path of the application's own origin: "/" is the page document, a query
/// or fragment is ignored, HTML carries the content security policy; any other path is 404.
Response serve(std::string_view request_path);

namespace generated {
extern const EmbeddedFile kFiles[];
extern const std::size_t kFileCount;
extern const std::string_view kScriptHashes[];
extern const std::size_t kScriptHashCount;
}  // namespace generated

}  // namespace tessork::app::assets
