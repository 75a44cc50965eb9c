// What every command handler shares: decoding its arguments with the page's error texts,
// handing repository work to the pool, and answering the call once.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "commands/dispatch.hpp"
#include "json.hpp"
#include "state/state.hpp"

namespace tessork::app {

namespace detail {
/// A reader for a JSON array whose every element `element` accepts.
template <class T, class Reader>
auto read_list(Reader element) {
  return [element](const core::json::Value& v) -> std::expected<std::vector<T>, std::string> {
    if (v.type != core::json::Value::Type::Array)
      return std::unexpected(core::json::invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.array.size());
    for (const auto& e : v.array) {
      auto r = element(e);
      if (!r) return std::unexpected(r.error());
      out.push_back(std::move(*r));
    }
    return out;
  };
}
}  // namespace detail

/// The arguments of one call, decoded key by key in the command's parameter order. Every
/// failure is the text the page receives: "invalid args `KEY` for command `NAME`: DETAIL".
class Args {
 public:
  Args(std::string_view command, std::string_view payload);

  template <class T>
  using R = std::expected<T, std::string>;

  R<std::string> string(std::string_view key) const { return required(key, core::json::read_string); }
  R<std::optional<std::string>> opt_string(std::string_view key) const {
    return optional(key, core::json::read_string);
  }
  /// A file-system path: the text unchanged, nothing checked.
  R<std::string> path(std::string_view key) const { return string(key); }
  R<std::optional<std::string>> opt_path(std::string_view key) const { return opt_string(key); }
  R<bool> boolean(std::string_view key) const { return required(key, core::json::read_bool); }
  R<std::optional<bool>> opt_boolean(std::string_view key) const {
    return optional(key, core::json::read_bool);
  }
  R<std::uint32_t> u32(std::string_view key) const { return required(key, core::json::read_u32); }
  R<std::optional<std::uint32_t>> opt_u32(std::string_view key) const {
    return optional(key, core::json::read_u32);
  }
  R<std::uint64_t> u64(std::string_view key) const { return required(key, core::json::read_u64); }
  R<std::optional<std::uint64_t>> opt_u64(std::string_view key) const {
    return optional(key, core::json::read_u64);
  }
  R<std::vector<std::string>> strings(std::string_view key) const {
    return required(key, detail::read_list<std::string>(core::json::read_string));
  }
  R<std::optional<std::vector<std::string>>> opt_strings(std::string_view key) const {
    return optional(key, detail::read_list<std::string>(core::json::read_string));
  }
  R<std::vector<std::uint32_t>> u32s(std::string_view key) const {
    return required(key, detail::read_list<std::uint32_t>(core::json::read_u32));
  }
  R<std::optional<std::vector<std::uint32_t>>> opt_u32s(std::string_view key) const {
    return optional(key, detail::read_list<std::uint32_t>(core::json::read_u32));
  }
  /// A record read by its own reader (GraphScope, Settings, ...).
  template <class Reader>
  auto record(std::string_view key, Reader reader) const {
    return required(key, reader);
  }

 private:
  template <class Reader>
  auto required(std::string_view key, Reader reader) const
      -> R<typename std::invoke_result_t<Reader, const core::json::Value&>::value_type> {
    const core::json::Value* v = find(key);
    if (v == nullptr)
      return std::unexpected(wrap(key, "command " + command_ + " missing required key " + std::string(key)));
    auto r = reader(*v);
    if (!r) return std::unexpected(wrap(key, r.error()));
    return std::move(*r);
  }

  template <class Reader>
  auto optional(std::string_view key, Reader reader) const
      -> R<std::optional<typename std::invoke_result_t<Reader, const core::json::Value&>::value_type>> {
    using T = typename std::invoke_result_t<Reader, const core::json::Value&>::value_type;
    const core::json::Value* v = find(key);
    if (v == nullptr || v->is_null()) return std::optional<T>{};
    auto r = reader(*v);
    if (!r) return std::unexpected(wrap(key, r.error()));
    return std::optional<T>(std::move(*r));
  }

  const core::json::Value* find(std::string_view key) const;
  std::string wrap(std::string_view key, const std::string& detail) const;

  std::string command_;
  core::json::Value payload_;
};

/// Resolves the call with the value's JSON (null for no value) or rejects it with the text.
template <class T>
void answer(const InvokeRequest& request, const TextResult<T>& result) {
  if (!result) {
    request.responder.reject(result.error());
  } else if constexpr (std::is_void_v<T>) {
    request.responder.resolve("null");
  } else {
    request.responder.resolve(core::json::to_json(*result));
  }
}

/// Rejects the call with an argument error.
inline void reject(const InvokeRequest& request, const std::string& text) {
  request.responder.reject(text);
}

/// The usual shape of a repository command: run `job` (RepoSession& -> core::Result<T>) on the
/// session for `path`, on the blocking pool, and answer with its outcome.
template <class Job>
void answer_with_session(const AppHandle& app, const InvokeRequest& request,
                         const std::string& path, Job&& job) {
  answer(request, run_blocking(app.state, [&](AppState& state) {
           return state.with_session(path, std::forward<Job>(job));
         }));
}

/// Commands that take only "path": `op` (RepoSession&) runs on its session.
template <class Op>
void answer_path_only(const AppHandle& app, const InvokeRequest& request, Op op) {
  Args args(request.name, request.payload);
  auto path = args.path("path");
  if (!path) return reject(request, path.error());
  answer_with_session(app, request, *path, op);
}

/// Commands that take "path" and one text under `key`: `op` (RepoSession&, text) runs on its
/// session.
template <class Op>
void answer_with_text(const AppHandle& app, const InvokeRequest& request, std::string_view key,
                      Op op) {
  Args args(request.name, request.payload);
  auto path = args.path("path");
  if (!path) return reject(request, path.error());
  auto text = args.string(key);
  if (!text) return reject(request, text.error());
  answer_with_session(app, request, *path,
                      [&](core::session::RepoSession& s) { return op(s, *text); });
}

/// Commands that take "path" and two texts under `first` and `second`: `op` (RepoSession&,
/// text, text) runs on its session.
template <class Op>
void answer_with_two_texts(const AppHandle& app, const InvokeRequest& request,
                           std::string_view first, std::string_view second, Op op) {
  Args args(request.name, request.payload);
  auto path = args.path("path");
  if (!path) return reject(request, path.error());
  auto a = args.string(first);
  if (!a) return reject(request, a.error());
  auto b = args.string(second);
  if (!b) return reject(request, b.error());
  answer_with_session(app, request, *path,
                      [&](core::session::RepoSession& s) { return op(s, *a, *b); });
}

}  // namespace tessork::app
