#include "shell/plugins/store_plugin.hpp"

#include "base/atomic_replace.hpp"
#include "base/json_nesting.hpp"
#include "base/open_path.hpp"
#include "base/os_error.hpp"
#include "base/regular_file.hpp"
#include "base/unique_fd.hpp"
#include "base/write_all.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace lumenbrook::shell::plugins {
namespace {

using Json = nlohmann::json;

std::string dump_text(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

// "20261215T152233.123Z": when the file was moved aside, in UTC.
std::string utc_time_stamp() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm parts{};
    gmtime_r(&now.tv_sec, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d.%03ldZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, now.tv_nsec / 1000000);
    return text;
}

// Renames `file` to a fresh "<name>.corrupt-<time>" beside it, never over an
// existing file; answers the new path.
std::expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& file) {
    std::string base = file.string() + ".corrupt-" + utc_time_stamp();
    for (int attempt = 1;; ++attempt) {
        std::string target = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
        if (errno != EEXIST || attempt == 100)
            return std::unexpected("failed to move " + file.string() + " aside: " + os_error_text(errno));
    }
}

// Follows symbolic links to the file they lead to, which need not exist yet.
std::expected<std::filesystem::path, std::string> resolve_links(std::filesystem::path file) {
    // A magic link of /proc is no name to follow: its text names what the
    // host holds open.
    if (UniqueFd probe = open_path(AT_FDCWD, file.c_str(), O_PATH | O_CLOEXEC); !probe && (errno == ELOOP || errno == EACCES))
        return std::unexpected("failed to follow the link " + file.string() + ": " + os_error_text(errno));
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(file.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return file;
        std::error_code error;
        std::filesystem::path target = std::filesystem::read_symlink(file, error);
        if (error) return std::unexpected("failed to read the link " + file.string() + ": " + os_error_text(error.value()));
        file = target.is_absolute() ? target : file.parent_path() / target;
    }
    return std::unexpected("failed to follow the link " + file.string() + ": " + os_error_text(ELOOP));
}

// The file's text; nothing when it does not exist. Something that is not a
// regular file is refused without waiting on it (a pipe without a writer).
std::expected<std::optional<std::string>, std::string> read_whole_file(const std::filesystem::path& file) {
    auto bytes = read_regular_file(file.string());
    if (bytes) return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 && errno == ENOENT) return std::nullopt;
    return std::unexpected("failed to read " + file.string() + ": " + bytes.error());
}

// The object a store file holds, or why it holds none.
std::expected<Json, std::string> parse_store_text(const std::string& text) {
    if (nests_deeper_than(text, MAX_JSON_NESTING))
        return std::unexpected("nested deeper than " + std::to_string(MAX_JSON_NESTING) + " levels");
    try {
        Json parsed = Json::parse(text);
        if (parsed.is_object()) return parsed;
        return std::unexpected(std::string("not a JSON object"));
    } catch (const Json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

// Holds the advisory lock that every program saving the store file takes.
class StoreFileLock {
public:
    static std::expected<StoreFileLock, std::string> take(const std::filesystem::path& store_file) {
        std::string path = store_file.string() + ".lock";
        StoreFileLock lock(open_path(AT_FDCWD, path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!lock.m_fd) return std::unexpected("failed to open the lock " + path + ": " + os_error_text(errno));
        while (::flock(lock.m_fd.get(), LOCK_EX) != 0)
            if (errno != EINTR) return std::unexpected("failed to lock " + path + ": " + os_error_text(errno));
        return lock;
    }

private:
    explicit StoreFileLock(UniqueFd fd) : m_fd(std::move(fd)) {}
    UniqueFd m_fd;  // closing it releases the lock
};

// Removes the new files that saves killed before their rename left beside
// `file`: the hidden ones of base/atomic_replace.hpp, and the
// "<name>.tmp-XXXXXX" of earlier versions. Called with the store's lock held,
// so that no save in progress loses its file.
void remove_leftover_saves(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    if (UniqueFd folder_fd = open_path(AT_FDCWD, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC))
        remove_abandoned_replacements(folder_fd.get());
    const std::string prefix = file.filename().string() + ".tmp-";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) std::filesystem::remove(entry.path(), error);
    }
}

// The value that one changed key gets in the file: this store's own value,
// except that where it is an object here, in the file and as last read, the
// file keeps the members that this store did not change.
Json merged_value(const Json* base, const Json& ours, const Json* theirs) {
    if (base == nullptr || theirs == nullptr || !base->is_object() || !ours.is_object() || !theirs->is_object())
        return ours;
    Json result = *theirs;
    for (const auto& [member, value] : ours.items()) {
        auto before = base->find(member);
        if (before != base->end() && *before == value) continue;
        auto now = theirs->find(member);
        result[member] = merged_value(before == base->end() ? nullptr : &*before, value,
                                      now == theirs->end() ? nullptr : &*now);
    }
    for (const auto& [member, value] : base->items())
        if (!ours.contains(member)) result.erase(member);
    return result;
}

const Json* member_of(const Json& object, const std::string& key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& link, std::string_view bytes) {
    auto resolved = resolve_links(link);
    if (!resolved) return std::unexpected(resolved.error());
    const std::filesystem::path& file = *resolved;
    std::filesystem::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected("failed to create folder " + folder.string() + ": " + os_error_text(error.value()));

    auto failed = [](const std::string& step, int error_number) -> std::expected<void, std::string> {
        return std::unexpected("failed to " + step + ": " + os_error_text(error_number));
    };
    // The new file is made in the same folder, so that the rename stays on
    // one file system.
    UniqueFd folder_fd = open_path(AT_FDCWD, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!folder_fd) return failed("create a file in " + folder.string(), errno);
    remove_abandoned_replacements(folder_fd.get());
    auto new_file = ReplacementFile::create(std::move(folder_fd), file.filename().string(), 0600);
    if (!new_file) return failed("create a file in " + folder.string(), new_file.error());
    auto new_file_name = [&] {
        return new_file->hidden_name().empty() ? "the new file in " + folder.string()
                                               : (folder / new_file->hidden_name()).string();
    };

    // The new file keeps the permissions of the one it replaces.
    struct stat existing {};
    if (::stat(file.c_str(), &existing) == 0)
        if (int error_number = new_file->take_mode(existing))
            return failed("set the permissions of " + new_file_name(), error_number);
    if (int error_number = write_all(new_file->fd(), bytes.data(), bytes.size()))
        return failed("write " + new_file_name(), error_number);
    auto replaced = new_file->replace();
    if (replaced) return {};
    const int error_number = replaced.error().error;
    switch (replaced.error().step) {
    case ReplaceFailure::Step::Flush: return failed("flush " + new_file_name(), error_number);
    case ReplaceFailure::Step::Name: return failed("name " + new_file_name(), error_number);
    case ReplaceFailure::Step::Rename: return failed("replace " + file.string(), error_number);
    case ReplaceFailure::Step::Close: return failed("close " + file.string(), error_number);
    case ReplaceFailure::Step::OpenFolder: return failed("open folder " + folder.string(), error_number);
    case ReplaceFailure::Step::FlushFolder: return failed("flush folder " + folder.string(), error_number);
    }
    return failed("replace " + file.string(), error_number);
}

// ---- Store ----

Store::Store(std::filesystem::path file, StoreOptions options)
    : m_file(std::move(file)), m_options(std::move(options)), m_values(m_options.defaults), m_base(m_values) {}

Store::~Store() {
    if (m_saver.joinable()) {
        m_saver.request_stop();
        m_saver.join();
    }
    save_pending();
}

bool Store::has_unsaved_changes() const { return !m_changed_keys.empty() || m_replaced_at.has_value(); }

void Store::save_pending() {
    bool unsaved;
    {
        std::lock_guard lock(m_mutex);
        unsaved = m_options.auto_save.has_value() && has_unsaved_changes();
    }
    if (unsaved) {
        if (auto saved = save_changes(true); !saved) std::fprintf(stderr, "LumenBrook: failed to save a store: %s\n", saved.error().c_str());
    }
}

std::expected<Store::FileContent, std::string> Store::read_file(ReadFor purpose) const {
    auto file = resolve_links(m_file);
    if (!file) return std::unexpected(file.error());
    auto text = read_whole_file(*file);
    if (!text) return std::unexpected(text.error());
    if (!*text) return FileContent{Json::object(), FileContent::Found::Nothing};
    auto parsed = parse_store_text(**text);
    if (parsed) return FileContent{std::move(*parsed), FileContent::Found::Object};
    auto aside = move_aside(*file);
    if (!aside) return std::unexpected(aside.error());
    std::fprintf(stderr, "LumenBrook: store file %s is not valid JSON (%s); moved it to %s and %s\n", file->c_str(),
                 parsed.error().c_str(), aside->c_str(),
                 purpose == ReadFor::Load ? "started empty" : "wrote the whole store in its place");
    return FileContent{Json::object(), FileContent::Found::Unreadable};
}

std::optional<Json> Store::get(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    auto found = m_values.find(key);
    if (found == m_values.end()) return std::nullopt;
    return *found;
}

void Store::set(std::string key, Json value) {
    std::lock_guard lock(m_mutex);
    changed(key);
    m_values[std::move(key)] = std::move(value);
}

void Store::update(std::string key, const std::function<void(Json&)>& change) {
    std::lock_guard lock(m_mutex);
    changed(key);
    change(m_values[std::move(key)]);
}

bool Store::has(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    return m_values.contains(key);
}

bool Store::erase(std::string_view key) {
    std::lock_guard lock(m_mutex);
    auto found = m_values.find(key);
    if (found == m_values.end()) return false;
    m_values.erase(found);
    changed(key);
    return true;
}

void Store::clear() {
    std::lock_guard lock(m_mutex);
    m_values = Json::object();
    changed_all();
}

void Store::reset() {
    std::lock_guard lock(m_mutex);
    m_values = m_options.defaults;
    changed_all();
}

std::vector<std::string> Store::keys() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> keys;
    for (const auto& [key, value] : m_values.items()) keys.push_back(key);
    return keys;
}

std::vector<Json> Store::values() const {
    std::lock_guard lock(m_mutex);
    return std::vector<Json>(m_values.begin(), m_values.end());
}

std::vector<std::pair<std::string, Json>> Store::entries() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::pair<std::string, Json>> entries;
    for (const auto& [key, value] : m_values.items()) entries.emplace_back(key, value);
    return entries;
}

std::size_t Store::length() const {
    std::lock_guard lock(m_mutex);
    return m_values.size();
}

std::expected<void, std::string> Store::reload() {
    // Holding the save lock keeps a save that took its snapshot before the
    // reload from writing it over what was just read.
    std::lock_guard save_lock(m_save_mutex);
    // Without the lock (a folder that is missing or cannot be written) the
    // file is still read; only the leftovers of interrupted saves stay.
    auto file_lock = StoreFileLock::take(m_file);
    if (file_lock)
        if (auto file = resolve_links(m_file)) remove_leftover_saves(*file);
    auto content = read_file(ReadFor::Load);
    if (!content) return std::unexpected(content.error());
    m_file_seen = content->found == FileContent::Found::Object;
    Json values = m_options.defaults;
    values.update(content->values);
    std::lock_guard lock(m_mutex);
    m_values = values;
    m_base = std::move(values);
    m_changed_keys.clear();
    m_replaced_at.reset();
    m_save_due.reset();
    return {};
}

void StorePlugin::save_pending() {
    std::vector<std::shared_ptr<Store>> stores;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [name, store] : m_stores) stores.push_back(store);
    }
    for (const auto& store : stores) store->save_pending();
}

std::expected<void, std::string> Store::save() { return save_changes(false); }

// `only_if_unsaved` is for the saves the store makes by itself: one that found
// changes but waited for another save to end must not write when that save
// took them, since writing back what it reads could undo a change another
// program made to the file in between.
std::expected<void, std::string> Store::save_changes(bool only_if_unsaved) {
    std::lock_guard save_lock(m_save_mutex);
    Json ours, base;
    std::map<std::string, std::uint64_t, std::less<>> changed_keys;
    bool replaced;
    std::uint64_t change;
    {
        std::lock_guard lock(m_mutex);
        ours = m_values;
        base = m_base;
        changed_keys = m_changed_keys;
        replaced = m_replaced_at.has_value();
        change = m_change;
        if (only_if_unsaved && !has_unsaved_changes()) return {};
    }
    std::error_code folder_error;
    std::filesystem::create_directories(m_file.parent_path(), folder_error);
    auto file_lock = StoreFileLock::take(m_file);
    if (!file_lock) return std::unexpected(file_lock.error());
    // What the file holds now, written there by another program perhaps.
    auto content = read_file(ReadFor::Save);
    if (!content) return std::unexpected(content.error());
    Json& merged = content->values;
    // A file that was unreadable, or that is gone although this store had
    // seen it, holds nothing to merge with: what it held before is known only
    // as far as this store holds it, so the store is written whole.
    const bool file_lost = content->found == FileContent::Found::Unreadable ||
                           (content->found == FileContent::Found::Nothing && m_file_seen);
    // Should this write fail, the next save still finds the file gone and
    // must write the store whole as well.
    if (file_lost) m_file_seen = true;
    if (replaced || file_lost) {
        merged = ours;
    } else {
        for (const auto& [key, number] : changed_keys) {
            if (const Json* value = member_of(ours, key))
                merged[key] = merged_value(member_of(base, key), *value, member_of(merged, key));
            else
                merged.erase(key);
        }
    }
    auto written = write_file_atomically(m_file, dump_text(merged));
    if (!written) return written;
    m_file_seen = true;
    std::lock_guard lock(m_mutex);
    m_base = std::move(ours);
    std::erase_if(m_changed_keys, [&](const auto& entry) { return entry.second <= change; });
    if (m_replaced_at && *m_replaced_at <= change) m_replaced_at.reset();
    return {};
}

// Called with m_mutex held before every change of one key.
void Store::changed(std::string_view key) {
    m_changed_keys.insert_or_assign(std::string(key), ++m_change);
    schedule_save();
}

// Called with m_mutex held after a change of the whole store.
void Store::changed_all() {
    m_replaced_at = ++m_change;
    m_changed_keys.clear();
    schedule_save();
}

void Store::schedule_save() {
    if (!m_options.auto_save) return;
    m_save_due = std::chrono::steady_clock::now() + *m_options.auto_save;
    if (!m_saver.joinable()) m_saver = std::jthread([this](std::stop_token stop) { auto_save_loop(stop); });
    m_save_wake.notify_all();
}

// Saves once the store has gone unchanged for the auto-save delay: every
// change moves the moment of saving on, so a burst of changes costs one save.
void Store::auto_save_loop(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    while (!stop.stop_requested()) {
        if (!m_save_due) {
            m_save_wake.wait(lock, stop, [&] { return m_save_due.has_value(); });
            continue;
        }
        auto due = *m_save_due;
        bool moved_on = m_save_wake.wait_until(lock, stop, due, [&] { return m_save_due != due; });
        if (moved_on || stop.stop_requested()) continue;
        m_save_due.reset();
        if (!has_unsaved_changes()) continue;
        lock.unlock();
        auto saved = save_changes(true);
        if (!saved) std::fprintf(stderr, "LumenBrook: failed to save a store: %s\n", saved.error().c_str());
        lock.lock();
    }
}

// ---- StorePlugin ----

StorePlugin::StorePlugin(FolderResolver data_folder) : m_data_folder(std::move(data_folder)) {}

std::expected<std::string, std::string> StorePlugin::check_file_name(std::string_view file_name) const {
    std::filesystem::path path(file_name);
    bool inside = !path.empty() && path.is_relative() && !path.filename().empty();
    for (const auto& part : path)
        if (part == "..") inside = false;
    if (!inside)
        return std::unexpected("store file name " + std::string(file_name) +
                               " must be a relative file path inside the application data folder");
    return path.lexically_normal().string();
}

std::expected<std::shared_ptr<Store>, std::string> StorePlugin::load(std::string_view file_name, StoreOptions options) {
    auto key = check_file_name(file_name);
    if (!key) return std::unexpected(key.error());
    std::lock_guard lock(m_mutex);
    if (auto found = m_stores.find(*key); found != m_stores.end()) return found->second;
    auto folder = m_data_folder();
    if (!folder) return std::unexpected(folder.error());
    auto store = std::make_shared<Store>(*folder / *key, std::move(options));
    if (auto loaded = store->reload(); !loaded) return std::unexpected(loaded.error());
    m_stores.emplace(*key, store);
    return store;
}

std::shared_ptr<Store> StorePlugin::get_store(std::string_view file_name) {
    auto key = check_file_name(file_name);
    if (!key) return nullptr;
    std::lock_guard lock(m_mutex);
    auto found = m_stores.find(*key);
    return found == m_stores.end() ? nullptr : found->second;
}

namespace {

std::expected<StoreOptions, std::string> page_store_options(const Json& args) {
    StoreOptions options;
    auto given = args.find("options");
    if (given == args.end() || given->is_null()) return options;
    if (!given->is_object()) return std::unexpected(std::string("store options must be an object"));
    if (auto defaults = given->find("defaults"); defaults != given->end() && !defaults->is_null()) {
        if (!defaults->is_object()) return std::unexpected(std::string("store defaults must be an object"));
        options.defaults = *defaults;
    }
    if (auto auto_save = given->find("autoSave"); auto_save != given->end() && !auto_save->is_null()) {
        if (auto_save->is_boolean()) {
            if (!auto_save->get<bool>()) options.auto_save.reset();
        } else if (auto_save->is_number_unsigned() || (auto_save->is_number_integer() && auto_save->get<std::int64_t>() >= 0)) {
            options.auto_save = std::chrono::milliseconds(auto_save->get<std::int64_t>());
        } else {
            return std::unexpected(std::string("autoSave must be a boolean or a number of milliseconds"));
        }
    }
    return options;
}

Json json_array(const auto& items) {
    Json array = Json::array();
    for (const auto& item : items) array.push_back(item);
    return array;
}

}  // namespace

void StorePlugin::invoke(PluginCall call) {
    const Json& args = call.args;
    auto path = args.is_object() ? args.find("path") : args.end();
    if (!args.is_object() || path == args.end() || !path->is_string())
        return call.fail_message("the store operation " + call.operation + " needs a string path");
    std::string file_name = path->get<std::string>();
    const std::string& operation = call.operation;

    if (operation == "get_store") return call.answer_value(get_store(file_name) ? Json(file_name) : Json());

    auto options = page_store_options(args);
    if (!options) return call.fail_message(options.error());
    auto opened = load(file_name, std::move(*options));
    if (!opened) return call.fail_message(opened.error());
    Store& store = **opened;

    auto done = [&](const std::expected<void, std::string>& result) {
        if (result) call.answer_value(nullptr);
        else call.fail_message(result.error());
    };
    if (operation == "load") return call.answer_value(file_name);
    if (operation == "clear" || operation == "reset") {
        operation == "clear" ? store.clear() : store.reset();
        return call.answer_value(nullptr);
    }
    if (operation == "keys") return call.answer_value(json_array(store.keys()));
    if (operation == "values") return call.answer_value(json_array(store.values()));
    if (operation == "entries") {
        Json entries = Json::array();
        for (auto& [key, value] : store.entries()) entries.push_back(Json::array({key, std::move(value)}));
        return call.answer_value(entries);
    }
    if (operation == "length") return call.answer_value(store.length());
    if (operation == "reload") return done(store.reload());
    if (operation == "save") return done(store.save());

    auto key = args.find("key");
    if (key == args.end() || !key->is_string())
        return call.fail_message("the store operation " + operation + " needs a string key");
    std::string key_text = key->get<std::string>();
    if (operation == "get") return call.answer_value(store.get(key_text).value_or(Json()));
    if (operation == "has") return call.answer_value(store.has(key_text));
    if (operation == "delete") return call.answer_value(store.erase(key_text));
    if (operation == "set") {
        auto value = args.find("value");
        // A value the store could not read back is refused before it spoils
        // the file; the store's own object is the file's first level.
        if (value != args.end() && nests_deeper_than(*value, MAX_JSON_NESTING - 1))
            return call.fail_message("the value of " + key_text + " nests deeper than " +
                                     std::to_string(MAX_JSON_NESTING) + " levels");
        store.set(std::move(key_text), value == args.end() ? Json() : *value);
        return call.answer_value(nullptr);
    }
    call.fail_message("unknown store operation " + operation);
}

}  // namespace lumenbrook::shell::plugins
