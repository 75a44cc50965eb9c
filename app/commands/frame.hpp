// What every command shares: decoding its arguments with the page's error texts, handing
// repository work to the pool, and answering the call once. A table row names a core function,
// its keys and its graph rule; the templates at the end turn that into the handler.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/dispatch.hpp"
#include "core/json.hpp"
#include "core/session.hpp"
#include "core/text.hpp"
#include "core/types.hpp"
#include "hosting/remote_api.hpp"
#include "network/network.hpp"
#include "state/own_transfers.hpp"
#include "state/state.hpp"
#include "stores/settings.hpp"
#include "stores/tabs.hpp"
#include "util/text_result.hpp"

namespace tessork::app {

/// One argument key of a table row, with how its value is read beyond its type.
struct Key {
  enum class Kind : std::uint8_t {
    Text,      ///< a name, path, revision or other text that reaches git or the file system
    Contents,  ///< a file's contents: any text, NUL bytes included
    Optional,  ///< absent or null gives `fallback` (false/true, 0/N) instead of an error
    Index,     ///< a 64-bit index held to 32 bits: a huge one names nothing and fails later
    Either,    ///< a text under `name`, else under `other` (both checked): absent gives ""
    Checked,   ///< an optional boolean the page sends that is only checked, never passed on
  };
  char name[32]{};
  char other[32]{};
  Kind kind = Kind::Text;
  std::uint64_t fallback = 0;

  constexpr Key() = default;
  template <std::size_t N>
  consteval Key(const char (&s)[N], Kind k = Kind::Text, std::uint64_t f = 0)
      : kind(k), fallback(f) {
    static_assert(N <= sizeof name, "argument keys are short");
    for (std::size_t i = 0; i + 1 < N; ++i) name[i] = s[i];
  }
  constexpr std::string_view view() const { return std::string_view(name); }
  constexpr std::string_view other_view() const { return std::string_view(other); }
};

/// A key whose text may hold any bytes (file contents).
template <std::size_t N>
consteval Key contents(const char (&s)[N]) {
  return Key(s, Key::Kind::Contents);
}
/// A key that may be absent or null: the value is then `fallback`.
template <std::size_t N>
consteval Key defaulted(const char (&s)[N], std::uint64_t fallback = 0) {
  return Key(s, Key::Kind::Optional, fallback);
}
/// A hunk or block index: read as 64 bits, held to 32.
template <std::size_t N>
consteval Key index(const char (&s)[N]) {
  return Key(s, Key::Kind::Index);
}
/// A path the page sends under either of two keys (a worktree's or submodule's folder): the
/// value under `preferred` when given, else under `other`. Both are decoded, `other` first,
/// so a malformed value under either refuses the call.
template <std::size_t N, std::size_t M>
consteval Key either(const char (&preferred)[N], const char (&other)[M]) {
  static_assert(M <= sizeof Key{}.other, "argument keys are short");
  Key k(preferred, Key::Kind::Either);
  for (std::size_t i = 0; i + 1 < M; ++i) k.other[i] = other[i];
  return k;
}
/// An optional boolean the page sends that the command only checks: a malformed value refuses
/// the call; the function never receives it. Checked before the row's other keys.
template <std::size_t N>
consteval Key checked(const char (&s)[N]) {
  return Key(s, Key::Kind::Checked);
}

namespace frame {

/// The refusal of a NUL byte in a text that reaches git, a reference name, a path or the
/// watcher.
inline constexpr const char* kNulInText = "file name contained an unexpected NUL byte";

/// The type a parameter's argument is decoded into: what the parameter receives a view of,
/// or the parameter's own type.
template <class P>
struct Stored {
  using type = std::remove_cvref_t<P>;
};
template <class P>
requires std::is_same_v<std::remove_cvref_t<P>, std::string_view>
struct Stored<P> {
  using type = std::string;
};
template <class P>
requires std::is_same_v<std::remove_cvref_t<P>, std::optional<std::string_view>>
struct Stored<P> {
  using type = std::optional<std::string>;
};
template <class P>
using stored_t = typename Stored<P>::type;

/// Reads one JSON value as T (the JSON reader's message on failure).
template <class T>
TextResult<T> read(const core::json::Value& v, Key::Kind kind);

template <class T>
TextResult<std::vector<T>> read_list(const core::json::Value& v, Key::Kind kind) {
  if (v.type != core::json::Value::Type::Array)
    return std::unexpected(core::json::invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.array.size());
  for (const auto& e : v.array) {
    auto r = read<T>(e, kind);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

TextResult<std::string> read_text(const core::json::Value& v, Key::Kind kind);

/// The texts inside a record argument get the same NUL refusal as a text key: each reaches git
/// (a rebase plan's actions, ids and messages; git-flow's branch names and prefixes).
TextResult<std::vector<core::types::RebaseStep>> refuse_nul(
    TextResult<std::vector<core::types::RebaseStep>> steps);
TextResult<core::types::GitFlowConfig> refuse_nul(TextResult<core::types::GitFlowConfig> config);
TextResult<core::types::ShownHead> refuse_nul(TextResult<core::types::ShownHead> head);

template <class T>
TextResult<T> read(const core::json::Value& v, Key::Kind kind) {
  if constexpr (std::is_same_v<T, std::string>)
    return read_text(v, kind);
  else if constexpr (std::is_same_v<T, bool>)
    return core::json::read_bool(v);
  else if constexpr (std::is_same_v<T, std::uint32_t>) {
    if (kind != Key::Kind::Index) return core::json::read_u32(v);
    auto n = core::json::read_u64(v);
    if (!n) return std::unexpected(n.error());
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(*n, std::numeric_limits<std::uint32_t>::max()));
  } else if constexpr (std::is_same_v<T, std::uint64_t>)
    return core::json::read_u64(v);
  else if constexpr (std::is_same_v<T, core::types::GraphScope>)
    return core::types::read_graph_scope(v);
  else if constexpr (std::is_same_v<T, settings::Settings>)
    return settings::read_settings(v);
  else if constexpr (std::is_same_v<T, tabs::OpenTabs>)
    return tabs::read_open_tabs(v);
  else if constexpr (std::is_same_v<T, std::vector<core::types::RebaseStep>>)
    return refuse_nul(core::types::read_rebase_steps(v));
  else if constexpr (std::is_same_v<T, core::types::GitFlowConfig>)
    return refuse_nul(core::types::read_gitflow_config(v));
  else if constexpr (std::is_same_v<T, core::types::ShownHead>)
    return refuse_nul(core::types::read_shown_head(v));
  else if constexpr (std::is_same_v<T, core::types::CreatePullRequestArgs>)
    return core::types::read_create_pull_request_args(v);
  else if constexpr (is_vector<T>::value)
    return read_list<typename T::value_type>(v, kind);
  else
    static_assert(!sizeof(T), "no reader for this argument type");
}

}  // namespace frame

/// The arguments of one call, decoded key by key in the command's parameter order. Every
/// failure is the text the page receives: "invalid args `KEY` for command `NAME`: DETAIL".
class Args {
 public:
  Args(std::string_view command, std::string_view payload);

  /// The arguments of a shell facility call (or one record inside them), with the facilities'
  /// texts: "missing field `KEY`" (a null counts as missing) and "key KEY: DETAIL".
  static Args facility(core::json::Value arguments);

  /// The value under `key` as T: an optional T is none when the key is absent or null; any
  /// other T must be present (or the key is `defaulted`).
  template <class T>
  TextResult<T> get(const Key& key) const {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>) {
      if (key.kind == Key::Kind::Either) {
        auto other = get<std::optional<std::string>>(dyn(key.other_view()));
        if (!other) return std::unexpected(other.error());
        auto preferred = get<std::optional<std::string>>(dyn(key.view()));
        if (!preferred) return std::unexpected(preferred.error());
        std::optional<std::string> chosen = *preferred ? std::move(*preferred) : std::move(*other);
        if constexpr (frame::is_optional<T>::value)
          return chosen;
        else
          return chosen.value_or(std::string());
      }
    }
    const core::json::Value* v = find(key.view());
    if constexpr (frame::is_optional<T>::value) {
      using V = typename T::value_type;
      if (v == nullptr || v->is_null()) return T{};
      auto r = frame::read<V>(*v, key.kind);
      if (!r) return std::unexpected(wrap(key.view(), r.error()));
      return T(std::move(*r));
    } else {
      if (v == nullptr || ((key.kind == Key::Kind::Optional || facility_) && v->is_null())) {
        if (key.kind == Key::Kind::Optional) {
          if constexpr (std::is_same_v<T, bool>)
            return key.fallback != 0;
          else if constexpr (std::is_integral_v<T>)
            return static_cast<T>(key.fallback);
          else
            return T{};
        }
        return std::unexpected(missing(key.view()));
      }
      auto r = frame::read<T>(*v, key.kind);
      if (!r) return std::unexpected(wrap(key.view(), r.error()));
      return std::move(*r);
    }
  }

  // The shapes the shell facilities read, under keys known only at run time.
  TextResult<std::string> string(std::string_view key) const { return get<std::string>(dyn(key)); }
  TextResult<std::optional<std::string>> opt_string(std::string_view key) const {
    return get<std::optional<std::string>>(dyn(key));
  }

 private:
  /// A key known only at run time.
  static Key dyn(std::string_view key) {
    Key k("");
    std::copy_n(key.data(), std::min(key.size(), sizeof k.name - 1), k.name);
    return k;
  }
  Args() = default;
  const core::json::Value* find(std::string_view key) const;
  std::string wrap(std::string_view key, const std::string& detail) const;
  std::string missing(std::string_view key) const;

  std::string command_;
  core::json::Value payload_;
  bool facility_ = false;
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

/// Runs `job` (RepoSession& -> core::Result<T>) on the session for `path`, on the blocking
/// pool, and answers with its outcome. A changing job is refused while a pull runs there.
template <class Job>
void answer_with_session(const AppHandle& app, const InvokeRequest& request,
                         const std::string& path, Access access, Job&& job) {
  answer(request, run_blocking(app.state, [&](AppState& state) {
           return state.with_session(path, access, std::forward<Job>(job));
         }));
}

namespace frame {

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <class F>
struct Signature;
template <class Res, class C, class... P>
struct Signature<Res (C::*)(P...)> {
  using result = Res;
  using params = std::tuple<P...>;
};
template <class Res, class C, class... P>
struct Signature<Res (C::*)(P...) const> {
  using result = Res;
  using params = std::tuple<P...>;
};
template <class Res, class... P>
struct Signature<Res (*)(P...)> {
  using result = Res;
  using params = std::tuple<P...>;
};

/// What the session hands a row's function before its keys: the function is a session method,
/// takes the session, takes the repository handle, or takes only its keys.
enum class Given : std::uint8_t { Method, Session, Repository, Nothing };

template <auto F>
constexpr Given given() {
  using Params = typename Signature<decltype(F)>::params;
  if constexpr (std::is_member_function_pointer_v<decltype(F)>)
    return Given::Method;
  else if constexpr (std::tuple_size_v<Params> == 0)
    return Given::Nothing;
  else {
    using First = std::tuple_element_t<0, Params>;
    if constexpr (std::is_same_v<First, core::session::RepoSession&>)
      return Given::Session;
    else if constexpr (std::is_same_v<std::remove_cv_t<First>, git_repository*>)
      return Given::Repository;
    else
      return Given::Nothing;
  }
}

/// The number of a session function's parameters that the session hands over.
template <auto F>
constexpr std::size_t handed() {
  constexpr Given g = given<F>();
  return g == Given::Session || g == Given::Repository ? 1 : 0;
}

/// Calls `F` on the session with the decoded values; a plain value becomes a Result.
template <auto F, class... V>
auto call_on(core::session::RepoSession& s, V&... v) {
  using Res = typename Signature<decltype(F)>::result;
  auto call = [&] {
    constexpr Given g = given<F>();
    if constexpr (g == Given::Method)
      return (s.*F)(v...);
    else if constexpr (g == Given::Session)
      return F(s, v...);
    else if constexpr (g == Given::Repository)
      return F(s.repo(), v...);
    else
      return F(v...);
  };
  if constexpr (is_expected<Res>::value)
    return call();
  else
    return core::Result<Res>(call());
}

/// The keys a row passes on to its function, in order: every key but the `checked` ones.
template <Key... Keys>
constexpr auto passed_keys() {
  constexpr std::size_t n = ((Keys.kind != Key::Kind::Checked ? 1 : 0) + ... + 0);
  std::array<Key, n> out{};
  std::size_t i = 0;
  ((Keys.kind != Key::Kind::Checked ? void(out[i++] = Keys) : void()), ...);
  return out;
}

/// The decoded values of the parameters `Params` from `First` on.
template <class Params, std::size_t First, class Indexes>
struct StoredParams;
template <class Params, std::size_t First, std::size_t... I>
struct StoredParams<Params, First, std::index_sequence<I...>> {
  using type = std::tuple<stored_t<std::tuple_element_t<First + I, Params>>...>;
};

/// Decodes `Keys` as the parameters `Params` (from `First` on), in order, stopping at the first
/// failure. The `checked` keys are read first and passed on to nothing.
template <class Params, std::size_t First, Key... Keys>
auto decode(const Args& args) {
  static constexpr auto kPassed = passed_keys<Keys...>();
  static_assert(std::tuple_size_v<Params> == First + kPassed.size(), "one key per parameter");
  using Values =
      typename StoredParams<Params, First, std::make_index_sequence<kPassed.size()>>::type;
  std::string error;
  const bool checked = ([&] {
    if constexpr (Keys.kind != Key::Kind::Checked)
      return true;
    else {
      auto r = args.get<std::optional<bool>>(Keys);
      if (!r) error = std::move(r.error());
      return r.has_value();
    }
  }() && ...);
  if (!checked) return TextResult<Values>(std::unexpected(std::move(error)));
  return [&]<std::size_t... I>(std::index_sequence<I...>)->TextResult<Values> {
    Values values;
    const bool ok = ([&] {
      auto r = args.get<std::tuple_element_t<I, Values>>(kPassed[I]);
      if (!r) {
        error = std::move(r.error());
        return false;
      }
      std::get<I>(values) = std::move(*r);
      return true;
    }() && ...);
    if (!ok) return std::unexpected(std::move(error));
    return values;
  }
  (std::make_index_sequence<kPassed.size()>{});
}

/// What a repository row is called with: the path under its first key and its other keys.
template <class Values>
struct Row {
  std::string path;
  Values values;
};

/// The opening of every repository row: the path under `PathKey`, then `Keys` decoded as the
/// parameters `Params` from `First` on; the first refusal's text.
template <class Params, std::size_t First, Key PathKey, Key... Keys>
auto decode_row(const InvokeRequest& request) {
  Args args(request.name, request.payload);
  auto values = [&] { return decode<Params, First, Keys...>(args); };
  using Decoded = TextResult<Row<typename decltype(values())::value_type>>;
  auto path = args.get<std::string>(PathKey);
  if (!path) return Decoded(std::unexpected(std::move(path.error())));
  auto decoded = values();
  if (!decoded) return Decoded(std::unexpected(std::move(decoded.error())));
  return Decoded({std::move(*path), std::move(*decoded)});
}

}  // namespace frame

using core::session::GraphRule;

/// A row that calls one function on the repository of its first key ("path"): a core function
/// taking the repository handle (`git_repository*`) or the session first, a `RepoSession`
/// method, or a function of its keys alone. The other keys are its parameters in order, each
/// decoded as the parameter's type (`checked` ones only checked, `either` ones read under two
/// names). The call runs under the session lock on the blocking pool, under the graph rule `G`
/// (what it does to the cached graph); a `Changes` call is refused while a pull runs in the
/// repository.
template <Access A, GraphRule G, auto Function, Key PathKey, Key... Keys>
void on_session(const AppHandle& app, InvokeRequest request) {
  using Params = typename frame::Signature<decltype(Function)>::params;
  auto row = frame::decode_row<Params, frame::handed<Function>(), PathKey, Keys...>(request);
  if (!row) return reject(request, row.error());
  answer_with_session(app, request, row->path, A, [&](core::session::RepoSession& s) {
    // A command that moves references (a merge, a cherry-pick, a rebase: anything that drops
    // the graph) is followed by the page's own refresh when it succeeds: the watcher leaves out
    // what it writes in the git folder, which the page would otherwise read a second time. One
    // that fails is followed by no refresh, and what changed while it ran is reported.
    std::optional<own_transfers::Running> own;
    if constexpr (A == Access::Changes &&
                  (G == GraphRule::DropOnSuccess || G == GraphRule::DropAlways))
      own.emplace(s.git_dir());
    auto result = core::session::with_graph_rule<G>(s, [&] {
      return std::apply([&](auto&... v) { return frame::call_on<Function>(s, v...); }, row->values);
    });
    if (own && !result) own->disown();
    return result;
  });
}

/// A row for a long read that needs the session only to find the repository: `Where` (a const
/// `RepoSession` method that reads only what is fixed when the session opens) and then `Read`
/// (a function taking what `Where` gave, then the keys) run with no lock held, so that the
/// read neither waits behind the repository's other commands (a graph build, a status) nor
/// holds them up.
template <auto Where, auto Read, Key PathKey, Key... Keys>
void on_session_unlocked(const AppHandle& app, InvokeRequest request) {
  using Params = typename frame::Signature<decltype(Read)>::params;
  using Res = typename frame::Signature<decltype(Read)>::result;
  auto row = frame::decode_row<Params, 1, PathKey, Keys...>(request);
  if (!row) return reject(request, row.error());
  answer(request,
         run_blocking(app.state, [&](AppState& state) -> TextResult<typename Res::value_type> {
           auto shared = state.session(row->path);
           if (!shared) return std::unexpected(shared.error());
           auto where = ((*shared)->session.*Where)();
           if (!where) return std::unexpected(where.error().display());
           auto read = std::apply([&](auto&... v) { return Read(*where, v...); }, row->values);
           if (!read) return std::unexpected(read.error().display());
           return std::move(*read);
         }));
}

/// A row answered by `Read`, a const `RepoSession` method that is safe to call while another
/// operation holds the session (it reads only what is stored atomically): the session is
/// found but not locked, so the answer never waits behind a graph build.
template <auto Read, Key PathKey>
void on_session_lockless(const AppHandle& app, InvokeRequest request) {
  Args args(request.name, request.payload);
  auto path = args.get<std::string>(PathKey);
  if (!path) return reject(request, path.error());
  using Value = std::invoke_result_t<decltype(Read), const core::session::RepoSession&>;
  answer(request, run_blocking(app.state, [&](AppState& state) -> TextResult<Value> {
           auto shared = state.session(*path);
           if (!shared) return std::unexpected(shared.error());
           return ((*shared)->session.*Read)();
         }));
}

/// A row that stops the streamed read counted by `Counter` (one of `SharedSession`'s
/// counters): moving the count on tells the read running that it is superseded. The session
/// is not locked, since the read being stopped may hold it.
template <std::atomic<std::uint64_t> SharedSession::*Counter, Key PathKey>
void on_cancel(const AppHandle& app, InvokeRequest request) {
  Args args(request.name, request.payload);
  auto path = args.get<std::string>(PathKey);
  if (!path) return reject(request, path.error());
  answer(request, run_blocking(app.state, [&](AppState& state) -> TextResult<void> {
           auto shared = state.session(*path);
           if (!shared) return std::unexpected(shared.error());
           ((**shared).*Counter).fetch_add(1);
           return {};
         }));
}

/// A row for a transfer: `Plan` (a core plan function) makes git's arguments under the
/// session lock, git runs with no lock held and its progress lines become "op-progress" events
/// named `Op`, a few a second and the last one always; the cached graph is dropped afterwards
/// (network/network.hpp).
template <Key Op, Transfer T, auto Plan, Key PathKey, Key... Keys>
void on_transfer(const AppHandle& app, InvokeRequest request) {
  using Params = typename frame::Signature<decltype(Plan)>::params;
  auto row = frame::decode_row<Params, frame::handed<Plan>(), PathKey, Keys...>(request);
  if (!row) return reject(request, row.error());
  answer(request, run_blocking(app.state, [&](AppState& state) {
           ThrottledProgress progress(progress_emitter(app.emit, core::text::lossy_utf8(row->path),
                                                       std::string(Op.view())));
           auto done = network_op(
               state, row->path,
               [&](core::session::RepoSession& s) {
                 return std::apply([&](auto&... v) { return frame::call_on<Plan>(s, v...); },
                                   row->values);
               },
               progress.callback(), T);
           progress.flush();
           return done;
         }));
}

/// A row that calls a store function of the per-user configuration folder: the folder is its
/// first parameter, the keys give the others. Runs where the dispatcher calls it.
template <auto Function, Key... Keys>
void on_config(const AppHandle& app, InvokeRequest request) {
  using Sig = frame::Signature<decltype(Function)>;
  Args args(request.name, request.payload);
  auto values = frame::decode<typename Sig::params, 1, Keys...>(args);
  if (!values) return reject(request, values.error());
  answer(request, std::apply([&](auto&... v) { return Function(app.config_dir, v...); }, *values));
}

namespace frame {

/// What a plain function row hands over before the keys: the configuration folder, the
/// hosting commands' share of the application, or nothing.
template <class Params>
constexpr std::size_t injected() {
  if constexpr (std::tuple_size_v<Params> == 0)
    return 0;
  else {
    using First = std::remove_cvref_t<std::tuple_element_t<0, Params>>;
    return std::is_same_v<First, std::filesystem::path> ||
                   std::is_same_v<First, hosting::HostingEnv>
               ? 1
               : 0;
  }
}

template <class First>
auto inject(const AppHandle& app) {
  if constexpr (std::is_same_v<std::remove_cvref_t<First>, hosting::HostingEnv>)
    return hosting::HostingEnv{app.state, app.config_dir};
  else
    return app.config_dir;
}

}  // namespace frame

/// A row that calls a plain function with its keys decoded as its parameters; a function whose
/// first parameter is the configuration folder or `hosting::HostingEnv` gets it from the
/// application first. Answers the function's result (null for none) or its error text.
template <auto Function, Key... Keys>
void on_call(const AppHandle& app, InvokeRequest request) {
  using Params = typename frame::Signature<decltype(Function)>::params;
  constexpr std::size_t first = frame::injected<Params>();
  Args args(request.name, request.payload);
  auto values = frame::decode<Params, first, Keys...>(args);
  if (!values) return reject(request, values.error());
  answer(request, std::apply(
                      [&](auto&... v) {
                        if constexpr (first == 1)
                          return Function(frame::inject<std::tuple_element_t<0, Params>>(app),
                                          v...);
                        else
                          return Function(v...);
                      },
                      *values));
}

// What a hand-written handler (handlers.hpp) decodes its arguments with.

/// The call's `Keys` decoded in order as the types of `Values` (a std::tuple), as a row decodes
/// its keys; the first failure is the text the call is rejected with.
template <class Values, Key... Keys>
auto decode_args(const InvokeRequest& request) {
  static_assert(std::tuple_size_v<Values> == sizeof...(Keys), "one key per value");
  return frame::decode<Values, 0, Keys...>(Args(request.name, request.payload));
}

}  // namespace tessork::app
