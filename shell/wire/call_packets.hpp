#pragma once

// The packets of a call socket, each kind with its one encoder and its one
// decoder: the web extension, the view and the fuzz target all read and
// write packets through here, so a change of form is made in this file and
// its source. A packet is a GVariant of type (yv): the kind's number, then
// the kind's own fields; PacketSocket carries its serialised bytes and its
// descriptors.
#include "base/gobject_ptr.hpp"
#include "shell/wire/bytes_form.hpp"

#include <glib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lumenbrook::shell::wire {

// The kind of a packet, as the packet carries it. Each direction takes only
// its own kinds.
enum class PacketKind : std::uint8_t {
    Call = 1,         // page to view
    BodyWritten = 2,  // page to view
    Reply = 3,        // view to page
    WriteBody = 4,    // view to page
};

// Where the body of a call is.
enum class BodyKind : std::uint8_t {
    None = 0,      // the JSON argument text is the body
    Attached = 1,  // the packet's first descriptor: a memory file sealed against writes and shrinking
    // The page's side holds the bytes (for the commands named in the
    // extension's start-up data) until the view sends WriteBody for the call.
    Held = 2,
};

// Page to view: a call. The view knows the document of its end of the
// socket, so the call names no page of its own.
struct CallPacket {
    std::uint64_t id = 0;
    std::string command;
    std::string json_args;  // empty for a binary body
    BodyKind body = BodyKind::None;
    std::uint64_t size = 0;  // of a binary body
    std::vector<std::pair<std::string, std::string>> headers;  // as the page named them

    friend bool operator==(const CallPacket&, const CallPacket&) = default;
};

// Page to view: the page's side has written the held body of call `id` into
// the file that WriteBody handed it.
struct BodyWrittenPacket {
    std::uint64_t id = 0;
    std::string failure;  // empty when every byte was written

    friend bool operator==(const BodyWrittenPacket&, const BodyWrittenPacket&) = default;
};

// View to page: the reply to call `id`. The bytes of an answer with a form
// come as the packet's first descriptor, which the web process reads from
// its first byte to its end: an open regular file, or a sealed memory file.
struct ReplyPacket {
    std::uint64_t id = 0;
    bool ok = false;
    std::string json_text;  // the answer, or the failure value; empty when the answer is bytes
    std::optional<BytesForm> form;
    std::uint64_t size = 0;  // the host's count of the answer's bytes

    friend bool operator==(const ReplyPacket&, const ReplyPacket&) = default;
};

// View to page: the file that the held body of call `id` goes into, as the
// packet's first descriptor. The page's side writes the bytes from the
// first, answers BodyWritten, and its call waits on for the reply.
struct WriteBodyPacket {
    std::uint64_t id = 0;

    friend bool operator==(const WriteBodyPacket&, const WriteBodyPacket&) = default;
};

using PagePacket = std::variant<CallPacket, BodyWrittenPacket>;
using ViewPacket = std::variant<ReplyPacket, WriteBodyPacket>;

// A packet's serialised bytes, for PacketSocket::send.
GBytesPtr encode(const CallPacket& packet);
GBytesPtr encode(const BodyWrittenPacket& packet);
GBytesPtr encode(const ReplyPacket& packet);
GBytesPtr encode(const WriteBodyPacket& packet);

// The packet that `bytes` hold, or nothing when they hold no packet of the
// direction's kinds with well-formed fields.
std::optional<PagePacket> decode_page_packet(GBytes* bytes);
std::optional<ViewPacket> decode_view_packet(GBytes* bytes);

}  // namespace lumenbrook::shell::wire
