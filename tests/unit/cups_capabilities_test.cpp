/*
 * Checks the CUPS bridge in both directions. Printer facts become a print-schema capabilities
 * document, which is written out, parsed back and read into host printer info. A ticket built from
 * that reread document's options then becomes IPP job attributes. The round trip through
 * write_document and parse_document means the assertions cover what survives serialisation, not
 * only the in-memory document. A second test checks the table that maps a PWG media name to a
 * keyword.
 */
#include "host/printers.hpp"
#include "platform/linux/cups_capabilities.hpp"

#include <gtest/gtest.h>

using namespace lumenbrook;
using namespace lumenbrook::platform::linux;
namespace ps = lumenbrook::platform::print_schema;

namespace {

TEST(CupsCapabilities, QueueAttributesBecomeCapabilitiesAndTicketsBecomeJobAttributes) {
    platform::linux::CupsPrinterFacts facts;
    // Sizes are in hundredths of a millimetre: 21000 is 210 mm, and 210 / 25.4 * 72 gives the
    // 595.2755905511812 points asserted below; 21590 is 215.9 mm, exactly 612 points.
    facts.media = {{"iso_a4_210x297mm", 21000, 29700, "A4"},
                   {"iso_b5_176x250mm", 17600, 25000, "B5"},
                   {"na_letter_8.5x11in", 21590, 27940, "US Letter"}};
    facts.sides = {"one-sided", "two-sided-long-edge"};
    facts.color_modes = {"monochrome", "color", "bi-level", "process-monochrome"};
    facts.resolutions = {{600, 600}, {300, 300}};
    facts.orientations = {3, 4, 7};
    facts.copies = std::pair{1, 999};

    ps::Document document = platform::linux::capabilities_from_facts(facts);
    auto reread = ps::parse_document(ps::write_document(document, ps::DocumentKind::Capabilities), ps::DocumentKind::Capabilities);
    ASSERT_TRUE(reread.has_value()) << reread.error();
    host::PrinterInfo info = host::printer_info_from_capabilities(*reread);
    ASSERT_EQ(info.papers.size(), 3u);
    EXPECT_EQ(info.papers[0].id, "ISOA4");
    EXPECT_EQ(info.papers[0].name, "A4");
    EXPECT_EQ(info.papers[0].width_pt, 595.2755905511812);
    // B5 gets no keyword, so its id falls back to its position in the list.
    EXPECT_EQ(info.papers[1].id, "idx:1");
    EXPECT_EQ(info.papers[1].name, "B5");
    EXPECT_EQ(info.papers[2].id, "NorthAmericaLetter");
    EXPECT_EQ(info.papers[2].width_pt, 612.0);
    EXPECT_EQ(info.duplex_modes, (std::vector<std::string>{"none", "long"}));
    // Four colour modes come out as three entries, two of which read mono.
    EXPECT_EQ(info.color_modes, (std::vector<std::string>{"mono", "color", "mono"}));
    // Resolutions come out ascending even though the facts list 600 first.
    EXPECT_EQ(info.resolutions_dpi, (std::vector<std::uint32_t>{300, 600}));
    EXPECT_EQ(info.max_copies, 999u);

    const ps::Feature* orientation = reread->feature(ps::psk("PageOrientation"));
    ASSERT_NE(orientation, nullptr);
    // Three orientation values give only two options.
    EXPECT_EQ(orientation->options.size(), 2u);

    ps::Document ticket;
    // options[1] is the B5 size, so the media attribute below carries its PWG name; the other
    // picks are likewise chosen by position in the reread capabilities.
    ticket.features.push_back({ps::psk("PageMediaSize"), {reread->feature(ps::psk("PageMediaSize"))->options[1]}});
    ticket.features.push_back({ps::psk("JobDuplexAllDocumentsContiguously"),
                               {reread->feature(ps::psk("JobDuplexAllDocumentsContiguously"))->options[1]}});
    ticket.features.push_back({ps::psk("PageOutputColor"), {reread->feature(ps::psk("PageOutputColor"))->options[0]}});
    ticket.features.push_back({ps::psk("PageOrientation"), {orientation->options[1]}});
    ticket.parameter_inits.push_back({ps::psk("JobCopiesAllDocuments"), ps::Value::of_integer(2)});
    auto ticket_read = ps::parse_document(ps::write_document(ticket, ps::DocumentKind::Ticket), ps::DocumentKind::Ticket);
    ASSERT_TRUE(ticket_read.has_value());
    using Attributes = std::vector<std::pair<std::string, std::string>>;
    // Attributes follow the order in which the ticket's features were added, with copies from the
    // parameter init last.
    EXPECT_EQ(platform::linux::job_attributes_from_ticket(*ticket_read),
              (Attributes{{"media", "iso_b5_176x250mm"}, {"sides", "two-sided-long-edge"},
                          {"print-color-mode", "monochrome"}, {"orientation-requested", "4"}, {"copies", "2"}}));
}

// A PWG size takes the keyword of the same sheet the same way up, or none.
TEST(CupsCapabilities, PwgSizesTakeTheKeywordOfTheirOwnSheet) {
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"iso_a4_210x297mm", "ISOA4"},
        {"na_super-a_8.94x14in", "NorthAmericaSuperA"},
        {"na_super-b_13x19in", std::nullopt},
        {"jpn_hagaki_100x148mm", "JapanHagakiPostcard"},
        {"jpn_oufuku_148x200mm", "JapanDoubleHagakiPostcardRotated"},
        {"custom_16x20in_16x20in", std::nullopt},
    };
    // The PWG name is streamed on failure so that a failing row can be identified.
    for (const auto& [pwg, keyword] : cases) EXPECT_EQ(platform::linux::media_keyword_for_pwg(pwg), keyword) << pwg;
}

}  // namespace
