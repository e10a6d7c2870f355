/*
 * Shows native GTK file and message dialogs for page commands, and a file picker for C++ callers.
 * Opening a dialog doesn't wait for the user: the function shows it and returns, and the GTK main
 * loop later runs a response handler. What that handler needs travels in a heap-allocated Pending
 * passed as signal data. The handler delivers the result, then frees both the Pending and the
 * dialog.
 */
#include "platform/shell/plugins/dialog.h"

#include <gtk/gtk.h>

#include "platform/shell/app.h"

namespace olv::shell {

namespace {

// A value of the wrong type counts as missing, so malformed page input gives the fallback instead
// of a JSON exception.
std::string text_arg(const nlohmann::json& args, const char* key, std::string fallback = {}) {
  if (!args.is_object()) return fallback;
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Only a JSON true counts; 1 or "true" gives false.
bool flag_arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return false;
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Null when the calling window no longer exists; GTK then shows the dialog without a parent.
GtkWindow* parent_of(App& app, const Invocation& call) {
  Window* window = app.window(call.origin.window);
  return window ? window->native_window() : nullptr;
}

// Malformed filters or extensions are skipped one by one, and the rest still apply. Extensions
// come without a dot: "png" becomes the pattern "*.png".
void add_filters(GtkFileChooser* chooser, const nlohmann::json& args) {
  if (!args.is_object()) return;
  auto filters = args.find("filters");
  if (filters == args.end() || !filters->is_array()) return;
  for (const auto& f : *filters) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_arg(f, "name").c_str());
    if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
      for (const auto& e : *ext)
        if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
    // The new filter has a floating reference, which the chooser takes over, so it isn't released
    // here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// State of one open dialog, owned by its response handler. One member is set, depending on the
// kind of dialog, and each handler reads only its own.
struct Pending {
  std::function<void(std::optional<std::vector<std::string>>)> done;  // file dialogs
  std::optional<Reply> reply;                                         // message dialogs
};

// Anything but accept, such as cancel or closing the dialog, leaves chosen empty, which done
// receives as "no choice" rather than as an empty list.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  std::optional<std::vector<std::string>> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    chosen.emplace();
    // The caller owns both the list and its strings, so each name is copied and freed before the
    // list itself.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      chosen->emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  pending->done(std::move(chosen));
  delete pending;
  // Drops the reference obtained when the native dialog was created; GTK doesn't own this kind of
  // dialog.
  g_object_unref(dialog);
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // OK and Yes answer true. Cancel, No and closing the window answer false.
  pending->reply->resolve(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
  delete pending;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Directory and multiple selection are ignored when saving, so a save answers with one path or
// null.
void file_dialog(App& app, const Invocation& call, Reply reply, bool save) {
  const auto& args = call.args;
  const bool directory = !save && flag_arg(args, "directory");
  const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(text_arg(args, "title").c_str(), parent_of(app, call), action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  const bool multiple = !save && flag_arg(args, "multiple");
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (auto path = text_arg(args, "defaultPath"); !path.empty()) {
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else if (save) {
      // The file needn't exist yet: "/data/report.pdf" opens the folder "/data" with "report.pdf"
      // filled in as the name.
      gchar* base = g_path_get_basename(path.c_str());
      gchar* folder = g_path_get_dirname(path.c_str());
      gtk_file_chooser_set_current_folder(chooser, folder);
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(base);
      g_free(folder);
    } else {
      gtk_file_chooser_set_filename(chooser, path.c_str());
    }
  }
  add_filters(chooser, args);
  // Captures by value, because the call and its arguments are gone by the time the user answers.
  auto* pending = new Pending{[reply = std::move(reply), multiple](std::optional<std::vector<std::string>> chosen) {
                                nlohmann::json answer = nullptr;
                                // The answer's shape follows the request, not the number of files:
                                // with multiple, one file gives ["/data/a.txt"]; without it,
                                // "/data/a.txt". Cancelling gives null in both cases.
                                if (chosen && multiple) {
                                  answer = *chosen;
                                } else if (chosen && !chosen->empty()) {
                                  answer = chosen->front();
                                }
                                reply.resolve(answer);
                              },
                              std::nullopt};
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Unknown kinds fall back to an information dialog and unknown button sets to a single OK button;
// both names are case-sensitive.
void message_dialog(App& app, const Invocation& call, Reply reply) {
  const auto& args = call.args;
  const std::string kind = text_arg(args, "kind", "info");
  const GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                              : kind == "error" ? GTK_MESSAGE_ERROR
                                                : GTK_MESSAGE_INFO;
  const std::string buttons = text_arg(args, "buttons", "Ok");
  const GtkButtonsType button_set = buttons == "OkCancel" ? GTK_BUTTONS_OK_CANCEL
                                    : buttons == "YesNo"  ? GTK_BUTTONS_YES_NO
                                                          : GTK_BUTTONS_OK;
  // The message is passed as an argument to "%s", so percent signs in it are shown as text and not
  // read as format directives.
  GtkWidget* dialog = gtk_message_dialog_new(parent_of(app, call), GTK_DIALOG_MODAL, type, button_set, "%s",
                                             text_arg(args, "message").c_str());
  if (auto title = text_arg(args, "title"); !title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  auto* pending = new Pending{{}, std::move(reply)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
  gtk_widget_show(dialog);
}

}  // namespace

// Returns before the user has chosen; done runs later from the main loop, with nothing on cancel.
void pick_files(App& app, const FilePickRequest& request,
                std::function<void(std::optional<std::vector<std::string>>)> done) {
  // A made-up call carrying just the window label and arguments, so that parent_of and add_filters
  // can be reused.
  Invocation call;
  call.origin.window = request.window;
  nlohmann::json filters = nlohmann::json::array();
  // Builds the object form that add_filters reads, such as {"name": "Images", "extensions":
  // ["png"]}.
  for (const auto& [name, extensions] : request.filters) filters.push_back({{"name", name}, {"extensions", extensions}});
  call.args = {{"multiple", request.multiple}, {"filters", std::move(filters)}};
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new("", parent_of(app, call), GTK_FILE_CHOOSER_ACTION_OPEN,
                                                             nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  add_filters(chooser, call.args);
  auto* pending = new Pending{std::move(done), std::nullopt};
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// True means a dialog has taken over the reply and will answer it later. For an unknown command
// the reply is left unanswered.
bool DialogPlugin::invoke(App& app, const std::string& command, Invocation call, Reply reply) {
  if (command == "message") {
    message_dialog(app, call, std::move(reply));
    return true;
  }
  if (command == "open" || command == "save") {
    file_dialog(app, call, std::move(reply), command == "save");
    return true;
  }
  return false;
}

}  // namespace olv::shell
