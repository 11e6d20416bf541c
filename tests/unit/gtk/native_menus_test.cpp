/*
 * Checks that parse_accelerator turns the page's accelerator text into a GDK key value and
 * modifier mask, and that each of its three kinds of refusal carries its exact message.
 */
#include "shell/gtk/native_menus.hpp"

#include <gtest/gtest.h>

namespace lumenbrook::shell::gtk {
namespace {

// Modifier names match in any case and CmdOrCtrl gives the control mask. In "Ctrl++" the final
// plus is the key itself. A bare key such as Enter or F11 comes back with a zero mask.
TEST(NativeAccelerators, ThePagesSpellingBecomesAKeyAndModifiers) {
    struct Case {
        const char* text;
        guint key;
        int modifiers;
    };
    const Case cases[] = {
        {"Ctrl+Shift+S", GDK_KEY_s, GDK_CONTROL_MASK | GDK_SHIFT_MASK},
        {"CmdOrCtrl+O", GDK_KEY_o, GDK_CONTROL_MASK},
        {"Super+Alt+F4", GDK_KEY_F4, GDK_SUPER_MASK | GDK_MOD1_MASK},
        {"Ctrl++", GDK_KEY_plus, GDK_CONTROL_MASK},
        {"ctrl+plus", GDK_KEY_plus, GDK_CONTROL_MASK},
        {"Shift+Delete", GDK_KEY_Delete, GDK_SHIFT_MASK},
        {"Enter", GDK_KEY_Return, 0},
        {"F11", GDK_KEY_F11, 0},
    };
    for (const Case& c : cases) {
        auto parsed = parse_accelerator(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed->key, c.key) << c.text;
        EXPECT_EQ(static_cast<int>(parsed->modifiers), c.modifiers) << c.text;
    }
    // An unknown modifier is reported in lower case, while an unknown key keeps the spelling the
    // page gave.
    EXPECT_EQ(parse_accelerator("Hyper+Q").error(), "the accelerator \"Hyper+Q\" names an unknown modifier \"hyper\"");
    EXPECT_EQ(parse_accelerator("Ctrl+").error(), "the accelerator \"Ctrl+\" names no key");
    EXPECT_EQ(parse_accelerator("Ctrl+Nothing").error(), "the accelerator \"Ctrl+Nothing\" names an unknown key \"Nothing\"");
}

}  // namespace
}  // namespace lumenbrook::shell::gtk
