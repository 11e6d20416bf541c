#include "host/native_menu.hpp"

#include "base/strict_json.hpp"
#include "host/command_args.hpp"
#include "host/commands.hpp"
#include "host/startup_files.hpp"

#include <charconv>
#include <cstdio>

namespace lumenbrook::host {
namespace {

// One piece of a path id: an optional single "+", then ASCII digits only, at
// most 4294967295. std::from_chars alone would also stop early at any other
// character, so the whole piece must be consumed.
std::optional<std::uint32_t> parse_path_piece(std::string_view piece) {
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const char* end = piece.data() + piece.size();
    auto [stop, error] = std::from_chars(piece.data(), end, value, 10);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

const strict_json::RecordType<NativeMenuItemSpec>& item_type();
const strict_json::RecordType<NativeMenuTopSpec>& top_type();
const strict_json::RecordType<NativeMenuInstallSpec>& install_type();

using strict_json::field;
using strict_json::record_field;
constexpr auto OPTIONAL = strict_json::Presence::Optional;

constexpr strict_json::Field ITEM_FIELDS[] = {
    field<&NativeMenuItemSpec::label>("label"),
    field<&NativeMenuItemSpec::path>("path", OPTIONAL),
    record_field<&NativeMenuItemSpec::submenu, item_type>("submenu", OPTIONAL),
    field<&NativeMenuItemSpec::accelerator>("accelerator", OPTIONAL),
    field<&NativeMenuItemSpec::enabled>("enabled", OPTIONAL),
    field<&NativeMenuItemSpec::checked>("checked", OPTIONAL),
    field<&NativeMenuItemSpec::separator_after>("separatorAfter", OPTIONAL),
};
constexpr strict_json::Field TOP_FIELDS[] = {
    field<&NativeMenuTopSpec::title>("title"),
    record_field<&NativeMenuTopSpec::items, item_type>("items"),
};
constexpr strict_json::Field INSTALL_FIELDS[] = {
    record_field<&NativeMenuInstallSpec::menus, top_type>("menus"),
    field<&NativeMenuInstallSpec::hide_html_menu_bar>("hideHtmlMenuBar", OPTIONAL),
};

const strict_json::RecordType<NativeMenuItemSpec>& item_type() {
    static const strict_json::RecordType<NativeMenuItemSpec> type{{"NativeMenuItemSpec", ITEM_FIELDS}};
    return type;
}
const strict_json::RecordType<NativeMenuTopSpec>& top_type() {
    static const strict_json::RecordType<NativeMenuTopSpec> type{{"NativeMenuTopSpec", TOP_FIELDS}};
    return type;
}
const strict_json::RecordType<NativeMenuInstallSpec>& install_type() {
    static const strict_json::RecordType<NativeMenuInstallSpec> type{{"NativeMenuInstallSpec", INSTALL_FIELDS}};
    return type;
}

}  // namespace

std::expected<NativeMenuInstallSpec, std::string> read_native_menu_spec(const nlohmann::json& value) {
    return strict_json::read_record_value(value, install_type());
}

std::optional<MenuPath> parse_menu_path_id(std::string_view id) {
    if (!id.starts_with(MENU_PATH_PREFIX)) return std::nullopt;
    std::string_view rest = id.substr(MENU_PATH_PREFIX.size());
    MenuPath path;
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view piece = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (piece.empty()) continue;
        auto number = parse_path_piece(piece);
        // One bad piece drops the whole activation: no partial path is sent.
        if (!number) return std::nullopt;
        path.push_back(*number);
    }
    if (path.size() < 2) return std::nullopt;
    return path;
}

void handle_menu_event(shell::AppHandle& app, std::string_view id) {
    if (id == MENU_QUIT_ID) {
        // Whether the request reached the page is of no use here: the window
        // stays open until the page acts on it.
        (void)emit_quit_requested(app);
        return;
    }
    auto path = parse_menu_path_id(id);
    if (!path || !app.has_webview_window("main")) return;
    auto sent = app.emit(MENU_ACTION_EVENT, nlohmann::json{{"path", *path}});
    if (!sent) std::fprintf(stderr, "lumenbrook: menu dispatch failed: %s\n", sent.error().c_str());
}

void lumenbrook_install_native_menu(HostCommandCall&& call) {
    auto value = required_arg(call, "spec");
    if (!value) return call.fail_message(value.error());
    // The tree is only checked: no native menu is built from it and nothing of
    // it is kept, so each offer stands alone.
    auto spec = read_native_menu_spec(**value);
    if (!spec) return call.fail_message(argument_error(call.name, "spec", spec.error()));
    call.answer_null();
}

void lumenbrook_emit_menu_action(HostCommandCall&& call) {
    auto payload = required_arg(call, "payload");
    if (!payload) return call.fail_message(payload.error());
    if (!call.app->has_webview_window("main")) return call.fail_message("webview window \"main\" not found");
    auto sent = call.app->emit(MENU_ACTION_EVENT, **payload);
    if (!sent) return call.fail_message(sent.error());
    call.answer_null();
}

}  // namespace lumenbrook::host
