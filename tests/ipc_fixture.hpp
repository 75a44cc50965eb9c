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
#include "core/json.hpp"
#include "core/session.hpp"
#include "state/state.hpp"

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
    handle.emit = [m = events_mutex, e = events](const std::string& name,
                                                 const std::string& payload) {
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
    auto future = send(name, payload);
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      return {false, "<no answer within 60 s>"};
    return future.get();
  }

  /// Dispatches one call without waiting, as the page sends its next call before the answer.
  std::future<Answer> send(const std::string& name, const std::string& payload = "{}") const {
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
      promise->set_value({false, app::command_not_found(name)});
    return future;
  }
};

/// One repository reached through the commands, as the page reaches it: for what a command does
/// beyond its core function, such as its graph rule. The session is the application's own.
struct CommandRepo {
  TestApp app;
  std::string path;

  explicit CommandRepo(std::string repo_path) : path(std::move(repo_path)) {}

  /// Calls `name` with "path" and `more`: further `"key": value` pairs, already JSON.
  Answer call(const std::string& name, const std::string& more = "") const {
    return app.call(
        name, "{\"path\":" + core::json::to_json(path) + (more.empty() ? "" : "," + more) + "}");
  }
  bool build_graph() const { return call("build_graph").ok; }
  bool has_graph() const {
    auto has = app.handle.state->with_session(
        path, [](core::session::RepoSession& s) -> core::Result<bool> { return s.has_graph(); });
    return has && *has;
  }
};

/// A text as a JSON string.
inline std::string js(const std::string& text) {
  return core::json::to_json(text);
}

}  // namespace tessork::test
