/*
 * Reads JSON into caller records described by RecordShape tables, either straight from text or
 * from an already parsed nlohmann::json value, and builds the error texts both paths share.
 * TextReader walks the text once by hand and writes each field through field.member or
 * field.append as soon as it is read, so a failed read may leave the record partly filled. It
 * tracks nesting depth and keeps the failure message and position, which read_top turns into a
 * line and column. ValueReader applies the same field kinds, length, required-field and depth
 * rules to a parsed value but reports no position. describe_value, quoted_literal and the number
 * formatters name the found value in type and value errors.
 */
#include "base/strict_json.hpp"

#include "base/utf8.hpp"

#include <array>
#include <charconv>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace lumenbrook::strict_json {

namespace {

// Upper bound of a u32 field; a larger integer is an invalid value, not a type error.
constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

// A JSON number as read: a non-negative integer, a negative integer, or
// anything else (fraction, exponent, beyond 64 bits, or -0) as a double.
struct Number {
    // Says which of the three value fields is meaningful; the others keep their zero defaults, and
    // callers build a Number by positional aggregate initialisation in this member order.
    enum class Kind { Unsigned, Negative, Float } kind;
    std::uint64_t unsigned_value = 0;
    std::int64_t negative_value = 0;
    double float_value = 0;
};

// Shortest digits that read back as the same double, written out in plain
// decimal, with ".0" added to a whole number ("300.0"; 2^64 as
// "18446744073709552000.0").
std::string float_text(double value) {
    // Scientific form without a precision gives the shortest digits that read back the same, e.g.
    // 300.0 as "3e+02" and 0.001 as "1e-03".
    char buffer[64];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view scientific(buffer, written.ptr - buffer);
    std::size_t e = scientific.find('e');
    std::string text;
    std::string_view mantissa = scientific.substr(0, e);
    if (mantissa.front() == '-') {
        text += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    int exponent = 0;
    // Skips a '+' that from_chars would refuse for an int; a '-' is read by from_chars itself, so
    // "e-03" gives -3.
    std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+'), scientific.data() + scientific.size(), exponent);
    // The point stands after `point` digits of `digits`.
    long point = 1L + exponent;
    // Trace: "1e-03" has digits "1" and point -2, giving "0." plus two zeros plus "1"; "3e+02" has
    // point 3, past its one digit, so it pads to "300.0"; "1.5e+00" has point 1 and splits into
    // "1.5".
    if (point <= 0) {
        text += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        text += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    } else {
        text += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return text;
}

std::string describe_number(const Number& number) {
    // A Negative number is printed signed, so -5 reads "integer `-5`"; only Float goes through
    // float_text.
    switch (number.kind) {
    case Number::Kind::Unsigned: return "integer `" + std::to_string(number.unsigned_value) + "`";
    case Number::Kind::Negative: return "integer `" + std::to_string(number.negative_value) + "`";
    case Number::Kind::Float: break;
    }
    return "floating point `" + float_text(number.float_value) + "`";
}

// The found part comes from describe_number, describe_value or fail_type, giving texts like
// "invalid type: null, expected a string".
std::string invalid_type(std::string_view found, std::string_view expected) {
    std::string message = "invalid type: ";
    message += found;
    message += ", expected ";
    message += expected;
    return message;
}

std::string invalid_u32_value(const Number& number) {
    return "invalid value: " + describe_number(number) + ", expected u32";
}

// Example: "missing field" with key name gives "missing field `name`".
std::string field_message(std::string_view what, std::string_view key) {
    std::string message(what);
    message += " `";
    message += key;
    message += '`';
    return message;
}

// Names the count of elements read against the count of fields the shape has.
std::string invalid_length(std::size_t length, const RecordShape& shape) {
    return "invalid length " + std::to_string(length) + ", expected struct " + std::string(shape.name) + " with " +
           std::to_string(shape.fields.size()) + " elements";
}

// What each kind of field says it expected, in type errors.
std::string expected_text(const Field& field) {
    // Optional kinds share the text of their plain kind and both array kinds say "a sequence";
    // only Record names its nested shape.
    switch (field.kind) {
    case FieldKind::String:
    case FieldKind::OptionalString: return "a string";
    case FieldKind::U32: return "u32";
    case FieldKind::Bool:
    case FieldKind::OptionalBool: return "a boolean";
    case FieldKind::U32Array:
    case FieldKind::RecordArray: return "a sequence";
    case FieldKind::Record: break;
    }
    return "struct " + std::string(field.nested().name);
}

// The unchecked append writes one to four bytes; parse_escape passes only code points it has
// checked, with lone trailing surrogates refused and pairs combined, so four bytes suffice.
void append_utf8(std::string& out, std::uint32_t code_point) {
    char buffer[4];
    std::size_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, code_point);
    out.append(buffer, length);
}

// Answers -1 for any byte that is not a hex digit, which parse_hex4 turns into "invalid escape".
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Bytes that end the plain run of a string: the quote, the backslash and the
// control characters.
constexpr std::array<bool, 256> STRING_STOP = [] {
    // Every byte below 0x20 stops a run, so a raw control character inside a string reaches
    // parse_string's check instead of being copied.
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = true;
    table['"'] = true;
    table['\\'] = true;
    return table;
}();

// One pass over JSON text, filling records as it goes. Every failure is kept
// with the offset its position is reported at; the functions answer false
// from then on up to the caller.
class TextReader {
public:
    // m_begin stays fixed for position_suffix, m_pos moves forward through the text and m_end
    // bounds every read; the viewed text must outlive the reader.
    explicit TextReader(std::string_view text)
        : m_begin(text.data()), m_pos(text.data()), m_end(text.data() + text.size()) {}

    // Reads one record and then allows only white space after it; either failure gets the " at
    // line L column C" suffix from the position the failing call kept.
    std::expected<void, std::string> read_top(const RecordShape& shape, void* out) {
        if (read_record(shape, out)) {
            if (peek_non_space() < 0) return {};
            fail_peek("trailing characters");
        }
        return std::unexpected(m_error + position_suffix());
    }

private:
    // The next byte after white space, not consumed; -1 at the end.
    int peek_non_space() {
        while (m_pos < m_end) {
            char c = *m_pos;
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
            ++m_pos;
        }
        return -1;
    }

    // A failure reported where reading stands, or one byte further (for a
    // fault found in the byte not yet consumed).
    bool fail_here(std::string message) {
        m_error = std::move(message);
        m_error_at = m_pos;
        return false;
    }
    bool fail_peek(std::string message) {
        m_error = std::move(message);
        m_error_at = m_pos < m_end ? m_pos + 1 : m_end;
        return false;
    }

    std::string position_suffix() const {
        std::size_t line = 1;
        const char* line_start = m_begin;
        for (const char* p = m_begin; p < m_error_at; ++p)
            if (*p == '\n') {
                ++line;
                line_start = p + 1;
            }
        return " at line " + std::to_string(line) + " column " + std::to_string(m_error_at - line_start);
    }

    // The depth is raised before the check, so a container at depth MAX_JSON_NESTING is accepted
    // and the next one inside it fails; the bracket is consumed only on success, and read_elements
    // or read_members lower the depth when they consume the close.
    bool enter_container() {
        if (++m_depth > MAX_JSON_NESTING) return fail_peek("recursion limit exceeded");
        ++m_pos;
        return true;
    }

    // The literal null, true or false whose first byte `c` is at the read
    // position, consumed whole.
    bool parse_keyword(int c) {
        // Only the first byte picks the keyword and parse_literal checks the rest, so "nul" at the
        // end fails with an EOF error and "nope" with "expected ident".
        ++m_pos;
        return parse_literal(c == 'n' ? "ull" : c == 't' ? "rue" : "alse");
    }

    bool parse_literal(std::string_view rest) {
        for (char expected : rest) {
            if (m_pos == m_end) return fail_here("EOF while parsing a value");
            // The byte is consumed even on a mismatch, so the error position lies just past it.
            if (*m_pos++ != expected) return fail_here("expected ident");
        }
        return true;
    }

    // The four hex digits of a \u escape.
    bool parse_hex4(std::uint32_t& value) {
        // With fewer than four bytes left the position jumps to the end, so a cut-off escape is
        // reported at the end of the text.
        if (m_end - m_pos < 4) {
            m_pos = m_end;
            return fail_here("EOF while parsing a string");
        }
        value = 0;
        for (int i = 0; i < 4; ++i) {
            int digit = hex_value(static_cast<unsigned char>(*m_pos++));
            if (digit < 0) return fail_here("invalid escape");
            value = (value << 4) | static_cast<std::uint32_t>(digit);
        }
        return true;
    }

    bool parse_escape(std::string& out) {
        if (m_pos == m_end) return fail_here("EOF while parsing a string");
        switch (*m_pos++) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': break;
        default: return fail_here("invalid escape");
        }
        std::uint32_t code_point;
        if (!parse_hex4(code_point)) return false;
        // A trailing surrogate cannot begin a pair.
        if (code_point >= 0xDC00 && code_point <= 0xDFFF) return fail_here("invalid unicode code point");
        if (code_point >= 0xD800 && code_point <= 0xDBFF) {
            if (m_end - m_pos < 2 || m_pos[0] != '\\' || m_pos[1] != 'u') {
                // Steps over one more byte so the fault is reported just past the byte that should
                // have been the backslash.
                if (m_pos < m_end) ++m_pos;
                return fail_here("lone leading surrogate in hex escape");
            }
            m_pos += 2;
            std::uint32_t low;
            if (!parse_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, code_point);
        return true;
    }

    // The rest of a string whose opening quote is consumed, decoded into
    // `out`. Runs without escapes are copied whole.
    bool parse_string(std::string& out) {
        out.clear();
        // UTF-8 validity is checked run by run but reported only after the closing quote is
        // consumed; bytes appended from escapes are not checked.
        bool valid_utf8 = true;
        for (;;) {
            const char* run = m_pos;
            bool ascii = true;
            while (m_pos < m_end && !STRING_STOP[static_cast<unsigned char>(*m_pos)]) {
                ascii &= static_cast<unsigned char>(*m_pos) < 0x80;
                ++m_pos;
            }
            // A run ends at an ASCII byte, so it never splits a UTF-8 sequence.
            if (!ascii && valid_utf8) valid_utf8 = is_valid_utf8(std::string_view(run, m_pos - run));
            out.append(run, m_pos);
            if (m_pos == m_end) return fail_here("EOF while parsing a string");
            char stop = *m_pos++;
            if (stop == '"') break;
            // Any other stop byte is a raw control character.
            if (stop != '\\') return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            if (!parse_escape(out)) return false;
        }
        if (!valid_utf8) return fail_here("invalid unicode code point");
        return true;
    }

    // The digits after the integer part of a number whose first digit is
    // consumed: an optional fraction and exponent.
    bool parse_number_tail(bool& is_integer) {
        // Only the syntax is checked here; the digits stay in the text and parse_number converts
        // them with from_chars.
        is_integer = true;
        if (m_pos < m_end && *m_pos == '.') {
            is_integer = false;
            ++m_pos;
            // A point needs at least one digit after it, so "1." and "1.x" fail.
            if (m_pos == m_end) return fail_peek("EOF while parsing a value");
            if (*m_pos < '0' || *m_pos > '9') return fail_peek("invalid number");
            while (m_pos < m_end && *m_pos >= '0' && *m_pos <= '9') ++m_pos;
        }
        if (m_pos < m_end && (*m_pos == 'e' || *m_pos == 'E')) {
            is_integer = false;
            ++m_pos;
            if (m_pos < m_end && (*m_pos == '+' || *m_pos == '-')) ++m_pos;
            if (m_pos == m_end) return fail_here("EOF while parsing a value");
            // The bad byte is consumed before failing, so "1ex" is reported just past the x.
            if (*m_pos < '0' || *m_pos > '9') {
                ++m_pos;
                return fail_here("invalid number");
            }
            while (m_pos < m_end && *m_pos >= '0' && *m_pos <= '9') ++m_pos;
        }
        return true;
    }

    // A number, its sign (if any) already consumed and `start` at its first
    // byte, sign included.
    bool parse_number(bool negative, const char* start, Number& number) {
        if (m_pos == m_end) return fail_here("EOF while parsing a value");
        char first = *m_pos++;
        if (first < '0' || first > '9') return fail_here("invalid number");
        std::uint64_t magnitude = static_cast<std::uint64_t>(first - '0');
        bool fits = true;
        // A leading zero may not be followed by more digits: "01" fails while "0" and "0.1" pass.
        if (first == '0') {
            if (m_pos < m_end && *m_pos >= '0' && *m_pos <= '9') return fail_peek("invalid number");
        } else {
            while (m_pos < m_end && *m_pos >= '0' && *m_pos <= '9') {
                auto digit = static_cast<std::uint64_t>(*m_pos - '0');
                // Once the integer part passes 64 bits, fits turns false and later digits are
                // skipped, so the number falls through to a double. Example: 18446744073709551616
                // becomes the float 1.8446744073709552e19.
                if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) fits = false;
                else magnitude = magnitude * 10 + digit;
                ++m_pos;
            }
        }
        bool is_integer;
        if (!parse_number_tail(is_integer)) return false;
        if (is_integer && fits) {
            if (!negative) {
                number = Number{Number::Kind::Unsigned, magnitude};
                return true;
            }
            // A negative integer fits when its magnitude is at most 2^63: 0 - magnitude wraps in
            // uint64 and converts back modulo 2^64, so 5 gives -5 and 2^63 gives INT64_MIN. "-0"
            // has magnitude 0 and becomes the float -0.0.
            if (magnitude != 0 && magnitude <= std::uint64_t{1} << 63) {
                number = Number{Number::Kind::Negative, 0, static_cast<std::int64_t>(0 - magnitude)};
                return true;
            }
        }
        double value = 0;
        // The text from start, sign included, is reparsed whole, so fractions and exponents round
        // as from_chars rounds them.
        auto result = std::from_chars(start, m_pos, value);
        if (result.ec == std::errc::result_out_of_range) {
            // Too small to represent reads as zero; too large is refused.
            if (!magnitude_below_one(start)) return fail_here("number out of range");
            value = negative ? -0.0 : 0.0;
        }
        number = Number{Number::Kind::Float, 0, 0, value};
        return true;
    }

    // Whether the number text from `start` to the read position is below 1
    // in magnitude (its first significant digit lies after the point).
    bool magnitude_below_one(const char* start) const {
        // Finds where the first significant digit stands against the point: the integer digits
        // after leading zeros, or minus the zeros right after the point, plus the written
        // exponent. Examples: 1e-400 gives 1 - 400 = -399, 0.5 gives 0, 0.001e5 gives -2 + 5 = 3;
        // a result of 0 or less means below one.
        long long exponent = 0;
        const char* p = start;
        if (*p == '-') ++p;
        while (p < m_pos && *p == '0') ++p;
        long long integer_digits = 0;
        while (p < m_pos && *p >= '0' && *p <= '9') {
            ++integer_digits;
            ++p;
        }
        if (integer_digits > 0) exponent = integer_digits;
        else if (p < m_pos && *p == '.') {
            ++p;
            while (p < m_pos && *p == '0') {
                --exponent;
                ++p;
            }
        }
        while (p < m_pos && *p != 'e' && *p != 'E') ++p;
        if (p < m_pos) {
            ++p;
            bool negative_exponent = *p == '-';
            if (*p == '+' || *p == '-') ++p;
            long long written = 0;
            // The written exponent stops growing past a billion, so a very long exponent cannot
            // overflow the count; only the sign of the sum matters.
            for (; p < m_pos && written < 1'000'000'000; ++p) written = written * 10 + (*p - '0');
            exponent += negative_exponent ? -written : written;
        }
        return exponent <= 0;
    }

    // start keeps the sign so parse_number can reparse the whole text as a double.
    bool parse_number_at(int c, Number& number) {
        const char* start = m_pos;
        if (c == '-') ++m_pos;
        return parse_number(c == '-', start, number);
    }

    // The value at the read position does not have the expected type: read
    // the scalar to name it, and report.
    bool fail_type(int c, std::string_view expected) {
        // A scalar is parsed whole before the type error, so its own syntax errors come first and
        // the type error's position falls just after it; a sequence or map is named without being
        // read.
        std::string found;
        switch (c) {
        case 'n':
        case 't':
        case 'f':
            if (!parse_keyword(c)) return false;
            found = c == 'n' ? "null" : c == 't' ? "boolean `true`" : "boolean `false`";
            break;
        case '"':
            ++m_pos;
            if (!parse_string(m_scratch)) return false;
            found = "string " + quoted_literal(m_scratch);
            break;
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                Number number;
                if (!parse_number_at(c, number)) return false;
                found = describe_number(number);
                break;
            }
            // A byte that cannot start any value is a syntax error, not a type error.
            return fail_peek("expected value");
        }
        return fail_here(invalid_type(found, expected));
    }

    bool fail_eof_value() { return fail_peek("EOF while parsing a value"); }

    // White space before the value is skipped, and reaching the end of the text here is an EOF
    // error rather than a type error.
    bool read_string(std::string& out, const Field& field) {
        int c = peek_non_space();
        if (c < 0) return fail_eof_value();
        if (c != '"') return fail_type(c, expected_text(field));
        ++m_pos;
        return parse_string(out);
    }

    bool read_bool(bool& out, const Field& field) {
        int c = peek_non_space();
        if (c < 0) return fail_eof_value();
        if (c != 't' && c != 'f') return fail_type(c, expected_text(field));
        // The value is set from the first byte before parse_keyword checks the rest of the
        // literal.
        out = c == 't';
        return parse_keyword(c);
    }

    // Integers only: a float such as 1e3 is a type error ("invalid type: floating point `1000.0`,
    // expected u32"), while -1 or 4294967296 are invalid values.
    bool read_u32(std::uint32_t& out, std::string_view expected) {
        int c = peek_non_space();
        if (c < 0) return fail_eof_value();
        if (c != '-' && (c < '0' || c > '9')) return fail_type(c, expected);
        Number number;
        if (!parse_number_at(c, number)) return false;
        if (number.kind == Number::Kind::Float) return fail_here(invalid_type(describe_number(number), "u32"));
        if (number.kind == Number::Kind::Negative || number.unsigned_value > U32_MAX)
            return fail_here(invalid_u32_value(number));
        out = static_cast<std::uint32_t>(number.unsigned_value);
        return true;
    }

    // An optional-or-null field: null resets it, anything else is read into
    // it by `read`.
    template <class T, class Read>
    bool read_optional(std::optional<T>& value, Read&& read) {
        // Any byte other than n, the end of the text included, goes to read on a freshly emplaced
        // value, which reports its own type or EOF error.
        if (peek_non_space() != 'n') return read(value.emplace());
        value.reset();
        return parse_keyword('n');
    }

    // The elements of an array whose "[" is consumed, up to and including
    // the "]"; `element(index)` reads each one, `count` receives how many.
    template <class Element>
    bool read_elements(Element&& element, std::size_t* count = nullptr) {
        std::size_t index = 0;
        // A first element may not be preceded by a comma, each later one needs one, and a comma
        // right before "]" is a trailing comma. Example: "[1 2]" fails with "expected `,` or `]`"
        // at the 2.
        for (;; ++index) {
            int c = peek_non_space();
            if (c == ']') break;
            if (c == ',' && index > 0) {
                ++m_pos;
                c = peek_non_space();
            } else if (c < 0) {
                return fail_peek("EOF while parsing a list");
            } else if (index > 0) {
                return fail_peek("expected `,` or `]`");
            }
            if (c == ']') return fail_peek("trailing comma");
            if (c < 0) return fail_eof_value();
            if (!element(index)) return false;
        }
        // Consumes the "]" and closes the depth enter_container opened; count is written only on
        // success.
        ++m_pos;
        --m_depth;
        if (count != nullptr) *count = index;
        return true;
    }

    // The members of an object whose "{" is consumed, up to and including
    // the "}"; `member(key)` is called with the key read and must read the
    // colon and the value.
    template <class Member>
    bool read_members(Member&& member) {
        // Same comma rules as read_elements, plus a quote check where a key belongs. Each key is
        // decoded into m_key, which every key reuses, so member must finish with it before the
        // value is read.
        for (bool first = true;; first = false) {
            int c = peek_non_space();
            if (c == '}') break;
            if (c == ',' && !first) {
                ++m_pos;
                c = peek_non_space();
            } else if (c < 0) {
                return fail_peek("EOF while parsing an object");
            } else if (!first) {
                return fail_peek("expected `,` or `}`");
            }
            if (c == '}') return fail_peek("trailing comma");
            if (c < 0) return fail_eof_value();
            if (c != '"') return fail_peek("key must be a string");
            ++m_pos;
            if (!parse_string(m_key)) return false;
            if (!member(m_key)) return false;
        }
        ++m_pos;
        --m_depth;
        return true;
    }

    // White space may precede the colon; the end of text here counts as an unfinished object.
    bool read_colon() {
        int c = peek_non_space();
        if (c == ':') {
            ++m_pos;
            return true;
        }
        if (c < 0) return fail_peek("EOF while parsing an object");
        return fail_peek("expected `:`");
    }

    // Checks a value that no field asked for.
    bool skip_value() {
        // Unknown members are still parsed whole, under the same syntax and depth rules, so a
        // fault inside one fails the read; nothing they hold is stored.
        int c = peek_non_space();
        switch (c) {
        case -1: return fail_eof_value();
        case 'n':
        case 't':
        case 'f': return parse_keyword(c);
        case '"': ++m_pos; return parse_string(m_scratch);
        case '[':
            if (!enter_container()) return false;
            return read_elements([this](std::size_t) { return skip_value(); });
        case '{':
            if (!enter_container()) return false;
            return read_members([this](const std::string&) { return read_colon() && skip_value(); });
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                Number ignored;
                return parse_number_at(c, ignored);
            }
            return fail_peek("expected value");
        }
    }

    // A record comes as an object keyed by field names or as an array giving the fields in shape
    // order; anything else is a type error naming "struct" and the shape's name.
    bool read_record(const RecordShape& shape, void* out) {
        int c = peek_non_space();
        if (c < 0) return fail_eof_value();
        if (c == '{') {
            if (!enter_container()) return false;
            return read_record_members(shape, out);
        }
        if (c == '[') {
            if (!enter_container()) return false;
            std::size_t count = 0;
            bool elements_read = read_elements(
                [&](std::size_t index) {
                    // An element past the last field fails at that element, before it is read.
                    if (index == shape.fields.size()) return fail_peek("trailing characters");
                    const Field& field = shape.fields[index];
                    return read_field(field, field.member(out));
                },
                &count);
            if (!elements_read) return false;
            // A short array is reported once its "]" is consumed.
            if (count < shape.fields.size()) return fail_here(invalid_length(count, shape));
            return true;
        }
        return fail_type(c, "struct " + std::string(shape.name));
    }

    bool read_record_members(const RecordShape& shape, void* out) {
        // One bit per field, by its index, records which fields were given; it drives the
        // duplicate check and the required check after the closing brace.
        std::uint64_t seen = 0;
        bool members_read = read_members([&](const std::string& key) {
            std::size_t index = 0;
            while (index < shape.fields.size() && shape.fields[index].key != key) ++index;
            if (index == shape.fields.size()) return read_colon() && skip_value();
            // The lookup and the duplicate message use key before read_colon, since reading the
            // value may overwrite the shared key buffer. The duplicate is reported right after its
            // key, or after a "}" that follows it directly.
            if (seen & (std::uint64_t{1} << index)) {
                if (peek_non_space() == '}') ++m_pos;
                return fail_here(field_message("duplicate field", key));
            }
            seen |= std::uint64_t{1} << index;
            const Field& field = shape.fields[index];
            return read_colon() && read_field(field, field.member(out));
        });
        if (!members_read) return false;
        // Missing required fields are found only after the whole object is read, and the first in
        // shape order is reported just after the "}"; fields that are not required keep what out
        // held.
        for (std::size_t index = 0; index < shape.fields.size(); ++index)
            if (shape.fields[index].required && !(seen & (std::uint64_t{1} << index)))
                return fail_here(field_message("missing field", shape.fields[index].key));
        return true;
    }

    // A vector of numbers is cleared first so it holds only this text's elements; for a record
    // array each element is read into what field.append answers for the member.
    bool read_sequence(const Field& field, void* member) {
        int c = peek_non_space();
        if (c < 0) return fail_eof_value();
        if (c != '[') return fail_type(c, "a sequence");
        if (!enter_container()) return false;
        if (field.kind == FieldKind::U32Array) {
            auto& numbers = *static_cast<std::vector<std::uint32_t>*>(member);
            numbers.clear();
            return read_elements([&](std::size_t) { return read_u32(numbers.emplace_back(), "u32"); });
        }
        const RecordShape& shape = field.nested();
        return read_elements([&](std::size_t) { return read_record(shape, field.append(member)); });
    }

    // Casts the untyped member pointer to the type its kind stands for, so each Field's kind must
    // match the member it points at.
    bool read_field(const Field& field, void* member) {
        switch (field.kind) {
        case FieldKind::String: return read_string(*static_cast<std::string*>(member), field);
        case FieldKind::U32: return read_u32(*static_cast<std::uint32_t*>(member), "u32");
        case FieldKind::Bool: return read_bool(*static_cast<bool*>(member), field);
        case FieldKind::OptionalBool:
            return read_optional(*static_cast<std::optional<bool>*>(member),
                                 [&](bool& value) { return read_bool(value, field); });
        case FieldKind::OptionalString:
            return read_optional(*static_cast<std::optional<std::string>*>(member),
                                 [&](std::string& value) { return read_string(value, field); });
        case FieldKind::U32Array:
        case FieldKind::RecordArray: return read_sequence(field, member);
        case FieldKind::Record: return read_record(field.nested(), member);
        }
        return false;
    }

    // Start, read position and end of the text; m_pos only moves forward.
    const char* m_begin;
    const char* m_pos;
    const char* m_end;
    // Open containers: raised by enter_container, lowered when a close is consumed.
    std::size_t m_depth = 0;
    // m_key holds the last key read and m_scratch strings read only to be named or skipped, so
    // their storage is reused through the parse.
    std::string m_key;
    std::string m_scratch;
    // The failure's message and the point its position is reported at, read by position_suffix.
    std::string m_error;
    const char* m_error_at = nullptr;
};


using Result = std::expected<void, std::string>;

// describe_value names the found side in the text reader's wording, e.g. "invalid type: null,
// expected a string".
Result value_type_error(const nlohmann::json& value, std::string_view expected) {
    return std::unexpected(invalid_type(describe_value(value), expected));
}

// Fills records from a parsed value, by the same tables and rules as the
// text reader, in the value's member order.
class ValueReader {
public:
    // Same field rules as TextReader::read_record without the syntax: an array gives fields by
    // position, an object gives them by key, and failures carry no position.
    Result read_record(const nlohmann::json& value, const RecordShape& shape, void* out) {
        if (!value.is_object() && !value.is_array()) return value_type_error(value, "struct " + std::string(shape.name));
        // Nesting raises the depth for this call and lowers it on every return; the check follows
        // the raise, as enter_container's does.
        Nesting nesting(m_depth);
        if (m_depth > MAX_JSON_NESTING) return std::unexpected("recursion limit exceeded");
        if (value.is_array()) {
            // More elements than fields fail before any field is read; fewer fail at the first
            // missing index, after the earlier fields are filled.
            if (value.size() > shape.fields.size()) return std::unexpected("trailing characters");
            for (std::size_t index = 0; index < shape.fields.size(); ++index) {
                if (index == value.size()) return std::unexpected(invalid_length(index, shape));
                const Field& field = shape.fields[index];
                if (auto read = read_field(value[index], field, field.member(out)); !read) return read;
            }
            return {};
        }
        std::uint64_t seen = 0;
        for (const auto& [key, member] : value.items()) {
            std::size_t index = 0;
            while (index < shape.fields.size() && shape.fields[index].key != key) ++index;
            // Keys that name no field are ignored.
            if (index == shape.fields.size()) continue;
            seen |= std::uint64_t{1} << index;
            const Field& field = shape.fields[index];
            if (auto read = read_field(member, field, field.member(out)); !read) return read;
        }
        for (std::size_t index = 0; index < shape.fields.size(); ++index)
            if (shape.fields[index].required && !(seen & (std::uint64_t{1} << index)))
                return std::unexpected(field_message("missing field", shape.fields[index].key));
        return {};
    }

private:
    // Guard on the shared depth counter: incremented on construction and decremented when the
    // scope ends, whichever return is taken.
    struct Nesting {
        explicit Nesting(std::size_t& depth) : m_depth(depth) { ++m_depth; }
        ~Nesting() { --m_depth; }
        std::size_t& m_depth;
    };

    // Integers below zero or above U32_MAX are refused as invalid values; any other kind of value,
    // a float included, is a type error named through describe_value.
    static Result read_u32(const nlohmann::json& value, std::uint32_t& out) {
        if (value.is_number_unsigned() || value.is_number_integer()) {
            if (value.is_number_integer() && value.get<std::int64_t>() < 0)
                return std::unexpected(invalid_u32_value({Number::Kind::Negative, 0, value.get<std::int64_t>()}));
            auto number = value.get<std::uint64_t>();
            if (number > U32_MAX) return std::unexpected(invalid_u32_value({Number::Kind::Unsigned, number}));
            out = static_cast<std::uint32_t>(number);
            return {};
        }
        return value_type_error(value, "u32");
    }

    Result read_sequence(const nlohmann::json& value, const Field& field, void* member) {
        if (!value.is_array()) return value_type_error(value, "a sequence");
        Nesting nesting(m_depth);
        if (m_depth > MAX_JSON_NESTING) return std::unexpected("recursion limit exceeded");
        if (field.kind == FieldKind::U32Array) {
            auto& numbers = *static_cast<std::vector<std::uint32_t>*>(member);
            numbers.clear();
            for (const auto& element : value)
                if (auto read = read_u32(element, numbers.emplace_back()); !read) return read;
            return {};
        }
        for (const auto& element : value)
            if (auto read = read_record(element, field.nested(), field.append(member)); !read) return read;
        return {};
    }

    Result read_field(const nlohmann::json& value, const Field& field, void* member) {
        // null is taken only for the optional kinds, where it empties the member; for a plain kind
        // it reaches the type check and fails, e.g. "invalid type: null, expected a string".
        bool optional_null = value.is_null() && (field.kind == FieldKind::OptionalBool || field.kind == FieldKind::OptionalString);
        switch (field.kind) {
        case FieldKind::String:
        case FieldKind::OptionalString:
            if (optional_null) {
                static_cast<std::optional<std::string>*>(member)->reset();
                return {};
            }
            if (!value.is_string()) return value_type_error(value, "a string");
            // Plain and optional kinds share the type check and differ only in the member type
            // written.
            if (field.kind == FieldKind::String) *static_cast<std::string*>(member) = value.get<std::string>();
            else *static_cast<std::optional<std::string>*>(member) = value.get<std::string>();
            return {};
        case FieldKind::Bool:
        case FieldKind::OptionalBool:
            if (optional_null) {
                static_cast<std::optional<bool>*>(member)->reset();
                return {};
            }
            if (!value.is_boolean()) return value_type_error(value, "a boolean");
            if (field.kind == FieldKind::Bool) *static_cast<bool*>(member) = value.get<bool>();
            else *static_cast<std::optional<bool>*>(member) = value.get<bool>();
            return {};
        case FieldKind::U32: return read_u32(value, *static_cast<std::uint32_t*>(member));
        case FieldKind::U32Array:
        case FieldKind::RecordArray: return read_sequence(value, field, member);
        case FieldKind::Record: return read_record(value, field.nested(), member);
        }
        return {};
    }

    std::size_t m_depth = 0;
};

bool needs_unicode_escape(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
    switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR: return true;
    case U_SPACE_SEPARATOR: return c != ' ';
    default: return false;
    }
}

}  // namespace

// Names a parsed value as fail_type names the same value in text; a non-negative value stored as
// signed is described as unsigned, so 5 reads "integer `5`" however the parser stored it.
std::string describe_value(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_unsigned: return describe_number({Number::Kind::Unsigned, value.get<std::uint64_t>()});
    case nlohmann::json::value_t::number_integer: {
        auto integer = value.get<std::int64_t>();
        if (integer >= 0) return describe_number({Number::Kind::Unsigned, static_cast<std::uint64_t>(integer)});
        return describe_number({Number::Kind::Negative, 0, integer});
    }
    case nlohmann::json::value_t::number_float: return describe_number({Number::Kind::Float, 0, 0, value.get<double>()});
    case nlohmann::json::value_t::string: return "string " + quoted_literal(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    // Kinds nlohmann::json has beyond JSON's own; discarded falls to the plain "value".
    case nlohmann::json::value_t::binary: return "byte array";
    case nlohmann::json::value_t::discarded: break;
    }
    return "value";
}

std::string quoted_literal(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t next = 0;
    while (next < length) {
        std::int32_t start = next;
        UChar32 c;
        // U8_NEXT moves next past one character, or past an ill-formed sequence with c set
        // negative; start keeps where it began so a kept character is copied byte for byte.
        U8_NEXT(text.data(), next, length, c);
        switch (c) {
        case '\\': out += "\\\\"; continue;
        case '"': out += "\\\""; continue;
        case 0: out += "\\0"; continue;
        case '\t': out += "\\t"; continue;
        case '\r': out += "\\r"; continue;
        case '\n': out += "\\n"; continue;
        default: break;
        }
        if (c < 0) {
            // Ill-formed bytes are replaced by one fixed three-byte sequence instead of being
            // copied.
            out += "\xEF\xBF\xBD";
        } else if (needs_unicode_escape(c)) {
            char hex[8];
            auto written = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16);
            out += "\\u{";
            out.append(hex, written.ptr);
            out += '}';
        } else {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(next - start)));
        }
    }
    out += '"';
    return out;
}

namespace detail {

// Each call gets a fresh reader, so depth, buffers and errors never carry over from one read to
// the next.
std::expected<void, std::string> read_text(std::string_view text, const RecordShape& shape, void* out) {
    return TextReader(text).read_top(shape, out);
}

// A fresh ValueReader starts at depth zero for each call.
std::expected<void, std::string> read_value(const nlohmann::json& value, const RecordShape& shape, void* out) {
    return ValueReader().read_record(value, shape, out);
}

}  // namespace detail

}  // namespace lumenbrook::strict_json
