/*
 * Turns a request path into a status, headers and body from a table of compressed files compiled
 * into the program. `serve` trims the path, finds the entry by binary search, inflates it and sets
 * the headers, adding for HTML a policy built from the script hashes. Nothing is cached, so a file
 * is inflated anew on each request.
 */
#include "shell/assets.hpp"

#include <zlib.h>

#include <algorithm>

namespace tessork::app::assets {

std::span<const EmbeddedFile> files() {
  return {generated::kFiles, generated::kFileCount};
}

std::span<const std::string_view> script_hashes() {
  return {generated::kScriptHashes, generated::kScriptHashCount};
}

// Binary search, so the generated table must stay sorted by path; otherwise an embedded file can
// be reported missing. The result points into that table.
const EmbeddedFile* find(std::string_view path) {
  const auto all = files();
  const auto it =
      std::lower_bound(all.begin(), all.end(), path,
                       [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  return it != all.end() && it->path == path ? &*it : nullptr;
}

std::optional<std::string> contents(const EmbeddedFile& file) {
  std::string out(file.size, '\0');
  uLongf size = file.size;
  const int rc =
      uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                 reinterpret_cast<const Bytef*>(file.compressed.data()), file.compressed.size());
  // zlib writes the number of bytes produced into `size`, so a stream that ends early but cleanly
  // is refused too.
  if (rc != Z_OK || size != file.size) return std::nullopt;
  return out;
}

std::string_view mime_type(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  };
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot counts only after the last slash: "/v1.2/readme" gets the generic type, while
  // "/app.min.js" is matched as ".js". The comparison is case-sensitive.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const auto ext = path.substr(dot);
    for (const auto& [e, type] : kTypes)
      if (e == ext) return type;
  }
  return "application/octet-stream";
}

std::string content_security_policy() {
  std::string policy(kBasePolicy);
  constexpr std::string_view kScriptSrc = "script-src 'self'";
  std::string hashes;
  for (const auto h : script_hashes()) {
    hashes += ' ';
    hashes += h;
  }
  const auto at = policy.find(kScriptSrc);
  // Inserted straight after 'self', the hashes stay inside the script-src directive, ahead of its
  // semicolon.
  if (at != std::string::npos) policy.insert(at + kScriptSrc.size(), hashes);
  return policy;
}

Response serve(std::string_view request_path) {
  std::string_view path = request_path;
  if (const auto cut = path.find_first_of("?#"); cut != std::string_view::npos)
    path = path.substr(0, cut);
  if (path.empty() || path == "/") path = "/index.html";
  Response r;
  const EmbeddedFile* file = find(path);
  std::optional<std::string> body = file ? contents(*file) : std::nullopt;
  // An unknown path and an entry that fails to inflate both end here.
  if (!body) {
    r.status = 404;
    r.body = "not found";
    r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    return r;
  }
  r.body = std::move(*body);
  const std::string_view type = mime_type(path);
  r.headers.emplace_back("Content-Type", std::string(type));
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  if (type.starts_with("text/html")) {
    r.headers.emplace_back("Content-Security-Policy", content_security_policy());
    r.headers.emplace_back("Cache-Control", "no-cache");
  }
  return r;
}

}  // namespace tessork::app::assets
