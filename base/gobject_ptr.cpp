/*
 * Queues work to run once on the default GLib main context as an idle source.
 */
#include "base/gobject_ptr.hpp"

#include <functional>

namespace lumenbrook {

void post_to_main_loop(std::function<void()> work) {
    // The heap copy lives until GLib's destroy notify deletes it, after its single run.
    auto* task = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace lumenbrook
