#pragma once

#include "shell/plugins/dialog_plugin.hpp"

#include <memory>

namespace lumenbrook::shell::gtk {

// Dialogs on GTK: file dialogs through GtkFileChooserNative (the desktop
// portal where there is one), message boxes through GtkMessageDialog. Every
// call hands its dialog to the main loop and returns at once; the dialog is
// shown there without a parent and without being modal, so the loop keeps
// running while it is open, and several may be open at once. The callback
// runs on the main loop when the user answers. Without a display the dialog
// cannot be shown and the callback is dropped. Used while the main loop runs.
class GtkDialogBackend final : public plugins::DialogBackend {
public:
    void pick_files(plugins::FileDialogOptions options, plugins::FilePicksCallback done) override;
    void pick_save_path(plugins::FileDialogOptions options, plugins::FilePickCallback done) override;
    void show_message(plugins::MessageBoxOptions options, plugins::MessageCallback done) override;
};

// The dialog plug-in with the GTK backend.
std::unique_ptr<shell::plugins::DialogPlugin> make_dialog_plugin();

}  // namespace lumenbrook::shell::gtk
