#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumenbrook {

// The one writer of JSON text for the page: answers, failures and events.
//
// The text is compact (no white space). In strings `"` and `\` are escaped,
// \b \f \n \r \t by their short form and the other control characters below
// U+0020 as \u00xx; everything else, U+007F and non-ASCII included, is
// written as it is.
//
// Strings need not be UTF-8: a file, printer or font name from the system may
// hold any bytes. Such a string is never refused; each maximal invalid
// subsequence is written as U+FFFD (the rule of utf8_lossy), so an answer
// that holds one still reaches the page.

// `text` as a quoted JSON string, appended to `out`.
void append_wire_string(std::string& out, std::string_view text);
std::string wire_string(std::string_view text);

std::string wire_json(const nlohmann::json& value);
std::string wire_json(const nlohmann::ordered_json& value);

// Writes the text of one value as it goes, for an answer that is built from
// the host's own records (thousands of font faces, say) without making a
// JSON value of them first. Members and elements are separated by commas
// by the writer; the caller opens and closes every object and array and gives
// each member's key before its value.
class WireJsonWriter {
public:
    explicit WireJsonWriter(std::size_t expected_size = 0) { m_out.reserve(expected_size); }

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // The key of the next member.
    void key(std::string_view name) {
        separate();
        append_wire_string(m_out, name);
        m_out += ':';
        m_after_value = false;
    }

    void string(std::string_view text) {
        separate();
        append_wire_string(m_out, text);
        m_after_value = true;
    }
    // The string, or null for none.
    void optional_string(const std::optional<std::string>& text);
    void null() { literal("null"); }
    void boolean(bool value) { literal(value ? "true" : "false"); }
    void integer(std::uint64_t value);
    // The shortest digits that read back as the same double, keeping a
    // decimal point or exponent ("300.0", "0.1", "1e+300").
    void number(double value);

    // The text written so far; the writer is empty afterwards.
    std::string take() { return std::move(m_out); }

private:
    void separate() {
        if (m_after_value) m_out += ',';
    }
    void open(char bracket) {
        separate();
        m_out += bracket;
        m_after_value = false;
    }
    void close(char bracket) {
        m_out += bracket;
        m_after_value = true;
    }
    void literal(std::string_view text) {
        separate();
        m_out += text;
        m_after_value = true;
    }

    std::string m_out;
    bool m_after_value = false;  // whether a value ends the text: a comma comes before the next one
};

}  // namespace lumenbrook
