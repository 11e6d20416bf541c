/*
 * Tests the host's native-menu handling against a FakeApp that records emitted events and can be
 * set to fail. handle_menu_event turns a menu id into either a quit request or a menu-action event
 * carrying an index path. lumenbrook_emit_menu_action forwards a page payload as it is.
 * lumenbrook_install_native_menu reads a JSON spec strictly and answers null without emitting
 * anything. Most cases build a fresh FakeApp so emitted events and error settings do not carry
 * over.
 */
#include "host/native_menu.hpp"
#include "support/fake_app.hpp"

#include <gtest/gtest.h>

using namespace lumenbrook;
using namespace lumenbrook::host;
using lumenbrook::testing::CapturedAnswer;
using lumenbrook::testing::FakeApp;
using lumenbrook::testing::invoke;
using nlohmann::json;

namespace {

using Emitted = std::vector<std::pair<std::string, json>>;

// Builds the single event expected for a menu id: the menu-action event whose payload holds the
// parsed index path under "path".
Emitted menu_action(json path) { return {{"lumenbrook:menu-action", json{{"path", std::move(path)}}}}; }

struct IdCase {
    std::string id;
    Emitted expected;
};

// Only the exact lower-case "lb/app/quit" quits. After "lb/menu/" the id is split on slashes with
// empty parts dropped. At least two parts are needed, and every part must be a decimal u32 with at
// most one leading plus. So "+1/007" gives [1, 7], while 4294967296, a minus, a space, "0x", a
// decimal point or a trailing NUL make the whole id ignored.
TEST(MenuEvent, RoutesIdsByTheirForm) {
    const Emitted quit{{"lumenbrook:quit-requested", json::object()}};
    const std::vector<IdCase> cases{
        {"lb/app/quit", quit},
        {"lb/app/quit/", {}},
        {"lb/app/quitx", {}},
        {"LB/APP/QUIT", {}},
        {"lb/menu/0/3", menu_action({0, 3})},
        {"lb/menu/2/5/1", menu_action({2, 5, 1})},
        {"lb/menu/+1/007", menu_action({1, 7})},
        {"lb/menu//1//2/", menu_action({1, 2})},
        {"lb/menu/4294967295/0", menu_action({4294967295u, 0})},
        {"lb/menu/4294967296/0", {}},
        {"lb/menu/99999999999999999999/0", {}},
        {"lb/menu/", {}},
        {"lb/menu/3", {}},
        {"lb/menu//3//", {}},
        {"lb/menu/1/x", {}},
        {"lb/menu/1/-2", {}},
        {"lb/menu/1/+", {}},
        {"lb/menu/1/-", {}},
        {"lb/menu/1/++2", {}},
        {"lb/menu/1/2.0", {}},
        {"lb/menu/1/ 2", {}},
        {"lb/menu/1/2 ", {}},
        {"lb/menu/1/2/x", {}},
        {"lb/menu/1/0x2", {}},
        {std::string("lb/menu/1/2\0", 12), {}},
        {"LB/MENU/1/2", {}},
        {"lb/Menu/1/2", {}},
        {"lb/menu1/2", {}},
        {"file.open", {}},
        {"", {}},
    };
    // A fresh FakeApp per id keeps one case's events out of the next comparison.
    for (const IdCase& c : cases) {
        FakeApp app;
        host::handle_menu_event(app, c.id);
        EXPECT_EQ(app.emitted, c.expected) << "id " << c.id;
    }
}

// When the app has no window named "main" (here only "other"), neither a quit id nor a menu id
// emits anything, and nothing is written to standard error.
TEST(MenuEvent, WithoutWindowMainNothingIsSent) {
    for (std::string_view id : {"lb/app/quit", "lb/menu/0/1"}) {
        FakeApp app;
        app.windows = {"other"};
        ::testing::internal::CaptureStderr();
        host::handle_menu_event(app, id);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << id;
        EXPECT_TRUE(app.emitted.empty()) << id;
    }
}

// A failed menu-action emit is reported as one prefixed line ending in a newline. With emit_error
// still set, the quit request and an unparseable menu id write nothing.
TEST(MenuEvent, AFailedEmitIsOneLineOnStandardErrorAndAFailedQuitNone) {
    FakeApp app;
    app.emit_error = "no page";
    ::testing::internal::CaptureStderr();
    host::handle_menu_event(app, "lb/menu/0/1");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "lumenbrook: menu dispatch failed: no page\n");

    ::testing::internal::CaptureStderr();
    host::handle_menu_event(app, "lb/app/quit");
    host::handle_menu_event(app, "lb/menu/0/x");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Objects, arrays, strings, null, numbers and booleans are all emitted as the menu-action payload
// without wrapping or checking, and the command answers JSON null.
TEST(EmitMenuAction, SendsThePayloadUnchanged) {
    for (const json& payload :
         {json{{"action", "file.open"}, {"extra", 1}}, json{1, 2}, json("x"), json(nullptr), json(2.5), json(false)}) {
        FakeApp app;
        CapturedAnswer answer = invoke(app, "lumenbrook_emit_menu_action", {{"payload", payload}});
        ASSERT_EQ(answer.kind, CapturedAnswer::Kind::Json) << payload;
        EXPECT_EQ(answer.json(), nullptr);
        EXPECT_EQ(app.emitted, (Emitted{{"lumenbrook:menu-action", payload}})) << payload;
    }
}

// Three failures on one app, in order. A missing payload key is an argument error naming the key.
// An emit error is passed through unchanged. With no windows, the not-found message comes back and
// nothing is emitted.
TEST(EmitMenuAction, FailsWithTheArgumentEmitOrMissingWindowError) {
    FakeApp app;
    EXPECT_EQ(invoke(app, "lumenbrook_emit_menu_action", json::object()).message(),
              "invalid args `payload` for command `lumenbrook_emit_menu_action`: "
              "command lumenbrook_emit_menu_action missing required key payload");

    app.emit_error = "emit refused";
    EXPECT_EQ(invoke(app, "lumenbrook_emit_menu_action", {{"payload", 1}}).message(), "emit refused");

    app.windows.clear();
    std::string no_window = invoke(app, "lumenbrook_emit_menu_action", {{"payload", 1}}).message();
    EXPECT_EQ(no_window, "webview window \"main\" not found");
    // The message is 31 bytes long, exactly the quoted text, so no newline or padding is appended.
    EXPECT_EQ(no_window.size(), 31u);
    EXPECT_TRUE(app.emitted.empty());
}

// A spec case: the `spec` argument as JSON text (parsed the way the transport
// parses the page's arguments), and the reader's reason when it does not read.
struct SpecCase {
    std::string spec;
    // Left empty when the spec must be accepted.
    std::optional<std::string> reason;
};
// An empty optional, named so that accepted cases read as READS in the table.
const std::optional<std::string> READS;

// Wraps one item in a whole spec.
std::string with_item(const std::string& item) {
    // The item text is spliced between the brackets of a single File menu's items, so several
    // comma-separated items can be passed at once, as the last refusal case does.
    return R"({"menus": [{"title": "File", "items": [)" + item + "]}]}";
}

// Optional fields may be absent, and accelerator, checked and theme may also be null, while
// enabled, separatorAfter and hideHtmlMenuBar reject null. Field names are case-sensitive. Path
// entries must be integers in u32 range, and 1e0 is reported as the float 1.0. An error in a
// nested submenu or in a later item fails the whole spec.
TEST(InstallNativeMenu, ReadsTheMenuRecordsStrictly) {
    const std::vector<SpecCase> cases{
        {R"({"menus": []})", READS},
        {R"({"menus": [], "hideHtmlMenuBar": true})", READS},
        {R"({"menus": [], "hideHtmlMenuBar": false, "theme": null})", READS},
        {R"({"menus": [{"title": "File", "items": []}]})", READS},
        {with_item(R"({"label": "Open"})"), READS},
        {with_item(R"({"label": "Open", "path": [0, 0], "submenu": [], "accelerator": "Ctrl+O", "enabled": false,
                      "checked": true, "separatorAfter": true, "icon": {"x": [1.5]}})"), READS},
        {with_item(R"({"label": "Open", "accelerator": null, "checked": null})"), READS},
        {with_item(R"({"label": "Max", "path": [4294967295, 0, 0]})"), READS},
        {with_item(R"({"label": "Zoom", "submenu": [{"label": "In",
                      "submenu": [{"label": "Deep", "path": [0, 0, 0, 0]}]}]})"),
         READS},

        {R"({})", "missing field `menus`"},
        {R"({"hideHtmlMenuBar": true})", "missing field `menus`"},
        {R"({"menus": null})", "invalid type: null, expected a sequence"},
        {R"({"menus": {}})", "invalid type: map, expected a sequence"},
        {R"({"menus": [], "hideHtmlMenuBar": null})", "invalid type: null, expected a boolean"},
        {R"({"menus": [], "hideHtmlMenuBar": "true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"Menus": []})", "missing field `menus`"},
        {R"(null)", "invalid type: null, expected struct NativeMenuInstallSpec"},
        {R"("menus")", "invalid type: string \"menus\", expected struct NativeMenuInstallSpec"},
        {R"({"menus": [{"items": []}]})", "missing field `title`"},
        {R"({"menus": [{"title": null, "items": []}]})", "invalid type: null, expected a string"},
        {R"({"menus": [{"title": 5, "items": []}]})", "invalid type: integer `5`, expected a string"},
        {R"({"menus": [{"title": "File"}]})", "missing field `items`"},
        {R"({"menus": [{"title": "File", "items": null}]})", "invalid type: null, expected a sequence"},
        {R"({"menus": [7]})", "invalid type: integer `7`, expected struct NativeMenuTopSpec"},
        {with_item(R"({})"), "missing field `label`"},
        {with_item(R"({"label": null})"), "invalid type: null, expected a string"},
        {with_item(R"({"Label": "Open"})"), "missing field `label`"},
        {with_item(R"({"label": "Open", "enabled": null})"), "invalid type: null, expected a boolean"},
        {with_item(R"({"label": "Open", "separatorAfter": null})"), "invalid type: null, expected a boolean"},
        {with_item(R"({"label": "Open", "enabled": 1})"), "invalid type: integer `1`, expected a boolean"},
        {with_item(R"({"label": "Open", "checked": "yes"})"), "invalid type: string \"yes\", expected a boolean"},
        {with_item(R"({"label": "Open", "accelerator": 5})"), "invalid type: integer `5`, expected a string"},
        {with_item(R"({"label": "Open", "path": null})"), "invalid type: null, expected a sequence"},
        {with_item(R"({"label": "Open", "submenu": null})"), "invalid type: null, expected a sequence"},
        {with_item(R"({"label": "Open", "path": [0, 1.0]})"), "invalid type: floating point `1.0`, expected u32"},
        {with_item(R"({"label": "Open", "path": [0, 1e0]})"), "invalid type: floating point `1.0`, expected u32"},
        {with_item(R"({"label": "Open", "path": [0, -1]})"), "invalid value: integer `-1`, expected u32"},
        {with_item(R"({"label": "Open", "path": [0, 4294967296]})"),
         "invalid value: integer `4294967296`, expected u32"},
        {with_item(R"({"label": "Open", "path": [0, "1"]})"), "invalid type: string \"1\", expected u32"},
        {with_item(R"({"label": "Open", "path": [0, null]})"), "invalid type: null, expected u32"},
        {with_item(R"({"label": "Open", "path": 0})"), "invalid type: integer `0`, expected a sequence"},
        {with_item(R"({"label": "Zoom", "submenu": [{"label": "In",
                      "submenu": [{"label": "Deep", "enabled": null}]}]})"),
         "invalid type: null, expected a boolean"},
        {with_item(R"({"label": "Fine"}, {"label": "Broken", "path": [-1]})"),
         "invalid value: integer `-1`, expected u32"},
    };
    // Every refusal carries this prefix naming the argument and the command, followed by the
    // reader's reason.
    const std::string prefix = "invalid args `spec` for command `lumenbrook_install_native_menu`: ";
    for (const SpecCase& c : cases) {
        FakeApp app;
        // The spec text goes through json::parse first, so the reader receives a JSON value, as it
        // would from the transport.
        CapturedAnswer answer = invoke(app, "lumenbrook_install_native_menu", {{"spec", json::parse(c.spec)}});
        if (!c.reason) {
            ASSERT_EQ(answer.kind, CapturedAnswer::Kind::Json) << c.spec << "\n" << answer.text;
            EXPECT_EQ(answer.json(), nullptr);
        } else {
            ASSERT_EQ(answer.kind, CapturedAnswer::Kind::Failure) << c.spec;
            EXPECT_EQ(answer.message(), prefix + *c.reason) << c.spec;
        }
        // Installing never emits an event, whether the spec reads or not.
        EXPECT_TRUE(app.emitted.empty()) << c.spec;
    }
}

// Absent fields take defaults: hideHtmlMenuBar false, path empty, accelerator and checked unset,
// enabled true, separatorAfter false. A checked given as false stays a set false rather than
// becoming unset.
TEST(InstallNativeMenu, ReadsEveryFieldAndTheirDefaults) {
    auto spec = host::read_native_menu_spec(json::parse(with_item(
        R"({"label": "Zoom", "accelerator": "Ctrl+Z", "checked": false, "enabled": false, "separatorAfter": true,
            "submenu": [{"label": "In", "path": [0, 0, 0]}]})")));
    ASSERT_TRUE(spec.has_value()) << spec.error();
    EXPECT_FALSE(spec->hide_html_menu_bar);
    ASSERT_EQ(spec->menus.size(), 1u);
    EXPECT_EQ(spec->menus[0].title, "File");
    ASSERT_EQ(spec->menus[0].items.size(), 1u);
    const NativeMenuItemSpec& zoom = spec->menus[0].items[0];
    EXPECT_EQ(zoom.label, "Zoom");
    EXPECT_TRUE(zoom.path.empty());
    EXPECT_EQ(zoom.accelerator, "Ctrl+Z");
    EXPECT_EQ(zoom.checked, false);
    EXPECT_FALSE(zoom.enabled);
    EXPECT_TRUE(zoom.separator_after);
    ASSERT_EQ(zoom.submenu.size(), 1u);
    const NativeMenuItemSpec& in = zoom.submenu[0];
    EXPECT_EQ(in.path, (host::MenuPath{0, 0, 0}));
    EXPECT_EQ(in.accelerator, std::nullopt);
    EXPECT_EQ(in.checked, std::nullopt);
    EXPECT_TRUE(in.enabled);
    EXPECT_FALSE(in.separator_after);
}

// A missing spec key and a binary invoke body are both argument errors under the same prefix, and
// the two bytes "{}" are not read as JSON.
TEST(InstallNativeMenu, RefusesAMissingSpecAndABytesPayload) {
    FakeApp app;
    EXPECT_EQ(invoke(app, "lumenbrook_install_native_menu", json::object()).message(),
              "invalid args `spec` for command `lumenbrook_install_native_menu`: "
              "command lumenbrook_install_native_menu missing required key spec");
    const std::uint8_t bytes[] = {'{', '}'};
    EXPECT_EQ(lumenbrook::testing::invoke_binary(app, "lumenbrook_install_native_menu", bytes).message(),
              "invalid args `spec` for command `lumenbrook_install_native_menu`: "
              "command lumenbrook_install_native_menu expected a value for key spec "
              "but the IPC call used a bytes payload");
}

}  // namespace
