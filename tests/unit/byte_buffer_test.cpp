#include "base/byte_buffer.hpp"

#include <cstdint>
#include <gtest/gtest.h>

namespace {

// The system's failures read as everywhere else in the host: the call that
// failed, then the system error text with its number.
TEST(ByteBuffer, AnAllocationTheSystemRefusesNamesTheCallAndTheSystemError) {
    auto buffer = lumenbrook::ByteBuffer::allocate(SIZE_MAX);
    ASSERT_FALSE(buffer);
    EXPECT_EQ(buffer.error(), "ftruncate: Invalid argument (os error 22)");
}

}  // namespace
