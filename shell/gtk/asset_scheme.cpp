/*
 * Answers WebKit's requests for the application's scheme from an AssetResolver.
 * register_asset_scheme installs answer_request as the handler, with the resolver as user data,
 * and marks the scheme secure and CORS-enabled. request_path cuts each request's URI to its path,
 * which goes to the resolver. finish turns the resolver's result into a 200 response with the
 * asset's bytes and content type, or a 404 whose body is the error message as plain text.
 */
#include "shell/gtk/asset_scheme.hpp"

#include "base/gobject_ptr.hpp"
#include "shell/app_origin.hpp"

#include <libsoup/soup.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumenbrook::shell::gtk {
namespace {

// The path part of a request URL on the application's origin, still
// percent-encoded, without query or fragment; nothing for another host.
std::optional<std::string> request_path(std::string_view uri) {
    std::string_view origin = APP_ORIGIN.substr(0, APP_ORIGIN.size() - 1);  // without the final "/"
    if (!uri.starts_with(origin)) return std::nullopt;
    std::string_view rest = uri.substr(origin.size());
    // Whatever follows the origin must begin a path, query or fragment, so an address whose host
    // merely starts with the origin's host is refused.
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
    rest = rest.substr(0, rest.find_first_of("?#"));
    // The bare origin, or the origin followed at once by "?" or "#", asks for "/".
    return rest.empty() ? std::string("/") : std::string(rest);
}

void finish(WebKitURISchemeRequest* request, int status, std::vector<std::uint8_t> bytes, const std::string& content_type) {
    // The size is read before the vector is moved out of `bytes`.
    const gsize size = bytes.size();
    // The vector moves to the heap, and the GBytes' free function deletes it when the last
    // reference goes, so the stream gets the bytes without a copy.
    auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
    const GBytesPtr body(g_bytes_new_with_free_func(
        owned->data(), size, [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, owned));
    GObjectPtr<GInputStream> stream = adopt_ref(g_memory_input_stream_new_from_bytes(body.get()));
    GObjectPtr<WebKitURISchemeResponse> response = adopt_ref(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    // The headers make the content type visible to the page's fetch, as a web
    // server would give it.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
    soup_message_headers_replace(headers, "Content-Length", std::to_string(size).c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void answer_request(WebKitURISchemeRequest* request, gpointer user_data) {
    const auto& assets = *static_cast<const AssetResolver*>(user_data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // A null URI is treated as empty and refused, like any other address off the origin.
    std::optional<std::string> path = request_path(uri != nullptr ? uri : "");
    std::expected<AssetResponse, std::string> asset =
        path ? assets(*path) : std::unexpected(std::string("asset not found: ") + (uri != nullptr ? uri : ""));
    if (!asset) {
        const std::string& message = asset.error();
        finish(request, 404, std::vector<std::uint8_t>(message.begin(), message.end()), "text/plain; charset=utf-8");
        return;
    }
    finish(request, 200, std::move(asset->bytes), asset->content_type);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const AssetResolver* assets) {
    const std::string scheme(APP_SCHEME);
    // No destroy function is given, so the context never frees the resolver, and the resolver must
    // stay alive as long as the context can serve requests.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer_request, const_cast<AssetResolver*>(assets), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace lumenbrook::shell::gtk
