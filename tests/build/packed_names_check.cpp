// Checks a packed asset store against the web folder it was packed from:
// every regular file under the folder is an entry under its key with its
// bytes, the store holds no other entry, and a request for the file's path,
// percent-encoded as a page would send it, answers those bytes. A name that
// holds "\" is looked up by its key only, since a request path takes "\" for
// a separator. Prints one line per fault and exits with 1 when there is one.
// Usage: packed_names_check <web folder>
#include "host/asset_store.hpp"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string percent_encoded(std::string_view key) {
    std::string out;
    for (unsigned char c : key) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path web(argv[1]);
    const lumenbrook::host::EmbeddedAssetStore& store = lumenbrook::host::embedded_asset_store();
    int faults = 0;
    std::size_t files = 0;
    for (const auto& item : std::filesystem::recursive_directory_iterator(web)) {
        if (!item.is_regular_file()) continue;
        ++files;
        const std::string key = "/" + item.path().lexically_relative(web).generic_string();
        std::ifstream in(item.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (lumenbrook::host::load_asset(store, key) != bytes) {
            std::printf("no entry of its bytes under the key \"%s\"\n", key.c_str());
            ++faults;
        } else if (key.find('\\') == std::string::npos) {
            auto answer = lumenbrook::host::resolve_asset_request(store, percent_encoded(key));
            if (!answer || answer->bytes != bytes) {
                std::printf("the request %s does not answer the file \"%s\"\n", percent_encoded(key).c_str(), key.c_str());
                ++faults;
            }
        }
    }
    if (store.entries().size() != files) {
        std::printf("the store holds %zu entries for %zu files\n", store.entries().size(), files);
        ++faults;
    }
    return faults == 0 ? 0 : 1;
}
