/*
 * Runs file and message dialogs for the dialog plug-in on GTK. Each public call packs its options
 * and callback into a job and sends it to the main loop through on_main_loop. The show function
 * there builds the dialog, gives the job to the "response" handler as its signal data, and shows
 * the dialog. The response handler turns the answer into the callback's value and tears the dialog
 * down. The job moves from the queued Pending to the show function to the signal connection;
 * wherever the chain stops (no loop, no display), the current holder deletes it and the callback
 * is never called.
 */
#include "shell/gtk/dialog_plugin.hpp"

#include "base/gobject_ptr.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lumenbrook::shell::gtk {
namespace {

// One file dialog from the request to the answer. It owns the native dialog
// once shown; deleting it unanswered drops the callback.
struct FileDialogJob {
    plugins::FileDialogOptions options;
    // Which alternative is held decides the answer: every pick for pick_files, only the first for
    // pick_save_path.
    std::variant<shell::plugins::FilePicksCallback, shell::plugins::FilePickCallback> done;
    // Empty until show_file_dialog creates the dialog.
    GObjectPtr<GtkFileChooserNative> dialog;
};

struct MessageJob {
    plugins::MessageBoxOptions options;
    plugins::MessageCallback done;
};

// Runs `show` with the job on the main loop. A job that never gets there
// (the loop's context goes away first) is deleted, which drops its callback.
template <class Job>
void on_main_loop(std::unique_ptr<Job> job, void (*show)(std::unique_ptr<Job>)) {
    // Carries the job through the gpointer that GLib passes; the destroy notify below frees it
    // whether or not the function ran.
    struct Pending {
        std::unique_ptr<Job> job;
        void (*show)(std::unique_ptr<Job>);
    };
    // With the default context (nullptr), GLib may run the function at once when the caller
    // already owns that context; otherwise it is queued.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* pending = static_cast<Pending*>(data);
            // The job is moved out, so the later delete of Pending frees only an empty holder.
            pending->show(std::move(pending->job));
            return G_SOURCE_REMOVE;
        },
        new Pending{std::move(job), show}, [](gpointer data) { delete static_cast<Pending*>(data); });
}

// Without a default display, every show function returns at once and drops its job.
bool can_show_dialogs() { return gdk_display_get_default() != nullptr; }

// A glob that matches the extension in any letter case ("jpg" gives
// "*.[jJ][pP][gG]"), since GTK's patterns are case-sensitive and cameras
// write upper-case names.
std::string extension_pattern(const std::string& extension) {
    // A lone "*" stands for all files and passes through as it is.
    if (extension == "*") return "*";
    std::string pattern = "*.";
    // Walks the extension one UTF-8 character at a time; e.g. "tar.gz" gives
    // "*.[tT][aA][rR].[gG][zZ]", where the dot has no case and is copied as it is.
    for (const char* at = extension.c_str(); *at != '\0'; at = g_utf8_next_char(at)) {
        gunichar letter = g_utf8_get_char(at);
        gunichar lower = g_unichar_tolower(letter), upper = g_unichar_toupper(letter);
        char lower_text[8] = {}, upper_text[8] = {};
        g_unichar_to_utf8(lower, lower_text);
        g_unichar_to_utf8(upper, upper_text);
        if (lower != upper) {
            pattern += '[';
            pattern += lower_text;
            pattern += upper_text;
            pattern += ']';
        } else {
            // Characters that are special in a glob are escaped so that they match only
            // themselves.
            if (letter == '*' || letter == '?' || letter == '[' || letter == '\\') pattern += '\\';
            // Copies the character's own bytes rather than a re-encoding.
            pattern.append(at, static_cast<const char*>(g_utf8_next_char(at)));
        }
    }
    return pattern;
}

// A local file is reported as its path; anything else is reported as its URI, or as an empty URL
// when GIO gives none.
plugins::FilePick pick_of(GFile* file) {
    if (GCharPtr path{g_file_get_path(file)}) return plugins::FilePick{plugins::FilePick::Kind::LocalPath, path.get()};
    GCharPtr uri{g_file_get_uri(file)};
    return plugins::FilePick{plugins::FilePick::Kind::Url, uri ? uri.get() : ""};
}

void on_file_response(GtkNativeDialog*, gint response, gpointer data) {
    // Takes back the job released in show_file_dialog, so it is deleted when this returns.
    std::unique_ptr<FileDialogJob> job(static_cast<FileDialogJob*>(data));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(job->dialog.get());
    // Stays empty for cancel, close or any answer other than accept, which tells the callback that
    // nothing was picked.
    std::optional<std::vector<shell::plugins::FilePick>> picks;
    if (response == GTK_RESPONSE_ACCEPT) {
        picks.emplace();
        const GObjectListPtr files(gtk_file_chooser_get_files(chooser));
        for (GSList* item = files.get(); item != nullptr; item = item->next) picks->push_back(pick_of(G_FILE(item->data)));
    }
    GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(job->dialog.get());
    // Disconnected before destroying, so no further response can reach the job, which is freed at
    // the end of this handler.
    g_signal_handlers_disconnect_by_data(dialog, data);
    gtk_native_dialog_destroy(dialog);
    // The last reference goes once this signal's emission is over: the idle
    // source holds it and drops it when it is removed.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, job->dialog.release(),
                    g_object_unref);
    if (auto* several = std::get_if<shell::plugins::FilePicksCallback>(&job->done)) {
        (*several)(std::move(picks));
    } else {
        std::optional<shell::plugins::FilePick> one;
        // A single-pick callback gets only the first file; a cancel or an empty list gives it
        // nullopt.
        if (picks && !picks->empty()) one = std::move(picks->front());
        std::get<shell::plugins::FilePickCallback>(job->done)(std::move(one));
    }
}

void show_file_dialog(std::unique_ptr<FileDialogJob> job) {
    // Returning here deletes the job and its callback unanswered.
    if (!can_show_dialogs()) return;
    const plugins::FileDialogOptions& options = job->options;
    // The dialog's kind follows options.selection, not the public call that made the job.
    bool save = options.selection == plugins::DialogSelection::SavePath;
    job->dialog.reset(gtk_file_chooser_native_new(options.title.c_str(), nullptr,
                                                  save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
                                                  save ? "_Save" : "_Open", "_Cancel"));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(job->dialog.get());
    // Not modal and without a parent, so the main loop and the other windows stay usable.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(job->dialog.get()), FALSE);
    gtk_file_chooser_set_select_multiple(chooser, options.selection == plugins::DialogSelection::SeveralFiles);
    // Allows locations that are not local; pick_of reports those as URLs.
    gtk_file_chooser_set_local_only(chooser, FALSE);
    if (!options.start_folder.empty()) {
        std::error_code ignored;
        // A relative start folder is made absolute against the working directory; an error from
        // that is not reported.
        std::filesystem::path folder = std::filesystem::absolute(options.start_folder, ignored);
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    }
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (options.suggested_name) gtk_file_chooser_set_current_name(chooser, options.suggested_name->c_str());
    }
    for (const plugins::FileTypeFilter& entry : options.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, entry.name.c_str());
        for (const std::string& extension : entry.extensions)
            gtk_file_filter_add_pattern(filter, extension_pattern(extension).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
    GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(job->dialog.get());
    // From here the signal connection holds the job until on_file_response takes it back.
    g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), job.release());
    gtk_native_dialog_show(dialog);
}

// Information, and any kind not listed, map to an info box.
GtkMessageType message_type(shell::plugins::MessageKind kind) {
    switch (kind) {
    case plugins::MessageKind::Warning: return GTK_MESSAGE_WARNING;
    case plugins::MessageKind::Error: return GTK_MESSAGE_ERROR;
    case plugins::MessageKind::Information: break;
    }
    return GTK_MESSAGE_INFO;
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    MessageJob* job = static_cast<MessageJob*>(data);
    // Taken out first, while the job still exists.
    shell::plugins::MessageCallback done = std::move(job->done);
    // Destroying the box frees the job (the handler's data).
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // Only OK counts as confirmed; Cancel, Escape or closing the box give false. An empty callback
    // is skipped.
    if (done) done(response == GTK_RESPONSE_OK);
}

void show_message_box(std::unique_ptr<MessageJob> job) {
    if (!can_show_dialogs()) return;
    const plugins::MessageBoxOptions& options = job->options;
    // The message goes through "%s", so any '%' in it is shown literally.
    GtkWidget* dialog = gtk_message_dialog_new(
        nullptr, GtkDialogFlags(0), message_type(options.kind),
        options.buttons == plugins::MessageButtons::OkCancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", options.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    // Enter confirms, as with the system message boxes elsewhere.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // The closure's destroy notify deletes the job when this connection is removed, which happens
    // with the widget.
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_message_response), job.release(),
                          [](gpointer data, GClosure*) { delete static_cast<MessageJob*>(data); }, GConnectFlags(0));
    gtk_widget_show(dialog);
}

}  // namespace

// pick_files and pick_save_path build the same job; only the callback alternative differs, and
// that sets how many picks are reported.
void GtkDialogBackend::pick_files(shell::plugins::FileDialogOptions options, shell::plugins::FilePicksCallback done) {
    on_main_loop(std::make_unique<FileDialogJob>(FileDialogJob{std::move(options), std::move(done), nullptr}), show_file_dialog);
}

void GtkDialogBackend::pick_save_path(shell::plugins::FileDialogOptions options, shell::plugins::FilePickCallback done) {
    on_main_loop(std::make_unique<FileDialogJob>(FileDialogJob{std::move(options), std::move(done), nullptr}), show_file_dialog);
}

void GtkDialogBackend::show_message(shell::plugins::MessageBoxOptions options, shell::plugins::MessageCallback done) {
    on_main_loop(std::make_unique<MessageJob>(MessageJob{std::move(options), std::move(done)}), show_message_box);
}

std::unique_ptr<shell::plugins::DialogPlugin> make_dialog_plugin() {
    return std::make_unique<shell::plugins::DialogPlugin>(std::make_unique<GtkDialogBackend>());
}

}  // namespace lumenbrook::shell::gtk
