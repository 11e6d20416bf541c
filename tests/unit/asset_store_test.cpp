/*
 * Checks the packed asset store against the fixture folder it was built from. Every file must load
 * back byte for byte under its slash-led key, and request paths must resolve through an order of
 * candidates to one file and a content type. Most tests read the embedded store. Others build
 * InMemoryAssetStore instances from its still-compressed streams, to see how broken streams and
 * empty stores behave. Expected bytes always come from reading the fixture files directly, so the
 * store and the folder must stay in step.
 */
#include "host/asset_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace lumenbrook::host {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The folder the embedded store is packed from. LUMENBROOK_FIXTURES_DIR is a macro the build must
// define; every expected byte in these tests is read from here, never from the store.
const std::filesystem::path WEB_DIR = std::filesystem::path(LUMENBROOK_FIXTURES_DIR) / "web_store";

// Reads the whole file in binary mode, so CR LF and other raw bytes arrive unchanged. A path that
// cannot be opened yields an empty vector instead of an error, so a wrong fixture name shows up as
// a byte mismatch.
Bytes file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Widens text to bytes for comparison with decoded assets. It uses the string_view's length, so
// non-ASCII bytes such as the three-byte replacement sequence are kept whole.
Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The packed stream of a fixture entry, to build in-memory stores from.
Bytes packed_stream(std::string_view key) {
    const AssetEntry* entry = embedded_asset_store().find(key);
    // A missing key is recorded as a test failure, but the caller still gets an empty stream,
    // which then simply fails to decompress.
    EXPECT_NE(entry, nullptr) << key;
    if (!entry) return {};
    // The entry's stream is still compressed, so the in-memory stores built from it must
    // decompress it just as the embedded store does.
    auto stream = host::embedded_asset_store().compressed(*entry);
    return Bytes(stream.begin(), stream.end());
}

TEST(AssetStore, EveryFileOfThePackedFolderIsAnEntryUnderItsKey) {
    std::size_t files = 0;
    // Only regular files are counted. Together with the size check after the loop, this proves the
    // store holds no entries beyond the folder's files.
    for (const auto& item : std::filesystem::recursive_directory_iterator(WEB_DIR)) {
        if (!item.is_regular_file()) continue;
        ++files;
        // A linked file is packed under its own name, not its target's.
        std::string key = "/" + item.path().lexically_relative(WEB_DIR).generic_string();
        // A key is the path relative to the folder, with forward slashes and a leading "/". For
        // example, docs/index.html is looked up as "/docs/index.html".
        auto bytes = host::load_asset(host::embedded_asset_store(), key);
        ASSERT_TRUE(bytes.has_value()) << key;
        EXPECT_EQ(*bytes, file_bytes(item.path())) << key;
    }
    // If any entry lacked a file, the entry count would exceed the file count.
    EXPECT_EQ(host::embedded_asset_store().entries().size(), files);
    // load_asset does no fallback and compares keys exactly, so each of these misses: a folder
    // name, a key without its leading slash, and a key that differs only in case.
    EXPECT_FALSE(host::load_asset(host::embedded_asset_store(), "/core").has_value());
    EXPECT_FALSE(host::load_asset(host::embedded_asset_store(), "index.html").has_value());
    EXPECT_FALSE(host::load_asset(host::embedded_asset_store(), "/Index.html").has_value());
}

TEST(AssetStore, ScriptHashesCoverEveryScriptWithCrLfTurnedIntoLf) {
    // Only the first two positions are pinned by text, so the order in which script_hashes lists
    // the scripts matters here.
    auto hashes = host::embedded_asset_store().script_hashes();
    // crlf.js, main.js and worker.mjs; the expected texts come from an
    // independent SHA-256 of the files (crlf.js with its CR LF made LF).
    ASSERT_EQ(hashes.size(), 3U);
    EXPECT_EQ(hashes[0], "'sha256-EyuqUFKW2etovASRRkf6NTQmfrxo7/TW66wR5bZreJM='");
    EXPECT_EQ(hashes[1], "'sha256-ogmL2SsQv4uBbSS3VWsc6MSah50TBIkGXvEFHBfgQvY='");
}

// One request path and the fixture file expected to answer it. PrintTo makes gtest name a failing
// case by its path instead of dumping the struct.
struct RequestCase {
    std::string_view path;
    std::string_view answering_file;  // relative to the fixture folder
    std::string_view content_type;
    friend void PrintTo(const RequestCase& c, std::ostream* out) { *out << '"' << c.path << '"'; }
};

class AssetRequest : public ::testing::TestWithParam<RequestCase> {};

// Resolution falls back through candidates and finally to the entry page, so each case checks
// which file won, not merely that one did.
TEST_P(AssetRequest, AnswersTheFirstCandidateWithItsContentType) {
    const auto& c = GetParam();
    auto asset = host::resolve_asset_request(host::embedded_asset_store(), c.path);
    // On failure the error text is printed and the test stops, since dereferencing an empty result
    // would be invalid.
    ASSERT_TRUE(asset.has_value()) << asset.error();
    EXPECT_EQ(asset->bytes, file_bytes(WEB_DIR / c.answering_file));
    EXPECT_EQ(asset->content_type, c.content_type);
}

// The cases follow the candidate order: the path itself, then the path with ".html", then the
// path's index.html, and finally "/index.html" when none exists. This is why "/no/such/page",
// "/Index.html" and "/docs/../main.js" all answer with index.html. Percent escapes, including %5C
// and %2F, are decoded before the key is formed.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssetRequest,
    ::testing::Values(
        RequestCase{"/", "index.html", "text/html"}, RequestCase{"", "index.html", "text/html"},
        RequestCase{"/index.html", "index.html", "text/html"},
        RequestCase{"/main.js", "main.js", "text/javascript"},
        RequestCase{"/worker.mjs", "worker.mjs", "text/javascript"},
        // No entry "/about": the ".html" candidate, typed by the name "about".
        RequestCase{"/about", "about.html", "text/html"},
        // "/docs", "/docs.html", then "/docs/index.html".
        RequestCase{"/docs/", "docs/index.html", "text/html"},
        // The name itself comes before the name with ".html".
        RequestCase{"/guide", "guide", "text/html"},
        RequestCase{"/a%20b.png", "a b.png", "image/png"},
        RequestCase{"/i18n%20caf%C3%A9.txt", "i18n caf\xC3\xA9.txt", "text/plain"},
        RequestCase{"/Index.html", "index.html", "text/html"},
        RequestCase{"/no/such/page", "index.html", "text/html"},
        RequestCase{"/logo.svg", "logo.svg", "image/svg+xml"},
        RequestCase{"/module.wasm", "module.wasm", "application/wasm"},
        RequestCase{"/data.json", "data.json", "application/json"},
        RequestCase{"/notes.txt", "notes.txt", "text/plain"},
        RequestCase{"/readme", "readme", "text/html"},
        RequestCase{"/styles/site.less", "styles/site.less", "text/css"},
        RequestCase{"/empty.bin", "empty.bin", "application/octet-stream"},
        // Key form: "\" separates, empty and "." components vanish.
        RequestCase{"/core\\i18n//./locales/hr.json", "core/i18n/locales/hr.json", "application/json"},
        RequestCase{"/core%5Ci18n%2Flocales/hr.json", "core/i18n/locales/hr.json", "application/json"},
        // ".." stays in the key, so it never climbs to another entry.
        RequestCase{"/docs/../main.js", "index.html", "text/html"},
        // Extensions compare exactly; the sniffer sees "<b>" markup.
        RequestCase{"/sub/deeper/page.HTML", "sub/deeper/page.HTML", "text/html"},
        RequestCase{"/.hidden", ".hidden", "text/html"}));

// bad.html holds bytes that are not valid UTF-8. In the answer, each invalid sequence becomes EF
// BF BD, the UTF-8 form of U+FFFD, and the valid text around it is kept.
TEST(AssetStore, HtmlAnswersAreUtf8TextWithReplacementCharacters) {
    auto asset = host::resolve_asset_request(host::embedded_asset_store(), "/bad.html");
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->bytes, text_bytes("<p>caf\xEF\xBF\xBD \xEF\xBF\xBD end</p>\n"));
    EXPECT_EQ(asset->content_type, "text/html");
}

TEST(AssetStore, PercentDecodedNamesThatAreNotUtf8GetReplacementCharacters) {
    auto asset = host::resolve_asset_request(host::embedded_asset_store(), "/caf%E9%zz");
    ASSERT_TRUE(asset.has_value());  // the entry page
    // An empty store has no entry page to fall back to, so resolution fails and the error shows a
    // name. For "/caf%E9%zz/" the name has the leading slash dropped, %E9 replaced by a
    // replacement character and the malformed "%zz" kept as written. For "/" the name is
    // index.html.
    host::InMemoryAssetStore empty({});
    EXPECT_EQ(resolve_asset_request(empty.store(), "/caf%E9%zz/").error(), "asset not found: caf\xEF\xBF\xBD%zz");
    EXPECT_EQ(resolve_asset_request(empty.store(), "/").error(), "asset not found: index.html");
}

// Each broken copy of a good stream sits under one of the three candidates for "/about".
// load_asset refuses all three, and resolution must carry on past them to the intact
// "/index.html".
TEST(AssetStore, AStreamThatDoesNotDecompressFallsThroughToTheNextCandidate) {
    Bytes truncated = packed_stream("/guide");
    // Dropping the last byte truncates the stream, and appending a zero leaves bytes past its end.
    // Both must count as failures, not as partial or padded content.
    truncated.pop_back();
    Bytes trailing = packed_stream("/guide");
    trailing.push_back(0);
    host::InMemoryAssetStore store({{"/about", text_bytes("not a brotli stream")},
                              {"/about.html", truncated},
                              {"/about/index.html", trailing},
                              {"/index.html", packed_stream("/index.html")}});
    EXPECT_FALSE(host::load_asset(store.store(), "/about").has_value());
    EXPECT_FALSE(host::load_asset(store.store(), "/about.html").has_value());
    EXPECT_FALSE(host::load_asset(store.store(), "/about/index.html").has_value());
    auto asset = host::resolve_asset_request(store.store(), "/about");
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->bytes, file_bytes(WEB_DIR / "index.html"));
}

// Distinct data pointers show that each resolution returns its own decompressed vector, not a
// shared cached buffer.
TEST(AssetStore, EveryRequestDecompressesItsOwnCopy) {
    auto first = host::resolve_asset_request(host::embedded_asset_store(), "/main.js");
    auto second = host::resolve_asset_request(host::embedded_asset_store(), "/main.js");
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(first->bytes, second->bytes);
    EXPECT_NE(first->bytes.data(), second->bytes.data());
}

TEST(AssetStore, AnEntryFarLargerThanItsStreamDecompressesWhole) {
    // Five million "x" and "end", compressed to 20 bytes: the buffer, which
    // starts at the compressed length, has to grow many times.
    const Bytes stream{0x9f, 0x42, 0x4b, 0x4c, 0xf8, 0xa5, 0xc9, 0xca, 0xdc, 0xf0,
                       0x94, 0x26, 0x8f, 0x05, 0x02, 0xf3, 0x85, 0x98, 0x66, 0x00};
    // Comparing all 5,000,003 bytes catches both a result cut short and stray bytes past the end.
    host::InMemoryAssetStore store({{"/long.txt", stream}});
    auto bytes = host::load_asset(store.store(), "/long.txt");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, text_bytes(std::string(5'000'000, 'x') + "end"));
}

}  // namespace
}  // namespace lumenbrook::host
