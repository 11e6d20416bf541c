/*
 * Keeps each store's JSON object in memory behind m_mutex and writes it whole through
 * write_file_atomically, which fills a temporary file, flushes it and renames it over the store
 * file. Every change raises m_change, and save records the change number it wrote in
 * m_saved_change, so a store counts as unsaved while the two differ. With auto-save on, the first
 * change starts a background thread that saves once the store has been quiet for the delay;
 * save_pending and the destructor write whatever is still due. StorePlugin checks page file names,
 * keeps one shared store per normalised name, and maps each page operation onto a store method.
 */
#include "store_plugin.hpp"

#include "os_error.hpp"
#include "unique_fd.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace lumenbrook::shell {
namespace {

using Json = nlohmann::json;

// Two-space indentation, non-ASCII text kept as UTF-8, invalid UTF-8 replaced with U+FFFD instead
// of throwing, and a closing newline.
std::string dump_text(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

// "20261215T152233.123Z": when the file was moved aside, in UTC.
std::string utc_time_stamp() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm parts{};
    gmtime_r(&now.tv_sec, &parts);
    char text[64];
    // tv_nsec / 1000000 gives milliseconds from 0 to 999, so 123456789 ns prints as ".123"; the
    // stamp is 20 characters, well inside the buffer.
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d.%03ldZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, now.tv_nsec / 1000000);
    return text;
}

// Renames `file` to a fresh "<name>.corrupt-<time>" beside it, never over an
// existing file; answers the new path.
std::expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& file) {
    std::string base = file.string() + ".corrupt-" + utc_time_stamp();
    // Tries the plain name first, then adds "-2", "-3" and so on, up to "-100".
    for (int attempt = 1;; ++attempt) {
        std::string target = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        // RENAME_NOREPLACE fails with EEXIST instead of replacing a file of that name, so an
        // earlier moved-aside file is never lost.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
        // Any error but a taken name, or a hundredth taken name, ends the attempts.
        if (errno != EEXIST || attempt == 100)
            return std::unexpected("failed to move " + file.string() + " aside: " + os_error_text(errno));
    }
}

// A missing file is not an error: it sets `missing` and answers empty text, so the caller can tell
// an absent file from an empty one.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& file, bool& missing) {
    missing = false;
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) {
            missing = true;
            return std::string();
        }
        return std::unexpected("failed to open " + file.string() + ": " + os_error_text(errno));
    }
    std::string text;
    char chunk[65536];
    for (;;) {
        ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        // A read interrupted by a signal is simply retried.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected("failed to read " + file.string() + ": " + os_error_text(errno));
        // read answers 0 only at the end of the file.
        if (got == 0) return text;
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::path folder = file.parent_path();
    // A bare file name has an empty parent; "." stands in so the folder can be created, opened and
    // flushed.
    if (folder.empty()) folder = ".";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected("failed to create folder " + folder.string() + ": " + os_error_text(error.value()));

    // An unpredictable name, created exclusively, in the same folder so that
    // the rename stays on one file system.
    std::string temporary = file.string() + ".tmp-XXXXXX";
    // mkostemp replaces the six X's with a unique suffix and creates the file exclusively, so an
    // existing file is never reused.
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) return std::unexpected("failed to create a file in " + folder.string() + ": " + os_error_text(errno));
    // Every failure after this point removes the temporary file, so a failed save leaves no stray
    // file behind.
    auto fail = [&](std::string step, int error_number) -> std::expected<void, std::string> {
        ::unlink(temporary.c_str());
        return std::unexpected("failed to " + step + ": " + os_error_text(error_number));
    };

    // The new file keeps the permissions of the one it replaces.
    struct stat existing{};
    // stat follows a symbolic link, so the mode comes from its target; only the 07777 permission
    // bits are copied, and for a new store file mkostemp's own 0600 mode stays.
    if (::stat(file.c_str(), &existing) == 0 && ::fchmod(fd.get(), existing.st_mode & 07777) != 0)
        return fail("set the permissions of " + temporary, errno);
    // write may take fewer bytes than asked, so the loop continues from where it stopped.
    for (std::size_t written = 0; written < bytes.size();) {
        ssize_t done = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return fail("write " + temporary, errno);
        written += static_cast<std::size_t>(done);
    }
    // Flushing before the rename keeps the store file from ever naming content that is not yet on
    // disk.
    if (::fsync(fd.get()) != 0) return fail("flush " + temporary, errno);
    // A non-zero close error is treated like a failed write, since close can report a delayed
    // write failure.
    if (int close_error = fd.close()) return fail("close " + temporary, close_error);
    if (::rename(temporary.c_str(), file.c_str()) != 0) return fail("replace " + file.string(), errno);

    // Makes the rename itself durable. File systems that cannot flush a
    // folder say EINVAL; the rename then stands as it is.
    UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // From here on the new content is already in place; a failure only reports that the rename may
    // not be durable.
    if (!folder_fd) return std::unexpected("failed to open folder " + folder.string() + ": " + os_error_text(errno));
    if (::fsync(folder_fd.get()) != 0 && errno != EINVAL)
        return std::unexpected("failed to flush folder " + folder.string() + ": " + os_error_text(errno));
    return {};
}

// ---- Store ----

Store::Store(std::filesystem::path file, StoreOptions options)
    : m_file(std::move(file)), m_options(std::move(options)), m_values(m_options.defaults) {}

// Stops and joins the auto-save thread first, so the final save runs on this thread alone and
// never races a save from the thread.
Store::~Store() {
    if (m_saver.joinable()) {
        m_saver.request_stop();
        m_saver.join();
    }
    save_pending();
}

void Store::save_pending() {
    bool unsaved;
    {
        std::lock_guard lock(m_mutex);
        // Only a store with a save still scheduled counts; m_save_due is set only when auto_save
        // is on, so a store without auto-save is never saved here.
        unsaved = m_save_due.has_value() && m_saved_change != m_change;
    }
    if (unsaved) {
        if (auto saved = save(); !saved) std::fprintf(stderr, "LumenBrook: failed to save a store: %s\n", saved.error().c_str());
    }
}

std::expected<Json, std::string> Store::read_file() const {
    bool missing = false;
    auto text = read_whole_file(m_file, missing);
    if (!text) return std::unexpected(text.error());
    // Starts from the defaults and overlays the file's top-level keys: defaults {"a":1,"b":2} with
    // a file holding {"b":3} give {"a":1,"b":3}.
    Json values = m_options.defaults;
    // A missing file yields the defaults alone.
    if (missing) return values;

    std::string problem;
    try {
        Json parsed = Json::parse(*text);
        if (parsed.is_object()) {
            values.update(parsed);
            return values;
        }
        problem = "not a JSON object";
    } catch (const Json::parse_error& error) {
        problem = error.what();
    }
    // Text that does not parse (an empty file included) or is not an object is moved aside before
    // the store starts over, so no later save overwrites it; when it cannot be moved, the read
    // fails.
    auto aside = move_aside(m_file);
    if (!aside) return std::unexpected(aside.error());
    std::fprintf(stderr, "LumenBrook: store file %s is not valid JSON (%s); moved it to %s and started empty\n",
                 m_file.c_str(), problem.c_str(), aside->c_str());
    return Json(m_options.defaults);
}

std::optional<Json> Store::get(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    auto found = m_values.find(key);
    if (found == m_values.end()) return std::nullopt;
    // The copy is made while the lock is held, so another thread's set cannot change it halfway.
    return *found;
}

void Store::set(std::string key, Json value) {
    std::lock_guard lock(m_mutex);
    m_values[std::move(key)] = std::move(value);
    changed();
}

void Store::update(std::string key, const std::function<void(Json&)>& change) {
    std::lock_guard lock(m_mutex);
    // operator[] inserts null for an unset key, so `change` receives null and the key stays set
    // even when `change` leaves it null.
    Json& value = m_values[std::move(key)];
    // `change` runs with m_mutex held; any call back into this store would lock the non-recursive
    // mutex again.
    change(value);
    changed();
}

bool Store::has(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    return m_values.contains(key);
}

bool Store::erase(std::string_view key) {
    std::lock_guard lock(m_mutex);
    auto found = m_values.find(key);
    // Erasing an absent key is no change and schedules no save.
    if (found == m_values.end()) return false;
    m_values.erase(found);
    changed();
    return true;
}

void Store::clear() {
    std::lock_guard lock(m_mutex);
    // Unlike reset, the defaults go too.
    m_values = Json::object();
    changed();
}

void Store::reset() {
    std::lock_guard lock(m_mutex);
    m_values = m_options.defaults;
    changed();
}

std::vector<std::string> Store::keys() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> keys;
    // nlohmann::json keeps object members in a std::map, so keys, values and entries come out in
    // ascending key order and line up index for index.
    for (const auto& [key, value] : m_values.items()) keys.push_back(key);
    return keys;
}

std::vector<Json> Store::values() const {
    std::lock_guard lock(m_mutex);
    // Iterating a JSON object yields its members' values.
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
    auto values = read_file();
    if (!values) return std::unexpected(values.error());
    // Takes m_mutex after m_save_mutex, the same order save uses, so the two cannot deadlock.
    std::lock_guard lock(m_mutex);
    m_values = std::move(*values);
    // Marks the content just read as saved: both counters move to one new number and the scheduled
    // save is dropped, so nothing is written until the next change.
    m_saved_change = ++m_change;
    m_save_due.reset();
    return {};
}

void StorePlugin::save_pending() {
    std::vector<std::shared_ptr<Store>> stores;
    {
        std::lock_guard lock(m_mutex);
        // Copies the pointers and releases the plug-in lock before saving, so slow disk writes do
        // not block load or get_store, and each store stays alive through its save.
        for (const auto& [name, store] : m_stores) stores.push_back(store);
    }
    for (const auto& store : stores) store->save_pending();
}

std::expected<void, std::string> Store::save() {
    std::lock_guard save_lock(m_save_mutex);
    std::string text;
    std::uint64_t change;
    {
        // Only the snapshot is taken under m_mutex; gets and sets go on during the disk write.
        std::lock_guard lock(m_mutex);
        text = dump_text(m_values);
        change = m_change;
    }
    auto written = write_file_atomically(m_file, text);
    if (written) {
        std::lock_guard lock(m_mutex);
        // max keeps m_saved_change from moving back. A change made during the write keeps the
        // store unsaved: a snapshot at change 5 with a set to 6 during the write leaves 5 ≠ 6. A
        // failed write leaves m_saved_change alone.
        m_saved_change = std::max(m_saved_change, change);
    }
    return written;
}

// Called with m_mutex held after every change.
void Store::changed() {
    ++m_change;
    if (!m_options.auto_save) return;
    // Each change pushes the save back: with a 100 ms delay, changes at 0, 40 and 80 ms move it to
    // 180 ms.
    m_save_due = std::chrono::steady_clock::now() + *m_options.auto_save;
    // The thread starts on the first change only and captures `this`; the destructor joins it
    // before the store goes.
    if (!m_saver.joinable()) m_saver = std::jthread([this](std::stop_token stop) { auto_save_loop(stop); });
    // Wakes the saver so it reads the new due time.
    m_save_wake.notify_all();
}

// Saves once the store has gone unchanged for the auto-save delay: every
// change moves the moment of saving on, so a burst of changes costs one save.
void Store::auto_save_loop(std::stop_token stop) {
    // The loop holds m_mutex except while saving; each wait releases it while sleeping.
    std::unique_lock lock(m_mutex);
    while (!stop.stop_requested()) {
        if (!m_save_due) {
            // With nothing due, sleeps until a change sets a due time or a stop is requested.
            m_save_wake.wait(lock, stop, [&] { return m_save_due.has_value(); });
            continue;
        }
        auto due = *m_save_due;
        // The predicate turns true when a later change moved the due time; the loop then waits
        // again for the new time.
        bool moved_on = m_save_wake.wait_until(lock, stop, due, [&] { return m_save_due != due; });
        if (moved_on || stop.stop_requested()) continue;
        m_save_due.reset();
        // Skips the write when the last saved change is already the current one, for example after
        // a reload.
        if (m_saved_change == m_change) continue;
        // save takes m_save_mutex and then m_mutex itself, so this lock must be released first.
        lock.unlock();
        auto saved = save();
        if (!saved) std::fprintf(stderr, "LumenBrook: failed to save a store: %s\n", saved.error().c_str());
        lock.lock();
    }
}

// ---- StorePlugin ----

StorePlugin::StorePlugin(FolderResolver data_folder) : m_data_folder(std::move(data_folder)) {}

std::expected<std::string, std::string> StorePlugin::check_file_name(std::string_view file_name) const {
    std::filesystem::path path(file_name);
    // Refuses an empty name, an absolute path, and a path whose file name part is empty, such as
    // "data/".
    bool inside = !path.empty() && path.is_relative() && !path.filename().empty();
    for (const auto& part : path)
        if (part == "..") inside = false;
    if (!inside)
        return std::unexpected("store file name " + std::string(file_name) +
                               " must be a relative file path inside the application data folder");
    // The normal form is the map key, so "./settings.json" and "settings.json" open the same
    // store.
    return path.lexically_normal().string();
}

std::expected<std::shared_ptr<Store>, std::string> StorePlugin::load(std::string_view file_name, StoreOptions options) {
    auto key = check_file_name(file_name);
    if (!key) return std::unexpected(key.error());
    // The plug-in lock is held while the folder is resolved and the file is read, so two first
    // openings of one name create only one store.
    std::lock_guard lock(m_mutex);
    // An open store is answered as it is, and `options` is ignored.
    if (auto found = m_stores.find(*key); found != m_stores.end()) return found->second;
    auto folder = m_data_folder();
    if (!folder) return std::unexpected(folder.error());
    auto store = std::make_shared<Store>(*folder / *key, std::move(options));
    // A failed first read keeps the store out of the map, so the next call tries again.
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
    // Absent or null options keep the StoreOptions defaults: an empty defaults object and a 100 ms
    // auto-save.
    if (given == args.end() || given->is_null()) return options;
    if (!given->is_object()) return std::unexpected(std::string("store options must be an object"));
    if (auto defaults = given->find("defaults"); defaults != given->end() && !defaults->is_null()) {
        if (!defaults->is_object()) return std::unexpected(std::string("store defaults must be an object"));
        options.defaults = *defaults;
    }
    if (auto auto_save = given->find("autoSave"); auto_save != given->end() && !auto_save->is_null()) {
        if (auto_save->is_boolean()) {
            // true keeps the default delay; false turns auto-save off.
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

    // get_store answers before any options are read and never opens a store.
    if (operation == "get_store") return call.answer_value(get_store(file_name) ? Json(file_name) : Json());

    // Options are parsed for every other operation, but load uses them only when it opens the
    // store for the first time.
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
        // Each entry becomes a two-element [key, value] array.
        for (auto& [key, value] : store.entries()) entries.push_back(Json::array({key, std::move(value)}));
        return call.answer_value(entries);
    }
    if (operation == "length") return call.answer_value(store.length());
    if (operation == "reload") return done(store.reload());
    if (operation == "save") return done(store.save());

    // Only get, has, delete and set reach this point, and each needs a string key.
    auto key = args.find("key");
    if (key == args.end() || !key->is_string())
        return call.fail_message("the store operation " + operation + " needs a string key");
    std::string key_text = key->get<std::string>();
    if (operation == "get") return call.answer_value(store.get(key_text).value_or(Json()));
    if (operation == "has") return call.answer_value(store.has(key_text));
    if (operation == "delete") return call.answer_value(store.erase(key_text));
    if (operation == "set") {
        auto value = args.find("value");
        // A missing value sets the key to null rather than failing.
        store.set(std::move(key_text), value == args.end() ? Json() : *value);
        return call.answer_value(nullptr);
    }
    // An unknown operation fails only after the store has already been opened.
    call.fail_message("unknown store operation " + operation);
}

}  // namespace lumenbrook::shell
