// Built by the configuration generator's test together with a generated
// configuration: prints what that configuration holds, each value by its
// field's name, one line for each list and each window.
#include "host/host_config.hpp"

#include <iostream>
#include <span>

namespace {

// Prints the name, a colon, then each item in square brackets on one line, so an empty item or one
// containing spaces stays visible to the test that reads this output.
void list(const char* name, std::span<const std::string_view> items) {
    std::cout << name << ":";
    for (std::string_view item : items) std::cout << " [" << item << "]";
    std::cout << "\n";
}

}  // namespace

// Fields are printed in a fixed order and form, and the test that compares this output depends on
// the labels and spacing used here.
int main() {
    const lumenbrook::shell::HostConfig& config = lumenbrook::host::host_config();
    list("capability_windows", config.capability_windows);
    list("fs_scope_allow", config.fs_scope_allow);
    list("fs_scope_deny", config.fs_scope_deny);
    std::cout << "permissions:";
    // Each permission prints as plugin and operation joined by a bar inside brackets.
    for (const auto& permission : config.permissions) std::cout << " [" << permission.plugin << "|" << permission.operation << "]";
    std::cout << "\n";
    for (const auto& w : config.windows) {
        // boolalpha makes the flags print as true and false, and an unset maximum width or height
        // prints as -1.
        std::cout << std::boolalpha << "window: label=" << w.label << " url=" << w.url << " title=" << w.title
                  << " width=" << w.width << " height=" << w.height << " min_width=" << w.min_width
                  << " min_height=" << w.min_height << " max_width=" << w.max_width.value_or(-1)
                  << " max_height=" << w.max_height.value_or(-1) << " center=" << w.center << " create=" << w.create
                  << " resizable=" << w.resizable << " maximizable=" << w.maximizable << " minimizable=" << w.minimizable
                  << " closable=" << w.closable << " visible=" << w.visible << " decorations=" << w.decorations
                  << " focus=" << w.focus << " fullscreen=" << w.fullscreen << " maximized=" << w.maximized
                  << " always_on_top=" << w.always_on_top << " drag_drop_enabled=" << w.drag_drop_enabled
                  << " devtools=" << w.devtools << " javascript_disabled=" << w.javascript_disabled << "\n";
    }
    // The description is bracketed so that one with spaces, or an empty one, can be told apart.
    std::cout << "product: " << config.product_name << " " << config.version << " " << config.identifier << " "
              << config.package_name << " [" << config.description << "] open=" << config.shell_open_pattern << "\n";
    return 0;
}
