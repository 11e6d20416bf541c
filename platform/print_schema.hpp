#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The Print Schema document model shared by the printer listing, the print job
// and the printing back end: PrintCapabilities and PrintTicket documents as
// features with options, properties and parameters. It lives below both the
// host and the back end because both read and write these documents.
namespace lumenbrook::platform::print_schema {

inline constexpr std::string_view PSF_NS = "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
inline constexpr std::string_view PSK_NS = "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords";
inline constexpr std::string_view XSI_NS = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr std::string_view XSD_NS = "http://www.w3.org/2001/XMLSchema";
// Names of our own: media sizes without a Print Schema keyword, resolutions,
// and the property that carries an option's IPP value.
inline constexpr std::string_view LUMENBROOK_NS = "https://lumenbrook.app/schemas/printing/2026";

// A qualified name: namespace and local part. Prefixes are resolved while a
// document is read and chosen afresh when it is written.
struct QName {
    std::string ns;
    std::string local;
    bool operator==(const QName&) const = default;
};

inline QName psk(std::string_view local) { return {std::string(PSK_NS), std::string(local)}; }
inline QName psf(std::string_view local) { return {std::string(PSF_NS), std::string(local)}; }
inline QName xsd(std::string_view local) { return {std::string(XSD_NS), std::string(local)}; }
inline QName lumenbrook(std::string_view local) { return {std::string(LUMENBROOK_NS), std::string(local)}; }

// A psf:Value: its text typed by its xsi:type.
struct Value {
    QName type;                   // the resolved xsi:type; empty when none was given
    std::string text;             // the element's text as written
    std::optional<QName> qname;   // the resolved text, for values of type xsd:QName

    bool is_string() const { return type == xsd("string"); }
    // The value when its type is xsd:integer and its text a signed 32-bit integer.
    std::optional<std::int32_t> integer() const;

    static Value of_string(std::string text);
    static Value of_integer(std::int64_t number);
    static Value of_qname(QName name);
};

struct Property {
    QName name;
    std::optional<Value> value;
};

struct ScoredProperty {
    QName name;
    std::optional<Value> value;
    std::optional<QName> parameter_ref;   // a psf:ParameterRef in place of the value
};

struct Option {
    std::optional<QName> name;
    std::vector<ScoredProperty> scored_properties;
    std::vector<Property> properties;

    // True when the option is named `keyword` in the Print Schema keywords namespace.
    bool carries(std::string_view keyword) const;
    const Property* property(const QName& name) const;
    const ScoredProperty* scored_property(const QName& name) const;
};

struct Feature {
    QName name;
    std::vector<Option> options;
};

struct ParameterDef {
    QName name;
    std::vector<Property> properties;
    const Property* property(const QName& name) const;
};

// A psf:ParameterInit of a ticket: the value chosen for a parameter.
struct ParameterInit {
    QName name;
    std::optional<Value> value;
};

enum class DocumentKind { Capabilities, Ticket };

struct Document {
    std::vector<Feature> features;               // top-level features, document order
    std::vector<ParameterDef> parameter_defs;    // capabilities only
    std::vector<ParameterInit> parameter_inits;  // tickets only

    const Feature* feature(const QName& name) const;
    const ParameterDef* parameter_def(const QName& name) const;
    const ParameterInit* parameter_init(const QName& name) const;
};

// Reads a PrintCapabilities or PrintTicket document. Network access, DTDs and
// entity expansion are off; a document with a document type declaration, a
// root of another kind, or a name whose prefix is not declared is refused. The
// error text is the parser's own and is meant for logs, not for the page.
std::expected<Document, std::string> parse_document(std::string_view xml, DocumentKind kind);

// Writes the document with version 1. The root declares the psf, psk, xsi and
// xsd namespaces, and any other namespace that the document's names use.
std::string write_document(const Document& document, DocumentKind kind);

}  // namespace lumenbrook::platform::print_schema
