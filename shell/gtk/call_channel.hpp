#pragma once

#include "base/gobject_ptr.hpp"
#include "shell/command_call.hpp"
#include "shell/wire/call_packets.hpp"
#include "shell/wire/packet_socket.hpp"

#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumenbrook::shell::gtk {

class GtkShellApplication;
class GtkWebviewWindow;

// The held bodies of one call socket's calls that its page's side is writing
// into their files, by call id, and the calls that arrived meanwhile.
struct BodyWrites {
    struct WaitingCall {
        wire::CallPacket call;
        std::uint64_t packet_bytes;  // of the call as it came
        std::vector<int> fds;
    };
    std::map<guint64, HeldBody::Done> writing;
    std::deque<WaitingCall> waiting_calls;
    std::uint64_t waiting_bytes = 0;  // of the packets in waiting_calls

    BodyWrites() = default;
    BodyWrites(const BodyWrites&) = delete;
    BodyWrites& operator=(const BodyWrites&) = delete;
    ~BodyWrites();
    // Fails every write still waiting (its page is gone).
    void fail_all();
};

// The view's end of one window's call socket: it takes the socket that the
// page's side hands over, decodes the calls that arrive on it into calls for
// the router, in the order that the page made them, and sends their replies
// and body writes back on it.
class ViewCallChannel {
public:
    ViewCallChannel(GtkShellApplication& app, GtkWebviewWindow& window) : m_app(app), m_window(window) {}
    ViewCallChannel(const ViewCallChannel&) = delete;
    ViewCallChannel& operator=(const ViewCallChannel&) = delete;

    // Takes the page's end of a call socket, or refuses it (closing it) when
    // the view does not show a page of the application's scheme.
    void accept(WebKitUserMessage* message);
    // Ends the current call socket (its page's side opens a new one at its
    // next call) and fails the body writes that wait on it. A reason given
    // is the page's side's to tell the calls that wait on the socket.
    void drop(std::string reason = {});
    const std::shared_ptr<BodyWrites>& body_writes() const { return m_body_writes; }

private:
    GtkShellApplication& m_app;
    GtkWebviewWindow& m_window;
    // The call socket of the page's current application document and that
    // document's address, as it was when the socket was handed over.
    std::shared_ptr<wire::PacketSocket> m_channel;
    std::string m_channel_uri;
    std::shared_ptr<BodyWrites> m_body_writes;
};

}  // namespace lumenbrook::shell::gtk
