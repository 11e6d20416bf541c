/*
 * Turns what a CUPS printer reports into a Print Schema capabilities Document, and turns a Print
 * Schema ticket back into IPP job attributes. Every option carries the exact IPP text it stands
 * for in an IppValue property in the program's own namespace. The reverse path reads that property
 * back from a ticket instead of inverting the keyword tables. Media sizes, sides, color modes,
 * resolutions and orientations become features, and a copies range becomes a parameter definition.
 * A feature with no options is left out.
 */
#include "platform/linux/cups_capabilities.hpp"

#include <array>
#include <string_view>

namespace lumenbrook::platform::linux {
namespace {

using platform::print_schema::Document;
using platform::print_schema::Feature;
using platform::print_schema::Option;
using platform::print_schema::Property;
using platform::print_schema::psf;
using platform::print_schema::psk;
using platform::print_schema::QName;
using platform::print_schema::ScoredProperty;
using platform::print_schema::Value;

// PWG 5101.1 size names (the self-describing name without its dimensions)
// with the Print Schema keyword of the same sheet, the same way up: the
// double postcard is 148 x 200 mm in PWG and 200 x 148 mm under its plain
// keyword, so it takes the rotated one. Super B is 13 x 19 in in PWG and
// 12 x 19.17 in in the Print Schema, so it has no keyword.
constexpr auto PWG_KEYWORDS = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"iso_a0", "ISOA0"}, {"iso_a1", "ISOA1"}, {"iso_a2", "ISOA2"}, {"iso_a3", "ISOA3"}, {"iso_a4", "ISOA4"},
    {"iso_a5", "ISOA5"}, {"iso_a6", "ISOA6"}, {"iso_a7", "ISOA7"}, {"iso_a8", "ISOA8"}, {"iso_a9", "ISOA9"},
    {"iso_a10", "ISOA10"}, {"iso_a3-extra", "ISOA3Extra"}, {"iso_a4-extra", "ISOA4Extra"},
    {"iso_a5-extra", "ISOA5Extra"}, {"iso_b0", "ISOB0"}, {"iso_b1", "ISOB1"}, {"iso_b2", "ISOB2"},
    {"iso_b3", "ISOB3"}, {"iso_b4", "ISOB4"}, {"iso_b7", "ISOB7"}, {"iso_b8", "ISOB8"}, {"iso_b9", "ISOB9"},
    {"iso_b10", "ISOB10"}, {"iso_b5-extra", "ISOB5Extra"}, {"iso_c0", "ISOC0"}, {"iso_c1", "ISOC1"},
    {"iso_c2", "ISOC2"}, {"iso_c3", "ISOC3"}, {"iso_c4", "ISOC4"}, {"iso_c5", "ISOC5"}, {"iso_c6", "ISOC6"},
    {"iso_c7", "ISOC7"}, {"iso_c8", "ISOC8"}, {"iso_c9", "ISOC9"}, {"iso_c10", "ISOC10"},
    {"iso_c6c5", "ISOC6C5Envelope"}, {"iso_dl", "ISODLEnvelope"}, {"iso_sra3", "ISOSRA3"},
    {"jis_b0", "JISB0"}, {"jis_b1", "JISB1"}, {"jis_b2", "JISB2"}, {"jis_b3", "JISB3"}, {"jis_b4", "JISB4"},
    {"jis_b5", "JISB5"}, {"jis_b6", "JISB6"}, {"jis_b7", "JISB7"}, {"jis_b8", "JISB8"}, {"jis_b9", "JISB9"},
    {"jis_b10", "JISB10"}, {"jpn_hagaki", "JapanHagakiPostcard"}, {"jpn_oufuku", "JapanDoubleHagakiPostcardRotated"},
    {"jpn_chou3", "JapanChou3Envelope"}, {"jpn_chou4", "JapanChou4Envelope"},
    {"jpn_kaku2", "JapanKaku2Envelope"}, {"jpn_kaku3", "JapanKaku3Envelope"},
    {"jpn_you4", "JapanYou4Envelope"}, {"oe_photo-l", "JapanLPhoto"},
    {"na_letter", "NorthAmericaLetter"}, {"na_legal", "NorthAmericaLegal"},
    {"na_executive", "NorthAmericaExecutive"}, {"na_ledger", "NorthAmericaTabloid"},
    {"na_invoice", "NorthAmericaStatement"}, {"na_quarto", "NorthAmericaQuarto"},
    {"na_super-a", "NorthAmericaSuperA"},
    {"na_arch-a", "NorthAmericaArchitectureASheet"}, {"na_arch-b", "NorthAmericaArchitectureBSheet"},
    {"na_arch-c", "NorthAmericaArchitectureCSheet"}, {"na_arch-d", "NorthAmericaArchitectureDSheet"},
    {"na_arch-e", "NorthAmericaArchitectureESheet"}, {"na_c", "NorthAmericaCSheet"},
    {"na_d", "NorthAmericaDSheet"}, {"na_e", "NorthAmericaESheet"}, {"na_10x11", "NorthAmerica10x11"},
    {"na_10x14", "NorthAmerica10x14"}, {"na_9x11", "NorthAmerica9x11"}, {"na_index-4x6", "NorthAmerica4x6"},
    {"na_5x7", "NorthAmerica5x7"}, {"na_govt-letter", "NorthAmerica8x10"},
    {"na_number-9", "NorthAmericaNumber9Envelope"}, {"na_number-10", "NorthAmericaNumber10Envelope"},
    {"na_number-11", "NorthAmericaNumber11Envelope"}, {"na_number-12", "NorthAmericaNumber12Envelope"},
    {"na_number-14", "NorthAmericaNumber14Envelope"}, {"na_monarch", "NorthAmericaMonarchEnvelope"},
    {"na_personal", "NorthAmericaPersonalEnvelope"}, {"na_letter-extra", "NorthAmericaLetterExtra"},
    {"na_legal-extra", "NorthAmericaLegalExtra"}, {"na_letter-plus", "NorthAmericaLetterPlus"},
    {"na_fanfold-eur", "NorthAmericaGermanStandardFanfold"}, {"na_foolscap", "NorthAmericaGermanLegalFanfold"},
    {"om_folio", "OtherMetricFolio"}, {"om_italian", "OtherMetricItalianEnvelope"},
    {"om_invite", "OtherMetricInviteEnvelope"}, {"prc_1", "PRC1Envelope"}, {"prc_2", "PRC2Envelope"},
    {"prc_3", "PRC3Envelope"}, {"prc_4", "PRC4Envelope"}, {"prc_5", "PRC5Envelope"}, {"prc_6", "PRC6Envelope"},
    {"prc_7", "PRC7Envelope"}, {"prc_8", "PRC8Envelope"}, {"prc_9", "PRC9Envelope"},
    {"prc_10", "PRC10Envelope"}, {"prc_16k", "PRC16K"}, {"prc_32k", "PRC32K"},
});

// Only the sides values listed here become options; any other value the printer reports is
// dropped.
constexpr auto SIDES = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"one-sided", "OneSided"}, {"two-sided-long-edge", "TwoSidedLongEdge"}, {"two-sided-short-edge", "TwoSidedShortEdge"}});
// The names cross over: IPP "monochrome" maps to the Grayscale keyword, while "bi-level" maps to
// Monochrome.
constexpr auto COLOR_MODES = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"color", "Color"}, {"monochrome", "Grayscale"}, {"bi-level", "Monochrome"}});
// Keyed by the integer orientation-requested value, so look_up compares ints here. The option's
// IPP text is that number in decimal, for example 4 gives "4" under Landscape.
constexpr auto ORIENTATIONS = std::to_array<std::pair<int, std::string_view>>({
    {3, "Portrait"}, {4, "Landscape"}, {5, "ReverseLandscape"}, {6, "ReversePortrait"}});

// Ticket features and the job attribute each one sets.
constexpr auto JOB_ATTRIBUTES = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"PageMediaSize", "media"}, {"JobDuplexAllDocumentsContiguously", "sides"},
    {"PageOutputColor", "print-color-mode"}, {"PageOrientation", "orientation-requested"}});

// A linear search that returns the first matching pair's second member, or nothing when no key
// matches. It serves both the string tables (a std::string compared with a string_view) and the
// int table.
template <class Table, class Key>
std::optional<std::string_view> look_up(const Table& table, const Key& key) {
    for (const auto& [from, to] : table)
        if (from == key) return to;
    return std::nullopt;
}

Property string_property(QName name, std::string text) { return Property{std::move(name), Value::of_string(std::move(text))}; }

// The IppValue property is what job_attributes_from_ticket later reads to rebuild the job
// attribute, so every option built here carries the raw IPP text.
Option option_named(QName name, std::string ipp_value) {
    Option option;
    option.name = std::move(name);
    option.properties.push_back(string_property(ipp_value_property(), std::move(ipp_value)));
    return option;
}

// Skipping empty lists means a printer that reports nothing for a feature adds no feature at all,
// rather than an empty one.
void add_feature(Document& document, std::string_view name, std::vector<Option> options) {
    if (options.empty()) return;
    document.features.push_back(Feature{psk(name), std::move(options)});
}

// Keeps the printer's order and silently drops unmapped values: sides {"one-sided", "x"} yields a
// single OneSided option whose IppValue is "one-sided".
template <class Table>
void add_keyword_feature(Document& document, std::string_view name, const std::vector<std::string>& supported, const Table& table) {
    std::vector<Option> options;
    for (const std::string& value : supported)
        if (auto keyword = look_up(table, value)) options.push_back(option_named(psk(*keyword), value));
    add_feature(document, name, std::move(options));
}

// The third member is left empty; only the name and the integer value are set.
ScoredProperty integer_scored(std::string_view name, std::int64_t number) {
    return ScoredProperty{psk(name), Value::of_integer(number), std::nullopt};
}

}  // namespace

// The same qualified name is used when options are written and when a ticket is read, so the two
// directions match.
QName ipp_value_property() { return platform::print_schema::lumenbrook("IppValue"); }

// A PWG self-describing name ends in "_" and its dimensions, so the text before the last
// underscore is the table key. For example, "iso_a4_210x297mm" cuts to "iso_a4" and gives "ISOA4".
// A name with no underscore, or a key not in the table, gives nothing.
std::optional<std::string> media_keyword_for_pwg(std::string_view pwg_name) {
    auto last = pwg_name.rfind('_');
    if (last == std::string_view::npos) return std::nullopt;
    if (auto keyword = look_up(PWG_KEYWORDS, pwg_name.substr(0, last))) return std::string(*keyword);
    return std::nullopt;
}

Document capabilities_from_facts(const CupsPrinterFacts& facts) {
    Document document;

    std::vector<Option> sizes;
    for (const CupsMedia& media : facts.media) {
        auto keyword = media_keyword_for_pwg(media.pwg_name);
        // A size without a keyword is named in the program's own namespace after its full PWG
        // name. Either way the IppValue is the full PWG name, so the media attribute sent back is
        // exactly the printer's own.
        Option option = option_named(keyword ? psk(*keyword) : platform::print_schema::lumenbrook(media.pwg_name), media.pwg_name);
        // The value is widened to 64 bits before it is multiplied. Hundredths of a millimetre
        // times 10 gives micrometres, the Print Schema size unit, so A4's 21000 becomes 210000.
        option.scored_properties.push_back(integer_scored("MediaSizeWidth", std::int64_t{media.width_hundredths} * 10));
        option.scored_properties.push_back(integer_scored("MediaSizeHeight", std::int64_t{media.length_hundredths} * 10));
        // DisplayName is inserted at the front, so it comes before the IppValue property that
        // option_named added.
        option.properties.insert(option.properties.begin(), string_property(psk("DisplayName"), media.display_name));
        sizes.push_back(std::move(option));
    }
    add_feature(document, "PageMediaSize", std::move(sizes));
    add_keyword_feature(document, "JobDuplexAllDocumentsContiguously", facts.sides, SIDES);
    add_keyword_feature(document, "PageOutputColor", facts.color_modes, COLOR_MODES);

    std::vector<Option> resolutions;
    for (const CupsResolution& resolution : facts.resolutions) {
        // Builds the IPP resolution text, for example x 600 and y 300 gives "600x300dpi". The
        // option is then named "Resolution600x300dpi" in the program's namespace.
        std::string ipp = std::to_string(resolution.x_dpi) + "x" + std::to_string(resolution.y_dpi) + "dpi";
        Option option = option_named(platform::print_schema::lumenbrook("Resolution" + ipp), ipp);
        option.scored_properties.push_back(integer_scored("ResolutionX", resolution.x_dpi));
        option.scored_properties.push_back(integer_scored("ResolutionY", resolution.y_dpi));
        resolutions.push_back(std::move(option));
    }
    add_feature(document, "PageResolution", std::move(resolutions));

    std::vector<Option> orientations;
    for (int value : facts.orientations)
        if (auto keyword = look_up(ORIENTATIONS, value)) orientations.push_back(option_named(psk(*keyword), std::to_string(value)));
    add_feature(document, "PageOrientation", std::move(orientations));

    // The copies parameter is only defined when the printer reports a range. Its first member
    // becomes MinValue and its second MaxValue, with a default of 1 and a step of 1.
    if (facts.copies) {
        platform::print_schema::ParameterDef copies{psk("JobCopiesAllDocuments"), {}};
        copies.properties = {
            Property{psf("DataType"), Value::of_qname(platform::print_schema::xsd("integer"))},
            Property{psf("DefaultValue"), Value::of_integer(1)},
            Property{psf("MinValue"), Value::of_integer(facts.copies->first)},
            Property{psf("MaxValue"), Value::of_integer(facts.copies->second)},
            Property{psf("Multiple"), Value::of_integer(1)},
            Property{psf("Mandatory"), Value::of_qname(psk("Unconditional"))},
            string_property(psf("UnitType"), "copies"),
        };
        document.parameter_defs.push_back(std::move(copies));
    }
    return document;
}

// Only Print Schema keyword features listed in JOB_ATTRIBUTES count. Each must have a first option
// with a string IppValue; anything else is skipped without error, and the features' order is kept.
std::vector<std::pair<std::string, std::string>> job_attributes_from_ticket(const Document& ticket) {
    std::vector<std::pair<std::string, std::string>> attributes;
    for (const Feature& feature : ticket.features) {
        if (feature.name.ns != platform::print_schema::PSK_NS || feature.options.empty()) continue;
        auto attribute = look_up(JOB_ATTRIBUTES, feature.name.local);
        if (!attribute) continue;
        // Only the first option is read, taken as the ticket's chosen one; any further options are
        // ignored.
        const Property* ipp = feature.options.front().property(ipp_value_property());
        if (ipp == nullptr || !ipp->value || !ipp->value->is_string()) continue;
        attributes.emplace_back(*attribute, ipp->value->text);
    }
    // Copies come last, and only as a positive integer: a ticket value of 3 adds ("copies", "3"),
    // while 0, a negative or a non-integer value adds nothing.
    if (const auto* copies = ticket.parameter_init(psk("JobCopiesAllDocuments")); copies != nullptr && copies->value)
        if (auto count = copies->value->integer(); count && *count > 0) attributes.emplace_back("copies", std::to_string(*count));
    return attributes;
}

}  // namespace lumenbrook::platform::linux
