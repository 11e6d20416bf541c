#pragma once

// The messages between the web process's extension and the view. Both sides
// include this header, so a change of form is made in one place. Calls and
// their replies travel only on a document's call socket; WebKit's messages
// carry the socket itself and the view's events.
#include <glib.h>

#include <cstdint>

namespace lumenbrook::shell::wire {

// View to page: one event for the page's listeners. Parameters: event name,
// payload as JSON text.
inline constexpr const char* EVENT_MESSAGE = "lumenbrook-event";
inline constexpr const char* EVENT_PARAMETERS = "(ss)";

// Page to view, once for every application document of a page's top frame:
// the page's end of a socket pair (SOCK_SEQPACKET) that carries this
// document's calls and their replies, as the first descriptor of the fd list.
// Parameters: URI of the document. The view binds the socket to the page it
// shows when the message arrives; a newer socket of the same page replaces it.
// A document whose socket the view has closed sends a new one before its
// next call.
inline constexpr const char* CHANNEL_MESSAGE = "lumenbrook-channel";
inline constexpr const char* CHANNEL_PARAMETERS = "(s)";

// On a call socket, page to view: call id, command name, JSON argument text
// (empty for a binary body), the body's kind (below), its size, request
// headers. An attached body is the packet's first descriptor: a memory file
// sealed against writes and shrinking.
inline constexpr const char* CHANNEL_CALL = "(tssyta{ss})";
// On a call socket, view to page: the reply to call id. Then success, JSON
// text (the answer, or the failure value), the BytesForm of an answer whose
// bytes come as the packet's first descriptor (NO_BYTES for none), and the
// host's count of those bytes. The web process reads them from the
// descriptor, from its first byte to its end: an open regular file, or a
// sealed memory file.
inline constexpr const char* CHANNEL_REPLY = "(tbsyt)";
inline constexpr guchar NO_BYTES = 0;

// Body kinds of CHANNEL_CALL.
inline constexpr guchar BODY_NONE = 0;      // the JSON argument text is the body
inline constexpr guchar BODY_ATTACHED = 1;  // a sealed memory file
// The page's side holds the bytes (for the commands named in the start-up
// data) until the view sends WRITE_BODY for the call.
inline constexpr guchar BODY_HELD = 2;
// Not a call: the page's side has written the held body of call id. The
// JSON argument text is empty, or the failure message when the bytes could
// not all be written; size is the count written. Name and headers are empty.
inline constexpr guchar BODY_WRITTEN = 3;

// Not a reply: a CHANNEL_REPLY with this form hands the page's side the file
// that the held body of call id goes into, as the packet's first descriptor.
// The page's side writes the bytes from the first, answers BODY_WRITTEN, and
// its call waits on for the reply.
inline constexpr guchar WRITE_BODY = 0xFF;

// The extension's start-up data: the application's origin, the plug-ins'
// page scripts, and the commands whose binary body the page's side holds on
// the socket until the view gives it a file to write it into.
inline constexpr const char* EXTENSION_DATA = "(sasas)";

// The file name of the extension module, looked for in the extension folder.
inline constexpr const char* EXTENSION_MODULE = "liblumenbrook-web-extension.so";

// Ceilings on what the view takes from a web process, which it cannot trust
// (the page's end trusts the view). Each is checked before anything is
// copied or mapped.
//
// A binary body: the most that one ArrayBuffer of the page can hold.
inline constexpr std::uint64_t MAX_BODY_BYTES = std::uint64_t{4} << 30;
// One call packet: name, JSON arguments and headers. Bulk bytes travel as
// binary bodies, and parsed JSON takes many times the room of its text.
inline constexpr std::uint64_t MAX_CALL_PACKET_BYTES = std::uint64_t{64} << 20;
// The memory that the host holds for the replies that wait for one document
// to read them: their bytes and the memory files it made for them. A
// document that lets more pile up loses its call socket. One answer larger
// than this (the pixels of a large image) may wait beside them: it is what
// the page asked for, and a page that asks for another before it reads the
// first still loses its socket.
inline constexpr std::uint64_t MAX_QUEUED_REPLY_BYTES = std::uint64_t{64} << 20;
// The descriptors of the user's files (answers that the web process reads
// itself) in those waiting replies. They cost the host no memory, only
// entries of its descriptor table, which commonly holds 1,024: a page that
// asks for many files at once and reads them as they come stays far below
// this, and one that never reads cannot take the host's table.
inline constexpr std::uint64_t MAX_QUEUED_REPLY_FILES = 512;

// The calls that wait behind a held body that the page's side is writing;
// a document that sends more meanwhile loses its call socket.
inline constexpr std::uint64_t MAX_WAITING_CALL_BYTES = std::uint64_t{64} << 20;

}  // namespace lumenbrook::shell::wire

// Until the view's end moves onto the typed packets, it takes the socket and
// the body writer from here.
#include "shell/wire/body_pieces.hpp"
#include "shell/wire/packet_socket.hpp"
