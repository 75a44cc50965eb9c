#include "state/runtime.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/text.hpp"

namespace tessork::app::runtime {

namespace {

/// Idle threads wait this long for new work before they end.
constexpr auto kIdleTimeout = std::chrono::seconds(20);

struct Pool {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  std::atomic<std::uint64_t> next_task{1};

  void worker() {
    std::unique_lock lock(mutex);
    while (true) {
      ++idle;
      bool woke = ready.wait_for(lock, kIdleTimeout, [&] { return !queue.empty(); });
      --idle;
      if (!woke) {
        --threads;
        return;
      }
      auto task = std::move(queue.front());
      queue.pop_front();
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
  if (p.idle < p.queue.size()) {
    ++p.threads;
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
  std::string quoted = "\"";
  for (unsigned char c : *message) {
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      case '\0':
        quoted += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char hex[] = "0123456789abcdef";
          quoted += "\\u{";
          if (c >= 0x10) quoted += hex[c >> 4];
          quoted += hex[c & 0xF];
          quoted += '}';
        } else {
          quoted += static_cast<char>(c);
        }
    }
  }
  quoted += '"';
  return core::text::cat("task ", task, " panicked with message ", quoted);
}

std::string cancelled_text(std::uint64_t task) {
  return core::text::cat("task ", task, " was cancelled");
}

std::size_t thread_count() {
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  return p.threads;
}

}  // namespace tessork::app::runtime
