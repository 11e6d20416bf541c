// The program of the menu integration test: the real start-up, plus one road
// that a native menu has and a test lacks. Each line written to standard input
// is a native menu item id, delivered through the shell's menu-event route as
// a menu activation would be.
#include "app/startup.hpp"

#include <glib-unix.h>
#include <string>
#include <unistd.h>

namespace {

struct MenuInput {
    lumenbrook::shell::Application* app;
    std::string pending;
};

gboolean read_menu_ids(gint fd, GIOCondition, gpointer data) {
    auto* input = static_cast<MenuInput*>(data);
    char buffer[4096];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return G_SOURCE_REMOVE;
    input->pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = input->pending.find('\n')) != std::string::npos;) {
        input->app->deliver_menu_event(input->pending.substr(0, end));
        input->pending.erase(0, end + 1);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    auto app = lumenbrook::app::build_application(argc, argv);
    static MenuInput input{app.get(), {}};
    g_unix_fd_add(STDIN_FILENO, G_IO_IN, read_menu_ids, &input);
    lumenbrook::app::run_application(std::move(app));
}
