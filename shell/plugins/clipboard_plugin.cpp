#include "shell/plugins/clipboard_plugin.hpp"

#include <array>

namespace lumenbrook::shell {
namespace {

// Written here because the portable shell links no GLib, and GLib's decoder
// skips characters it does not know instead of refusing them.
constexpr std::string_view BASE64_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> base64_values() {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (std::size_t index = 0; index < BASE64_ALPHABET.size(); ++index)
        values[static_cast<unsigned char>(BASE64_ALPHABET[index])] = static_cast<std::int8_t>(index);
    return values;
}
constexpr std::array<std::int8_t, 256> BASE64_VALUES = base64_values();

// The failure of a read that the clipboard access dropped unanswered.
constexpr std::string_view CLIPBOARD_UNREADABLE = "the clipboard could not be read";

std::optional<int> image_side(const nlohmann::json& args, std::string_view key) {
    auto found = args.find(key);
    if (found == args.end() || !found->is_number_integer()) return std::nullopt;
    auto side = found->get<std::int64_t>();
    if (side < 1 || side > ClipboardPlugin::MAX_IMAGE_SIDE) return std::nullopt;
    return static_cast<int>(side);
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t index = 0;
    for (; index + 3 <= bytes.size(); index += 3) {
        std::uint32_t group = (bytes[index] << 16) | (bytes[index + 1] << 8) | bytes[index + 2];
        for (int shift = 18; shift >= 0; shift -= 6) text.push_back(BASE64_ALPHABET[(group >> shift) & 63]);
    }
    if (std::size_t rest = bytes.size() - index; rest > 0) {
        std::uint32_t group = bytes[index] << 16;
        if (rest == 2) group |= bytes[index + 1] << 8;
        text.push_back(BASE64_ALPHABET[(group >> 18) & 63]);
        text.push_back(BASE64_ALPHABET[(group >> 12) & 63]);
        text.push_back(rest == 2 ? BASE64_ALPHABET[(group >> 6) & 63] : '=');
        text.push_back('=');
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t index = 0; index < text.size(); index += 4) {
        bool last = index + 4 == text.size();
        std::size_t digits = last ? 4 - padding : 4;
        std::uint32_t group = 0;
        for (std::size_t digit = 0; digit < 4; ++digit) {
            std::int8_t value = digit < digits ? BASE64_VALUES[static_cast<unsigned char>(text[index + digit])] : 0;
            if (value < 0) return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        // Bits below the last whole byte must be zero in the canonical form.
        if ((digits == 3 && (group & 0xFF) != 0) || (digits == 2 && (group & 0xFFFF) != 0)) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (digits >= 3) bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        if (digits == 4) bytes.push_back(static_cast<std::uint8_t>(group));
    }
    return bytes;
}

std::expected<std::unique_ptr<ClipboardPlugin>, std::string> ClipboardPlugin::Builder::build() {
    if (!m_access) return std::unexpected("the clipboard plug-in needs a clipboard to work on");
    return std::unique_ptr<ClipboardPlugin>(new ClipboardPlugin(std::move(m_access)));
}

void ClipboardPlugin::invoke(PluginCall call) {
    const std::string& operation = call.operation;
    if (!call.args.is_object() && !call.args.is_null())
        return call.fail_message("plugin:clipboard|" + operation + " takes an argument object");
    if (operation == "read_text") {
        return m_access->read_text([answer = PendingPluginAnswer(std::move(call), CLIPBOARD_UNREADABLE)](std::optional<std::string> text) mutable {
            answer.answer(text ? nlohmann::json(std::move(*text)) : nlohmann::json());
        });
    }
    if (operation == "read_image") {
        return m_access->read_image([answer = PendingPluginAnswer(std::move(call), CLIPBOARD_UNREADABLE)](std::optional<ClipboardImage> image) mutable {
            if (!image) return answer.answer(nullptr);
            answer.answer({{"width", image->width}, {"height", image->height}, {"rgba", base64_encode(image->rgba)}});
        });
    }
    if (operation == "write_text") {
        auto text = call.args.is_object() ? call.args.find("text") : call.args.end();
        if (text == call.args.end() || !text->is_string())
            return call.fail_message("plugin:clipboard|write_text needs the text as the string \"text\"");
        auto written = m_access->write_text(text->get_ref<const std::string&>());
        if (!written) return call.fail_message("failed to write the clipboard: " + written.error());
        return call.answer_value(nullptr);
    }
    if (operation == "write_image") return write_image(call);
    call.fail_message("plugin:clipboard|" + operation + " is not available");
}

void ClipboardPlugin::write_image(PluginCall& call) {
    const nlohmann::json& args = call.args;
    if (!args.is_object()) return call.fail_message("plugin:clipboard|write_image needs {width, height, rgba}");
    auto width = image_side(args, "width");
    auto height = image_side(args, "height");
    if (!width || !height)
        return call.fail_message("plugin:clipboard|write_image needs \"width\" and \"height\" as whole numbers from 1 to " +
                                 std::to_string(MAX_IMAGE_SIDE));
    auto rgba = args.find("rgba");
    if (rgba == args.end() || !rgba->is_string())
        return call.fail_message("plugin:clipboard|write_image needs the pixels as the base64 string \"rgba\"");
    auto bytes = base64_decode(rgba->get_ref<const std::string&>());
    if (!bytes) return call.fail_message("plugin:clipboard|write_image: \"rgba\" is not valid base64");
    std::uint64_t expected = static_cast<std::uint64_t>(*width) * static_cast<std::uint64_t>(*height) * 4;
    if (bytes->size() != expected)
        return call.fail_message("plugin:clipboard|write_image: a " + std::to_string(*width) + "x" + std::to_string(*height) +
                                 " image needs " + std::to_string(expected) + " bytes of RGBA, got " +
                                 std::to_string(bytes->size()));
    auto written = m_access->write_image(ClipboardImage{*width, *height, std::move(*bytes)});
    if (!written) return call.fail_message("failed to write the clipboard: " + written.error());
    call.answer_value(nullptr);
}

}  // namespace lumenbrook::shell
