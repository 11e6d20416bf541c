#include "base/gobject_ptr.hpp"

#include <gtest/gtest.h>

namespace {

using lumenbrook::GVariantPtr;
using lumenbrook::VariantBuilder;

int g_criticals = 0;

void count_critical(const gchar*, GLogLevelFlags, const gchar*, gpointer) { ++g_criticals; }

// A builder is cleared when dropped whether a g_variant_new format ended it
// or a failure left it unended: GLib reports no misuse either way, and what
// it held is freed (the sanitizer builds see a leak otherwise).
TEST(VariantBuilder, ABuilderIsReleasedOnceWhetherOrNotAFormatEndedIt) {
    const guint handler = g_log_set_handler("GLib", G_LOG_LEVEL_CRITICAL, count_critical, nullptr);
    g_criticals = 0;
    {
        VariantBuilder headers(G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(headers.get(), "{ss}", "content-type", "text/plain");
        const GVariantPtr call(g_variant_ref_sink(g_variant_new("(sa{ss})", "save", headers.get())));
        const GVariantPtr sent_headers(g_variant_get_child_value(call.get(), 1));
        EXPECT_EQ(g_variant_n_children(sent_headers.get()), 1u);
    }
    {
        VariantBuilder abandoned(G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(abandoned.get(), "{ss}", "content-type", "text/plain");
    }
    g_log_remove_handler("GLib", handler);
    EXPECT_EQ(g_criticals, 0);
}

}  // namespace
