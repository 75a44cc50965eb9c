// The details of the commits a file history lists: read from the packs and parsed in a private
// store, on a thread of their own while the walk goes on, and handed to a sink as they come.
#pragma once

#include <git2.h>
#include <git2/sys/mempack.h>
#include <git2/sys/odb_backend.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/commits.hpp"
#include "core/history_reading.hpp"

namespace tessork::core::history::detail {

/// The details of listed commits as the repository's own lookups give them, each read from
/// the packs and parsed in a private in-memory store, with its short id worked out from the
/// packs' indexes and the loose object folders (libgit2's lookups of a short id and of a
/// commit go through one lock and map the packs a second time). One thread reads through a
/// value at a time; the packs must outlive it.
class CommitDetails {
 public:
  /// `folders`: the objects folders `packs` are of, the repository's own (`objects`) first;
  /// absent when they are not known.
  CommitDetails(const object_packs::Packs& packs, std::string objects,
                std::optional<std::vector<std::string>> folders)
      : packs_(packs), objects_(std::move(objects)), folders_(std::move(folders)) {}

  /// Prepares the private store; false when this reading cannot be sure to match what the
  /// repository's lookups give (object stores it does not know, a configured id length).
  bool open(git_repository* repo) {
    if (!folders_) return false;
    {
      git_config* cfg = nullptr;
      if (git_repository_config_snapshot(&cfg, repo) < 0) {
        git_error_clear();
        return false;
      }
      git2::Config owned(cfg);
      git_config_entry* entry = nullptr;
      const int rc = git_config_get_entry(&entry, cfg, "core.abbrev");
      git_config_entry_free(entry);
      git_error_clear();
      if (rc != GIT_ENOTFOUND) return false;
    }
    git_odb* odb = nullptr;
    if (git_odb_new(&odb) < 0 || git_mempack_new(&store_) < 0) {
      git_error_clear();
      if (odb != nullptr) git_odb_free(odb);
      return false;
    }
    odb_ = git2::Odb(odb);
    // Once added, the backend belongs to the object database.
    if (git_odb_add_backend(odb, store_, 1) < 0) {
      store_->free(store_);
      store_ = nullptr;
      git_error_clear();
      return false;
    }
    git_repository* raw = nullptr;
    if (git_repository_wrap_odb(&raw, odb) < 0) {
      git_error_clear();
      return false;
    }
    parsed_ = git2::Repository(raw);
    return true;
  }

  /// The details of commit `id`; absent when it cannot be read here.
  std::optional<types::CommitInfo> info(const git_oid& id) {
    if (!parsed_ || !read_object(packs_, objects_, reader_, id, GIT_OBJECT_COMMIT))
      return std::nullopt;
    // Stored under its id without hashing it here: libgit2 hashes what it reads back and
    // refuses bytes that do not match.
    if (store_->write(store_, &id, reader_.buf.data(), reader_.buf.size(), GIT_OBJECT_COMMIT) < 0) {
      git_error_clear();
      return std::nullopt;
    }
    git_commit* c = nullptr;
    if (git_commit_lookup(&c, parsed_.get(), &id) < 0) {
      git_error_clear();
      return std::nullopt;
    }
    git2::Commit commit(c);
    types::CommitInfo out = commits::commit_info(c, git2::oid_hex(id).substr(0, short_length(id)));
    if (++stored_ % 1024 == 0) git_mempack_reset(store_);
    return out;
  }

 private:
  /// How many digits libgit2 gives the short id of `id`: its default seven, or more while
  /// another object's id starts with as many of the same digits.
  std::size_t short_length(const git_oid& id) {
    constexpr std::size_t kDefault = 7;
    std::size_t shared = packs_.shared_digits(id);
    const std::string hex = git2::oid_hex(id);
    auto& names = loose_[id.id[0]];
    if (!names) {
      // The loose objects of every folder the repository reads, listed once per first byte:
      // in a packed repository there are none, and reading each folder's list of objects/xx
      // folders first spares looking for every id's own.
      if (!loose_folders_) {
        loose_folders_.emplace();
        for (const std::string& dir : *folders_) {
          std::array<bool, 256> there{};
          std::error_code ec;
          for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.size() != 2 || name.find_first_not_of("0123456789abcdef") != std::string::npos)
              continue;
            auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
            there[std::size_t(digit(name[0]) * 16 + digit(name[1]))] = true;
          }
          // Unreadable: every folder is looked for.
          if (ec) there.fill(true);
          loose_folders_->push_back(there);
        }
      }
      names.emplace();
      for (std::size_t d = 0; d < folders_->size(); ++d) {
        if (!(*loose_folders_)[d][id.id[0]]) continue;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(
                 std::filesystem::path((*folders_)[d]) / hex.substr(0, 2), ec)) {
          const std::string name = entry.path().filename().string();
          if (name.size() == GIT_OID_HEXSZ - 2 &&
              name.find_first_not_of("0123456789abcdef") == std::string::npos)
            names->push_back(name);
        }
      }
    }
    for (const std::string& name : *names) {
      if (name == std::string_view(hex).substr(2)) continue;
      std::size_t k = 0;
      while (k < name.size() && name[k] == hex[2 + k]) ++k;
      shared = std::max(shared, 2 + k);
    }
    return std::min<std::size_t>(GIT_OID_HEXSZ, std::max(kDefault, shared + 1));
  }

  const object_packs::Packs& packs_;
  std::string objects_;
  TreeReader reader_;
  git2::Odb odb_;
  git_odb_backend* store_ = nullptr;  ///< odb_'s
  git2::Repository parsed_;           ///< reads through odb_
  std::size_t stored_ = 0;
  std::optional<std::vector<std::string>> folders_;
  /// The loose objects of the objects/xx folders, by their first byte, as read once.
  std::optional<std::vector<std::string>> loose_[256];
  /// Which objects/xx folders each of folders_ has.
  std::optional<std::vector<std::array<bool, 256>>> loose_folders_;
};

/// Reads the details of the commits a walk lists on a thread of its own while the walk goes
/// on, so that by the time a page's last commit is found the others' details are read. Only
/// a listing's first kMost commits are read so: a longer listing's details would add to the
/// memory of the walk still under way, and are read once that memory is given back.
class DetailsAhead {
 public:
  static constexpr std::size_t kMost = 4096;

  /// Without a thread to spare, nothing is read ahead. With a sink, what is read goes to it
  /// as it comes (from this value's thread); a sink that answers false sets `unwanted`.
  DetailsAhead(CommitDetails& details, const HistorySink* sink, std::atomic<bool>& unwanted)
      : details_(details), sink_(sink), unwanted_(unwanted) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      closed_ = true;
    }
  }
  ~DetailsAhead() { close(); }
  DetailsAhead(const DetailsAhead&) = delete;
  DetailsAhead& operator=(const DetailsAhead&) = delete;

  /// Hands over commits the walk listed after the ones handed over before.
  void offer(std::span<const git_oid> listed) {
    {
      std::lock_guard lock(mutex_);
      if (closed_ || ids_.size() >= kMost) return;
      const std::size_t room = kMost - ids_.size();
      ids_.insert(ids_.end(), listed.begin(),
                  listed.begin() + std::ptrdiff_t(std::min(room, listed.size())));
    }
    added_.notify_one();
  }

  /// Waits for the thread; the details it read, those of the listing's first commits in its
  /// order (up to the first it could not read), every one of them handed to the sink.
  std::vector<types::CommitInfo> close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    added_.notify_one();
    if (thread_.joinable()) thread_.join();
    return std::move(read_);
  }

 private:
  void run() {
    std::vector<git_oid> batch;
    for (std::size_t taken = 0;;) {
      {
        std::unique_lock lock(mutex_);
        added_.wait(lock, [&] { return closed_ || ids_.size() > taken; });
        if (ids_.size() == taken) {  // closed, and all read
          lock.unlock();
          return hand_on(true);
        }
        batch.assign(ids_.begin() + std::ptrdiff_t(taken), ids_.end());
        taken = ids_.size();
      }
      for (const git_oid& id : batch) {
        auto info = details_.info(id);
        if (!info) return hand_on(true);  // the rest is left to the reading after the walk
        read_.push_back(std::move(*info));
        // The first row goes out as soon as it is read, not with the rest of its batch: the
        // page shows it while the others are read, and a sink that wants no more stops there.
        if (handed_ == 0) hand_on(false);
      }
      hand_on(false);
    }
  }

  /// Hands the rows read since the last time to the sink: the first at once, then a few
  /// batches a second, and whatever is left when the thread ends.
  void hand_on(bool last) {
    if (sink_ == nullptr || !sink_->found || handed_ == read_.size() || unwanted_.load()) return;
    const auto now = std::chrono::steady_clock::now();
    if (!last && handed_ != 0 && now - last_handed_ < std::chrono::milliseconds(sink_->flush_ms))
      return;
    if (!sink_->found(std::span<const types::CommitInfo>(read_).subspan(handed_)))
      unwanted_.store(true);
    handed_ = read_.size();
    last_handed_ = now;
  }

  CommitDetails& details_;
  const HistorySink* sink_;
  std::atomic<bool>& unwanted_;
  std::size_t handed_ = 0;  ///< read_'s rows the sink has had
  std::chrono::steady_clock::time_point last_handed_;
  std::mutex mutex_;
  std::condition_variable added_;
  std::vector<git_oid> ids_;             ///< handed over; under mutex_
  bool closed_ = false;                  ///< under mutex_
  std::vector<types::CommitInfo> read_;  ///< the thread's until it ends
  std::thread thread_;
};

}  // namespace tessork::core::history::detail
