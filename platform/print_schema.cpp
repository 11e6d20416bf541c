/*
 * Reads and writes Print Schema documents with libxml2. parse_document parses the text without
 * network access and rejects any DTD. read_root then walks the root's direct children, and the
 * read_* helpers descend through features, options, scored properties, properties and values,
 * resolving each written name into a QName through the namespaces in scope; the first error aborts
 * the whole read. Writer notes every namespace the document's names use in its constructor, then
 * write declares each once on the root and prefixes every name accordingly. The lookups on Option,
 * ParameterDef and Document return the first entry whose name matches.
 */
#include "platform/print_schema.hpp"

#include <charconv>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>
#include <map>
#include <memory>

namespace lumenbrook::platform::print_schema {
namespace {

// These deleters let the unique_ptr aliases free libxml2 objects on each early return.
struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct CharFree {
    void operator()(xmlChar* text) const { xmlFree(text); }
};
struct BufferFree {
    void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};
struct WriterFree {
    void operator()(xmlTextWriter* writer) const { xmlFreeTextWriter(writer); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;
using CharPtr = std::unique_ptr<xmlChar, CharFree>;

const char* text_of(const xmlChar* text) { return reinterpret_cast<const char*>(text); }
const xmlChar* xml_text(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Empty or all-blank text yields an empty view; otherwise the view runs from the first to the last
// non-blank character, so " psk:A4\n" gives "psk:A4".
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view BLANKS = " \t\r\n";
    auto first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(BLANKS);
    return text.substr(first, last - first + 1);
}

// Parsing failures carry the reason; the caller replaces it with its own text.
struct ParseError {
    std::string reason;
};

// Matches by namespace URI, not by prefix, so any prefix bound to PSF_NS counts. An element
// without a namespace never matches.
bool is_psf(const xmlNode* node, std::string_view local) {
    return node->type == XML_ELEMENT_NODE && node->ns != nullptr && node->ns->href != nullptr &&
           text_of(node->ns->href) == PSF_NS && text_of(node->name) == local;
}

// Resolves a prefixed name written in an attribute or a text against the
// namespaces in scope at `node`; an unprefixed name takes the default namespace.
std::expected<QName, ParseError> resolve(xmlDoc* doc, xmlNode* node, std::string_view written) {
    // Trimming first lets a name written as element text with surrounding whitespace or newlines
    // still resolve.
    std::string_view name = trimmed(written);
    // Only a qualified name of the XML namespace rules (an optional prefix and
    // a local part, both without a colon) can be written back as it was read.
    if (xmlValidateQName(xml_text(std::string(name).c_str()), 0) != 0)
        return std::unexpected(ParseError{"not a qualified name: " + std::string(name)});
    std::string prefix;
    std::string_view local = name;
    // Splits at the colon; the validation above allows at most one.
    if (auto colon = name.find(':'); colon != std::string_view::npos) {
        prefix = std::string(name.substr(0, colon));
        local = name.substr(colon + 1);
    }
    if (local.empty()) return std::unexpected(ParseError{"empty name"});
    // With no prefix, xmlSearchNs looks up the default namespace in scope at node. If there is
    // none, ns stays null and the name gets an empty namespace, so "A4" becomes {"", "A4"}. A
    // prefixed name such as "psk:A4" needs psk declared at node or an ancestor.
    xmlNs* ns = xmlSearchNs(doc, node, prefix.empty() ? nullptr : xml_text(prefix.c_str()));
    if (ns == nullptr && !prefix.empty()) return std::unexpected(ParseError{"undeclared prefix " + prefix});
    return QName{ns != nullptr && ns->href != nullptr ? text_of(ns->href) : "", std::string(local)};
}

// xmlGetNoNsProp reads only an attribute that has no namespace, so a namespaced name attribute is
// not seen. The libxml2 copy is freed by CharPtr when the function returns.
std::optional<std::string> attribute(xmlNode* node, const char* name) {
    CharPtr value(xmlGetNoNsProp(node, xml_text(name)));
    if (!value) return std::nullopt;
    return std::string(text_of(value.get()));
}

std::expected<QName, ParseError> required_name(xmlDoc* doc, xmlNode* node) {
    auto written = attribute(node, "name");
    if (!written) return std::unexpected(ParseError{"element without a name"});
    return resolve(doc, node, *written);
}

// A missing name attribute counts as success with no name. A present name that cannot be resolved
// is still an error.
std::expected<std::optional<QName>, ParseError> optional_name(xmlDoc* doc, xmlNode* node) {
    auto written = attribute(node, "name");
    if (!written) return std::optional<QName>();
    auto name = resolve(doc, node, *written);
    if (!name) return std::unexpected(name.error());
    return std::optional<QName>(*name);
}

// Builds a Value from the node's text and its optional xsi:type, which is resolved as a QName in
// scope at the node. Only when that type resolves to xsd:QName is the text resolved as well, so
// qname is set for QName values alone.
std::expected<Value, ParseError> read_value(xmlDoc* doc, xmlNode* node) {
    Value value;
    // xmlNodeGetContent joins the text of all descendants; a null result leaves text empty.
    CharPtr content(xmlNodeGetContent(node));
    if (content) value.text = text_of(content.get());
    CharPtr type(xmlGetNsProp(node, xml_text("type"), xml_text(std::string(XSI_NS).c_str())));
    if (type) {
        auto resolved = resolve(doc, node, text_of(type.get()));
        if (!resolved) return std::unexpected(resolved.error());
        value.type = *resolved;
    }
    if (value.type == xsd("QName")) {
        auto resolved = resolve(doc, node, value.text);
        if (!resolved) return std::unexpected(resolved.error());
        value.qname = *resolved;
    }
    return value;
}

// The first psf:Value child of `node`, if any.
std::expected<std::optional<Value>, ParseError> first_value(xmlDoc* doc, xmlNode* node) {
    // Only the first psf:Value child is read and later ones are ignored. A malformed first value
    // fails the read, while no value at all is success with nullopt.
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (!is_psf(child, "Value")) continue;
        auto value = read_value(doc, child);
        if (!value) return std::unexpected(value.error());
        return std::optional<Value>(std::move(*value));
    }
    return std::optional<Value>();
}

std::expected<Property, ParseError> read_property(xmlDoc* doc, xmlNode* node) {
    auto name = required_name(doc, node);
    if (!name) return std::unexpected(name.error());
    auto value = first_value(doc, node);
    if (!value) return std::unexpected(value.error());
    return Property{std::move(*name), std::move(*value)};
}

std::expected<std::vector<Property>, ParseError> read_properties(xmlDoc* doc, xmlNode* node) {
    std::vector<Property> properties;
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (!is_psf(child, "Property")) continue;
        auto property = read_property(doc, child);
        if (!property) return std::unexpected(property.error());
        properties.push_back(std::move(*property));
    }
    return properties;
}

// The name is required, and the value and parameter reference are optional. Value and ParameterRef
// are both searched among the same children, so their order relative to each other does not
// matter.
std::expected<ScoredProperty, ParseError> read_scored_property(xmlDoc* doc, xmlNode* node) {
    ScoredProperty scored;
    auto name = required_name(doc, node);
    if (!name) return std::unexpected(name.error());
    scored.name = std::move(*name);
    auto value = first_value(doc, node);
    if (!value) return std::unexpected(value.error());
    scored.value = std::move(*value);
    // Only the first psf:ParameterRef is kept, and it must carry a resolvable name.
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (!is_psf(child, "ParameterRef")) continue;
        auto ref = required_name(doc, child);
        if (!ref) return std::unexpected(ref.error());
        scored.parameter_ref = std::move(*ref);
        break;
    }
    return scored;
}

// An option may be unnamed. Other children are skipped, and scored properties and properties each
// keep their document order in separate lists, so their interleaving is lost.
std::expected<Option, ParseError> read_option(xmlDoc* doc, xmlNode* node) {
    Option option;
    auto name = optional_name(doc, node);
    if (!name) return std::unexpected(name.error());
    option.name = std::move(*name);
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (is_psf(child, "ScoredProperty")) {
            auto scored = read_scored_property(doc, child);
            if (!scored) return std::unexpected(scored.error());
            option.scored_properties.push_back(std::move(*scored));
        } else if (is_psf(child, "Property")) {
            auto property = read_property(doc, child);
            if (!property) return std::unexpected(property.error());
            option.properties.push_back(std::move(*property));
        }
    }
    return option;
}

std::expected<Feature, ParseError> read_feature(xmlDoc* doc, xmlNode* node) {
    Feature feature;
    auto name = required_name(doc, node);
    if (!name) return std::unexpected(name.error());
    feature.name = std::move(*name);
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (!is_psf(child, "Option")) continue;
        auto option = read_option(doc, child);
        if (!option) return std::unexpected(option.error());
        feature.options.push_back(std::move(*option));
    }
    return feature;
}

std::expected<Document, ParseError> read_root(xmlDoc* doc, xmlNode* root, DocumentKind kind) {
    const char* root_name = kind == DocumentKind::Capabilities ? "PrintCapabilities" : "PrintTicket";
    // The root must match the requested kind by namespace and local name, so a PrintTicket read as
    // capabilities is refused.
    if (root == nullptr || !is_psf(root, root_name)) return std::unexpected(ParseError{"not a psf:" + std::string(root_name)});
    Document document;
    // Only direct children of the root are read. Text nodes and unknown elements are skipped, and
    // features, parameter definitions and parameter initialisers each keep their own order.
    for (xmlNode* child = root->children; child != nullptr; child = child->next) {
        if (is_psf(child, "Feature")) {
            auto feature = read_feature(doc, child);
            if (!feature) return std::unexpected(feature.error());
            document.features.push_back(std::move(*feature));
        } else if (is_psf(child, "ParameterDef")) {
            auto name = required_name(doc, child);
            if (!name) return std::unexpected(name.error());
            auto properties = read_properties(doc, child);
            if (!properties) return std::unexpected(properties.error());
            document.parameter_defs.push_back({std::move(*name), std::move(*properties)});
        } else if (is_psf(child, "ParameterInit")) {
            auto name = required_name(doc, child);
            if (!name) return std::unexpected(name.error());
            auto value = first_value(doc, child);
            if (!value) return std::unexpected(value.error());
            document.parameter_inits.push_back({std::move(*name), std::move(*value)});
        }
    }
    return document;
}

// Writing. Every namespace that a name of the document uses is declared once on
// the root; the well-known ones keep their usual prefixes.
class Writer {
public:
    // The four well-known namespaces are entered first, so they keep their prefixes and never
    // reach m_extra. Every QName of the document is then noted in the same order in which write
    // emits it, which fixes the numbering of the extra prefixes.
    explicit Writer(const Document& document) {
        for (auto [ns, prefix] : {std::pair{PSF_NS, "psf"}, {PSK_NS, "psk"}, {XSI_NS, "xsi"}, {XSD_NS, "xsd"}})
            m_prefixes.emplace(std::string(ns), prefix);
        for (const Feature& feature : document.features) {
            note(feature.name);
            for (const Option& option : feature.options) {
                if (option.name) note(*option.name);
                for (const ScoredProperty& scored : option.scored_properties) {
                    note(scored.name);
                    if (scored.value) note(*scored.value);
                    if (scored.parameter_ref) note(*scored.parameter_ref);
                }
                note(option.properties);
            }
        }
        for (const ParameterDef& def : document.parameter_defs) {
            note(def.name);
            note(def.properties);
        }
        for (const ParameterInit& init : document.parameter_inits) {
            note(init.name);
            if (init.value) note(*init.value);
        }
    }

    // Must be called with the document the Writer was built from. name() looks prefixes up with
    // m_prefixes.at, which throws std::out_of_range for a namespace the constructor did not note.
    std::string write(const Document& document, DocumentKind kind) {
        std::unique_ptr<xmlBuffer, BufferFree> buffer(xmlBufferCreate());
        std::unique_ptr<xmlTextWriter, WriterFree> writer(xmlNewTextWriterMemory(buffer.get(), 0));
        m_writer = writer.get();
        xmlTextWriterStartDocument(m_writer, "1.0", "UTF-8", nullptr);
        start(kind == DocumentKind::Capabilities ? "psf:PrintCapabilities" : "psf:PrintTicket");
        attribute("version", "1");
        // The four well-known namespaces are declared on every document, even when unused, and the
        // extra ones follow in order of first use.
        for (auto [ns, prefix] : {std::pair{PSF_NS, "psf"}, {PSK_NS, "psk"}, {XSI_NS, "xsi"}, {XSD_NS, "xsd"}})
            attribute((std::string("xmlns:") + prefix).c_str(), std::string(ns));
        for (const auto& [ns, prefix] : m_extra) attribute(("xmlns:" + prefix).c_str(), ns);
        for (const Feature& feature : document.features) {
            start("psf:Feature");
            attribute("name", name(feature.name));
            for (const Option& option : feature.options) write_option(option);
            end();
        }
        for (const ParameterDef& def : document.parameter_defs) {
            start("psf:ParameterDef");
            attribute("name", name(def.name));
            for (const Property& property : def.properties) write_property(property);
            end();
        }
        for (const ParameterInit& init : document.parameter_inits) {
            start("psf:ParameterInit");
            attribute("name", name(init.name));
            if (init.value) write_value(*init.value);
            end();
        }
        end();
        xmlTextWriterEndDocument(m_writer);
        // The writer is freed before the buffer is read, while the buffer it wrote into stays
        // alive until the function returns.
        writer.reset();
        // The length comes from the buffer rather than from a terminating zero.
        return std::string(text_of(xmlBufferContent(buffer.get())), static_cast<std::size_t>(xmlBufferLength(buffer.get())));
    }

private:
    // A name without a namespace needs no declaration. A new namespace gets "lb" for
    // LUMENBROOK_NS, otherwise "ns" plus the current map size: with the four well-known entries
    // present, the first other namespace becomes ns4 and the next ns5. If lb was added first, that
    // first one is ns5.
    void note(const QName& name) {
        if (name.ns.empty() || m_prefixes.contains(name.ns)) return;
        std::string prefix = name.ns == LUMENBROOK_NS ? "lb" : "ns" + std::to_string(m_prefixes.size());
        m_prefixes.emplace(name.ns, prefix);
        m_extra.emplace_back(name.ns, prefix);
    }
    void note(const Value& value) {
        note(value.type);
        if (value.qname) note(*value.qname);
    }
    void note(const std::vector<Property>& properties) {
        for (const Property& property : properties) {
            note(property.name);
            if (property.value) note(*property.value);
        }
    }

    // An empty namespace writes the bare local part. No default namespace is declared on the
    // written root, so reading it back yields the empty namespace again.
    std::string name(const QName& name) const {
        if (name.ns.empty()) return name.local;
        return m_prefixes.at(name.ns) + ":" + name.local;
    }

    void start(const char* element) { xmlTextWriterStartElement(m_writer, xml_text(element)); }
    void end() { xmlTextWriterEndElement(m_writer); }
    void attribute(const char* key, const std::string& value) {
        xmlTextWriterWriteAttribute(m_writer, xml_text(key), xml_text(value.c_str()));
    }

    // xsi:type is written only when its local part is set. A QName value takes its text from qname
    // with this writer's prefix, so a prefix from the source document is not reused.
    // xmlTextWriterWriteString escapes the text.
    void write_value(const Value& value) {
        start("psf:Value");
        if (!value.type.local.empty()) attribute("xsi:type", name(value.type));
        std::string text = value.qname ? name(*value.qname) : value.text;
        xmlTextWriterWriteString(m_writer, xml_text(text.c_str()));
        end();
    }
    void write_property(const Property& property) {
        start("psf:Property");
        attribute("name", name(property.name));
        if (property.value) write_value(*property.value);
        end();
    }
    void write_option(const Option& option) {
        start("psf:Option");
        if (option.name) attribute("name", name(*option.name));
        for (const ScoredProperty& scored : option.scored_properties) {
            start("psf:ScoredProperty");
            attribute("name", name(scored.name));
            if (scored.value) write_value(*scored.value);
            if (scored.parameter_ref) {
                start("psf:ParameterRef");
                attribute("name", name(*scored.parameter_ref));
                end();
            }
            end();
        }
        for (const Property& property : option.properties) write_property(property);
        end();
    }

    // Maps each namespace URI to its prefix, the four well-known ones included.
    std::map<std::string, std::string, std::less<>> m_prefixes;
    std::vector<std::pair<std::string, std::string>> m_extra;   // namespaces beyond the four, in order of use
    // Points at the active writer only while write runs.
    xmlTextWriter* m_writer = nullptr;
};

}  // namespace

// Only an xsd:integer value is read. The text is trimmed, one leading '+' is dropped, and the rest
// must parse completely into an int32. So " +12 " gives 12, while "12a", "" or 3000000000 give
// nothing.
std::optional<std::int32_t> Value::integer() const {
    if (type != xsd("integer")) return std::nullopt;
    std::string_view digits = trimmed(text);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::int32_t number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return number;
}

Value Value::of_string(std::string text) { return Value{xsd("string"), std::move(text), std::nullopt}; }
// Accepts an int64, but integer() reads back only int32, so a number beyond that range is written
// yet later reads as nothing.
Value Value::of_integer(std::int64_t number) { return Value{xsd("integer"), std::to_string(number), std::nullopt}; }
// text holds only the local part; write_value writes from qname instead, so the output text
// carries the prefix.
Value Value::of_qname(QName name) { return Value{xsd("QName"), name.local, std::move(name)}; }

// True only for a named option in the psk namespace whose local part is exactly keyword.
bool Option::carries(std::string_view keyword) const {
    return name && name->ns == PSK_NS && name->local == keyword;
}

// The first entry of `items` with the wanted name, or null.
template <class Item>
const Item* first_named(const std::vector<Item>& items, const QName& wanted) {
    // A linear scan in list order; a duplicate after the first match is never returned.
    for (const Item& candidate : items)
        if (candidate.name == wanted) return &candidate;
    return nullptr;
}

const Property* Option::property(const QName& wanted) const { return first_named(properties, wanted); }
const ScoredProperty* Option::scored_property(const QName& wanted) const { return first_named(scored_properties, wanted); }
const Property* ParameterDef::property(const QName& wanted) const { return first_named(properties, wanted); }
const Feature* Document::feature(const QName& wanted) const { return first_named(features, wanted); }
const ParameterDef* Document::parameter_def(const QName& wanted) const { return first_named(parameter_defs, wanted); }
const ParameterInit* Document::parameter_init(const QName& wanted) const { return first_named(parameter_inits, wanted); }

std::expected<Document, std::string> parse_document(std::string_view xml, DocumentKind kind) {
    // xmlReadMemory takes an int length, so larger input is refused before the cast could
    // overflow.
    if (xml.size() > static_cast<std::size_t>(INT32_MAX)) return std::unexpected("document too large");
    // No XML_PARSE_NOENT and no XML_PARSE_DTDLOAD: entities stay unexpanded and
    // no outside file or URL is ever read.
    DocPtr doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    // With libxml2's output silenced, the reason is taken from its last recorded error and trimmed
    // of the trailing newline.
    if (!doc) {
        const xmlError* error = xmlGetLastError();
        return std::unexpected(std::string(error != nullptr && error->message != nullptr ? trimmed(error->message) : "not well-formed"));
    }
    // Any DOCTYPE, internal or external, is refused before the root is examined, even one that
    // declares no entities.
    if (doc->intSubset != nullptr || doc->extSubset != nullptr)
        return std::unexpected("document type declarations are not accepted");
    auto document = read_root(doc.get(), xmlDocGetRootElement(doc.get()), kind);
    // Only the reason string leaves this file; ParseError stays internal.
    if (!document) return std::unexpected(document.error().reason);
    return std::move(*document);
}

// A fresh Writer is built for each call, so its prefix table matches exactly the document being
// written.
std::string write_document(const Document& document, DocumentKind kind) { return Writer(document).write(document, kind); }

}  // namespace lumenbrook::platform::print_schema
