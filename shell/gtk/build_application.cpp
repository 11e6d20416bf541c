#include "shell/app_builder.hpp"
#include "shell/gtk/gtk_application.hpp"

#include <memory>
#include <utility>

// The shell's one choice of back end: the application it builds runs on GTK
// and WebKitGTK. The builder is the shell's, so its member is defined by its
// full name rather than inside this folder's namespace.
std::expected<std::unique_ptr<lumenbrook::shell::Application>, std::string> lumenbrook::shell::AppBuilder::build(
    HostContext context) && {
    auto app = std::make_unique<gtk::GtkShellApplication>(std::move(m_parts), std::move(context));
    if (auto started = app->start(); !started) return std::unexpected(started.error());
    return app;
}
