#pragma once

// The messages between the web process's extension and the view. Both sides
// include this header, so a change of form is made in one place. Calls and
// their replies travel only on a document's call socket (packet_socket.hpp
// carries them, call_packets.hpp holds their forms); WebKit's messages carry
// the socket itself and the view's events.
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
