/*
 * Checks the Print Schema reader and writer. parse_document must refuse malformed or foreign
 * input, documents that carry a DOCTYPE, and any name that is not a qualified name. A ticket built
 * in memory, written with write_document and parsed back must keep its option names, scored
 * values, parameter references, escaped text, QName values and parameter inits. Each refusal shows
 * only as an empty result, so the tests fix which inputs fail, not why they fail.
 */
#include "platform/print_schema.hpp"
#include "support/print_capabilities.hpp"

#include <gtest/gtest.h>

namespace ps = lumenbrook::platform::print_schema;
using lumenbrook::testing::capabilities;
using lumenbrook::testing::feature;

namespace {

TEST(PrintSchemaDocument, RefusesWhatCannotBeTrusted) {
    // Each entry must fail on its own: empty and truncated text, a root in another namespace, an
    // unknown feature prefix, both DOCTYPE forms (an internal entity and an external SYSTEM
    // reference), and malformed qualified names, whether in a name attribute or as an xsd:QName
    // value.
    const std::string refused[] = {
        "",
        "<psf:PrintCapabilities",
        R"(<PrintCapabilities xmlns="urn:other"/>)",
        capabilities(R"(<psf:Feature name="nope:PageMediaSize"/>)"),
        R"(<?xml version="1.0"?><!DOCTYPE x [<!ENTITY e "ISOA4">]>)" + capabilities(""),
        R"(<!DOCTYPE x SYSTEM "http://example.invalid/x.dtd">)" + capabilities(""),
        // Names that are not qualified names, in a name attribute and in a QName value.
        capabilities(R"(<psf:Feature name=":k:PageMediaSize"/>)"),
        capabilities(R"(<psf:Feature name="k:Page:MediaSize"/>)"),
        capabilities(R"(<psf:Feature name="k:"/>)"),
        capabilities(R"(<psf:Feature name="k:1Size"/>)"),
        capabilities(R"(<psf:Feature name="Page Media"/>)"),
        capabilities(feature("PageMediaSize", R"(<psf:Option><psf:Property name="k:X">)"
                                              R"(<psf:Value xsi:type="xsd:QName">:a:b</psf:Value></psf:Property></psf:Option>)")),
    };
    for (const std::string& text : refused)
        EXPECT_FALSE(ps::parse_document(text, ps::DocumentKind::Capabilities).has_value()) << text;
    // The kind passed in must match the document, so a well-formed capabilities document read as a
    // ticket is refused.
    EXPECT_FALSE(ps::parse_document(capabilities(""), ps::DocumentKind::Ticket).has_value());
}

TEST(PrintSchemaDocument, WrittenTicketsReadBackWithTheirNamesAndValues) {
    ps::Document ticket;
    ps::Option option;
    option.name = ps::QName{"urn:vendor", "Postcard"};
    option.scored_properties.push_back({ps::psk("MediaSizeWidth"), ps::Value::of_integer(100000), std::nullopt});
    // A scored property carries either a value or a parameter reference; this one has only the
    // reference, and the read-back checks that it survives.
    option.scored_properties.push_back({ps::psk("MediaSizeHeight"), std::nullopt, ps::psk("CustomHeight")});
    // The angle brackets, ampersand and quotes check that the writer escapes text so that it reads
    // back unchanged.
    option.properties.push_back({ps::psk("DisplayName"), ps::Value::of_string("Post <card> & \"more\"")});
    option.properties.push_back({ps::psf("Mandatory"), ps::Value::of_qname(ps::QName{"urn:other", "Yes"})});
    ticket.features.push_back({ps::psk("PageMediaSize"), {option}});
    ticket.parameter_inits.push_back({ps::psk("JobCopiesAllDocuments"), ps::Value::of_integer(3)});

    auto text = ps::write_document(ticket, ps::DocumentKind::Ticket);
    auto read = ps::parse_document(text, ps::DocumentKind::Ticket);
    ASSERT_TRUE(read.has_value()) << read.error() << "\n" << text;
    const ps::Option& back = read->features.at(0).options.at(0);
    EXPECT_EQ(back.name, option.name);
    EXPECT_EQ(back.scored_properties.at(0).value->integer(), 100000);
    EXPECT_EQ(back.scored_properties.at(1).parameter_ref, ps::psk("CustomHeight"));
    EXPECT_EQ(back.properties.at(0).value->text, "Post <card> & \"more\"");
    EXPECT_EQ(back.properties.at(1).value->qname, (ps::QName{"urn:other", "Yes"}));
    EXPECT_EQ(read->parameter_init(ps::psk("JobCopiesAllDocuments"))->value->integer(), 3);

    // An empty ticket declares the four Print Schema namespaces and nothing else.
    auto empty = ps::write_document({}, ps::DocumentKind::Ticket);
    EXPECT_NE(empty.find("<psf:PrintTicket version=\"1\" xmlns:psf="), std::string::npos) << empty;
    std::size_t declarations = 0;
    // Each search starts one past the last hit, so each xmlns: declaration is counted once, and
    // the root's own psf declaration is one of the four.
    for (auto at = empty.find("xmlns:"); at != std::string::npos; at = empty.find("xmlns:", at + 1)) ++declarations;
    EXPECT_EQ(declarations, 4u) << empty;
}

}  // namespace
