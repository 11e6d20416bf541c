/*
 * Gives the printer's paper options ids that the printer listing and the print job share. A
 * sorted, compile-time table of media-size keywords lets is_known_media_keyword answer by binary
 * search. numbered_media_options walks the top-level PageMediaSize features of a capabilities
 * document and numbers each option by its position. It takes the option's id from that table, or
 * builds one from the number. The entries point into the capabilities document, so they may be
 * used only while that document lives unchanged.
 */
#include "host/print_media.hpp"

#include <algorithm>
#include <array>

namespace lumenbrook::host {
namespace {

// The PageMediaSize keywords of the Print Schema keywords namespace that give
// a paper its keyword as id, sorted for binary search.
constexpr auto KNOWN_MEDIA_KEYWORDS = [] {
    // std::to_array takes the element count from the list, so adding or removing a keyword changes
    // the size that the static_assert below checks.
    auto keywords = std::to_array<std::string_view>({
        "BusinessCard", "CreditCard",
        "ISOA0", "ISOA1", "ISOA2", "ISOA3", "ISOA4", "ISOA5", "ISOA6", "ISOA7", "ISOA8", "ISOA9", "ISOA10",
        "ISOA3Extra", "ISOA3Rotated", "ISOA4Extra", "ISOA4Rotated", "ISOA5Extra", "ISOA5Rotated", "ISOA6Rotated",
        "ISOB0", "ISOB1", "ISOB2", "ISOB3", "ISOB4", "ISOB7", "ISOB8", "ISOB9", "ISOB10",
        "ISOB4Envelope", "ISOB5Envelope", "ISOB5Extra",
        "ISOC0", "ISOC1", "ISOC2", "ISOC3", "ISOC4", "ISOC5", "ISOC6", "ISOC7", "ISOC8", "ISOC9", "ISOC10",
        "ISOC3Envelope", "ISOC4Envelope", "ISOC5Envelope", "ISOC6Envelope", "ISOC6C5Envelope", "ISODLEnvelope",
        "ISODLEnvelopeRotated", "ISOSRA3",
        "JISB0", "JISB1", "JISB2", "JISB3", "JISB4", "JISB5", "JISB6", "JISB7", "JISB8", "JISB9", "JISB10",
        "JISB4Rotated", "JISB5Rotated", "JISB6Rotated",
        "Japan2LPhoto", "JapanLPhoto", "JapanQuadrupleHagakiPostcard", "JapanYou1Envelope", "JapanYou2Envelope",
        "JapanYou3Envelope",
        "JapanChou3Envelope", "JapanChou3EnvelopeRotated", "JapanChou4Envelope", "JapanChou4EnvelopeRotated",
        "JapanHagakiPostcard", "JapanHagakiPostcardRotated", "JapanDoubleHagakiPostcard",
        "JapanDoubleHagakiPostcardRotated", "JapanKaku2Envelope", "JapanKaku2EnvelopeRotated",
        "JapanKaku3Envelope", "JapanKaku3EnvelopeRotated", "JapanYou4Envelope", "JapanYou4EnvelopeRotated",
        "JapanYou6Envelope", "JapanYou6EnvelopeRotated",
        "NorthAmerica10x11", "NorthAmerica10x12", "NorthAmerica10x14", "NorthAmerica11x17", "NorthAmerica14x17",
        "NorthAmerica4x6", "NorthAmerica4x8", "NorthAmerica5x7", "NorthAmerica8x10", "NorthAmerica9x11",
        "NorthAmericaArchitectureASheet", "NorthAmericaArchitectureBSheet", "NorthAmericaArchitectureCSheet",
        "NorthAmericaArchitectureDSheet", "NorthAmericaArchitectureESheet",
        "NorthAmericaCSheet", "NorthAmericaDSheet", "NorthAmericaESheet", "NorthAmericaExecutive",
        "NorthAmericaGermanLegalFanfold", "NorthAmericaGermanStandardFanfold", "NorthAmericaLegal",
        "NorthAmericaLegalExtra", "NorthAmericaLetter", "NorthAmericaLetterExtra", "NorthAmericaLetterPlus",
        "NorthAmericaLetterRotated", "NorthAmericaMonarchEnvelope", "NorthAmericaNote",
        "NorthAmericaNumber9Envelope", "NorthAmericaNumber10Envelope", "NorthAmericaNumber10EnvelopeRotated",
        "NorthAmericaNumber11Envelope", "NorthAmericaNumber12Envelope", "NorthAmericaNumber14Envelope",
        "NorthAmericaPersonalEnvelope", "NorthAmericaQuarto", "NorthAmericaStatement", "NorthAmericaSuperA",
        "NorthAmericaSuperB", "NorthAmericaTabloid", "NorthAmericaTabloidExtra",
        "OtherMetricA3Plus", "OtherMetricA4Plus", "OtherMetricFolio", "OtherMetricInviteEnvelope",
        "OtherMetricItalianEnvelope",
        "PRC1Envelope", "PRC1EnvelopeRotated", "PRC2Envelope", "PRC2EnvelopeRotated", "PRC3Envelope",
        "PRC3EnvelopeRotated", "PRC4Envelope", "PRC4EnvelopeRotated", "PRC5Envelope", "PRC5EnvelopeRotated",
        "PRC6Envelope", "PRC6EnvelopeRotated", "PRC7Envelope", "PRC7EnvelopeRotated", "PRC8Envelope",
        "PRC8EnvelopeRotated", "PRC9Envelope", "PRC9EnvelopeRotated", "PRC10Envelope", "PRC10EnvelopeRotated",
        "PRC16K", "PRC16KRotated", "PRC32K", "PRC32KBig", "PRC32KRotated",
        "Roll04Inch", "Roll06Inch", "Roll08Inch", "Roll12Inch", "Roll15Inch", "Roll18Inch", "Roll22Inch",
        "Roll24Inch", "Roll30Inch", "Roll36Inch", "Roll54Inch",
    });
    // The lambda runs at compile time, so the sort happens once, during compilation. The binary
    // search in is_known_media_keyword depends on this byte order of std::string_view, so a
    // keyword may be written anywhere in the list.
    std::ranges::sort(keywords);
    return keywords;
}();
// Pins the table's length, so the count must change together with the list or the build stops.
static_assert(KNOWN_MEDIA_KEYWORDS.size() == 170);

}  // namespace

bool is_known_media_keyword(std::string_view keyword) {
    // The match is exact and case-sensitive: "ISOA4" is found but "isoa4" is not.
    return std::ranges::binary_search(KNOWN_MEDIA_KEYWORDS, keyword);
}

std::vector<NumberedMediaOption> numbered_media_options(const platform::print_schema::Document& capabilities) {
    std::vector<NumberedMediaOption> numbered;
    const platform::print_schema::QName page_media_size = platform::print_schema::psk("PageMediaSize");
    for (const platform::print_schema::Feature& feature : capabilities.features) {
        if (feature.name != page_media_size) continue;
        for (const platform::print_schema::Option& option : feature.options) {
            // The number is the count of entries so far, so numbering runs on across several
            // PageMediaSize features instead of restarting at 0 for each one.
            NumberedMediaOption entry{numbered.size(), &option, {}, false};
            // An option gets a keyword id only when it has a name, that name is in the Print
            // Schema keywords namespace, and the table lists it. A known local name in any other
            // namespace still gets a numbered id.
            if (option.name && option.name->ns == platform::print_schema::PSK_NS && is_known_media_keyword(option.name->local)) {
                entry.id = option.name->local;
                entry.has_keyword = true;
            } else {
                // For example, options named psk:ISOA4, then a name from another namespace, then
                // psk:NorthAmericaLetter get the ids "ISOA4", "idx:1" and "NorthAmericaLetter".
                entry.id = "idx:" + std::to_string(entry.number);
            }
            numbered.push_back(std::move(entry));
        }
    }
    return numbered;
}

}  // namespace lumenbrook::host
