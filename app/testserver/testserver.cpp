// Test transport: the embedded page and the backend's commands over HTTP on 127.0.0.1, so a
// plain browser can drive the real page against the real backend. Never installed.
//
//   tessork-testserver --port N      (0 picks a free port)
//       [--update-endpoint URL --update-ca FILE --update-key KEY --update-target PATH]
//                                    the updater's channel and the file it replaces; a
//                                    restart then starts PATH (the window would start itself)
//
// First line of output: "listening on http://127.0.0.1:PORT".
//   GET  /...                  the embedded page's files, as the window serves them
//   POST /invoke/NAME          body: the arguments object; 200 + result JSON, or 400 + error text
//   POST /shell/NAME           the page's shell facilities (dialogs answered by the test double)
//   WS   /events               {"event": NAME, "payload": ...} for every backend event
//   POST /test/dialog-answers  body: array of the next dialog answers (null = cancel, a path,
//                              an array of paths, or a boolean for message dialogs)
//   POST /test/emit            body: {"event": NAME, "payload": ...}: sends an event
//   GET  /test/state           {"title", "zoom", "opened": [...], "picked": [...], "restarts"}
#include <libsoup/soup.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/dispatch.hpp"
#include "core/json.hpp"
#include "shell/assets.hpp"
#include "shell/main_loop.hpp"
#include "shell/shell_facility.hpp"
#include "updater/restart.hpp"
#include "updater/update_check.hpp"
#include "util/text_result.hpp"

namespace {

using namespace tessork;
namespace json = core::json;

struct Server {
  SoupServer* soup = nullptr;
  std::string origin;  // http://127.0.0.1:PORT
  std::string host;    // 127.0.0.1:PORT
  app::AppHandle handle;
  std::vector<SoupWebsocketConnection*> sockets;
  std::deque<json::Value> dialog_answers;
  std::string title = "Tessork";
  double zoom = 1.0;
  std::vector<std::string> opened;  // "open_url URL", "open_path P", "reveal_item P"
  std::vector<std::string> picked;  // "open P", "save P"
  std::uint64_t restarts = 0;
};

void respond(SoupServerMessage* msg, int status, const std::string& body,
             const char* type = "application/json") {
  soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
  soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
}

std::string json_string(const std::string& s) {
  std::string out;
  json::append_string(out, s);
  return out;
}

// A page from any other origin (or a DNS name rebound to this address) must not reach the
// backend: only this server's own origin, or a script that sends no Origin at all.
// A header sent twice is refused outright: the gate must not check one copy while another
// part of the stack reads the other.
int header_count(SoupMessageHeaders* headers, const char* name) {
  struct Count {
    const char* name;
    int n;
  } count{name, 0};
  soup_message_headers_foreach(
      headers,
      [](const char* header, const char*, gpointer data) {
        auto* c = static_cast<Count*>(data);
        if (g_ascii_strcasecmp(header, c->name) == 0) ++c->n;
      },
      &count);
  return count.n;
}

bool request_allowed(const Server& server, SoupServerMessage* msg) {
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  if (header_count(headers, "Origin") > 1 || header_count(headers, "Host") > 1) return false;
  const char* origin = soup_message_headers_get_one(headers, "Origin");
  const char* host = soup_message_headers_get_one(headers, "Host");
  if (origin && server.origin != origin) return false;
  if (host && server.host != host) return false;
  return true;
}

std::string request_body(SoupServerMessage* msg) {
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  GBytes* bytes = soup_message_body_flatten(body);
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

// Answers a paused message later, from any thread; exactly once.
app::Responder paused_responder(SoupServerMessage* msg) {
  g_object_ref(msg);
  soup_server_message_pause(msg);
  struct Slot {
    SoupServerMessage* msg;
    std::once_flag once;
  };
  auto slot = std::shared_ptr<Slot>(new Slot{msg, {}}, [](Slot* s) {
    tessork::app::on_main([s] {
      // A call that ended without answering still gets an answer, so the page never hangs.
      std::call_once(s->once, [s] {
        respond(s->msg, 400, json_string("the call ended without an answer"));
        soup_server_message_unpause(s->msg);
      });
      g_object_unref(s->msg);
      delete s;
    });
  });
  auto send = [slot](int status, std::string body) {
    tessork::app::on_main([slot, status, body = std::move(body)] {
      std::call_once(slot->once, [&] {
        respond(slot->msg, status, body);
        soup_server_message_unpause(slot->msg);
      });
    });
  };
  return {[send](std::string json) { send(200, json.empty() ? "null" : std::move(json)); },
          [send](std::string error) { send(400, json_string(error)); }};
}

void broadcast(Server* server, const std::string& text) {
  for (auto* ws : server->sockets)
    if (soup_websocket_connection_get_state(ws) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_send_text(ws, text.c_str());
}

// The test double of the native dialogs: the next scripted answer, or a cancel.
void answer_dialog(Server* server, const app::facility::Call& call, const app::Responder& r) {
  json::Value answer;
  if (!server->dialog_answers.empty()) {
    answer = std::move(server->dialog_answers.front());
    server->dialog_answers.pop_front();
  }
  using app::facility::Kind;
  if (call.kind == Kind::DialogMessage) {
    r.resolve(answer.type == json::Value::Type::Bool && answer.boolean ? "true" : "false");
    return;
  }
  std::vector<std::string> paths;
  if (answer.type == json::Value::Type::String) paths.push_back(answer.str);
  if (answer.type == json::Value::Type::Array)
    for (const auto& v : answer.array)
      if (v.type == json::Value::Type::String) paths.push_back(v.str);
  const bool save = call.kind == Kind::DialogSave;
  const bool multiple = !save && call.open.multiple;
  if (!multiple && paths.size() > 1) paths.resize(1);
  for (const auto& p : paths) {
    server->handle.picked->record(
        save ? app::PickedPaths::Kind::Save : app::PickedPaths::Kind::Open, p);
    server->picked.push_back((save ? "save " : "open ") + p);
  }
  r.resolve(app::facility::picked_json(paths, multiple));
}

void shell_call(Server* server, const std::string& name, const std::string& body,
                const app::Responder& r) {
  auto call = app::facility::parse_call(name, body);
  if (!call) {
    r.reject(call.error());
    return;
  }
  using app::facility::Kind;
  switch (call->kind) {
    case Kind::AppVersion:
      r.resolve(app::facility::app_version_json());
      return;
    case Kind::SetTitle:
      server->title = call->text;
      r.resolve("null");
      return;
    case Kind::SetZoom:
      server->zoom = call->number;
      r.resolve("null");
      return;
    case Kind::ToggleMaximize:
      r.resolve("null");
      return;
    case Kind::DialogOpen:
    case Kind::DialogSave:
    case Kind::DialogMessage:
      answer_dialog(server, *call, r);
      return;
    case Kind::UpdateCheck:
      // The build's own channel (or the test's), as the window asks it.
      app::facility::check_for_update(r);
      return;
    case Kind::UpdateInstall:
      app::facility::download_and_install_update(server->handle.emit, r);
      return;
    case Kind::OpenUrl:
    case Kind::OpenPath:
    case Kind::RevealItem:
      // Recorded, not launched: a test run must not start the desktop's applications.
      server->opened.push_back(name + " " + call->text);
      r.resolve("null");
      return;
  }
}

std::string state_json(const Server& s) {
  json::Writer w;
  {
    json::Object o{w};
    o("title", s.title);
    o("zoom", static_cast<std::uint64_t>(s.zoom * 100));
    o("opened", s.opened);
    o("picked", s.picked);
    o("restarts", s.restarts);
  }
  return w.out;
}

std::string unescape(const char* path) {
  char* raw = g_uri_unescape_string(path, nullptr);
  std::string out = raw ? raw : "";
  g_free(raw);
  return out;
}

void handle_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                    gpointer data) {
  auto* server = static_cast<Server*>(data);
  if (!request_allowed(*server, msg)) {
    respond(msg, 403, json_string("requests are accepted only from " + server->origin));
    return;
  }
  const std::string method = soup_server_message_get_method(msg);
  const std::string p = path ? path : "/";
  if (method == "GET" || method == "HEAD") {
    if (p == "/test/state") {
      respond(msg, 200, state_json(*server));
      return;
    }
    auto r = app::assets::serve(p);
    std::string type = "application/octet-stream";
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    for (const auto& [name, value] : r.headers) {
      if (name == "Content-Type")
        type = value;
      else
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    respond(msg, r.status, r.body, type.c_str());
    return;
  }
  if (method != "POST") {
    respond(msg, 405, json_string("method not allowed"));
    return;
  }
  const std::string body = request_body(msg);
  if (p.starts_with("/invoke/")) {
    const std::string name = unescape(p.c_str() + std::strlen("/invoke/"));
    app::Responder responder = paused_responder(msg);
    if (!app::dispatch_command(server->handle, {name, body, responder}))
      responder.reject(app::command_not_found(name));
    return;
  }
  if (p.starts_with("/shell/")) {
    const std::string name = unescape(p.c_str() + std::strlen("/shell/"));
    app::Responder responder = paused_responder(msg);
    shell_call(server, name, body, responder);
    return;
  }
  if (p == "/test/dialog-answers") {
    auto v = json::parse(body);
    if (!v || v->type != json::Value::Type::Array) {
      respond(msg, 400, json_string("expected an array of dialog answers"));
      return;
    }
    server->dialog_answers.assign(v->array.begin(), v->array.end());
    respond(msg, 200, "null");
    return;
  }
  if (p == "/test/emit") {
    auto v = json::parse(body);
    const json::Value* event = v ? v->find("event") : nullptr;
    if (!event || event->type != json::Value::Type::String) {
      respond(msg, 400, json_string("expected {\"event\": NAME, \"payload\": ...}"));
      return;
    }
    json::Writer w;
    const json::Value* payload = v->find("payload");
    if (payload)
      json::write(w, *payload);
    else
      w.null();
    server->handle.emit(event->str, w.out);
    respond(msg, 200, "null");
    return;
  }
  respond(msg, 404, json_string("not found"));
}

void handle_events_handshake(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*,
                             gpointer data) {
  auto* server = static_cast<Server*>(data);
  if (!request_allowed(*server, msg))
    respond(msg, 403, json_string("requests are accepted only from " + server->origin));
  // Otherwise the status stays unset and the WebSocket handler takes the request.
}

void on_socket(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* ws,
               gpointer data) {
  auto* server = static_cast<Server*>(data);
  g_object_ref(ws);
  server->sockets.push_back(ws);
  g_signal_connect(ws, "closed", G_CALLBACK(+[](SoupWebsocketConnection* ws, gpointer data) {
                     auto* server = static_cast<Server*>(data);
                     std::erase(server->sockets, ws);
                     g_object_unref(ws);
                   }),
                   server);
}

}  // namespace

int main(int argc, char** argv) {
  long port = -1;
  app::updater::Channel channel = app::updater::build_channel();
  std::string update_target;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--port" && has_value) {
      char* end = nullptr;
      port = std::strtol(argv[++i], &end, 10);
      if (!end || *end != '\0' || port < 0 || port > 65535) port = -1;
    } else if (a == "--update-endpoint" && has_value) {
      channel.endpoint = argv[++i];
    } else if (a == "--update-ca" && has_value) {
      channel.ca_file = argv[++i];
    } else if (a == "--update-key" && has_value) {
      channel.public_key = argv[++i];
    } else if (a == "--update-target" && has_value) {
      update_target = argv[++i];
    }
  }
  if (port < 0) {
    std::fprintf(stderr, "usage: tessork-testserver --port N   (0 picks a free port)\n");
    return 2;
  }

  auto* server = new Server;
  server->handle.state = std::make_shared<app::AppState>();
  server->handle.picked = std::make_shared<app::PickedPaths>();
  // Events from worker threads reach the sockets on the main loop, in the order sent.
  auto queue = std::make_shared<std::pair<std::mutex, std::deque<std::string>>>();
  server->handle.emit = [server, queue](const std::string& name, const std::string& payload) {
    std::string text = "{\"event\":";
    json::append_string(text, name);
    text += ",\"payload\":" + (payload.empty() ? std::string("null") : payload) + "}";
    {
      std::lock_guard lock(queue->first);
      queue->second.push_back(std::move(text));
    }
    tessork::app::on_main([server, queue] {
      std::deque<std::string> pending;
      {
        std::lock_guard lock(queue->first);
        pending.swap(queue->second);
      }
      for (const auto& t : pending) broadcast(server, t);
    });
  };
  if (!update_target.empty()) {
    app::facility::use_update_channel(channel, update_target);
    // The window restarts itself; here the updated file is started, and the server stays up so
    // that its test can look.
    server->handle.restart = [server, update_target]() -> TextResult<void> {
      auto started = app::updater::start_checked(update_target, {update_target});
      if (started) tessork::app::on_main([server] { ++server->restarts; });
      return started;
    };
  } else {
    server->handle.restart = []() -> TextResult<void> {
      return std::unexpected("Restart is not available in the test transport.");
    };
  }

  server->soup = soup_server_new("server-header", "tessork-testserver", nullptr);
  GError* error = nullptr;
  if (!soup_server_listen_local(server->soup, static_cast<guint>(port),
                                SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::fprintf(stderr, "cannot listen: %s\n", error ? error->message : "unknown error");
    return 1;
  }
  GSList* uris = soup_server_get_uris(server->soup);
  const int bound = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : static_cast<int>(port);
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  server->host = "127.0.0.1:" + std::to_string(bound);
  server->origin = "http://" + server->host;

  soup_server_add_handler(server->soup, nullptr, handle_request, server, nullptr);
  soup_server_add_handler(server->soup, "/events", handle_events_handshake, server, nullptr);
  soup_server_add_websocket_handler(server->soup, "/events", nullptr, nullptr, on_socket, server,
                                    nullptr);

  std::printf("listening on %s\n", server->origin.c_str());
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
