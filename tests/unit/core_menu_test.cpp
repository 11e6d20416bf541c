/*
 * Tests the menu module through menu_operation, which keeps menus, submenus, items, check items
 * and separators as resources in a shared ResourceTable. It passes pop-ups, the menu bar and
 * change notices to a MenuHost, which a fake records so the tests can check them. The fixture's
 * call expects success and its failure expects a refusal; each returns the answer or the error
 * text. Resource ids are handed out in order of creation starting at 1, and the expected messages
 * rely on this.
 */
#include "shell/core_menu.hpp"

#include <gtest/gtest.h>

namespace lumenbrook::shell {
namespace {

using Json = nlohmann::json;

// Refuses only the accelerator "bad", records each pop-up as its menu rid with the point or null,
// keeps the rid of the last menu bar and counts change notices.
class FakeMenuHost : public MenuHost {
public:
    std::expected<void, std::string> check_accelerator(const std::string& accelerator) override {
        if (accelerator == "bad") return std::unexpected(std::string("the accelerator \"bad\" names no key"));
        return {};
    }
    std::expected<void, std::string> popup(const std::shared_ptr<MenuNode>& menu, std::optional<MenuPoint> at) override {
        // A point is stored as the JSON array [x, y] so that it compares equal to the expected
        // values.
        popups.emplace_back(menu->rid(), at ? Json{at->x, at->y} : Json(nullptr));
        return {};
    }
    std::expected<void, std::string> set_menu_bar(const std::shared_ptr<MenuNode>& menu) override {
        bar = menu->rid();
        return {};
    }
    void menus_changed() override { ++changes; }

    std::vector<std::pair<std::uint32_t, Json>> popups;
    std::uint32_t bar = 0;
    int changes = 0;
};

class CoreMenu : public ::testing::Test {
protected:
    Json call(std::string_view operation, const Json& args) {
        auto answer = menu_operation(operation, args, table, host);
        EXPECT_TRUE(answer) << operation << " " << args << ": " << (answer ? "" : answer.error());
        return answer ? *answer : Json();
    }
    std::string failure(std::string_view operation, const Json& args) {
        auto answer = menu_operation(operation, args, table, host);
        EXPECT_FALSE(answer) << operation << " " << args << " answered " << (answer ? answer->dump() : "");
        return answer ? "" : answer.error();
    }
    // new answers an object whose rid names the resource it created.
    std::uint32_t make(const Json& args) { return call("new", args)["rid"].get<std::uint32_t>(); }
    std::vector<std::string> texts(std::uint32_t menu) {
        std::vector<std::string> out;
        // items answers one row object per entry; only its text is read here.
        for (const Json& row : call("items", {{"rid", menu}})) out.push_back(row["text"]);
        return out;
    }

    ResourceTable table;
    FakeMenuHost host;
};

TEST_F(CoreMenu, RowsAreAddedWhereAskedAndRemovedByRowOrPosition) {
    // These rows get rids 1 to 4, and the menu made next is rid 5, which the refusal messages
    // below name.
    const std::uint32_t a = make({{"text", "a"}}), b = make({{"text", "b"}}), c = make({{"text", "c"}}), d = make({{"text", "d"}});
    const std::uint32_t menu = make({{"kind", "menu"}, {"items", {b}}});
    call("append", {{"rid", menu}, {"items", {d}}});
    call("prepend", {{"rid", menu}, {"items", {a}}});
    // Positions count from zero over the rows a, b, d, so position 2 puts c before d.
    call("insert", {{"rid", menu}, {"items", {c}}, {"position", 2}});
    EXPECT_EQ(texts(menu), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(call("remove_at", {{"rid", menu}, {"position", 3}})["text"], "d");
    call("remove", {{"rid", menu}, {"item", a}});
    EXPECT_EQ(texts(menu), (std::vector<std::string>{"b", "c"}));
    // Five edits were made: append, prepend, insert, remove_at and remove; creating resources with
    // new, even with items, is not counted.
    EXPECT_EQ(host.changes, 5);

    // With two rows left, insert accepts positions 0 to 2 and remove_at accepts 0 to 1, as the
    // messages state.
    EXPECT_EQ(failure("insert", {{"rid", menu}, {"items", {a}}, {"position", 3}}),
              "plugin:menu|insert needs \"position\" as a whole number from 0 to 2");
    EXPECT_EQ(failure("remove", {{"rid", menu}, {"item", a}}), "plugin:menu|remove: the row 1 is not in the menu 5");
    EXPECT_EQ(failure("remove_at", {{"rid", menu}, {"position", -1}}),
              "plugin:menu|remove_at needs \"position\" as a whole number from 0 to 1");
}

TEST_F(CoreMenu, RowsAreFoundAndEditedAndWrongKindsAreRefused) {
    const std::uint32_t check = make({{"kind", "check"}, {"id", "grid"}, {"text", "Grid"}});
    const std::uint32_t plain = make({{"text", "Plain"}});
    const std::uint32_t sub = make({{"kind", "submenu"}, {"text", "View"}, {"items", {check}}});
    const std::uint32_t menu = make({{"kind", "menu"}, {"items", {sub, plain}}});
    call("set_checked", {{"rid", check}, {"checked", true}});
    call("set_accelerator", {{"rid", check}, {"accelerator", "Ctrl+G"}});
    // get searches into submenus by id, so the check row inside View is found from the top menu.
    EXPECT_EQ(call("get", {{"rid", menu}, {"id", "grid"}}),
              (Json{{"rid", check}, {"kind", "check"}, {"id", "grid"}, {"text", "Grid"}, {"enabled", true},
                    {"checked", true}, {"accelerator", "Ctrl+G"}, {"items", nullptr}}));
    // A row made without an id is found by its resource id.
    EXPECT_EQ(call("get", {{"rid", menu}, {"id", std::to_string(plain)}})["text"], "Plain");
    EXPECT_EQ(call("get", {{"rid", menu}, {"id", "none"}}), nullptr);
    // A null accelerator clears the accelerator that was set.
    call("set_accelerator", {{"rid", check}, {"accelerator", nullptr}});
    EXPECT_EQ(call("get", {{"rid", menu}, {"id", "grid"}})["accelerator"], nullptr);

    // plain is rid 2, so the messages name it that way.
    EXPECT_EQ(failure("set_checked", {{"rid", plain}, {"checked", true}}), "plugin:menu|set_checked: the row 2 is not a check item");
    EXPECT_EQ(failure("set_accelerator", {{"rid", plain}, {"accelerator", "bad"}}),
              "plugin:menu|set_accelerator: the accelerator \"bad\" names no key");
    EXPECT_EQ(failure("new", {{"kind", "button"}}), "plugin:menu|new: unknown kind \"button\": menu, submenu, item, check or separator");
    EXPECT_EQ(failure("append", {{"rid", plain}, {"items", {check}}}), "plugin:menu|append: the resource 2 holds no rows");
    EXPECT_EQ(failure("set_as_window_menu", {{"rid", sub}}), "plugin:menu|set_as_window_menu: only a menu, not a submenu, can be a menu bar");
    EXPECT_EQ(failure("set_text", {{"rid", 99}, {"text", "x"}}), "plugin:menu|set_text: no resource with id 99");
}

TEST_F(CoreMenu, AMenuCannotHoldItselfOrAnotherMenu) {
    const std::uint32_t inner = make({{"kind", "submenu"}});
    // inner is rid 1 and outer is rid 2.
    const std::uint32_t outer = make({{"kind", "submenu"}, {"items", {inner}}});
    const std::uint32_t menu = make({{"kind", "menu"}});
    // Adding outer to inner would form a cycle, since outer already holds inner; adding inner to
    // itself is refused the same way.
    EXPECT_EQ(failure("append", {{"rid", inner}, {"items", {outer}}}), "plugin:menu|append: the row 2 would hold the menu it is added to");
    EXPECT_EQ(failure("append", {{"rid", inner}, {"items", {inner}}}), "plugin:menu|append: the row 1 would hold the menu it is added to");
    EXPECT_EQ(failure("append", {{"rid", outer}, {"items", {menu}}}),
              "plugin:menu|append: the menu 3 cannot stand inside a menu; make it a submenu");
}

TEST_F(CoreMenu, PopUpsAndTheMenuBarGoToTheHost) {
    const std::uint32_t menu = make({{"kind", "menu"}});
    call("popup", {{"rid", menu}});
    // A position is an object with x and y, and its values may be negative.
    call("popup", {{"rid", menu}, {"position", {{"x", 10}, {"y", -4}}}});
    call("set_as_app_menu", {{"rid", menu}});
    EXPECT_EQ(host.popups, (std::vector<std::pair<std::uint32_t, Json>>{{menu, nullptr}, {menu, Json{10, -4}}}));
    EXPECT_EQ(host.bar, menu);
    // A fractional coordinate is refused because positions are in whole pixels.
    EXPECT_EQ(failure("popup", {{"rid", menu}, {"position", {{"x", 1.5}, {"y", 0}}}}),
              "plugin:menu|popup needs \"position\" as {x, y} in whole pixels");
}

}  // namespace
}  // namespace lumenbrook::shell
