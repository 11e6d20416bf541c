#include "native_menu.hpp"
#include "support/fake_app.hpp"

#include <gtest/gtest.h>

using namespace lumenbrook;
using lumenbrook::testing::CapturedAnswer;
using lumenbrook::testing::FakeApp;
using lumenbrook::testing::invoke;
using nlohmann::json;

namespace {

using Emitted = std::vector<std::pair<std::string, json>>;

Emitted menu_action(json path) { return {{"lumenbrook:menu-action", json{{"path", std::move(path)}}}}; }

struct IdCase {
    std::string id;
    Emitted expected;
};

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
    for (const IdCase& c : cases) {
        FakeApp app;
        handle_menu_event(app, c.id);
        EXPECT_EQ(app.emitted, c.expected) << "id " << c.id;
    }
}

TEST(MenuEvent, WithoutWindowMainNothingIsSent) {
    for (std::string_view id : {"lb/app/quit", "lb/menu/0/1"}) {
        FakeApp app;
        app.windows = {"other"};
        ::testing::internal::CaptureStderr();
        handle_menu_event(app, id);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << id;
        EXPECT_TRUE(app.emitted.empty()) << id;
    }
}

TEST(MenuEvent, AFailedEmitIsOneLineOnStandardErrorAndAFailedQuitNone) {
    FakeApp app;
    app.emit_error = "no page";
    ::testing::internal::CaptureStderr();
    handle_menu_event(app, "lb/menu/0/1");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "lumenbrook: menu dispatch failed: no page\n");

    ::testing::internal::CaptureStderr();
    handle_menu_event(app, "lb/app/quit");
    handle_menu_event(app, "lb/menu/0/x");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(EmitMenuAction, SendsThePayloadUnchanged) {
    for (const json& payload : {json{{"action", {{"id", "file.open"}}}, {"extra", 1}}, json{1, 2}, json("x"), json(nullptr),
                                json(2.5), json(false)}) {
        FakeApp app;
        CapturedAnswer answer = invoke(app, "lumenbrook_emit_menu_action", {{"payload", payload}});
        ASSERT_EQ(answer.kind, CapturedAnswer::Kind::Json) << payload;
        EXPECT_EQ(answer.json(), nullptr);
        EXPECT_EQ(app.emitted, (Emitted{{"lumenbrook:menu-action", payload}})) << payload;
    }
}

TEST(EmitMenuAction, Failures) {
    FakeApp app;
    EXPECT_EQ(invoke(app, "lumenbrook_emit_menu_action", json::object()).message(),
              "invalid args `payload` for command `lumenbrook_emit_menu_action`: "
              "command lumenbrook_emit_menu_action missing required key payload");

    app.emit_error = "emit refused";
    EXPECT_EQ(invoke(app, "lumenbrook_emit_menu_action", {{"payload", 1}}).message(), "emit refused");

    app.windows.clear();
    std::string no_window = invoke(app, "lumenbrook_emit_menu_action", {{"payload", 1}}).message();
    EXPECT_EQ(no_window, "webview window \"main\" not found");
    EXPECT_EQ(no_window.size(), 31u);
    EXPECT_TRUE(app.emitted.empty());
}

}  // namespace
