// Calling commands the way the page does: by name, with JSON arguments, through the dispatcher.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "commands/dispatch.hpp"

namespace tessork::test {

/// How a call ended: resolved with JSON, or rejected with the error text.
struct Answer {
  bool ok = false;
  std::string text;
  friend bool operator==(const Answer&, const Answer&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << (a.ok ? "resolved " : "rejected ") << a.text;
}

/// An application handle for tests, recording every event it is given.
struct TestApp {
  std::shared_ptr<std::mutex> events_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::pair<std::string, std::string>>> events =
      std::make_shared<std::vector<std::pair<std::string, std::string>>>();
  app::AppHandle handle;

  TestApp() {
    handle.state = std::make_shared<app::AppState>();
    handle.picked = std::make_shared<app::PickedPaths>();
    handle.emit = [m = events_mutex, e = events](const std::string& name, const std::string& payload) {
      std::lock_guard lock(*m);
      e->emplace_back(name, payload);
    };
  }

  std::vector<std::pair<std::string, std::string>> received() const {
    std::lock_guard lock(*events_mutex);
    return *events;
  }

  /// Dispatches one call and waits for its answer; an unknown name is rejected as the shell
  /// rejects it.
  Answer call(const std::string& name, const std::string& payload = "{}") const {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    auto once = std::make_shared<std::once_flag>();
    app::Responder responder{
        [promise, once](std::string json) {
          std::call_once(*once, [&] { promise->set_value({true, std::move(json)}); });
        },
        [promise, once](std::string error) {
          std::call_once(*once, [&] { promise->set_value({false, std::move(error)}); });
        }};
    if (!app::dispatch_command(handle, {name, payload, responder}))
      return {false, app::command_not_found(name)};
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      return {false, "<no answer within 60 s>"};
    return future.get();
  }
};

}  // namespace tessork::test
