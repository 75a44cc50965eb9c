// Saving the settings file, side by side with the least a durable replacement of the same text
// costs: write a new file, sync it, rename it over the old one and sync the folder. Both write
// into a folder of their own below DIR (so on DIR's file system) and take turns; each figure is
// the median of TESSORK_RUNS runs (default 31).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench.hpp"
#include "core/json.hpp"
#include "stores/settings.hpp"
#include "stores/storage.hpp"

namespace tessork::bench {

namespace {

namespace fs = std::filesystem;

/// A record of the size a user with a few accounts and hosts has.
app::settings::Settings sample() {
  app::settings::Settings s;
  s.default_clone_dir = "/home/someone/src";
  s.editor = "code --wait";
  for (int i = 0; i < 4; ++i) {
    s.accounts.push_back({.host = "github.com",
                          .username = "user" + std::to_string(i),
                          .display_name = "User " + std::to_string(i),
                          .email = std::nullopt,
                          .avatar_url = std::nullopt});
    s.identities.push_back({.label = "work " + std::to_string(i),
                            .name = "Some One",
                            .email = "some.one@example.com"});
  }
  return s;
}

bool plain_replace(const fs::path& target, const std::string& text) {
  const fs::path temp = target.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), target.c_str()) != 0) return false;
  const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  ::fsync(dir);
  ::close(dir);
  return true;
}

}  // namespace

int run_settings(const std::string& dir) {
  const char* runs_env = std::getenv("TESSORK_RUNS");
  const int count = std::max(1, runs_env != nullptr ? std::atoi(runs_env) : 31);
  const fs::path ours_dir = fs::path(dir) / "tessork-bench-settings";
  const fs::path plain_dir = fs::path(dir) / "tessork-bench-plain";
  std::error_code ec;
  fs::create_directories(ours_dir, ec);
  fs::create_directories(plain_dir, ec);
  if (ec) {
    std::fprintf(stderr, "cannot make the folders below %s\n", dir.c_str());
    return 1;
  }
  const auto settings = sample();
  // The text the store writes, for the plain replacement of the same bytes.
  auto compact = core::json::parse(core::json::to_json(settings));
  const std::string text = app::storage::pretty(*compact);
  std::vector<double> ours, plain;
  for (int run = 0; run <= count; ++run) {
    auto start = std::chrono::steady_clock::now();
    if (auto saved = app::settings::save(ours_dir, settings); !saved) {
      std::fprintf(stderr, "%s\n", saved.error().c_str());
      return 1;
    }
    const double a = seconds_since(start);
    start = std::chrono::steady_clock::now();
    if (!plain_replace(plain_dir / "settings.json", text)) {
      std::fprintf(stderr, "the plain replacement failed\n");
      return 1;
    }
    const double b = seconds_since(start);
    if (run == 0) continue;  // the first of each makes its files
    ours.push_back(a);
    plain.push_back(b);
  }
  fs::remove_all(ours_dir, ec);
  fs::remove_all(plain_dir, ec);
  std::printf("{\"name\":\"save_settings\",\"seconds\":%.5f,\"bytes\":%zu,\"runs\":%d}\n",
              median(ours), text.size(), count);
  std::printf(
      "{\"name\":\"write_fsync_rename_folder_fsync\",\"seconds\":%.5f,\"bytes\":%zu,\"runs\":%d}\n",
      median(plain), text.size(), count);
  return 0;
}

}  // namespace tessork::bench
