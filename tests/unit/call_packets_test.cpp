/*
 * Checks the wire packets between page and view. Each packet kind must survive encode then decode,
 * and each decoder must reject bytes meant for the other direction, malformed GVariants, unknown
 * kinds and unknown enum values. A packet is a kind byte plus a variant holding that kind's field
 * tuple. hand_made and call_fields use this to build packets the encoders would never produce.
 */
#include "shell/wire/call_packets.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumenbrook::shell {
namespace {

using wire::PacketKind;

// The bytes of a packet made by hand: `kind` and `fields` (floating).
GBytesPtr hand_made(guchar kind, GVariant* fields) {
    // g_variant_ref_sink takes the floating packet, and with it the floating fields, into the
    // smart pointer, so both are freed when `packet` goes out of scope. The returned GBytesPtr
    // owns the bytes taken from it.
    const GVariantPtr packet(g_variant_ref_sink(g_variant_new("(yv)", kind, fields)));
    return GBytesPtr(g_variant_get_data_as_bytes(packet.get()));
}

// Fields in the call's "(tssyta{ss})" layout, with `body` as the byte after the two strings, so
// that an out-of-range body kind can be sent.
GVariant* call_fields(guchar body) {
    VariantBuilder headers(G_VARIANT_TYPE("a{ss}"));
    return g_variant_new("(tssyta{ss})", guint64{1}, "save_file", "", body, guint64{3}, headers.get());
}

TEST(CallPackets, EachKindComesBackAsItWasSent) {
    const wire::CallPacket call{7, "save_file", "", wire::BodyKind::Held, 1u << 20,
                                {{"X-Lumenbrook-Path", "/tmp/a b"}, {"x-other", ""}}};
    // decode_page_packet accepts only what a page sends, which is calls and body-written packets.
    // decode_view_packet accepts only replies and write-body packets.
    const auto page = wire::decode_page_packet(wire::encode(call).get());
    EXPECT_EQ(page, wire::PagePacket{call});

    const wire::BodyWrittenPacket written{7, "No space left on device (os error 28)"};
    EXPECT_EQ(wire::decode_page_packet(wire::encode(written).get()), wire::PagePacket{written});

    // Runs once with no answer form and once for each of the three forms. Without a form, the
    // reply carries JSON text "[1,2]". With a form, it carries empty text and a byte length of 12.
    // Both shapes must round-trip.
    for (std::optional<shell::wire::BytesForm> form : {std::optional<shell::wire::BytesForm>{}, std::optional{shell::wire::BytesForm::Buffer},
                                          std::optional{shell::wire::BytesForm::NumberArray}, std::optional{shell::wire::BytesForm::Base64}}) {
        const wire::ReplyPacket reply{9, form.has_value(), form ? "" : "[1,2]", form, form ? 12u : 0u};
        EXPECT_EQ(wire::decode_view_packet(wire::encode(reply).get()), wire::ViewPacket{reply});
    }
    EXPECT_EQ(wire::decode_view_packet(wire::encode(wire::WriteBodyPacket{11}).get()), wire::ViewPacket{wire::WriteBodyPacket{11}});
}

TEST(CallPackets, DecodersRefuseWhatIsNotAPacketOfTheirDirection) {
    struct Case {
        const char* what;
        GBytesPtr bytes;
        bool page;  // decoded as the view decodes, or as the page's side does
    };
    const guchar call = static_cast<guchar>(PacketKind::Call);
    const guchar reply = static_cast<guchar>(PacketKind::Reply);
    // Each case goes through one decoder only, and every case must decode to an empty result,
    // never a partial packet.
    Case cases[] = {
        {"no bytes", GBytesPtr(g_bytes_new(nullptr, 0)), true},
        {"no bytes", GBytesPtr(g_bytes_new(nullptr, 0)), false},
        {"bytes of no packet", GBytesPtr(g_bytes_new("\xff\x01garbage", 9)), true},
        {"a reply sent to the view", wire::encode(wire::ReplyPacket{1, true, "null", {}, 0}), true},
        {"a write-body sent to the view", wire::encode(wire::WriteBodyPacket{1}), true},
        {"a call sent to the page", wire::encode(wire::CallPacket{1, "get_app_version", "{}", {}, 0, {}}), false},
        {"a body-written sent to the page", wire::encode(wire::BodyWrittenPacket{1, ""}), false},
        {"an unknown kind", hand_made(0, call_fields(0)), true},
        {"an unknown kind", hand_made(9, call_fields(0)), true},
        {"an unknown kind", hand_made(9, g_variant_new("(t)", guint64{1})), false},
        {"a call with a reply's fields", hand_made(call, g_variant_new("(tbsyt)", guint64{1}, TRUE, "", 0, guint64{0})), true},
        {"a call with fields missing", hand_made(call, g_variant_new("(tss)", guint64{1}, "save_file", "")), true},
        {"a reply with a call's fields", hand_made(reply, call_fields(0)), false},
        {"an unknown body kind", hand_made(call, call_fields(3)), true},
        {"an unknown answer form", hand_made(reply, g_variant_new("(tbsyt)", guint64{1}, TRUE, "", 4, guint64{0})), false},
        {"an unknown answer form", hand_made(reply, g_variant_new("(tbsyt)", guint64{1}, TRUE, "", 0xFF, guint64{0})), false},
    };
    for (const Case& c : cases) {
        if (c.page)
            EXPECT_FALSE(wire::decode_page_packet(c.bytes.get())) << c.what;
        else
            EXPECT_FALSE(wire::decode_view_packet(c.bytes.get())) << c.what;
    }
}

}  // namespace
}  // namespace lumenbrook::shell
