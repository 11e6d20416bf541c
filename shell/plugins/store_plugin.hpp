#pragma once

#include "shell/plugin.hpp"

#include <array>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lumenbrook::shell::plugins {

struct StoreOptions {
    // The values that a fresh store, and a store after reset, holds.
    nlohmann::json defaults = nlohmann::json::object();
    // How long after the last change the store saves itself; none: never.
    std::optional<std::chrono::milliseconds> auto_save = std::chrono::milliseconds(100);
};

// One JSON object of top-level keys kept in one file, shared by everyone who
// opens that file name in this process. Every member is safe to call from any
// thread.
//
// Saving writes the whole object to a new file in the same folder, flushes it
// to the disk, renames it over the store file and flushes the folder, so that
// the store file is at every moment either the old whole file or the new one
// (base/atomic_replace.hpp: a save killed on the way leaves no file behind, or
// a hidden one that the next save removes).
// A store file that is a symbolic link keeps the link: its target is written.
//
// Another running program may share the file. A save therefore takes an
// advisory lock ("<file>.lock" beside it), reads what the file holds now and
// writes back only the keys this store changed or deleted since it last read
// or wrote the file; inside a value that is an object in memory, in the file
// and as last read, only the changed members count. clear() and reset()
// change every key: the next save writes the store whole. So does a save
// that finds the file unreadable (it is moved aside as at load) or gone
// although this store had read it or written it: what another program broke
// or removed is replaced by everything this program holds, not by its latest
// changes alone. A failed save leaves its changes due, so the next save (at
// the next change, an explicit save or the end of the run) writes them.
class Store {
public:
    Store(std::filesystem::path file, StoreOptions options);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::filesystem::path& file() const { return m_file; }

    // A copy of the key's value, or nothing when the key is not set.
    std::optional<nlohmann::json> get(std::string_view key) const;
    void set(std::string key, nlohmann::json value);
    // Reads, changes and sets one key as one step, so that two writers of
    // different members of one value do not undo each other. `change`
    // receives the current value (null when unset) and must not reach the
    // store.
    void update(std::string key, const std::function<void(nlohmann::json&)>& change);
    bool has(std::string_view key) const;
    // True when the key was set.
    bool erase(std::string_view key);
    void clear();
    // Back to the defaults the store was opened with.
    void reset();
    std::vector<std::string> keys() const;
    std::vector<nlohmann::json> values() const;
    std::vector<std::pair<std::string, nlohmann::json>> entries() const;
    std::size_t length() const;

    // Replaces what the store holds with the file's content (see read_file)
    // and removes the new files that interrupted saves left beside it.
    std::expected<void, std::string> reload();
    // Writes the store now.
    std::expected<void, std::string> save();
    // Saves now when an auto-saving store has changes that no save has
    // written yet (waiting for their auto-save, or left by a failed save), so
    // that they are not lost when the program ends; a failure is one line on
    // standard error.
    void save_pending();

private:
    // What a read of the file found: its object, or an empty one when the
    // file is missing or was unreadable and moved aside.
    struct FileContent {
        enum class Found { Object, Nothing, Unreadable };
        nlohmann::json values;
        Found found;
    };
    // Why the file is read; the line on standard error about a file moved
    // aside says what the store does instead.
    enum class ReadFor { Load, Save };

    // The file's object, or an empty one for a missing file. A file that the
    // JSON reader refuses, that nests deeper than MAX_JSON_NESTING
    // (base/json_nesting.hpp; the page cannot set a deeper value) or that is
    // not a JSON object is moved aside under "<name>.corrupt-<time>" with
    // one line on standard error and counts as empty; when it cannot be moved
    // aside the read fails, so that no later save overwrites it. Something
    // that is not a regular file fails the read without waiting on it.
    std::expected<FileContent, std::string> read_file(ReadFor purpose) const;
    void changed(std::string_view key);
    void changed_all();
    std::expected<void, std::string> save_changes(bool only_if_unsaved);
    void schedule_save();
    bool has_unsaved_changes() const;  // with m_mutex held
    void auto_save_loop(std::stop_token stop);

    const std::filesystem::path m_file;
    const StoreOptions m_options;

    mutable std::mutex m_mutex;
    nlohmann::json m_values;
    // What this store last read from the file or wrote to it.
    nlohmann::json m_base;
    // The keys changed since then, each with the number of its last change.
    std::map<std::string, std::uint64_t, std::less<>> m_changed_keys;
    // The change number of a clear or reset that no save has written yet.
    std::optional<std::uint64_t> m_replaced_at;
    std::uint64_t m_change = 0;  // counts changes of m_values
    // Whether this store last found the file holding an object, or has
    // written it since: a save that then finds no file knows that it was
    // removed. Guarded by m_save_mutex.
    bool m_file_seen = false;
    std::optional<std::chrono::steady_clock::time_point> m_save_due;
    std::condition_variable_any m_save_wake;
    std::jthread m_saver;  // started with the first change that is due to be saved

    std::mutex m_save_mutex;  // one save at a time, in the order they took their snapshot
};

// The store plug-in: one store per file name inside the application's data
// folder, shared by the page and the host. A file name is a relative path
// without ".." components, for example "settings.json".
//
// The page's operations ("plugin:store|<operation>") and their arguments; the
// file name `path` is required by each:
//   load      {path, options: {defaults: object, autoSave: boolean | ms}} -> path
//   get_store {path}             -> path when that store is open, else null
//   get       {path, key}        -> the value, null when unset
//   set       {path, key, value} -> null
//   has       {path, key}        -> boolean
//   delete    {path, key}        -> boolean: whether the key was set
//   clear, reset {path}          -> null
//   keys, values {path}          -> array
//   entries   {path}             -> array of [key, value]
//   length    {path}             -> number
//   reload, save {path}          -> null
// Every operation but get_store opens the store first when it is not open
// yet. A failure answers the store's error text.
class StorePlugin : public Plugin {
public:
    using FolderResolver = std::function<std::expected<std::filesystem::path, std::string>()>;

    // `data_folder` names the application's data folder; it is asked when a
    // store is first opened. The folder is created on the first save.
    explicit StorePlugin(FolderResolver data_folder);

    // The page's operations listed above, each the name the permission set
    // grants it under.
    static constexpr std::array<std::string_view, 14> OPERATIONS = {
        "load", "get_store", "get", "set", "has", "delete", "clear", "reset", "keys", "values", "entries", "length",
        "reload", "save"};

    std::string_view name() const override { return "store"; }
    void invoke(PluginCall call) override;
    // Writes what is pending (save_pending).
    void finish() override { save_pending(); }

    // The store of that file name, loaded from its file on first use. The
    // options count only for the first opening.
    std::expected<std::shared_ptr<Store>, std::string> load(std::string_view file_name, StoreOptions options = {});
    // The store of that file name when it is open, else null.
    std::shared_ptr<Store> get_store(std::string_view file_name);
    // Saves every open store whose changes still wait for their auto-save.
    void save_pending();

private:
    std::expected<std::string, std::string> check_file_name(std::string_view file_name) const;

    FolderResolver m_data_folder;
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Store>, std::less<>> m_stores;
};

// Replaces `file` with `bytes` so that at no moment does the file hold
// anything but the old whole content or the new one (see Store); a symbolic
// link is followed and its target replaced. The error is the failing step's
// text.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& file, std::string_view bytes);

}  // namespace lumenbrook::shell::plugins
