// The repository handles blames keep between readings, one lent to a reader at a time.
#pragma once

#include <sys/stat.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/history_reading.hpp"

namespace tessork::core::history::detail {

/// Repositories that blames opened, kept for the next blame of the same repository: opening
/// one (its configuration, its packs' indexes mapped anew, whose pages are then read again)
/// costs more than the reading of most blames. Each is lent to one reader at a time; a
/// second reader meanwhile opens its own. What a blame reads through libgit2 (HEAD, objects
/// by id) does not depend on anything libgit2 keeps from the opening, and libgit2 looks for
/// new packs when an object is missing.
class KeptRepos {
 public:
  /// A repository on loan; it goes back to the keeper when the loan ends.
  class Loan {
   public:
    Loan(KeptRepos* keeper, std::string key, git2::Repository repo)
        : keeper_(keeper), key_(std::move(key)), repo_(std::move(repo)) {}
    Loan(Loan&&) noexcept = default;
    Loan& operator=(Loan&&) = delete;
    ~Loan() {
      if (keeper_ != nullptr && repo_) keeper_->give_back(std::move(key_), std::move(repo_));
    }
    git_repository* get() const { return repo_.get(); }

   private:
    KeptRepos* keeper_;
    std::string key_;
    git2::Repository repo_;
  };

  static KeptRepos& instance() {
    static KeptRepos* keeper = new KeptRepos();  // never destroyed: loans may end at exit
    return *keeper;
  }

  Result<Loan> take(const RepoLocation& at) {
    // The folder's identity is part of the key, so that a repository removed and made again
    // at the same path is opened afresh.
    struct stat st {};
    std::string key;
    if (::stat(at.git_dir.c_str(), &st) == 0)
      key = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + at.git_dir;
    if (!key.empty()) {
      std::lock_guard lock(mutex_);
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->first != key) continue;
        git2::Repository repo = std::move(it->second);
        kept_.erase(it);
        return Loan(this, std::move(key), std::move(repo));
      }
    }
    auto opened = open_at(at);
    if (!opened) return std::unexpected(opened.error());
    // Without a key the repository is not kept: it goes when the loan ends.
    KeptRepos* keeper = key.empty() ? nullptr : this;
    return Loan(keeper, std::move(key), std::move(*opened));
  }

 private:
  // A few, the most recently given back last: one per repository tab read lately.
  static constexpr std::size_t kMostKept = 4;
  void give_back(std::string key, git2::Repository repo) {
    git2::Repository dropped;
    std::lock_guard lock(mutex_);
    kept_.emplace_back(std::move(key), std::move(repo));
    if (kept_.size() > kMostKept) {
      dropped = std::move(kept_.front().second);
      kept_.erase(kept_.begin());
    }
  }
  std::mutex mutex_;
  std::vector<std::pair<std::string, git2::Repository>> kept_;
};

}  // namespace tessork::core::history::detail
