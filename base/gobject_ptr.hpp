#pragma once

#include <glib-object.h>
#include <functional>
#include <memory>

namespace lumenbrook {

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

// A list of object references, such as a file chooser's files.
struct GObjectListFree {
    void operator()(GSList* list) const { g_slist_free_full(list, g_object_unref); }
};
using GObjectListPtr = std::unique_ptr<GSList, GObjectListFree>;

struct GBytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GVariantIterFree {
    void operator()(GVariantIter* iter) const { g_variant_iter_free(iter); }
};
using GVariantIterPtr = std::unique_ptr<GVariantIter, GVariantIterFree>;

struct GChecksumFree {
    void operator()(GChecksum* checksum) const { g_checksum_free(checksum); }
};
using GChecksumPtr = std::unique_ptr<GChecksum, GChecksumFree>;

// A GVariantBuilder on the stack that is cleared when dropped: what it holds
// is freed on every path, and a builder that a g_variant_new format already
// ended holds nothing.
class VariantBuilder {
public:
    explicit VariantBuilder(const GVariantType* type) { g_variant_builder_init(&m_builder, type); }
    ~VariantBuilder() { g_variant_builder_clear(&m_builder); }
    VariantBuilder(const VariantBuilder&) = delete;
    VariantBuilder& operator=(const VariantBuilder&) = delete;

    GVariantBuilder* get() { return &m_builder; }

private:
    GVariantBuilder m_builder;
};

// Runs `work` on the default main context's thread, queued behind what is
// already waiting there.
void post_to_main_loop(std::function<void()> work);

}  // namespace lumenbrook
