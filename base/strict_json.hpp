#pragma once

#include "base/json_nesting.hpp"

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// The strict record reader: fills a C++ record from JSON, refusing anything the
// record does not allow. A record is declared once, as a table of fields, and
// the same table serves both roads in:
//
//   - read_record(text, type): one pass over JSON text, no document tree;
//     every error ends with " at line L column C" (the line from 1, the
//     column counting the bytes read on that line);
//   - read_record_value(value, type): from an already parsed nlohmann::json
//     value; the same messages without the position.
//
// Rules: values must have exactly the JSON type of their field; an unsigned
// 32-bit field refuses a fraction, an exponent, a negative number and an
// overflow; null is accepted only by the optional-or-null kinds; keys that the
// record does not name are skipped (their values are still checked as JSON);
// a key of the record given twice is refused; besides an object, a record may
// be written as an array holding every field in table order, with exactly as
// many elements as the table has fields; only white space may follow the
// value; nesting is limited to MAX_JSON_NESTING (base/json_nesting.hpp) arrays
// and objects, one more is an error, never a stack overflow.
//
// Usage:
//
//   struct Item {
//       std::string label;
//       std::vector<std::uint32_t> path;
//       std::vector<Item> submenu;
//       bool enabled = true;                 // the default of an absent field
//       std::optional<bool> checked;         // absent and null read as nullopt
//   };
//   const strict_json::RecordType<Item>& item_type();
//   constexpr strict_json::Field ITEM_FIELDS[] = {
//       strict_json::field<&Item::label>("label"),
//       strict_json::field<&Item::path>("path", strict_json::Presence::Optional),
//       strict_json::record_field<&Item::submenu, item_type>("submenu", strict_json::Presence::Optional),
//       strict_json::field<&Item::enabled>("enabled", strict_json::Presence::Optional),
//       strict_json::field<&Item::checked>("checked", strict_json::Presence::Optional),
//   };
//   const strict_json::RecordType<Item>& item_type() {
//       static const strict_json::RecordType<Item> type{{"Item", ITEM_FIELDS}};
//       return type;
//   }
//
//   std::expected<Item, std::string> item = strict_json::read_record(text, item_type());
//   // "missing field `label` at line 1 column 2" for the text "{}"
//
// Written by hand because no maintained C++ JSON library reads into declared
// records in one pass with these refusals and positions.
namespace lumenbrook::strict_json {

// The JSON form of a field, deduced from the member's C++ type.
enum class FieldKind {
    String,          // std::string: a JSON string
    U32,             // std::uint32_t: a JSON integer from 0 to 4294967295
    Bool,            // bool: true or false
    OptionalBool,    // std::optional<bool>: true, false or null
    OptionalString,  // std::optional<std::string>: a string or null
    U32Array,        // std::vector<std::uint32_t>: an array of U32 values
    Record,          // a nested record with a table of its own
    RecordArray,     // std::vector of such records
};

// Required: an object without the key is refused. Optional: the member keeps
// the value it was constructed with. (The array form always needs every field.)
enum class Presence { Required, Optional };

struct RecordShape;

struct Field {
    std::string_view key;
    FieldKind kind;
    bool required;
    // The member's address inside a record of the table's type.
    void* (*member)(void* record);
    // Record and RecordArray: the nested record's table.
    const RecordShape& (*nested)() = nullptr;
    // RecordArray: appends a default-constructed record, answers its address.
    void* (*append)(void* vector) = nullptr;
};

// A record's table, without its C++ type, of at most 64 fields. `name` appears in messages as
// "struct <name>".
struct RecordShape {
    std::string_view name;
    std::span<const Field> fields;
};

// A record's table, tied to the C++ record it fills.
template <class T>
struct RecordType {
    RecordShape shape;
};

namespace detail {

template <class P>
struct MemberPointer;
template <class C, class M>
struct MemberPointer<M C::*> {
    using Class = C;
    using Member = M;
};

template <class M>
constexpr FieldKind scalar_kind() {
    if constexpr (std::is_same_v<M, std::string>) return FieldKind::String;
    else if constexpr (std::is_same_v<M, std::uint32_t>) return FieldKind::U32;
    else if constexpr (std::is_same_v<M, bool>) return FieldKind::Bool;
    else if constexpr (std::is_same_v<M, std::optional<bool>>) return FieldKind::OptionalBool;
    else if constexpr (std::is_same_v<M, std::optional<std::string>>) return FieldKind::OptionalString;
    else if constexpr (std::is_same_v<M, std::vector<std::uint32_t>>) return FieldKind::U32Array;
    else static_assert(sizeof(M) == 0, "no JSON field kind for this member type; nested records use record_field");
}

template <class V>
struct VectorElement {
    using Type = void;
};
template <class E>
struct VectorElement<std::vector<E>> {
    using Type = E;
};

template <auto Member>
void* member_address(void* record) {
    using Class = typename MemberPointer<decltype(Member)>::Class;
    return &(static_cast<Class*>(record)->*Member);
}

template <auto Type>
const RecordShape& shape_of() {
    return Type().shape;
}

template <class E>
void* append_element(void* vector) {
    return &static_cast<std::vector<E>*>(vector)->emplace_back();
}

std::expected<void, std::string> read_text(std::string_view text, const RecordShape& shape, void* out);
std::expected<void, std::string> read_value(const nlohmann::json& value, const RecordShape& shape, void* out);

}  // namespace detail

// A field of a scalar kind or an array of U32 values.
template <auto Member>
constexpr Field field(std::string_view key, Presence presence = Presence::Required) {
    using M = typename detail::MemberPointer<decltype(Member)>::Member;
    return Field{key, detail::scalar_kind<M>(), presence == Presence::Required, &detail::member_address<Member>};
}

// A nested record, or an array of records, whose table `Type()` answers.
// `Type` is a function, so that a record may contain arrays of itself.
template <auto Member, auto Type>
constexpr Field record_field(std::string_view key, Presence presence = Presence::Required) {
    using M = typename detail::MemberPointer<decltype(Member)>::Member;
    using E = typename detail::VectorElement<M>::Type;
    if constexpr (std::is_void_v<E>) {
        static_assert(std::is_same_v<decltype(Type()), const RecordType<M>&>, "the table must be the member's");
        return Field{key, FieldKind::Record, presence == Presence::Required, &detail::member_address<Member>,
                     &detail::shape_of<Type>};
    } else {
        static_assert(std::is_same_v<decltype(Type()), const RecordType<E>&>, "the table must be the element's");
        return Field{key, FieldKind::RecordArray, presence == Presence::Required, &detail::member_address<Member>,
                     &detail::shape_of<Type>, &detail::append_element<E>};
    }
}

// Reads JSON text holding one record. Errors end with " at line L column C".
template <class T>
std::expected<T, std::string> read_record(std::string_view text, const RecordType<T>& type) {
    T record{};
    auto read = detail::read_text(text, type.shape, &record);
    if (!read) return std::unexpected(std::move(read.error()));
    return record;
}

// Reads a record from a parsed value. Errors carry no position.
template <class T>
std::expected<T, std::string> read_record_value(const nlohmann::json& value, const RecordType<T>& type) {
    T record{};
    auto read = detail::read_value(value, type.shape, &record);
    if (!read) return std::unexpected(std::move(read.error()));
    return record;
}

// A string as the reader shows it in messages: between double quotes, with a
// backslash before a double quote or backslash, \0 \t \r \n for those
// characters, and \u{hex} for every other character that is a grapheme
// extender or of the general categories Cc, Cf, Cs, Co, Cn, Zl, Zp, or Zs
// other than the space. Bytes that are not UTF-8 show as U+FFFD.
std::string quoted_literal(std::string_view text);

// How a value of the wrong type is named in messages, for a parsed value as
// the text reader names what it reads: "null", "boolean `true`", "integer
// `5`", "floating point `1.5`" (the shortest digits that read back the same,
// in plain decimal, a whole number with ".0"), "string " and its
// quoted_literal, "sequence", "map". The record readers and the host
// commands' argument checks ("invalid type: <this>, expected ...") share it.
std::string describe_value(const nlohmann::json& value);

}  // namespace lumenbrook::strict_json
