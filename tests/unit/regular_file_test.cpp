#include "base/regular_file.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

using lumenbrook::ReadLimit;
using lumenbrook::read_regular_file;

constexpr ReadLimit TEN_BYTES{10, "too large"};

std::string text_of(const lumenbrook::ByteBuffer& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A ceiling lets through a file of exactly its size and refuses one byte
// more, whether the size is known when the file is opened or only from what
// the file holds (a file under /proc reports no size at all).
TEST(ReadLimit, AFileOverTheCeilingIsRefusedWhetherItsSizeIsKnownOrNot) {
    lumenbrook::testing::TempDir dir;
    const auto at_ceiling = dir.path() / "ten";
    const auto over_ceiling = dir.path() / "eleven";
    std::ofstream(at_ceiling) << "0123456789";
    std::ofstream(over_ceiling) << "0123456789A";

    auto ten = read_regular_file(at_ceiling.native(), TEN_BYTES);
    ASSERT_TRUE(ten) << ten.error();
    EXPECT_EQ(text_of(*ten), "0123456789");
    auto eleven = read_regular_file(over_ceiling.native(), TEN_BYTES);
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error(), "too large");

    auto unsized = read_regular_file("/proc/meminfo", TEN_BYTES);
    ASSERT_FALSE(unsized);
    EXPECT_EQ(unsized.error(), "too large");
    auto unlimited = read_regular_file("/proc/meminfo");
    ASSERT_TRUE(unlimited) << unlimited.error();
    EXPECT_GT(unlimited->size(), 10u);
}

}  // namespace
