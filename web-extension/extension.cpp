// The web process's half of the command transport. WebKit loads this module
// into every web process of the application. It installs the native half of
// window.__HOST__ into the top frame of pages served from the application's
// origin, sends calls to the view on the document's call socket, and hands
// the view's events to the page's listeners.
#include "base/gobject_ptr.hpp"
#include "base/memory_file.hpp"
#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "shell/wire/body_pieces.hpp"
#include "shell/wire/call_packets.hpp"
#include "shell/wire/packet_socket.hpp"
#include "shell/wire/transport_wire.hpp"
#include "web-extension/prelude.hpp"

#include <webkit2/webkit-web-extension.h>
#include <gio/gunixfdlist.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <sys/socket.h>
#include <utility>
#include <memory>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <type_traits>
#include <unistd.h>
#include <variant>
#include <vector>

namespace lumenbrook::web_extension {
namespace {

namespace wire = shell::wire;

// What a page's top frame holds while its document is a page of the
// application: the document's script context, its address when it was
// installed, and the prelude's event sink; also the document's end of its
// call socket and the calls that wait for their reply. Both end with the
// document, so a later document never sees this one's answers.
// A call on the socket that waits for its reply: the page's done callback,
// and, for a held body that the view did not ask for while the call was
// made, the copy of its bytes as they were then (or why there is none),
// which goes into the file that the view hands over.
struct ChannelCall {
    GObjectPtr<JSCValue> done;
    bool holds_body = false;
    UniqueFd held_copy;
    guint64 held_size = 0;
    std::string held_failure;
};

// The typed array that the answers given to the page as numbers or as base64
// text are read into: only the prelude sees it, and only while it builds the
// page's value. Calls in a row reuse it, since memory the process already
// holds costs far less than new memory; it is let go a second after its last
// use, so an idle page holds none of it.
class ReadBuffer {
public:
    ReadBuffer() = default;
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;
    ~ReadBuffer() {
        if (m_release != 0) g_source_remove(m_release);
    }

    // Gives up its typed array for one read: one of at least `size` bytes,
    // `capacity` in all.
    GObjectPtr<JSCValue> take(JSCContext* context, guint64 size, guint64& capacity);
    // Keeps `array` (of `capacity` bytes) for the next call, for a second.
    void keep(GObjectPtr<JSCValue> array, guint64 capacity);

private:
    GObjectPtr<JSCValue> m_array;
    guint64 m_capacity = 0;
    guint m_release = 0;
};

struct ApplicationDocument {
    GObjectPtr<JSCContext> context;
    std::string uri;
    GObjectPtr<JSCValue> event_sink;
    // Null once the view has closed its end, until the next call opens a new
    // socket.
    std::unique_ptr<wire::PacketSocket> channel;
    // Whether the view has sent anything on the current socket.
    bool channel_heard = false;
    guint64 next_call = 0;
    std::map<guint64, ChannelCall> pending;
    ReadBuffer read_buffer;
};

struct Extension {
    WebKitWebExtension* extension = nullptr;
    std::string origin;
    std::vector<std::string> plugin_scripts;
    std::vector<std::string> held_body_commands;
    // By page id; a page whose top frame shows anything else has no entry.
    std::map<guint64, ApplicationDocument> documents;
};

Extension* g_extension = nullptr;

bool is_application_uri(const char* uri) { return uri != nullptr && std::string_view(uri).starts_with(g_extension->origin); }

// The page's application document, when `context` is its script context:
// calls and events are only for the document that holds the host object now.
ApplicationDocument* current_document(guint64 page_id, JSCContext* context) {
    auto found = g_extension->documents.find(page_id);
    if (found == g_extension->documents.end() || found->second.context.get() != context) return nullptr;
    return &found->second;
}

void report_exception(JSCContext* context, const char* what) {
    if (JSCException* exception = jsc_context_get_exception(context)) {
        GCharPtr report(jsc_exception_report(exception));
        g_printerr("LumenBrook: %s: %s\n", what, report.get());
        jsc_context_clear_exception(context);
    }
}

// How the page's done(ok, value, form) takes the value.
enum class Settled { JsonText = 0, Value = 1, NumberArray = 2, Base64 = 3 };

void settle(JSCValue* done, bool ok, JSCValue* value, Settled form) {
    GObjectPtr<JSCValue> result(jsc_value_function_call(done, G_TYPE_BOOLEAN, ok, JSC_TYPE_VALUE, value, G_TYPE_INT,
                                                        static_cast<int>(form), G_TYPE_NONE));
    report_exception(jsc_value_get_context(done), "a call's answer could not be delivered");
}

void settle_with_message(JSCValue* done, std::string_view message) {
    GObjectPtr<JSCValue> text(jsc_value_new_string(jsc_value_get_context(done), std::string(message).c_str()));
    settle(done, false, text.get(), Settled::Value);
}

// Asks the kernel to back the whole 2 MiB pages inside [data, data + size)
// with huge pages: filling fresh memory is dominated by page faults, and a
// huge page takes one fault where small pages take 512.
void prefer_huge_pages(void* data, gsize size) {
    constexpr std::uintptr_t HUGE_PAGE = 2u << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(HUGE_PAGE - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

GObjectPtr<JSCValue> new_byte_array(JSCContext* context, guint64 size) {
    GObjectPtr<JSCValue> array(jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size));
    gsize length = 0;
    prefer_huge_pages(jsc_value_typed_array_get_data(array.get(), &length), size);
    return array;
}

std::uint8_t* bytes_of(JSCValue* array) {
    gsize length = 0;
    return static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(array, &length));
}

// Reads all of `fd` from its first byte to its end straight into `array`, a
// typed array of `capacity` bytes: the bytes' one copy (JavaScriptCore refuses
// array buffers over memory that it did not allocate). A file that grew
// meanwhile goes on into a larger array, which replaces `array`. Answers the
// count of bytes read, or nothing with `error` set.
std::optional<guint64> read_whole_file(JSCContext* context, int fd, GObjectPtr<JSCValue>& array, guint64& capacity,
                                       std::string& error) {
    std::uint8_t* data = bytes_of(array.get());
    guint64 filled = 0;
    for (;;) {
        if (filled == capacity) {
            std::uint8_t probe = 0;
            const ssize_t more = pread(fd, &probe, 1, static_cast<off_t>(filled));
            if (more < 0 && errno == EINTR) continue;
            if (more < 0) {
                error = lumenbrook::os_error_text(errno);
                return std::nullopt;
            }
            if (more == 0) return filled;
            const guint64 larger = std::max<guint64>(capacity * 2, capacity + 65536);
            GObjectPtr<JSCValue> grown = new_byte_array(context, larger);
            std::uint8_t* grown_data = bytes_of(grown.get());
            std::memcpy(grown_data, data, filled);
            grown_data[filled++] = probe;
            array = std::move(grown);
            data = grown_data;
            capacity = larger;
            continue;
        }
        const ssize_t n = pread(fd, data + filled, std::min<guint64>(capacity - filled, 1u << 30), static_cast<off_t>(filled));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = lumenbrook::os_error_text(errno);
            return std::nullopt;
        }
        if (n == 0) return filled;
        filled += static_cast<guint64>(n);
    }
}

// Drops the reference that an answer's ArrayBuffer holds on the typed array
// whose memory it uses. The engine lets go of the buffer while it collects,
// and on the thread that holds the buffer last (a worker that it was
// transferred to): the reference is dropped later, on the main loop, which
// the array's context belongs to.
void release_on_main_loop(gpointer array) {
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer value) -> gboolean {
        g_object_unref(value);
        return G_SOURCE_REMOVE;
    }, array, nullptr);
}

// The page's ArrayBuffer of an answer, over the first `size` bytes of
// `array`, which the bytes were read into: not `array`'s own buffer, which
// the C API's access to its bytes has locked for good (a locked buffer
// cannot be transferred), but a buffer made over the same memory, which
// holds no such lock, so the page may transfer it as any buffer of its own.
// The memory is the engine's (a buffer over any other memory is refused in
// the web process), and `array` lives as long as the buffer.
GObjectPtr<JSCValue> page_buffer_over(JSCContext* context, GObjectPtr<JSCValue> array, guint64 size) {
    if (size == 0) {
        GObjectPtr<JSCValue> empty(jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, 0));
        return GObjectPtr<JSCValue>(jsc_value_typed_array_get_buffer(empty.get()));
    }
    void* data = bytes_of(array.get());
    return GObjectPtr<JSCValue>(jsc_value_new_array_buffer(context, data, size, release_on_main_loop, array.release()));
}

// A new ArrayBuffer holding all of `fd`, which the page keeps. `size` is the
// host's count, which a file that changed meanwhile no longer matches: it then
// gives the bytes it holds now.
GObjectPtr<JSCValue> read_into_page_buffer(JSCContext* context, int fd, guint64 size, std::string& error) {
    GObjectPtr<JSCValue> array = new_byte_array(context, size);
    guint64 capacity = size;
    const std::optional<guint64> filled = read_whole_file(context, fd, array, capacity, error);
    if (!filled) return {};
    return page_buffer_over(context, std::move(array), *filled);
}

GObjectPtr<JSCValue> ReadBuffer::take(JSCContext* context, guint64 size, guint64& capacity) {
    if (m_array && m_capacity >= size) {
        capacity = m_capacity;
        return std::move(m_array);
    }
    m_array.reset();
    capacity = size;
    return new_byte_array(context, size);
}

void ReadBuffer::keep(GObjectPtr<JSCValue> array, guint64 capacity) {
    m_array = std::move(array);
    m_capacity = capacity;
    if (m_release != 0) g_source_remove(m_release);
    m_release = g_timeout_add(1000, [](gpointer self) {
        auto* buffer = static_cast<ReadBuffer*>(self);
        buffer->m_array.reset();
        buffer->m_capacity = 0;
        buffer->m_release = 0;
        return G_SOURCE_REMOVE;
    }, this);
}

// A view of the bytes of all of `fd`, read into the document's read buffer,
// for the prelude to make the page's value from.
GObjectPtr<JSCValue> read_into_read_buffer(ReadBuffer& buffer, JSCContext* context, int fd, guint64 size,
                                           std::string& error) {
    guint64 capacity = 0;
    GObjectPtr<JSCValue> array = buffer.take(context, size, capacity);
    const std::optional<guint64> filled = read_whole_file(context, fd, array, capacity, error);
    GObjectPtr<JSCValue> view;
    if (filled) {
        GObjectPtr<JSCValue> bytes(jsc_value_typed_array_get_buffer(array.get()));
        view.reset(jsc_value_new_typed_array_with_buffer(bytes.get(), JSC_TYPED_ARRAY_UINT8, 0, static_cast<gssize>(*filled)));
    }
    buffer.keep(std::move(array), capacity);
    return view;
}

// Settles a call with the view's reply; `bytes_fd` (owned) holds the bytes of
// an answer that has a form. Answers that the page gets as numbers or as
// base64 text are read into the document's `read_buffer`.
void deliver_reply(JSCValue* done, const wire::ReplyPacket& reply, int bytes_fd, ReadBuffer& read_buffer) {
    const UniqueFd fd(bytes_fd);
    JSCContext* context = jsc_value_get_context(done);
    if (!reply.form) {
        GObjectPtr<JSCValue> text(jsc_value_new_string(context, reply.json_text.c_str()));
        settle(done, reply.ok, text.get(), Settled::JsonText);
        return;
    }
    if (fd.get() < 0) {
        settle_with_message(done, "the answer's bytes are missing");
        return;
    }
    std::string failure;
    GObjectPtr<JSCValue> value;
    Settled settled = Settled::Value;
    switch (*reply.form) {
    case shell::wire::BytesForm::Buffer:
        value = read_into_page_buffer(context, fd.get(), reply.size, failure);
        break;
    case shell::wire::BytesForm::NumberArray:
    case shell::wire::BytesForm::Base64:
        // The page's side turns the bytes into the page's value in one pass.
        value = read_into_read_buffer(read_buffer, context, fd.get(), reply.size, failure);
        settled = *reply.form == shell::wire::BytesForm::Base64 ? Settled::Base64 : Settled::NumberArray;
        break;
    }
    if (!value) {
        settle_with_message(done, failure);
        return;
    }
    settle(done, reply.ok, value.get(), settled);
}

struct PageBinding {
    guint64 page_id;
};

// The bytes of the page's buffer a piece at a time, each copied by the
// prelude's copyPiece into a buffer of this side's own. This side never
// touches the page's buffer itself: the C API's access to a buffer locks it
// for good, and a locked buffer cannot be transferred (postMessage refuses
// it). The copy of a piece lands in memory that the previous piece just
// used, so it costs little beside the write.
class PagePieces {
public:
    // `size` is the body's: a smaller body needs no more than its own size.
    PagePieces(JSCContext* context, JSCValue* copy_piece, JSCValue* source, guint64 size)
        : m_context(context), m_copy_piece(copy_piece), m_source(source),
          m_target(jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8,
                                             std::max<guint64>(1, std::min(size, wire::BODY_PIECE_BYTES)))),
          m_data(bytes_of(m_target.get())) {}

    const std::uint8_t* operator()(std::uint64_t offset, std::uint64_t length) {
        GObjectPtr<JSCValue> ignored(jsc_value_function_call(m_copy_piece, JSC_TYPE_VALUE, m_target.get(), JSC_TYPE_VALUE,
                                                             m_source, G_TYPE_DOUBLE, static_cast<double>(offset),
                                                             G_TYPE_DOUBLE, static_cast<double>(length), G_TYPE_NONE));
        if (jsc_context_get_exception(m_context) != nullptr) {
            report_exception(m_context, "a call's bytes could not be read");
            m_failed = true;
            return nullptr;
        }
        return m_data;
    }

    // Whether a piece could not be had, as opposed to a failure to write it.
    bool failed() const { return m_failed; }

private:
    JSCContext* m_context;
    JSCValue* m_copy_piece;
    JSCValue* m_source;
    GObjectPtr<JSCValue> m_target;
    std::uint8_t* m_data;
    bool m_failed = false;
};

// A sealed memory file holding the `size` bytes that `pieces` gives of the
// page's typed array as it is now: the call takes its body when it is made,
// and the page may change or transfer its buffer at once. Null with `error`
// set on failure.
UniqueFd sealed_copy_of_body(PagePieces& pieces, guint64 size, std::string& error) {
    auto file = lumenbrook::make_memory_file("lumenbrook-body");
    if (!file) {
        error = file.error();
        return {};
    }
    error = wire::write_in_pieces(file->get(), size, std::ref(pieces), [] { return false; });
    if (!error.empty()) {
        if (!pieces.failed()) error = "write: " + error;
        return {};
    }
    if (auto sealed = lumenbrook::seal_memory_file(file->get()); !sealed) {
        error = sealed.error();
        return {};
    }
    return std::move(*file);
}

// How long a call with a held body waits for the view's file before it keeps
// a copy of the bytes: the host makes the file within milliseconds unless it
// is busy, and the page's script waits meanwhile.
constexpr std::chrono::milliseconds HELD_BODY_WAIT{500};

// Writes the body into the file of call `id` and tells the view; the writing
// stops when the view's end goes away. A `failure` given is told instead.
void write_body_and_tell(ApplicationDocument& document, guint64 id, int file, guint64 size, const wire::BodyPieces& pieces,
                         std::string failure) {
    wire::PacketSocket& channel = *document.channel;
    if (failure.empty()) failure = wire::write_in_pieces(file, size, pieces, [&channel] { return channel.peer_gone(); });
    channel.send(wire::encode(wire::BodyWrittenPacket{id, std::move(failure)}).get(), {});
}

// A held body goes into its file as the page's buffer holds it when the call
// is made, as a request body is taken at the call: what the page does with
// the buffer afterwards (changes it, transfers it) changes nothing. The view
// normally asks for it at once, and the bytes go from the page's buffer into
// the file before the call returns; a view that is slow to ask gets them
// from a copy. Other calls' packets that arrive meanwhile are handed on
// afterwards in their order, and a reply to this call without a file (the
// host refused the call) settles it as usual.
void hold_body(ApplicationDocument& document, guint64 id, JSCValue* copy_piece, JSCValue* source, guint64 size) {
    PagePieces pieces(document.context.get(), copy_piece, source, size);
    GBytesPtr taken;
    std::vector<int> fds;
    const auto waited = document.channel->wait_for(
        [id](GBytes* bytes, const std::vector<int>&) {
            using Match = wire::PacketSocket::Match;
            const std::optional<wire::ViewPacket> packet = wire::decode_view_packet(bytes);
            if (!packet) return Match::Keep;
            return std::visit(
                [id]<typename Packet>(const Packet& of_view) {
                    if (of_view.id != id) return Match::Keep;
                    return std::is_same_v<Packet, wire::WriteBodyPacket> ? Match::Take : Match::Stop;
                },
                *packet);
        },
        HELD_BODY_WAIT, taken, fds);
    if (waited == wire::PacketSocket::Waited::Taken) {
        document.channel_heard = true;
        const UniqueFd file(fds.empty() ? -1 : std::exchange(fds[0], -1));
        wire::close_untaken(fds);
        write_body_and_tell(document, id, file.get(), size, std::ref(pieces),
                            file ? "" : "the host's file for the call's bytes is missing");
        return;
    }
    if (waited != wire::PacketSocket::Waited::TimedOut) return;
    ChannelCall& call = document.pending[id];
    call.holds_body = true;
    call.held_size = size;
    std::string failure;
    call.held_copy = sealed_copy_of_body(pieces, size, failure);
    if (!call.held_copy) call.held_failure = "the call's bytes could not be kept: " + failure;
}

std::expected<void, std::string> open_call_channel(WebKitWebPage* page, ApplicationDocument& document);

// native.call(name, jsonText, bytes, headersJson, done, copyPiece)
void native_call(GPtrArray* args, gpointer data) {
    const auto* binding = static_cast<PageBinding*>(data);
    if (args->len < 6 || !jsc_value_is_function(static_cast<JSCValue*>(args->pdata[4])) ||
        !jsc_value_is_function(static_cast<JSCValue*>(args->pdata[5])))
        return;
    auto arg = [&](guint i) { return static_cast<JSCValue*>(args->pdata[i]); };
    JSCValue* done = arg(4);
    JSCContext* context = jsc_value_get_context(done);

    // A call is sent only from the document that holds the host object now:
    // the top frame's current document, on the application's origin.
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension->extension, binding->page_id);
    ApplicationDocument* document = page != nullptr ? current_document(binding->page_id, context) : nullptr;
    if (document == nullptr) {
        settle_with_message(done, "call refused: the page is not part of the application");
        return;
    }
    if (!document->channel) {
        if (auto opened = open_call_channel(page, *document); !opened) {
            settle_with_message(done, opened.error());
            return;
        }
    }
    const GCharPtr name(jsc_value_to_string(arg(0)));
    const GCharPtr json_text(jsc_value_is_string(arg(1)) ? jsc_value_to_string(arg(1)) : g_strdup(""));
    const GCharPtr headers_json(jsc_value_to_string(arg(3)));

    // The view knows the document of its end of the socket: the call names
    // no page of its own.
    wire::CallPacket call;
    call.command = name.get();
    {
        GObjectPtr<JSCValue> parsed(jsc_value_new_from_json(context, headers_json.get()));
        if (parsed && jsc_value_is_object(parsed.get())) {
            const GStrvPtr keys(jsc_value_object_enumerate_properties(parsed.get()));
            for (char** key = keys.get(); key != nullptr && *key != nullptr; ++key) {
                GObjectPtr<JSCValue> value(jsc_value_object_get_property(parsed.get(), *key));
                const GCharPtr text(jsc_value_to_string(value.get()));
                call.headers.emplace_back(*key, text.get());
            }
        }
    }

    const bool binary = jsc_value_is_typed_array(arg(2));
    gsize size = binary ? jsc_value_typed_array_get_size(arg(2)) : 0;
    // The body of a command that writes it into a file stays here until the
    // view hands over that file: its bytes are copied once, straight into the
    // file.
    const auto& held_names = g_extension->held_body_commands;
    const bool held = binary &&
                      std::find(held_names.begin(), held_names.end(), std::string_view(name.get())) != held_names.end();
    UniqueFd body_fd;
    if (binary && !held) {
        std::string error;
        PagePieces pieces(context, arg(5), arg(2), size);
        body_fd = sealed_copy_of_body(pieces, size, error);
        if (!body_fd) {
            settle_with_message(done, "the call's bytes cannot be handed over: " + error);
            return;
        }
    }
    const guint64 id = ++document->next_call;
    call.id = id;
    if (!binary) call.json_args = json_text.get();
    call.body = held ? wire::BodyKind::Held : binary ? wire::BodyKind::Attached : wire::BodyKind::None;
    call.size = size;
    const GBytesPtr packet = wire::encode(call);
    // The view would close the socket on a larger packet: refuse the one call
    // instead.
    if (g_bytes_get_size(packet.get()) > wire::MAX_CALL_PACKET_BYTES) {
        settle_with_message(done, "the call's arguments and headers are over the ceiling of " +
                                      std::to_string(wire::MAX_CALL_PACKET_BYTES) + " bytes");
        return;
    }
    std::vector<int> body;
    if (body_fd) body.push_back(body_fd.release());
    const bool sent = document->channel->send(packet.get(), std::move(body));
    if (!sent) {
        settle_with_message(done, "the call cannot be handed over");
        return;
    }
    document->pending[id].done = retain_ref(done);
    if (held) hold_body(*document, id, arg(5), arg(2), size);
}

// native.setEventSink(fn)
void native_set_event_sink(GPtrArray* args, gpointer data) {
    const auto* binding = static_cast<PageBinding*>(data);
    if (args->len < 1 || !jsc_value_is_function(static_cast<JSCValue*>(args->pdata[0]))) return;
    auto* sink = static_cast<JSCValue*>(args->pdata[0]);
    if (ApplicationDocument* document = current_document(binding->page_id, jsc_value_get_context(sink)))
        document->event_sink = retain_ref(sink);
}

// Writes the copy of a held body into the file of its call and tells the view.
void write_held_copy(ApplicationDocument& document, guint64 id, ChannelCall& call, int file) {
    const UniqueFd copy = std::move(call.held_copy);
    call.holds_body = false;
    const wire::BodyPieces none = [](std::uint64_t, std::uint64_t) { return nullptr; };
    if (!call.held_failure.empty() || call.held_size == 0)
        return write_body_and_tell(document, id, file, call.held_size, none, std::move(call.held_failure));
    void* map = mmap(nullptr, call.held_size, PROT_READ, MAP_SHARED, copy.get(), 0);
    if (map == MAP_FAILED)
        return write_body_and_tell(document, id, file, call.held_size, none,
                                   "the call's bytes could not be kept: " + lumenbrook::os_error_text(errno));
    const auto* data = static_cast<const std::uint8_t*>(map);
    write_body_and_tell(document, id, file, call.held_size,
                        [data](std::uint64_t offset, std::uint64_t) { return data + offset; }, {});
    munmap(map, call.held_size);
}

// A reply on the document's call socket settles its call; a WriteBody
// packet has its held body written and tells the view. The view is trusted:
// a packet that does not decode is dropped.
void on_channel_packet(guint64 page_id, GBytes* bytes, std::vector<int>& fds) {
    auto found = g_extension->documents.find(page_id);
    if (found == g_extension->documents.end()) return;
    ApplicationDocument& document = found->second;
    document.channel_heard = true;
    const std::optional<wire::ViewPacket> packet = wire::decode_view_packet(bytes);
    if (!packet) return;
    if (const auto* write = std::get_if<wire::WriteBodyPacket>(&*packet)) {
        auto pending = document.pending.find(write->id);
        if (pending == document.pending.end() || !pending->second.holds_body || fds.empty() || !document.channel) return;
        const UniqueFd file(std::exchange(fds[0], -1));
        write_held_copy(document, write->id, pending->second, file.get());
        return;
    }
    const auto& reply = std::get<wire::ReplyPacket>(*packet);
    auto pending = document.pending.find(reply.id);
    if (pending == document.pending.end()) return;
    GObjectPtr<JSCValue> done = std::move(pending->second.done);
    document.pending.erase(pending);
    deliver_reply(done.get(), reply, fds.empty() ? -1 : std::exchange(fds[0], -1), document.read_buffer);
}

// The view closes its end of a socket that it refuses at once, before it
// sends anything (it did not show a page of the application when the socket
// arrived). An honest document otherwise loses its socket when what waits on
// it to read passes its bound or a send fails, and the view then says why
// before it closes its end; or when its window or the host is gone.
std::string channel_closed_message(const ApplicationDocument& document) {
    const wire::PacketSocket& channel = *document.channel;
    if (!channel.end_reason().empty() && !channel.ended_by_peer())
        return "this page's call socket failed before the host answered: " + channel.end_reason();
    if (!document.channel_heard) return "call refused: the page is not part of the application";
    if (channel.end_reason().empty()) return "the host closed this page's call socket before it answered";
    return "the host closed this page's call socket before it answered: " + channel.end_reason();
}

// The view closed its end: the calls that waited on it fail with the reason,
// and the document's next call opens a new socket.
void on_channel_closed(guint64 page_id) {
    auto found = g_extension->documents.find(page_id);
    if (found == g_extension->documents.end()) return;
    ApplicationDocument& document = found->second;
    std::map<guint64, ChannelCall> waiting = std::move(document.pending);
    const std::string message = channel_closed_message(document);
    document.channel.reset();
    for (auto& [id, call] : waiting) settle_with_message(call.done.get(), message);
}

// Gives the view one end of a fresh socket pair for this document's calls.
// The document keeps the other; a new document (or a page off the
// application's origin) drops it, which the view sees as the socket's end.
std::expected<void, std::string> open_call_channel(WebKitWebPage* page, ApplicationDocument& document) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return std::unexpected("the call cannot be handed over: no call socket: " + lumenbrook::os_error_text(errno));
    document.channel_heard = false;
    const guint64 page_id = webkit_web_page_get_id(page);
    document.channel = std::make_unique<wire::PacketSocket>(
        ends[0], [page_id](GBytes* packet, std::vector<int>& fds) { on_channel_packet(page_id, packet, fds); },
        [page_id] { on_channel_closed(page_id); });
    GObjectPtr<GUnixFDList> fds(g_unix_fd_list_new_from_array(&ends[1], 1));  // takes the descriptor
    webkit_web_page_send_message_to_view(
        page,
        webkit_user_message_new_with_fd_list(wire::CHANNEL_MESSAGE, g_variant_new(wire::CHANNEL_PARAMETERS, document.uri.c_str()),
                                             fds.get()),
        nullptr, nullptr, nullptr);
    return {};
}

GObjectPtr<JSCValue> native_function(JSCContext* context, const char* name, GCallback callback, guint64 page_id) {
    return GObjectPtr<JSCValue>(jsc_value_new_function_variadic(context, name, callback, new PageBinding{page_id},
                                                                [](gpointer data) { delete static_cast<PageBinding*>(data); },
                                                                G_TYPE_NONE));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    const guint64 page_id = webkit_web_page_get_id(page);
    g_extension->documents.erase(page_id);
    const char* uri = webkit_frame_get_uri(frame);
    if (!is_application_uri(uri)) return;

    GObjectPtr<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
    ApplicationDocument& document = g_extension->documents[page_id];
    document.context = retain_ref(context.get());
    document.uri = uri;
    // A socket that cannot be made now is tried again at the first call.
    (void)open_call_channel(page, document);
    GObjectPtr<JSCValue> native(jsc_value_new_object(context.get(), nullptr, nullptr));
    GObjectPtr<JSCValue> call = native_function(context.get(), "call", G_CALLBACK(native_call), page_id);
    GObjectPtr<JSCValue> sink = native_function(context.get(), "setEventSink", G_CALLBACK(native_set_event_sink), page_id);
    jsc_value_object_set_property(native.get(), "call", call.get());
    jsc_value_object_set_property(native.get(), "setEventSink", sink.get());

    GObjectPtr<JSCValue> prelude(jsc_context_evaluate(context.get(), PRELUDE_SOURCE, -1));
    report_exception(context.get(), "the host object could not be installed");
    if (prelude && jsc_value_is_function(prelude.get())) {
        GObjectPtr<JSCValue> done(jsc_value_function_call(prelude.get(), JSC_TYPE_VALUE, native.get(), G_TYPE_NONE));
        report_exception(context.get(), "the host object could not be installed");
    }
    for (const std::string& script : g_extension->plugin_scripts) {
        GObjectPtr<JSCValue> ignored(jsc_context_evaluate(context.get(), script.c_str(), static_cast<gssize>(script.size())));
        report_exception(context.get(), "a plug-in's page script failed");
    }
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (std::strcmp(webkit_user_message_get_name(message), wire::EVENT_MESSAGE) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(wire::EVENT_PARAMETERS))) return TRUE;
    auto found = g_extension->documents.find(webkit_web_page_get_id(page));
    if (found == g_extension->documents.end() || !found->second.event_sink) return TRUE;  // no application page listens here now
    JSCValue* sink = found->second.event_sink.get();
    const char* event = nullptr;
    const char* payload = nullptr;
    g_variant_get(parameters, "(&s&s)", &event, &payload);
    GObjectPtr<JSCValue> result(jsc_value_function_call(sink, G_TYPE_STRING, event, G_TYPE_STRING, payload, G_TYPE_NONE));
    report_exception(jsc_value_get_context(sink), "an event could not be delivered");
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

}  // namespace
}  // namespace lumenbrook::web_extension

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                              const GVariant* user_data) {
    using namespace lumenbrook::web_extension;
    auto* state = new Extension();  // lives as long as the web process
    state->extension = extension;
    auto* data = const_cast<GVariant*>(user_data);
    if (data != nullptr && g_variant_is_of_type(data, G_VARIANT_TYPE(lumenbrook::shell::wire::EXTENSION_DATA))) {
        const char* origin = nullptr;
        GVariantIter* scripts_iter = nullptr;
        GVariantIter* held_iter = nullptr;
        g_variant_get(data, "(&sasas)", &origin, &scripts_iter, &held_iter);
        const lumenbrook::GVariantIterPtr scripts(scripts_iter);
        const lumenbrook::GVariantIterPtr held(held_iter);
        state->origin = origin;
        const char* text = nullptr;
        while (g_variant_iter_next(scripts.get(), "&s", &text)) state->plugin_scripts.emplace_back(text);
        while (g_variant_iter_next(held.get(), "&s", &text)) state->held_body_commands.emplace_back(text);
    }
    if (state->origin.empty()) {
        g_printerr("LumenBrook: the web extension was started without the application's origin\n");
        return;
    }
    g_extension = state;
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
