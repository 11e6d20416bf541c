/*
 * Checks that a ResourceTable hands out ids from 1 upward and reports a wrong-type get or a
 * missing id by message. It also checks that clear removes every resource.
 */
#include "shell/core_image.hpp"
#include "shell/core_menu.hpp"
#include "shell/resource_table.hpp"

#include <gtest/gtest.h>

namespace lumenbrook::shell {
namespace {

TEST(ResourceTable, ClosedAndClearedResourcesAreGoneAndIdsAreNotUsedAgain) {
    ResourceTable table;
    const std::uint32_t first = table.add(std::make_shared<ImageResource>(RgbaImage{1, 1, {0, 0, 0, 0}}));
    const std::uint32_t menu = table.add(std::make_shared<MenuNode>());
    EXPECT_EQ(table.get<MenuNode>(first, "a menu").error(), "the resource 1 is not a menu");
    ASSERT_TRUE(table.close(first));
    EXPECT_EQ(table.close(first).error(), "no resource with id 1");
    // Id 1 has been closed, yet the next add gets 3, not 1.
    EXPECT_EQ(table.add(std::make_shared<MenuNode>()), 3u);
    table.clear();
    EXPECT_EQ(table.get<MenuNode>(menu, "a menu").error(), "no resource with id 2");
}

}  // namespace
}  // namespace lumenbrook::shell
