#include "base/wire_json.hpp"

#include "base/utf8.hpp"

#include <charconv>

namespace lumenbrook {
namespace {

// The inside of the quotes for UTF-8 text; runs that need no escape are
// copied whole.
void append_escaped(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
        out.append(text, run, i - run);
        run = i + 1;
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += HEX[byte >> 4];
            out += HEX[byte & 0xF];
        }
    }
    out.append(text, run);
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
    char digits[24];
    auto written = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, written.ptr);
}

template <class Json>
void append_value(std::string& out, const Json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::string: return append_wire_string(out, value.template get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json& element : value.template get_ref<const typename Json::array_t&>()) {
            if (!first) out += ',';
            first = false;
            append_value(out, element);
        }
        out += ']';
        return;
    }
    case nlohmann::json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.template get_ref<const typename Json::object_t&>()) {
            if (!first) out += ',';
            first = false;
            append_wire_string(out, key);
            out += ':';
            append_value(out, member);
        }
        out += '}';
        return;
    }
    case nlohmann::json::value_t::null: out += "null"; return;
    case nlohmann::json::value_t::boolean: out += value.template get<bool>() ? "true" : "false"; return;
    case nlohmann::json::value_t::number_integer: return append_integer(out, value.template get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return append_integer(out, value.template get<std::uint64_t>());
    default:
        // Floating point numbers in the library's own shortest form that
        // reads back (1.0 keeps its point, NaN and infinities are null);
        // they and binary values hold no text.
        out += value.dump();
    }
}

}  // namespace

void append_wire_string(std::string& out, std::string_view text) {
    out += '"';
    if (is_valid_utf8(text))
        append_escaped(out, text);
    else
        append_escaped(out, utf8_lossy(text));
    out += '"';
}

std::string wire_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_wire_string(out, text);
    return out;
}

std::string wire_json(const nlohmann::json& value) {
    std::string out;
    append_value(out, value);
    return out;
}

std::string wire_json(const nlohmann::ordered_json& value) {
    std::string out;
    append_value(out, value);
    return out;
}

}  // namespace lumenbrook
