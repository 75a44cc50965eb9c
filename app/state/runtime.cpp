/*
 * Runs queued tasks on detached threads, started on demand and ended after a spell without work. A
 * caller queues its task under the pool's lock and starts a thread if too few are waiting; workers
 * take tasks in queue order.
 */
#include "state/runtime.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/text.hpp"
#include "util/quoted.hpp"

namespace tessork::app::runtime {

namespace {

/// Idle threads wait this long for new work before they end.
constexpr auto kIdleTimeout = std::chrono::seconds(20);

struct Pool {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> queue;
  std::size_t idle = 0;
  std::atomic<std::uint64_t> next_task{1};

  void worker() {
    std::unique_lock lock(mutex);
    while (true) {
      ++idle;
      bool woke = ready.wait_for(lock, kIdleTimeout, [&] { return !queue.empty(); });
      --idle;
      if (!woke) {
        return;
      }
      auto task = std::move(queue.front());
      queue.pop_front();
      // Unlocked while the task runs, so that other workers go on and the task may itself call
      // spawn.
      lock.unlock();
      task();
      lock.lock();
    }
  }
};

Pool& pool() {
  // Never destroyed: detached workers may still touch it while the process exits.
  static Pool* p = new Pool;
  return *p;
}

}  // namespace

std::uint64_t spawn(std::function<void()> task) {
  Pool& p = pool();
  std::uint64_t number = p.next_task.fetch_add(1);
  std::unique_lock lock(p.mutex);
  p.queue.push_back(std::move(task));
  // A notified worker counts as idle until it holds the lock again, and its task stays queued
  // until then. Comparing the two counts allows for that: with 1 idle and 2 queued, another thread
  // starts.
  if (p.idle < p.queue.size()) {
    std::thread([&p] { p.worker(); }).detach();
  }
  lock.unlock();
  p.ready.notify_one();
  return number;
}

std::uint64_t next_task_number() {
  return pool().next_task.fetch_add(1);
}

std::string panicked_text(std::uint64_t task, const std::string* message) {
  if (message == nullptr) return core::text::cat("task ", task, " panicked");
  return core::text::cat("task ", task, " panicked with message ", util::debug_quoted(*message));
}

}  // namespace tessork::app::runtime
