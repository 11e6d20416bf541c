#pragma once

#include "shell/plugins/dialog_plugin.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace lumenbrook::testing {

// How long a test waits for a dialog or an answer before it gives up.
inline constexpr std::chrono::seconds WAIT_LIMIT{10};

// A dialog backend whose dialogs stay open until the test answers them, from
// the test's thread, or drops them.
class FakeDialogBackend : public shell::plugins::DialogBackend {
public:
    struct Dialog {
        std::optional<shell::plugins::FileDialogOptions> file_options;
        std::optional<shell::plugins::MessageBoxOptions> message_options;
        shell::plugins::FilePicksCallback files;
        shell::plugins::FilePickCallback save;
        shell::plugins::MessageCallback message;
    };

    void pick_files(shell::plugins::FileDialogOptions options, shell::plugins::FilePicksCallback done) override {
        open(Dialog{std::move(options), std::nullopt, std::move(done), {}, {}});
    }
    void pick_save_path(shell::plugins::FileDialogOptions options, shell::plugins::FilePickCallback done) override {
        open(Dialog{std::move(options), std::nullopt, {}, std::move(done), {}});
    }
    void show_message(shell::plugins::MessageBoxOptions options, shell::plugins::MessageCallback done) override {
        open(Dialog{std::nullopt, std::move(options), {}, {}, std::move(done)});
    }

    // Waits until `count` dialogs have been shown in all; answers the
    // options of the last one.
    Dialog& wait_for_dialog(std::size_t count = 1) {
        std::unique_lock lock(m_mutex);
        bool shown = m_shown.wait_for(lock, WAIT_LIMIT, [&] { return m_dialogs.size() >= count; });
        if (!shown) throw std::runtime_error("no dialog was shown");
        return m_dialogs[count - 1];
    }
    std::size_t shown() {
        std::lock_guard lock(m_mutex);
        return m_dialogs.size();
    }

private:
    // Notifies with the lock held: a test that sees the dialog may answer it
    // and destroy the backend at once, before a notify after the unlock had
    // returned.
    void open(Dialog dialog) {
        std::lock_guard lock(m_mutex);
        m_dialogs.push_back(std::move(dialog));
        m_shown.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_shown;
    std::deque<Dialog> m_dialogs;
};

}  // namespace lumenbrook::testing
