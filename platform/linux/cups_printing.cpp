#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "platform/linux/cups_capabilities.hpp"
#include "platform/linux/cups_printing.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cups/cups.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

// libcups' look-up in a message catalog: exported, though its public headers
// declare it only for libcups' own tools.
extern "C" const char* _cupsLangString(cups_lang_t* lang, const char* message);

namespace lumenbrook::platform::linux {
namespace {

using platform::print_schema::Document;
using platform::print_schema::DocumentKind;
using platform::print_schema::psk;

struct HttpClose {
    void operator()(http_t* http) const { httpClose(http); }
};
struct IppDelete {
    void operator()(ipp_t* message) const { ippDelete(message); }
};
struct DestFree {
    void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
struct DestInfoFree {
    void operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }
};
using Http = std::unique_ptr<http_t, HttpClose>;
using Ipp = std::unique_ptr<ipp_t, IppDelete>;
using Dest = std::unique_ptr<cups_dest_t, DestFree>;
using DestInfo = std::unique_ptr<cups_dinfo_t, DestInfoFree>;

// The options of one job, freed with the job request.
class JobOptions {
public:
    ~JobOptions() { cupsFreeOptions(m_count, m_options); }
    void add(const std::string& name, const std::string& value) {
        m_count = cupsAddOption(name.c_str(), value.c_str(), m_count, &m_options);
    }
    int count() const { return m_count; }
    cups_option_t* options() const { return m_options; }

private:
    int m_count = 0;
    cups_option_t* m_options = nullptr;
};

// Every exchange with the scheduler is bounded, so that one which accepts and
// never answers costs seconds, not libcups' minute per request: the connection
// must be made within CONNECT_TIMEOUT_MS, and every wait for an answer of the
// listing ends after ANSWER_TIMEOUT. A print job's connection waits longer
// (JOB_NO_PROGRESS_TIMEOUT): each wait, for an answer or for room to write
// the document, starts again whenever the scheduler takes bytes or answers,
// so only a scheduler that makes no progress for that long fails the job. A
// request that is never answered costs about a second more than its bound
// (libcups polls once more before it gives up).
constexpr int CONNECT_TIMEOUT_MS = 5000;
constexpr std::chrono::milliseconds ANSWER_TIMEOUT = std::chrono::seconds(3);

// A new connection per operation: the scheduler is found as libcups finds it
// (CUPS_SERVER, client.conf, the default socket).
Http connect(std::chrono::milliseconds wait_bound = ANSWER_TIMEOUT) {
    Http http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, CONNECT_TIMEOUT_MS, nullptr));
    // Without a callback, a wait that times out fails the exchange.
    if (http) httpSetTimeout(http.get(), std::chrono::duration<double>(wait_bound).count(), nullptr, nullptr);
    return http;
}

// A wait for an answer that ends says ETIMEDOUT; a write that found no room
// in time fails as the socket's send timeout makes it fail, with EAGAIN.
bool timed_out(http_t* http) {
    const int error = httpError(http);
    return error == ETIMEDOUT || error == EAGAIN || error == EWOULDBLOCK;
}

bool ipp_failed(ipp_status_t status) { return status > IPP_STATUS_OK_EVENTS_COMPLETE; }

std::string cups_error_text() {
    const char* text = cupsLastErrorString();
    if (text != nullptr && *text != '\0') return text;
    return ippErrorString(cupsLastError());
}

// The queue as libcups describes it, with the attributes it supports.
struct Queue {
    Dest dest;
    DestInfo info;
};

// The queue's destination is made here rather than asked of the scheduler
// (cupsGetNamedDest would cost one more request per queue): the scheduler
// answers for a printer or a class under /printers/ and its name.
std::expected<Queue, std::string> open_queue(http_t* http, const std::string& printer) {
    cups_dest_t* made = nullptr;
    if (cupsAddDest(printer.c_str(), nullptr, 0, &made) != 1 || made == nullptr)
        return std::unexpected(std::string(PROVIDER_FAILED));
    Dest dest(made);
    char uri[HTTP_MAX_URI];
    if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                         printer.c_str()) != HTTP_URI_STATUS_OK)
        return std::unexpected(std::string(PROVIDER_FAILED));
    dest->num_options = cupsAddOption("printer-uri-supported", uri, dest->num_options, &dest->options);
    DestInfo info(cupsCopyDestInfo(http, dest.get()));
    if (!info) return std::unexpected(std::string(CAPABILITIES_FAILED));
    return Queue{std::move(dest), std::move(info)};
}

std::vector<std::string> keywords(ipp_attribute_t* attribute) {
    std::vector<std::string> values;
    for (int i = 0; i < ippGetCount(attribute); ++i)
        if (const char* value = ippGetString(attribute, i, nullptr)) values.emplace_back(value);
    return values;
}

// The message catalog of libcups for the user's language. The C locale has
// none, and English, the language of its messages, stands in for it.
class Catalog {
public:
    Catalog() {
        const char* language = cupsLangDefault()->language;
        if (std::strcmp(language, "C") == 0 || std::strcmp(language, "POSIX") == 0) m_english = cupsLangGet("en");
    }
    ~Catalog() {
        if (m_english != nullptr) cupsLangFree(m_english);
    }
    Catalog(const Catalog&) = delete;
    Catalog& operator=(const Catalog&) = delete;

    // The catalog's text for `key`, or nothing when it has none.
    std::optional<std::string> text(const std::string& key) const {
        const char* found = _cupsLangString(m_english != nullptr ? m_english : cupsLangDefault(), key.c_str());
        if (found == nullptr || key == found) return std::nullopt;
        return std::string(found);
    }

private:
    cups_lang_t* m_english = nullptr;
};

// The name libcups gives a size for people: its catalog's name of the PWG size
// ("A4"), marked as borderless where the queue prints the size without
// margins ("A4 (Borderless)"); a size the catalog does not name (a custom
// size) keeps the dimensional name that libcups makes for it.
std::string media_display_name(http_t* http, const Queue& queue, const Catalog& catalog, const std::string& pwg_name,
                               cups_size_t& size) {
    if (auto name = catalog.text("media." + pwg_name)) {
        if (size.left != 0 || size.right != 0 || size.top != 0 || size.bottom != 0) return *name;
        std::string marked = catalog.text("%s (Borderless)").value_or("%s (Borderless)");
        if (auto at = marked.find("%s"); at != std::string::npos) return marked.replace(at, 2, *name);
        return *name + " (Borderless)";
    }
    const char* made = cupsLocalizeDestMedia(http, queue.dest.get(), queue.info.get(), CUPS_MEDIA_FLAGS_DEFAULT, &size);
    return made != nullptr ? made : pwg_name;
}

std::vector<CupsMedia> read_media(http_t* http, const Queue& queue) {
    const Catalog catalog;
    std::vector<CupsMedia> media;
    for (const std::string& name : keywords(cupsFindDestSupported(http, queue.dest.get(), queue.info.get(), "media"))) {
        // custom_min_ and custom_max_ entries give the range of custom sizes, not a size.
        if (name.starts_with("custom_min_") || name.starts_with("custom_max_")) continue;
        bool seen = false;
        for (const CupsMedia& earlier : media) seen = seen || earlier.pwg_name == name;
        if (seen) continue;
        pwg_media_t* pwg = pwgMediaForPWG(name.c_str());
        if (pwg == nullptr) continue;
        cups_size_t size{};
        if (!cupsGetDestMediaByName(http, queue.dest.get(), queue.info.get(), name.c_str(), CUPS_MEDIA_FLAGS_DEFAULT, &size)) {
            size = cups_size_t{};
            std::snprintf(size.media, sizeof size.media, "%s", name.c_str());
            size.width = pwg->width;
            size.length = pwg->length;
        }
        media.push_back(CupsMedia{name, pwg->width, pwg->length, media_display_name(http, queue, catalog, name, size)});
    }
    return media;
}

CupsPrinterFacts read_facts(http_t* http, const Queue& queue) {
    auto supported = [&](const char* option) {
        return cupsFindDestSupported(http, queue.dest.get(), queue.info.get(), option);
    };
    CupsPrinterFacts facts;
    facts.media = read_media(http, queue);
    facts.sides = keywords(supported("sides"));
    facts.color_modes = keywords(supported("print-color-mode"));
    ipp_attribute_t* resolutions = supported("printer-resolution");
    for (int i = 0; i < ippGetCount(resolutions); ++i) {
        ipp_res_t units = IPP_RES_PER_INCH;
        int y = 0;
        int x = ippGetResolution(resolutions, i, &y, &units);
        if (units == IPP_RES_PER_CM) {
            x = static_cast<int>(x * 2.54 + 0.5);
            y = static_cast<int>(y * 2.54 + 0.5);
        }
        facts.resolutions.push_back({x, y});
    }
    ipp_attribute_t* orientations = supported("orientation-requested");
    for (int i = 0; i < ippGetCount(orientations); ++i) facts.orientations.push_back(ippGetInteger(orientations, i));
    if (ipp_attribute_t* copies = supported("copies")) {
        if (ippGetValueTag(copies) == IPP_TAG_RANGE) {
            int upper = 0;
            int lower = ippGetRange(copies, 0, &upper);
            facts.copies = std::pair{lower, upper};
        } else if (ippGetValueTag(copies) == IPP_TAG_INTEGER) {
            facts.copies = std::pair{1, ippGetInteger(copies, 0)};
        }
    }
    return facts;
}

// A ticket holds the capabilities it was started with: a merge is checked
// against them, as the printer's own validation would check it.
class CupsPrintTicket final : public PrintTicket {
public:
    explicit CupsPrintTicket(Document capabilities) : m_capabilities(std::move(capabilities)) {}

    std::expected<void, std::string> merge_option(const platform::print_schema::QName& feature,
                                                  const platform::print_schema::Option& option) override {
        const platform::print_schema::Feature* offered = m_capabilities.feature(feature);
        const platform::print_schema::Option* match = nullptr;
        if (offered != nullptr && option.name)
            for (const platform::print_schema::Option& candidate : offered->options)
                if (candidate.name == option.name) {
                    match = &candidate;
                    break;
                }
        if (match == nullptr) return std::unexpected(std::string(MERGE_REFUSED));
        for (platform::print_schema::Feature& chosen : m_ticket.features)
            if (chosen.name == feature) {
                chosen.options = {*match};
                return {};
            }
        m_ticket.features.push_back({feature, {*match}});
        return {};
    }

    std::expected<void, std::string> merge_copies(std::uint32_t copies) override {
        const platform::print_schema::ParameterDef* def = m_capabilities.parameter_def(psk("JobCopiesAllDocuments"));
        if (def == nullptr) return std::unexpected(std::string(MERGE_REFUSED));
        auto bound = [&](std::string_view name, std::int64_t fallback) -> std::int64_t {
            const platform::print_schema::Property* property = def->property(platform::print_schema::psf(name));
            if (property == nullptr || !property->value) return fallback;
            return property->value->integer().value_or(fallback);
        };
        // As a validating merge does, a count outside the queue's range is
        // brought to its nearer end.
        std::int64_t lowest = bound("MinValue", 1), highest = bound("MaxValue", 1);
        if (lowest > highest) return std::unexpected(std::string(MERGE_REFUSED));
        std::int64_t count = std::clamp<std::int64_t>(copies, lowest, highest);
        m_ticket.parameter_inits = {{psk("JobCopiesAllDocuments"), platform::print_schema::Value::of_integer(count)}};
        return {};
    }

    std::string finish() override { return platform::print_schema::write_document(m_ticket, DocumentKind::Ticket); }

private:
    Document m_capabilities;
    Document m_ticket;
};

// CUPS limits job names to 255 bytes of UTF-8; a longer name is cut at a
// character boundary.
std::string job_title(std::string_view job_name, const std::string& path) {
    std::string title(job_name.empty() ? std::string_view(path).substr(path.rfind('/') + 1) : job_name);
    if (title.size() > 255) {
        std::size_t cut = 255;
        while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) --cut;
        title.resize(cut);
    }
    return title;
}

// A layer serves one command. Once an exchange with the scheduler has timed
// out, the scheduler counts as silent for the rest of the command and is not
// asked again: a listing of many queues costs one timeout, not one per queue.
class CupsPrintingLayer final : public PrintingLayer {
public:
    explicit CupsPrintingLayer(std::chrono::milliseconds job_timeout) : m_job_timeout(job_timeout) {}

    std::expected<std::vector<std::string>, std::string> list_printers() override {
        Http http = connect_unless_silent();
        if (!http) return std::unexpected(std::string(ENUM_FAILED));
        ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
        Ipp response(cupsDoRequest(http.get(), request, "/"));
        note_timeout(http.get());
        // A scheduler without queues answers client-error-not-found.
        if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return std::vector<std::string>{};
        if (!response || ipp_failed(cupsLastError())) return std::unexpected(std::string(ENUM_FAILED));
        std::vector<std::string> printers;
        for (ipp_attribute_t* attribute = ippFirstAttribute(response.get()); attribute != nullptr;
             attribute = ippNextAttribute(response.get())) {
            const char* name = ippGetName(attribute);
            if (name == nullptr || std::strcmp(name, "printer-name") != 0 || ippGetGroupTag(attribute) != IPP_TAG_PRINTER)
                continue;
            const char* value = ippGetString(attribute, 0, nullptr);
            printers.emplace_back(value != nullptr ? value : "");
        }
        return printers;
    }

    // The destination that libcups names when asked for none: the user's own
    // default (lpoptions, as lpstat -d shows it), else the scheduler's.
    std::optional<std::string> default_printer() override {
        Http http = connect_unless_silent();
        if (!http) return std::nullopt;
        Dest dest(cupsGetNamedDest(http.get(), nullptr, nullptr));
        note_timeout(http.get());
        if (!dest || dest->name == nullptr) return std::nullopt;
        return std::string(dest->name);
    }

    std::expected<std::string, std::string> read_capabilities(const std::string& printer) override {
        auto document = read_capabilities_document(printer);
        if (!document) return std::unexpected(document.error());
        return platform::print_schema::write_document(*document, DocumentKind::Capabilities);
    }

    std::expected<std::unique_ptr<PrintTicket>, std::string> start_ticket(const std::string& printer) override {
        auto document = read_capabilities_document(printer);
        if (!document) return std::unexpected(std::string(PROVIDER_FAILED));
        return std::make_unique<CupsPrintTicket>(std::move(*document));
    }

    std::expected<void, std::string> print_pdf_file(const std::string& printer, const std::string& path,
                                                    std::string_view ticket, std::string_view job_name) override {
        if (path.empty() || path.find('\0') != std::string::npos) return std::unexpected(std::string(INVALID_PATH));
        auto parsed = platform::print_schema::parse_document(ticket, DocumentKind::Ticket);
        if (!parsed) return std::unexpected(std::string(TICKET_UNDECODABLE));
        UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (file.get() < 0) return std::unexpected(std::string(DOCUMENT_UNOPENABLE));

        if (m_silent) return std::unexpected(timeout_text());
        Http http = connect(m_job_timeout);
        if (!http) return std::unexpected("cannot connect to the print scheduler at " + std::string(cupsServer()));
        // The scheduler's own description of a failure, or the timeout's.
        auto failure = [&] {
            note_timeout(http.get());
            return m_silent ? timeout_text() : cups_error_text();
        };
        Dest dest(cupsGetNamedDest(http.get(), printer.c_str(), nullptr));
        if (!dest) return std::unexpected(failure());
        DestInfo info(cupsCopyDestInfo(http.get(), dest.get()));
        if (!info) return std::unexpected(failure());

        JobOptions options;
        for (const auto& [name, value] : job_attributes_from_ticket(*parsed)) options.add(name, value);
        std::string title = job_title(job_name, path);
        int job_id = 0;
        if (ipp_failed(cupsCreateDestJob(http.get(), dest.get(), info.get(), &job_id, title.c_str(), options.count(),
                                         options.options())))
            return std::unexpected(failure());

        auto abandon = [&](std::string reason) -> std::expected<void, std::string> {
            // A scheduler that stopped answering would not take the cancel either.
            if (!m_silent) cupsCancelDestJob(http.get(), dest.get(), job_id);
            return std::unexpected(std::move(reason));
        };
        if (cupsStartDestDocument(http.get(), dest.get(), info.get(), job_id, title.c_str(), CUPS_FORMAT_PDF, 0, nullptr, 1) !=
            HTTP_STATUS_CONTINUE)
            return abandon(failure());
        std::vector<char> chunk(64 * 1024);
        for (;;) {
            ssize_t got = ::read(file.get(), chunk.data(), chunk.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                cupsFinishDestDocument(http.get(), dest.get(), info.get());
                return abandon(std::string(DOCUMENT_UNOPENABLE));
            }
            if (got == 0) break;
            if (cupsWriteRequestData(http.get(), chunk.data(), static_cast<std::size_t>(got)) != HTTP_STATUS_CONTINUE) {
                std::string reason = failure();
                if (!m_silent) cupsFinishDestDocument(http.get(), dest.get(), info.get());
                return abandon(std::move(reason));
            }
        }
        // libcups answers the status of the last answer it read, so an answer
        // that never came would pass for the previous request's success.
        const ipp_status_t finished = cupsFinishDestDocument(http.get(), dest.get(), info.get());
        note_timeout(http.get());
        if (m_silent || ipp_failed(finished)) return std::unexpected(failure());
        return {};
    }

private:
    static std::string timeout_text() { return os_error_text(ETIMEDOUT); }

    Http connect_unless_silent() { return m_silent ? Http() : connect(); }
    void note_timeout(http_t* http) { m_silent = m_silent || timed_out(http); }

    std::expected<Document, std::string> read_capabilities_document(const std::string& printer) {
        Http http = connect_unless_silent();
        if (!http) return std::unexpected(std::string(PROVIDER_FAILED));
        auto queue = open_queue(http.get(), printer);
        if (!queue) {
            note_timeout(http.get());
            return std::unexpected(queue.error());
        }
        // Reading the facts may fetch the queue's strings, one more exchange.
        Document document = capabilities_from_facts(read_facts(http.get(), *queue));
        note_timeout(http.get());
        return document;
    }

    const std::chrono::milliseconds m_job_timeout;
    bool m_silent = false;
};

}  // namespace

std::unique_ptr<PrintingLayer> make_cups_printing_layer() {
    return std::make_unique<CupsPrintingLayer>(JOB_NO_PROGRESS_TIMEOUT);
}

std::unique_ptr<PrintingLayer> make_cups_printing_layer_with_job_timeout(std::chrono::milliseconds no_progress) {
    return std::make_unique<CupsPrintingLayer>(no_progress);
}

}  // namespace lumenbrook::platform::linux
