/*
 * Keeps the recently opened repositories as one JSON list: a change loads the whole list, edits it
 * in memory and writes it all back. Loaded entries pass through normalize_recents, so record,
 * remove and toggle_pin start from display-form paths with the pinned entries in front. Those
 * three hold one mutex from load to save. load and save take no lock themselves, so a caller that
 * pairs them on its own is not ordered against the others.
 */
#include "stores/recent.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>

#include "core/session.hpp"

namespace tessork::app::recent {

namespace json = core::json;
using storage::Field;
using storage::ReadError;
using storage::Source;

void write(json::Writer& w, const RecentRepo& r) {
  json::Object{w}("path", r.path)("name", r.name)("lastOpened", r.last_opened)("pinned", r.pinned);
}

namespace {

// A missing "pinned" keeps false, but a null one is refused, since read_bool accepts booleans
// only.
constexpr std::array<Field<RecentRepo>, 4> kFields{{
    {"path", true,
     [](const json::Value& v, RecentRepo& r, Source) { return storage::read_text(v, r.path); }},
    {"name", true,
     [](const json::Value& v, RecentRepo& r, Source) { return storage::read_text(v, r.name); }},
    {"lastOpened", true,
     [](const json::Value& v, RecentRepo& r, Source) {
       return storage::read_i64(v, r.last_opened);
     }},
    {"pinned", false,
     [](const json::Value& v, RecentRepo& r, Source) { return storage::read_bool(v, r.pinned); }},
}};

/// Orders every load-change-save of the list within this process.
std::mutex& list_mutex() {
  // Created on first use, which the language makes thread-safe. The mutex is not recursive, so a
  // function holding it must not call record, remove or toggle_pin.
  static std::mutex m;
  return m;
}

std::int64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

}  // namespace

std::expected<RecentRepo, ReadError> read_json(const json::Value& v, Source source,
                                               std::type_identity<RecentRepo>) {
  return storage::read_record<RecentRepo>(v, "struct RecentRepo", kFields, source);
}

std::expected<std::vector<RecentRepo>, ReadError> read_json(
    const json::Value& v, Source source, std::type_identity<std::vector<RecentRepo>>) {
  std::vector<RecentRepo> list;
  // One bad entry fails the whole list; there is no partial result.
  auto r = storage::read_list(v, list, source, [](const json::Value& e, Source s) {
    return read_json(e, s, std::type_identity<RecentRepo>{});
  });
  if (!r) return std::unexpected(r.error());
  return list;
}

std::optional<std::filesystem::path> store_path(const std::filesystem::path& config_dir) {
  return storage::config_file(config_dir, "recent-repos.json");
}

std::vector<RecentRepo> normalize_recents(std::vector<RecentRepo> list) {
  std::vector<RecentRepo> kept;
  for (auto& entry : list) {
    // Converted before the comparison, so that both sides are in display form. The first entry for
    // a folder wins along with its pin: A unpinned, B pinned, A pinned gives A unpinned and B,
    // then B, A after the partition.
    entry.path = core::page_paths::display_path(entry.path);
    const bool seen = std::any_of(kept.begin(), kept.end(), [&](const RecentRepo& k) {
      return storage::same_path(k.path, entry.path);
    });
    if (!seen) kept.push_back(std::move(entry));
  }
  std::stable_partition(kept.begin(), kept.end(), [](const RecentRepo& r) { return r.pinned; });
  return kept;
}

TextResult<std::vector<RecentRepo>> load_result(const std::filesystem::path& config_dir) {
  auto path = store_path(config_dir);
  // An unknown folder reads as an empty list, whereas save reports it as an error. record
  // therefore fails at its last step in that case, not at the load.
  if (!path) return std::vector<RecentRepo>{};
  auto list = storage::load_json_with_backup<std::vector<RecentRepo>>(*path);
  if (!list) return std::unexpected(list.error());
  return normalize_recents(std::move(*list));
}

std::vector<RecentRepo> load(const std::filesystem::path& config_dir) {
  auto list = load_result(config_dir);
  if (list) return std::move(*list);
  // The caller cannot tell this empty list from a truly empty one; load_result keeps the
  // difference.
  storage::report("Persistence load error: " + list.error() + "\n");
  return {};
}

TextResult<void> save(const std::filesystem::path& config_dir,
                      const std::vector<RecentRepo>& list) {
  auto path = store_path(config_dir);
  if (!path) return std::unexpected("unable to determine app config directory");
  return storage::atomic_save(*path, list);
}

std::string name_for(const std::string& path) {
  // Trailing slashes of both kinds are cut, but only "/" separates components. "/home/u/repo/./"
  // becomes "/home/u/repo/.", the "." is skipped and "repo" is returned. "/" leaves nothing and
  // comes back whole, as does "a/..".
  std::string_view rest = path;
  while (!rest.empty() && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
  // The last component, "." components skipped (as a path's components are read).
  while (!rest.empty()) {
    const auto slash = rest.rfind('/');
    std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (last == "..") break;
    if (!last.empty() && last != ".") return std::string(last);
    if (slash == std::string_view::npos) break;
    rest = rest.substr(0, slash);
  }
  return path;
}

TextResult<void> record(const std::filesystem::path& config_dir, const std::string& path) {
  // Held until the save in the return statement has finished.
  std::lock_guard lock(list_mutex());
  std::vector<RecentRepo> list = load(config_dir);
  bool pinned = false;
  // The pin has to be read before the old entry is erased below.
  for (const auto& e : list)
    if (storage::same_path(e.path, path)) {
      pinned = e.pinned;
      break;
    }
  std::erase_if(list, [&](const RecentRepo& e) { return storage::same_path(e.path, path); });
  // Goes in front even of pinned entries; the next load regroups them. Recording B into P
  // (pinned), A saves B, P, A, which loads as P, B, A.
  list.insert(list.begin(), RecentRepo{path, name_for(path), now_seconds(), pinned});
  // Cuts from the end, where the unpinned entries stand after a load: a sixteenth entry pushes out
  // the last one.
  if (list.size() > kMaxEntries) list.resize(kMaxEntries);
  return save(config_dir, list);
}

TextResult<void> remove(const std::filesystem::path& config_dir, const std::string& path) {
  std::lock_guard lock(list_mutex());
  std::vector<RecentRepo> list = load(config_dir);
  std::erase_if(list, [&](const RecentRepo& e) { return storage::same_path(e.path, path); });
  return save(config_dir, list);
}

TextResult<void> toggle_pin(const std::filesystem::path& config_dir, const std::string& path) {
  std::lock_guard lock(list_mutex());
  std::vector<RecentRepo> list = load(config_dir);
  // The entry keeps its place in the saved file; the next load moves it to its group.
  for (auto& e : list)
    if (storage::same_path(e.path, path)) e.pinned = !e.pinned;
  return save(config_dir, list);
}

}  // namespace tessork::app::recent
