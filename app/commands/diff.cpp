// A file's contents at a commit or in the working tree as a data URL.
#include <array>

#include "commands/frame.hpp"
#include "commands/handlers.hpp"
#include "core/commits.hpp"
#include "core/text.hpp"

namespace tessork::app::commands {

using core::session::RepoSession;

// Encodes with the standard alphabet and "=" padding, without line breaks; empty input gives an
// empty string.
std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts matter where char is signed: a byte of 0x80 or more would otherwise turn negative
    // and index outside the alphabet.
    const auto a = static_cast<unsigned char>(bytes[i]),
               b = static_cast<unsigned char>(bytes[i + 1]),
               c = static_cast<unsigned char>(bytes[i + 2]);
    // Three bytes become four 6-bit indexes: "Man" (77, 97, 110) gives 19, 22, 5, 46, so "TWFu".
    out += alphabet[a >> 2];
    out += alphabet[((a & 3) << 4) | (b >> 4)];
    out += alphabet[((b & 15) << 2) | (c >> 6)];
    out += alphabet[c & 63];
  }
  // One or two bytes are left over, with zeros for the missing bits: "M" becomes "TQ==" and "Ma"
  // becomes "TWE=".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = rest > 1 ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    out += alphabet[a >> 2];
    out += alphabet[((a & 3) << 4) | (b >> 4)];
    out += rest > 1 ? alphabet[(b & 15) << 2] : '=';
    out += '=';
  }
  return out;
}

// Judges by the file name's extension alone; the contents are not looked at.
std::string mime_type_for(std::string_view file_path) {
  const std::string path = core::text::cat(file_path);
  // The last component, ignoring empty and "." ones; none after a ".." component.
  std::string last;
  std::size_t start = 0;
  // With a trailing separator, start reaches path.size() and the part is empty, so "a/b.png/"
  // still yields "b.png".
  while (start <= path.size()) {
    std::size_t sep = path.find_first_of("/\\", start);
    std::string part =
        path.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
    if (!part.empty() && part != ".") last = part;
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  if (last.empty() || last == "..") return "application/octet-stream";
  const std::size_t dot = last.rfind('.');
  // A leading dot marks a hidden name, not an extension, so ".png" gets the generic type while
  // "a.b.PNG" is looked up as "png".
  if (dot == std::string::npos || dot == 0) return "application/octet-stream";
  const std::string ext = core::text::to_lower(last.substr(dot + 1));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> types = {{
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"svg", "image/svg+xml"},
      {"webp", "image/webp"},
      {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},
      {"avif", "image/avif"},
  }};
  for (const auto& [e, mime] : types)
    if (ext == e) return std::string(mime);
  return "application/octet-stream";
}

void get_file_blob_base64(const AppHandle& app, InvokeRequest request) {
  auto args = decode_args<std::tuple<std::string, std::optional<std::string>, std::string>, "path",
                          "commitId", "filePath">(request);
  if (!args) return reject(request, args.error());
  const auto& [path, commit, file] = *args;
  // Access::Reads keeps this available while a pull runs in the repository.
  answer_with_session(app, request, path, Access::Reads,
                      [&](RepoSession& s) -> core::Result<std::optional<std::string>> {
                        auto blob = core::commits::read_file_blob(s.repo(), commit, file);
                        if (!blob) return std::unexpected(blob.error());
                        // No blob is an answer of null, not an error; an empty file still gives a
                        // data URL, with nothing after the comma.
                        if (!*blob) return std::optional<std::string>{};
                        return "data:" + mime_type_for(file) + ";base64," + base64(**blob);
                      });
}

}  // namespace tessork::app::commands
