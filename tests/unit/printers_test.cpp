/*
 * Tests how a printer's capabilities document becomes the PrinterInfo the front end sees, and how
 * the printer list is built from a printing layer and written as JSON. The helpers build
 * PageMediaSize options and other fragments as text. listing parses them through the Print Schema
 * reader and converts the result. ListingLayer stands in for the spooler with fixed names, a
 * default and per-printer documents. The JSON checks compare raw text, so they fix key order and
 * number formatting as well as values.
 */
#include "host/printers.hpp"
#include "support/fake_app.hpp"
#include "support/print_capabilities.hpp"

#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>

using namespace lumenbrook;
using namespace lumenbrook::host;
namespace ps = lumenbrook::platform::print_schema;
using lumenbrook::testing::capabilities;
using lumenbrook::testing::feature;

namespace {

// Builds a k: scored property holding an xsd:integer, the form in which the media sizes and
// resolutions below are given.
std::string integer(std::string_view name, std::string_view value) {
    return "<psf:ScoredProperty name=\"k:" + std::string(name) + "\"><psf:Value xsi:type=\"xsd:integer\">" +
           std::string(value) + "</psf:Value></psf:ScoredProperty>";
}

// An empty name leaves the option unnamed, and an empty width or height leaves that scored
// property out; the tests use this to make options that cannot become papers.
std::string media(std::string_view name, std::string_view width, std::string_view height, std::string_view extra = "") {
    std::string option = name.empty() ? "<psf:Option>" : "<psf:Option name=\"" + std::string(name) + "\">";
    if (!width.empty()) option += integer("MediaSizeWidth", width);
    if (!height.empty()) option += integer("MediaSizeHeight", height);
    return option + std::string(extra) + "</psf:Option>";
}

std::string keyword_options(std::initializer_list<std::string_view> names) {
    std::string options;
    for (auto name : names) options += "<psf:Option name=\"k:" + std::string(name) + "\"/>";
    return options;
}

std::string display_name(std::string_view type, std::string_view text) {
    return "<psf:Property name=\"k:DisplayName\"><psf:Value xsi:type=\"xsd:" + std::string(type) + "\">" +
           std::string(text) + "</psf:Value></psf:Property>";
}

// Fails the current test without stopping it when the fragment does not parse, then converts
// whatever was read.
PrinterInfo listing(std::string_view body) {
    auto document = ps::parse_document(capabilities(body), ps::DocumentKind::Capabilities);
    EXPECT_TRUE(document.has_value()) << document.error();
    return printer_info_from_capabilities(*document);
}

// A printing layer that serves fixed names and documents.
class ListingLayer : public platform::PrintingLayer {
public:
    // With fail_enum set, enumeration fails with the layer's ENUM_FAILED text, which
    // build_printer_list is expected to carry into its warning.
    std::expected<std::vector<std::string>, std::string> list_printers() override {
        if (fail_enum) return std::unexpected(std::string(platform::ENUM_FAILED));
        return names;
    }
    std::optional<std::string> default_printer() override { return default_name; }
    // A printer with no stored document fails as an unreadable provider would, so the fallback
    // listing can be tested.
    std::expected<std::string, std::string> read_capabilities(const std::string& printer) override {
        auto found = documents.find(printer);
        if (found == documents.end()) return std::unexpected(std::string(platform::PROVIDER_FAILED));
        return found->second;
    }
    std::expected<std::unique_ptr<platform::PrintTicket>, std::string> start_ticket(const std::string&) override {
        return std::unexpected(std::string(platform::PROVIDER_FAILED));
    }
    std::expected<void, std::string> print_pdf_file(const std::string&, const std::string&, std::string_view,
                                                    std::string_view) override {
        return std::unexpected(std::string("not used"));
    }

    bool fail_enum = false;
    std::vector<std::string> names;
    std::optional<std::string> default_name;
    std::map<std::string, std::string> documents;
};

// ISOA3 has no width and is left out, yet it still takes index 0. Postcard, the third of three,
// gets id idx:2 and name Paper 3: the id counts from zero and the name from one. The first paper
// kept, ISOA4, becomes the default.
TEST(PrinterListing, PapersKeepTheirNumbersAcrossLeftOutOptions) {
    host::PrinterInfo info = listing(feature("PageMediaSize", media("k:ISOA3", "", "420000") + media("k:ISOA4", "210000", "297000") +
                                                            media("v:Postcard", "100000", "150000")));
    ASSERT_EQ(info.papers.size(), 2u);
    EXPECT_EQ(info.papers[0].id, "ISOA4");
    EXPECT_EQ(info.papers[0].name, "ISOA4");
    EXPECT_EQ(info.papers[1].id, "idx:2");
    EXPECT_EQ(info.papers[1].name, "Paper 3");
    EXPECT_EQ(info.default_paper_id, "ISOA4");
    EXPECT_EQ(info.state, "idle");
    EXPECT_TRUE(info.accepting_jobs);
}

// The unnamed option in the second feature takes index 1, after ISOA4 in the first, so the count
// does not restart for each feature.
TEST(PrinterListing, NumberingRunsOnThroughEveryPageMediaSizeFeature) {
    host::PrinterInfo info = listing(feature("PageMediaSize", media("k:ISOA4", "210000", "297000")) +
                               feature("PageMediaSize", media("", "100000", "100000") + media("k:ISOA5", "148000", "210000")));
    ASSERT_EQ(info.papers.size(), 3u);
    EXPECT_EQ(info.papers[1].id, "idx:1");
    EXPECT_EQ(info.papers[2].id, "ISOA5");
}

// Only some keywords keep their name as id. A v: prefix and a lower-case spelling fall back to the
// index, and so does k:ISOB5 here, while k:PRC10EnvelopeRotated is kept.
TEST(PrinterListing, KeywordsMatchOnlyInTheKeywordsNamespaceAndExactly) {
    host::PrinterInfo info = listing(feature("PageMediaSize", media("v:ISOA4", "210000", "297000") +
                                                            media("k:isoa4", "210000", "297000") +
                                                            media("k:ISOB5", "176000", "250000") +
                                                            media("k:PRC10EnvelopeRotated", "458000", "324000")));
    ASSERT_EQ(info.papers.size(), 4u);
    EXPECT_EQ(info.papers[0].id, "idx:0");
    EXPECT_EQ(info.papers[1].id, "idx:1");
    EXPECT_EQ(info.papers[2].id, "idx:2");
    EXPECT_EQ(info.papers[3].id, "PRC10EnvelopeRotated");
}

// Sizes come in units of which 25400 make 72 points (see the parameter test below), so 210000
// gives 595.2755905511812. The expected values fix one order of floating-point steps: 355600 is
// exactly 14 inches, yet the expected height is the next double above 1008.0.
TEST(PrinterListing, PointValuesFollowTheFixedConversionOrder) {
    host::PrinterInfo info = listing(feature("PageMediaSize", media("k:ISOA4", "210000", "297000") +
                                                            media("k:NorthAmericaLetter", "215900", "279400") +
                                                            media("k:NorthAmericaLegal", "215900", "355600")));
    ASSERT_EQ(info.papers.size(), 3u);
    EXPECT_EQ(info.papers[0].width_pt, 595.2755905511812);
    EXPECT_EQ(info.papers[0].height_pt, 841.8897637795276);
    EXPECT_EQ(info.papers[1].width_pt, 612.0);
    EXPECT_EQ(info.papers[1].height_pt, 792.0);
    EXPECT_EQ(info.papers[2].height_pt, std::nextafter(1008.0, 2000.0));

    // The JSON must print those doubles unrounded and whole numbers with a .0. A paper with no
    // margins reports printable sizes equal to its full size and margins of zero.
    auto json = host::printer_list_json(host::PrinterList{{info}, std::nullopt});
    EXPECT_NE(json.find(R"("widthPt":595.2755905511812,"heightPt":841.8897637795276,)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("widthPt":612.0,"heightPt":792.0,"printableWidthPt":612.0,"printableHeightPt":792.0,)"
                        R"("marginLeftPt":0.0,"marginTopPt":0.0})"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("heightPt":1008.0000000000001,)"), std::string::npos) << json;
}

// Only the first DisplayName is looked at. It names the paper when its value is a string, even an
// empty one, and its entities are decoded. An integer value, no value or no DisplayName falls back
// to the option's keyword.
TEST(PrinterListing, NamesAPaperByItsFirstDisplayNameWhenThatIsTextElseByItsOption) {
    struct Case {
        std::string extra;
        std::string name;
    };
    const Case cases[] = {
        {display_name("string", "A5"), "A5"},
        {display_name("string", ""), ""},
        {display_name("integer", "5"), "ISOA5"},
        {"<psf:Property name=\"k:DisplayName\"/>", "ISOA5"},
        {display_name("integer", "5") + display_name("string", "later"), "ISOA5"},
        {display_name("string", "A &amp; B") + display_name("string", "later"), "A & B"},
        {"", "ISOA5"},
    };
    for (const Case& c : cases) {
        host::PrinterInfo info = listing(feature("PageMediaSize", media("k:ISOA5", "148000", "210000", c.extra)));
        ASSERT_EQ(info.papers.size(), 1u);
        EXPECT_EQ(info.papers[0].name, c.name) << c.extra;
    }
}

// Both sizes here are parameter references, resolved to each parameter's DefaultValue: 25400 gives
// 72 pt and 50800 gives 144 pt. The option's keyword is not kept, so id and name take the index
// form.
TEST(PrinterListing, SizesByParameterReferenceTakeTheDefaultValue) {
    std::string custom = R"(<psf:Option name="k:CustomMediaSize">
        <psf:ScoredProperty name="k:MediaSizeWidth"><psf:ParameterRef name="k:CustomWidth"/></psf:ScoredProperty>
        <psf:ScoredProperty name="k:MediaSizeHeight"><psf:ParameterRef name="k:CustomHeight"/></psf:ScoredProperty>
    </psf:Option>)";
    auto def = [](std::string_view name, std::string_view value) {
        return "<psf:ParameterDef name=\"k:" + std::string(name) +
               "\"><psf:Property name=\"psf:DefaultValue\"><psf:Value xsi:type=\"xsd:integer\">" + std::string(value) +
               "</psf:Value></psf:Property></psf:ParameterDef>";
    };
    host::PrinterInfo with = listing(feature("PageMediaSize", custom) + def("CustomWidth", "25400") + def("CustomHeight", "50800"));
    ASSERT_EQ(with.papers.size(), 1u);
    EXPECT_EQ(with.papers[0].id, "idx:0");
    EXPECT_EQ(with.papers[0].name, "Paper 1");
    EXPECT_EQ(with.papers[0].width_pt, 72.0);
    EXPECT_EQ(with.papers[0].height_pt, 144.0);

    // With no default for CustomHeight the paper cannot be sized and is dropped, and with no
    // papers there is no default paper.
    host::PrinterInfo without = listing(feature("PageMediaSize", custom) + def("CustomWidth", "25400"));
    EXPECT_TRUE(without.papers.empty());
    EXPECT_EQ(without.default_paper_id, std::nullopt);
}

TEST(PrinterListing, ReadsDuplexColourResolutionAndCopies) {
    // Each resolution option carries only ResolutionX.
    auto resolution = [](std::string_view x) { return "<psf:Option>" + integer("ResolutionX", x) + "</psf:Option>"; };
    auto copies = [](std::string_view type, std::string_view value) {
        return "<psf:ParameterDef name=\"k:JobCopiesAllDocuments\"><psf:Property name=\"psf:MaxValue\">"
               "<psf:Value xsi:type=\"xsd:" + std::string(type) + "\">" + std::string(value) +
               "</psf:Value></psf:Property></psf:ParameterDef>";
    };
    host::PrinterInfo info = listing(
        feature("JobDuplexAllDocumentsContiguously", keyword_options({"OneSided", "TwoSidedLongEdge", "TwoSidedShortEdge"})) +
        feature("PageOutputColor", keyword_options({"Color", "Grayscale", "Monochrome"})) +
        feature("PageResolution", resolution("600") + resolution("300") + resolution("600") + resolution("1200") + resolution("0")) +
        copies("integer", "999"));
    // Duplex always starts with none, which OneSided does not repeat, and the two-sided options
    // map to long and short. Resolutions come back sorted, with the repeat and the zero removed.
    // Quality is always normal.
    EXPECT_EQ(info.duplex_modes, (std::vector<std::string>{"none", "long", "short"}));
    EXPECT_EQ(info.color_modes, (std::vector<std::string>{"color", "mono"}));
    EXPECT_EQ(info.resolutions_dpi, (std::vector<std::uint32_t>{300, 600, 1200}));
    EXPECT_EQ(info.max_copies, 999u);
    EXPECT_EQ(info.qualities, (std::vector<std::string>{"normal"}));

    // Repeated duplex options are kept as repeats. Colour, below, merges neighbouring modes that
    // map alike: Grayscale then Monochrome give a single mono, but mono, color, mono keeps all
    // three, and a printer with no colour option gets color.
    EXPECT_EQ(listing(feature("JobDuplexAllDocumentsContiguously", keyword_options({"TwoSidedLongEdge", "TwoSidedLongEdge"}))).duplex_modes,
              (std::vector<std::string>{"none", "long", "long"}));
    EXPECT_EQ(listing(feature("PageOutputColor", keyword_options({"Grayscale", "Color", "Monochrome"}))).color_modes,
              (std::vector<std::string>{"mono", "color", "mono"}));
    EXPECT_EQ(listing(feature("PageOutputColor", keyword_options({"Grayscale", "Monochrome"}))).color_modes,
              (std::vector<std::string>{"mono"}));
    // With no features at all, each field takes its default: no duplex beyond none, colour only,
    // no resolutions and one copy.
    host::PrinterInfo bare = listing("");
    EXPECT_EQ(bare.duplex_modes, (std::vector<std::string>{"none"}));
    EXPECT_EQ(bare.color_modes, (std::vector<std::string>{"color"}));
    EXPECT_TRUE(bare.resolutions_dpi.empty());
    EXPECT_EQ(bare.max_copies, 1u);
    // A MaxValue of zero, a negative or very large integer, or a non-integer value leaves the copy
    // limit at one.
    for (auto [type, value] : {std::pair{"integer", "0"}, {"integer", "70000"}, {"integer", "-3"}, {"string", "999"}})
        EXPECT_EQ(listing(copies(type, value)).max_copies, 1u) << type << " " << value;
}

TEST(PrinterListing, WarnsWhenTheSpoolerFailsOrHasNoPrintersAndListsUnreadableOnesAsFallbacks) {
    ListingLayer layer;
    layer.fail_enum = true;
    // A failed enumeration yields no printers and a warning that carries the layer's failure text
    // after a fixed prefix.
    EXPECT_EQ(host::printer_list_json(host::build_printer_list(layer)),
              R"({"printers":[],"warning":"could not reach the print spooler: Failed to enum printer device"})");

    layer.fail_enum = false;
    // A successful enumeration that returns no names gets its own warning.
    EXPECT_EQ(host::printer_list_json(host::build_printer_list(layer)), R"({"printers":[],"warning":"no printers are set up on this system"})");

    // Two printers whose capabilities cannot be read, one of them with a
    // document that does not parse; the default differs from one only in case.
    layer.names = {"Office", "Lab"};
    // The default is matched by exact name, so office does not mark Office as default.
    layer.default_name = "office";
    layer.documents["Lab"] = "<psf:PrintCapabilities";
    auto json = nlohmann::json::parse(host::printer_list_json(host::build_printer_list(layer)));
    // This is the record for a printer whose capabilities cannot be read: state unknown, not
    // accepting jobs, no papers, and the same defaults as an empty capabilities document.
    const auto fallback = nlohmann::json::parse(R"({"id":"Office","name":"Office","isDefault":false,"location":null,
        "model":null,"state":"unknown","acceptingJobs":false,"papers":[],"defaultPaperId":null,"duplexModes":["none"],
        "colorModes":["color"],"qualities":["normal"],"resolutionsDpi":[],"maxCopies":1})");
    ASSERT_EQ(json["printers"].size(), 2u);
    EXPECT_EQ(json["printers"][0], fallback);
    EXPECT_EQ(json["printers"][1]["id"], "Lab");
    EXPECT_EQ(json["printers"][1]["state"], "unknown");
    // Once any printer is listed, even as a fallback, the warning is null.
    EXPECT_TRUE(json["warning"].is_null());

    layer.default_name = "Lab";
    layer.documents["Lab"] = capabilities(feature("PageMediaSize", media("k:ISOA4", "210000", "297000")));
    std::string text = host::printer_list_json(host::build_printer_list(layer));
    // Once Lab's document parses, Lab is listed as idle and accepting jobs, with isDefault true
    // now that the names match exactly.
    EXPECT_NE(text.find(R"({"id":"Lab","name":"Lab","isDefault":true,"location":null,"model":null,"state":"idle",)"
                        R"("acceptingJobs":true,"papers":[{"id":"ISOA4","name":"ISOA4",)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("defaultPaperId":"ISOA4","duplexModes":["none"],"colorModes":["color"],)"
                        R"("qualities":["normal"],"resolutionsDpi":[],"maxCopies":1}],"warning":null})"),
              std::string::npos)
        << text;
}

// The print commands print through the layer that start-up hands them; an
// application that hands none gets a failure, never the machine's spooler.
TEST(PrintCommands, FailWithoutAPrintingLayerInsteadOfReachingTheSpooler) {
    lumenbrook::testing::FakeApp app;
    const std::uint8_t pdf[] = {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'};
    const shell::Headers job{{"x-lumenbrook-print", R"({"printerId":"lumenbrookpdf","jobName":"page","copies":1,)"
                                                    R"("duplex":"none","colorMode":"color","quality":"normal","landscape":false})"}};
    // A plain command and a binary command must both fail the same way.
    for (const lumenbrook::testing::CapturedAnswer& answer :
         {lumenbrook::testing::invoke(app, "list_printers"), lumenbrook::testing::invoke_binary(app, "submit_print_job", pdf, job)}) {
        ASSERT_EQ(answer.kind, lumenbrook::testing::CapturedAnswer::Kind::Failure) << answer.text;
        EXPECT_EQ(answer.message(), "the printing layer is not set up");
    }
}

}  // namespace
