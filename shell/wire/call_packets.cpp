/*
 * Encodes each call-socket packet as a (yv) GVariant and decodes it back. Encoders build the
 * kind's fields and hand them to packet_of, which wraps them with the kind's number and takes the
 * serialised bytes. Decoders unwrap kind and fields through fields_of, check the fields' type and
 * copy them into the packet struct. Each direction's decoder accepts only its own two kinds, and
 * out-of-range body kinds or byte forms are refused rather than cast.
 */
#include "shell/wire/call_packets.hpp"

namespace lumenbrook::shell::wire {
namespace {

// Every packet: its kind, then the kind's fields as a value of the kind's
// type below.
constexpr const char* PACKET_TYPE = "(yv)";
// id, command name, JSON argument text, body kind, body size, headers.
constexpr const char* CALL_TYPE = "(tssyta{ss})";
// id, failure message.
constexpr const char* BODY_WRITTEN_TYPE = "(ts)";
// id, success, JSON text, form (NO_FORM or a BytesForm), byte count.
constexpr const char* REPLY_TYPE = "(tbsyt)";
// Form 0 means no byte answer; BytesForm starts at 1, so the two never clash.
constexpr guchar NO_FORM = 0;
// id.
constexpr const char* WRITE_BODY_TYPE = "(t)";

GBytesPtr packet_of(PacketKind kind, GVariant* fields) {
    // The floating fields are consumed by the packet; sinking the packet lets GVariantPtr release
    // it.
    const GVariantPtr packet(g_variant_ref_sink(g_variant_new(PACKET_TYPE, static_cast<guchar>(kind), fields)));
    // The GBytes keeps its own reference to the serialised data, so it outlives the packet.
    return GBytesPtr(g_variant_get_data_as_bytes(packet.get()));
}

// The fields of the packet in `bytes`, with its kind in `kind`.
GVariantPtr fields_of(GBytes* bytes, PacketKind& kind) {
    const GVariantPtr packet(g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(PACKET_TYPE), bytes, FALSE)));
    guchar number = 0;
    GVariant* fields = nullptr;
    // The inner fields come back as a new reference that the returned GVariantPtr takes over; the
    // kind is not checked here but by the caller.
    g_variant_get(packet.get(), "(yv)", &number, &fields);
    kind = static_cast<PacketKind>(number);
    return GVariantPtr(fields);
}

bool is_of_type(GVariant* fields, const char* type) { return g_variant_is_of_type(fields, G_VARIANT_TYPE(type)); }

std::optional<CallPacket> decode_call(GVariant* fields) {
    // Checked first, because g_variant_get with a format that does not match the value's type is
    // an error in GLib, not a soft failure.
    if (!is_of_type(fields, CALL_TYPE)) return std::nullopt;
    CallPacket call;
    const char* command = nullptr;
    const char* json_args = nullptr;
    guchar body = 0;
    GVariantIter* headers = nullptr;
    // The &s strings point into `fields` and are copied into the packet below.
    g_variant_get(fields, "(t&s&syta{ss})", &call.id, &command, &json_args, &body, &call.size, &headers);
    const GVariantIterPtr owned_headers(headers);
    // Kinds above Held are refused: a kind byte of 3 decodes to nothing, not to an unknown enum
    // value.
    if (body > static_cast<guchar>(BodyKind::Held)) return std::nullopt;
    call.command = command;
    call.json_args = json_args;
    call.body = static_cast<BodyKind>(body);
    const char* name = nullptr;
    const char* value = nullptr;
    while (g_variant_iter_next(headers, "{&s&s}", &name, &value)) call.headers.emplace_back(name, value);
    return call;
}

std::optional<BodyWrittenPacket> decode_body_written(GVariant* fields) {
    if (!is_of_type(fields, BODY_WRITTEN_TYPE)) return std::nullopt;
    BodyWrittenPacket written;
    const char* failure = nullptr;
    g_variant_get(fields, "(t&s)", &written.id, &failure);
    written.failure = failure;
    return written;
}

std::optional<ReplyPacket> decode_reply(GVariant* fields) {
    if (!is_of_type(fields, REPLY_TYPE)) return std::nullopt;
    ReplyPacket reply;
    gboolean ok = FALSE;
    const char* json_text = nullptr;
    guchar form = NO_FORM;
    g_variant_get(fields, "(tb&syt)", &reply.id, &ok, &json_text, &form, &reply.size);
    // Forms above Base64 are refused; 0 stays an empty optional and 1 to 3 become the matching
    // BytesForm.
    if (form > static_cast<guchar>(BytesForm::Base64)) return std::nullopt;
    reply.ok = ok != FALSE;
    reply.json_text = json_text;
    if (form != NO_FORM) reply.form = static_cast<BytesForm>(form);
    return reply;
}

std::optional<WriteBodyPacket> decode_write_body(GVariant* fields) {
    if (!is_of_type(fields, WRITE_BODY_TYPE)) return std::nullopt;
    WriteBodyPacket write;
    g_variant_get(fields, "(t)", &write.id);
    return write;
}

// The packet in `bytes` when it is of one of a direction's two kinds, each
// with its decoder of the kind's fields.
template <typename Packet, typename First, typename Second>
std::optional<Packet> decode_one_of(GBytes* bytes, PacketKind first, std::optional<First> (*decode_first)(GVariant*),
                                    PacketKind second, std::optional<Second> (*decode_second)(GVariant*)) {
    // The kind picks the decoder; a kind of the other direction, an unknown kind or fields of the
    // wrong type give nothing.
    PacketKind kind{};
    const GVariantPtr fields = fields_of(bytes, kind);
    if (kind == first) {
        if (auto packet = decode_first(fields.get())) return Packet{std::move(*packet)};
    } else if (kind == second) {
        if (auto packet = decode_second(fields.get())) return Packet{std::move(*packet)};
    }
    return std::nullopt;
}

}  // namespace

GBytesPtr encode(const CallPacket& packet) {
    VariantBuilder headers(G_VARIANT_TYPE("a{ss}"));
    // Headers go in the packet's order and a{ss} is an array of entries, so duplicates and order
    // survive a round trip.
    for (const auto& [name, value] : packet.headers) g_variant_builder_add(headers.get(), "{ss}", name.c_str(), value.c_str());
    // guint64{} gives the varargs the 64-bit width that the t slots read.
    return packet_of(PacketKind::Call,
                     g_variant_new(CALL_TYPE, guint64{packet.id}, packet.command.c_str(), packet.json_args.c_str(),
                                   static_cast<guchar>(packet.body), guint64{packet.size}, headers.get()));
}

GBytesPtr encode(const BodyWrittenPacket& packet) {
    return packet_of(PacketKind::BodyWritten, g_variant_new(BODY_WRITTEN_TYPE, guint64{packet.id}, packet.failure.c_str()));
}

GBytesPtr encode(const ReplyPacket& packet) {
    const guchar form = packet.form ? static_cast<guchar>(*packet.form) : NO_FORM;
    return packet_of(PacketKind::Reply, g_variant_new(REPLY_TYPE, guint64{packet.id}, gboolean{packet.ok},
                                                      packet.json_text.c_str(), form, guint64{packet.size}));
}

GBytesPtr encode(const WriteBodyPacket& packet) {
    return packet_of(PacketKind::WriteBody, g_variant_new(WRITE_BODY_TYPE, guint64{packet.id}));
}

std::optional<PagePacket> decode_page_packet(GBytes* bytes) {
    return decode_one_of<PagePacket>(bytes, PacketKind::Call, decode_call, PacketKind::BodyWritten, decode_body_written);
}

std::optional<ViewPacket> decode_view_packet(GBytes* bytes) {
    return decode_one_of<ViewPacket>(bytes, PacketKind::Reply, decode_reply, PacketKind::WriteBody, decode_write_body);
}

}  // namespace lumenbrook::shell::wire
