/*
 * Turns JSON values into the indented text that records are saved as, and holds the path and
 * existence checks the stores share. The save template in the header passes its value through
 * pretty, which recurses by nesting depth. The load template asks file_exists before reading a
 * target or its backup.
 */
#include "stores/storage.hpp"

#include <sys/stat.h>

#include <cstdio>

#include "core/page_paths.hpp"
#include "core/text.hpp"

namespace tessork::app::storage {

namespace fs = std::filesystem;

namespace {

// The caller has already indented the line v starts on, so depth serves only the members and the
// closing bracket. For {"a":[1]}, "a" gets two spaces, 1 gets four and "]" gets two.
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

}  // namespace

std::string pretty(const json::Value& v) {
  std::string out;
  pretty_into(out, v, 0);
  return out;
}

void report(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

bool same_path(std::string_view a, std::string_view b) {
  auto bare = [](std::string_view p) {
    std::string s = core::page_paths::display_path(p);
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    return s;
  };
  return bare(a) == bare(b);
}

std::optional<fs::path> config_file(const fs::path& config_dir, std::string_view name) {
  // Joining an empty folder would give a relative name, resolved against the working directory.
  if (config_dir.empty()) return std::nullopt;
  return config_dir / name;
}

bool file_exists(const fs::path& p) {
  struct stat st {};
  // stat follows links, so a dangling link counts as missing.
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace tessork::app::storage
