#include "shell/core_image.hpp"

#include <gtest/gtest.h>

namespace lumenbrook::shell {
namespace {

using Json = nlohmann::json;

std::expected<RgbaImage, std::string> no_decoder(std::span<const std::uint8_t>) {
    return std::unexpected(std::string("not used"));
}
std::expected<RgbaImage, std::string> no_reader(const std::string&) { return std::unexpected(std::string("cannot open it")); }

TEST(CoreImage, ANewImageMatchesItsSizeAndStaysWithinTheBound) {
    ResourceTable table;
    auto image = [&](const Json& args) { return image_operation("new", args, table, no_decoder, no_reader); };
    auto made = image({{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 2}, {"height", 1}});
    ASSERT_TRUE(made) << made.error();
    auto pixels = image_operation("rgba", {{"rid", made->value}}, table, no_decoder, no_reader);
    ASSERT_TRUE(pixels && pixels->binary);
    EXPECT_EQ(std::vector<std::uint8_t>(pixels->bytes.begin(), pixels->bytes.end()), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(image_operation("size", {{"rid", made->value}}, table, no_decoder, no_reader)->value, (Json{{"width", 2}, {"height", 1}}));

    const std::pair<Json, std::string> refused[] = {
        {{{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}}, "plugin:image|new: 3 bytes do not make 1 x 1 RGBA pixels (4 bytes)"},
        {{{"rgba", {1, 2, 3, 256}}, {"width", 1}, {"height", 1}}, "plugin:image|new needs \"rgba\" as an array of bytes (whole numbers from 0 to 255)"},
        {{{"rgba", Json::array()}, {"width", 0}, {"height", 1}}, "plugin:image|new needs \"width\" as a whole number from 1 to 2147483647"},
        {{{"rgba", Json::array()}, {"width", 8193}, {"height", 8192}},
         "plugin:image|new: an image of 8193 x 8192 pixels is larger than the 67108864 pixels allowed"},
        {{{"rgba", Json::array()}, {"width", 67108865}, {"height", 1}},
         "plugin:image|new: an image of 67108865 x 1 pixels is larger than the 67108864 pixels allowed"},
    };
    for (const auto& [args, message] : refused) EXPECT_EQ(image(args).error(), message) << args;
    EXPECT_TRUE(check_image_size(8192, 8192));
    EXPECT_EQ(image_operation("from_path", {{"path", "/x.png"}}, table, no_decoder, no_reader).error(), "plugin:image|from_path: cannot open it");
}

}  // namespace
}  // namespace lumenbrook::shell
