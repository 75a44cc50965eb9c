#include "stores/storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "core/error.hpp"
#include "core/session.hpp"
#include "core/text.hpp"
#include "util/file.hpp"

namespace tessork::app::storage {

namespace fs = std::filesystem;
using core::os_error_text;

// ---------------------------------------------------------------------------------------------
// Field readers

Read read_text(const json::Value& v, std::string& out) {
  if (v.type != json::Value::Type::String) return fault(v, json::invalid_type(v, "a string"));
  out = v.str;
  return {};
}

Read read_opt_text(const json::Value& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  std::string s;
  if (auto r = read_text(v, s); !r) return r;
  out = std::move(s);
  return {};
}

Read read_bool(const json::Value& v, bool& out) {
  if (v.type != json::Value::Type::Bool) return fault(v, json::invalid_type(v, "a boolean"));
  out = v.boolean;
  return {};
}

Read read_opt_bool(const json::Value& v, std::optional<bool>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  bool b = false;
  if (auto r = read_bool(v, b); !r) return r;
  out = b;
  return {};
}

Read read_opt_u32(const json::Value& v, std::optional<std::uint32_t>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  auto r = json::read_u32(v);
  if (!r) return fault(v, r.error());
  out = *r;
  return {};
}

Read read_i64(const json::Value& v, std::int64_t& out) {
  auto r = json::read_i64(v);
  if (!r) return fault(v, r.error());
  out = *r;
  return {};
}

Read read_texts(const json::Value& v, std::vector<std::string>& out) {
  return read_list(v, out, Source::File,
                   [](const json::Value& e, Source) -> std::expected<std::string, ReadError> {
                     std::string s;
                     if (auto r = read_text(e, s); !r) return std::unexpected(r.error());
                     return s;
                   });
}

// ---------------------------------------------------------------------------------------------
// Positions

std::string position_suffix(std::string_view text, std::size_t end) {
  if (end > text.size()) end = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < end; ++i)
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  return core::text::cat(" at line ", line, " column ", end - line_start);
}

namespace detail {
namespace {

/// Walks a text already known to be valid JSON alongside the tree parsed from it.
class Locator {
 public:
  Locator(std::string_view text, Spans& spans) : text_(text), spans_(spans) {}

  void value(const json::Value& v) {
    skip_ws();
    const std::size_t begin = pos_;
    switch (v.type) {
      case json::Value::Type::Object:
        ++pos_;  // '{'
        for (const auto& member : v.object) {
          skip_ws();
          string();
          skip_ws();
          ++pos_;  // ':'
          value(member.second);
          skip_ws();
          if (pos_ < text_.size() && text_[pos_] == ',') ++pos_;
        }
        skip_ws();
        ++pos_;  // '}'
        break;
      case json::Value::Type::Array:
        ++pos_;  // '['
        for (const auto& element : v.array) {
          value(element);
          skip_ws();
          if (pos_ < text_.size() && text_[pos_] == ',') ++pos_;
        }
        skip_ws();
        ++pos_;  // ']'
        break;
      case json::Value::Type::String:
        string();
        break;
      default:
        while (pos_ < text_.size() && literal_char(text_[pos_])) ++pos_;
    }
    spans_.push_back({&v, begin, pos_});
  }

 private:
  static bool literal_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '+' || c == '.' ||
           c == 'E';
  }
  void skip_ws() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }
  void string() {
    ++pos_;  // opening quote
    while (pos_ < text_.size() && text_[pos_] != '"') pos_ += text_[pos_] == '\\' ? 2 : 1;
    ++pos_;  // closing quote
  }

  std::string_view text_;
  Spans& spans_;
  std::size_t pos_ = 0;
};

/// The JSON library's message without its own prefix ("[json.exception...] parse error at
/// line 1, column 5: "), since the position follows in this program's form.
std::string syntax_message(const std::string& raw) {
  if (raw.find("expected end of input") != std::string::npos) return "trailing characters";
  std::string m = raw;
  if (auto col = m.find("column "); col != std::string::npos)
    if (auto colon = m.find(": ", col); colon != std::string::npos) m = m.substr(colon + 2);
  const std::string_view noise = "syntax error while parsing value - ";
  if (m.starts_with(noise)) m = m.substr(noise.size());
  // The library's echo of what it read is long and shows line ends as "<U+000A>".
  if (auto echo = m.find("; last read: "); echo != std::string::npos) m.erase(echo);
  return m;
}

}  // namespace

TextResult<void> parse_located(std::string_view text, json::Value& out, Spans& spans) {
  auto parsed = json::parse(text);
  if (!parsed) {
    // The library stops after the white space that ends a bad token; the fault is the token.
    std::size_t end = std::min(parsed.error().byte + 1, text.size());
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' ||
                       text[end - 1] == '\r'))
      --end;
    return std::unexpected(syntax_message(parsed.error().message) + position_suffix(text, end));
  }
  out = std::move(*parsed);
  Locator(text, spans).value(out);
  return {};
}

std::string locate(std::string_view text, const Spans& spans, const ReadError& e) {
  std::size_t at = text.size();
  for (const auto& s : spans)
    if (s.value == e.at) {
      at = e.at_start ? s.begin + 1 : s.end;
      break;
    }
  return e.message + position_suffix(text, at);
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Pretty text

namespace {

void pretty_into(std::string& out, const json::Value& v, std::size_t depth) {
  auto indent = [&](std::size_t d) { out.append(2 * d, ' '); };
  switch (v.type) {
    case json::Value::Type::Object:
      if (v.object.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      for (std::size_t i = 0; i < v.object.size(); ++i) {
        indent(depth + 1);
        json::append_string(out, v.object[i].first);
        out += ": ";
        pretty_into(out, v.object[i].second, depth + 1);
        out += i + 1 < v.object.size() ? ",\n" : "\n";
      }
      indent(depth);
      out += '}';
      return;
    case json::Value::Type::Array:
      if (v.array.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (std::size_t i = 0; i < v.array.size(); ++i) {
        indent(depth + 1);
        pretty_into(out, v.array[i], depth + 1);
        out += i + 1 < v.array.size() ? ",\n" : "\n";
      }
      indent(depth);
      out += ']';
      return;
    default: {
      json::Writer w;
      json::write(w, v);
      out += w.out;
    }
  }
}

/// The file name's extension rule: none when there is no dot, when the only dot is the first
/// character, or for "..".
fs::path with_extension(const fs::path& target, std::string_view ext) {
  const std::string name = target.filename().string();
  const auto dot = name.rfind('.');
  const bool has_ext = dot != std::string::npos && dot != 0 && name != "..";
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  return target.parent_path() / (stem + "." + std::string(ext));
}

std::string clock_digits() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return std::to_string(ns < 0 ? 0 : ns);
}

/// Writes, syncs and closes a new file; the system's error text on failure.
TextResult<void> write_synced(const fs::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  auto fail = [&](std::string message) -> TextResult<void> {
    ::close(fd);
    return std::unexpected(std::move(message));
  };
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) return fail("failed to write whole buffer");
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(os_error_text(errno));
  if (::close(fd) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

/// Makes the target's current file the backup through a name of its own and a rename, so that
/// a crash never leaves a half-written backup. A second name for the same file costs no copy
/// and no sync of its own (its text is already on disk, and the folder's sync after the
/// target's rename makes the new name durable); where the file system has no hard links, the
/// text is copied and synced.
void refresh_backup(const fs::path& target, const fs::path& backup, std::string_view text) {
  fs::path temp = backup;
  temp += ".tmp." + clock_digits();
  // A link is followed by nothing: a symbolic link in the target's place gets a copy.
  struct stat st {};
  const bool linked = ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                      ::link(target.c_str(), temp.c_str()) == 0;
  if (!linked && !write_synced(temp, text)) {
    ::unlink(temp.c_str());
    return;
  }
  if (::rename(temp.c_str(), backup.c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace

std::string pretty(const json::Value& v) {
  std::string out;
  pretty_into(out, v, 0);
  return out;
}

fs::path temporary_path(const fs::path& target) {
  return with_extension(target, "tmp." + clock_digits());
}

fs::path backup_path(const fs::path& target) {
  return with_extension(target, "bak");
}

TextResult<void> atomic_write(const fs::path& target, const std::string& text,
                              bool (*still_good)(std::string_view text)) {
  const fs::path folder = target.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
      return std::unexpected("failed to create directory " + shown(folder) + ": " +
                             os_error_text(ec.value()));
  }
  const fs::path temp = temporary_path(target);
  const fs::path backup = backup_path(target);
  if (auto written = write_synced(temp, text); !written) {
    ::unlink(temp.c_str());
    return std::unexpected("failed to write temp file " + shown(temp) + ": " + written.error());
  }
  // The backup is the copy that recovery falls back on: a damaged target must not replace it.
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && st.st_size > 0) {
    auto previous = read_text_file(target);
    if (previous && still_good(*previous)) refresh_backup(target, backup, *previous);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected("failed to atomically replace " + shown(target) + ": " +
                           os_error_text(err));
  }
  sync_folder(folder);
  return {};
}

TextResult<std::string> read_text_file(const fs::path& path) {
  auto out = util::read_file(path.c_str());
  if (!out) return std::unexpected(os_error_text(out.error().errnum));
  if (!core::text::is_valid_utf8(*out))
    return std::unexpected("stream did not contain valid UTF-8");
  return std::move(*out);
}

void report(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

bool same_path(std::string_view a, std::string_view b) {
  auto bare = [](std::string_view p) {
    std::string s = core::workpath::display_path(p);
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    return s;
  };
  return bare(a) == bare(b);
}

std::string shown(const fs::path& p) {
  return core::text::lossy_utf8(p.native());
}

bool file_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace tessork::app::storage
