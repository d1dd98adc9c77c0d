// The native dialogs the page may ask for: file-open, file-save and a
// message with OK (and Cancel); each answers the page's call once. The page
// names the buttons in its own language and gives its locale, in which a
// file dialog draws GTK's own words (see dialog_language.hpp).
#include "platform/desktop/dialog_language.hpp"
#include "platform/desktop/webview_host_gtk.hpp"

namespace dz::platform {
namespace {

// Turns the page's filter list into GTK file filters. Entries of the wrong type are skipped, so
// one bad filter or extension does not cost the others.
void add_filters(GtkFileChooser* chooser, const Json& filters) {
  if (!filters.is_array()) return;
  for (const auto& filter : filters) {
    if (!filter.is_object()) continue;
    GtkFileFilter* f = gtk_file_filter_new();
    auto name = filter.find("name");
    gtk_file_filter_set_name(f, name != filter.end() && name->is_string() ? name->get<std::string>().c_str() : "");
    if (auto exts = filter.find("extensions"); exts != filter.end() && exts->is_array()) {
      for (const auto& ext : *exts) {
        if (!ext.is_string()) continue;
        // Each ASCII letter becomes a class of both cases, because glob patterns match
        // case-sensitively: "mp4" gives "*.[mM][pP]4", which also matches "CLIP.MP4". Digits and
        // other bytes are copied as they are.
        std::string pattern = "*.";
        for (unsigned char c : ext.get<std::string>()) {
          if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(g_ascii_tolower(c));
            pattern += static_cast<char>(g_ascii_toupper(c));
            pattern += ']';
          } else if (c == '*' && ext.get<std::string>() == "*") {
            // The extension "*" replaces the whole pattern, dropping the "*." prefix, so that
            // names without a dot match too.
            pattern = "*";
          } else {
            pattern += static_cast<char>(c);
          }
        }
        gtk_file_filter_add_pattern(f, pattern.c_str());
      }
    }
    // The chooser takes over the new filter's floating reference, so nothing is released here.
    gtk_file_chooser_add_filter(chooser, f);
  }
}

// A missing key and a value that is not a string both read as empty, which the callers treat as
// "not given".
std::string option_text(const Json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Shows the dialog and returns without waiting; the answer comes later from the "response" handler
// on the main loop. The reply is moved to the heap and belongs to the signal connection, whose
// destroy notify deletes it. A message answers "true" or "false", a file dialog the chosen path as
// a JSON string or "null".
void Host::run_dialog(const BridgeMessage& message, std::function<void(bool, std::string)> reply) {
  using Reply = std::function<void(bool, std::string)>;
  const Json& options = message.options;
  const std::string title = option_text(options, "title");
  if (message.op == "message") {
    const std::string kind = option_text(options, "kind");
    const GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                                : kind == "error" ? GTK_MESSAGE_ERROR
                                                  : GTK_MESSAGE_INFO;
    const bool ok_cancel = option_text(options, "buttons") == "okCancel";
    // The page names the buttons in its own language; without names GTK's
    // stock labels (in the system's language) serve.
    const std::string ok_label = option_text(options, "okLabel");
    const std::string cancel_label = option_text(options, "cancelLabel");
    // The page's labels are used only when every button shown has one. With okCancel and just an
    // okLabel, both buttons fall back to the stock labels, so the two never mix languages.
    const bool labelled = !ok_label.empty() && (!ok_cancel || !cancel_label.empty());
    // The text is shown as plain text, never as markup.
    GtkWidget* dialog = gtk_message_dialog_new(
        GTK_WINDOW(window_), GTK_DIALOG_MODAL, type,
        labelled ? GTK_BUTTONS_NONE : ok_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
        option_text(options, "message").c_str());
    if (labelled) {
      if (ok_cancel) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), without_mnemonics(cancel_label).c_str(), GTK_RESPONSE_CANCEL);
      }
      gtk_dialog_add_button(GTK_DIALOG(dialog), without_mnemonics(ok_label).c_str(), GTK_RESPONSE_OK);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    }
    gtk_window_set_title(GTK_WINDOW(dialog), title.empty() ? context_.identity.product_name.c_str() : title.c_str());
    // Closing the dialog with Escape or the window's close button also arrives as a response, not
    // equal to OK, and so answers "false".
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
          (*static_cast<Reply*>(p))(true, response == GTK_RESPONSE_OK ? "true" : "false");
          // Destroying the dialog drops the connection that owns the reply, so this comes after
          // the reply has been called.
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        new Reply(std::move(reply)), [](gpointer p, GClosure*) { delete static_cast<Reply*>(p); },
        GConnectFlags(0));
    gtk_widget_show(dialog);
    return;
  }
  // Any operation other than "message" and "save" opens a file.
  const bool save = message.op == "save";
  // Without the page's labels GTK's own (in the dialog's language) serve.
  const std::string accept_label = without_mnemonics(option_text(options, "okLabel"));
  const std::string cancel_label = without_mnemonics(option_text(options, "cancelLabel"));
  // From here to the answer GTK speaks the page's language.
  enter_dialog_language(option_text(options, "locale"));
  // A native chooser is not a widget with a parent to free it: the reference made here is held
  // until the response handler drops it.
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.empty() ? (save ? "保存" : "打开") : title.c_str(), GTK_WINDOW(window_),
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      accept_label.empty() ? nullptr : accept_label.c_str(), cancel_label.empty() ? nullptr : cancel_label.c_str());
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, FALSE);
  // Without filters a null value is passed, for which add_filters returns at once and the chooser
  // gets no filter.
  add_filters(fc, options.contains("filters") ? options["filters"] : Json());
  // An existing folder is where the dialog starts. Otherwise a save to "/home/u/a.png" starts in
  // "/home/u" with "a.png" as the suggested name, while a bare "a.png" sets only the name, since
  // its folder part would be just ".". Opening preselects the file, and only for an absolute path.
  if (const std::string path = option_text(options, "defaultPath"); !path.empty()) {
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(fc, path.c_str());
    } else if (save) {
      gchar* dir = g_path_get_dirname(path.c_str());
      gchar* base = g_path_get_basename(path.c_str());
      if (g_path_is_absolute(path.c_str())) gtk_file_chooser_set_current_folder(fc, dir);
      gtk_file_chooser_set_current_name(fc, base);
      g_free(dir);
      g_free(base);
    } else if (g_path_is_absolute(path.c_str())) {
      gtk_file_chooser_set_filename(fc, path.c_str());
    }
  }
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  g_signal_connect_data(
      chooser, "response",
      G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
        // This stays "null" on cancel or close, and also when the accepted choice has no local
        // file name.
        std::string answer = "null";
        if (response == GTK_RESPONSE_ACCEPT) {
          if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
            answer = json_string(file);
            g_free(file);
          }
        }
        // Ends the language set before the chooser was made. It runs for every response, accepted
        // or not, and before the reply, so code run by the reply is outside the dialog's language.
        leave_dialog_language();
        (*static_cast<Reply*>(p))(true, answer);
        // Drops the reference kept since the chooser was made; the reply above must already have
        // run.
        g_object_unref(d);
      }),
      new Reply(std::move(reply)), [](gpointer p, GClosure*) { delete static_cast<Reply*>(p); }, GConnectFlags(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace dz::platform
