#include "frame/dialog_gtk.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "frame/dialog_options.hpp"
#include "frame/frame_window_gtk.hpp"
#include "support/glib_handles.hpp"

namespace mirvo::frame {
namespace {

// The folder of the last choice, shared by the dialogs of one facility.
using LastFolder = std::shared_ptr<std::optional<std::string>>;

struct OpenDialog {
  bridge::CommandCall call;
  bool multiple;
  bool directory;
  bool can_create_directories;
  timespec opened;
  LastFolder last_folder;
  glib::Object<GtkFileChooserNative> chooser;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    glib::StringList files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)));
    for (GSList* item = files.get(); item != nullptr; item = item->next) {
      paths.emplace_back(static_cast<char*>(item->data));
    }
    if (open->directory && !open->can_create_directories && paths.size() == 1 &&
        made_while_dialog_open(paths.front(), open->opened)) {
      // A typed name that named no folder: GTK made it to answer with it.
      ::rmdir(paths.front().c_str());
      paths.clear();
    }
    if (!paths.empty()) *open->last_folder = folder_of_choice(paths.front(), open->directory);
  }
  open->call.reply(open_dialog_result(paths, response != GTK_RESPONSE_ACCEPT || paths.empty(), open->multiple));
}

void show_open_dialog(bridge::CommandCall& call, FrameWindow& window, const LastFolder& last_folder) {
  auto options = read_open_dialog_options(call.body);
  if (!options) {
    call.reply(std::unexpected(std::move(options.error())));
    return;
  }
  GtkFileChooserAction action = options->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  // The chooser carries the application's title, not the program's name.
  glib::Object<GtkFileChooserNative> owned(gtk_file_chooser_native_new(gtk_window_get_title(window.gtk_window()),
                                                                       window.gtk_window(), action, nullptr, nullptr));
  GtkFileChooserNative* chooser = owned.get();
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options->multiple);
  // GTK's folder chooser makes folders by default, also a typed missing one.
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser), options->directory && options->can_create_directories);
  for (const auto& filter : options->filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, extension_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), gtk_filter);  // takes the filter
  }
  // A real folder to start in, so a typed path or a click is taken at once.
  if (auto start = dialog_start_folder(*last_folder, g_get_home_dir())) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start->c_str());
  }
  timespec opened{};
  ::clock_gettime(CLOCK_REALTIME, &opened);
  // The dialog's state, with the chooser, is the response handler's to end.
  auto* open = new OpenDialog{std::move(call), options->multiple, options->directory,
                              options->can_create_directories, opened, last_folder, std::move(owned)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), open);
  // Shown, not run: the main loop (and every other call) keeps going.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

Facility dialog_facility() {
  return Facility{
      .name = "dialog",
      .call = [last_folder = std::make_shared<std::optional<std::string>>()](
                  std::string_view operation, bridge::CommandCall& call, FrameWindow& window) {
        if (operation != "open") return false;
        show_open_dialog(call, window, last_folder);
        return true;
      },
  };
}

}  // namespace mirvo::frame
