#pragma once

// The messages between the web process's extension and the view. Both sides
// include this header, so a change of form is made in one place.
namespace lumenbrook::shell::wire {

// Page to view: one call. Parameters: command name, URI of the sending frame,
// JSON argument text (empty for a binary body), whether a binary body is
// attached, its size in bytes, request headers by name. A binary body is the
// first descriptor of the message's fd list: a memory file sealed against
// writes and shrinking.
inline constexpr const char* CALL_MESSAGE = "lumenbrook-call";
inline constexpr const char* CALL_PARAMETERS = "(sssbta{ss})";

// View to page: the reply to one call. Parameters: success, JSON text (the
// answer, or the failure value), whether a binary answer is attached, its
// size. A binary answer travels like a binary body.
inline constexpr const char* REPLY_MESSAGE = "lumenbrook-reply";
inline constexpr const char* REPLY_PARAMETERS = "(bsbt)";

// View to page: one event for the page's listeners. Parameters: event name,
// payload as JSON text.
inline constexpr const char* EVENT_MESSAGE = "lumenbrook-event";
inline constexpr const char* EVENT_PARAMETERS = "(ss)";

// The extension's start-up data: the application's origin and the plug-ins'
// page scripts.
inline constexpr const char* EXTENSION_DATA = "(sas)";

// The file name of the extension module, looked for in the extension folder.
inline constexpr const char* EXTENSION_MODULE = "liblumenbrook-web-extension.so";

}  // namespace lumenbrook::shell::wire
