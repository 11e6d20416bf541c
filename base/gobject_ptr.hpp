#pragma once

#include <glib-object.h>
#include <functional>
#include <memory>

namespace lumenbrook::shell::gtk {

// Owners of GLib handles: each releases its handle with the matching GLib call.
struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a "transfer full" answer).
template <class T>
GObjectPtr<T> adopt_ref(T* object) {
    return GObjectPtr<T>(object);
}
// Adds a reference of our own.
template <class T>
GObjectPtr<T> retain_ref(T* object) {
    return GObjectPtr<T>(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct GErrorFree {
    void operator()(GError* error) const {
        if (error != nullptr) g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GStrvFree {
    void operator()(char** strings) const { g_strfreev(strings); }
};
using GStrvPtr = std::unique_ptr<char*, GStrvFree>;

struct GVariantUnref {
    void operator()(GVariant* value) const {
        if (value != nullptr) g_variant_unref(value);
    }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// Runs `work` on the default main context's thread, queued behind what is
// already waiting there.
void post_to_main_loop(std::function<void()> work);

}  // namespace lumenbrook::shell::gtk
