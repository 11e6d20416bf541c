/*
 * Answers a --help or --version on the command line with the text to print, taking the names and
 * version from the generated host configuration.
 */
#include "app/startup_options.hpp"

#include "host/host_config.hpp"

namespace lumenbrook::app {

std::optional<std::string> startup_option_answer(const std::vector<std::string>& arguments) {
    const shell::HostConfig& config = host::host_config();
    // The first of the two options wins: "--help --version" returns the usage and never reaches
    // the version.
    for (const std::string& argument : arguments) {
        // Everything after "--" is a file, so "a.txt -- --help" gives no answer and the window
        // opens.
        if (argument == "--") break;
        if (argument == "--version") return std::string(config.product_name) + " " + std::string(config.version) + "\n";
        if (argument == "--help")
            return "Usage: " + std::string(config.package_name) + " [OPTION...] [FILE...]\n" +
                   "Opens the " + std::string(config.product_name) +
                   " window; the editor is handed each FILE that exists.\n"
                   "\n"
                   "  --help       print this help and exit\n"
                   "  --version    print the version and exit\n"
                   "\n"
                   "GTK's options (--display=DISPLAY, --class=CLASS, ...) are taken too.\n"
                   "Other arguments that begin with \"-\" are left out.\n";
    }
    return std::nullopt;
}

}  // namespace lumenbrook::app
