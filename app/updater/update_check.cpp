/*
 * Fetches a release description over HTTPS and reports the release it names if that is later than
 * the current version. The body is collected in memory up to a fixed limit, parsed as JSON, and
 * its version compared number by number with the current one. Each step passes its failure on as
 * text, so a caller can tell "no newer release" (success without a value) from "could not find
 * out" (an error).
 */
#include "updater/update_check.hpp"

#include <charconv>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"
#include "updater/https.hpp"

namespace tessork::app::updater {

namespace json = core::json;
using core::text::cat;
using core::text::excerpt;

namespace {

/// A release description is a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxDescription = 1 << 20;

struct Version {
  std::vector<unsigned long> parts;
  // Only the presence of a suffix is kept, not its text: "1.3.0-rc1" and "1.3.0-rc2" compare as
  // equal.
  bool prerelease = false;
};

// "v1.3.0-rc1" loses its "v", is cut at the '-' and gives the parts 1 and 3 with prerelease set.
// The first '-' or '+' decides: after a '+' the rest is ignored, so "1.3.0+a-b" is no pre-release.
std::optional<Version> parse_version(std::string_view text) {
  std::string_view s = core::text::trim(text);
  if (s.starts_with('v') || s.starts_with('V')) s.remove_prefix(1);
  const auto dash = s.find_first_of("-+");
  Version v;
  v.prerelease = dash != std::string_view::npos && s[dash] == '-';
  std::string_view numbers = s.substr(0, dash);
  if (numbers.empty()) return std::nullopt;
  while (true) {
    const auto dot = numbers.find('.');
    const std::string_view part = numbers.substr(0, dot);
    unsigned long n = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // Refuses an empty part ("1..2", "1."), anything but digits ("1.2a") and a number too large
    // for unsigned long, rather than comparing a half-read version.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    v.parts.push_back(n);
    if (dot == std::string_view::npos) break;
    numbers.remove_prefix(dot + 1);
  }
  while (v.parts.size() > 1 && v.parts.back() == 0) v.parts.pop_back();
  // Trailing zeros are gone by now, so "1.2" and "1.2.0" are equal; one part is left even for
  // "0.0".
  return v;
}

// An absent key and a null both succeed with no value; a value that cannot be read as a string
// fails with the key's name in the message.
TextResult<std::optional<std::string>> optional_text(const json::Value& doc, std::string_view key) {
  const json::Value* v = doc.find(key);
  if (!v || v->is_null()) return std::nullopt;
  auto s = json::read_string(*v);
  if (!s) return Fail(cat("the release description's ", key, ": ", s.error()));
  return *s;
}

struct Body {
  std::string text;
  bool too_large = false;
};

// libcurl's write callback: returning less than it was given makes libcurl abort the transfer. The
// limit is tested before appending, so the text never exceeds 1048576 bytes.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t n = size * count;
  if (body->text.size() + n > kMaxDescription) {
    body->too_large = true;
    return 0;
  }
  body->text.append(data, n);
  return n;
}

TextResult<std::string> fetch(const Channel& channel) {
  if (channel.endpoint.empty()) return Fail("This build has no update channel.");
  if (!channel.endpoint.starts_with("https://"))
    return Fail(cat("the update channel must be an https:// address: ", excerpt(channel.endpoint)));
  // Declared before the handle and therefore destroyed after it: libcurl may write to its error
  // buffer for as long as the handle lives.
  char error[CURL_ERROR_SIZE] = {};
  CurlHandle h = https_handle(channel, channel.endpoint, error);
  if (!h) return Fail("update check failed: cannot start the HTTP client");
  Body body;
  CURL* c = h.get();
  // No redirect to anywhere else.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(c);
  // Tested before the result code, because the refused write also makes the transfer fail and
  // would be reported as a mere write error.
  if (body.too_large) return Fail("update check failed: the release description is too large");
  if (rc != CURLE_OK)
    return Fail(cat("update check failed: ",
                    error[0] ? std::string_view(error) : std::string_view(curl_easy_strerror(rc))));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // As redirects are not followed, a 301 or 302 ends here as an error too.
  if (status != 200)
    return Fail(cat("update check failed: the update server answered HTTP ", status));
  return std::move(body.text);
}

}  // namespace

Channel build_channel() {
  return Channel{TESSORK_UPDATE_ENDPOINT, {}, TESSORK_UPDATE_PUBKEY};
}

TextResult<bool> is_newer(std::string_view candidate, std::string_view current) {
  const auto a = parse_version(candidate);
  if (!a) return Fail(cat("the update channel names no valid version: ", excerpt(candidate)));
  const auto b = parse_version(current);
  if (!b) return Fail(cat("not a valid version: ", excerpt(current)));
  // Vectors compare part by part as numbers: 1.10 is later than 1.9, and 1.2.1 is later than 1.2,
  // which is its beginning.
  if (a->parts != b->parts) return a->parts > b->parts;
  // The same numbers: only the release itself is later than its pre-release.
  return !a->prerelease && b->prerelease;
}

TextResult<std::optional<Release>> parse_release(std::string_view text, std::string_view current) {
  auto doc = json::parse(text);
  if (!doc) return Fail(cat("the release description is not JSON: ", doc.error().message));
  if (doc->type != json::Value::Type::Object)
    return Fail(
        cat("the release description is not an object: ", json::invalid_type(*doc, "an object")));
  const json::Value* v = doc->find("version");
  if (!v)
    return Fail(cat("the release description has no version: ", json::missing_field("version")));
  auto version = json::read_string(*v);
  if (!version) return Fail(cat("the release description's version: ", version.error()));
  auto later = is_newer(*version, current);
  if (!later) return Fail(later.error());
  auto date = optional_text(*doc, "date");
  if (!date) return Fail(date.error());
  auto notes = optional_text(*doc, "notes");
  if (!notes) return Fail(notes.error());
  // Whether the file and its signature are there is the installer's question: the check only
  // reports the release.
  auto url = optional_text(*doc, "url");
  if (!url) return Fail(url.error());
  auto signature = optional_text(*doc, "signature");
  if (!signature) return Fail(signature.error());
  // All fields have been read by this point, so a malformed one is an error even when the release
  // is not newer. The empty optional is spelled out: a success that carries no release.
  if (!*later) return std::optional<Release>();
  // The page writes the "v" itself.
  std::string_view shown = core::text::trim(*version);
  if (shown.starts_with('v') || shown.starts_with('V')) shown.remove_prefix(1);
  // Filled by position, in the order of Release's members: the description's "notes" become
  // `body`.
  return Release{std::string(shown), std::move(*date), std::move(*notes), std::move(*url),
                 std::move(*signature)};
}

TextResult<std::optional<Release>> check(const Channel& channel, std::string_view current) {
  auto text = fetch(channel);
  if (!text) return Fail(text.error());
  return parse_release(*text, current);
}

std::string release_json(const std::optional<Release>& release) {
  if (!release) return "null";
  json::Writer w;
  // The address and the signature are not passed on to the page.
  json::Object{w}("version", release->version)("date", release->date)("body", release->body);
  return w.out;
}

}  // namespace tessork::app::updater
