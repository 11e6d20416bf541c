#include "shell/app_builder.hpp"
#include "shell/gtk/gtk_application.hpp"

#include <memory>
#include <utility>

namespace lumenbrook::shell {

// The shell's one choice of back end: the application it builds runs on GTK
// and WebKitGTK.
std::expected<std::unique_ptr<Application>, std::string> AppBuilder::build(HostContext context) && {
    auto app = std::make_unique<gtk::GtkShellApplication>(std::move(m_parts), std::move(context));
    if (auto started = app->start(); !started) return std::unexpected(started.error());
    return app;
}

}  // namespace lumenbrook::shell
