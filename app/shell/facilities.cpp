/*
 * Carries out the page's shell calls with GTK and the session bus: window changes, dialogs,
 * opening and revealing files, and updates. `call_facility` picks the action by the call's kind
 * and hands it the Responder that answers the page. Simple actions answer before they return.
 * Dialogs and revealing return at once, so their Responder moves into a heap object that GTK or
 * GIO passes back to a callback, and the callback that ends the job answers and frees it.
 */
#include "shell/facilities.hpp"

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"

namespace tessork::app::shell {

namespace {

// Extensions come without a dot: "png" becomes the pattern "*.png". The patterns of one filter are
// alternatives, and a filter with an empty name is given none.
void add_filters(GtkFileChooser* chooser, const std::vector<facility::Filter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.empty() ? nullptr : f.name.c_str());
    for (const auto& ext : f.extensions) {
      const std::string pattern = "*." + ext;
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// State of one open file dialog, kept from `file_dialog` until the response handler runs, which
// deletes it. `native` holds the reference returned by the constructor: a native chooser is no
// widget, so no parent window owns it. `picked` may be null, and then nothing is recorded.
struct DialogJob {
  GtkFileChooserNative* native;
  bool multiple;
  PickedPaths::Kind kind;
  std::shared_ptr<PickedPaths> picked;
  Responder responder;
};

// Runs once the user accepts or cancels. Any response but accept leaves `paths` empty, and the
// page still gets an answer, made from the empty list.
void on_file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer user_data) {
  auto* job = static_cast<DialogJob*>(user_data);
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The caller owns both the list and its strings, so each name is copied and then freed before
    // the list itself goes.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = files; it; it = it->next) {
      paths.emplace_back(static_cast<char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(files);
  }
  // Recorded before the answer goes out, so a call the page makes on receiving a path already
  // finds it in the record.
  if (job->picked)
    for (const auto& p : paths) job->picked->record(job->kind, p);
  job->responder.resolve(facility::picked_json(paths, job->multiple));
  g_object_unref(job->native);
  delete job;
}

// Shows an open, folder or save dialog and returns without waiting; `on_file_dialog_response`
// answers later. Save takes precedence: the directory and multiple options are read for open
// dialogs only.
void file_dialog(const FacilityTarget& target, const facility::Call& call, Responder responder) {
  const bool save = call.kind == facility::Kind::DialogSave;
  const bool directory = !save && call.open.directory;
  const std::string& title = save ? call.save.title : call.open.title;
  const std::string& default_path = save ? call.save.default_path : call.open.default_path;
  const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), target.window, action,
                                  save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  if (!save) gtk_file_chooser_set_select_multiple(chooser, call.open.multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, save ? call.save.filters : call.open.filters);
  // Stays false until GTK accepts a starting folder or file; an open dialog then needs the
  // fallback below.
  bool placed = false;
  if (!default_path.empty()) {
    if (g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR)) {
      placed = gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
    } else if (save) {
      // The file to save need not exist yet, so its folder and name are set apart:
      // "/home/u/notes.txt" opens /home/u with "notes.txt" filled in. If the folder is missing or
      // the path is relative, only the name is proposed.
      char* base = g_path_get_basename(default_path.c_str());
      char* dir = g_path_get_dirname(default_path.c_str());
      if (g_path_is_absolute(default_path.c_str()) && g_file_test(dir, G_FILE_TEST_IS_DIR))
        placed = gtk_file_chooser_set_current_folder(chooser, dir);
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(base);
      g_free(dir);
    } else if (g_path_is_absolute(default_path.c_str())) {
      placed = gtk_file_chooser_set_filename(chooser, default_path.c_str());
    }
  }
  // An open dialog given no folder shows GTK's list of recently used files, where a path typed
  // and Enter open nothing (Open takes only a row of the list) and every key that reaches the
  // location field before GTK has drawn it logs a critical: it starts in the home folder.
  if (!placed && !save) gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  auto* job = new DialogJob{native, !save && call.open.multiple,
                            save ? PickedPaths::Kind::Save : PickedPaths::Kind::Open, target.picked,
                            std::move(responder)};
  g_signal_connect(native, "response", G_CALLBACK(on_file_dialog_response), job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// Shows a modal message and answers with true or false from the response handler. An unknown kind
// falls back to an information message, and an unknown button set to a single OK.
void message_dialog(const FacilityTarget& target, const facility::MessageDialog& m,
                    Responder responder) {
  const GtkMessageType type = m.kind == "error"     ? GTK_MESSAGE_ERROR
                              : m.kind == "warning" ? GTK_MESSAGE_WARNING
                                                    : GTK_MESSAGE_INFO;
  const GtkButtonsType buttons = m.buttons == "ok-cancel" ? GTK_BUTTONS_OK_CANCEL
                                 : m.buttons == "yes-no"  ? GTK_BUTTONS_YES_NO
                                                          : GTK_BUTTONS_OK;
  // "%s": the message is the page's text, never a format string.
  GtkWidget* dialog = gtk_message_dialog_new(
      target.window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      buttons, "%s", m.message.c_str());
  if (!m.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), m.title.c_str());
  // A signal handler receives only a pointer, so the Responder moves to the heap; the handler
  // deletes it after answering.
  auto* r = new Responder(std::move(responder));
  g_signal_connect(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer user_data) {
        auto* r = static_cast<Responder*>(user_data);
        // Cancel, No and closing the dialog by its window frame all count as false.
        r->resolve(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES ? "true" : "false");
        delete r;
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      r);
  gtk_widget_show(dialog);
}

// Opens the URI with the desktop's handler and answers the call on both paths, so a caller must
// not answer again afterwards.
void show_uri(const FacilityTarget& target, const std::string& uri, const Responder& responder) {
  GError* error = nullptr;
  if (gtk_show_uri_on_window(target.window, uri.c_str(), GDK_CURRENT_TIME, &error)) {
    responder.resolve("null");
    return;
  }
  responder.reject(core::text::cat("cannot open ", core::text::excerpt(uri), ": ",
                                   error ? error->message : "unknown error"));
  g_clear_error(&error);
}

std::string file_uri(const std::string& path) {
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// Copies of what the reveal needs, since its bus callbacks run after `reveal_item` has returned.
// The job passes from the first callback to the second, and whichever one finishes the work
// deletes it.
struct RevealJob {
  FacilityTarget target;
  std::string path;
  Responder responder;
};

// The file manager shows the item selected in its folder; a desktop without the FileManager1
// service gets the folder opened instead.
void reveal_item(const FacilityTarget& target, const std::string& path, Responder responder) {
  // Checked before any bus work, so a path with no URI is rejected at once and the callbacks can
  // convert the same path again.
  const std::string uri = file_uri(path);
  if (uri.empty()) {
    responder.reject(
        core::text::cat("cannot reveal ", core::text::excerpt(path), ": not a valid path"));
    return;
  }
  auto* job = new RevealJob{target, path, std::move(responder)};
  // A missing session bus only means the fallback.
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      +[](GObject*, GAsyncResult* res, gpointer user_data) {
        auto* job = static_cast<RevealJob*>(user_data);
        GDBusConnection* bus = g_bus_get_finish(res, nullptr);
        // The fallback opens the parent folder, /home/u for "/home/u/a.txt", and `show_uri` gives
        // the answer. The job ends here, as no second callback will follow.
        if (!bus) {
          char* dir = g_path_get_dirname(job->path.c_str());
          show_uri(job->target, file_uri(dir), job->responder);
          g_free(dir);
          delete job;
          return;
        }
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
        const std::string u = file_uri(job->path);
        g_variant_builder_add(&b, "s", u.c_str());
        // ShowItems takes an array of URIs, here with one entry, and a startup id. The call waits
        // at most 5000 ms; a timeout or an error makes the finish function return null, which
        // leads to the folder fallback.
        g_dbus_connection_call(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &b, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            +[](GObject* source, GAsyncResult* res, gpointer user_data) {
              auto* job = static_cast<RevealJob*>(user_data);
              GVariant* out =
                  g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
              if (out) {
                g_variant_unref(out);
                job->responder.resolve("null");
              } else {
                char* dir = g_path_get_dirname(job->path.c_str());
                show_uri(job->target, file_uri(dir), job->responder);
                g_free(dir);
              }
              delete job;
            },
            job);
        // Drops only this callback's reference; the pending call keeps the connection alive until
        // its own callback has run.
        g_object_unref(bus);
      },
      job);
}

}  // namespace

// Each case passes the Responder on or answers it itself, and a new kind must do the same. Cases
// that finish later take it by move. "null" is the JSON value for success with nothing to return.
void call_facility(const FacilityTarget& target, facility::Call call, Responder responder) {
  using facility::Kind;
  switch (call.kind) {
    case Kind::AppVersion:
      responder.resolve(facility::app_version_json());
      return;
    case Kind::SetTitle:
      gtk_window_set_title(target.window, call.text.c_str());
      responder.resolve("null");
      return;
    case Kind::SetZoom:
      webkit_web_view_set_zoom_level(target.view, call.number);
      responder.resolve("null");
      return;
    // The window manager applies the change in its own time; the answer does not wait for the new
    // state.
    case Kind::ToggleMaximize:
      if (gtk_window_is_maximized(target.window))
        gtk_window_unmaximize(target.window);
      else
        gtk_window_maximize(target.window);
      responder.resolve("null");
      return;
    case Kind::DialogOpen:
    case Kind::DialogSave:
      file_dialog(target, call, std::move(responder));
      return;
    case Kind::DialogMessage:
      message_dialog(target, call.message, std::move(responder));
      return;
    case Kind::OpenUrl:
      show_uri(target, call.text, responder);
      return;
    // The opener takes URIs, so the path is converted first, and one that cannot be converted is
    // rejected here.
    case Kind::OpenPath: {
      const std::string uri = file_uri(call.text);
      if (uri.empty())
        responder.reject(
            core::text::cat("cannot open ", core::text::excerpt(call.text), ": not a valid path"));
      else
        show_uri(target, uri, responder);
      return;
    }
    case Kind::RevealItem:
      reveal_item(target, call.text, std::move(responder));
      return;
    case Kind::UpdateCheck:
      facility::check_for_update(std::move(responder));
      return;
    case Kind::UpdateInstall:
      facility::download_and_install_update(target.emit, std::move(responder));
      return;
  }
}

}  // namespace tessork::app::shell
