#include "shell/bridge.hpp"

#include <atomic>
#include <cstdio>
#include <optional>

#include "core/json.hpp"
#include "shell/facilities.hpp"
#include "shell/main_loop.hpp"
#include "shell/shell_context.hpp"
#include "shell/shell_facility.hpp"

namespace tessork::app::shell {

namespace json = core::json;

namespace {

// The context WebKit made the latest message's value in: its shared script context, which
// serializes every reply (WebKit requires a reply's value to come from that context). WebKit
// drops that context after a while without messages and makes a new one with the next
// message, so the latest message names the current one. Main thread only.
JSCContext* g_reply_context = nullptr;

void note_message_context(JSCValue* message) {
  JSCContext* context = jsc_value_get_context(message);
  if (context == g_reply_context) return;
  g_object_ref(context);
  if (g_reply_context) g_object_unref(g_reply_context);
  g_reply_context = context;
}

// One pending reply to the page. WebKit objects are touched only on the main thread, and the
// page gets exactly one answer: a call that ends without answering is rejected, so the page
// never waits forever.
struct ReplySlot {
  WebKitScriptMessageReply* reply;
  std::atomic<bool> answered{false};

  explicit ReplySlot(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}

  static void answer_now(WebKitScriptMessageReply* reply, const std::string& envelope) {
    // Never a context of our own: a value from another script context (another JavaScriptCore
    // VM) corrupts WebKit's heap when the reply is serialized. The envelope travels as one
    // string, which the page parses: WebKit then copies one string across instead of building,
    // walking and rebuilding every object of a large answer in two processes.
    // JSON escapes every control character, so the text holds no NUL byte.
    JSCValue* value = jsc_value_new_string(g_reply_context, envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

std::string ok_envelope(const std::string& value_json) {
  return "{\"ok\":true,\"value\":" + (value_json.empty() ? std::string("null") : value_json) + "}";
}

std::string error_envelope(const std::string& error) {
  std::string out = "{\"ok\":false,\"error\":";
  json::append_string(out, error);
  return out + "}";
}

std::shared_ptr<ReplySlot> make_slot(WebKitScriptMessageReply* reply) {
  return std::shared_ptr<ReplySlot>(new ReplySlot(reply), [](ReplySlot* slot) {
    on_main([slot] {
      if (!slot->answered.exchange(true))
        ReplySlot::answer_now(slot->reply, error_envelope("the call ended without an answer"));
      webkit_script_message_reply_unref(slot->reply);
      delete slot;
    });
  });
}

Responder make_responder(WebKitScriptMessageReply* reply) {
  auto slot = make_slot(reply);
  auto send = [slot](std::string envelope) {
    if (slot->answered.exchange(true)) return;
    on_main(
        [slot, envelope = std::move(envelope)] { ReplySlot::answer_now(slot->reply, envelope); });
  };
  return Responder{[send](std::string json) { send(ok_envelope(json)); },
                   [send](std::string error) { send(error_envelope(error)); }};
}

bool from_own_origin(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && std::string_view(uri).starts_with(std::string(kOrigin) + "/");
}

std::string string_property(JSCValue* object, const char* name, bool* ok) {
  *ok = false;
  if (!jsc_value_is_object(object)) return {};
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out;
  if (jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s ? s : "";
    g_free(s);
    *ok = true;
  }
  g_object_unref(v);
  return out;
}

std::string json_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out = "null";
  if (!jsc_value_is_undefined(v)) {
    char* s = jsc_value_to_json(v, 0);
    if (s) out = s;
    g_free(s);
  }
  g_object_unref(v);
  return out;
}

struct BridgeData {
  AppHandle handle;
  FacilityTarget target;
};

/// The name under `key` of a message from the application's own page; otherwise the call is
/// rejected (with `missing` when the name is absent) and nothing is returned.
std::optional<std::string> accepted_name(const BridgeData& data, JSCValue* message, const char* key,
                                         const char* missing, const Responder& responder) {
  if (!from_own_origin(data.target.view)) {
    responder.reject(std::string("calls are accepted only from ") + std::string(kOrigin));
    return std::nullopt;
  }
  bool ok = false;
  std::string name = string_property(message, key, &ok);
  if (!ok) {
    responder.reject(missing);
    return std::nullopt;
  }
  return name;
}

gboolean on_command(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer user_data) {
  auto* data = static_cast<BridgeData*>(user_data);
  note_message_context(message);
  Responder responder = make_responder(reply);
  auto name = accepted_name(*data, message, "cmd", "an IPC call needs a command name", responder);
  if (!name) return TRUE;
  InvokeRequest request{*name, json_property(message, "args"), responder};
  if (!dispatch_command(data->handle, std::move(request)))
    responder.reject(command_not_found(*name));
  return TRUE;
}

gboolean on_facility(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                     gpointer user_data) {
  auto* data = static_cast<BridgeData*>(user_data);
  note_message_context(message);
  Responder responder = make_responder(reply);
  auto name =
      accepted_name(*data, message, "name", "a shell call needs a facility name", responder);
  if (!name) return TRUE;
  auto call = facility::parse_call(*name, json_property(message, "args"));
  if (!call) {
    responder.reject(call.error());
    return TRUE;
  }
  call_facility(data->target, std::move(*call), responder);
  return TRUE;
}

gboolean flush_events(gpointer user_data) {
  auto* queue = static_cast<std::shared_ptr<EventQueue>*>(user_data);
  std::deque<std::string> scripts;
  {
    std::lock_guard lock((*queue)->mutex);
    scripts.swap((*queue)->scripts);
    (*queue)->flush_scheduled = false;
  }
  if (WebKitWebView* view = (*queue)->view)
    for (const auto& script : scripts)
      webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

std::string event_script(const std::string& name, const std::string& payload_json) {
  std::string envelope = "{\"event\":";
  json::append_string(envelope, name);
  envelope += ",\"payload\":";
  envelope += payload_json.empty() ? "null" : payload_json;
  envelope += "}";
  std::string literal;
  json::append_string(literal, envelope);
  // U+2028 and U+2029 end a line in older script grammars; keep them escaped in the literal.
  std::string safe;
  safe.reserve(literal.size());
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (i + 2 < literal.size() && static_cast<unsigned char>(literal[i]) == 0xE2 &&
        static_cast<unsigned char>(literal[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(literal[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(literal[i + 2]) == 0xA9)) {
      safe += static_cast<unsigned char>(literal[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      safe += literal[i];
    }
  }
  return "window.dispatchEvent(new CustomEvent(\"tessork:event\",{detail:JSON.parse(" + safe +
         ")}));";
}

EventEmitter make_emitter(std::shared_ptr<EventQueue> queue) {
  return [queue](const std::string& name, const std::string& payload_json) {
    std::string script = event_script(name, payload_json);
    std::lock_guard lock(queue->mutex);
    queue->scripts.push_back(std::move(script));
    if (queue->flush_scheduled) return;
    queue->flush_scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, flush_events, new std::shared_ptr<EventQueue>(queue),
                    [](gpointer p) { delete static_cast<std::shared_ptr<EventQueue>*>(p); });
  };
}

void install_bridge(WebKitWebView* view, AppHandle handle, FacilityTarget target) {
  auto* data = new BridgeData{std::move(handle), std::move(target)};
  g_object_set_data_full(G_OBJECT(view), "tessork-bridge", data,
                         [](gpointer p) { delete static_cast<BridgeData*>(p); });
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kCommandHandler,
                                                                         nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kFacilityHandler,
                                                                         nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::tessork", G_CALLBACK(on_command),
                   data);
  g_signal_connect(ucm, "script-message-with-reply-received::tessorkShell", G_CALLBACK(on_facility),
                   data);
}

namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer user_data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const std::string_view u = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      u.starts_with(std::string(kOrigin) + "/")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(action) && facility::url_allowed(u)) {
    auto* window = static_cast<GtkWindow*>(user_data);
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(window, uri, GDK_CURRENT_TIME, &error)) {
      std::fprintf(stderr, "cannot open %s: %s\n", uri, error ? error->message : "unknown error");
      g_clear_error(&error);
    }
  }
  return TRUE;
}

}  // namespace

void install_navigation_guard(WebKitWebView* view, GtkWindow* window) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), window);
}

}  // namespace tessork::app::shell
